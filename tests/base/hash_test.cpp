/*
 * Checks zq_siphash against fixed reference outputs for prefixes of one 64-byte message under one
 * fixed key, and checks that two calls to zq_hash_key_new give different keys and different
 * hashes.
 */
#include <gtest/gtest.h>

#include <cstdint>

#include "base/hash.h"

TEST(Hash, SipHash24ReferenceVectors)
{
    // The reference key 00 01 .. 0F and messages 00 01 .. (n - 1), from the
    // algorithm's published test vectors: every tail length and several words.
    std::uint8_t message[64];
    for (int i = 0; i < 64; ++i)
        message[i] = static_cast<std::uint8_t>(i);
    // Read little-endian, the two words spell the key bytes 00 to 0F.
    const zq_hash_key key{0x0706050403020100ull, 0x0F0E0D0C0B0A0908ull};
    const struct {
        std::size_t n;
        std::uint64_t hash;
    } cases[] = {
        {0, 0x726fdb47dd0e0e31ull},  {1, 0x74f839c593dc67fdull},  {2, 0x0d6c8009d9a94f5aull},
        {3, 0x85676696d7fb7e2dull},  {4, 0xcf2794e0277187b7ull},  {5, 0x18765564cd99a68dull},
        {6, 0xcbc9466e58fee3ceull},  {7, 0xab0200f58b01d137ull},  {8, 0x93f5f5799a932462ull},
        {9, 0x9e0082df0ba9e4b0ull},  {15, 0xa129ca6149be45e5ull}, {63, 0x958a324ceb064572ull},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.n);
        // Each case hashes only the first n bytes of message.
        EXPECT_EQ(zq_siphash(message, c.n, key), c.hash);
    }
}

TEST(Hash, EachNewKeyDiffers)
{
    const zq_hash_key a = zq_hash_key_new();
    const zq_hash_key b = zq_hash_key_new();
    EXPECT_FALSE(a.k0 == b.k0 && a.k1 == b.k1);
    // Different keys must give a different hash for the same 4 bytes "name".
    EXPECT_NE(zq_siphash("name", 4, a), zq_siphash("name", 4, b));
}
