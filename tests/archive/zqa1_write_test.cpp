/*
 * Tests writing ZQA1 archives through the generic dat layer: member sets are built with the
 * fixture helpers, and the resulting bytes are taken apart to check the layout and then read back.
 * expect_well_formed checks the layout that every write test relies on. The cases cover members
 * open at the same time, header key sets, copies between and within archives, archives read from a
 * file, full disks, halved or refused writes, failing reads and allocation failures. The wrapper
 * vfiles half_write and one_failed_write count write calls on state kept on the test's stack, so a
 * failure can be placed on a chosen call.
 */
#include <gtest/gtest.h>

#include "archive/zqa1.h"
#include "archive/zqa1_tool.h"
#include "archive/zqa1_fixture.h"
#include "codec/zq_lzss.h"
#include "support/bytes.h"
#include "support/failing_vfile.h"
#include "support/fault_alloc.h"

using namespace testutil;
using namespace zqa1_fixture;

namespace {

// Checks a written file against the format: members tile the file from offset 16 in
// table order, the table follows the last of them and ends the file, and each member
// is stored as LZSS exactly when that is strictly shorter.
void expect_well_formed(const bytes& file, const std::vector<named>& ms)
{
    // The count and the record count are asserted before the loop, so the loop's indexing of recs
    // stays within range.
    parsed p = take_apart(file);
    ASSERT_EQ(p.count, ms.size());
    ASSERT_EQ(p.recs.size(), ms.size());
    // Members start at offset 16. Each stored length moves next forward, so any gap or overlap
    // between members shows up as an offset mismatch.
    std::uint32_t next = 16;
    for (std::size_t i = 0; i < ms.size(); ++i) {
        SCOPED_TRACE(ms[i].name);
        EXPECT_EQ(p.recs[i].name, ms[i].name);
        EXPECT_EQ(p.recs[i].offset, next);
        EXPECT_EQ(p.recs[i].size, ms[i].data.size());
        bytes stored = stored_plain(file, p, i);
        bytes packed = lz(ms[i].data);
        // The test is strictly shorter: on a tie the plain bytes are kept, which
        // MemberWhoseLzssIsNotShorterIsStoredPlain forces.
        if (packed.size() < ms[i].data.size())
            EXPECT_EQ(stored, packed);
        else
            EXPECT_EQ(stored, ms[i].data);
        // The offset advances by the stored length, not by the plain size in the record, because
        // compressed members take fewer bytes in the file.
        next = p.recs[i].offset + static_cast<std::uint32_t>(stored.size());
    }
    EXPECT_EQ(p.table_offset, next);
    // The table ends the file. For example, a table_offset of 100 with a stored_size of 40
    // requires a file of exactly 140 bytes.
    EXPECT_EQ(file.size(), std::size_t{p.table_offset} + p.stored_size);
}

// Produces n copies of 'n' followed by decimal n, for example 3 gives "nnn3". For n from 0 to 8
// the name lengths run from 1 to 9, covering every remainder mod 4.
std::string name_of_length(std::size_t n) { return std::string(n, 'n') + std::to_string(n); }

}  // namespace

TEST(Zqa1Write, RoundTripsVariedMemberSets)
{
    std::vector<named> every_length;
    // The data length 37*n grows with n, and n = 0 gives an empty member. The seed n also varies
    // the content.
    for (std::size_t n = 0; n < 9; ++n)
        every_length.push_back({name_of_length(n), make_data(kind::text, 37 * n, n)});
    const struct {
        const char* name;
        std::vector<named> members;
    } cases[] = {
        {"no members", {}},
        {"one empty member", {{"empty", {}}}},
        {"names of every length mod 4", every_length},
        {"compressible, incompressible, beyond the window",
         {{"text.txt", make_data(kind::text, 30000, 1)},
          {"noise.bin", make_data(kind::random, 5000, 2)},
          {"zeros", make_data(kind::zeros, 100000, 3)},
          {"code.bin", make_data(kind::binary, lzss_window + 1, 4)},
          {"one", from_string("x")}}},
        {"empty members among others and last",
         {{"e1", {}}, {"m", make_data(kind::runs, 500, 5)}, {"e2", {}}, {"k", make_data(kind::text, 9, 6)}, {"e3", {}}}},
    };
    // Each case checks both the byte layout and that names, data and order read back equal.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        bytes file = build(c.members);
        expect_well_formed(file, c.members);
        EXPECT_EQ(read_all(file), c.members);
    }
}

