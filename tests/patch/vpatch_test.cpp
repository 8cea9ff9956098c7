/*
 * Tests three pieces of the patch applier: patch_checksum, the variable-length number reader
 * readvn, and vpatch and vpatch_checked, which apply a bit-level command stream to a source vfile
 * and write the result to an output vfile. Test streams are written as bit strings and turned into
 * bytes by from_bits. Output goes to a recorder, a write-only vfile outside the core's allocator,
 * so tests can see both the bytes and the number of write calls. Except where source memory fails,
 * each application expects exactly one write: the target on success, otherwise the source copied
 * out unchanged. Decoding in place over the stream bytes and decoding through a bitstream must
 * agree.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <set>
#include <vector>

#include "base/alloc.h"
#include "base/crc32.h"
#include "patch/patch.h"
#include "patch/patch_internal.h"
#include "support/bytes.h"
#include "support/fault_alloc.h"

using namespace testutil;

namespace {

// "1 0000001 0 ..." -> bytes, most significant bit first, the last byte padded
// with zero bits. Spaces only help the reader.
bytes from_bits(const std::string& bits)
{
    // n counts kept bits, and a fresh zero byte starts at every multiple of 8. "1 0000001" gives
    // 0x81, and "1" alone gives 0x80.
    bytes out;
    int n = 0;
    for (char c : bits) {
        if (c != '0' && c != '1')
            continue;
        if (n % 8 == 0)
            out.push_back(0);
        if (c == '1')
            out.back() |= static_cast<std::uint8_t>(0x80 >> (n % 8));
        ++n;
    }
    return out;
}

// An output vfile that records each write call, outside the core's allocator.
struct recorder {
    std::vector<bytes> writes;
    bytes all() const
    {
        bytes b;
        for (auto& w : writes)
            b.insert(b.end(), w.begin(), w.end());
        return b;
    }
};

std::uint32_t recorder_write(const void* p, std::uint32_t size, std::uint32_t count, void* state)
{
    auto* r = static_cast<recorder*>(state);
    auto* b = static_cast<const std::uint8_t*>(p);
    // size * count is widened to size_t before multiplying. The whole count is reported as
    // written, so this sink never fails.
    r->writes.emplace_back(b, b + std::size_t{size} * count);
    return count;
}

constexpr vfile_funcs recorder_funcs{
    .read = nullptr,  // write-only
    .write = recorder_write,
    .seek = nullptr,
    .tell = nullptr,
    .close = nullptr,  // the recorder belongs to the test
};

struct applied {
    std::int32_t result;
    recorder out;
};

// source_size and checksum are passed apart from source, so a test can make the entry disagree
// with the source it is given.
applied apply(const bytes& source, const bytes& stream, std::uint32_t target_size,
              std::uint32_t source_size, std::uint32_t checksum)
{
    applied a{};
    vfile_ptr src(vmemopen(source.data(), static_cast<std::uint32_t>(source.size()), VMEM_READ));
    vfile_ptr out(vopen(&recorder_funcs, &a.out));
    // The fields are name, stream bytes, stream length, expected source size, target size and
    // source checksum.
    patch_entry e{"test", stream.data(), static_cast<std::uint32_t>(stream.size()), source_size,
                  target_size, checksum};
    a.result = vpatch(out.get(), src.get(), &e);
    return a;
}

// Applies with the source's own length and checksum.
applied apply(const bytes& source, const bytes& stream, std::uint32_t target_size)
{
    return apply(source, stream, target_size, static_cast<std::uint32_t>(source.size()),
                 patch_checksum(source.data(), static_cast<std::uint32_t>(source.size())));
}

const bytes abc = from_string("abc");

}  // namespace

TEST(PatchChecksum, SecondSumModulo24Bits)
{
    // 3*97 + 2*98 + 1*99 = 291 + 196 + 99 = 586 for "abc".
    EXPECT_EQ(patch_checksum(abc.data(), 3), 586u);
    EXPECT_EQ(patch_checksum(nullptr, 0), 0u);
    // sum of (n - i) * b[i], mod 2^24, over data whose sums wrap past 32 bits.
    bytes big = make_data(kind::random, 300000, 7);
    // Summing in 64 bits keeps the reference free of wraparound before the final modulo.
    std::uint64_t weighted = 0;
    for (std::size_t i = 0; i < big.size(); ++i)
        weighted += (big.size() - i) * big[i];
    EXPECT_EQ(patch_checksum(big.data(), static_cast<std::uint32_t>(big.size())), weighted % (1u << 24));
}

TEST(PatchReadvn, Numbers)
{
    // Leading x bits are read and dropped first, to place the number in its byte.
    struct Case {
        const char* name;
        const char* bits;
        std::uint32_t value;
        bool cut;
    } cases[] = {
        {"zero", "0000000 0", 0, false},
        {"127", "1111111 0", 127, false},
        {"128", "0000001 1 0000000 0", 128, false},
        {"300", "0000010 1 0101100 0", 300, false},
        {"five groups keep bit 28", "0000001 1 0000000 1 0000000 1 0000000 1 0000000 0", 1u << 28, false},
        {"a sixth group pushes it out", "0000001 1 0000000 1 0000000 1 0000000 1 0000000 1 0000000 0", 0,
         false},
        {"continuation missing at the end", "x 0000101", 5, false},
        {"group cut short", "xx 0000001 1", 0, true},
        {"no data", "xxxxxxxx", 0, true},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string bits = c.bits;
        int skip = 0;
        // Each x becomes a 1 bit that is read off with bitstream_read1 before readvn. This starts
        // the number partway into a byte.
        for (char& ch : bits)
            if (ch == 'x') {
                ch = '1';
                ++skip;
            }
        bytes data = from_bits(bits);
        vfile_ptr f(vmemopen(data.data(), static_cast<std::uint32_t>(data.size()), VMEM_READ));
        bitstream* bs = bitstream_open(f.get());
        for (int i = 0; i < skip; ++i)
            ASSERT_EQ(bitstream_read1(bs), 1);
        bool cut = false;
        // Groups are 7 bits, most significant first, each followed by a continue bit. "0000010 1
        // 0101100 0" is 2*128 + 44 = 300. A sixth group shifts the leading 1 past bit 31, leaving
        // 0. A final group whose continue bit falls past the data still yields its value, while a
        // cut group sets cut.
        std::uint32_t v = readvn(bs, &cut);
        EXPECT_EQ(cut, c.cut);
        if (!c.cut) {
            EXPECT_EQ(v, c.value);
        }
        bitstream_close(bs);
    }
}

TEST(Vpatch, WorkedExample)
{
    bytes stream = from_hex("03 00 01 81 A0 4B 00 81 20 00");
    // Source "abc" with its true size 3 and checksum 586 yields the 11-byte target in a single
    // write.
    applied a = apply(abc, stream, 11, 3, 586);
    EXPECT_EQ(a.result, VPATCH_OK);
    ASSERT_EQ(a.out.writes.size(), 1u);
    EXPECT_EQ(a.out.all(), from_string("abcabcXXXXX"));
}

TEST(Vpatch, StreamsOverAbc)
{
    // Commands: literal 1 L bytes; copy 0 L A; End 0 L=0. Source "abc" is addresses 0..2,
    // output byte k is address 3 + k.
    struct Case {
        const char* name;
        const char* bits;
        std::uint32_t target_size;
        std::int32_t result;
        std::string out;  // expected target for result 0
    } cases[] = {
        {"copy all, End", "0 0000011 0 0000000 0  0 0000000 0", 3, VPATCH_OK, "abc"},
        {"literal of 0 goes on", "1 0000000 0  1 0000001 0 01011000  0 0000000 0", 1, VPATCH_OK, "X"},
        {"copy of 0 ends, garbage after it", "0 0000000 0 11111111 11111111", 2, VPATCH_OK,
         std::string(2, '\0')},
        {"eight commands end on a byte boundary",
         "1 0000001 0 01100001 1 0000001 0 01100010 1 0000001 0 01100011 1 0000001 0 01100100 "
         "1 0000001 0 01100101 1 0000001 0 01100110 1 0000001 0 01100111 1 0000001 0 01101000",
         8, VPATCH_OK, "abcdefgh"},
        {"empty stream", "", 2, VPATCH_OK, std::string(2, '\0')},
        {"empty stream, empty target", "", 0, VPATCH_OK, ""},
        {"ends short, rest zero", "0 0000010 0 0000001 0  0 0000000 0", 4, VPATCH_OK,
         std::string("bc\0\0", 4)},
        {"overlapping copy, distance 2", "1 0000010 0 01100001 01100010  0 0000101 0 0000011 0  0 0000000 0",
         7, VPATCH_OK, "abababa"},
        {"block copy from output", "0 0000011 0 0000000 0  0 0000010 0 0000100 0  0 0000000 0", 5,
         VPATCH_OK, "abcbc"},
        {"zero fill after a last command mid-byte", "0 0000011 0 0000000 0", 3, VPATCH_BROKEN_STREAM, ""},
        {"source copy past the source end", "0 0000010 0 0000010 0  0 0000000 0", 2,
         VPATCH_BROKEN_STREAM, ""},
        {"output copy from an unwritten byte", "1 0000001 0 01011000  0 0000001 0 0000100 0  0 0000000 0", 2,
         VPATCH_BROKEN_STREAM, ""},
        {"literal beyond target_size", "1 0000010 0 01011000 01011000  0 0000000 0", 1,
         VPATCH_BROKEN_STREAM, ""},
        {"copy beyond target_size", "0 0000011 0 0000000 0  0 0000000 0", 2, VPATCH_BROKEN_STREAM, ""},
        {"literal byte cut short", "1 0000010 0 01011000", 2, VPATCH_BROKEN_STREAM, ""},
        {"address cut short", "1 0000000 0  0 0000011 0", 3, VPATCH_BROKEN_STREAM, ""},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        bytes stream = from_bits(c.bits);
        // The entry uses "abc"'s own size and checksum, so only the stream decides the result.
        applied a = apply(abc, stream, c.target_size);
        EXPECT_EQ(a.result, c.result);
        // Even when the stream is broken there is exactly one write, of the source unchanged.
        ASSERT_EQ(a.out.writes.size(), 1u);
        EXPECT_EQ(a.out.all(), c.result == VPATCH_OK ? from_string(c.out) : abc);

        // vpatch reads the stream in place; the bit stream reader must agree byte for byte.
        bytes in_place(c.target_size, 0), through_bitstream(c.target_size, 0);
        std::uint32_t made_in_place = 0, made_through = 0;
        std::int32_t r1 = patch_decode_memory(stream.data(), static_cast<std::uint32_t>(stream.size()), abc.data(), 3,
                                              in_place.data(), c.target_size, &made_in_place);
        vfile_ptr f(vmemopen(stream.data(), static_cast<std::uint32_t>(stream.size()), VMEM_READ));
        bitstream* bs = bitstream_open(f.get());
        std::int32_t r2 = patch_decode(bs, abc.data(), 3, through_bitstream.data(), c.target_size, &made_through);
        bitstream_close(bs);
        EXPECT_EQ(r1, c.result);
        EXPECT_EQ(r2, c.result);
        EXPECT_EQ(made_in_place, made_through);
        EXPECT_EQ(in_place, through_bitstream);
    }
}

TEST(Vpatch, SourceCheck)
{
    bytes stream = from_bits("1 0000010 0 01101000 01101001  0 0000000 0");  // literal "hi", End
    struct Case {
        const char* name;
        bytes source;
        std::uint32_t source_size;
        std::uint32_t checksum;
        std::int32_t result;
    } cases[] = {
        {"right source", abc, 3, 586, VPATCH_OK},
        {"one byte longer", from_string("abcd"), 3, 586, VPATCH_WRONG_SOURCE},
        {"one byte shorter", from_string("ab"), 3, 586, VPATCH_WRONG_SOURCE},
        {"wrong checksum", from_string("abd"), 3, 586, VPATCH_WRONG_SOURCE},
        {"checksum with bit 24 set never matches", abc, 3, 586 | 1u << 24, VPATCH_WRONG_SOURCE},
        {"empty source", {}, 0, 0, VPATCH_OK},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The target is 2 bytes, the length of "hi".
        applied a = apply(c.source, stream, 2, c.source_size, c.checksum);
        EXPECT_EQ(a.result, c.result);
        ASSERT_EQ(a.out.writes.size(), 1u);
        // A refused source is written out as it was, at its own length.
        EXPECT_EQ(a.out.all(), c.result == VPATCH_OK ? from_string("hi") : c.source);
    }
}

TEST(VpatchChecked, WritesTheTargetOnlyWhenItsCrcMatches)
{
    bytes stream = from_bits("1 0000010 0 01101000 01101001  0 0000000 0");  // literal "hi", End
    const bytes hi = from_string("hi");
    // The CRC of "hi", starting from 0, covers the whole target as produced.
    std::uint32_t hi_crc = crc32_update(0, hi.data(), hi.size());
    struct Case {
        const char* name;
        std::uint32_t target_size;
        std::uint32_t crc;
        std::int32_t result;
        bytes out;
    } cases[] = {
        {"matching CRC", 2, hi_crc, VPATCH_OK, hi},
        {"other CRC", 2, hi_crc ^ 1, VPATCH_WRONG_TARGET, abc},
        // The stream ends after 2 of 3 bytes: zero-filled, and caught.
        {"stream ends early", 3, hi_crc, VPATCH_WRONG_TARGET, abc},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        recorder out;
        vfile_ptr src(vmemopen(abc.data(), 3, VMEM_READ));
        vfile_ptr o(vopen(&recorder_funcs, &out));
        patch_entry e{"test", stream.data(), static_cast<std::uint32_t>(stream.size()), 3, c.target_size, 586};
        // Only a CRC match lets the target out. Any mismatch writes the source in its place.
        EXPECT_EQ(vpatch_checked(o.get(), src.get(), &e, c.crc), c.result);
        ASSERT_EQ(out.writes.size(), 1u);
        EXPECT_EQ(out.all(), c.out);
    }
}

TEST(Vpatch, OnlyTheLow24BitsOfTheSecondSumCount)
{
    // 2^17 zeros, and the same with 128 at weight 2^17: second sums 0 and 2^24,
    // first sums 0 and 128. Both are the source of the same entry.
    bytes zeros(1u << 17, 0);
    bytes other = zeros;
    other[0] = 128;
    // 128 at weight 2^17 makes the second sum 2^24, which is 0 in 24 bits, the same as the
    // all-zero source.
    ASSERT_EQ(patch_checksum(other.data(), static_cast<std::uint32_t>(other.size())), 0u);
    bytes stream = from_bits("0 0000001 0 0000000 0  0 0000000 0");
    for (const bytes* s : {&zeros, &other}) {
        // The one-byte copy from address 0 exposes the first source byte, 0 or 128. This shows
        // that each source is applied from its own data.
        applied a = apply(*s, stream, 1, 1u << 17, 0);
        EXPECT_EQ(a.result, VPATCH_OK);
        EXPECT_EQ(a.out.all(), bytes{(*s)[0]});
    }
}

TEST(Vpatch, UntellableSourceWritesNothing)
{
    // A vfile_funcs with every slot empty, so vpatch fails before writing anything.
    static constexpr vfile_funcs no_tell{};
    vfile_ptr src(vopen(&no_tell, nullptr));
    recorder r;
    vfile_ptr out(vopen(&recorder_funcs, &r));
    patch_entry e{"x", nullptr, 0, 0, 0, 0};
    EXPECT_EQ(vpatch(out.get(), src.get(), &e), VPATCH_NO_SOURCE_MEMORY);
    EXPECT_TRUE(r.writes.empty());
}

namespace {

struct sizes_seen {
    std::vector<std::size_t> sizes;
};

void* sizes_malloc(std::size_t size, void* user)
{
    static_cast<sizes_seen*>(user)->sizes.push_back(size);
    // Every request is recorded. A zero-size request still gets a one-byte block.
    return std::malloc(size ? size : 1);
}
void* sizes_realloc(void*, std::size_t, void*) { return nullptr; }  // growth would be a fault here
void sizes_free(void* p, void*) { std::free(p); }

}  // namespace

TEST(Vpatch, LargeBuffersAreAllocatedOnceAtTheirExactSizes)
{
    // Source 6 MiB + 3, target 7 MiB + 5: one copy of the source, then a literal tail.
    const std::uint32_t n = (6u << 20) + 3;
    const std::uint32_t m = (7u << 20) + 5;
    bytes source = make_data(kind::binary, n, 11);
    // The stream is a copy command (flag 0) whose length n and address 0 are each written as four
    // 7-bit groups, followed by the End command.
    std::string bits = "0 ";
    for (std::uint32_t v : {n, 0u}) {
        // Four 7-bit groups hold numbers below 2^28.
        for (int g = 3; g >= 0; --g) {
            for (int b = 6; b >= 0; --b)
                bits += ((v >> (g * 7 + b)) & 1) ? '1' : '0';
            // The continue bit is 1 after every group but the last.
            bits += g ? '1' : '0';
        }
    }
    bits += " 0 0000000 0";
    bytes stream = from_bits(bits);

    sizes_seen seen;
    zq_allocator a{sizes_malloc, sizes_realloc, sizes_free, &seen};
    zq_set_allocator(&a);
    // Only allocations made while the allocator is installed, during apply, are recorded.
    applied r = apply(source, stream, m);
    zq_set_allocator(nullptr);

    EXPECT_EQ(r.result, VPATCH_OK);
    ASSERT_EQ(r.out.writes.size(), 1u);
    bytes expect = source;
    expect.resize(m, 0);
    // EXPECT_TRUE on == avoids printing 7 MiB of bytes on failure.
    EXPECT_TRUE(r.out.writes[0] == expect);
    std::size_t big = 0;
    for (std::size_t s : seen.sizes)
        big += s >= n;
    EXPECT_EQ(big, 2u);
    EXPECT_NE(std::find(seen.sizes.begin(), seen.sizes.end(), n), seen.sizes.end());
    EXPECT_NE(std::find(seen.sizes.begin(), seen.sizes.end(), m), seen.sizes.end());
}

TEST(Vpatch, AllocationFailures)
{
    bytes stream = from_hex("03 00 01 81 A0 4B 00 81 20 00");
    patch_entry e{"test", stream.data(), static_cast<std::uint32_t>(stream.size()), 3, 11, 586};
    vfile_ptr src(vmemopen(abc.data(), 3, VMEM_READ));
    std::set<std::int32_t> reached;
    fault::loop([&] {
        recorder r;
        vfile* out = vopen(&recorder_funcs, &r);
        if (!out)
            return;  // the handle itself was the failing allocation
        std::int32_t result = vpatch(out, src.get(), &e);
        // The output is closed inside the body, so each round releases its handle.
        vclose(out);
        if (fault::current().failed == 0) {
            EXPECT_EQ(result, VPATCH_OK);
            EXPECT_EQ(r.all(), from_string("abcabcXXXXX"));
            return;
        }
        // reached collects the result of every round that had a failed allocation. It must end up
        // holding all four memory-failure codes, so each allocation point is hit at least once.
        reached.insert(result);
        if (result == VPATCH_NO_SOURCE_MEMORY) {
            EXPECT_TRUE(r.writes.empty());
        } else {
            // This assumes the codes from VPATCH_NO_TARGET_MEMORY to VPATCH_NO_BITSTREAM form one
            // contiguous range.
            EXPECT_TRUE(result >= VPATCH_NO_TARGET_MEMORY && result <= VPATCH_NO_BITSTREAM) << result;
            ASSERT_EQ(r.writes.size(), 1u);
            EXPECT_EQ(r.all(), abc);
        }
    });
    EXPECT_EQ(reached, (std::set<std::int32_t>{VPATCH_NO_SOURCE_MEMORY, VPATCH_NO_TARGET_MEMORY,
                                               VPATCH_NO_STREAM, VPATCH_NO_BITSTREAM}));
}
