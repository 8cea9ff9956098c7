// Little-endian load and store of the on-disk 32-bit fields.
#pragma once
#include <cstdint>

// Loads and stores 32-bit values low byte first, whatever the host's byte order.
inline std::uint32_t read32l(const std::uint8_t* b)
{
    return std::uint32_t{b[0]} | std::uint32_t{b[1]} << 8 | std::uint32_t{b[2]} << 16 |
           std::uint32_t{b[3]} << 24;
}

// For example, 0x11223344 becomes bytes 44 33 22 11.
inline void write32l(std::uint32_t v, std::uint8_t* b)
{
    b[0] = static_cast<std::uint8_t>(v);
    b[1] = static_cast<std::uint8_t>(v >> 8);
    b[2] = static_cast<std::uint8_t>(v >> 16);
    b[3] = static_cast<std::uint8_t>(v >> 24);
}
