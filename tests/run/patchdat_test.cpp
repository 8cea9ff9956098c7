// Archive patching: zq10.dat rebuilt into zq10e.dat, member by member.
#include <gtest/gtest.h>

#include <functional>

#include <cstdlib>
#include <cstring>
#include <map>

#include "base/alloc.h"
#include "run/run_fixture.h"

using namespace run_fixture;
using testutil::from_string;
using zqa1_fixture::named;

namespace {

// findpatch is given a table and a count. It returns the address of the entry whose name matches
// exactly, or null.
TEST(Findpatch, FindsEveryEntryAndNothingElse)
{
    // The names are in strcmp order: uppercase B (66) sorts before lowercase a (97).
    static const patch_entry table[] = {
        {"B.txt", nullptr, 0, 0, 0, 0},    {"a.txt", nullptr, 0, 0, 0, 0}, {"m.bin", nullptr, 0, 0, 0, 0},
        {"scene01", nullptr, 0, 0, 0, 0}, {"z", nullptr, 0, 0, 0, 0},
    };
    struct {
        const char* name;
        std::uint32_t count;
        int expected;  // index, or -1
    } cases[] = {
        {"B.txt", 5, 0},  {"z", 5, 4},         {"m.bin", 5, 2},    {"a.txt", 5, 1},  {"scene01", 5, 3},
        {"A.txt", 5, -1}, {"zz", 5, -1},       {"n", 5, -1},       {"b.txt", 5, -1}, {"scene0", 5, -1},
        {"a.txt", 0, -1}, {"B.txt", 1, 0},     {"a.txt", 1, -1},   {"", 5, -1},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " in " + std::to_string(c.count));
        const patch_entry* e = findpatch(table, c.count, c.name);
        // The result is compared as a pointer, so it must point into the given table, not to a
        // copy.
        EXPECT_EQ(e, c.expected < 0 ? nullptr : &table[c.expected]);
    }
}

class Patchdat : public game_dir {};

TEST_F(Patchdat, WithoutTheArchiveCreatesNothing)
{
    log_capture log;
    // A null table with count 0 is never read. The absent zq10.dat alone gives 1, and no output is
    // created.
    EXPECT_EQ(patchdat_from(log.vf.get(), nullptr, nullptr, 0), 1);
    EXPECT_EQ(log.str(), "Error opening source DAT file.\n");
    EXPECT_FALSE(fs::exists("zq10e.dat"));
}

TEST_F(Patchdat, RefusesAFileThatIsNotAnArchive)
{
    // An existing file that is not an archive fails at reading, not at opening. Again no output is
    // left.
    write_file("zq10.dat", std::string("This is not an archive, but it is long enough to look at."));
    log_capture log;
    EXPECT_EQ(patchdat_from(log.vf.get(), nullptr, nullptr, 0), 1);
    EXPECT_EQ(log.str(), "Error reading source DAT file.\n");
    EXPECT_FALSE(fs::exists("zq10e.dat"));
}

TEST_F(Patchdat, ADestinationThatCannotBeOpenedStopsIt)
{
    write_archive("zq10.dat", {{"a.txt", from_string("abc")}});
    // A directory at the output name stops the run at opening the destination, and no temporary
    // file remains.
    fs::create_directory("zq10e.dat");
    log_capture log;
    EXPECT_EQ(patchdat_from(log.vf.get(), nullptr, nullptr, 0), 1);
    EXPECT_EQ(log.str(), "Error opening destination DAT file.\n");
    EXPECT_EQ(run_leftovers(), std::vector<std::string>{});
}

