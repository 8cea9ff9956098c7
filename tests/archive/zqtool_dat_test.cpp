// zqtool dat, run as the authors run it.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>

#include <sys/stat.h>

#include "archive/zqa1.h"
#include "archive/zqa1_fixture.h"
#include "support/bytes.h"
#include "support/zqtool_run.h"

using namespace testutil;
namespace fs = std::filesystem;

namespace {

using zqrun::ran;
using zqrun::spit;

// Members and listings are compared as text here.
std::string slurp(const fs::path& p) { return zqrun::slurp_text(p); }

// Fixture that runs the dat subcommands against files in the scratch folder dir. Each test builds
// its inputs there, then checks the exit status, stdout, stderr and the files left behind.
class ZqtoolDat : public zqrun::scratch_test {
protected:
    // Prefixes "dat " to args and runs the tool in dir. The returned ran holds the exit status rc
    // and the out and err text, which the tests compare exactly.
    ran zq(const std::string& args) { return zqrun::run(dir, "dat " + args); }
    // Builds the path of name inside dir and passes it through zqrun::quoted, ready to splice into
    // the argument string that zq builds.
    std::string p(const std::string& name) { return zqrun::quoted((dir / name).string()); }
};

// The members in byte order of their names, which is also the order create gives them. "a", "abcd"
// and "abcdefg" are prefixes of one another, "empty" has no bytes, and the rest come from
// make_data with a kind, a size and a seed.
const std::vector<zqa1_fixture::named> sample{
    {"a", from_string("hi\n")},
    {"abcd", make_data(kind::binary, 700, 1)},
    {"abcdefg", make_data(kind::runs, 9000, 2)},
    {"empty", {}},
    {"noise.bin", make_data(kind::random, 5000, 3)},
    {"text.txt", make_data(kind::text, 20000, 4)},
};

}  // namespace

TEST_F(ZqtoolDat, CreateListExtractCreateReproducesTheArchive)
{
    // Files are written in reverse, so the archive's member order has to come from sorting the
    // names, not from the order the files were made.
    fs::create_directories(dir / "src");
    for (auto it = sample.rbegin(); it != sample.rend(); ++it)
        spit(dir / "src" / it->name, it->data);
    ASSERT_EQ(zq("create " + p("one.zqa") + " " + p("src")).rc, 0);

    // Names in byte order, each line name, offset, size, stored size.
    const std::string one_text = slurp(dir / "one.zqa");
    const bytes one(one_text.begin(), one_text.end());
    // take_apart gives each record's name, offset and size plus table_offset, so the expected
    // listing is built apart from the tool.
    zqa1_fixture::parsed parts = zqa1_fixture::take_apart(one);
    std::string expected;
    for (std::size_t i = 0; i < parts.recs.size(); ++i) {
        // Stored size is the distance to the next record's offset, or to the table for the last
        // record; records at offsets 16 and 19 would give the first a stored size of 3.
        std::uint32_t end = i + 1 < parts.recs.size() ? parts.recs[i + 1].offset : parts.table_offset;
        expected += parts.recs[i].name + "\t" + std::to_string(parts.recs[i].offset) + "\t" +
                    std::to_string(parts.recs[i].size) + "\t" + std::to_string(end - parts.recs[i].offset) + "\n";
    }
    ran list = zq("list " + p("one.zqa"));
    EXPECT_EQ(list.rc, 0);
    // The listing must match byte for byte, down to the newline ending each line.
    EXPECT_EQ(list.out, expected);
    EXPECT_EQ(list.err, "");
    // Decoding with the fixture gives back every name and content of sample, in the same order.
    EXPECT_EQ(zqa1_fixture::read_all(one), sample);

    // out does not exist beforehand, so extract creates it.
    ASSERT_EQ(zq("extract " + p("one.zqa") + " " + p("out")).rc, 0);
    for (const auto& m : sample)
        EXPECT_EQ(slurp(dir / "out" / m.name), std::string(m.data.begin(), m.data.end())) << m.name;
    // Extract also writes the order file: one name per line in archive order, each line ending in
    // a newline.
    EXPECT_EQ(slurp(dir / "out" / ".zqa1-order"), "a\nabcd\nabcdefg\nempty\nnoise.bin\ntext.txt\n");
    ASSERT_EQ(zq("create " + p("two.zqa") + " " + p("out")).rc, 0);
    // Creating again from the extracted folder, which now holds the order file too, must reproduce
    // one.zqa byte for byte. So the order file sets the order and is not stored as a member.
    EXPECT_EQ(slurp(dir / "two.zqa"), slurp(dir / "one.zqa"));
    EXPECT_EQ(zq("verify " + p("two.zqa")).rc, 0);

    // The order file decides the order of the members.
    spit(dir / "out" / ".zqa1-order", from_string("text.txt\nempty\na\nnoise.bin\nabcdefg\nabcd\n"));
    ASSERT_EQ(zq("create " + p("three.zqa") + " " + p("out")).rc, 0);
    ran three = zq("list " + p("three.zqa"));
    std::vector<std::string> names;
    // The text before the first tab on each listing line is the member name.
    std::istringstream lines(three.out);
    for (std::string line; std::getline(lines, line);)
        names.push_back(line.substr(0, line.find('\t')));
    // The names follow the order file, not byte order.
    EXPECT_EQ(names, (std::vector<std::string>{"text.txt", "empty", "a", "noise.bin", "abcdefg", "abcd"}));
}