TEST(Zqa1Write, EmptyArchiveIsHeaderAndEmptyTableAndOpensAgain)
{
    bytes file = build({});
    // An empty archive holds only the 16-byte header and a table stored as the LZSS form of no
    // bytes.
    EXPECT_EQ(file.size(), 16u + lz({}).size());
    vfile_ptr f(vmemopen(file.data(), static_cast<std::uint32_t>(file.size()), VMEM_READ));
    dat_ptr d(openzqa1(f.get()));
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(zqa1_count(d.get()), 0);
    // readdat walks member names, so a nullptr on the first call means there is nothing to walk.
    EXPECT_EQ(readdat(d.get()), nullptr);
}

TEST(Zqa1Write, MemberWhoseLzssIsNotShorterIsStoredPlain)
{
    // Random bytes then a run of zeros: somewhere the LZSS form is exactly as long.
    bytes equal;
    // Tries random prefixes from 60 bytes upward, each followed by 18 zero bytes, until one gives
    // an LZSS form that ties the input length exactly.
    for (std::size_t m = 60; m < 200 && equal.empty(); ++m) {
        bytes d = make_data(kind::random, m, 11);
        d.resize(m + 18, 0);
        if (lz(d).size() == d.size())
            equal = d;
    }
    // Fails when no length in the range ties, instead of passing without checking anything.
    ASSERT_FALSE(equal.empty());
    bytes file = build({{"eq", equal}});
    parsed p = take_apart(file);
    ASSERT_EQ(p.recs.size(), 1u);
    EXPECT_EQ(stored_plain(file, p, 0), equal);
    EXPECT_EQ(read_all(file), (std::vector<named>{{"eq", equal}}));
}

TEST(Zqa1Write, MembersOpenTogetherAreStoredInTheOrderOfClosing)
{
    // The archive is closed by hand with closedat rather than through dat_ptr, so that the result
    // of closing can be checked.
    vfile_ptr file(vbufopen(VMEM_READ | VMEM_WRITE));
    dat* d = openzqa1(file.get());
    ASSERT_NE(d, nullptr);
    const bytes da = make_data(kind::text, 3000, 1), db = make_data(kind::random, 100, 2),
                dc = make_data(kind::runs, 10000, 3);
    // All three members are opened and given data before any of them closes.
    vfile* a = fopendat(d, "a", DAT_MODE_CREATE_WRITE);
    vfile* b = fopendat(d, "b", DAT_MODE_CREATE_WRITE);
    vfile* c = fopendat(d, "c", DAT_MODE_CREATE_WRITE);
    ASSERT_TRUE(a && b && c);
    vwrite(da.data(), 1, static_cast<std::uint32_t>(da.size()), a);
    vwrite(db.data(), 1, static_cast<std::uint32_t>(db.size()), b);
    vwrite(dc.data(), 1, static_cast<std::uint32_t>(dc.size()), c);

    // While being written a name exists but cannot be created again, read or copied.
    EXPECT_EQ(fopendat(d, "a", DAT_MODE_CREATE_WRITE), nullptr);
    EXPECT_EQ(fopendat(d, "a", DAT_MODE_READ), nullptr);
    EXPECT_EQ(copydat(d, d, "a", "z"), -1);
    char ch;
    EXPECT_EQ(vread(&ch, 1, 1, a), 0u) << "mode 22 has no read bit";

    // The closing order c, a, b differs from the opening order a, b, c. The expected layout below
    // follows the closing order.
    EXPECT_EQ(vclose(c), 0);
    EXPECT_EQ(vclose(a), 0);
    EXPECT_EQ(vclose(b), 0);
    ASSERT_EQ(closedat(d), 0);
    bytes out = contents(file.get());
    std::vector<named> order{{"c", dc}, {"a", da}, {"b", db}};
    expect_well_formed(out, order);
    EXPECT_EQ(read_all(out), order);
}

