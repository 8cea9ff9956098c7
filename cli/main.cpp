// oskavel-patch: the installer's patch run from the command line, in one folder.
#include <cstdio>
#include <cstring>

#include <unistd.h>

#include "patch/patch.h"
#include "vfile/vfile.h"

namespace {

// Kept apart from 1, which means the patch or the folder failed.
inline constexpr int exit_usage = 2;

// Printed to stdout for --help and to stderr for a wrong command line.
const char usage_text[] =
    "usage: oskavel-patch [FOLDER]\n"
    "\n"
    "Applies the Oskavel English patch to the game in FOLDER (default: the current\n"
    "directory), exactly as the installer's Patch button does, and prints its log.\n"
    "\n"
    "Reads:  custom.exe, zq10.exe, zq10.dat\n"
    "Writes: custom_e.exe, zq10e.exe, zq10e.dat, ROZaveriz.ttf (existing files of\n"
    "        these names are replaced; the game's own files are never changed)\n"
    "\n"
    "Each file is written under a temporary name (.oskavel-XXXXXXXX.tmp) and takes\n"
    "its name only when complete. A folder that holds none of the game's files is\n"
    "refused, and so is a folder that another run is patching.\n"
    "\n"
    "Exit status: 0 when every file was patched, 1 when any failed or the folder\n"
    "cannot be entered or is refused, 2 for a wrong command line.\n";

}  // namespace

int main(int argc, char** argv)
{
    const char* folder = nullptr;
    bool options_done = false;
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        // Options count only before "--"; after it every argument is a folder name, even one
        // starting with '-'.
        if (!options_done && (std::strcmp(a, "--help") == 0 || std::strcmp(a, "-h") == 0)) {
            std::fputs(usage_text, stdout);
            return 0;
        }
        if (!options_done && std::strcmp(a, "--") == 0) {
            options_done = true;
            continue;
        }
        // A lone "-" is taken as a folder name; a second folder name is a usage error.
        if ((!options_done && a[0] == '-' && a[1] != '\0') || folder) {
            std::fputs(usage_text, stderr);
            return exit_usage;
        }
        folder = a;
    }
    // The patch calls below take no folder, so entering it is what makes them act there; without
    // an argument the current directory is used.
    if (folder && chdir(folder) != 0) {
        std::fputs("Error opening folder.\n", stderr);
        return 1;
    }
    if (!patch_game_present()) {
        // The format gets the folder as given, or "." when none was.
        std::fprintf(stderr, patch_no_game_format, folder ? folder : ".");
        std::fputc('\n', stderr);
        return 1;
    }
    // Held for the patch and the fonts, so that no other run writes here meanwhile.
    patch_lock lock;
    // PATCH_LOCK_BUSY means another run holds the folder; any other nonzero result is reported as
    // a general error.
    if (std::int32_t r = patch_lock_open(&lock); r != 0) {
        std::fputs(r == PATCH_LOCK_BUSY ? patch_lock_busy_text : patch_lock_error_text, stderr);
        std::fputc('\n', stderr);
        return 1;
    }

    // The log is stdout, left open for the C library to flush and close at exit.
    static constexpr vfile_funcs stdout_funcs{
        .read = nullptr,  // write-only, like the installer's log
        .write = [](const void* p, std::uint32_t size, std::uint32_t count, void*) -> std::uint32_t {
            return static_cast<std::uint32_t>(std::fwrite(p, size, count, stdout));
        },
        .seek = nullptr,
        .tell = nullptr,
        .close = nullptr,
    };
    vfile* log = vopen(&stdout_funcs, nullptr);
    if (!log) {
        std::fputs("Out of memory.\n", stderr);
        // Every return after the lock is taken releases it first.
        patch_lock_close(&lock);
        return 1;
    }
    patch_info(log);
    std::int32_t result = patch_main(log, errform);
    vputs("--------\n", log);
    // The fonts are extracted even after a failed patch, and their failure alone also makes the
    // exit status 1.
    if (extract_fonts(log) != 0)
        result = 1;
    vclose(log);
    patch_lock_close(&lock);
    // A failed final flush means the log did not fully reach stdout, so the run reports 1 even
    // when patching succeeded.
    if (std::fflush(stdout) != 0)
        return 1;
    return result;
}
