// The fast bit reader over bytes held in memory, read in place up to eight at a
// time, most significant bit first. Both codecs decode through it when their
// input is a memory vfile; bitstream stays the reader over any other vfile.
#pragma once
#include <cstdint>

struct membits {
    const std::uint8_t* start;
    const std::uint8_t* p;
    const std::uint8_t* end;
    std::uint64_t acc = 0;  // pending bits from bit 63 down; bits below them are the stream's next bits or 0
    int nbits = 0;
    bool exhausted = false;  // a need failed: a byte reader has read to the end

    membits(const std::uint8_t* data, std::uint32_t n) : start(data), p(data), end(data + n) {}

    void refill()
    {
        if (end - p >= 8) {
            // Whole bytes only are counted; the partial one is ORed in again,
            // unchanged, by the next refill.
            std::uint64_t v = 0;
            for (int i = 0; i < 8; ++i)
                v = v << 8 | p[i];
            acc |= v >> nbits;
            p += (63 - nbits) >> 3;
            nbits |= 56;
            return;
        }
        for (; nbits <= 56 && p < end; nbits += 8)
            acc |= std::uint64_t{*p++} << (56 - nbits);
    }
    // Makes n (at most 56) bits available; false when the input ends first.
    bool need(int n)
    {
        if (nbits < n)
            refill();
        if (nbits >= n)
            return true;
        exhausted = true;
        return false;
    }
    // Like need, but a shortfall is no end of input yet.
    bool peek(int n)
    {
        if (nbits < n)
            refill();
        return nbits >= n;
    }
    // The next n (1 to 32) bits, available after need or peek.
    std::uint32_t look(int n) const { return static_cast<std::uint32_t>(acc >> (64 - n)); }
    void skip(int n)
    {
        acc <<= n;
        nbits -= n;
    }
    std::uint32_t take(int n)
    {
        std::uint32_t v = look(n);
        skip(n);
        return v;
    }
    // bitstream_read's results over the same bytes: the next n (0 to 24) bits,
    // or -1, consuming nothing, when fewer remain.
    std::int32_t read(int n)
    {
        if (n == 0)
            return 0;
        if (!peek(n))
            return -1;
        return static_cast<std::int32_t>(take(n));
    }
    std::int32_t read1() { return read(1); }
    // How far a byte-at-a-time reader would have read for the bits taken so far.
    std::uint32_t consumed() const
    {
        return static_cast<std::uint32_t>(exhausted ? end - start : (p - start) - nbits / 8);
    }
};
