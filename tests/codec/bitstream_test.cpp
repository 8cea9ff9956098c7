/*
 * Tests a bit-level reader and writer over a vfile. Bits go most significant first, a byte goes
 * out once eight bits are pending and is fetched only when a read needs it, widths above 24 are
 * refused with -1, and bs->count holds the pending bits. Writes run against memory vfiles or a
 * failing_vfile that refuses bytes, and fault::loop covers bitstream_open when allocation fails.
 */
#include <gtest/gtest.h>

#include <vector>

#include "codec/bitstream.h"
#include "support/bytes.h"
#include "support/failing_vfile.h"
#include "support/fault_alloc.h"

using namespace testutil;

namespace {

// One step of a case: a write of width bits of value, bitstream_write1 of value when one is set,
// or a flush when width is -1. result is what the call must return.
struct write_op {
    int width;  // -1: flush; 1 with one1: bitstream_write1
    std::uint32_t value;
    std::int32_t result;
    bool one = false;
};

}  // namespace

TEST(Bitstream, WritesMostSignificantBitFirst)
{
    struct Case {
        const char* name;
        std::vector<write_op> ops;
        const char* hex;
        std::int32_t pending;  // count afterwards
    } cases[] = {
        {"a bit and seven bits make one byte", {{1, 1, 1, true}, {7, 5, 5}}, "85", 0},
        {"flush fills with zeros", {{4, 0xA, 0xA}, {8, 0x5C, 0x5C}, {-1, 0, 0}}, "A5 C0", 0},
        {"values are cut to their width", {{8, 0x1FF, 0xFF}}, "FF", 0},
        {"write1 keeps only the lowest bit", {{1, 6, 0, true}, {1, 7, 1, true}}, "", 2},
        {"width 0 writes nothing", {{0, 0x7F, 0}}, "", 0},
        {"flush with nothing pending writes nothing", {{-1, 0, 0}}, "", 0},
        {"flushing twice writes one byte", {{3, 7, 7}, {-1, 0, 0}, {-1, 0, 0}}, "E0", 0},
        {"the codec's widths", {{1, 0, 0, true}, {13, 1, 1}, {4, 3, 3}, {18, 0, 0}, {-1, 0, 0}}, "00 04 C0 00 00", 0},
        {"24 bits at once", {{5, 0x1F, 0x1F}, {24, 0xABCDEF, 0xABCDEF}}, "FD 5E 6F", 5},
        {"wider than 24 is refused", {{25, 1, -1}}, "", 0},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        vfile_ptr f(vbufopen(VMEM_READ | VMEM_WRITE));
        bitstream* bs = bitstream_open(f.get());
        ASSERT_TRUE(bs);
        for (const write_op& op : c.ops) {
            // Trace for "24 bits at once": five 1 bits and then 0xABCDEF make 29 bits; 11111101
            // 01011110 01101111 go out as FD 5E 6F and the last 5 stay pending.
            std::int32_t r = op.width < 0 ? bitstream_flush(bs)
                             : op.one    ? bitstream_write1(bs, op.value)
                                         : bitstream_write(bs, static_cast<std::uint32_t>(op.width), op.value);
            EXPECT_EQ(r, op.result);
        }
        EXPECT_EQ(bs->count, c.pending);
        // Close does not flush, so bits still pending in cases that end without a flush never
        // reach f.
        EXPECT_EQ(bitstream_close(bs), 0);
        // Comparing hex text makes a mismatch readable in the failure message.
        EXPECT_EQ(to_hex(contents(f.get())), to_hex(from_hex(c.hex)));
    }
}

TEST(Bitstream, ReadsMostSignificantBitFirst)
{
    const bytes in = from_hex("A5 C0");
    vfile_ptr f(vmemopen(in.data(), 2, VMEM_READ));
    bitstream* bs = bitstream_open(f.get());
    ASSERT_TRUE(bs);
    EXPECT_EQ(bitstream_read(bs, 0), 0);
    EXPECT_EQ(vtell(f.get()), 0);  // width 0 fetches nothing
    // A5 is 10100101: this bit is 1, the next three bits 010 give 2 and the next four 0101 give 5,
    // all from this one fetched byte.
    EXPECT_EQ(bitstream_read1(bs), 1);
    EXPECT_EQ(vtell(f.get()), 1);  // a byte is fetched only when needed
    EXPECT_EQ(bitstream_read(bs, 3), 2);
    EXPECT_EQ(bitstream_read(bs, 4), 5);
    EXPECT_EQ(vtell(f.get()), 1);
    EXPECT_EQ(bitstream_read(bs, 8), 0xC0);
    // Width 25 is refused; the read1 after it fails because both bytes are used up.
    EXPECT_EQ(bitstream_read(bs, 25), -1);
    EXPECT_EQ(bitstream_read1(bs), -1);
    bitstream_close(bs);
}

TEST(Bitstream, ThirteenBitsLeaveThreePending)
{
    const bytes in = from_hex("A5 C0");
    vfile_ptr f(vmemopen(in.data(), 2, VMEM_READ));
    bitstream* bs = bitstream_open(f.get());
    // The first 13 bits, 1010010111000, are 0x14B8; the three bits left of C0 are zeros.
    EXPECT_EQ(bitstream_read(bs, 13), 0x14B8);
    EXPECT_EQ(bs->count, 3);
    EXPECT_EQ(bs->bits, 0u);
    bitstream_close(bs);
}