// A game archive of mixed members and a table for some of them.
struct sample {
    // Patch table for three of the members, filled in by the constructor.
    tables t;
    std::vector<named> members;
    sample()
    {
        bytes big = testutil::make_data(testutil::kind::random, 70000, 7);
        bytes text = testutil::make_data(testutil::kind::text, 30000, 8);
        bytes text_en = testutil::make_data(testutil::kind::text, 41000, 9);
        // Members are deliberately out of name order, so the log shows the walk follows the
        // archive, not the table. They include an empty member and incompressible random data.
        members = {
            {"scene02.txt", from_string("scene two, source")},
            {"empty.dat", {}},
            {"bg01.bmp", big},
            {"scene01.txt", text},
            {"names.tbl", from_string("short names table, source side")},
            {"voice01.wav", testutil::make_data(testutil::kind::binary, 20000, 10)},
            {"menu.tbl", from_string("menu: same length")},
        };
        // One target of each kind: the same length as its source, shorter, and longer.
        targets = {{"menu.tbl", from_string("MENU: SAME LENGTH")},  // as long as its source
                   {"names.tbl", from_string("names")},              // shorter
                   {"scene01.txt", text_en}};                       // longer
        // In strcmp order, as the payload compiler sorts them.
        t.dat("menu.tbl", from_string("menu: same length"), targets["menu.tbl"]);
        t.dat("names.tbl", from_string("short names table, source side"), targets["names.tbl"]);
        t.dat("scene01.txt", text, text_en);
    }
    // Expected patched bytes keyed by member name. Members without a key must come out unchanged.
    std::map<std::string, bytes> targets;
};

TEST_F(Patchdat, RebuildsTheArchivePatchingAndCopyingMembers)
{
    sample s;
    write_archive("zq10.dat", s.members);
    bytes game_archive = read_file("zq10.dat");
    archive_view before = view_archive("zq10.dat");
    log_capture log;

    // The count 3 covers the whole sample table. A result of 0 means no member failed.
    EXPECT_EQ(patchdat_from(log.vf.get(), s.t.dat_table().data(), s.t.dat_crcs().data(), 3), 0);

    // The log has one line per member in archive order: Skipped for members without a patch (the
    // empty one included), OK! for patched ones.
    EXPECT_EQ(log.str(),
              "scene02.txt...Skipped.\nempty.dat...Skipped.\nbg01.bmp...Skipped.\nscene01.txt...OK!\n"
              "names.tbl...OK!\nvoice01.wav...Skipped.\nmenu.tbl...OK!\n");
    EXPECT_EQ(read_file("zq10.dat"), game_archive) << "the game's archive changed";
    archive_view after = view_archive("zq10e.dat");
    ASSERT_TRUE(after.opened);
    ASSERT_EQ(after.entries.size(), s.members.size());
    for (std::size_t i = 0; i < s.members.size(); ++i) {
        const entry& e = after.entries[i];
        SCOPED_TRACE(e.name);
        EXPECT_EQ(e.name, s.members[i].name);
        EXPECT_TRUE(e.readable);
        auto patched = s.targets.find(e.name);
        if (patched != s.targets.end()) {
            EXPECT_EQ(e.data, patched->second);
        } else {
            // Copied members must keep their stored bytes, so they are carried over as stored, not
            // decoded and re-encoded.
            EXPECT_EQ(e.stored, before.entries[i].stored) << "copied member not as stored";
            EXPECT_EQ(e.data, s.members[i].data);
        }
    }
}

// A disk that fills up during the walk: the archive is not finalised and the
// previous zq10e.dat stays whole.
TEST_F(Patchdat, ADiskThatFillsUpKeepsThePreviousNewArchive)
{
    sample s;
    write_archive("zq10.dat", s.members);
    const bytes previous = from_string("the archive of an earlier run");
    write_file("zq10e.dat", previous);
    log_capture log;
    std::int32_t r;
    {
        // Under this limit the header and some members fit before writes start failing.
        disk_limit full(40000);  // the header and a few members fit
        r = patchdat_from(log.vf.get(), s.t.dat_table().data(), s.t.dat_crcs().data(), 3);
    }
    // Where the limit strikes decides whether finalising or closing reports the error, so either
    // log ending is accepted.
    EXPECT_GE(r, 1);
    EXPECT_TRUE(log.str().ends_with("Error finalizing DAT file.\n") ||
                log.str().ends_with("Error closing destination DAT file.\n"))
        << log.str();
    EXPECT_EQ(read_file("zq10e.dat"), previous);
    EXPECT_EQ(run_leftovers(), std::vector<std::string>{});
}