// Each case writes an order file that does not name every file in src exactly once. create must
// exit with 1, name the order file in stderr and leave no x.zqa.
TEST_F(ZqtoolDat, OrderFileMustMatchTheFolder)
{
    fs::create_directories(dir / "src");
    spit(dir / "src" / "a", from_string("x"));
    spit(dir / "src" / "b", from_string("y"));
    const struct {
        const char* name;
        const char* order;
    } cases[] = {
        {"a file left out", "a\n"},
        {"a name twice", "a\nb\na\n"},
        {"a file that is not there", "a\nb\nc\n"},
        {"an empty line", "a\n\nb\n"},
    };
    // The same order file is overwritten in each case; since no x.zqa may survive a case, each
    // case starts without one.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        spit(dir / "src" / ".zqa1-order", from_string(c.order));
        ran r = zq("create " + p("x.zqa") + " " + p("src"));
        EXPECT_EQ(r.rc, 1);
        EXPECT_NE(r.err.find(".zqa1-order"), std::string::npos) << r.err;
        EXPECT_FALSE(fs::exists(dir / "x.zqa"));
    }
}

TEST_F(ZqtoolDat, EmptyFolderMakesAnArchiveWithNoMembers)
{
    fs::create_directories(dir / "none");
    // A folder with no files is accepted.
    ASSERT_EQ(zq("create " + p("e.zqa") + " " + p("none")).rc, 0);
    ran list = zq("list " + p("e.zqa"));
    EXPECT_EQ(list.rc, 0);
    // With no members, list prints nothing at all.
    EXPECT_EQ(list.out, "");
    EXPECT_EQ(zq("verify " + p("e.zqa")).rc, 0);
}

// A file that is no archive, and one whose table (a hundred thousand empty members,
// 1.6 MB of records packed into a few hundred KB) is too long for the file to be one.
TEST_F(ZqtoolDat, NotAnArchive)
{
    spit(dir / "junk", from_string("this is not an archive at all"));
    // assemble lays out 100000 records named "a" with no data; the comment above gives why the
    // file cannot hold them.
    spit(dir / "packed", zqa1_fixture::assemble(std::vector<zqa1_fixture::member>(100000, {"a", {}})));
    const struct {
        const char* file;
        const char* message;
    } cases[] = {
        {"junk", "not a readable archive"},
        {"packed", "entry table too large for the file"},
    };
    // Each broken file goes through both list and verify. Both must exit with 1, print nothing on
    // stdout and put the message in stderr.
    for (const auto& c : cases) {
        for (const char* sub : {"list", "verify"}) {
            SCOPED_TRACE(std::string(c.file) + ", " + sub);
            ran r = zq(std::string(sub) + " " + p(c.file));
            EXPECT_EQ(r.rc, 1);
            EXPECT_EQ(r.out, "");
            EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        }
    }
}