TEST(Zqa1Write, HeaderKeySetIsChosenAndFoundAgain)
{
    const std::vector<named> two{{"abcd", from_string("first")}, {"wxyz", from_string("second")}};
    // The array is indexed by the set number passed to build. take_apart needs the matching set to
    // parse the header.
    const keys sets[] = {decimal_keys, hex_keys, example_keys};
    for (std::int32_t set = 0; set < 3; ++set) {
        SCOPED_TRACE(set);
        bytes file = build(two, set);
        parsed p = take_apart(file, sets[set]);
        // Both names are four letters long, so the table size is the same for every set. Only the
        // header's key set changes between iterations.
        EXPECT_EQ(p.table_size, 40u);
        EXPECT_EQ(p.count, 2u);
        // The 11 bytes are "first" (5) plus "second" (6), stored plain between the header and the
        // table.
        EXPECT_EQ(file.size(), 16u + 11 + p.stored_size);
        vfile_ptr f(vmemopen(file.data(), static_cast<std::uint32_t>(file.size()), VMEM_READ));
        dat_ptr d(openzqa1(f.get()));
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(zqa1_get_header_keys(d.get()), set);
    }

    vfile_ptr f(vbufopen(VMEM_READ | VMEM_WRITE));
    dat_ptr d(openzqa1(f.get()));
    // Only set numbers 0 to 2 are accepted. Values outside that range return -1 and leave the
    // default of 0 in place.
    EXPECT_EQ(zqa1_set_header_keys(d.get(), 3), -1);
    EXPECT_EQ(zqa1_set_header_keys(d.get(), -1), -1);
    EXPECT_EQ(zqa1_get_header_keys(d.get()), 0);
    // A dat opened with an empty function table is not a ZQA1 archive, so every zqa1_ accessor
    // returns -1 for it.
    static constexpr dat_funcs other{};
    dat_ptr foreign(opendat(&other, nullptr));
    EXPECT_EQ(zqa1_get_header_keys(foreign.get()), -1);
    EXPECT_EQ(zqa1_set_header_keys(foreign.get(), 0), -1);
    EXPECT_EQ(zqa1_count(foreign.get()), -1);
}

