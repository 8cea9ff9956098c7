// zqtool's front door: the help and the usage lines of its subcommands.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "support/zqtool_run.h"

namespace {

using ZqtoolHelp = zqrun::scratch_test;

// The help lists each subcommand with its usage line ("    zqtool NAME USAGE"),
// in the order of the command table; run without arguments, each subcommand
// prints that same line.
TEST_F(ZqtoolHelp, EachSubcommandPrintsTheUsageLineTheHelpShows)
{
    const zqrun::ran help = zqrun::run(dir, "--help");
    ASSERT_EQ(help.rc, 0);
    std::istringstream lines(help.out);
    std::vector<std::string> names;
    for (std::string line; std::getline(lines, line);) {
        const std::string prefix = "    zqtool ";
        if (line.rfind(prefix, 0) != 0)
            continue;
        const std::string shown = line.substr(4);
        const std::string name = line.substr(prefix.size(), line.find(' ', prefix.size()) - prefix.size());
        names.push_back(name);
        const zqrun::ran r = zqrun::run(dir, name);
        EXPECT_EQ(r.rc, 2) << name;
        EXPECT_EQ(r.err, "usage: " + shown + "\n") << name;
    }
    EXPECT_EQ(names, (std::vector<std::string>{"lz", "unlz", "scramble", "unscramble", "dat", "make-payload", "apply",
                                               "diff", "patch-info", "payload"}));

    const zqrun::ran unknown = zqrun::run(dir, "bogus");
    EXPECT_EQ(unknown.rc, 2);
    EXPECT_EQ(unknown.err, "zqtool: unknown command 'bogus'\n" + help.out);
}

}  // namespace
