// The patch-stream applier: checks the source, decodes the stream, writes the
// target or, on any failure after the source was read, the unchanged source.
#include <cstring>
#include <memory>

#include "base/alloc.h"
#include "base/crc32.h"
#include "codec/bitstream.h"
#include "codec/membits.h"
#include "patch/patch.h"
#include "patch/patch_internal.h"

namespace {

inline constexpr std::uint32_t checksum_mask = 0xFFFFFF;  // the checksum keeps 24 bits
inline constexpr std::uint32_t group_bits = 7;            // payload bits of one number group
inline constexpr std::uint32_t byte_bits = 8;             // a literal byte

struct bitstream_closer {
    void operator()(bitstream* b) const noexcept { bitstream_close(b); }
};
using bitstream_ptr = std::unique_ptr<bitstream, bitstream_closer>;

}  // namespace

std::uint32_t patch_checksum(const std::uint8_t* data, std::uint32_t n)
{
    // Over a block of B bytes the second sum grows by B times the first sum
    // before the block plus each byte weighted by B - j: a form the compiler
    // can vectorise. The sums wrap at 32 bits exactly as byte by byte.
    constexpr std::uint32_t block = 64;
    std::uint32_t sum1 = 0;
    std::uint32_t sum2 = 0;
    std::uint32_t i = 0;
    for (; n - i >= block; i += block) {
        const std::uint8_t* b = data + i;
        std::uint32_t plain = 0;
        std::uint32_t weighted = 0;
        for (std::size_t j = 0; j < block; ++j) {
            plain += b[j];
            weighted += static_cast<std::uint32_t>(block - j) * b[j];
        }
        sum2 += block * sum1 + weighted;
        sum1 += plain;
    }
    for (; i < n; ++i) {
        sum1 += data[i];
        sum2 += sum1;
    }
    return sum2 & checksum_mask;
}

namespace {

// The decoder reads through read(n): the next n bits (n <= 24), most
// significant first, or -1 when fewer remain, and then consumes nothing. A
// bit stream gives those results; so does membits over bytes in memory.
struct stream_bits {
    bitstream* s;
    std::int32_t read(int n) { return bitstream_read(s, static_cast<std::uint32_t>(n)); }
    std::int32_t read1() { return bitstream_read1(s); }
};

// The rest of a number whose groups so far gave value; more: a continuation
// bit 1 came last. A group and its continuation bit are taken in one read
// while 8 bits remain; near the end exactly as the format reads them: 7 bits,
// then the continuation bit, whose absence ends the number.
template <class Bits>
std::uint32_t finish_number(Bits& bits, std::uint32_t value, bool more, bool* cut)
{
    while (more) {
        std::int32_t both = bits.read(group_bits + 1);
        std::int32_t group;
        if (both >= 0) {
            group = both >> 1;
            more = both & 1;
        } else {
            group = bits.read(group_bits);
            if (group < 0) {
                if (cut)
                    *cut = true;
                // As the format reads it: the -1 of the bit reader ORed in.
                return value << group_bits | static_cast<std::uint32_t>(group);
            }
            more = bits.read1() == 1;
        }
        value = value << group_bits | static_cast<std::uint32_t>(group);
    }
    return value;
}

// Bits of a command's start: its flag, the first group of its length and that
// group's continuation bit.
inline constexpr std::uint32_t head_bits = 1 + group_bits + 1;
// Literal bytes taken per read when enough remain (a read gives up to 24 bits).
inline constexpr std::uint32_t bytes_per_read = 3;

template <class Bits>
std::int32_t decode(Bits& bits, const std::uint8_t* source, std::uint32_t n, std::uint8_t* out,
                    std::uint32_t target_size, std::uint32_t* produced)
{
    std::uint32_t pos = 0;
    std::int32_t result = VPATCH_BROKEN_STREAM;
    for (;;) {
        std::int32_t flag;
        std::uint32_t len;
        bool cut = false;
        std::int32_t head = bits.read(head_bits);
        if (head >= 0) {
            flag = head >> (head_bits - 1);
            len = finish_number(bits, (head >> 1) & ((1u << group_bits) - 1), head & 1, &cut);
        } else {
            // Fewer than head_bits bits left: one flag bit, or none at a clean end.
            flag = bits.read1();
            if (flag < 0) {
                result = VPATCH_OK;
                break;
            }
            len = finish_number(bits, 0, true, &cut);
        }
        if (cut)
            break;
        if (flag == 1) {
            if (len > target_size - pos)
                break;
            std::uint32_t i = 0;
            for (; len - i >= bytes_per_read; i += bytes_per_read) {
                std::int32_t v = bits.read(bytes_per_read * byte_bits);
                if (v < 0)
                    break;  // the bytes left are read one by one below
                if (out) {
                    out[pos] = static_cast<std::uint8_t>(v >> 16);
                    out[pos + 1] = static_cast<std::uint8_t>(v >> 8);
                    out[pos + 2] = static_cast<std::uint8_t>(v);
                }
                pos += bytes_per_read;
            }
            for (; i < len; ++i) {
                std::int32_t b = bits.read(byte_bits);
                if (b < 0)
                    break;
                if (out)
                    out[pos] = static_cast<std::uint8_t>(b);
                ++pos;
            }
            if (i < len)
                break;
            continue;
        }
        if (len == 0) {
            result = VPATCH_OK;
            break;
        }
        std::uint32_t addr = finish_number(bits, 0, true, &cut);
        if (cut || len > target_size - pos)
            break;
        if (addr < n) {
            // A copy must not run from the source into the output.
            if (len > n - addr)
                break;
            if (out && source)
                std::memcpy(out + pos, source + addr, len);
        } else {
            std::uint32_t from = addr - n;
            if (from >= pos)
                break;
            if (out) {
                if (len <= pos - from) {
                    std::memcpy(out + pos, out + from, len);
                } else {
                    // Overlapping: each byte may be one this copy just wrote.
                    for (std::uint32_t k = 0; k < len; ++k)
                        out[pos + k] = out[from + k];
                }
            }
        }
        pos += len;
    }
    *produced = pos;
    return result;
}

}  // namespace

