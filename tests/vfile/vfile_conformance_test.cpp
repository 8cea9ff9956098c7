// What every backend does alike; run here over memory and stdio vfiles.
#include "support/vfile_conformance.h"

#include <cstdio>
#include <cstring>

using testutil::bytes;
using testutil::from_hex;
using testutil::from_string;

namespace {

// The rest of f from its position, read through vgetc.
bytes rest(vfile* f)
{
    bytes out;
    // vgetc gives bytes as 0 to 255 and -1 only at the end, so the loop stops there alone.
    for (int c; (c = vgetc(f)) != -1;)
        out.push_back(static_cast<std::uint8_t>(c));
    return out;
}

}  // namespace

TEST_P(VfileReadConformance, ReadsEveryByteThenReportsTheEnd)
{
    bytes data = from_hex("00 41 FF 0A 7F 80 FE 01 02 03");
    vfile_ptr f = open(data);
    ASSERT_TRUE(f);
    std::uint8_t buf[4];
    // Four items of one byte each move the position to 4.
    EXPECT_EQ(vread(buf, 1, 4, f.get()), 4u);
    EXPECT_EQ(bytes(buf, buf + 4), from_hex("00 41 FF 0A"));
    EXPECT_EQ(vtell(f.get()), 4);
    EXPECT_EQ(vgetc(f.get()), 0x7F);
    EXPECT_EQ(rest(f.get()), from_hex("80 FE 01 02 03"));  // 0xFF and 0x80 are bytes, not the end
    EXPECT_EQ(vgetc(f.get()), -1);
    // At the end, vread returns no items and the position stays at 10.
    EXPECT_EQ(vread(buf, 1, 4, f.get()), 0u);
    EXPECT_EQ(vtell(f.get()), 10);
}

TEST_P(VfileReadConformance, ReadCountsWholeItems)
{
    bytes data(10, 0x11);
    vfile_ptr f = open(data);
    ASSERT_TRUE(f);
    std::uint8_t buf[12];
    // Only whole items count, so 10 bytes read as items of 4 give 2, not 3.
    EXPECT_EQ(vread(buf, 4, 3, f.get()), 2u);  // 10 bytes hold two items of 4
}

TEST_P(VfileReadConformance, SeeksFromEachOrigin)
{
    bytes data = from_string("0123456789");
    vfile_ptr f = open(data);
    ASSERT_TRUE(f);
    struct Case {
        const char* name;
        std::int32_t offset, origin, pos;
        int next;  // the byte read there
    } cases[] = {
        {"start", 3, SEEK_SET, 3, '3'},
        {"forward from current", 2, SEEK_CUR, 6, '6'},  // after reading '3'
        {"back from current", -5, SEEK_CUR, 2, '2'},     // after reading '6'
        {"back from the end", -1, SEEK_END, 9, '9'},
        {"the end itself", 0, SEEK_END, 10, -1},
        {"back to the start", 0, SEEK_SET, 0, '0'},
    };
    // The cases run in order on one handle, each starting where the last read left off. Seeking to
    // 3 and reading '3' leaves 4; +2 gives 6 and the read leaves 7; −5 gives 2.
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(vseek(f.get(), c.offset, c.origin), 0);
        EXPECT_EQ(vtell(f.get()), c.pos);
        // Seeking exactly to the end succeeds, and a read there gives -1.
        EXPECT_EQ(vgetc(f.get()), c.next);
    }
}

TEST_P(VfileReadConformance, ReadsLinesWithVgets)
{
    bytes data = from_string("one\r\ntwo\n\nlonger line\nend");
    vfile_ptr f = open(data);
    ASSERT_TRUE(f);
    char buf[8];
    // An 8-byte buffer holds 7 characters plus the terminator, so "longer line\n" comes back as
    // "longer " then "line\n". "\r\n" is kept as read, and the last line has no newline.
    const char* want[] = {"one\r\n", "two\n", "\n", "longer ", "line\n", "end"};
    for (const char* w : want) {
        ASSERT_EQ(vgets(buf, sizeof buf, f.get()), buf);
        EXPECT_STREQ(buf, w);
    }
    // Once nothing is left, vgets returns null.
    EXPECT_EQ(vgets(buf, sizeof buf, f.get()), nullptr);
}

TEST_P(VfileReadConformance, EmptyDataEndsAtOnce)
{
    vfile_ptr f = open({});
    ASSERT_TRUE(f);
    char buf[4] = "xyz";
    EXPECT_EQ(vgetc(f.get()), -1);
    EXPECT_EQ(vgets(buf, sizeof buf, f.get()), nullptr);
    // The buffer still holding "xyz" shows vgets wrote nothing when no byte was available.
    EXPECT_STREQ(buf, "xyz");  // untouched
    EXPECT_EQ(vtell(f.get()), 0);
}

