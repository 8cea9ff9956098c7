/*
 * Packs values most significant bit first into a borrowed vfile and unpacks them from it, moving
 * one byte per vgetc or vputc and holding the partial byte in bits and count between calls.
 * Readers fetch whole bytes until enough bits are pending, then hand back the top n. Writers
 * append n bits and send out every complete byte. The last partial byte leaves only through
 * bitstream_flush, so a writer must flush before bitstream_close or those bits are lost.
 */
#include "codec/bitstream.h"

#include "base/alloc.h"

bitstream* bitstream_open(vfile* file)
{
    // Only the record is allocated; the vfile stays the caller's and is never closed here.
    auto* bs = static_cast<bitstream*>(zq_malloc(sizeof(bitstream)));
    if (bs)
        *bs = bitstream{0, 0, file};
    return bs;
}

// The n >= 32 case avoids shifting a 32-bit one by 32, which is undefined; n = 0 gives 0.
static std::uint32_t low_bits(std::uint32_t v, std::int32_t n)
{
    return n >= 32 ? v : v & ((std::uint32_t{1} << n) - 1);
}

std::int32_t bitstream_read(bitstream* bs, std::uint32_t n)
{
    if (n > bitstream_max_width)
        return -1;
    // Example: with 3 bits pending and n = 12, two bytes are fetched (count 19), then count drops
    // to 7 and r is the top 12 bits.
    while (bs->count < static_cast<std::int32_t>(n)) {
        int c = vgetc(bs->file);
        if (c < 0)
            return -1;
        bs->bits = bs->bits << 8 | static_cast<std::uint32_t>(c);
        bs->count += 8;
    }
    bs->count -= static_cast<std::int32_t>(n);
    // bits never holds more than count bits, so r has exactly n bits.
    std::uint32_t r = bs->bits >> bs->count;
    bs->bits = low_bits(bs->bits, bs->count);
    return static_cast<std::int32_t>(r);
}

std::int32_t bitstream_read1(bitstream* bs)
{
    if (bs->count == 0) {
        int c = vgetc(bs->file);
        if (c < 0)
            return -1;
        bs->bits = static_cast<std::uint32_t>(c);
        bs->count = 8;
    }
    bs->count -= 1;
    std::uint32_t r = bs->bits >> bs->count;
    bs->bits = low_bits(bs->bits, bs->count);
    return static_cast<std::int32_t>(r);
}

// After a refused byte the stream is broken anyway; dropping what is pending
// keeps count within 0..7, so later writes cannot overflow the accumulator.
static std::int32_t refused(bitstream* bs)
{
    bs->bits = 0;
    bs->count = 0;
    return -1;
}

std::int32_t bitstream_write(bitstream* bs, std::uint32_t n, std::uint32_t value)
{
    if (n > bitstream_max_width)
        return -1;
    value = low_bits(value, static_cast<std::int32_t>(n));
    // count is at most 7 here, so at most 31 bits are held after the shift.
    bs->bits = bs->bits << n | value;
    bs->count += static_cast<std::int32_t>(n);
    // Example: 5 pending bits plus a 10-bit value make 15; one byte goes out (bits >> 7) and 7
    // bits stay pending.
    while (bs->count > 7) {
        bs->count -= 8;
        if (vputc(static_cast<int>((bs->bits >> bs->count) & 0xFF), bs->file) < 0)
            return refused(bs);
        bs->bits = low_bits(bs->bits, bs->count);
    }
    return static_cast<std::int32_t>(value);
}

std::int32_t bitstream_write1(bitstream* bs, std::uint32_t bit)
{
    bs->bits = bs->bits << 1 | (bit & 1);
    bs->count += 1;
    // Emits at exactly 8, so count stays within 0..7 and write1 can be mixed freely with
    // bitstream_write.
    if (bs->count == 8) {
        if (vputc(static_cast<int>(bs->bits & 0xFF), bs->file) < 0)
            return refused(bs);
        bs->bits = 0;
        bs->count = 0;
    }
    return static_cast<std::int32_t>(bit & 1);
}

std::int32_t bitstream_flush(bitstream* bs)
{
    if (bs->count > 0) {
        // Example: 3 pending bits 101 go out as the byte 10100000.
        if (vputc(static_cast<int>((bs->bits << (8 - bs->count)) & 0xFF), bs->file) < 0)
            return -1;
        bs->bits = 0;
        bs->count = 0;
    }
    return 0;
}

std::int32_t bitstream_close(bitstream* bs)
{
    zq_free(bs);
    return 0;
}
