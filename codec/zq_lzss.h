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

// Compresses in, from its position to its end, onto out at its position; returns
// the bytes read. If its working memory cannot be had it returns 0 having read and
// written nothing. Output failures are not checked: they show as damaged output.
// Neither vfile is closed; in ends at its end, out after the stream.
std::uint32_t zq_lz(vfile* in, vfile* out);
// Decompresses at most size bytes of a stream at in's position onto out; returns
// the bytes handed to out. Reads no further than the byte holding the last bit
// used; stops at the end marker, a position of 0, the end of input, or size bytes.
// Allocates nothing. Output failures are not checked.
std::uint32_t zq_unlz(vfile* in, vfile* out, std::uint32_t size);
