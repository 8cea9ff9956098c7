// zqtool, the authoring kit: each subcommand registers itself from its own file.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace zqtool {

// Exit codes of every subcommand.
inline constexpr int exit_ok = 0;
inline constexpr int exit_failure = 1;  // one-line message on stderr naming the file and cause
inline constexpr int exit_usage = 2;    // usage line on stderr

struct command {
    const char* name;
    const char* usage;  // arguments after the name, for the usage line
    const char* summary;
    int (*run)(const std::vector<std::string>& args);  // args after the name
};

// Registers a subcommand; used through a static `registrar` in each file.
void add_command(const command& c);
struct registrar {
    explicit registrar(const command& c) { add_command(c); }
};

// Prints "usage: zqtool NAME USAGE" and returns exit_usage.
int usage(const command& c);
// Prints "zqtool: WHAT: CAUSE" and returns exit_failure.
int fail(const std::string& what, const std::string& cause);

// Whole-file helpers; false with errno-based cause in *err.
bool read_file(const std::string& path, std::vector<std::uint8_t>& out, std::string* err);
bool write_file(const std::string& path, const std::uint8_t* data, std::size_t n, std::string* err);
// Decimal or 0x-hex, optionally negative; false if not a whole number in range.
bool parse_number(const std::string& s, std::int64_t min, std::int64_t max, std::int64_t* out);

}  // namespace zqtool
