// The archive's block scrambler: each block is read backwards, its even and odd
// bytes interleaved into two halves, and XORed with a running 8-bit value.
#pragma once
#include <cstdint>

struct cryprm {
    std::uint8_t key;    // XOR value of the first scrambled byte
    std::uint8_t step;   // added to the XOR value per byte, mod 256
    std::uint32_t block; // block size; 0 is not a valid record and copies the bytes plain
    std::int32_t limit;  // no block starts at or beyond this offset; -1 = whole buffer
};

// src and dst are distinct buffers of n bytes. Neither call allocates or fails.
void zq_encrypt(const std::uint8_t* src, std::uint8_t* dst, std::uint32_t n, const cryprm* prm);
void zq_decrypt(const std::uint8_t* src, std::uint8_t* dst, std::uint32_t n, const cryprm* prm);
