// oskavel-demogame: writes the synthetic demo game (and its translation).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tools/demogame/demogame.h"

namespace {

// Parses the command line into demogame::options and one or two folders, calls write_game once,
// and prints a one-line summary of members and archive size. The exit status is 0 for help or
// success, 2 for a usage or value error, and 1 when writing fails.
const char usage_text[] =
    "usage: oskavel-demogame [--seed N] [--extra-mib N] [--small] [--keys N] GAME_DIR [TRANSLATED_DIR]\n"
    "\n"
    "Writes a synthetic game: GAME_DIR/custom.exe, zq10.exe and zq10.dat (a ZQA1\n"
    "archive of a few hundred members); with TRANSLATED_DIR also the translated\n"
    "executables and TRANSLATED_DIR/dat/NAME for every translated member. The same\n"
    "options give the same bytes.\n"
    "\n"
    "  --seed N       generator seed (default 1)\n"
    "  --extra-mib N  add unpatched members of about N MiB in all (benchmarks)\n"
    "  --small        a game of a few KB with a handful of members (tests)\n"
    "  --keys N       header-constant set of the archive: 0 decimal (default), 1 hex, 2 example\n";

// Accepts only a non-empty, all-digit decimal no larger than max. A leading '-' is refused because
// strtoull would negate and wrap it, and trailing text such as "12x" leaves end short of the
// terminator.
bool number(const char* s, unsigned long long max, unsigned long long* out)
{
    char* end = nullptr;
    unsigned long long v = std::strtoull(s, &end, 10);
    if (!*s || *end || v > max || s[0] == '-')
        return false;
    *out = v;
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    demogame::options o;
    std::string dirs[2];
    int ndirs = 0;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        unsigned long long v = 0;
        if (a == "--help" || a == "-h") {
            std::fputs(usage_text, stdout);
            return 0;
        } else if (a == "--small") {
            o.small = true;
        } else if ((a == "--seed" || a == "--extra-mib" || a == "--keys") && i + 1 < argc) {
            // Per-option ceilings: any 64-bit seed, key sets 0 to 2, and at most 3000 MiB of extra
            // members, so the narrowing casts below cannot overflow.
            unsigned long long max = a == "--seed" ? ~0ull : a == "--keys" ? 2 : 3000;
            if (!number(argv[++i], max, &v)) {
                std::fprintf(stderr, "oskavel-demogame: bad value for %s: %s\n", a.c_str(), argv[i]);
                return 2;
            }
            if (a == "--seed")
                o.seed = v;
            else if (a == "--extra-mib")
                o.extra_mib = static_cast<std::uint32_t>(v);
            else
                o.header_keys = static_cast<std::int32_t>(v);
        } else if (a[0] != '-' && ndirs < 2) {
            // The first bare argument is the game folder and the second the translated folder; a
            // third bare argument falls to the usage error.
            dirs[ndirs++] = a;
        } else {
            std::fputs(usage_text, stderr);
            return 2;
        }
    }
    // With only one folder, dirs[1] stays empty, which tells write_game to skip the translation.
    if (ndirs == 0) {
        std::fputs(usage_text, stderr);
        return 2;
    }
    std::string err;
    demogame::summary s;
    if (!demogame::write_game(dirs[0], dirs[1], o, &err, &s)) {
        std::fprintf(stderr, "oskavel-demogame: %s\n", err.c_str());
        return 1;
    }
    std::printf("%s: %u members (%u translated), zq10.dat %llu bytes\n", dirs[0].c_str(), s.members,
                s.translated_members, static_cast<unsigned long long>(s.archive_bytes));
    return 0;
}
