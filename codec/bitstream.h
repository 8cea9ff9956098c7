// Reads or writes values of 0 to 24 bits over a vfile, most significant bit first.
// A bitstream borrows its vfile and moves it one byte at a time.
#pragma once
#include <cstdint>

#include "vfile/vfile.h"

struct bitstream {
    std::uint32_t bits;  // pending bits, right-aligned
    std::int32_t count;  // number of pending bits
    vfile* file;         // borrowed
};

// Widest value one call moves: 7 pending bits plus 24 still fit the 32-bit accumulator.
inline constexpr std::uint32_t bitstream_max_width = 24;

bitstream* bitstream_open(vfile* file);  // null when out of memory
// Next n bits, or -1 at end of input (fetched bytes stay pending, so a later
// shorter read may still succeed). A width over 24 gives -1 and moves nothing.
std::int32_t bitstream_read(bitstream* bs, std::uint32_t n);
std::int32_t bitstream_read1(bitstream* bs);
// The value masked to n bits, or -1 when the vfile refused a byte. A refused
// byte breaks the stream: it and the bits still pending are dropped. A width
// over 24 gives -1 and writes nothing.
std::int32_t bitstream_write(bitstream* bs, std::uint32_t n, std::uint32_t value);
std::int32_t bitstream_write1(bitstream* bs, std::uint32_t bit);
// Completes a partial last byte with zero bits. 0, or -1.
std::int32_t bitstream_flush(bitstream* bs);
// Frees the record; never flushes, never closes the vfile. Always 0.
std::int32_t bitstream_close(bitstream* bs);
