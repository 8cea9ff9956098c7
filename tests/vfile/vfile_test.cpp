/*
 * Exercises the vfile layer through its public calls: the generic operations that dispatch to a
 * backend's function slots, the memory backend with its borrowed or growable buffers, and the
 * stdio backend. Backends built here record or collect what the generic layer hands them, and
 * failing_vfile_open wraps a vfile so a chosen write or the close fails. The fault helpers count
 * allocations and inject failures, and fault::current reports the calls made, failed and still
 * outstanding. Each test can then check that a failed allocation leaves no handle, no leak and no
 * partial output.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "support/bytes.h"
#include "support/failing_vfile.h"
#include "support/fault_alloc.h"
#include "vfile/vfile.h"
#include "vfile/vfile_tool.h"

using testutil::bytes;
using testutil::contents;
using testutil::from_hex;
using testutil::from_string;

namespace {

// A backend that records every write call: what the generic layer hands over.
struct recorded_write {
    // Kept as passed, so a test can tell one write of 6 bytes from six writes of 1.
    std::uint32_t size, count;
    // The bytes of the call, size times count of them.
    std::string text;
};
struct recorder {
    std::vector<recorded_write> writes;
    // When set, each later write reports 0 items, as a failing backend would.
    bool refuse = false;
};

// Appends one record per call and reports all items written unless refuse is set; the length is
// widened to size_t before multiplying, so size times count cannot wrap in 32 bits.
std::uint32_t recorder_write(const void* ptr, std::uint32_t size, std::uint32_t count, void* state)
{
    auto* r = static_cast<recorder*>(state);
    r->writes.push_back({size, count, std::string(static_cast<const char*>(ptr), std::size_t{size} * count)});
    return r->refuse ? 0 : count;
}

// Only a write slot, like the log console; close stays empty: the test owns the record.
constexpr vfile_funcs recorder_funcs{.write = recorder_write};

// Every slot empty, to see the defaults the generic layer falls back to.
constexpr vfile_funcs empty_funcs{};

// For a vfile that is not memory-backed, vgetbuffer leaves n as set, so this returns 0.
std::uint32_t size_of(vfile* f)
{
    std::uint32_t n = 0;
    vgetbuffer(f, &n);
    return n;
}

}  // namespace

// ---- generic operations ----

TEST(Vfile, EmptySlotsGiveTheirDefaults)
{
    // Counting from here lets the last check show that vclose freed the handle vopen made.
    fault::scope counting;
    vfile* f = vopen(&empty_funcs, nullptr);
    ASSERT_TRUE(f);
    std::uint8_t b[4];
    // Without slots, read and write report 0 items while seek, tell, getc and putc report -1.
    EXPECT_EQ(vread(b, 1, 4, f), 0u);
    EXPECT_EQ(vwrite(b, 1, 4, f), 0u);
    EXPECT_EQ(vseek(f, 0, SEEK_SET), -1);
    EXPECT_EQ(vtell(f), -1);
    EXPECT_EQ(vgetc(f), -1);
    EXPECT_EQ(vputc('a', f), -1);
    EXPECT_EQ(vclose(f), 0);
    EXPECT_EQ(fault::current().outstanding, 0);  // the handle is gone
}

TEST(Vfile, CloseReportsTheBackendAndFreesTheHandleAnyway)
{
    // The inner buffer is opened before counting starts, so outstanding reflects only the
    // wrapper's own handle.
    vfile_ptr inner(vbufopen(VMEM_READ | VMEM_WRITE));
    fault::scope counting;
    // A fail_at_write of 0 makes no write fail; only the close is refused.
    vfile* f = failing_vfile_open(inner.get(), 0, /*fail_close=*/true);
    ASSERT_TRUE(f);
    // vclose passes on the backend's -1 but still releases the handle, as the zero outstanding
    // count shows.
    EXPECT_EQ(vclose(f), -1);
    EXPECT_EQ(fault::current().outstanding, 0);
}

