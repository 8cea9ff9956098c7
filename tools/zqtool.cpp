/*
 * Runs zqtool's command line: main takes argv[1] as a subcommand name, finds it in the commands
 * table and passes the remaining arguments to that entry's run function, whose return becomes the
 * exit code. The same table produces both the full help and the single usage line that usage()
 * prints for one subcommand. The file also holds the helpers that subcommands share: fail for
 * one-line errors, whole-file reading and writing, and range-checked number parsing.
 */
#include "tools/zqtool.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "tools/gamefiles.h"

namespace zqtool {
namespace {

// The run pointer is what main calls; usage and summary are used only for help and usage output.
struct command {
    const char* name;
    const char* usage;  // arguments after the name, for the usage line
    const char* summary;
    int (*run)(const std::vector<std::string>& args);
};

// The subcommands, in the order the help lists them.
constexpr command commands[] = {
    {"lz", "IN OUT", "LZSS-compress the whole of IN into OUT", run_lz},
    {"unlz", "IN OUT SIZE", "LZSS-decompress IN into at most SIZE bytes of OUT", run_unlz},
    {"scramble", "IN OUT KEY STEP BLOCK LIMIT", "scramble IN with a parameter record (LIMIT -1: whole file)",
     run_scramble},
    {"unscramble", "IN OUT KEY STEP BLOCK LIMIT", "undo scramble", run_unscramble},
    {"dat",
     "list [--keys] ARCHIVE | get ARCHIVE NAME OUT | extract ARCHIVE DIR | create [--keys N] ARCHIVE DIR | "
     "verify ARCHIVE",
     "list, extract, build and check ZQA1 archives", run_dat},
    {"make-payload", "ORIGINAL TRANSLATED OUTDIR [-j N] [--banner FILE] [--font NAME FILENAME FONTFILE]...",
     "make the payload folder OUTDIR from a game folder and its translation", run_make_payload},
    {"apply", "SOURCE PATCH OUT", "apply a patch file to SOURCE; OUT gets the result, or SOURCE unchanged on failure",
     run_apply},
    {"diff", "[-v] SOURCE TARGET PATCH", "make the patch file that turns SOURCE into TARGET (-v: sizes and time)",
     run_diff},
    {"patch-info", "PATCH [SOURCE]",
     "show a patch file's header and check that its stream makes target_size bytes "
     "(with SOURCE: and that the result matches its target CRC-32)",
     run_patch_info},
    {"payload", "DIR OUTDIR | check PAYLOAD ORIGINAL TRANSLATED",
     "compile DIR/payload.txt and its files into OUTDIR/patchdata.cpp and fontdata.cpp; "
     "check: run PAYLOAD on a copy of ORIGINAL and compare with TRANSLATED",
     run_payload},
};

// Exact, case-sensitive match by linear scan; returns null when no entry matches, and both usage()
// and main handle that case.
const command* find_command(const std::string& name)
{
    for (const command& c : commands)
        if (name == c.name)
            return &c;
    return nullptr;
}

void print_help(std::FILE* to)
{
    std::fprintf(to, "usage: zqtool COMMAND ARGS...\n\ncommands:\n");
    for (const command& c : commands)
        std::fprintf(to, "  %-12s %s\n    zqtool %s %s\n", c.name, c.summary, c.name, c.usage);
}

}  // namespace

int usage(const char* name)
{
    const command* c = find_command(name);
    // A name missing from the table still gets a usage line, with "..." in place of its arguments.
    std::fprintf(stderr, "usage: zqtool %s %s\n", name, c ? c->usage : "...");
    return exit_usage;
}

int fail(const std::string& what, const std::string& cause)
{
    std::fprintf(stderr, "zqtool: %s: %s\n", what.c_str(), cause.c_str());
    return exit_failure;
}

bool read_file(const std::string& path, std::vector<std::uint8_t>& out, std::string* err)
{
    return gamefiles::read_whole(path, &out, err);
}

bool write_file(const std::string& path, const std::uint8_t* data, std::size_t n, std::string* err)
{
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) {
        *err = std::strerror(errno);
        return false;
    }
    bool ok = std::fwrite(data, 1, n, f) == n;
    if (!ok)
        *err = std::strerror(errno);
    // A close error is recorded only when the write succeeded, so the first cause is the one
    // reported; close can fail while flushing buffered data.
    if (std::fclose(f) != 0 && ok) {
        *err = std::strerror(errno);
        ok = false;
    }
    return ok;
}

bool parse_number(const std::string& s, std::int64_t min, std::int64_t max, std::int64_t* out)
{
    if (s.empty())
        return false;
    errno = 0;
    char* end = nullptr;
    long long v = std::strtoll(s.c_str(), &end, 0);
    // strtoll base 0 reads a leading 0 as octal; numbers here are decimal or 0x-hex.
    if (s.size() > 1 && s[0] == '0' && s[1] != 'x' && s[1] != 'X')
        v = std::strtoll(s.c_str(), &end, 10);
    // *end rejects trailing text such as "12k", and errno catches out-of-range values. For
    // example, "010" is re-read as 10 rather than octal 8, while "0x1F" keeps base 0 and gives 31.
    if (errno || *end || v < min || v > max)
        return false;
    *out = v;
    return true;
}

}  // namespace zqtool

int main(int argc, char** argv)
{
    using namespace zqtool;
    // Help that was not asked for goes to stderr with the usage code; explicit help goes to stdout
    // with success.
    if (argc < 2) {
        print_help(stderr);
        return exit_usage;
    }
    std::string name = argv[1];
    if (name == "--help" || name == "-h" || name == "help") {
        print_help(stdout);
        return exit_ok;
    }
    if (const command* c = find_command(name))
        return c->run(std::vector<std::string>(argv + 2, argv + argc));
    std::fprintf(stderr, "zqtool: unknown command '%s'\n", name.c_str());
    print_help(stderr);
    return exit_usage;
}