std::uint32_t readvn(bitstream* stream, bool* cut)
{
    stream_bits bits{stream};
    return finish_number(bits, 0, true, cut);
}

std::int32_t patch_decode(bitstream* stream, const std::uint8_t* source, std::uint32_t n,
                          std::uint8_t* out, std::uint32_t target_size, std::uint32_t* produced)
{
    stream_bits bits{stream};
    return decode(bits, source, n, out, target_size, produced);
}

std::int32_t patch_decode_memory(const std::uint8_t* stream, std::uint32_t size, const std::uint8_t* source,
                                 std::uint32_t n, std::uint8_t* out, std::uint32_t target_size,
                                 std::uint32_t* produced)
{
    membits bits(stream, size);
    return decode(bits, source, n, out, target_size, produced);
}

namespace {

// vpatch, and with target_crc the patched bytes checked before they are written.
std::int32_t apply(vfile* out, vfile* src, const patch_entry* entry, const std::uint32_t* target_crc)
{
    vseek(src, 0, 2);
    std::int32_t told = vtell(src);
    if (told < 0)
        return VPATCH_NO_SOURCE_MEMORY;
    auto n = static_cast<std::uint32_t>(told);

    zq_block<std::uint8_t> source(static_cast<std::uint8_t*>(zq_malloc(n)));
    if (!source)
        return VPATCH_NO_SOURCE_MEMORY;
    vseek(src, 0, 0);
    std::uint32_t got = vread(source.get(), 1, n, src);
    // A short read must not leave the checksum to read uninitialised bytes.
    if (got < n)
        std::memset(source.get() + got, 0, n - got);

    auto give_back = [&](std::int32_t code) {
        vwrite(source.get(), 1, n, out);
        return code;
    };

    if (n != entry->source_size || patch_checksum(source.get(), n) != entry->checksum)
        return give_back(VPATCH_WRONG_SOURCE);

    zq_block<std::uint8_t> target(static_cast<std::uint8_t*>(zq_malloc(entry->target_size)));
    if (!target)
        return give_back(VPATCH_NO_TARGET_MEMORY);
    // The stream is decoded in place from entry->data. The memory vfile and
    // the bit stream over it are opened all the same: the applier's results
    // promise that a lack of memory for either is told apart (4 and 5), and
    // callers and tests rely on those codes.
    vfile_ptr data(vmemopen(entry->data, entry->data_size, VMEM_READ));
    if (!data)
        return give_back(VPATCH_NO_STREAM);
    bitstream_ptr stream(bitstream_open(data.get()));
    if (!stream)
        return give_back(VPATCH_NO_BITSTREAM);

    std::uint32_t produced = 0;
    std::int32_t decoded = patch_decode_memory(entry->data, entry->data_size, source.get(), n, target.get(),
                                               entry->target_size, &produced);
    if (decoded != VPATCH_OK)
        return give_back(VPATCH_BROKEN_STREAM);
    // A stream that ends early leaves the rest of the target zero.
    std::memset(target.get() + produced, 0, entry->target_size - produced);
    // A stream cut short or damaged in a way the format cannot see still
    // decodes; only the target's own checksum tells.
    if (target_crc && crc32_update(0, target.get(), entry->target_size) != *target_crc)
        return give_back(VPATCH_WRONG_TARGET);
    vwrite(target.get(), 1, entry->target_size, out);
    return VPATCH_OK;
}

}  // namespace

std::int32_t vpatch(vfile* out, vfile* src, const patch_entry* entry) { return apply(out, src, entry, nullptr); }

std::int32_t vpatch_checked(vfile* out, vfile* src, const patch_entry* entry, std::uint32_t target_crc)
{
    return apply(out, src, entry, &target_crc);
}
