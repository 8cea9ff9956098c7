#include "tools/zqtool.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "tools/gamefiles.h"

namespace zqtool {

static std::vector<command>& commands()
{
    static std::vector<command> list;
    return list;
}

void add_command(const command& c) { commands().push_back(c); }

int usage(const command& c)
{
    std::fprintf(stderr, "usage: zqtool %s %s\n", c.name, c.usage);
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
    if (errno || *end || v < min || v > max)
        return false;
    *out = v;
    return true;
}

}  // namespace zqtool

int main(int argc, char** argv)
{
    using namespace zqtool;
    auto print_all = [](std::FILE* to) {
        std::fprintf(to, "usage: zqtool COMMAND ARGS...\n\ncommands:\n");
        for (const command& c : commands())
            std::fprintf(to, "  %-12s %s\n    zqtool %s %s\n", c.name, c.summary, c.name, c.usage);
    };
    if (argc < 2) {
        print_all(stderr);
        return exit_usage;
    }
    std::string name = argv[1];
    if (name == "--help" || name == "-h" || name == "help") {
        print_all(stdout);
        return exit_ok;
    }
    for (const command& c : commands())
        if (name == c.name)
            return c.run(std::vector<std::string>(argv + 2, argv + argc));
    std::fprintf(stderr, "zqtool: unknown command '%s'\n", name.c_str());
    print_all(stderr);
    return exit_usage;
}
