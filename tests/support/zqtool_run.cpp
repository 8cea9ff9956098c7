/*
 * Runs this build's zqtool through the shell, with its output redirected to files in the test's
 * scratch folder, then reads those files back. It also holds whole-file read and write helpers and
 * the per-test folder setup.
 */
#include "support/zqtool_run.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

namespace fs = std::filesystem;

namespace zqrun {

// tests/support/CMakeLists.txt names the binary.
const char* const zqtool_path = OSKAVEL_ZQTOOL;

testutil::bytes slurp(const fs::path& p)
{
    std::ifstream f(p, std::ios::binary);
    return testutil::bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

std::string slurp_text(const fs::path& p)
{
    std::ifstream f(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

void spit(const fs::path& p, const testutil::bytes& b)
{
    std::ofstream f(p, std::ios::binary);
    f.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

std::string quoted(const std::string& s)
{
    std::string q = "'";
    for (char c : s)
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

ran run(const fs::path& dir, const std::string& args, streams s)
{
    const fs::path out = dir / ".stdout", err = dir / ".stderr";
    std::string cmd = quoted(zqtool_path) + " " + args + " >" + quoted(out.string());
    // With merged, 2>&1 comes after the stdout redirect, so both streams land in .stdout; .stderr
    // is never made and err reads back empty.
    cmd += s == streams::merged ? " 2>&1" : " 2>" + quoted(err.string());
    int st = std::system(cmd.c_str());
    // The exit code is read only for a normal exit; a process ended by a signal gives -1.
    ran r{WIFEXITED(st) ? WEXITSTATUS(st) : -1, slurp_text(out), slurp_text(err)};
    fs::remove(out);
    fs::remove(err);
    return r;
}

void scratch_test::SetUp()
{
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // The folder is the suite name, the test name and the pid joined by "_" under gtest's temp
    // folder. remove_all clears whatever an earlier run with the same pid left there.
    dir = fs::path(::testing::TempDir()) /
          (std::string(info->test_suite_name()) + "_" + info->name() + "_" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
}

void scratch_test::TearDown() { fs::remove_all(dir); }

}  // namespace zqrun
