// zqtool make-payload and payload check on the small demo game, run as a team
// runs them.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <map>
#include <vector>
#include <string>

#include "archive/zqa1_fixture.h"
#include "support/bytes.h"
#include "support/zqtool_run.h"
#include "tools/demogame/demogame.h"

using testutil::bytes;
namespace fs = std::filesystem;

namespace {

using tree = std::map<std::string, bytes>;

// Runs the zqtool command's make-payload and payload check on a small demo game in a scratch
// folder, and checks each run's exit code, output and error text. SetUp writes the original game,
// its translation, a banner and a font file; make and check build the command lines from those
// names. files and times snapshot a folder so a test can show a rerun or a refused run left it
// untouched. archive_form rebuilds the translation as one whole archive to test the second input
// form.
class MakePayload : public zqrun::scratch_test {
protected:
    void SetUp() override
    {
        // The base SetUp runs first because it provides dir, which every path below is built on.
        scratch_test::SetUp();
        demogame::options o;
        o.small = true;
        std::string err;
        // The original game goes to game and the translated one to tr; every test starts from this
        // pair.
        ASSERT_TRUE(demogame::write_game(at("game"), at("tr"), o, &err)) << err;
        zqrun::spit(dir / "banner.txt", testutil::from_string("A banner\n\n"));
        // 5000 bytes of binary test data; the font's content is irrelevant, but it must come back
        // byte for byte in the payload.
        zqrun::spit(dir / "font.bin", testutil::make_data(testutil::kind::binary, 5000, 3));
    }

    std::string at(const std::string& name) const { return (dir / name).string(); }
    // Quoted, so paths with blanks survive the command line.
    std::string q(const std::string& name) const { return zqrun::quoted(at(name)); }

    zqrun::ran zqtool(const std::string& args) const { return zqrun::run(dir, args); }
    // make-payload from game into out, with the banner and font unless told otherwise.
    // make-payload from game into out; font_file "" leaves banner and font to
    // the folder's own payload.txt.
    zqrun::ran make(const std::string& translated, const std::string& out, const std::string& extra = "",
                    const std::string& font_file = "f.ttf") const
    {
        // extra comes right after the output folder, so options such as -j 1 precede --banner and
        // --font.
        std::string args = "make-payload " + q("game") + " " + q(translated) + " " + q(out) + " " + extra;
        // With an empty font_file neither banner nor font is passed, so make-payload must find
        // them in the output folder's own payload.txt, or refuse as in
        // RefusesWhatItCannotStartFrom.
        if (!font_file.empty())
            args += " --banner " + q("banner.txt") + " --font Font " + zqrun::quoted(font_file) + " " + q("font.bin");
        return zqtool(args);
    }
    zqrun::ran check(const std::string& payload, const std::string& translated) const
    {
        return zqtool("payload check " + q(payload) + " " + q("game") + " " + q(translated));
    }

    // Every file under a folder with its bytes, and its modification time.
    tree files(const std::string& name) const
    {
        tree t;
        for (const auto& e : fs::recursive_directory_iterator(dir / name))
            if (e.is_regular_file())
                t[e.path().lexically_relative(dir / name).string()] = zqrun::slurp(e.path());
        return t;
    }
    std::map<std::string, fs::file_time_type> times(const std::string& name) const
    {
        std::map<std::string, fs::file_time_type> t;
        // Keys are full paths and include directories, so this only compares one folder with
        // itself across runs.
        for (const auto& e : fs::recursive_directory_iterator(dir / name))
            t[e.path().string()] = fs::last_write_time(e.path());
        return t;
    }

    // The translation as one whole archive: the game's members, the translated
    // ones in their place, in the game's order.
    void archive_form(const std::string& name) const
    {
        fs::create_directories(dir / name);
        // The executables are copied unchanged from the translation.
        for (const char* exe : {"custom.exe", "zq10.exe"})
            fs::copy_file(dir / "tr" / exe, dir / name / exe);
        // Members keep the game's order; each one with a same-named file in tr/dat takes that
        // file's bytes instead.
        std::vector<zqa1_fixture::named> members = zqa1_fixture::read_all(zqrun::slurp(dir / "game/zq10.dat"));
        for (auto& m : members)
            if (fs::exists(dir / "tr/dat" / m.name))
                m.data = zqrun::slurp(dir / "tr/dat" / m.name);
        // Only zq10.dat is written, with no dat folder, which is the whole-archive form.
        zqrun::spit(dir / name / "zq10.dat", zqa1_fixture::build(members));
    }
};

std::size_t count(const std::string& s, const std::string& what)
{
    std::size_t n = 0;
    // The search resumes one byte after each hit, so overlapping hits count: "aaa" holds "aa"
    // twice.
    for (std::size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + 1))
        ++n;
    return n;
}