TEST_F(ZqtoolDat, GetWritesOneMember)
{
    // sample[5] is text.txt.
    spit(dir / "s.zqa", zqa1_fixture::build(sample));
    // get takes the archive, a member name and an output path.
    ASSERT_EQ(zq("get " + p("s.zqa") + " text.txt " + p("t")).rc, 0);
    EXPECT_EQ(slurp(dir / "t"), std::string(sample[5].data.begin(), sample[5].data.end()));
    // Asking for an absent member exits with 1, says "no member" and creates no output file n.
    ran missing = zq("get " + p("s.zqa") + " nothing " + p("n"));
    EXPECT_EQ(missing.rc, 1);
    EXPECT_NE(missing.err.find("no member"), std::string::npos);
    EXPECT_FALSE(fs::exists(dir / "n"));
}

TEST_F(ZqtoolDat, KeySetIsChosenAndShown)
{
    fs::create_directories(dir / "src");
    spit(dir / "src" / "m", from_string("member"));
    // --keys 2 picks the key set at create time.
    ASSERT_EQ(zq("create --keys 2 " + p("k.zqa") + " " + p("src")).rc, 0);
    ran list = zq("list --keys " + p("k.zqa"));
    EXPECT_EQ(list.rc, 0);
    // With --keys, list prints a keys line before the member lines. Member m sits at offset 16,
    // with size and stored size both 6, the length of "member".
    EXPECT_EQ(list.out, "keys\t2\texample\nm\t16\t6\t6\n");
    // An unknown key set number exits with 2, unlike the exit status 1 of the other failures in
    // this file.
    EXPECT_EQ(zq("create --keys 3 " + p("bad.zqa") + " " + p("src")).rc, 2);
}

TEST_F(ZqtoolDat, ExtractRefusesUnsafeNamesAndWritesNothing)
{
    // The list covers the empty and dot names, separators and a drive-style prefix, a control byte
    // and '?', names such as con, LPT1, COM0 and CONIN$ in mixed case, with extensions or a
    // trailing dot or space, and the order file's own name.
    const char* const names[] = {"",         "..",      ".",         "a/b",     "..\\up",    "C:x",
                                 "con",      "Nul.txt", "LPT1",      "dot.",    "ctl\x01",   "q?",
                                 ".zqa1-order", "COM0",  "lpt0.log",  "CONIN$",  "conout$.txt", "Clock$",
                                 "con .txt", "Aux.",    "NUL ",      "com9.tar.gz"};
    for (const char* bad : names) {
        SCOPED_TRACE(bad);
        // Each archive puts an accepted member "fine" before the refused one.
        spit(dir / "u.zqa", zqa1_fixture::build({{"fine", from_string("ok")}, {bad, from_string("evil")}}));
        ran r = zq("extract " + p("u.zqa") + " " + p("out"));
        EXPECT_EQ(r.rc, 1);
        EXPECT_NE(r.err.find("refused"), std::string::npos) << r.err;
        // out is never created, not even for "fine", so every name is checked before anything is
        // written.
        EXPECT_FALSE(fs::exists(dir / "out"));
        // For "a/b", nothing named b lands in dir either.
        EXPECT_FALSE(fs::exists(dir / "b"));
    }
    // A name climbing out of the folder: nothing lands beside it either.
    spit(dir / "u.zqa", zqa1_fixture::build({{"../escape", from_string("evil")}}));
    EXPECT_EQ(zq("extract " + p("u.zqa") + " " + p("out")).rc, 1);
    // "../escape" would resolve to dir/escape, beside out.
    EXPECT_FALSE(fs::exists(dir / "escape"));
}

