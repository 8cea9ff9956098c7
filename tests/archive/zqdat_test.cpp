/*
 * Tests the generic dat layer against a fake archive whose members live in a std::map and whose
 * member vfiles record what they are asked to do. fake_fopen allocates a fake_member for each
 * successful open. fm_close records the close, saves created data back into the map and deletes
 * the member. The cases cover the defaults for empty slots, a copy slot used on its own, stream
 * copies through member vfiles, and a ZQA1 destination refusing a name it already holds.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "archive/zqa1.h"
#include "archive/zqa1_fixture.h"
#include "archive/zqdat.h"
#include "support/bytes.h"

using namespace testutil;

namespace {

// A small archive kept in a map, whose members are plain in-memory vfiles; it
// records what the generic layer asks of it.
struct fake_archive {
    std::map<std::string, bytes> files;
    // One name-and-mode pair for every fopen call, including calls that fail.
    std::vector<std::pair<std::string, std::int32_t>> opens;
    std::vector<std::string> closes;  // member names, in order of closing
    // When set, every write with a nonzero count takes one item fewer than asked.
    bool short_writes = false;
    // When set, a member's close still saves its data but returns -1.
    bool fail_member_close = false;
    std::vector<std::string> copies;  // "src->dst" seen by the copy slot
};

struct fake_member {
    fake_archive* a;
    std::string name;
    bytes data;
    // The read position into data.
    std::size_t pos;
    // The open mode; fm_close checks its create bit.
    std::int32_t mode;
};

std::uint32_t fm_read(void* p, std::uint32_t size, std::uint32_t count, void* s)
{
    auto* m = static_cast<fake_member*>(s);
    // n is clamped to the bytes that remain: 3000 bytes at pos 2048, asked for 1024, give 952. The
    // result is in whole items, and a size of 0 returns 0 instead of dividing by zero.
    std::size_t n = std::min<std::size_t>(std::size_t{size} * count, m->data.size() - m->pos);
    if (n > 0)
        std::memcpy(p, m->data.data() + m->pos, n);
    m->pos += n;
    return size ? static_cast<std::uint32_t>(n / size) : 0;
}

std::uint32_t fm_write(const void* p, std::uint32_t size, std::uint32_t count, void* s)
{
    auto* m = static_cast<fake_member*>(s);
    // For example, a 1024-item write stores and reports 1023, so the caller sees a short write.
    if (m->a->short_writes && count > 0)
        --count;
    auto* b = static_cast<const std::uint8_t*>(p);
    m->data.insert(m->data.end(), b, b + std::size_t{size} * count);
    return count;
}

std::int32_t fm_close(void* s)
{
    auto* m = static_cast<fake_member*>(s);
    m->a->closes.push_back(m->name);
    // Only created members are saved back. Members opened for reading leave the map as it was.
    if (m->mode & DAT_MODE_CREATE)
        m->a->files[m->name] = m->data;
    bool fail = m->a->fail_member_close;
    delete m;
    return fail ? -1 : 0;
}

constexpr vfile_funcs fake_member_funcs{.read = fm_read, .write = fm_write, .seek = nullptr, .tell = nullptr, .close = fm_close};

vfile* fake_fopen(void* s, const char* name, std::int32_t mode)
{
    auto* a = static_cast<fake_archive*>(s);
    a->opens.emplace_back(name, mode);
    auto it = a->files.find(name);
    // Creating requires the name to be absent; any other mode requires it to be present.
    if ((mode & DAT_MODE_CREATE) ? it != a->files.end() : it == a->files.end())
        return nullptr;
    // A created member starts empty, while a read member starts with a copy of the stored bytes.
    auto* m = new fake_member{a, name, (mode & DAT_MODE_CREATE) ? bytes{} : it->second, 0, mode};
    return vopen(&fake_member_funcs, m);
}

std::int32_t fake_copy(void* s, void* d, const char* sn, const char* dn)
{
    static_cast<fake_archive*>(d)->copies.push_back(std::string(sn) + "->" + dn);
    // The fake slot refuses copies within one archive, so the -1 tested below comes from the slot
    // itself.
    return s == d ? -1 : 0;
}

// This table has no copy slot, so copydat must stream the data through member vfiles.
constexpr dat_funcs fake_funcs{.read = nullptr, .seek = nullptr, .tell = nullptr, .fopen = fake_fopen,
                               .remove = nullptr, .rename = nullptr, .copy = nullptr, .close = nullptr};
constexpr dat_funcs fake_funcs_with_copy{.read = nullptr, .seek = nullptr, .tell = nullptr, .fopen = fake_fopen,
                                         .remove = nullptr, .rename = nullptr, .copy = fake_copy, .close = nullptr};

}  // namespace

TEST(Zqdat, EmptySlotsGiveTheirDefaults)
{
    static constexpr dat_funcs empty{};
    dat* d = opendat(&empty, nullptr);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(readdat(d), nullptr);
    seekdat(d, 3);
    EXPECT_EQ(telldat(d), -1);
    EXPECT_EQ(fopendat(d, "x", DAT_MODE_READ), nullptr);
    EXPECT_EQ(removedat(d, "x"), -1);
    EXPECT_EQ(renamedat(d, "x", "y"), -1);
    EXPECT_EQ(copydat(d, d, "x", "y"), -1) << "no copy slot, and the source does not open";
    EXPECT_EQ(closedat(d), 0);  // the handle is freed; LSan would see a leak
}

TEST(Zqdat, SharedCopySlotIsUsedAlone)
{
    fake_archive a, b;
    dat_ptr da(opendat(&fake_funcs_with_copy, &a)), db(opendat(&fake_funcs_with_copy, &b));
    // The slot records the copy on the destination archive's list.
    EXPECT_EQ(copydat(da.get(), db.get(), "in", "out"), 0);
    EXPECT_EQ(copydat(da.get(), da.get(), "in", "out"), -1) << "the slot's own result";
    EXPECT_EQ(b.copies, (std::vector<std::string>{"in->out"}));
    EXPECT_TRUE(a.opens.empty() && b.opens.empty()) << "no member vfile on this path";
}

TEST(Zqdat, StreamCopyBetweenOtherTables)
{
    const bytes big = make_data(kind::text, 3000, 1);  // several 1024-byte chunks
    const struct {
        const char* name;
        bool dst_is_zqa1;
        const char* member;
        bool short_writes, fail_close;
        std::int32_t result;
    } cases[] = {
        {"into ZQA1", true, "big", false, false, 0},
        {"empty member into ZQA1", true, "empty", false, false, 0},
        {"into a table without a copy slot", false, "big", false, false, 0},
        {"source missing", true, "missing", false, false, -1},
        {"short write", false, "big", true, false, -1},
        {"destination member fails to close", false, "big", false, true, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fake_archive src, dst_fake;
        src.files = {{"big", big}, {"empty", {}}};
        dst_fake.short_writes = c.short_writes;
        dst_fake.fail_member_close = c.fail_close;
        vfile_ptr zfile(vbufopen(VMEM_READ | VMEM_WRITE));
        dat_ptr s(opendat(&fake_funcs, &src));
        dat* d = c.dst_is_zqa1 ? openzqa1(zfile.get()) : opendat(&fake_funcs, &dst_fake);
        ASSERT_NE(d, nullptr);

        EXPECT_EQ(copydat(s.get(), d, c.member, c.member), c.result);
        ASSERT_FALSE(src.opens.empty());
        // The source member is opened with mode 1 in every case, including the missing one.
        EXPECT_EQ(src.opens[0].second, 1);
        // The source is closed whenever it opened. A missing source never opens, so it has nothing
        // to close.
        if (c.result == 0 || c.short_writes || c.fail_close) {
            EXPECT_EQ(src.closes, (std::vector<std::string>{c.member}));
        }
        if (!c.dst_is_zqa1) {
            if (std::string(c.member) != "missing") {
                ASSERT_EQ(dst_fake.opens.size(), 1u);
                // There is exactly one destination open, with mode 22, unless the source was
                // missing and the copy stopped first.
                EXPECT_EQ(dst_fake.opens[0].second, 22);
            }
            if (c.result == 0) {
                // Contents are compared only on success. A failing close stores the data anyway
                // but still makes the copy return -1.
                EXPECT_EQ(dst_fake.files[c.member], src.files[c.member]);
            }
            EXPECT_EQ(closedat(d), 0);
        } else {
            ASSERT_EQ(closedat(d), 0);
            auto back = zqa1_fixture::read_all(contents(zfile.get()));
            if (c.result == 0) {
                EXPECT_EQ(back, (std::vector<zqa1_fixture::named>{{c.member, src.files[c.member]}}));
            } else {
                // A failed copy into ZQA1 leaves no entry at all.
                EXPECT_TRUE(back.empty());
            }
        }
    }
}

TEST(Zqdat, StreamCopyIntoZqa1RefusesANameItHolds)
{
    fake_archive src;
    src.files = {{"m", from_string("new")}};
    dat_ptr s(opendat(&fake_funcs, &src));
    vfile_ptr zfile(vbufopen(VMEM_READ | VMEM_WRITE));
    dat* d = openzqa1(zfile.get());
    ASSERT_EQ(zqa1_fixture::write_member(d, "m", from_string("old")), 0);
    // The copy is refused because m is already stored, and the old data stays in place.
    EXPECT_EQ(copydat(s.get(), d, "m", "m"), -1);
    EXPECT_EQ(src.closes, (std::vector<std::string>{"m"})) << "the source member is closed again";
    ASSERT_EQ(closedat(d), 0);
    EXPECT_EQ(zqa1_fixture::read_all(contents(zfile.get())),
              (std::vector<zqa1_fixture::named>{{"m", from_string("old")}}));
}
