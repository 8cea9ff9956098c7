// The patch run: the external executables, then the data archive, then the
// verdict; and the banner.
#include <cstring>

#include "base/alloc.h"
#include "patch/patch.h"
#include "patch/run_internal.h"

// Patches each external file into a new file whose name patchext_output_name derives, and returns
// how many failed; a missing source counts as a failure too.
std::int32_t patchext_from(vfile* log, const patch_entry* table, const std::uint32_t* crcs, std::uint32_t count)
{
    std::int32_t failures = 0;
    for (std::uint32_t i = 0; i < count; ++i) {
        const patch_entry* e = &table[i];
        fvprintf(log, "%s...", e->name);
        vfile* src = vfopen(e->name, "rb");
        if (!src) {
            vputs("Missing!\n", log);
            ++failures;
            continue;
        }
        // The buffer must hold the name, the inserted "e" or "_e", and the terminator.
        auto* out_name = static_cast<char*>(zq_malloc(std::strlen(e->name) + patchext_name_extra));
        if (!out_name) {
            vputs("Error!\n", log);
            vclose(src);
            ++failures;
            continue;
        }
        // "zq10.exe" ends in '0' before the dot, outside 'b'..'y', so it gives "zq10e.exe";
        // "custom.exe" ends in 'm' and gives "custom_e.exe".
        patchext_output_name(e->name, out_name);
        vfile* dst = outfile_open(out_name);
        // Freed at once, because outfile_open keeps its own copy of the name.
        zq_free(out_name);
        if (!dst) {
            vputs("Error!\n", log);
            vclose(src);
            ++failures;
            continue;
        }
        std::int32_t r = vpatch_checked(dst, src, e, crcs[i]);
        vclose(src);
        // The new executable only takes its name once complete; without
        // memory for the source there is nothing to store.
        std::int32_t stored = -1;
        // With codes 2..7, dst received the unchanged source. It is still stored under the new
        // name, but the file is counted as failed.
        if (r == VPATCH_NO_SOURCE_MEMORY)
            outfile_discard(dst);
        else
            stored = vclose(dst);
        if (r == VPATCH_OK && stored == 0) {
            vputs("OK!\n", log);
        } else {
            vputs("Error!\n", log);
            ++failures;
        }
    }
    return failures;
}

std::int32_t patch_main_from(vfile* log, const char* errform, const patch_payload* payload)
{
    vputs("Patching external files...\n", log);
    std::int32_t e = patchext_from(log, payload->ext, payload->ext_crc, payload->ext_size);
    vputs("Patching DAT file...\n", log);
    std::int32_t d = patchdat_from(log, payload->dat, payload->dat_crc, payload->dat_size);
    // Success only when both parts report zero failures.
    if (e + d == 0) {
        vputs("Patch successful!\n", log);
        return 0;
    }
    fvprintf(log, errform, "Error patching file(s).");
    fvprintf(log, "%d file(s) affected.\n", static_cast<int>(e + d));
    return 1;
}