TEST(Bitstream, EndOfInputKeepsWhatWasFetched)
{
    const bytes in = from_hex("9C");
    vfile_ptr f(vmemopen(in.data(), 1, VMEM_READ));
    bitstream* bs = bitstream_open(f.get());
    // 9C is 10011100; the first four bits give 9, leaving 1100 pending.
    EXPECT_EQ(bitstream_read(bs, 4), 9);
    EXPECT_EQ(bitstream_read(bs, 8), -1);  // 4 pending, no byte left
    EXPECT_EQ(bs->count, 4);
    for (int expected : {1, 1, 0, 0, -1})
        EXPECT_EQ(bitstream_read1(bs), expected);

    // A longer read that fetches some bytes before the end keeps them too.
    const bytes two = from_hex("FF 01");
    vfile_ptr g(vmemopen(two.data(), 2, VMEM_READ));
    bitstream* gs = bitstream_open(g.get());
    // Only 16 of the 24 bits exist, but the two fetched bytes stay pending, so the 16-bit read
    // then returns 0xFF01.
    EXPECT_EQ(bitstream_read(gs, 24), -1);
    EXPECT_EQ(bitstream_read(gs, 16), 0xFF01);
    bitstream_close(gs);

    vfile_ptr empty(vbufopen(VMEM_READ | VMEM_WRITE));
    bitstream* es = bitstream_open(empty.get());
    // An empty file gives -1 and leaves nothing pending.
    EXPECT_EQ(bitstream_read1(es), -1);
    EXPECT_EQ(es->count, 0);
    EXPECT_EQ(es->bits, 0u);
    bitstream_close(bs);
    bitstream_close(es);
}

TEST(Bitstream, RefusedBytesBreakTheStreamButKeepItInRange)
{
    vfile_ptr mem(vbufopen(VMEM_READ | VMEM_WRITE));
    // With 2, the second byte written through to mem is refused.
    vfile_ptr f(failing_vfile_open(mem.get(), 2));
    bitstream* bs = bitstream_open(f.get());
    EXPECT_EQ(bitstream_write(bs, 8, 0xAB), 0xAB);
    EXPECT_EQ(bitstream_write(bs, 20, 0xFFFFF), -1);  // the second byte is refused
    // Even after a refusal, count stays within 0 to 7.
    EXPECT_GE(bs->count, 0);
    EXPECT_LE(bs->count, 7);
    for (int i = 0; i < 1000; ++i) {  // a writer that ignores results stays defined
        bitstream_write(bs, 24, 0xFFFFFF);
        bitstream_write1(bs, 1);
        ASSERT_LE(bs->count, 7);
    }
    // Flush fails exactly when bits remain pending.
    EXPECT_EQ(bitstream_flush(bs), bs->count ? -1 : 0);
    bitstream_close(bs);
    // Only the byte before the refusal reached mem.
    EXPECT_EQ(contents(mem.get()), from_hex("AB"));

    // With 1, the first byte is refused.
    vfile_ptr one(failing_vfile_open(mem.get(), 1));
    bitstream* os = bitstream_open(one.get());
    for (int i = 0; i < 7; ++i)
        EXPECT_EQ(bitstream_write1(os, 1), 1);
    // The eighth bit completes a byte that is refused. That byte is dropped and count goes back to
    // 0, unlike the refused flush below, which keeps its bits.
    EXPECT_EQ(bitstream_write1(os, 1), -1);
    EXPECT_EQ(os->count, 0);
    EXPECT_EQ(bitstream_write(os, 3, 5), 5);
    EXPECT_EQ(bitstream_flush(os), -1);  // refused: the pending bits stay
    EXPECT_EQ(os->count, 3);
    bitstream_close(os);
}

TEST(Bitstream, CloseLeavesTheVfileOpenAfterTheLastByte)
{
    vfile_ptr f(vbufopen(VMEM_READ | VMEM_WRITE));
    bitstream* bs = bitstream_open(f.get());
    bitstream_write(bs, 12, 0xABC);
    EXPECT_EQ(bitstream_close(bs), 0);  // no flush: the last 4 bits are lost
    // The vfile stays open just after AB, so the '!' written next lands as 0x21 after it.
    EXPECT_EQ(vtell(f.get()), 1);
    EXPECT_EQ(vputc('!', f.get()), '!');
    EXPECT_EQ(contents(f.get()), from_hex("AB 21"));
}

TEST(Bitstream, OpenWithoutMemoryGivesNull)
{
    vfile_ptr f(vbufopen(VMEM_READ | VMEM_WRITE));
    // Where fault::current().failed is nonzero, an allocation failed in that run and open must
    // return null.
    fault::loop([&] {
        bitstream* bs = bitstream_open(f.get());
        EXPECT_EQ(bs == nullptr, fault::current().failed != 0);
        if (bs)
            bitstream_close(bs);
    });
    // Open fetches nothing from f in any run.
    EXPECT_EQ(vtell(f.get()), 0);
}
