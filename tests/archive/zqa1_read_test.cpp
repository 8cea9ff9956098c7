#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <functional>
#include <map>

#include "archive/zqa1.h"
#include "archive/zqa1_tool.h"
#include "base/alloc.h"
#include "support/bytes.h"
#include "support/fault_alloc.h"
#include "archive/zqa1_fixture.h"

using namespace testutil;
using namespace zqa1_fixture;

namespace {

struct opened {
    vfile_ptr file;
    dat_ptr d;
};

opened open_bytes(const bytes& b)
{
    opened o;
    o.file.reset(vmemopen(b.data(), static_cast<std::uint32_t>(b.size()), VMEM_READ));
    o.d.reset(openzqa1(o.file.get()));
    return o;
}

std::vector<std::string> walk(dat* d)
{
    std::vector<std::string> names;
    while (const char* n = readdat(d))
        names.push_back(n);
    return names;
}

// A file from raw parts: header fields with the decimal keys, body from offset 16,
// then the given plain table compressed (or stored_table as it is, when given).
bytes raw_file(const bytes& body, const bytes& table, std::uint32_t count, const bytes* stored_table = nullptr,
               std::int64_t table_size_field = -1)
{
    bytes packed = stored_table ? *stored_table : lz(table);
    auto S = table_size_field >= 0 ? static_cast<std::uint32_t>(table_size_field)
                                   : static_cast<std::uint32_t>(table.size());
    bytes file = scramble(plain_header(S + decimal_keys.table_size,
                                       static_cast<std::uint32_t>(packed.size()) + decimal_keys.stored_size,
                                       count + decimal_keys.count),
                          header_record);
    file.insert(file.end(), body.begin(), body.end());
    bytes st = scramble(packed, table_record(S));
    file.insert(file.end(), st.begin(), st.end());
    return file;
}

const std::vector<member> sample_members()
{
    return {
        {"ABC", from_string("a member stored plain"), false},
        {"text.txt", make_data(kind::text, 20000, 1), true},
        {"z", {}, false},
        {"runs.bin", make_data(kind::runs, 9000, 2), true},
    };
}

}  // namespace

TEST(Zqa1Read, HandMadeArchiveReadsInTableOrder)
{
    const auto ms = sample_members();
    bytes file = assemble(ms);
    opened o = open_bytes(file);
    ASSERT_NE(o.d, nullptr);
    EXPECT_EQ(zqa1_get_header_keys(o.d.get()), 0);
    ASSERT_EQ(zqa1_count(o.d.get()), 4);

    parsed p = take_apart(file);
    for (std::uint32_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(ms[i].name);
        zqa1_entry_info e{};
        ASSERT_EQ(zqa1_entry_at(o.d.get(), i, &e), 0);
        EXPECT_STREQ(e.name, ms[i].name.c_str());
        EXPECT_EQ(e.offset, p.recs[i].offset);
        EXPECT_EQ(e.size, ms[i].data.size());
        std::uint32_t end = i + 1 < 4 ? p.recs[i + 1].offset : p.table_offset;
        EXPECT_EQ(e.stored_size, end - e.offset);
        bytes got;
        ASSERT_TRUE(read_member(o.d.get(), ms[i].name.c_str(), &got));
        EXPECT_EQ(got, ms[i].data);
    }
    zqa1_table_info t{};
    ASSERT_EQ(zqa1_get_table_info(o.d.get(), &t), 0);
    EXPECT_EQ(t.offset, p.table_offset);
    EXPECT_EQ(t.size, p.table_size);
    EXPECT_EQ(t.decoded, p.table_size);
    EXPECT_EQ(t.parsed, p.table_size);
    EXPECT_EQ(walk(o.d.get()), (std::vector<std::string>{"ABC", "text.txt", "z", "runs.bin"}));
}

TEST(Zqa1Read, WorkedExampleHeaderUsesTheExampleKeys)
{
    // Two records with 4-byte names make a 40-byte table; its stored form is padded to 30.
    std::vector<member> ms{{"mem1", from_string("hi"), false}, {"mem2", from_string("yo"), false}};
    ASSERT_LE(lz(serialise({{"mem1", 16, 2}, {"mem2", 18, 2}})).size(), 30u);
    bytes file = assemble(ms, example_keys, 30);
    EXPECT_EQ(to_hex(unscramble(bytes(file.begin(), file.begin() + 16), header_record)),
              "5A 51 41 31 3D CD 5B 07 CF 68 DE 3A 56 07 18 08");
    opened o = open_bytes(file);
    ASSERT_NE(o.d, nullptr);
    EXPECT_EQ(zqa1_get_header_keys(o.d.get()), 2);
    bytes got;
    ASSERT_TRUE(read_member(o.d.get(), "mem2", &got));
    EXPECT_EQ(got, from_string("yo"));
}