TEST(Vfile, OpenFailsCleanlyWithoutMemory)
{
    fault::loop([] {
        vfile* f = vopen(&empty_funcs, nullptr);
        // A null handle is expected exactly when an allocation was made to fail during this run.
        EXPECT_EQ(f == nullptr, fault::current().failed != 0);
        if (f)
            vclose(f);
    });
}

TEST(Vfile, VgetsSplitsLines)
{
    struct Case {
        const char* name;
        const char* data;
        int n;
        std::vector<const char*> lines;  // what successive calls return, then null
    } cases[] = {
        {"a line feed ends a line and stays in it", "a\nb", 10, {"a\n", "b"}},
        {"n of 1 reads nothing", "abc", 1, {}},
        {"n of 0 reads nothing", "abc", 0, {}},
        {"long lines come in pieces of n - 1", "abcde\n", 3, {"ab", "cd", "e\n"}},
        {"a carriage return is an ordinary byte", "a\rb\r\n", 10, {"a\rb\r\n"}},
        {"empty input", "", 10, {}},
    };
    // Each case reads the listed lines in turn, then checks that one more call returns null.
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        vfile_ptr f(vmemopen(c.data, static_cast<std::uint32_t>(std::strlen(c.data)), VMEM_READ));
        char buf[16];
        for (const char* line : c.lines) {
            ASSERT_EQ(vgets(buf, c.n, f.get()), buf);
            EXPECT_STREQ(buf, line);
        }
        // A known string in buf shows that a null return writes nothing into the caller's buffer.
        std::memcpy(buf, "untouched", 10);
        EXPECT_EQ(vgets(buf, c.n, f.get()), nullptr);
        EXPECT_STREQ(buf, "untouched");
        // With n of 0 or 1 there is room only for the terminator, so vgets must not consume input
        // either.
        if (c.n <= 1) {
            EXPECT_EQ(vtell(f.get()), 0);
        }
    }
}

TEST(Vfile, VputsIsOneWriteOfTheWholeString)
{
    recorder r;
    vfile_ptr f(vopen(&recorder_funcs, &r));
    ASSERT_TRUE(f);
    // The whole string goes in one write of size strlen and count 1, so a backend that refuses it
    // reports 0 of 1 item and vputs turns that into -1.
    EXPECT_EQ(vputs("hello\n", f.get()), 0);
    ASSERT_EQ(r.writes.size(), 1u);
    EXPECT_EQ(r.writes[0].size, 6u);
    EXPECT_EQ(r.writes[0].count, 1u);
    EXPECT_EQ(r.writes[0].text, "hello\n");
    r.refuse = true;
    EXPECT_EQ(vputs("x", f.get()), -1);
}

TEST(Vfile, VputsOfAnEmptyStringFollowsTheBackend)
{
    vfile_ptr mem(vbufopen(VMEM_READ | VMEM_WRITE));
    EXPECT_EQ(vputs("", mem.get()), 0);  // a write of no bytes succeeds
    vfile_ptr file(vfsopen(std::tmpfile()));
    ASSERT_TRUE(file);
    EXPECT_EQ(vputs("", file.get()), -1);  // fwrite counts an empty item as 0 items
}

