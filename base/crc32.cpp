#include "base/crc32.h"

#include <array>

namespace {

inline constexpr std::uint32_t crc32_polynomial = 0xEDB88320;  // bit-reversed 0x04C11DB7

// Four tables: slice[k][b] is the CRC of byte b followed by k zero bytes, so
// four bytes are folded in with four lookups and no dependency between them.
constexpr std::array<std::array<std::uint32_t, 256>, 4> make_tables()
{
    std::array<std::array<std::uint32_t, 256>, 4> t{};
    for (std::uint32_t b = 0; b < 256; ++b) {
        std::uint32_t c = b;
        for (int k = 0; k < 8; ++k)
            c = c & 1 ? (c >> 1) ^ crc32_polynomial : c >> 1;
        t[0][b] = c;
    }
    for (std::size_t k = 1; k < 4; ++k)
        for (std::uint32_t b = 0; b < 256; ++b)
            t[k][b] = (t[k - 1][b] >> 8) ^ t[0][t[k - 1][b] & 0xFF];
    return t;
}

constexpr auto tables = make_tables();

}  // namespace

std::uint32_t crc32_update(std::uint32_t crc, const std::uint8_t* data, std::size_t n)
{
    std::uint32_t c = ~crc;
    for (; n >= 4; n -= 4, data += 4) {
        c ^= static_cast<std::uint32_t>(data[0]) | static_cast<std::uint32_t>(data[1]) << 8 |
             static_cast<std::uint32_t>(data[2]) << 16 | static_cast<std::uint32_t>(data[3]) << 24;
        c = tables[3][c & 0xFF] ^ tables[2][(c >> 8) & 0xFF] ^ tables[1][(c >> 16) & 0xFF] ^ tables[0][c >> 24];
    }
    for (; n > 0; --n, ++data)
        c = (c >> 8) ^ tables[0][(c ^ *data) & 0xFF];
    return ~c;
}