TEST(Zqa1Write, CopyMovesStoredBytesUnchanged)
{
    // "big" is stored plain and crosses several of the copy's pieces.
    const std::vector<named> ms{{"text.txt", make_data(kind::text, 20000, 1)},
                                {"empty", {}},
                                {"noise", make_data(kind::random, 3000, 2)},
                                {"big", make_data(kind::random, (5u << 20) / 2 + 7, 3)}};
    const bytes src_file = build(ms);
    vfile_ptr sf(vmemopen(src_file.data(), static_cast<std::uint32_t>(src_file.size()), VMEM_READ));
    dat_ptr src(openzqa1(sf.get()));
    ASSERT_NE(src, nullptr);

    // Copying every member in walk order rebuilds the same file byte for byte.
    vfile_ptr df(vbufopen(VMEM_READ | VMEM_WRITE));
    dat* dst = openzqa1(df.get());
    // readdat yields names in table order, so copying each one in turn rebuilds the same table.
    while (const char* n = readdat(src.get()))
        EXPECT_EQ(copydat(src.get(), dst, n, n), 0) << n;
    ASSERT_EQ(closedat(dst), 0);
    // A byte-for-byte match shows that the stored bytes moved unchanged, whether they were
    // compressed or plain.
    EXPECT_EQ(contents(df.get()), src_file);

    // Under another name the bytes read back only if its byte sum mod 8 is the same.
    vfile_ptr rf(vbufopen(VMEM_READ | VMEM_WRITE));
    dst = openzqa1(rf.get());
    // "txet.txt" is a permutation of "text.txt", so the byte sums match. "text.txu" differs by one
    // in its last byte, so the sum changes.
    ASSERT_EQ(record_for("text.txt").key, record_for("txet.txt").key);
    ASSERT_NE(record_for("text.txt").key, record_for("text.txu").key);
    EXPECT_EQ(copydat(src.get(), dst, "text.txt", "txet.txt"), 0);
    EXPECT_EQ(copydat(src.get(), dst, "text.txt", "text.txu"), 0);
    EXPECT_EQ(copydat(src.get(), dst, "missing", "m"), -1);
    EXPECT_EQ(copydat(src.get(), dst, "noise", "txet.txt"), -1) << "destination holds the name";
    // Within one archive: stored bytes move from one entry to a new one.
    EXPECT_EQ(copydat(dst, dst, "txet.txt", "tetx.txt"), 0);
    ASSERT_EQ(closedat(dst), 0);
    auto back = read_all(contents(rf.get()));
    // Three entries are expected in copy order: txet.txt, text.txu and tetx.txt. The missing
    // source and the refused name add nothing.
    ASSERT_EQ(back.size(), 3u);
    EXPECT_EQ(back[0], (named{"txet.txt", ms[0].data}));
    EXPECT_NE(back[1].data, ms[0].data);
    EXPECT_EQ(back[2], (named{"tetx.txt", ms[0].data}));
}

TEST(Zqa1Write, ArchiveReadFromAFileTakesNoNewMembers)
{
    const bytes original = build({{"a", from_string("alpha")}});
    // The archive is opened from existing bytes with write permission, yet it refuses to create,
    // copy in, remove or rename members.
    vfile_ptr f(vmemopen(original.data(), static_cast<std::uint32_t>(original.size()), VMEM_READ | VMEM_WRITE));
    dat* d = openzqa1(f.get());
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(fopendat(d, "b", DAT_MODE_CREATE_WRITE), nullptr);
    EXPECT_EQ(copydat(d, d, "a", "b"), -1);
    EXPECT_EQ(removedat(d, "a"), -1);
    EXPECT_EQ(renamedat(d, "a", "b"), -1);
    EXPECT_EQ(closedat(d), 0);
    EXPECT_EQ(contents(f.get()), original) << "an unchanged archive writes nothing";
}

TEST(Zqa1Write, FullDiskIsReportedAndLeaksNothing)
{
    // Two members written and one copied in from another archive.
    const std::vector<named> ms{{"text.txt", make_data(kind::text, 5000, 1)},
                                {"noise", make_data(kind::random, 700, 2)}};
    const named copied{"copied", make_data(kind::runs, 900, 3)};
    const bytes source = build({copied});
    std::vector<named> all = ms;
    all.push_back(copied);
    const bytes reference = build(all);
    bool saw_success = false;
    // n is passed to failing_vfile_open and raised until a run completes. A run counts as complete
    // when its write count stays below n. The limit of 20 bounds the search.
    for (int n = 1; !saw_success && n < 20; ++n) {
        SCOPED_TRACE(n);
        // The counting scope lets outstanding be checked for zero once everything has been closed.
        fault::scope counting;
        vfile* sf = vmemopen(source.data(), static_cast<std::uint32_t>(source.size()), VMEM_READ);
        dat* src = openzqa1(sf);
        vfile* base = vbufopen(VMEM_READ | VMEM_WRITE);
        vfile* fv = failing_vfile_open(base, n);
        dat* d = openzqa1(fv);
        ASSERT_TRUE(src && d);
        bool all_ok = true;
        for (const auto& m : ms)
            all_ok &= write_member(d, m.name, m.data) == 0;
        all_ok &= copydat(src, d, "copied", "copied") == 0;
        all_ok &= closedat(d) == 0;
        bool wrote_all = failing_vfile_writes(fv) < n;
        bytes out = contents(base);
        // Each wrapper is closed before what it wraps: fv before base, and the source dat before
        // its vfile.
        vclose(fv);
        vclose(base);
        closedat(src);
        vclose(sf);
        EXPECT_EQ(fault::current().outstanding, 0);
        // Only a run whose every write went through may report success, and it is whole.
        EXPECT_EQ(all_ok, wrote_all);
        if (all_ok) {
            EXPECT_EQ(out, reference);
            saw_success = true;
        }
    }
    EXPECT_TRUE(saw_success);
}