// A member of another version fails the source check; a stream that decodes
// cleanly into other bytes fails the target's CRC. Either way the member stays
// as it was, and the other patches go on.
TEST_F(Patchdat, AMemberThatCannotBePatchedStaysUnchanged)
{
    struct Case {
        const char* name;
        std::function<void(sample&)> spoil;
        const char* failed;
        // Index in members: names.tbl is 4 and scene01.txt is 3.
        std::size_t member;  // index in sample::members
    } cases[] = {
        {"another version",
         [](sample& s) { s.members[4].data = from_string("short names table, SOURCE side"); },  // same length
         "names.tbl", 4},
        {"result misses its CRC", [](sample& s) { s.t.dat_crcs()[2] ^= 1; }, "scene01.txt", 3},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        sample s;
        c.spoil(s);
        write_archive("zq10.dat", s.members);
        log_capture log;
        // Exactly one member fails, so the result is 1.
        EXPECT_EQ(patchdat_from(log.vf.get(), s.t.dat_table().data(), s.t.dat_crcs().data(), 3), 1);
        EXPECT_NE(log.str().find(std::string(c.failed) + "...Error!\n"), std::string::npos) << log.str();
        // menu.tbl comes after both failing members in archive order, so its OK! shows the walk
        // continues past an error.
        EXPECT_NE(log.str().find("menu.tbl...OK!\n"), std::string::npos) << log.str();
        archive_view after = view_archive("zq10e.dat");
        ASSERT_TRUE(after.opened);
        ASSERT_NE(after.find(c.failed), nullptr);
        // The failed member keeps the archive's own bytes, spoiled ones included.
        EXPECT_EQ(after.find(c.failed)->data, s.members[c.member].data);
        EXPECT_EQ(after.entries.size(), s.members.size());
    }
}

TEST_F(Patchdat, ReplacesAnExistingNewArchive)
{
    sample s;
    write_archive("zq10.dat", s.members);
    // A 1 MiB file of 0xEE bytes. A smaller valid archive afterwards shows the old file was
    // replaced, with no tail of it left.
    write_file("zq10e.dat", bytes(1 << 20, 0xEE));
    log_capture log;
    EXPECT_EQ(patchdat_from(log.vf.get(), s.t.dat_table().data(), s.t.dat_crcs().data(), 3), 0);
    EXPECT_LT(fs::file_size("zq10e.dat"), std::uintmax_t{1} << 20);
    EXPECT_TRUE(view_archive("zq10e.dat").opened);
}

TEST_F(Patchdat, AnArchiveWithoutMembersGivesAnEmptyNewOne)
{
    struct {
        const char* name;
        bytes file;
    } cases[] = {
        {"empty file", {}},
        {"archive of no members", zqa1_fixture::build({})},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        write_file("zq10.dat", c.file);
        log_capture log;
        EXPECT_EQ(patchdat_from(log.vf.get(), nullptr, nullptr, 0), 0);
        EXPECT_EQ(log.str(), "");
        archive_view v = view_archive("zq10e.dat");
        EXPECT_TRUE(v.opened);
        EXPECT_EQ(v.entries.size(), 0u);
        // An output with no source header to copy from gets key set 0.
        EXPECT_EQ(v.keys, 0) << "the decimal set";
    }
}

