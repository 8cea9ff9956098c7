// zqtool lz / unlz / scramble / unscramble, run as the authors run them.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <vector>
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

// Each test works in the folder dir provided by zqrun::scratch_test. Every file it writes or
// expects lives there, so output checks such as fs::exists see only this test's files.
class ZqtoolCodec : public zqrun::scratch_test {
protected:
    // Runs zqtool with args, where each {name} becomes a path in the test's folder.
    ran zq(const std::string& args)
    {
        // Text from { to the next } is taken as a path under dir and passed through zqrun::quoted.
        // For example, "lz {in} {packed}" becomes lz followed by the quoted dir/in and dir/packed.
        // Scanning resumes after the }.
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
        // The returned ran carries the exit code rc and the error text err that the tests check.
        return zqrun::run(dir, expanded);
    }
};

}  // namespace

// The same stream as the library's worked example must come out of the tool. unlz takes SIZE in
// decimal or hex, and "0x5" cuts the output at 5 bytes.
TEST_F(ZqtoolCodec, LzWritesTheStreamAndUnlzReadsItBack)
{
    spit(dir / "in", from_string("abcabcabc"));
    ASSERT_EQ(zq("lz {in} {packed}").rc, 0);
    EXPECT_EQ(to_hex(slurp(dir / "packed")), "B0 D8 AC 60 00 98 00 00");
    ASSERT_EQ(zq("unlz {packed} {out} 9").rc, 0);
    EXPECT_EQ(slurp(dir / "out"), from_string("abcabcabc"));
    ASSERT_EQ(zq("unlz {packed} {cut} 0x5").rc, 0);
    EXPECT_EQ(slurp(dir / "cut"), from_string("abcab"));

    // 100000 bytes of text check a stream longer than the tiny examples.
    bytes big = make_data(kind::text, 100000, 5);
    spit(dir / "big", big);
    ASSERT_EQ(zq("lz {big} {big.lz}").rc, 0);
    ASSERT_EQ(zq("unlz {big.lz} {big.out} 100000").rc, 0);
    EXPECT_EQ(slurp(dir / "big.out"), big);

    spit(dir / "empty", {});
    ASSERT_EQ(zq("lz {empty} {empty.lz}").rc, 0);
    // An empty input still gets the three-byte end-marker stream.
    EXPECT_EQ(to_hex(slurp(dir / "empty.lz")), "00 00 00");
}

// The tool's output must equal zq_encrypt called directly with the same KEY STEP BLOCK LIMIT. This
// checks argument parsing against the library, including hex and decimal numbers and limits of -1
// and 0.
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
        // The cryprm is built by hand from the same numbers as the command line, so a parsing slip
        // in the tool shows up as a mismatch.
        zq_encrypt(in.data(), want.data(), static_cast<std::uint32_t>(in.size()), &c.prm);
        EXPECT_EQ(slurp(dir / "s"), want);
        ASSERT_EQ(zq(std::string("unscramble {s} {back} ") + c.args).rc, 0);
        EXPECT_EQ(slurp(dir / "back"), in);
    }
}

// Wrong argument counts and unparsable or out-of-range numbers must all exit 2 with that command's
// usage line. Out of range here means SIZE -1 or 2^32, KEY 256, BLOCK 0 and LIMIT below -1. BLOCK
// 0 is refused by the tool even though the library accepts it and copies the data plain.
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
        // No case may create the output file before its arguments are rejected.
        EXPECT_FALSE(fs::exists(dir / "out"));
    }
}

TEST_F(ZqtoolCodec, FailuresExitOneNamingTheFile)
{
    spit(dir / "in", from_string("abc"));
    // Both paths are absolute strings under dir, since the expected message names the file as
    // passed.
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
    // Open failures on the input or the output must exit 1, naming the path with the system's
    // error text.
    for (auto& c : cases) {
        SCOPED_TRACE(c.args);
        ran r = zq(c.args);
        EXPECT_EQ(r.rc, 1);
        EXPECT_EQ(r.err, c.message);
    }
}

// The decoder's output is capped by SIZE; past 2 GiB - 1 bytes, the most a decoded
// file may hold, the stream is refused instead of cut. The stream: one literal,
// then copies of 18 bytes, 18 bits each, until more than 2 GiB come out (256 MiB
// of input).
TEST_F(ZqtoolCodec, UnlzPastTwoGiBIsAnError)
{
    // Bits from the start: flag 1 and the literal 'A' (9 bits), then tokens of flag 0,
    // window position 1 and length code 15. From bit 9 on they repeat every 72 bits,
    // so bytes 2 onward repeat every 9 bytes.
    std::vector<int> bits;
    // Appends the low n bits of v, most significant first.
    auto put = [&](std::uint32_t v, int n) {
        for (int i = n - 1; i >= 0; --i)
            bits.push_back(static_cast<int>(v >> i & 1));
    };
    put(1, 1);
    put('A', 8);
    // Eight tokens give 9 + 8 * 18 = 153 bits. That is more than the 88 bits of bytes 0 to 10 read
    // below.
    for (int t = 0; t < 8; ++t) {
        put(0, 1);
        put(1, 13);
        put(15, 4);
    }
    auto byte_at = [&](std::size_t j) {
        int b = 0;
        for (std::size_t k = 0; k < 8; ++k)
            b = b << 1 | bits[8 * j + k];
        return static_cast<std::uint8_t>(b);
    };
    // 2^31 / 18 = 119304647, plus one gives 119304648 tokens. They decode 2147483664 bytes, plus
    // the one literal.
    const std::uint64_t tokens = (std::uint64_t{1} << 31) / 18 + 1;  // 18 * tokens + 1 > 2^31
    // 9 + 2147483664 bits, rounded up to whole bytes, gives 268435460 bytes.
    const std::uint64_t length = (9 + 18 * tokens + 7) / 8;
    {
        std::ofstream f(dir / "big.lz", std::ios::binary);
        const char head[2] = {static_cast<char>(byte_at(0)), static_cast<char>(byte_at(1))};
        f.write(head, 2);
        std::string block;
        // The 9-byte period repeated 65536 times makes a 589824-byte block. It is written over and
        // over, and the last write is cut to what remains.
        for (int r = 0; r < 1 << 16; ++r)
            for (std::size_t j = 2; j < 11; ++j)
                block += static_cast<char>(byte_at(j));
        for (std::uint64_t left = length - 2; left > 0;) {
            const std::uint64_t n = left < block.size() ? left : block.size();
            f.write(block.data(), static_cast<std::streamsize>(n));
            left -= n;
        }
    }
    // A SIZE of 2^32 - 1 would let the whole stream through, so only the 2 GiB limit can stop it.
    // The refusal must also leave no out file behind.
    ran r = zq("unlz {big.lz} {out} 4294967295");
    EXPECT_EQ(r.rc, 1);
    EXPECT_NE(r.err.find("decodes to more than 2 GiB"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(dir / "out"));
    // The same stream with SIZE below the limit is what SIZE asks for.
    ASSERT_EQ(zq("unlz {big.lz} {out} 1000").rc, 0);
    // The literal 'A' followed by copies of it fills the 1000 bytes asked for.
    EXPECT_EQ(slurp(dir / "out"), bytes(1000, 'A'));
}