namespace {

// A disk that fills up in the middle of one write: that write stores half its
// items and reports them; every other write passes. Reads can be made to fail.
struct half_write {
    // The wrapped file that receives every call.
    vfile* inner;
    // fail_at is the 1-based write call to halve; 0 never matches because writes is incremented
    // before the comparison. writes counts write calls.
    int fail_at, writes;
    // When set, every read returns 0 items.
    bool fail_reads;
};

std::uint32_t hw_write(const void* p, std::uint32_t size, std::uint32_t count, void* s)
{
    auto* h = static_cast<half_write*>(s);
    // The call whose number matches fail_at loses half its items, for example 1000 becomes 500.
    // Those items are written and reported, so the caller sees a short count.
    if (++h->writes == h->fail_at)
        count /= 2;
    return vwrite(p, size, count, h->inner);
}
std::uint32_t hw_read(void* p, std::uint32_t size, std::uint32_t count, void* s)
{
    auto* h = static_cast<half_write*>(s);
    return h->fail_reads ? 0 : vread(p, size, count, h->inner);
}
std::int32_t hw_seek(void* s, std::int32_t o, std::int32_t w) { return vseek(static_cast<half_write*>(s)->inner, o, w); }
std::int32_t hw_tell(void* s) { return vtell(static_cast<half_write*>(s)->inner); }
// There is no close function: h lives on the test's stack and the inner file has its own owner.
constexpr vfile_funcs half_write_funcs{.read = hw_read, .write = hw_write, .seek = hw_seek, .tell = hw_tell, .close = nullptr};

}  // namespace

TEST(Zqa1Write, ShortMemberWriteIsWithdrawnAndItsStrayBytesFailTheClose)
{
    vfile_ptr base(vbufopen(VMEM_READ | VMEM_WRITE));
    // fail_at = 1 halves the very first write to the file.
    half_write h{base.get(), 1, 0, false};
    vfile_ptr fv(vopen(&half_write_funcs, &h));
    dat* d = openzqa1(fv.get());
    ASSERT_NE(d, nullptr);
    // big's store hits the halved write, so the member's write reports failure and big leaves the
    // table.
    EXPECT_EQ(write_member(d, "big", make_data(kind::random, 1000, 1)), -1);
    EXPECT_EQ(write_member(d, "small", from_string("0123456789")), 0);
    // 500 stray bytes lie behind the data; the table cannot directly follow it.
    EXPECT_EQ(closedat(d), -1);
    // Even though the close failed, whatever was written lists only small.
    auto back = read_all(contents(base.get()));
    ASSERT_EQ(back.size(), 1u);
    EXPECT_EQ(back[0].name, "small");
}