// A folder that already holds a link under a member's name (or the order file's):
// the link is replaced, and the file it points to, outside the folder, is untouched.
TEST_F(ZqtoolDat, ExtractReplacesLinksInsteadOfWritingThroughThem)
{
    // One member "a" holding "member".
    spit(dir / "l.zqa", zqa1_fixture::build({{"a", from_string("member")}}));
    const struct {
        const char* name;
        // A captureless lambda converts to this function pointer, one for each kind of link.
        void (*link)(const fs::path& target, const fs::path& at);
    } cases[] = {
        {"symbolic", [](const fs::path& t, const fs::path& at) { fs::create_symlink(t, at); }},
        {"hard", [](const fs::path& t, const fs::path& at) { fs::create_hard_link(t, at); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(dir / "out");
        fs::create_directories(dir / "out");
        spit(dir / "outside", from_string("keep"));
        spit(dir / "outside-order", from_string("keep"));
        // Links under the member's name and under the order file's name point at files outside out
        // that hold "keep".
        c.link(dir / "outside", dir / "out" / "a");
        c.link(dir / "outside-order", dir / "out" / ".zqa1-order");
        ran r = zq("extract " + p("l.zqa") + " " + p("out"));
        // Extraction succeeds despite the links.
        EXPECT_EQ(r.rc, 0) << r.err;
        // For the hard link, "keep" surviving means the name was replaced by a new file, since
        // writing through a hard link would change outside too.
        EXPECT_EQ(slurp(dir / "outside"), "keep");
        EXPECT_EQ(slurp(dir / "outside-order"), "keep");
        EXPECT_EQ(slurp(dir / "out" / "a"), "member");
        EXPECT_EQ(slurp(dir / "out" / ".zqa1-order"), "a\n");
        // The member is now a regular file, not the old link.
        EXPECT_FALSE(fs::is_symlink(dir / "out" / "a"));
    }
}

TEST_F(ZqtoolDat, ExtractReportsDuplicateNames)
{
    // assemble lets two records share the name dup.
    spit(dir / "d.zqa", zqa1_fixture::assemble({{"dup", from_string("one")}, {"dup", from_string("two")}}));
    ran r = zq("extract " + p("d.zqa") + " " + p("out"));
    EXPECT_EQ(r.rc, 1);
    EXPECT_NE(r.err.find("more than once"), std::string::npos) << r.err;
    // The duplicate is found before out is created.
    EXPECT_FALSE(fs::exists(dir / "out"));
}

TEST_F(ZqtoolDat, VerifyFindsDamage)
{
    using namespace zqa1_fixture;
    // A well-formed archive verifies with 0 and prints nothing.
    spit(dir / "good.zqa", build(sample));
    ran good = zq("verify " + p("good.zqa"));
    EXPECT_EQ(good.rc, 0);
    EXPECT_EQ(good.out, "");

    // A compressed member whose entry claims more than its stream holds.
    bytes text = make_data(kind::text, 3000, 5);
    // The test asserts below that this stream is shorter than the 3000 bytes of text.
    bytes packed = lz(text);
    // body is t's stream, scrambled with record_for("t").
    bytes body = scramble(packed, record_for("t"));
    // Builds an archive by hand. The header comes from plain_header with the table's size, stored
    // size and count, each added to the matching decimal_keys field and scrambled with
    // header_record. Then come gap zero bytes, the body, and the table passed through lz and
    // scrambled with table_record(S). count is passed apart from the table so a case can make them
    // disagree.
    auto file_of = [&](const bytes& table, std::uint32_t count, std::uint32_t gap) {
        bytes b(gap, 0);
        b.insert(b.end(), body.begin(), body.end());
        bytes st = lz(table);
        auto S = static_cast<std::uint32_t>(table.size());
        bytes f = scramble(plain_header(S + decimal_keys.table_size,
                                        static_cast<std::uint32_t>(st.size()) + decimal_keys.stored_size,
                                        count + decimal_keys.count),
                           header_record);
        f.insert(f.end(), b.begin(), b.end());
        bytes sst = scramble(st, table_record(S));
        f.insert(f.end(), sst.begin(), sst.end());
        return f;
    };
    // In the first case t's record claims 3100 bytes where its stream decodes to 3000. In the
    // second, the table holds two records while the header counts one. In the third, a gap of 4
    // moves t to offset 20 instead of 16, so four bytes belong to no member.
    const struct {
        const char* name;
        bytes file;
        const char* says;
    } cases[] = {
        {"short member", file_of(serialise({{"t", 16, 3100}}), 1, 0), "decodes to 3000 bytes, recorded 3100"},
        {"bytes after the last record", file_of(serialise({{"t", 16, 3000}, {"u", 16, 0}}), 1, 0),
         "after its last record"},
        {"gap after the header", file_of(serialise({{"t", 20, 3000}}), 1, 4), "belong to no member"},
    };
    // The member's stream must be shorter than its 3000 decoded bytes.
    ASSERT_LT(packed.size(), text.size());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        spit(dir / "bad.zqa", c.file);
        ran r = zq("verify " + p("bad.zqa"));
        EXPECT_EQ(r.rc, 1);
        // verify reports damage on stdout, while the unreadable files in NotAnArchive get their
        // messages on stderr.
        EXPECT_NE(r.out.find(c.says), std::string::npos) << r.out;
        // Exactly one line of output: each case holds a single fault, and verify reports it once.
        EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << r.out;
    }
}

TEST_F(ZqtoolDat, ListShowsControlBytesEscaped)
{
    // The names hold a tab, a newline, a bell followed by an escape sequence, a backslash and DEL.
    spit(dir / "c.zqa", zqa1_fixture::build({{"plain", from_string("1")},
                                              {"tab\there", from_string("2")},
                                              {"line\nbreak", from_string("3")},
                                              {"bell\x07\x1b[2J", from_string("4")},
                                              {"back\\slash", from_string("5")},
                                              {"del\x7f", from_string("6")}}));
    ran list = zq("list " + p("c.zqa"));
    ASSERT_EQ(list.rc, 0) << list.err;
    std::vector<std::string> names;
    std::istringstream lines(list.out);
    for (std::string line; std::getline(lines, line);)
        names.push_back(line.substr(0, line.find('\t')));
    // Bytes below 0x20 and 0x7F appear as \x and two uppercase hex digits, and a backslash is
    // doubled. So a name never splits a line or adds a tab: "line\nbreak" shows as line\x0Abreak.
    EXPECT_EQ(names, (std::vector<std::string>{"plain", "tab\\x09here", "line\\x0Abreak", "bell\\x07\\x1B[2J",
                                               "back\\\\slash", "del\\x7F"}));
}

// Names that differ only in letter case are refused with 1, even when another member lies between
// them. The message names the earlier one, and out is not created.
TEST_F(ZqtoolDat, ExtractRefusesNamesThatWouldMeetInOneFile)
{
    const struct {
        const char* name;
        std::vector<zqa1_fixture::named> members;
        const char* says;
    } cases[] = {
        {"differ only in case", {{"Readme.txt", from_string("a")}, {"README.TXT", from_string("b")}},
         "differs only in case from 'Readme.txt'"},
        {"differ only in case, apart", {{"x", from_string("a")}, {"mid", from_string("b")}, {"X", from_string("c")}},
         "differs only in case from 'x'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        spit(dir / "k.zqa", zqa1_fixture::build(c.members));
        ran r = zq("extract " + p("k.zqa") + " " + p("out"));
        EXPECT_EQ(r.rc, 1);
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        EXPECT_FALSE(fs::exists(dir / "out"));
    }
}

// Extracting into the archive's own folder must not put a member in its place.
TEST_F(ZqtoolDat, ExtractNeverReplacesTheArchiveBeingRead)
{
    // archive holds a member named x.zqa, the same name the archive file has in three cases.
    const bytes archive = zqa1_fixture::build({{"other", from_string("o")}, {"x.zqa", from_string("member")}});
    const bytes as_order = zqa1_fixture::build({{"m", from_string("member")}});
    const struct {
        const char* name;
        const char* archive;  // where the archive lies, in dir
        const bytes* contents;
        const char* link;     // made in out: a hard link to the archive under this name, if any
        int rc;
    } cases[] = {
        {"a member named like the archive, in its folder", "out/x.zqa", &archive, nullptr, 1},
        {"the archive is the folder's order file", "out/.zqa1-order", &as_order, nullptr, 1},
        {"a hard link to the archive under a member's name", "x.zqa", &archive, "x.zqa", 1},
        {"the archive beside the folder", "x.zqa", &archive, nullptr, 0},
    };
    // The first three cases make the archive a file extract would write: a member's target, the
    // order file, or a member's name hard-linked to the archive. Each must fail before writing
    // anything. The fourth, with the archive outside out, succeeds.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Resetting out and removing dir/x.zqa keeps one case's files and hard link from reaching
        // into the next.
        fs::remove_all(dir / "out");
        fs::remove(dir / "x.zqa");
        fs::create_directories(dir / "out");
        spit(dir / c.archive, *c.contents);
        if (c.link)
            fs::create_hard_link(dir / c.archive, dir / "out" / c.link);
        ran r = zq("extract " + p(c.archive) + " " + p("out"));
        EXPECT_EQ(r.rc, c.rc) << r.err;
        // In every case the archive's bytes are unchanged, compared as raw bytes.
        EXPECT_EQ(zqrun::slurp(dir / c.archive), *c.contents);
        if (c.rc == 1) {
            EXPECT_NE(r.err.find("archive being read"), std::string::npos) << r.err;
            // No member of either archive was written.
            EXPECT_FALSE(fs::exists(dir / "out" / "other"));
            EXPECT_FALSE(fs::exists(dir / "out" / "m"));
        } else {
            // With the archive beside out, the member x.zqa is written normally.
            EXPECT_EQ(slurp(dir / "out" / "x.zqa"), "member");
        }
    }
}

TEST_F(ZqtoolDat, ExtractOfAMemberShorterThanRecordedExitsOne)
{
    using namespace zqa1_fixture;
    // A compressed member whose entry claims more than its stream holds.
    const bytes text = make_data(kind::text, 3000, 5);
    const bytes packed = lz(text);
    ASSERT_LT(packed.size(), text.size());
    // t claims 3100 bytes though its stream decodes to 3000. u starts right after t's stream, at
    // 16 + packed.size(), and holds 2 bytes.
    const bytes table = serialise({{"t", 16, 3100}, {"u", static_cast<std::uint32_t>(16 + packed.size()), 2}});
    // body is t's scrambled stream followed by u's.
    bytes body = scramble(packed, record_for("t"));
    const bytes u = scramble(from_string("ok"), record_for("u"));
    body.insert(body.end(), u.begin(), u.end());
    const bytes st = lz(table);
    const auto S = static_cast<std::uint32_t>(table.size());
    // The header counts 2 records, with each value added to its decimal_keys field as in
    // VerifyFindsDamage.
    bytes file = scramble(plain_header(S + decimal_keys.table_size,
                                       static_cast<std::uint32_t>(st.size()) + decimal_keys.stored_size,
                                       2 + decimal_keys.count),
                          header_record);
    file.insert(file.end(), body.begin(), body.end());
    const bytes sst = scramble(st, table_record(S));
    file.insert(file.end(), sst.begin(), sst.end());
    spit(dir / "s.zqa", file);

    ran r = zq("extract " + p("s.zqa") + " " + p("out"));
    // The exit status is 1 and the message gives both sizes, yet extraction does not stop at t.
    EXPECT_EQ(r.rc, 1);
    EXPECT_NE(r.err.find("member 't' decodes to 3000 bytes, recorded 3100"), std::string::npos) << r.err;
    // The folder holds what the archive holds.
    EXPECT_EQ(zqrun::slurp(dir / "out" / "t"), text);
    EXPECT_EQ(slurp(dir / "out" / "u"), "ok");
    EXPECT_EQ(slurp(dir / "out" / ".zqa1-order"), "t\nu\n");
}

// Whatever DIR holds, create ends promptly: an error naming the file, no archive,
// nothing read from a FIFO or a device, nothing of a huge file read at all.
TEST_F(ZqtoolDat, CreateRefusesWhatIsNotAPlainMemberFile)
{
    // Each case adds one entry to src beside the regular member a. create must exit with 1, name
    // the problem in stderr and leave no x.zqa.
    const struct {
        const char* name;
        void (*make)(const fs::path& src);
        const char* says;
    } cases[] = {
        {"a loop of links as a member", [](const fs::path& s) { fs::create_symlink("loop", s / "loop"); },
         "a loop of symbolic links"},
        {"a link to a device as a member", [](const fs::path& s) { fs::create_symlink("/dev/zero", s / "zero"); },
         "not a regular file: a device"},
        {"a FIFO as a member", [](const fs::path& s) { ASSERT_EQ(::mkfifo((s / "fifo").c_str(), 0600), 0); },
         "not a regular file: a FIFO"},
        {"a directory as a member", [](const fs::path& s) { fs::create_directory(s / "sub"); },
         "not a regular file: a directory"},
        {"a file over the format's limit",
         [](const fs::path& s) {
             spit(s / "huge", {});
             // 2^31 + 1 = 2147483649 bytes, one past 2 GiB.
             fs::resize_file(s / "huge", (std::uintmax_t{1} << 31) + 1);  // sparse: nothing on disk
         },
         "larger than 2 GiB"},
        {"a loop of links as the order file",
         [](const fs::path& s) { fs::create_symlink(".zqa1-order", s / ".zqa1-order"); }, "a loop of symbolic links"},
        {"a link to a device as the order file",
         [](const fs::path& s) { fs::create_symlink("/dev/zero", s / ".zqa1-order"); }, "not a regular file: a device"},
        {"a FIFO as the order file",
         [](const fs::path& s) { ASSERT_EQ(::mkfifo((s / ".zqa1-order").c_str(), 0600), 0); },
         "not a regular file: a FIFO"},
        {"a link to nowhere as the order file",
         [](const fs::path& s) { fs::create_symlink("missing", s / ".zqa1-order"); }, "No such file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // src is rebuilt for each case, so entries from earlier cases do not pile up.
        fs::remove_all(dir / "src");
        fs::create_directories(dir / "src");
        spit(dir / "src" / "a", from_string("a member"));
        c.make(dir / "src");
        ran r = zq("create " + p("x.zqa") + " " + p("src"));
        EXPECT_EQ(r.rc, 1);
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        EXPECT_FALSE(fs::exists(dir / "x.zqa"));
    }
}

TEST_F(ZqtoolDat, CreateWritesTheArchiveApartFromItsMembers)
{
    // Each case puts the output where writing it would touch the folder or its members: inside
    // src, reached directly or through src/../src, as a hard or symbolic link to src/a, or as a
    // FIFO.
    const struct {
        const char* name;
        const char* out;
        void (*make)(const fs::path& d);
        const char* says;
    } cases[] = {
        {"inside the folder", "src/x.zqa", [](const fs::path&) {}, "lies inside"},
        {"inside the folder by another path", "src/../src/x.zqa", [](const fs::path&) {}, "lies inside"},
        {"a hard link to a member", "x.zqa", [](const fs::path& d) { fs::create_hard_link(d / "src" / "a", d / "x.zqa"); },
         "is one of the files in"},
        {"a link to a member", "x.zqa", [](const fs::path& d) { fs::create_symlink(d / "src" / "a", d / "x.zqa"); },
         "is one of the files in"},
        {"a FIFO", "x.zqa", [](const fs::path& d) { ASSERT_EQ(::mkfifo((d / "x.zqa").c_str(), 0600), 0); },
         "not a regular file: a FIFO"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(dir / "src");
        fs::remove(dir / "x.zqa");
        fs::create_directories(dir / "src");
        spit(dir / "src" / "a", from_string("a member"));
        // make gets dir, not src, since the output lies beside the folder.
        c.make(dir);
        ran r = zq("create " + p(c.out) + " " + p("src"));
        EXPECT_EQ(r.rc, 1);
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        // src/a keeps its contents, so nothing was written through a link to it.
        EXPECT_EQ(slurp(dir / "src" / "a"), "a member");
        // No archive appears inside src either.
        EXPECT_FALSE(fs::exists(dir / "src" / "x.zqa"));
    }
}