TEST_F(MakePayload, BothFormsMakeOnePayloadThatChecks)
{
    // One worker thread; the second run uses three, and the outputs must still match.
    zqrun::ran r = make("tr", "out", "-j 1");
    ASSERT_EQ(r.rc, 0) << r.err;
    // Six members and the two executables changed: a line for each, and the total.
    EXPECT_EQ(count(r.out, " bytes, patch "), 8u) << r.out;
    EXPECT_NE(r.out.find("ext custom.exe: 4096 -> 4096 bytes, patch "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("dat title.bmp: "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("8 patch(es): "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("8 made, 0 reused"), std::string::npos) << r.out;
    // Each entry in the manifest is a kind, a member name and the patch file's path inside the
    // payload.
    std::string manifest = zqrun::slurp_text(dir / "out/payload.txt");
    EXPECT_NE(manifest.find("\next custom.exe ext/custom.exe.zqp\next zq10.exe ext/zq10.exe.zqp\n"),
              std::string::npos)
        << manifest;
    EXPECT_NE(manifest.find("\ndat credits.txt dat/credits.txt.zqp\n"), std::string::npos) << manifest;
    EXPECT_NE(manifest.find("\nfont Font f.ttf f.ttf\n"), std::string::npos) << manifest;
    // The font file is copied verbatim into the payload under its given file name.
    EXPECT_EQ(zqrun::slurp(dir / "out/f.ttf"), zqrun::slurp(dir / "font.bin"));

    // The whole archive as TRANSLATED, on three threads: the same bytes.
    archive_form("whole");
    r = make("whole", "out2", "-j3");
    ASSERT_EQ(r.rc, 0) << r.err;
    // The byte-for-byte equality shows that neither the input form nor the thread count changes
    // what is written.
    EXPECT_EQ(files("out"), files("out2"));

    for (const char* form : {"tr", "whole"}) {
        SCOPED_TRACE(form);
        zqrun::ran c = check("out", form);
        EXPECT_EQ(c.rc, 0) << c.out << c.err;
        // Of the game's 17 members, 6 are patched; both translation forms must pass the check.
        EXPECT_NE(c.out.find("6 patched member(s) of 17"), std::string::npos) << c.out;
    }
}

TEST_F(MakePayload, RerunReusesPatchesAndLeavesAnUnchangedFolderAlone)
{
    ASSERT_EQ(make("tr", "out").rc, 0);
    const tree before = files("out");
    const auto when = times("out");

    // Banner and font come from the folder's own payload.txt now.
    zqrun::ran r = make("tr", "out", "", "");
    ASSERT_EQ(r.rc, 0) << r.err;
    EXPECT_EQ(count(r.out, "(reused)"), 8u) << r.out;
    EXPECT_NE(r.out.find("0 made, 8 reused"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(" unchanged\n"), std::string::npos) << r.out;
    EXPECT_EQ(files("out"), before);
    // Equal modification times show that nothing was rewritten, not merely rewritten with the same
    // bytes.
    EXPECT_EQ(times("out"), when);

    // One member changed: only its patch is made again; files make-payload
    // does not write stay.
    zqrun::spit(dir / "out/NOTES.txt", testutil::from_string("ours"));
    bytes scene = zqrun::slurp(dir / "tr/dat/scene002.txt");
    // One appended byte changes the target size, so its line must report the new size,
    // scene.size().
    scene.push_back('!');
    zqrun::spit(dir / "tr/dat/scene002.txt", scene);
    r = make("tr", "out", "", "");
    ASSERT_EQ(r.rc, 0) << r.err;
    EXPECT_NE(r.out.find("1 made, 7 reused"), std::string::npos) << r.out;
    std::string line = r.out.substr(r.out.find("dat scene002.txt: "));
    line = line.substr(0, line.find('\n'));
    EXPECT_NE(line.find(" -> " + std::to_string(scene.size()) + " bytes, patch "), std::string::npos) << r.out;
    EXPECT_FALSE(line.ends_with("(reused)")) << r.out;
    EXPECT_EQ(zqrun::slurp_text(dir / "out/NOTES.txt"), "ours");
    EXPECT_EQ(check("out", "tr").rc, 0);

    // A kept patch that no longer gives its target is made again, not reused.
    bytes patch = zqrun::slurp(dir / "out/dat/title.bmp.zqp");
    // Flipping a byte in the middle of the stored patch must make reuse reject it; only this patch
    // is then made again.
    patch[patch.size() / 2] ^= 0x55;
    zqrun::spit(dir / "out/dat/title.bmp.zqp", patch);
    r = make("tr", "out", "", "");
    ASSERT_EQ(r.rc, 0) << r.err;
    EXPECT_NE(r.out.find("1 made, 7 reused"), std::string::npos) << r.out;
    line = r.out.substr(r.out.find("dat title.bmp:"));
    EXPECT_FALSE(line.substr(0, line.find('\n')).ends_with("(reused)")) << r.out;
    EXPECT_EQ(check("out", "tr").rc, 0);
}

// Every problem is listed, and OUTDIR stays as it was.
TEST_F(MakePayload, ProblemsAreListedAndTheFolderKept)
{
    ASSERT_EQ(make("tr", "out").rc, 0);
    const tree before = files("out");
    struct {
        const char* name;
        std::function<void(const fs::path&)> spoil;
        std::vector<std::string> said;
        // Defaults to a valid name; the last two cases override it with a bad one.
        const char* font_file = "f.ttf";
    } cases[] = {
        {"members the game lacks",
         [](const fs::path& d) {
             zqrun::spit(d / "tr/dat/new.txt", {'x'});
             zqrun::spit(d / "tr/dat/bgm 01.ogg", {'y'});
         },
         {"tr/dat/new.txt: ORIGINAL's zq10.dat has no member 'new.txt'",
          "tr/dat/bgm 01.ogg: ORIGINAL's zq10.dat has no member 'bgm 01.ogg'", "2 problem(s)"}},
        {"a FIFO and a folder among the members",
         [](const fs::path& d) {
             // A fatal assertion inside the lambda returns only from the lambda, so the case loop
             // continues.
             ASSERT_EQ(mkfifo((d / "tr/dat/pipe").c_str(), 0600), 0);
             fs::create_directory(d / "tr/dat/sub");
         },
         {"tr/dat/pipe: not a regular file", "tr/dat/sub: not a regular file"}},
        {"an executable only TRANSLATED has", [](const fs::path& d) { fs::remove(d / "game/zq10.exe"); },
         {"tr/zq10.exe: ORIGINAL has no zq10.exe to patch"}},
        {"both archive forms", [](const fs::path& d) { fs::copy_file(d / "game/zq10.dat", d / "tr/zq10.dat"); },
         {"holds both zq10.dat and dat/"}},
        {"a name the game's archive holds twice",
         [](const fs::path& d) {
             // The game's archive is replaced with one that holds a.txt twice.
             zqrun::spit(d / "game/zq10.dat",
                         zqa1_fixture::assemble({{"a.txt", {'1'}}, {"credits.txt", {'2'}}, {"a.txt", {'3'}}}));
         },
         {"member name 'a.txt' occurs more than once"}},
        {"a translated archive without a member of the game's",
         [](const fs::path& d) {
             fs::remove_all(d / "tr/dat");
             auto members = zqa1_fixture::read_all(zqrun::slurp(d / "game/zq10.dat"));
             // The game's last member is dropped and an unknown member is added, giving one
             // missing member and one extra.
             members.pop_back();
             members.push_back({"extra.bin", {'e'}});
             zqrun::spit(d / "tr/zq10.dat", zqa1_fixture::build(members));
         },
         {"lacks the member", "of ORIGINAL's zq10.dat", "member 'extra.bin' is not in ORIGINAL's zq10.dat"}},
        {"a font over a game file", [](const fs::path&) {}, {"font file name 'ZQ10.dat' is a game file"}, "ZQ10.dat"},
        {"a font in a subfolder", [](const fs::path&) {}, {"font file name 'x/f.ttf' is not a plain file name"},
         "x/f.ttf"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case rebuilds game and tr from scratch, so one case's spoiling cannot reach the
        // next; out keeps the first run's payload.
        fs::remove_all(dir / "game");
        fs::remove_all(dir / "tr");
        demogame::options o;
        o.small = true;
        std::string err;
        ASSERT_TRUE(demogame::write_game(at("game"), at("tr"), o, &err)) << err;
        c.spoil(dir);
        zqrun::ran r = make("tr", "out", "", c.font_file);
        EXPECT_EQ(r.rc, 1) << r.out << r.err;
        for (const std::string& s : c.said)
            EXPECT_NE(r.err.find(s), std::string::npos) << s << "\n" << r.err;
        EXPECT_NE(r.err.find("is left as it was"), std::string::npos) << r.err;
        // A refused run must leave the earlier payload exactly as it was.
        EXPECT_EQ(files("out"), before);
    }
}

TEST_F(MakePayload, RefusesWhatItCannotStartFrom)
{
    // The new folder has no payload.txt and no flags are given, so the missing banner is reported
    // first.
    zqrun::ran r = make("tr", "new", "", "");
    EXPECT_EQ(r.rc, 1);
    EXPECT_NE(r.err.find("no banner: give --banner FILE"), std::string::npos) << r.err;
    r = zqtool("make-payload " + q("game") + " " + q("tr") + " " + q("new") + " --banner " + q("banner.txt"));
    EXPECT_EQ(r.rc, 1);
    EXPECT_NE(r.err.find("no font: give --font NAME FILENAME FONTFILE"), std::string::npos) << r.err;
    // Neither refused run may create the output folder.
    EXPECT_FALSE(fs::exists(dir / "new"));

    // A folder of other files is never replaced; nor one that holds the game.
    r = zqtool("make-payload " + q("game") + " " + q("tr") + " " + zqrun::quoted(dir.string()) + " --banner " +
               q("banner.txt") + " --font F f.ttf " + q("font.bin"));
    EXPECT_EQ(r.rc, 1);
    EXPECT_NE(r.err.find("holds files but no payload.txt"), std::string::npos) << r.err;
    // With a payload.txt the folder now looks like a payload, but it is refused anyway because it
    // contains game.
    zqrun::spit(dir / "payload.txt", testutil::from_string("banner banner.txt\n"));
    r = zqtool("make-payload " + q("game") + " " + q("tr") + " " + zqrun::quoted(dir.string()));
    EXPECT_EQ(r.rc, 1);
    EXPECT_NE(r.err.find("game, which make-payload reads"), std::string::npos) << r.err;
    EXPECT_TRUE(fs::exists(dir / "game/zq10.dat"));
}

// A member name with a blank or a control byte is written quoted, and its patch
// file gets a number for a name.
TEST_F(MakePayload, NamesWithBlanksAndControlBytes)
{
    const std::string odd = "bgm 01.ogg", tab = "tab\tname";
    for (const char* side : {"game", "tr2"}) {
        fs::create_directories(dir / side);
        bool tr = side == std::string("tr2");
        // plain.txt is identical on both sides, while the blank-named and tab-named members
        // differ, so two patches are made.
        zqrun::spit(dir / side / "zq10.dat",
                    zqa1_fixture::build({{"plain.txt", testutil::from_string("unchanged")},
                                         {odd, testutil::from_string(tr ? "music, translated" : "music")},
                                         {tab, testutil::from_string(tr ? "TAB" : "tab")}}));
    }
    zqrun::ran r = make("tr2", "out");
    ASSERT_EQ(r.rc, 0) << r.err;
    // "music" is 5 bytes and "music, translated" is 17.
    EXPECT_NE(r.out.find("dat \"bgm 01.ogg\": 5 -> 17 bytes"), std::string::npos) << r.out;
    std::string manifest = zqrun::slurp_text(dir / "out/payload.txt");
    // Odd names are quoted, with the tab written as \x09, and their patch files are numbered ~1
    // and ~2 in manifest order.
    EXPECT_NE(manifest.find("\ndat \"bgm 01.ogg\" dat/~1.zqp\ndat \"tab\\x09name\" dat/~2.zqp\n"), std::string::npos)
        << manifest;
    zqrun::ran c = check("out", "tr2");
    EXPECT_EQ(c.rc, 0) << c.out << c.err;
}

TEST_F(MakePayload, PayloadCheckNamesEveryDifference)
{
    ASSERT_EQ(make("tr", "out").rc, 0);
    // One member's patch in place of another's, and an executable left out.
    fs::copy_file(dir / "out/dat/scene003.txt.zqp", dir / "out/dat/scene001.txt.zqp",
                  fs::copy_options::overwrite_existing);
    std::string manifest = zqrun::slurp_text(dir / "out/payload.txt");
    // Removes the ext zq10.exe line up to and including its newline; the length is the newline's
    // position plus one minus the start.
    manifest.erase(manifest.find("ext zq10.exe"), manifest.find('\n', manifest.find("ext zq10.exe")) + 1 -
                                                        manifest.find("ext zq10.exe"));
    zqrun::spit(dir / "out/payload.txt", testutil::from_string(manifest));

    zqrun::ran c = check("out", "tr");
    EXPECT_EQ(c.rc, 1) << c.out << c.err;
    EXPECT_NE(c.out.find("log: 'scene001.txt...Error!'"), std::string::npos) << c.out;
    EXPECT_NE(c.out.find("zq10e.dat: member 'scene001.txt' does not decode to TRANSLATED's"), std::string::npos)
        << c.out;
    EXPECT_NE(c.out.find("tr/zq10.exe differs from ORIGINAL's, and the payload has no patch for it"),
              std::string::npos)
        << c.out;
    EXPECT_NE(c.out.find("not \"Patch successful!\""), std::string::npos) << c.out;
    // The summary must count every difference found, not stop at the first.
    EXPECT_NE(c.out.find("payload check: 4 difference(s)"), std::string::npos) << c.out;
}

}  // namespace