TEST_F(Patchdat, TheNewArchiveKeepsTheGameArchivesHeaderConstants)
{
    // For every key set the source archive can have, the output must carry the same one.
    for (std::int32_t keys = 0; keys < zqa1_key_sets; ++keys) {
        SCOPED_TRACE(zqa1_header_key_names[keys]);
        write_archive("zq10.dat", {{"a.txt", from_string("aaa")}, {"b.txt", from_string("bbb")}}, keys);
        tables t;
        // The patch grows b.txt from 3 to 4 bytes while a.txt is copied as stored.
        t.dat("b.txt", from_string("bbb"), from_string("BBBB"));
        log_capture log;
        EXPECT_EQ(patchdat_from(log.vf.get(), t.dat_table().data(), t.dat_crcs().data(), 1), 0);
        archive_view v = view_archive("zq10e.dat");
        ASSERT_TRUE(v.opened);
        EXPECT_EQ(v.keys, keys);
        EXPECT_EQ(v.find("b.txt")->data, from_string("BBBB"));
    }
}

// A patch whose member the archive lacks leaves that member untranslated: each
// is a line and an error of its own, in table order, after the walk.
TEST_F(Patchdat, EveryPatchWithoutItsMemberIsMissing)
{
    tables t;
    t.dat("a.txt", from_string("aaa"), from_string("AAA"));
    t.dat("b.txt", from_string("bbb"), from_string("BBB"));
    t.dat("c.txt", from_string("ccc"), from_string("CCC"));
    struct {
        const char* name;
        bytes archive;
        std::int32_t errors;
        const char* log;
        std::vector<std::string> members;
    } cases[] = {
        {"empty file", {}, 3, "a.txt...Missing!\nb.txt...Missing!\nc.txt...Missing!\n", {}},
        {"archive of other members",
         zqa1_fixture::build({{"x.bin", from_string("x")}, {"y.bin", from_string("y")}}),
         3,
         "x.bin...Skipped.\ny.bin...Skipped.\na.txt...Missing!\nb.txt...Missing!\nc.txt...Missing!\n",
         {"x.bin", "y.bin"}},
        {"some of the members",
         zqa1_fixture::build({{"c.txt", from_string("ccc")}, {"x.bin", from_string("x")}, {"a.txt", from_string("aaa")}}),
         1, "c.txt...OK!\nx.bin...Skipped.\na.txt...OK!\nb.txt...Missing!\n", {"c.txt", "x.bin", "a.txt"}},
        {"a member of another version is not missing",
         zqa1_fixture::build({{"a.txt", from_string("aaa")}, {"b.txt", from_string("BBB")}, {"c.txt", from_string("ccc")}}),
         1, "a.txt...OK!\nb.txt...Error!\nc.txt...OK!\n", {"a.txt", "b.txt", "c.txt"}},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        write_file("zq10.dat", c.archive);
        log_capture log;
        EXPECT_EQ(patchdat_from(log.vf.get(), t.dat_table().data(), t.dat_crcs().data(), 3), c.errors);
        EXPECT_EQ(log.str(), c.log);
        // The archive is still finalised with what the game had.
        archive_view v = view_archive("zq10e.dat");
        ASSERT_TRUE(v.opened);
        std::vector<std::string> names;
        for (const entry& e : v.entries)
            names.push_back(e.name);
        // The output holds exactly the game's members; a missing patch adds no member.
        EXPECT_EQ(names, c.members);
    }
}

// The game's archive may hold a name twice; no lookup reaches the second one.
TEST_F(Patchdat, ARepeatedNameIsSkippedWhenUnpatchedAndAnErrorWhenPatched)
{
    // Four members, each name occurring twice. The second p.txt matches the patch's source
    // exactly.
    write_file("zq10.dat", zqa1_fixture::assemble({{"a.txt", from_string("first a")},
                                                   {"p.txt", from_string("patch me")},
                                                   {"a.txt", from_string("second a")},
                                                   {"p.txt", from_string("patch me")}}));
    tables t;
    t.dat("p.txt", from_string("patch me"), from_string("patched!"));
    log_capture log;
    // The second p.txt is the one error, so the result is 1.
    EXPECT_EQ(patchdat_from(log.vf.get(), t.dat_table().data(), t.dat_crcs().data(), 1), 1);
    EXPECT_EQ(log.str(), "a.txt...Skipped.\np.txt...OK!\na.txt...Skipped.\np.txt...Error!\n");
    archive_view v = view_archive("zq10e.dat");
    ASSERT_TRUE(v.opened);
    // Four lines are logged, but only the first member of each name reaches the new archive,
    // leaving two entries.
    ASSERT_EQ(v.entries.size(), 2u);
    EXPECT_EQ(v.entries[0].data, from_string("first a"));
    EXPECT_EQ(v.entries[1].data, from_string("patched!"));
}