TEST(Vfile, VcopyCopiesTheRestWithoutAllocating)
{
    bytes data = testutil::make_data(testutil::kind::random, 3000, 5);  // past two chunks
    struct Case {
        const char* name;
        std::int32_t from;
        // Which write the wrapper refuses; 0 refuses none.
        int fail_at_write;
        std::int32_t result;
        // With the second write refused only 1024 bytes arrive, so vcopy moves the data in pieces
        // of that size and stops at the first refusal.
        std::size_t copied;
    } cases[] = {
        {"whole", 0, 0, 0, 3000},
        {"from the position", 100, 0, 0, 2900},
        {"at the end", 3000, 0, 0, 0},
        {"a write refused", 0, 2, -1, 1024},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        vfile_ptr in(vmemopen(data.data(), 3000, VMEM_READ));
        // The sink grows outside the core's allocator, so any allocation seen is vcopy's.
        bytes sink;
        // A captureless lambda converts to the plain function pointer the write slot takes; state
        // carries the sink.
        static constexpr vfile_funcs sink_funcs{
            .read = nullptr,
            .write = [](const void* p, std::uint32_t size, std::uint32_t count, void* state) -> std::uint32_t {
                auto* b = static_cast<bytes*>(state);
                b->insert(b->end(), static_cast<const std::uint8_t*>(p), static_cast<const std::uint8_t*>(p) + size * count);
                return count;
            },
        };
        vfile_ptr inner(vopen(&sink_funcs, &sink));
        vfile_ptr out(failing_vfile_open(inner.get(), c.fail_at_write));
        ASSERT_EQ(vseek(in.get(), c.from, SEEK_SET), 0);
        // Counting is installed only around vcopy, after the handles and the seek are set up, so
        // calls reflects vcopy alone.
        fault::install(0, false);
        std::int32_t r = vcopy(out.get(), in.get());
        std::uint64_t allocations = fault::current().calls;
        fault::uninstall();
        EXPECT_EQ(allocations, 0u) << "vcopy allocated";
        EXPECT_EQ(r, c.result);
        // The sink must hold exactly the range starting at from, so vcopy copies from the current
        // position, not from 0.
        EXPECT_EQ(sink, bytes(data.begin() + c.from, data.begin() + c.from + c.copied));
    }
}

TEST(Vfile, FvprintfFormatsIntoOneWrite)
{
    recorder r;
    vfile_ptr f(vopen(&recorder_funcs, &r));
    ASSERT_TRUE(f);
    // 28 is the formatted length: 8 for the name, 3 dots, 1 digit, 9 for " file(s) ", 5 for
    // "12.50", then the percent sign and the line feed.
    EXPECT_EQ(fvprintf(f.get(), "%s...%d file(s) %5.2f%%\n", "zq10.dat", 3, 12.5), 28);
    ASSERT_EQ(r.writes.size(), 1u);
    EXPECT_EQ(r.writes[0].size, 28u);
    EXPECT_EQ(r.writes[0].count, 1u);
    EXPECT_EQ(r.writes[0].text, "zq10.dat...3 file(s) 12.50%\n");

    std::string big(5000, 'x');  // longer than any stack scratch
    // 5002 is the 5000 x's plus the two angle brackets, still handed over as a single write.
    EXPECT_EQ(fvprintf(f.get(), "<%s>", big.c_str()), 5002);
    EXPECT_EQ(r.writes.back().text, "<" + big + ">");

    EXPECT_EQ(fvprintf(f.get(), "%s", ""), 0);
    EXPECT_EQ(r.writes.size(), 2u);  // an empty result writes nothing

    r.refuse = true;
    // A refused write turns into -1 instead of the formatted length.
    EXPECT_EQ(fvprintf(f.get(), "%d", 7), -1);
}

TEST(Vfile, FvprintfWithoutMemoryFailsAndLeaksNothing)
{
    recorder r;
    // Each run clears the record, so a failed run can be shown to have written nothing at all.
    fault::loop([&] {
        r.writes.clear();
        vfile* f = vopen(&recorder_funcs, &r);
        // vopen itself may be the allocation that fails; there is nothing to test then.
        if (!f)
            return;
        int n = fvprintf(f, "%s=%d", "count", 12);
        // If an allocation failed, fvprintf must report -1 and hand nothing to the backend;
        // otherwise 8 is the length of "count=12".
        if (fault::current().failed) {
            EXPECT_EQ(n, -1);
            EXPECT_TRUE(r.writes.empty());
        } else {
            EXPECT_EQ(n, 8);
        }
        vclose(f);
    });
}

// ---- memory backend ----

