// The archive's LZSS format: an 8192-byte ring window starting at position 1,
// one flag bit per token, 8-bit literals, matches of a 13-bit absolute window
// position and a 4-bit length (3..18). Position 0 ends the stream.
#pragma once
#include <cstdint>

#include "vfile/vfile.h"

inline constexpr std::uint32_t lzss_window = 8192;   // ring window size
inline constexpr std::uint32_t lzss_mask = lzss_window - 1;
inline constexpr std::uint32_t lzss_max_match = 18;  // also the lookahead size
inline constexpr std::uint32_t lzss_min_match = 3;

// Compresses in (from its position to its end) onto out; returns the bytes read,
// 0 if the bit stream cannot be made. Neither vfile is sought or closed.
std::uint32_t zq_lz(vfile* in, vfile* out);
// Decompresses at most size bytes from in onto out; returns the bytes written,
// 0 if the bit stream cannot be made.
std::uint32_t zq_unlz(vfile* in, vfile* out, std::uint32_t size);