TEST(Zqa1Read, FindsEachKeySet)
{
    const struct {
        const char* name;
        keys k;
        std::int32_t index;
    } cases[] = {{"decimal", decimal_keys, 0}, {"hex", hex_keys, 1}, {"example", example_keys, 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        bytes file = assemble(sample_members(), c.k);
        opened o = open_bytes(file);
        ASSERT_NE(o.d, nullptr);
        EXPECT_EQ(zqa1_get_header_keys(o.d.get()), c.index);
        bytes got;
        ASSERT_TRUE(read_member(o.d.get(), "text.txt", &got));
        EXPECT_EQ(got, sample_members()[1].data);
    }
}

TEST(Zqa1Read, RefusesDamagedFiles)
{
    const bytes good = assemble(sample_members());
    const bytes two_recs = serialise({{"a", 16, 3}, {"b", 19, 3}});
    const bytes body6 = from_string("abcdef");
    auto with_plain_header = [&](const bytes& plain) {
        bytes f = good;
        bytes h = scramble(plain, header_record);
        std::copy(h.begin(), h.end(), f.begin());
        return f;
    };
    parsed p = take_apart(good);
    const std::uint32_t room = static_cast<std::uint32_t>(good.size() - 16);
    bytes no_zero_name(20, 'n');  // a name running to the end of the table
    const bytes zeros3(3, 0);     // an end marker straight away: decodes to nothing

    const struct {
        const char* name;
        bytes file;
    } cases[] = {
        {"one byte", bytes(1, 0x5A)},
        {"fifteen bytes", bytes(good.begin(), good.begin() + 15)},
        {"wrong magic", [&] {
             bytes h = unscramble(bytes(good.begin(), good.begin() + 16), header_record);
             h[3] = '2';
             return with_plain_header(h);
         }()},
        // For every key set the stored table would not fit in the file.
        {"stored table longer than the file",
         with_plain_header(plain_header(p.table_size + decimal_keys.table_size, room + 1 + decimal_keys.stored_size,
                                        p.count + decimal_keys.count))},
        {"table larger than its stored form can decode to",
         with_plain_header(plain_header(p.stored_size * 8 + 1 + decimal_keys.table_size,
                                        p.stored_size + decimal_keys.stored_size, p.count + decimal_keys.count))},
        {"more entries than the table can hold",
         with_plain_header(plain_header(p.table_size + decimal_keys.table_size, p.stored_size + decimal_keys.stored_size,
                                        (p.table_size + 4) / 16 + 1 + decimal_keys.count))},
        {"table decodes to nothing", raw_file(body6, serialise({{"a", 16, 6}}), 1, &zeros3)},
        {"record runs past the table", raw_file(body6, no_zero_name, 1)},
        {"offsets out of order", raw_file(body6, serialise({{"a", 19, 3}, {"b", 16, 3}}), 2)},
        {"last offset beyond the table", raw_file(body6, serialise({{"a", 16, 3}, {"b", 23, 3}}), 2)},
        {"second record cut short", raw_file(body6, bytes(two_recs.begin(), two_recs.end() - 5), 2)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fault::scope counting;
        {
            opened o = open_bytes(c.file);
            EXPECT_EQ(o.d, nullptr);
        }
        EXPECT_EQ(fault::current().outstanding, 0);
    }
}

TEST(Zqa1Read, OpensOddButReadableFiles)
{
    const bytes body6 = from_string("abcdef");
    const bytes junk_table = from_string("some bytes");
    const bytes nothing;
    const struct {
        const char* name;
        bytes file;
        std::vector<std::string> names;
    } cases[] = {
        {"no entries, table decodes to bytes", raw_file(body6, junk_table, 0), {}},
        {"no entries, nothing stored", raw_file({}, {}, 0, &nothing), {}},
        {"offset inside the header", raw_file(body6, serialise({{"h", 8, 14}}), 1), {"h"}},
        {"equal offsets give an empty member", raw_file(body6, serialise({{"e", 16, 0}, {"f", 16, 6}}), 2), {"e", "f"}},
        // Without its last reserved word the table still holds the record.
        {"last reserved word missing", raw_file(body6, [] {
             bytes t = serialise({{"r", 16, 6}});
             t.resize(t.size() - 4);
             return t;
         }(), 1), {"r"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        opened o = open_bytes(c.file);
        ASSERT_NE(o.d, nullptr);
        EXPECT_EQ(walk(o.d.get()), c.names);
        for (const auto& n : c.names) {
            bytes got;
            EXPECT_TRUE(read_member(o.d.get(), n.c_str(), &got)) << n;
        }
    }

    // The member at offset 8 starts inside the header: its stored bytes are read as they lie.
    bytes file = raw_file(body6, serialise({{"h", 8, 14}}), 1);
    opened o = open_bytes(file);
    zqa1_entry_info e{};
    ASSERT_EQ(zqa1_entry_at(o.d.get(), 0, &e), 0);
    EXPECT_EQ(e.offset, 8u);
    EXPECT_EQ(e.stored_size, 14u);
    bytes got;
    ASSERT_TRUE(read_member(o.d.get(), "h", &got));
    EXPECT_EQ(got, unscramble(bytes(file.begin() + 8, file.begin() + 22), record_for("h")));
}

TEST(Zqa1Read, WalkTellAndSeek)
{
    bytes file = assemble(sample_members());
    opened o = open_bytes(file);
    ASSERT_NE(o.d, nullptr);
    dat* d = o.d.get();
    EXPECT_EQ(telldat(d), 0);
    EXPECT_STREQ(readdat(d), "ABC");
    EXPECT_STREQ(readdat(d), "text.txt");
    EXPECT_EQ(telldat(d), 2);
    readdat(d);
    readdat(d);
    EXPECT_EQ(readdat(d), nullptr);
    EXPECT_EQ(readdat(d), nullptr);
    EXPECT_EQ(telldat(d), 4);

    seekdat(d, 0);  // a walk can start again
    EXPECT_EQ(telldat(d), 0);
    EXPECT_STREQ(readdat(d), "ABC");
    seekdat(d, 3);
    EXPECT_STREQ(readdat(d), "runs.bin");
    for (std::int32_t bad : {-1, 4, 100}) {
        seekdat(d, 1);
        seekdat(d, bad);
        EXPECT_EQ(telldat(d), 1) << bad;
    }
}

TEST(Zqa1Read, MemberOpenModes)
{
    bytes file = assemble(sample_members());
    opened o = open_bytes(file);
    ASSERT_NE(o.d, nullptr);
    for (std::int32_t mode : {0x16, 0x02, 0x03, 0x08, 0x10, 0x09}) {
        SCOPED_TRACE(mode);
        EXPECT_EQ(fopendat(o.d.get(), "ABC", mode), nullptr);
    }
    EXPECT_EQ(fopendat(o.d.get(), "missing", DAT_MODE_READ), nullptr);
    EXPECT_EQ(fopendat(o.d.get(), "abc", DAT_MODE_READ), nullptr) << "names are case-sensitive";

    // Without the read bit the member opens but yields nothing; writes never pass.
    vfile_ptr blind(fopendat(o.d.get(), "ABC", 0));
    ASSERT_NE(blind, nullptr);
    char c;
    EXPECT_EQ(vread(&c, 1, 1, blind.get()), 0u);
    EXPECT_EQ(vwrite("x", 1, 1, blind.get()), 0u);

    // Two opens are independent copies.
    vfile_ptr a(fopendat(o.d.get(), "ABC", DAT_MODE_READ));
    vfile_ptr b(fopendat(o.d.get(), "ABC", DAT_MODE_READ));
    ASSERT_TRUE(a && b);
    char buf[9] = {};
    EXPECT_EQ(vread(buf, 1, 8, a.get()), 8u);
    EXPECT_STREQ(buf, "a member");
    EXPECT_EQ(vtell(a.get()), 8);
    EXPECT_EQ(vtell(b.get()), 0);
    EXPECT_EQ(vseek(a.get(), 0, SEEK_END), 0);
    EXPECT_EQ(vtell(a.get()), 21);
    EXPECT_EQ(vgetc(b.get()), 'a');
}

TEST(Zqa1Read, DuplicateNameIsWalkedTwiceButOpensTheFirst)
{
    bytes file = assemble({{"dup", from_string("first"), false}, {"dup", from_string("second"), false}});
    opened o = open_bytes(file);
    ASSERT_NE(o.d, nullptr);
    EXPECT_EQ(walk(o.d.get()), (std::vector<std::string>{"dup", "dup"}));
    bytes got;
    ASSERT_TRUE(read_member(o.d.get(), "dup", &got));
    EXPECT_EQ(got, from_string("first"));

    vfile_ptr out(vbufopen(VMEM_READ | VMEM_WRITE));
    dat_ptr dst(openzqa1(out.get()));
    EXPECT_EQ(copydat(o.d.get(), dst.get(), "dup", "dup"), 0);
    EXPECT_EQ(copydat(o.d.get(), dst.get(), "dup", "dup"), -1);
}

// A table of many records whose names repeat near and far, differ only in case,
// run long (over many decoder writes and name blocks) or are empty: every lookup
// reaches the first record of its name, and the walk and the entries are the table's.
TEST(Zqa1Read, LookupsReachTheFirstRecordOfEachName)
{
    std::mt19937 rng(11);
    std::vector<record> recs;
    const std::string long_name(100000, 'L');
    bytes body;
    for (std::uint32_t i = 0; i < 5000; ++i) {
        std::string name;
        switch (i % 7) {
        case 0: name = "m" + std::to_string(rng() % 900); break;   // repeats at any distance
        case 1: name = "M" + std::to_string(rng() % 900); break;   // differs from the above in case only
        case 2: name = recs.empty() ? "first" : recs.back().name; break;  // the record before again
        case 3: name = long_name.substr(0, 1000 + rng() % 99000); break;
        case 4: {
            // Length, then byte: two draws in one call would come in either order.
            const std::size_t len = 1 + rng() % 40;
            name = std::string(len, static_cast<char>(1 + rng() % 255));
            break;
        }
        case 5: name = "x" + std::to_string(i); break;                  // once only
        default: name = ""; break;
        }
        recs.push_back({name, static_cast<std::uint32_t>(16 + body.size()), static_cast<std::uint32_t>(rng() % 3)});
        body.resize(body.size() + rng() % 3);
    }
    // As in a real archive, the file is longer than its table: the last member's
    // stored bytes make up the difference.
    const bytes table = serialise(recs);
    body.resize(body.size() + table.size());
    const bytes file = raw_file(body, table, static_cast<std::uint32_t>(recs.size()));
    opened o = open_bytes(file);
    ASSERT_NE(o.d, nullptr);
    dat* d = o.d.get();
    ASSERT_EQ(zqa1_count(d), 5000);

    std::map<std::string, std::int32_t> first;
    for (std::uint32_t i = 0; i < recs.size(); ++i) {
        const record& r = recs[i];
        first.emplace(r.name, static_cast<std::int32_t>(i));
        zqa1_entry_info e{};
        ASSERT_EQ(zqa1_entry_at(d, i, &e), 0);
        ASSERT_EQ(e.name, r.name) << i;
        EXPECT_EQ(e.offset, r.offset) << i;
        EXPECT_EQ(e.size, r.size) << i;
        const std::uint32_t end = i + 1 < recs.size() ? recs[i + 1].offset : 16 + static_cast<std::uint32_t>(body.size());
        EXPECT_EQ(e.stored_size, end - r.offset) << i;
        ASSERT_EQ(zqa1_find(d, r.name.c_str()), first[r.name]) << i;
        const char* walked = readdat(d);
        ASSERT_NE(walked, nullptr);
        EXPECT_EQ(walked, r.name) << i;
    }
    EXPECT_EQ(readdat(d), nullptr);
    for (const char* absent : {"m900", "X5", "x6", "firsT", "LLL"})
        EXPECT_EQ(zqa1_find(d, absent), -1) << absent;
}

TEST(Zqa1Read, FindOnAnotherKindOfHandle)
{
    static constexpr dat_funcs none{};
    dat* other = opendat(&none, nullptr);
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(zqa1_find(other, "a"), -1);
    closedat(other);
}

TEST(Zqa1Read, MemberDecodedSizeIsBoundedByItsStoredBytes)
{
    // The entry claims almost 4 GiB from 64 stored bytes that are not an LZSS stream of it.
    bytes stored = make_data(kind::random, 64, 3);
    bytes file = raw_file(scramble(stored, record_for("big")), serialise({{"big", 16, 0xFFFFFFF0u}}), 1);
    opened o = open_bytes(file);
    ASSERT_NE(o.d, nullptr);
    bytes got;
    ASSERT_TRUE(read_member(o.d.get(), "big", &got));
    EXPECT_LE(got.size(), 64u * 8);
    EXPECT_EQ(got, unlz(stored, 0xFFFFFFF0u));
}

namespace {

// Counts the bytes the core holds, to check that hostile headers cannot make it
// allocate far beyond the file's length.
struct byte_meter {
    static inline std::size_t current = 0, peak = 0;
    static constexpr std::size_t head = 16;
    static void* grab(std::size_t n, void*)
    {
        auto* p = static_cast<std::uint8_t*>(std::malloc(n + head));
        if (!p)
            return nullptr;
        std::memcpy(p, &n, sizeof n);
        current += n;
        peak = std::max(peak, current);
        return p + head;
    }
    static void* regrab(void* q, std::size_t n, void*)
    {
        auto* p = static_cast<std::uint8_t*>(q) - head;
        std::size_t old;
        std::memcpy(&old, p, sizeof old);
        auto* r = static_cast<std::uint8_t*>(std::realloc(p, n + head));
        if (!r)
            return nullptr;
        std::memcpy(r, &n, sizeof n);
        current = current - old + n;
        // A moving realloc holds both blocks for a moment.
        peak = std::max(peak, current + old);
        return r + head;
    }
    static void release(void* q, void*)
    {
        auto* p = static_cast<std::uint8_t*>(q) - head;
        std::size_t old;
        std::memcpy(&old, p, sizeof old);
        current -= old;
        std::free(p);
    }
};

}  // namespace

TEST(Zqa1Read, HostileHeadersStayWithinTheFilesMeasure)
{
    const zq_allocator meter{byte_meter::grab, byte_meter::regrab, byte_meter::release, nullptr};
    std::mt19937 rng(7);
    for (int round = 0; round < 40; ++round) {
        const std::uint32_t len = 64 + rng() % 4000;
        bytes tail = make_data(round % 2 ? kind::zeros : kind::random, len - 16, round);
        const std::uint32_t stored = 1 + rng() % (len - 16);
        const std::uint32_t table = rng() % 2 ? stored * 8 : rng() % (stored * 8 + 1);
        std::uint32_t count = (table + 4) / 16;
        if (count > 0 && rng() % 2)
            --count;
        bytes file = scramble(plain_header(table + decimal_keys.table_size, stored + decimal_keys.stored_size,
                                           count + decimal_keys.count),
                              header_record);
        file.insert(file.end(), tail.begin(), tail.end());
        SCOPED_TRACE(::testing::Message() << "round " << round << ": " << len << " bytes, table " << table
                                          << "/" << stored << ", " << count << " entries");

        byte_meter::current = byte_meter::peak = 0;
        zq_set_allocator(&meter);
        {
            opened o = open_bytes(file);
            if (o.d) {
                while (const char* n = readdat(o.d.get())) {
                    bytes got;
                    read_member(o.d.get(), n, &got);
                }
            }
        }
        zq_set_allocator(nullptr);
        EXPECT_EQ(byte_meter::current, 0u);
        // The stored table's blocks, entries for the records the header gives (which
        // the table's length bounds), names and the index; the decoded table is never
        // held whole.
        EXPECT_LE(byte_meter::peak, 12u * len + 64 * 1024);
    }
}

TEST(Zqa1Read, AllocationFailuresWhileOpeningAndReading)
{
    const auto ms = sample_members();
    const bytes file = assemble(ms);
    fault::loop([&] {
        vfile_ptr f(vmemopen(file.data(), static_cast<std::uint32_t>(file.size()), VMEM_READ));
        if (!f)
            return;
        dat_ptr d(openzqa1(f.get()));
        if (!d) {
            EXPECT_NE(fault::current().failed, 0u);
            return;
        }
        ASSERT_EQ(zqa1_count(d.get()), static_cast<std::int32_t>(ms.size()));
        for (const auto& m : ms) {
            bytes got;
            if (read_member(d.get(), m.name.c_str(), &got))
                EXPECT_EQ(got, m.data) << m.name;  // a member that opens is never damaged
            else
                EXPECT_NE(fault::current().failed, 0u) << m.name;
        }
    });
}

// Tables of very many records: a name repeated, distinct short names, long names
// that differ at their end. In a file just long enough for its table to be allowed,
// opening one, walking it and looking up every name costs a bounded multiple of the
// file in memory; in the small file the table packs into, it is refused, cheaply.
TEST(Zqa1Read, ManyRecordsCostABoundedMultipleOfTheFile)
{
    const zq_allocator meter{byte_meter::grab, byte_meter::regrab, byte_meter::release, nullptr};
    auto table_of = [](std::uint32_t n, auto name_of) {
        std::vector<record> recs;
        for (std::uint32_t i = 0; i < n; ++i)
            recs.push_back({name_of(i), 16, 0});
        return recs;
    };
    const struct {
        const char* name;
        std::vector<record> recs;
    } cases[] = {
        {"one name", table_of(100000, [](std::uint32_t) { return std::string("a"); })},
        {"distinct names", table_of(100000, [](std::uint32_t i) { return std::to_string(i); })},
        {"long names", table_of(2000, [](std::uint32_t i) { return std::string(2000, 'n') + std::to_string(i); })},
    };
    for (const auto& c : cases) {
        const bytes table = serialise(c.recs);
        const auto n = static_cast<std::uint32_t>(c.recs.size());
        const bytes packed = raw_file({}, table, n);
        ASSERT_GT(table.size(), packed.size() + zqa1_table_allowance);
        // The padding makes the table exactly as long as the file and the allowance.
        const bytes padded = raw_file(bytes(table.size() - zqa1_table_allowance - packed.size()), table, n);
        ASSERT_EQ(table.size(), padded.size() + zqa1_table_allowance);
        for (const bool fits : {true, false}) {
            const bytes& file = fits ? padded : packed;
            SCOPED_TRACE(::testing::Message() << c.name << (fits ? ", padded" : ", packed"));
            byte_meter::current = byte_meter::peak = 0;
            zq_set_allocator(&meter);
            std::uint32_t walked = 0, found = 0;
            bool opens = false;
            {
                opened o = open_bytes(file);
                opens = o.d != nullptr;
                if (o.d) {
                    while (const char* name = readdat(o.d.get())) {
                        ++walked;
                        found += zqa1_find(o.d.get(), name) >= 0;
                    }
                }
            }
            zq_set_allocator(nullptr);
            EXPECT_EQ(opens, fits);
            EXPECT_EQ(walked, fits ? n : 0);
            EXPECT_EQ(found, fits ? n : 0);
            EXPECT_EQ(byte_meter::current, 0u);
            if (fits)
                EXPECT_LE(byte_meter::peak, 2 * (file.size() + zqa1_table_allowance)) << byte_meter::peak;
            else
                EXPECT_LE(byte_meter::peak, 4096u) << byte_meter::peak;
        }
    }
}

// The bound on a table's length, at its edge: a header may give a table as long as
// the file plus the allowance, not a byte more, whatever the table holds. A refused
// archive is told apart from a damaged one.
TEST(Zqa1Read, TableLengthBoundAtItsEdge)
{
    std::vector<record> recs(100000, record{"a", 16, 0});
    const bytes table = serialise(recs);
    const auto n = static_cast<std::uint32_t>(recs.size());
    const std::size_t packed = raw_file({}, table, n).size();
    const struct {
        const char* what;
        std::int64_t over;  // table length minus (file length + allowance)
        bool opens;
    } cases[] = {
        {"far under", -100000, true},
        {"one under", -1, true},
        {"equal", 0, true},
        {"one over", 1, false},
        {"far over", 100000, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto pad = static_cast<std::size_t>(static_cast<std::int64_t>(table.size()) -
                                                  zqa1_table_allowance - static_cast<std::int64_t>(packed) - c.over);
        const bytes file = raw_file(bytes(pad), table, n);
        ASSERT_EQ(static_cast<std::int64_t>(table.size()), static_cast<std::int64_t>(file.size()) + zqa1_table_allowance + c.over);
        opened o = open_bytes(file);
        EXPECT_EQ(o.d != nullptr, c.opens);
        EXPECT_EQ(zqa1_table_too_large(o.file.get()), c.opens ? 0 : 1);
        if (o.d) {
            EXPECT_EQ(zqa1_count(o.d.get()), static_cast<std::int32_t>(n));
        }
    }
    // Not an archive at all, or a damaged one: not the table's length.
    bytes junk = make_data(kind::random, 4096, 5);
    vfile_ptr f(vmemopen(junk.data(), static_cast<std::uint32_t>(junk.size()), VMEM_READ));
    EXPECT_EQ(zqa1_table_too_large(f.get()), 0);
    bytes cut = raw_file({}, table, n);
    cut.resize(cut.size() / 2);
    opened o = open_bytes(cut);
    EXPECT_EQ(o.d, nullptr);
    EXPECT_EQ(zqa1_table_too_large(o.file.get()), 0);
}
