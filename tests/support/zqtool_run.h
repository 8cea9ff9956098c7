// Runs the zqtool this build makes, as its users do, in a fresh folder per test.
#pragma once
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/bytes.h"

namespace zqrun {

// The zqtool binary of this build.
extern const char* const zqtool_path;

// A whole file; empty if it cannot be read.
testutil::bytes slurp(const std::filesystem::path& p);
std::string slurp_text(const std::filesystem::path& p);
void spit(const std::filesystem::path& p, const testutil::bytes& b);

// s as one shell word.
std::string quoted(const std::string& s);

struct ran {
    int rc;  // -1 if zqtool did not exit normally
    std::string out, err;
};

// merged sends stderr into out, so their lines keep their order; err stays empty.
enum class streams { separate, merged };

// Runs "zqtool ARGS" through the shell: args go in as written, so quote paths in
// them. The captured streams pass through scratch files in dir, removed afterwards.
ran run(const std::filesystem::path& dir, const std::string& args, streams s = streams::separate);

// dir is made empty before each test and removed after it. Its name carries the
// process id, so two builds running the same test at once do not share it.
class scratch_test : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    std::filesystem::path dir;
};

}  // namespace zqrun
