/*
 * Checks zq_encrypt and zq_decrypt three ways: against exact outputs worked by hand, against a
 * zero-buffer probe that shows which bytes get scrambled, and by round trips over many block
 * sizes, limits and lengths. The encrypt and decrypt helpers give each call a fresh output buffer.
 * The cryprm initialisers list key, step, block and limit in that order, as the probe test's key
 * 0xFF and step 0 show.
 */
#include <gtest/gtest.h>

#include <random>

#include "codec/zq_crypt.h"
#include "support/bytes.h"

using namespace testutil;

namespace {

bytes encrypt(const bytes& in, const cryprm& prm)
{
    // The 0xEE fill marks any byte the codec leaves unwritten, so a skipped byte cannot pass as a
    // plausible value.
    bytes out(in.size(), 0xEE);
    zq_encrypt(in.data(), out.data(), static_cast<std::uint32_t>(in.size()), &prm);
    return out;
}

bytes decrypt(const bytes& in, const cryprm& prm)
{
    bytes out(in.size(), 0xEE);
    zq_decrypt(in.data(), out.data(), static_cast<std::uint32_t>(in.size()), &prm);
    return out;
}

// Each of the first 256 bytes holds its own index, which lets a permutation be read straight off
// the output. For example, "07 05 03 01 ..." means position 0 received input byte 7.
bytes counting(std::size_t n)
{
    bytes b(n);
    for (std::size_t i = 0; i < n; ++i)
        b[i] = static_cast<std::uint8_t>(i);
    return b;
}

}  // namespace

// Each case checks the exact bytes and then that decrypt restores the input from those bytes.
TEST(Crypt, ScramblesBlocksExactly)
{
    struct Case {
        const char* name;
        bytes in;
        cryprm prm;
        const char* hex;
    } cases[] = {
        {"even block: back to front, even then odd distances", counting(8), {0, 0, 8, -1},
         "07 05 03 01 06 04 02 00"},
        {"odd block of 7, then a cut block of 1", counting(8), {0, 0, 7, -1}, "06 04 02 00 05 03 01 07"},
        {"the XOR value grows by step per scrambled position", bytes(8, 0), {0x10, 0x01, 8, -1},
         "10 11 12 13 14 15 16 17"},
        {"an odd block advances the XOR value by one step more", bytes(16, 0), {0, 1, 7, -1},
         "00 01 02 03 04 05 06 08 09 0A 0B 0C 0D 0E 10 11"},
        {"step and key wrap modulo 256", bytes(4, 0), {0xFE, 0x80, 4, -1}, "FE 7E FE 7E"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        bytes out = encrypt(c.in, c.prm);
        // Both sides go through to_hex, so a mismatch prints readable byte lists rather than raw
        // vectors.
        EXPECT_EQ(to_hex(out), to_hex(from_hex(c.hex)));
        EXPECT_EQ(decrypt(out, c.prm), c.in);
    }
}

// With key 0xFF and step 0 every scrambled byte of a zero buffer becomes 0xFF
// and every plain one stays 0: the output shows the scrambled extent.
TEST(Crypt, LeavesTheTailAndTheLimitPlain)
{
    // scrambled is a count of leading bytes, so the expected result is always a 0xFF prefix
    // followed by zeros. With block 16 and no limit, lengths 32, 37 and 17 give 32, 36 and 15. The
    // scrambled extent is therefore not just the whole blocks, and each case name records which
    // remainder rule its figure exercises.
    struct Case {
        const char* name;
        std::uint32_t n, block;
        std::int32_t limit;
        std::uint32_t scrambled;
    } cases[] = {
        {"whole blocks", 32, 16, -1, 32},
        {"a remainder under a quarter block, odd length", 17, 16, -1, 15},
        {"a remainder of a quarter block or more, odd length", 37, 16, -1, 36},
        {"a short remainder and an odd length", 35, 16, -1, 31},
        {"less than a block", 5, 16, -1, 4},
        {"under a quarter block", 3, 16, -1, 0},
        {"two bytes", 2, 16, -1, 0},
        {"blocks start below the limit only", 50, 16, 20, 32},
        {"a block starting right at the limit is not scrambled", 32, 16, 16, 16},
        {"a block starting below the limit is scrambled whole", 32, 16, 17, 32},
        {"limit 0", 50, 16, 0, 0},
        {"odd blocks and a cut block of 2", 30, 7, -1, 30},
        {"length 0", 0, 16, -1, 0},
        {"block of 1", 9, 1, -1, 8},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        bytes want(c.n, 0);
        std::fill(want.begin(), want.begin() + c.scrambled, 0xFF);
        // With limit -1 every case here behaves as if unbounded. Decrypt runs on the same zero
        // input, so both directions must scramble exactly the same extent.
        cryprm prm{0xFF, 0, c.block, c.limit};
        EXPECT_EQ(to_hex(encrypt(bytes(c.n, 0), prm)), to_hex(want));
        EXPECT_EQ(to_hex(decrypt(bytes(c.n, 0), prm)), to_hex(want));
    }
}

TEST(Crypt, DecryptUndoesEncryptForEveryShape)
{
    // The fixed seed makes a failing shape repeat on every run.
    std::mt19937 rng(20240);
    const std::uint32_t blocks[] = {1, 2, 3, 4, 5, 7, 8, 16, 64, 128, 512, 1024};
    const std::int32_t limits[] = {-1, 0, 1, 7, 16, 100, 1000};
    for (std::uint32_t block : blocks)
        for (std::int32_t limit : limits)
            for (std::uint32_t n = 0; n < 300; n += 1 + n / 16) {
                SCOPED_TRACE("block " + std::to_string(block) + ", limit " + std::to_string(limit) + ", length " +
                             std::to_string(n));
                bytes in(n);
                for (auto& b : in)
                    b = static_cast<std::uint8_t>(rng());
                // Key and step are drawn afresh for each shape, so arbitrary key and step pairs
                // are covered as well.
                cryprm prm{static_cast<std::uint8_t>(rng()), static_cast<std::uint8_t>(rng()), block, limit};
                ASSERT_EQ(decrypt(encrypt(in, prm), prm), in);
            }
}

// Block 0 leaves the data unchanged in both directions, even with a nonzero key and step.
TEST(Crypt, BlockOfZeroCopiesPlain)
{
    bytes in = counting(9);
    cryprm prm{0x55, 3, 0, -1};
    EXPECT_EQ(encrypt(in, prm), in);
    EXPECT_EQ(decrypt(in, prm), in);
}