TEST(Zqa1Write, CopyWhoseReadFailsLeavesNoEntry)
{
    const bytes source = build({{"a", from_string("alpha")}, {"b", make_data(kind::text, 2000, 1)}});
    vfile_ptr sf(vmemopen(source.data(), static_cast<std::uint32_t>(source.size()), VMEM_READ));
    // fail_at = 0 never matches, so only fail_reads affects this wrapper.
    half_write h{sf.get(), 0, 0, false};
    vfile_ptr wrapped(vopen(&half_write_funcs, &h));
    dat_ptr src(openzqa1(wrapped.get()));
    ASSERT_NE(src, nullptr);
    vfile_ptr out(vbufopen(VMEM_READ | VMEM_WRITE));
    dat* d = openzqa1(out.get());
    EXPECT_EQ(copydat(src.get(), d, "a", "a"), 0);
    h.fail_reads = true;
    // The source read fails during the copy. b must leave no entry, and c, written afterwards,
    // takes the next place.
    EXPECT_EQ(copydat(src.get(), d, "b", "b"), -1);
    h.fail_reads = false;
    EXPECT_EQ(write_member(d, "c", from_string("gamma")), 0);
    ASSERT_EQ(closedat(d), 0);
    EXPECT_EQ(read_all(contents(out.get())),
              (std::vector<named>{{"a", from_string("alpha")}, {"c", from_string("gamma")}}));
}

TEST(Zqa1Write, AllocationFailuresWhileBuilding)
{
    const std::vector<named> ms{{"text.txt", make_data(kind::text, lzss_window + 500, 1)},
                                {"noise", make_data(kind::random, 300, 2)},
                                {"empty", {}}};
    const bytes reference = build(ms);
    // The body must cope with any allocation failing. A failure during setup simply returns with
    // nothing to check.
    fault::loop([&] {
        vfile_ptr file(vbufopen(VMEM_READ | VMEM_WRITE));
        if (!file)
            return;
        dat* d = openzqa1(file.get());
        if (!d)
            return;
        // A member keeps what reached it before a failed write; its close stores that.
        std::vector<named> stored;
        for (const auto& m : ms) {
            vfile* mv = fopendat(d, m.name.c_str(), DAT_MODE_CREATE_WRITE);
            if (!mv)
                continue;
            // After a failed allocation got may be smaller than the data, so only the first got
            // bytes are expected to be stored.
            std::uint32_t got = vwrite(m.data.data(), 1, static_cast<std::uint32_t>(m.data.size()), mv);
            if (vclose(mv) == 0)
                stored.push_back({m.name, bytes(m.data.begin(), m.data.begin() + got)});
        }
        std::int32_t closed = closedat(d);
        // Taken before uninstall and before the checks, which allocate themselves.
        const bool injected = fault::current().failed != 0;
        bytes out = contents(file.get());
        // Closes the buffer while the fault hooks are still installed.
        file.reset();
        // The checks below allocate through the core themselves.
        fault::uninstall();
        // With no injected failure the output must match the reference exactly.
        if (!injected) {
            EXPECT_EQ(closed, 0);
            EXPECT_EQ(out, reference);
        } else if (closed == 0) {
            // Whatever was reported stored is stored whole; nothing else is.
            expect_well_formed(out, stored);
            EXPECT_EQ(read_all(out), stored);
        }
    });
}

namespace {

// Passes everything to the inner vfile but refuses write call number fail_at, once.
struct one_failed_write {
    // The wrapped file that receives every call except the refused one.
    vfile* inner;
    // fail_at is the 1-based write call to refuse; writes counts write calls.
    int fail_at, writes;
};

constexpr vfile_funcs one_failed_write_funcs{
    .read = [](void* p, std::uint32_t size, std::uint32_t count, void* s) {
        return vread(p, size, count, static_cast<one_failed_write*>(s)->inner);
    },
    .write = [](const void* p, std::uint32_t size, std::uint32_t count, void* s) -> std::uint32_t {
        auto* o = static_cast<one_failed_write*>(s);
        // The refused call returns 0 without reaching inner, so unlike half_write none of its
        // bytes land in the file.
        return ++o->writes == o->fail_at ? 0 : vwrite(p, size, count, o->inner);
    },
    .seek = [](void* s, std::int32_t offset, std::int32_t origin) {
        return vseek(static_cast<one_failed_write*>(s)->inner, offset, origin);
    },
    .tell = [](void* s) { return vtell(static_cast<one_failed_write*>(s)->inner); },
    .close = nullptr,  // the state lives on the test's stack
};

}  // namespace

