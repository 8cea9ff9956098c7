// zqtool, the authoring kit. Each subcommand lives in its own file and exports
// its run function; tools/zqtool.cpp lists them, with their usage lines, in one
// table.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace zqtool {

// Exit codes of every subcommand.
inline constexpr int exit_ok = 0;
inline constexpr int exit_failure = 1;  // one-line message on stderr naming the file and cause
inline constexpr int exit_usage = 2;    // usage line on stderr

// The subcommands: args are the arguments after the name; an exit code.
int run_lz(const std::vector<std::string>& args);          // zqtool_codec.cpp
int run_unlz(const std::vector<std::string>& args);
int run_scramble(const std::vector<std::string>& args);
int run_unscramble(const std::vector<std::string>& args);
int run_dat(const std::vector<std::string>& args);         // zqtool_dat.cpp
int run_make_payload(const std::vector<std::string>& args);  // zqtool_make_payload.cpp
int run_apply(const std::vector<std::string>& args);       // zqtool_patch.cpp
int run_diff(const std::vector<std::string>& args);
int run_patch_info(const std::vector<std::string>& args);
int run_payload(const std::vector<std::string>& args);     // zqtool_payload.cpp

// Prints "usage: zqtool NAME USAGE" with the table's usage line of the
// subcommand NAME and returns exit_usage.
int usage(const char* name);
// Prints "zqtool: WHAT: CAUSE" and returns exit_failure.
int fail(const std::string& what, const std::string& cause);

// Whole-file helpers; false with errno-based cause in *err.
bool read_file(const std::string& path, std::vector<std::uint8_t>& out, std::string* err);
bool write_file(const std::string& path, const std::uint8_t* data, std::size_t n, std::string* err);
// Decimal or 0x-hex, optionally negative; false if not a whole number in range.
bool parse_number(const std::string& s, std::int64_t min, std::int64_t max, std::int64_t* out);

}  // namespace zqtool