// An allocator that refuses the k-th allocation of one exact size.
struct size_fault {
    // The allocation size to watch.
    std::size_t size = 0;
    int fail_at = 0;  // 0: never
    // Allocations of that size so far. A dry run leaves the total here.
    int seen = 0;
};
// Global, because the allocator is installed with a null user pointer and its callbacks can reach
// no other state.
size_fault sf;

void* sf_malloc(std::size_t n, void*)
{
    // Only allocations of the watched size are counted. Since seen is at least 1 after the
    // increment, a fail_at of 0 never fails.
    if (n == sf.size && ++sf.seen == sf.fail_at)
        return nullptr;
    // A request of 0 bytes still gets a block, so null comes back only for the injected failure.
    return std::malloc(n ? n : 1);
}
void* sf_realloc(void* p, std::size_t n, void*) { return std::realloc(p, n ? n : 1); }
void sf_free(void* p, void*) { std::free(p); }
constexpr zq_allocator size_faulting{sf_malloc, sf_realloc, sf_free, nullptr};

// When the applier has no memory for the member, the member is still carried
// over unchanged, not stored empty or lost.
TEST_F(Patchdat, AMemberTheApplierCannotTakeInIsKeptUnchanged)
{
    // 5003 bytes is a size no other block in the run has, so counting it counts only this member's
    // buffers. The 6007-byte target does not match it either.
    constexpr std::size_t member_size = 5003;  // no other block of the run has this size
    bytes source = testutil::make_data(testutil::kind::random, member_size, 21);
    bytes target = testutil::make_data(testutil::kind::random, 6007, 22);
    write_archive("zq10.dat", {{"m.bin", source}, {"x.txt", from_string("copied")}});
    tables t;
    t.dat("m.bin", source, target);

    // The last block of the member's size before the applier's output is its source buffer.
    sf = {member_size, 0, 0};
    // The dry run fails nothing and only counts allocations of the member's size.
    zq_set_allocator(&size_faulting);
    {
        log_capture dry;
        patchdat_from(dry.vf.get(), t.dat_table().data(), t.dat_crcs().data(), 1);
    }
    // The default allocator is restored right after each run, so the fault cannot reach gtest or
    // the checks.
    zq_set_allocator(nullptr);
    ASSERT_GE(sf.seen, 1);
    // The count is the number of the last block of this size, which per the comment above is the
    // applier's source buffer. For example, a count of 3 makes the next run fail the third
    // 5003-byte allocation.
    int applier_block = sf.seen;
    // The dry run's output is removed, so the archive checked below comes from the faulted run
    // alone.
    fs::remove("zq10e.dat");

    sf = {member_size, applier_block, 0};
    log_capture log;
    zq_set_allocator(&size_faulting);
    std::int32_t r = patchdat_from(log.vf.get(), t.dat_table().data(), t.dat_crcs().data(), 1);
    zq_set_allocator(nullptr);

    EXPECT_EQ(r, 1);
    // Only m.bin reports an error. x.txt is still copied afterwards.
    EXPECT_EQ(log.str(), "m.bin...Error!\nx.txt...Skipped.\n");
    archive_view v = view_archive("zq10e.dat");
    ASSERT_TRUE(v.opened);
    ASSERT_NE(v.find("m.bin"), nullptr) << "member lost";
    // Although the applier had no memory, m.bin is written with its source bytes, neither empty
    // nor dropped.
    EXPECT_EQ(v.find("m.bin")->data, source);
    EXPECT_EQ(v.find("x.txt")->data, from_string("copied"));
}

}  // namespace
