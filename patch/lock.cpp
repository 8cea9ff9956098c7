// What a run asks of its folder before it starts: that it is the game's, and
// that no other run is writing there.
#include "patch/folder.h"
#include "patch/patch.h"
#include "patch/run_internal.h"

extern const char patch_lock_busy_text[] =
    "Another patch run is working in this folder. Wait until it has finished, then try again.";
extern const char patch_lock_error_text[] = "Error locking folder.";
extern const char patch_no_game_format[] =
    "The folder \"%s\" does not hold the game: none of custom.exe, zq10.exe, zq10.dat is in it. "
    "Choose the folder that holds zq10.exe.";

std::int32_t patch_lock_open(patch_lock* lock)
{
    std::int32_t r = folder_lock(&lock->handle);
    // Leftovers are only safe to remove while no other run can be writing them.
    if (r == 0 && lock->handle != -1)
        folder_remove_temps();
    return r;
}

void patch_lock_close(patch_lock* lock)
{
    folder_unlock(lock->handle);
    lock->handle = -1;
}

std::int32_t patch_game_present_from(const patch_entry* ext, std::uint32_t count)
{
    for (std::uint32_t i = 0; i < count; ++i)
        if (folder_has(ext[i].name))
            return 1;
    return folder_has(patchdat_source_name) ? 1 : 0;
}