TEST_P(VfileWriteConformance, ReadsBackWhatEachWriterWrote)
{
    vfile_ptr f = open();
    ASSERT_TRUE(f);
    const std::uint8_t raw[] = {0xFF, 0x00, 0x80};
    EXPECT_EQ(vwrite(raw, 1, 3, f.get()), 3u);
    // vputc returns the byte it wrote: 0x141 gives 0x41.
    EXPECT_EQ(vputc(0x141, f.get()), 0x41);  // the low 8 bits
    EXPECT_EQ(vputs("line\n", f.get()), 0);
    // "42-x-AB" is 7 characters, the count fvprintf returns.
    EXPECT_EQ(fvprintf(f.get(), "%d-%s-%02X", 42, "x", 0xAB), 7);
    // The position is 3 + 1 + 5 + 7 = 16.
    EXPECT_EQ(vtell(f.get()), 16);
    ASSERT_EQ(vseek(f.get(), 0, SEEK_SET), 0);
    EXPECT_EQ(rest(f.get()), from_hex("FF 00 80 41 6C 69 6E 65 0A 34 32 2D 78 2D 41 42"));
}

TEST_P(VfileWriteConformance, OverwritesInPlaceAndFillsGapsWithZeros)
{
    vfile_ptr f = open();
    ASSERT_TRUE(f);
    ASSERT_EQ(vputs("abcdef", f.get()), 0);
    ASSERT_EQ(vseek(f.get(), 2, SEEK_SET), 0);
    ASSERT_EQ(vputs("XY", f.get()), 0);
    // "abcdef" became "abXYef". Three past the end is position 9, so writing 'z' there zero-fills
    // 6 to 8 and ends at 10.
    ASSERT_EQ(vseek(f.get(), 3, SEEK_END), 0);
    ASSERT_EQ(vputc('z', f.get()), 'z');
    EXPECT_EQ(vtell(f.get()), 10);
    ASSERT_EQ(vseek(f.get(), 0, SEEK_END), 0);
    EXPECT_EQ(vtell(f.get()), 10);
    ASSERT_EQ(vseek(f.get(), 0, SEEK_SET), 0);
    EXPECT_EQ(rest(f.get()), from_hex("61 62 58 59 65 66 00 00 00 7A"));
}

TEST_P(VfileWriteConformance, WritesCountItems)
{
    vfile_ptr f = open();
    ASSERT_TRUE(f);
    const std::uint8_t items[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    EXPECT_EQ(vwrite(items, 4, 3, f.get()), 3u);
    EXPECT_EQ(vtell(f.get()), 12);
    // A zero count writes nothing and leaves the position at 12.
    EXPECT_EQ(vwrite(items, 4, 0, f.get()), 0u);
    EXPECT_EQ(vtell(f.get()), 12);
}

namespace {

// A growable buffer holding its own copy of b.
vfile* memory_buffer(const bytes& b)
{
    vfile* f = vbufopen(VMEM_READ | VMEM_WRITE);
    if (f && !b.empty()) {
        vwrite(b.data(), 1, static_cast<std::uint32_t>(b.size()), f);
        // The rewind puts the vfile at position 0, as the read suite needs; an empty b skips both
        // steps.
        vseek(f, 0, SEEK_SET);
    }
    return f;
}

vfile* stdio_file(const bytes& b)
{
    std::FILE* s = std::tmpfile();
    if (!s)
        return nullptr;
    if (!b.empty()) {
        std::fwrite(b.data(), 1, b.size(), s);
        // The rewind puts the file at position 0 before vfsopen wraps it.
        std::rewind(s);
    }
    return vfsopen(s);
}

// A read-only view: each test keeps its bytes alive as long as the vfile.
vfile* memory_view(const bytes& b)
{
    // With an empty b, the view has size 0.
    return vmemopen(b.data(), static_cast<std::uint32_t>(b.size()), VMEM_READ);
}

}  // namespace

// The name generator adds the backend name to each test, as in
// Memory/VfileReadConformance.EmptyDataEndsAtOnce/view.
INSTANTIATE_TEST_SUITE_P(Memory, VfileReadConformance,
                         ::testing::Values(vfile_backend{"view", memory_view},
                                           vfile_backend{"buffer", memory_buffer}),
                         [](const auto& info) { return std::string(info.param.name); });
INSTANTIATE_TEST_SUITE_P(Stdio, VfileReadConformance, ::testing::Values(vfile_backend{"tmpfile", stdio_file}),
                         [](const auto& info) { return std::string(info.param.name); });
// Only the buffer takes writes among the memory backends; the view is read-only and appears only
// in the read suite.
INSTANTIATE_TEST_SUITE_P(Memory, VfileWriteConformance, ::testing::Values(vfile_backend{"buffer", memory_buffer}),
                         [](const auto& info) { return std::string(info.param.name); });
INSTANTIATE_TEST_SUITE_P(Stdio, VfileWriteConformance, ::testing::Values(vfile_backend{"tmpfile", stdio_file}),
                         [](const auto& info) { return std::string(info.param.name); });
