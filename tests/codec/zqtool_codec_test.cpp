// zqtool lz / unlz / scramble / unscramble, run as the authors run them.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "codec/zq_crypt.h"
#include "support/bytes.h"
#include "support/zqtool_run.h"

using namespace testutil;
namespace fs = std::filesystem;

namespace {

using zqrun::ran;
using zqrun::slurp;
using zqrun::spit;

class ZqtoolCodec : public zqrun::scratch_test {
protected:
    // Runs zqtool with args, where each {name} becomes a path in the test's folder.
    ran zq(const std::string& args)
    {
        std::string expanded;
        for (std::size_t i = 0; i < args.size(); ++i) {
            if (args[i] == '{') {
                std::size_t end = args.find('}', i);
                expanded += zqrun::quoted((dir / args.substr(i + 1, end - i - 1)).string());
                i = end;
            } else {
                expanded += args[i];
            }
        }
        return zqrun::run(dir, expanded);
    }
};

}  // namespace

TEST_F(ZqtoolCodec, LzWritesTheStreamAndUnlzReadsItBack)
{
    spit(dir / "in", from_string("abcabcabc"));
    ASSERT_EQ(zq("lz {in} {packed}").rc, 0);
    EXPECT_EQ(to_hex(slurp(dir / "packed")), "B0 D8 AC 60 00 98 00 00");
    ASSERT_EQ(zq("unlz {packed} {out} 9").rc, 0);
    EXPECT_EQ(slurp(dir / "out"), from_string("abcabcabc"));
    ASSERT_EQ(zq("unlz {packed} {cut} 0x5").rc, 0);
    EXPECT_EQ(slurp(dir / "cut"), from_string("abcab"));

    bytes big = make_data(kind::text, 100000, 5);
    spit(dir / "big", big);
    ASSERT_EQ(zq("lz {big} {big.lz}").rc, 0);
    ASSERT_EQ(zq("unlz {big.lz} {big.out} 100000").rc, 0);
    EXPECT_EQ(slurp(dir / "big.out"), big);

    spit(dir / "empty", {});
    ASSERT_EQ(zq("lz {empty} {empty.lz}").rc, 0);
    EXPECT_EQ(to_hex(slurp(dir / "empty.lz")), "00 00 00");
}

TEST_F(ZqtoolCodec, ScrambleMatchesTheLibraryAndUnscrambleUndoesIt)
{
    bytes in = make_data(kind::random, 3001, 9);
    spit(dir / "in", in);
    struct Case {
        const char* args;
        cryprm prm;
    } cases[] = {
        {"0x6D 0xA2 64 10240", {0x6D, 0xA2, 64, 10240}},
        {"99 7 16 -1", {99, 7, 16, -1}},
        {"0 255 0x400 0", {0, 255, 1024, 0}},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.args);
        ASSERT_EQ(zq(std::string("scramble {in} {s} ") + c.args).rc, 0);
        bytes want(in.size());
        zq_encrypt(in.data(), want.data(), static_cast<std::uint32_t>(in.size()), &c.prm);
        EXPECT_EQ(slurp(dir / "s"), want);
        ASSERT_EQ(zq(std::string("unscramble {s} {back} ") + c.args).rc, 0);
        EXPECT_EQ(slurp(dir / "back"), in);
    }
}

TEST_F(ZqtoolCodec, UsageErrorsExitTwoWithAUsageLine)
{
    spit(dir / "in", from_string("x"));
    struct Case {
        const char* args;
        const char* usage;
    } cases[] = {
        {"lz {in}", "usage: zqtool lz IN OUT\n"},
        {"lz {in} {out} extra", "usage: zqtool lz IN OUT\n"},
        {"unlz {in} {out}", "usage: zqtool unlz IN OUT SIZE\n"},
        {"unlz {in} {out} ten", "usage: zqtool unlz IN OUT SIZE\n"},
        {"unlz {in} {out} -1", "usage: zqtool unlz IN OUT SIZE\n"},
        {"unlz {in} {out} 0x100000000", "usage: zqtool unlz IN OUT SIZE\n"},
        {"scramble {in} {out} 256 1 16 -1", "usage: zqtool scramble IN OUT KEY STEP BLOCK LIMIT\n"},
        {"scramble {in} {out} 1 1 0 -1", "usage: zqtool scramble IN OUT KEY STEP BLOCK LIMIT\n"},
        {"scramble {in} {out} 1 1 16 -2", "usage: zqtool scramble IN OUT KEY STEP BLOCK LIMIT\n"},
        {"unscramble {in} {out} 1 1 16", "usage: zqtool unscramble IN OUT KEY STEP BLOCK LIMIT\n"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.args);
        ran r = zq(c.args);
        EXPECT_EQ(r.rc, 2);
        EXPECT_EQ(r.err, c.usage);
        EXPECT_FALSE(fs::exists(dir / "out"));
    }
}

TEST_F(ZqtoolCodec, FailuresExitOneNamingTheFile)
{
    spit(dir / "in", from_string("abc"));
    const std::string missing = (dir / "missing").string();
    const std::string unwritable = (dir / "no-such-dir" / "out").string();
    struct Case {
        const char* args;
        std::string message;
    } cases[] = {
        {"lz {missing} {out}", "zqtool: " + missing + ": No such file or directory\n"},
        {"unlz {missing} {out} 3", "zqtool: " + missing + ": No such file or directory\n"},
        {"scramble {missing} {out} 1 1 16 -1", "zqtool: " + missing + ": No such file or directory\n"},
        {"lz {in} {no-such-dir/out}", "zqtool: " + unwritable + ": No such file or directory\n"},
        {"unscramble {in} {no-such-dir/out} 1 1 16 -1", "zqtool: " + unwritable + ": No such file or directory\n"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.args);
        ran r = zq(c.args);
        EXPECT_EQ(r.rc, 1);
        EXPECT_EQ(r.err, c.message);
    }
}
