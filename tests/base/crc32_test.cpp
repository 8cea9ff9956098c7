// CRC-32 against the published check values, and in pieces.
#include <gtest/gtest.h>

#include <string>

#include "base/crc32.h"
#include "support/bytes.h"

namespace {

// Starting from 0 gives the CRC of s alone; passing an earlier result instead continues it.
std::uint32_t crc_of(const std::string& s)
{
    return crc32_update(0, reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
}

TEST(Crc32, CheckValues)
{
    struct {
        const char* input;
        std::uint32_t crc;
    } cases[] = {
        {"", 0x00000000},
        {"a", 0xE8B7BE43},
        {"123456789", 0xCBF43926},
        {"The quick brown fox jumps over the lazy dog", 0x414FA339},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.input);
        // The empty input gives 0.
        EXPECT_EQ(crc_of(c.input), c.crc);
    }
}

TEST(Crc32, PiecesGiveTheCrcOfTheWhole)
{
    testutil::bytes data = testutil::make_data(testutil::kind::random, 1000, 3);
    std::uint32_t whole = crc32_update(0, data.data(), data.size());
    // The cuts include 0 and 1000, so in those cases one of the two pieces is empty.
    for (std::size_t cut : {0u, 1u, 3u, 4u, 5u, 511u, 999u, 1000u}) {
        SCOPED_TRACE(cut);
        std::uint32_t c = crc32_update(0, data.data(), cut);
        // Feeding the second piece with the first piece's CRC must give the CRC of all 1000 bytes.
        EXPECT_EQ(crc32_update(c, data.data() + cut, data.size() - cut), whole);
    }
}

}  // namespace
