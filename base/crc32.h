// CRC-32 as zlib and PNG compute it (reflected polynomial 0xEDB88320): the
// check that a patched result is the file its patch was made to produce.
#pragma once
#include <cstddef>
#include <cstdint>

// The CRC of data[0..n) continued from crc; crc32_update(0, p, n) is the CRC
// of those bytes alone, and feeding a buffer in pieces gives the same result.
std::uint32_t crc32_update(std::uint32_t crc, const std::uint8_t* data, std::size_t n);