// Members move in the table when they are finished and leave it when their store
// fails; lookups by name follow them: a finished name cannot be created again, a
// withdrawn one can, and every member reads back under its name.
TEST(Zqa1Write, LookupsFollowMembersThatMoveOrAreWithdrawn)
{
    const named a{"a", make_data(kind::text, 900, 1)}, b{"b", make_data(kind::runs, 800, 2)},
        c{"c", make_data(kind::binary, 700, 3)}, again{"b", from_string("second try")},
        copied{"copied", make_data(kind::text, 600, 4)};
    const bytes source = build({copied});
    vfile_ptr sf(vmemopen(source.data(), static_cast<std::uint32_t>(source.size()), VMEM_READ));
    dat_ptr src(openzqa1(sf.get()));
    ASSERT_NE(src, nullptr);

    vfile_ptr base(vbufopen(VMEM_READ | VMEM_WRITE));
    one_failed_write ow{base.get(), 2, 0};  // the second write, b's, fails
    vfile_ptr fv(vopen(&one_failed_write_funcs, &ow));
    dat* d = openzqa1(fv.get());
    ASSERT_NE(d, nullptr);
    vfile* mb = fopendat(d, "b", DAT_MODE_CREATE_WRITE);
    vfile* ma = fopendat(d, "a", DAT_MODE_CREATE_WRITE);
    vfile* mc = fopendat(d, "c", DAT_MODE_CREATE_WRITE);
    ASSERT_TRUE(ma && mb && mc);
    // Every write into a member is taken in full. The refused write is the one that stores b on
    // the archive's file.
    for (auto [m, data] : {std::pair{ma, &a.data}, {mb, &b.data}, {mc, &c.data}})
        ASSERT_EQ(vwrite(data->data(), 1, static_cast<std::uint32_t>(data->size()), m), data->size());
    EXPECT_EQ(vclose(mc), 0);   // moves in front of b and a, still being written
    EXPECT_EQ(zqa1_find(d, "c"), 0);
    EXPECT_EQ(zqa1_find(d, "b"), 1);
    EXPECT_EQ(zqa1_find(d, "a"), 2);
    EXPECT_EQ(vclose(mb), -1);  // withdrawn: a moves down into its place
    EXPECT_EQ(zqa1_find(d, "b"), -1);
    EXPECT_EQ(zqa1_find(d, "a"), 1);
    EXPECT_EQ(vclose(ma), 0);
    EXPECT_EQ(zqa1_find(d, "c"), 0);
    EXPECT_EQ(zqa1_find(d, "a"), 1);
    // Once closed, a and c are held names: neither creating nor copying may reuse them.
    for (const char* held : {"a", "c"}) {
        EXPECT_EQ(fopendat(d, held, DAT_MODE_CREATE_WRITE), nullptr) << held;
        EXPECT_EQ(copydat(src.get(), d, "copied", held), -1) << held;
    }
    // b was withdrawn, so its name can be written again. It lands after a, at index 2.
    EXPECT_EQ(write_member(d, again.name, again.data), 0);
    EXPECT_EQ(copydat(src.get(), d, "copied", "copied"), 0);
    EXPECT_EQ(zqa1_find(d, "b"), 2);
    EXPECT_EQ(zqa1_find(d, "copied"), 3);
    ASSERT_EQ(closedat(d), 0);
    bytes out = contents(base.get());
    // The layout follows the order in which members finished: c, a, the second b, then copied.
    expect_well_formed(out, {c, a, again, copied});
    EXPECT_EQ(read_all(out), (std::vector<named>{c, a, again, copied}));
}