TEST(VfileMemory, GrowableBufferDoublesFromFour)
{
    vfile_ptr f(vbufopen(VMEM_READ | VMEM_WRITE));
    ASSERT_TRUE(f);
    std::uint32_t n = 99;
    EXPECT_EQ(vgetbuffer(f.get(), &n), nullptr);  // never held data
    EXPECT_EQ(n, 0u);
    struct Step {
        const char* write;
        std::int64_t capacity;
        std::uint32_t size;
    } steps[] = {{"a", 4, 1}, {"bcde", 8, 5}, {"fgh", 8, 8}, {"i", 16, 9}, {"0123456789012345678901234", 64, 34}};
    for (auto& s : steps) {
        SCOPED_TRACE(s.write);
        ASSERT_EQ(vputs(s.write, f.get()), 0);
        EXPECT_EQ(vbufcapacity(f.get()), s.capacity);
        EXPECT_EQ(size_of(f.get()), s.size);
    }
    EXPECT_EQ(contents(f.get()), from_string("abcdefghi0123456789012345678901234"));
}

TEST(VfileMemory, FirstWriteTakesAPrivateCopyOfCallerBytes)
{
    const bytes caller = from_string("0123456789");
    const bytes before = caller;
    vfile_ptr f(vmemopen(caller.data(), 10, VMEM_READ | VMEM_WRITE));
    ASSERT_TRUE(f);
    EXPECT_EQ(vgetbuffer(f.get(), nullptr), caller.data());  // borrowed, not copied
    EXPECT_EQ(vseek(f.get(), 10, SEEK_SET), 0);
    EXPECT_EQ(vbufcapacity(f.get()), 0);                       // reaching the end needs no room
    EXPECT_EQ(vwrite("", 1, 0, f.get()), 0u);                  // nor does an empty write
    EXPECT_EQ(vbufcapacity(f.get()), 0);
    EXPECT_EQ(vputc('!', f.get()), '!');
    // The copy is made at the borrowed size of 10 and doubled once to 20 to hold 11 bytes.
    EXPECT_EQ(vbufcapacity(f.get()), 20);
    EXPECT_EQ(size_of(f.get()), 11u);
    EXPECT_EQ(vtell(f.get()), 11);
    // The buffer now lives apart from the caller's bytes, which stay as they were.
    EXPECT_NE(vgetbuffer(f.get(), nullptr), caller.data());
    EXPECT_EQ(contents(f.get()), from_string("0123456789!"));
    EXPECT_EQ(caller, before);

    // A write anywhere copies first, too: the caller's bytes are never written.
    vfile_ptr g(vmemopen(caller.data(), 10, VMEM_READ | VMEM_WRITE));
    EXPECT_EQ(vputc('X', g.get()), 'X');
    EXPECT_EQ(contents(g.get()), from_string("X123456789"));
    EXPECT_EQ(caller, before);
}

TEST(VfileMemory, SeekingPastTheEndOfAWritableBufferZeroFills)
{
    vfile_ptr f(vbufopen(VMEM_READ | VMEM_WRITE));
    // Seeking to 100 doubles the buffer from 4 up to 128 and zero-fills the gap, so the data size
    // becomes 100.
    EXPECT_EQ(vseek(f.get(), 100, SEEK_SET), 0);
    EXPECT_EQ(vtell(f.get()), 100);
    EXPECT_EQ(vbufcapacity(f.get()), 128);
    EXPECT_EQ(contents(f.get()), bytes(100, 0));
}

// Reserving room takes the growth steps a write would take and nothing else:
// the bytes, size and position stay, and writes up to the room allocate nothing.
TEST(VfileMemory, ReserveMakesRoomForLaterWrites)
{
    const bytes caller = from_string("0123456789");
    struct Case {
        const char* name;
        bool borrowed;  // over the caller's 10 bytes at position 3; else a new empty buffer
        std::uint32_t room;
        // Reserving 100 doubles an empty buffer up to 128, borrowed bytes are first copied at
        // their size of 10 and doubled to 20 only when 11 is asked, and a room of 0 allocates
        // nothing.
        std::int64_t capacity;
    } cases[] = {
        {"an empty buffer", false, 100, 128},
        {"an empty buffer, no room", false, 0, 0},
        {"borrowed bytes are copied first", true, 11, 20},
        {"borrowed bytes, room within them: still a copy to write to", true, 5, 10},
        {"borrowed bytes, no room", true, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        vfile_ptr f(c.borrowed ? vmemopen(caller.data(), 10, VMEM_READ | VMEM_WRITE)
                               : vbufopen(VMEM_READ | VMEM_WRITE));
        ASSERT_TRUE(f);
        const std::int32_t pos = c.borrowed ? 3 : 0;
        ASSERT_EQ(vseek(f.get(), pos, SEEK_SET), 0);
        EXPECT_EQ(vbufreserve(f.get(), c.room), 0);
        EXPECT_EQ(vbufcapacity(f.get()), c.capacity);
        EXPECT_EQ(vtell(f.get()), pos);
        EXPECT_EQ(contents(f.get()), c.borrowed ? caller : bytes{});

        // From here any allocation is counted, so writing room bytes from position 0 must fit in
        // the capacity just reserved.
        const fault::scope counting;
        ASSERT_EQ(vseek(f.get(), 0, SEEK_SET), 0);
        const bytes fill(c.room, 0xAB);
        EXPECT_EQ(vwrite(fill.data(), 1, c.room, f.get()), c.room);
        EXPECT_EQ(fault::current().calls, 0u);
    }
}

TEST(VfileMemory, ReserveRefusesWhatCannotGrow)
{
    const bytes data = from_string("abc");
    vfile_ptr ro(vmemopen(data.data(), 3, VMEM_READ));
    // A read-only memory vfile cannot grow and a stdio vfile has no buffer, so both report -1.
    EXPECT_EQ(vbufreserve(ro.get(), 10), -1);
    EXPECT_EQ(vbufcapacity(ro.get()), 0);
    vfile_ptr file(vfsopen(std::tmpfile()));
    ASSERT_TRUE(file);
    EXPECT_EQ(vbufreserve(file.get(), 10), -1);

    vfile_ptr f(vbufopen(VMEM_READ | VMEM_WRITE));
    const fault::scope counting;
    EXPECT_EQ(vbufreserve(f.get(), 0x80000001u), -1);  // past the last doubling within 32 bits
    EXPECT_EQ(fault::current().calls, 0u);             // refused before allocating anything
    EXPECT_EQ(vbufcapacity(f.get()), 0);
}

TEST(VfileMemory, SeeksOnAReadOnlyBuffer)
{
    const bytes data(10, 0x55);
    vfile_ptr f(vmemopen(data.data(), 10, VMEM_READ));
    struct Case {
        const char* name;
        std::int32_t start, offset, origin;
        // After a failed seek, a target past the end leaves the position at the end, one before
        // the start leaves it at 0, and an unknown origin leaves it unchanged.
        std::int32_t result, pos;
    } cases[] = {
        {"the end", 4, 0, SEEK_END, 0, 10},
        {"past the end", 4, 11, SEEK_SET, -1, 10},
        {"before the start", 4, -11, SEEK_END, -1, 0},
        {"past the end from the current position", 10, 3, SEEK_CUR, -1, 10},
        {"an unknown origin", 4, 0, 3, -1, 4},
        {"a negative offset from the start", 4, -1, SEEK_SET, -1, 0},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(vseek(f.get(), c.start, SEEK_SET), 0);
        EXPECT_EQ(vseek(f.get(), c.offset, c.origin), c.result);
        EXPECT_EQ(vtell(f.get()), c.pos);
    }
    EXPECT_EQ(vbufcapacity(f.get()), 0);  // never copies
}

TEST(VfileMemory, ReadsWholeItemsOnly)
{
    const bytes data = from_string("0123456789");
    vfile_ptr f(vmemopen(data.data(), 10, VMEM_READ));
    char buf[12] = {};
    // 10 bytes hold two whole items of 4, so 2 of the 3 items are returned.
    EXPECT_EQ(vread(buf, 4, 3, f.get()), 2u);
    EXPECT_EQ(vtell(f.get()), 8);  // the partial third item stays unread
    // The 2 bytes left are less than one item, so nothing is read and the position holds.
    EXPECT_EQ(vread(buf, 4, 3, f.get()), 0u);
    EXPECT_EQ(vtell(f.get()), 8);
    EXPECT_EQ(vread(buf, 0, 5, f.get()), 5u);  // items of no bytes always fit
}

TEST(VfileMemory, ModeBitsGateReadingAndWriting)
{
    const bytes data = from_string("abc");
    char c;
    vfile_ptr ro(vmemopen(data.data(), 3, VMEM_READ));
    EXPECT_EQ(vwrite("x", 1, 1, ro.get()), 0u);
    EXPECT_EQ(vseek(ro.get(), 5, SEEK_SET), -1);  // no growth without the write bit
    EXPECT_EQ(vtell(ro.get()), 3);
    vfile_ptr wo(vmemopen(data.data(), 3, VMEM_WRITE));
    // Without the read bit, reads give 0 items and leave the position, yet a write at 0 still
    // replaces the first byte.
    EXPECT_EQ(vread(&c, 1, 1, wo.get()), 0u);
    EXPECT_EQ(vtell(wo.get()), 0);
    EXPECT_EQ(vputc('z', wo.get()), 'z');
    EXPECT_EQ(contents(wo.get()), from_string("zbc"));
    std::uint32_t avail = 0;
    EXPECT_EQ(vmemview(wo.get(), &avail), nullptr);  // no in-place reading without the read bit
}

TEST(VfileMemory, GetbufferOnlyAnswersForMemoryVfiles)
{
    vfile_ptr file(vfsopen(std::tmpfile()));
    ASSERT_TRUE(file);
    std::uint32_t n = 1234;
    // A stdio vfile gets null with n untouched and a capacity of -1, which is how callers can tell
    // it is not memory-backed.
    EXPECT_EQ(vgetbuffer(file.get(), &n), nullptr);
    EXPECT_EQ(n, 1234u);
    EXPECT_EQ(vbufcapacity(file.get()), -1);
}

TEST(VfileMemory, ViewsReadInPlaceFromThePosition)
{
    const bytes data = from_string("abcdef");
    vfile_ptr f(vmemopen(data.data(), 6, VMEM_READ));
    ASSERT_EQ(vseek(f.get(), 2, SEEK_SET), 0);
    std::uint32_t avail = 0;
    // The view points into the caller's bytes at the position and reports the 4 bytes after it as
    // available.
    EXPECT_EQ(vmemview(f.get(), &avail), data.data() + 2);
    EXPECT_EQ(avail, 4u);
    EXPECT_EQ(vtell(f.get()), 2);  // viewing moves nothing
    vfile_ptr empty(vbufopen(VMEM_READ | VMEM_WRITE));
    // A fresh growable buffer still yields a non-null view, with 0 bytes available.
    EXPECT_NE(vmemview(empty.get(), &avail), nullptr);
    EXPECT_EQ(avail, 0u);
}

TEST(VfileMemory, CloseFreesOnlyWhatTheBufferOwns)
{
    const bytes caller = from_string("caller");
    // Counting starts before both opens, so outstanding covers both handles and the copy made by
    // the write to owner.
    fault::scope counting;
    vfile* view = vmemopen(caller.data(), 6, VMEM_READ | VMEM_WRITE);
    vfile* owner = vmemopen(caller.data(), 6, VMEM_READ | VMEM_WRITE);
    ASSERT_TRUE(view && owner);
    ASSERT_EQ(vputc('C', owner), 'C');
    EXPECT_EQ(vclose(view), 0);
    EXPECT_EQ(vclose(owner), 0);
    EXPECT_EQ(fault::current().outstanding, 0);
    EXPECT_EQ(caller, from_string("caller"));
}

TEST(VfileMemory, TargetsNoGrowthCanReachFailWithoutAllocating)
{
    // The bytes behind the large size are never touched: only positions move.
    static const std::uint8_t few[1] = {};
    // 0xC0000000 is 3 GiB as a size; few holds one byte, and only positions are computed from the
    // size.
    const std::uint32_t huge = 0xC0000000u;
    vfile_ptr f(vmemopen(few, huge, VMEM_READ | VMEM_WRITE));
    fault::scope counting;
    // One doubling of a 3 GiB copy would pass the 32-bit range.
    EXPECT_EQ(vseek(f.get(), 1, SEEK_END), -1);
    // INT32_MAX from the end also lies past a 32-bit position; both seeks fail before any
    // allocation.
    EXPECT_EQ(vseek(f.get(), INT32_MAX, SEEK_END), -1);
    EXPECT_EQ(fault::current().calls, 0u);
    EXPECT_EQ(vbufcapacity(f.get()), 0);
    EXPECT_EQ(size_of(f.get()), huge);
    // Left at the unchanged end, which a 32-bit tell cannot express.
    EXPECT_EQ(vtell(f.get()), -1);
}

TEST(VfileMemory, OpenWithoutMemoryFailsCleanly)
{
    const bytes data = from_string("abc");
    // Both openers must return null exactly when one of their allocations failed.
    fault::loop([&] {
        vfile* f = vmemopen(data.data(), 3, VMEM_READ);
        EXPECT_EQ(f == nullptr, fault::current().failed != 0);
        if (f)
            vclose(f);
    });
    fault::loop([&] {
        vfile* f = vbufopen(VMEM_READ | VMEM_WRITE);
        EXPECT_EQ(f == nullptr, fault::current().failed != 0);
        if (f)
            vclose(f);
    });
}

// A failed growth step leaves the buffer as it was; a write keeps the whole
// items that fit in the room there is.
TEST(VfileMemory, WriteGrowthFailureKeepsWhatFits)
{
    fault::loop([] {
        vfile* f = vbufopen(VMEM_READ | VMEM_WRITE);
        if (!f)
            return;
        if (vwrite("abcde", 1, 5, f) != 5) {  // 5 bytes: capacity 4, then 8
            EXPECT_TRUE(fault::current().failed);
            vclose(f);
            return;
        }
        // Failures are counted before the second write, so only a failure inside it selects the
        // first branch.
        std::uint64_t failed_before = fault::current().failed;
        std::uint32_t got = vwrite("ABCDEF", 2, 3, f);  // needs 6 bytes, 3 bytes of room
        if (fault::current().failed != failed_before) {
            EXPECT_EQ(got, 1u);  // one item of 2 fits in the room of 3
            EXPECT_EQ(vbufcapacity(f), 8);
            EXPECT_EQ(contents(f), from_string("abcdeAB"));
        } else {
            EXPECT_EQ(got, 3u);
            // The full write needs 11 bytes, so the capacity doubles from 8 to 16.
            EXPECT_EQ(vbufcapacity(f), 16);
            EXPECT_EQ(contents(f), from_string("abcdeABCDEF"));
        }
        vclose(f);
    });
}

TEST(VfileMemory, ReserveFailureKeepsTheBytes)
{
    const bytes caller = from_string("0123456789");
    fault::loop([&] {
        vfile* f = vmemopen(caller.data(), 10, VMEM_READ | VMEM_WRITE);
        if (!f)
            return;
        ASSERT_EQ(vseek(f, 4, SEEK_SET), 0);
        std::uint64_t failed_before = fault::current().failed;
        std::int32_t r = vbufreserve(f, 50);  // copy at 10, then 20, 40, 80
        // -1 exactly when one of the copy or growth allocations failed in this call.
        EXPECT_EQ(r, fault::current().failed != failed_before ? -1 : 0);
        if (r == 0) {
            EXPECT_EQ(vbufcapacity(f), 80);
        }
        // Success or failure, the position stays at 4 and the bytes match the caller's.
        EXPECT_EQ(vtell(f), 4);
        EXPECT_EQ(contents(f), caller);
        vclose(f);
    });
}

TEST(VfileMemory, SeekGrowthFailureLeavesTheEnd)
{
    const bytes caller = from_string("0123456789");
    fault::loop([&] {
        vfile* f = vmemopen(caller.data(), 10, VMEM_READ | VMEM_WRITE);
        if (!f)
            return;
        std::uint64_t failed_before = fault::current().failed;
        std::int32_t r = vseek(f, 50, SEEK_SET);  // copy at 10, then 20, 40, 80
        if (fault::current().failed != failed_before) {
            EXPECT_EQ(r, -1);
            // A failed growth leaves the position at the end, 10, and the bytes as they were.
            EXPECT_EQ(vtell(f), 10);
            EXPECT_EQ(contents(f), caller);
        } else {
            EXPECT_EQ(r, 0);
            EXPECT_EQ(vbufcapacity(f), 80);
            bytes want = caller;
            // The gap between 10 and 50 reads back as zeros.
            want.resize(50, 0);
            EXPECT_EQ(contents(f), want);
        }
        vclose(f);
    });
}

// ---- stdio backend ----

TEST(VfileStdio, OpenFailuresGiveNull)
{
    // A path under a missing directory and a null stream both give null handles.
    EXPECT_EQ(vfopen("/nonexistent-dir/none.bin", "rb"), nullptr);
    EXPECT_EQ(vfsopen(nullptr), nullptr);
}

TEST(VfileStdio, OpensFilesByNameAndClosesThem)
{
    std::string path = ::testing::TempDir() + "vfile_stdio_test.bin";
    vfile* w = vfopen(path.c_str(), "wb");
    ASSERT_TRUE(w);
    // 7 is the length of "abc 12\n".
    EXPECT_EQ(fvprintf(w, "%s %d\n", "abc", 12), 7);
    EXPECT_EQ(vclose(w), 0);
    vfile_ptr r(vfopen(path.c_str(), "rb"));
    ASSERT_TRUE(r);
    char buf[16];
    ASSERT_EQ(vgets(buf, sizeof buf, r.get()), buf);
    EXPECT_STREQ(buf, "abc 12\n");
    EXPECT_EQ(vputc('x', r.get()), -1);  // opened for reading only
    // The handle is released before the file it reads is deleted.
    r.reset();
    std::remove(path.c_str());
}

TEST(VfileStdio, OpenWithoutMemoryClosesTheStream)
{
    // LSan reports a stream that a failed vfopen leaves open.
    std::string path = ::testing::TempDir() + "vfile_stdio_fault.bin";
    // An empty file exists, so each vfopen in the loop can fail only through an injected
    // allocation failure.
    std::fclose(std::fopen(path.c_str(), "wb"));
    fault::loop([&] {
        vfile* f = vfopen(path.c_str(), "rb");
        EXPECT_EQ(f == nullptr, fault::current().failed != 0);
        if (f)
            vclose(f);
    });
    std::FILE* s = std::fopen(path.c_str(), "rb");
    ASSERT_TRUE(s);
    // With a failure installed, vfsopen returns null and must leave the stream it was handed open,
    // as the fclose below shows.
    fault::install(1, true);
    vfile* f = vfsopen(s);
    fault::uninstall();
    EXPECT_EQ(f, nullptr);
    EXPECT_EQ(std::fclose(s), 0);  // still the caller's
    std::remove(path.c_str());
}
