// The payload folder's manifest and its compiler.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include "run/run_fixture.h"
#include "tools/patchfile.h"
#include "tools/payload/compile.h"
#include "tools/payload/manifest.h"

using namespace run_fixture;

namespace {

// The same patch in the first file layout: magic ZQP1 and no target CRC.
bytes first_layout(bytes file)
{
    // Byte 3 of the magic becomes '1', turning the magic into ZQP1.
    file[3] = '1';
    // Bytes 16 to 19 hold the target CRC-32 in the current layout; erasing them shifts everything
    // after back by four, as the first layout has it.
    file.erase(file.begin() + 16, file.begin() + 20);
    return file;
}

TEST(Manifest, ReadsEveryKindOfLine)
{
    payload::manifest m;
    payload::parse_error err;
    ASSERT_TRUE(payload::parse_manifest("# demo\r\n"
                                        "\n"
                                        "banner   banner.txt\r\n"
                                        "  # indented comment\n"
                                        "ext custom.exe\text/custom.zqp\n"
                                        "dat zz.txt dat/zz.zqp\n"
                                        "dat B.txt dat/b.zqp\n"
                                        "ext zq10.exe ext/zq10.zqp\n"
                                        "dat a.txt dat/a.zqp\n"
                                        "font Font font.ttf files/font.ttf",
                                        m, &err))
        << err.line << ": " << err.message;
    EXPECT_EQ(m.banner_path, "banner.txt");
    EXPECT_EQ(m.banner_line, 3);
    ASSERT_EQ(m.ext.size(), 2u);
    EXPECT_EQ(m.ext[0].name, "custom.exe");  // in file order
    EXPECT_EQ(m.ext[0].path, "ext/custom.zqp");
    EXPECT_EQ(m.ext[0].line, 5);
    EXPECT_EQ(m.ext[1].name, "zq10.exe");
    ASSERT_EQ(m.dat.size(), 3u);
    // The entries are sorted by byte value: 'B' (0x42) comes before 'a' (0x61), so B.txt is first,
    // though it comes after zz.txt in the file.
    EXPECT_EQ(m.dat[0].name, "B.txt");  // in byte order
    EXPECT_EQ(m.dat[1].name, "a.txt");
    EXPECT_EQ(m.dat[1].line, 9);
    EXPECT_EQ(m.dat[2].name, "zz.txt");
    ASSERT_EQ(m.fonts.size(), 1u);
    EXPECT_EQ(m.fonts[0].name, "Font");
    EXPECT_EQ(m.fonts[0].filename, "font.ttf");
    EXPECT_EQ(m.fonts[0].path, "files/font.ttf");
}

TEST(Manifest, RefusesWithTheLineAndTheCause)
{
    struct {
        const char* name;
        std::string text;
        int line;
        const char* cause;
    } cases[] = {
        {"unknown keyword", "banner b\npatch x y\n", 2, "unknown keyword 'patch'"},
        {"too few fields", "banner b\ndat x\n", 2, "expected 'dat NAME PATCHFILE'"},
        {"too many fields", "banner b\nfont a b c d\n", 2, "expected 'font NAME FILENAME FONTFILE'"},
        {"duplicate member", "banner b\ndat x p1\n\ndat x p2\n", 4, "duplicate dat name 'x'"},
        {"duplicate executable", "ext a.exe p\next a.exe q\nbanner b\n", 2, "duplicate ext name 'a.exe'"},
        {"duplicate font file", "banner b\nfont A f.ttf x\nfont B f.ttf y\n", 3,
         "font file name 'f.ttf' is also the font file name of line 2"},
        {"second banner", "banner a\nbanner b\n", 2, "second banner line"},
        {"no banner", "dat x y\n", 0, "no banner line"},
        {"nul byte", std::string("banner b\ndat x\0 y\n", 17), 2, "NUL byte"},
        {"name without a stem", "banner b\next .exe p\n", 2, "begins with '.'"},
        {"unclosed quote", "banner b\ndat \"bgm 01.ogg p\n", 2, "without its closing quote"},
        {"quote then text", "banner b\ndat \"bgm\"01 p\n", 2, "no blank after the closing quote"},
        {"unknown escape", "banner b\ndat \"a\\nb\" p\n", 2, "a backslash in a quoted field"},
        {"short hex escape", "banner b\ndat \"a\\x4\" p\n", 2, "a backslash in a quoted field"},
        {"escaped nul", "banner b\ndat \"a\\x00\" p\n", 2, "\\x00"},
        {"empty path", "banner b\ndat a \"\"\n", 2, "an empty path"},
        {"empty font name", "banner b\nfont \"\" f.ttf x\n", 2, "an empty font name"},
    };
    // The NUL case builds its string with an explicit length, as a C string would end at the NUL.
    // A short \x escape such as \x4 is refused like an unknown escape, while \x00 has a message of
    // its own.
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        payload::manifest m;
        payload::parse_error err;
        EXPECT_FALSE(payload::parse_manifest(c.text, m, &err));
        EXPECT_EQ(err.line, c.line);
        EXPECT_NE(err.message.find(c.cause), std::string::npos) << err.message;
    }
}

TEST(Manifest, QuotedFieldsHoldAnyByteButNul)
{
    payload::manifest m;
    payload::parse_error err;
    ASSERT_TRUE(payload::parse_manifest("banner \"my banner.txt\"\r\n"
                                        "dat \"bgm 01.ogg\" \"dat/bgm 01.ogg.zqp\"\n"
                                        "dat \"q\\\"b\\\\\\x0a\\x7F#\\xff\" d/q.zqp\n"
                                        "dat \"\" d/empty-name.zqp\n"
                                        // Unquoted fields stay as they always were, backslashes included.
                                        "dat a\\b x\"y.zqp\n"
                                        "font \"My Font\" \"My Font.ttf\" \"fonts/My Font.ttf\"\n",
                                        m, &err))
        << err.line << ": " << err.message;
    EXPECT_EQ(m.banner_path, "my banner.txt");
    ASSERT_EQ(m.dat.size(), 4u);
    // The empty name sorts first, then a\b, bgm 01.ogg and the q name, by byte value.
    EXPECT_EQ(m.dat[0].name, "");
    EXPECT_EQ(m.dat[1].name, "a\\b");
    EXPECT_EQ(m.dat[1].path, "x\"y.zqp");
    EXPECT_EQ(m.dat[2].name, "bgm 01.ogg");
    EXPECT_EQ(m.dat[2].path, "dat/bgm 01.ogg.zqp");
    EXPECT_EQ(m.dat[3].name, "q\"b\\\n\x7F#\xFF");
    ASSERT_EQ(m.fonts.size(), 1u);
    EXPECT_EQ(m.fonts[0].filename, "My Font.ttf");

    // Written out, fields are quoted only where they must be, and read back the same.
    std::string text = payload::format_manifest(m);
    EXPECT_NE(text.find("dat \"\" d/empty-name.zqp\n"), std::string::npos) << text;
    // In the quoted name, the line break is written back as \x0A in capitals and 0x7F stays
    // escaped, while 0xFF is written as the raw byte.
    EXPECT_NE(text.find("dat \"q\\\"b\\\\\\x0A\\x7F#\xFF\" d/q.zqp\n"), std::string::npos) << text;
    EXPECT_NE(text.find("dat a\\b x\"y.zqp\n"), std::string::npos) << text;
    payload::manifest again;
    ASSERT_TRUE(payload::parse_manifest(text, again, &err)) << err.message;
    ASSERT_EQ(again.dat.size(), m.dat.size());
    for (std::size_t i = 0; i < m.dat.size(); ++i) {
        EXPECT_EQ(again.dat[i].name, m.dat[i].name);
        EXPECT_EQ(again.dat[i].path, m.dat[i].path);
    }
}

// Whatever the payload says, the run writes plain files of the game folder and
// none of the files it reads or writes otherwise, ignoring case as Windows does.
TEST(Manifest, RefusesRunNamesThatLeaveTheFolderOrMeetAnotherFile)
{
    struct {
        const char* name;
        std::string line;
        const char* cause;
    } cases[] = {
        {"font into a subfolder", "font F sub/f.ttf f", "font file name 'sub/f.ttf' is not a plain file name"},
        {"font in a Windows subfolder", "font F sub\\f.ttf f", "path separator"},
        {"font up a folder", "font F ..\\f.ttf f", "\"..\""},
        {"font named ..", "font F .. f", "\"..\""},
        {"font on a drive", "font F C:f.ttf f", "drive or a stream"},
        {"font as a stream of a game file", "font F zq10.dat:x f", "drive or a stream"},
        {"font with a control byte", "font F \"f\\x0a.ttf\" f", "control byte"},
        {"font with a trailing dot", "font F custom.exe. f", "ends in a dot"},
        {"font with a trailing space", "font F \"custom.exe \" f", "ends in a dot or a space"},
        {"font on a device", "font F nul.ttf f", "device name"},
        {"font on a numbered device", "font F COM1 f", "device name"},
        {"font with a reserved character", "font F f?.ttf f", "Windows reserves"},
        {"font over a game file", "font F zq10.dat f", "'zq10.dat' is a game file"},
        {"font over a game file in capitals", "font F CUSTOM.EXE f", "is a game file"},
        {"font over the new archive", "font F ZQ10e.dat f", "is also the new archive"},
        {"font over an executable's output", "font F custom_e.exe f", "the output of custom.exe"},
        {"font over an ext input", "ext game.bin p\nfont F GAME.BIN f", "the ext name of line 2"},
        {"font over an ext output", "ext setup p\nfont F setup_e f", "is also the output of line 2"},
        {"two fonts in one file", "font A f.ttf x\nfont B F.TTF y", "the font file name of line 2"},
        {"font as a temporary file", "font F .oskavel-0123abcd.tmp f", "begins with '.oskavel-'"},
        {"font as the lock", "font F .oskavel-lock f", "'.oskavel-lock' begins with '.oskavel-', which the run keeps"},
        {"font of the run's prefix in capitals", "font F .OSKAVEL-font.ttf f", "begins with '.oskavel-'"},
        {"empty ext name", "ext \"\" p", "an empty name"},
        {"ext in a subfolder", "ext bin/game.exe p", "path separator"},
        {"ext output over the archive", "ext zq10.dat p", "would write 'zq10e.dat', which is the new archive"},
        {"two ext with one output", "ext ab.x p\next ab_.x q", "would write 'ab_e.x', which is the output of line 2"},
        {"ext writing another's output", "ext custom_.exe p", "the output of custom.exe"},
        {"ext output over a font", "font F setup_e f\next setup p", "'setup_e' is also the output of line 3"},
        {"ext output over another ext", "ext Game p\next Game_e p", "'Game_e', which is the ext name of line 3"},
        {"ext twice by case", "ext custom.exe p\next Custom.EXE q", "the ext name of line 2"},
        {"ext reading the new archive", "ext zq10e.dat p", "a file the run writes: the new archive"},
        {"ext reading an output", "ext zq10e.exe p", "a file the run writes: the output of zq10.exe"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        payload::manifest m;
        payload::parse_error err;
        EXPECT_FALSE(payload::parse_manifest("banner b\n" + c.line + "\n", m, &err));
        EXPECT_GE(err.line, 2);
        EXPECT_NE(err.message.find(c.cause), std::string::npos) << err.message;
    }
    // The two executables and their own outputs, fonts of their own names.
    payload::manifest m;
    payload::parse_error err;
    // These are allowed by contrast: game executables as ext inputs, a font name without the
    // leading dot, and dat names such as zq10.dat and custom_e.exe, which are not checked against
    // the folder's files.
    EXPECT_TRUE(payload::parse_manifest("banner b\next custom.exe p\next zq10.exe q\nfont F \"My Font.ttf\" f\n"
                                        "font G oskavel-lock g\n"
                                        "dat zq10.dat r\ndat custom_e.exe s\n",
                                        m, &err))
        << err.message;
}

class PayloadCompiler : public game_dir {
protected:
    // A folder with one patch of each kind and a font; tests then break one thing.
    void SetUp() override
    {
        game_dir::SetUp();
        make_folder();
    }
    void make_folder()
    {
        // Clearing p and out first lets the error loop rebuild the folder between cases, with no
        // output of an earlier case left over.
        fs::remove_all("p");
        fs::remove_all("out");
        fs::create_directories("p/dat");
        write_file("p/banner.txt", std::string("Banner \"quoted\" \\ ?\?=\nline two\n\n"));
        write_file("p/font.bin", testutil::make_data(testutil::kind::binary, 3000, 51));
        write_patch("p/custom.zqp", "MZ old", "MZ new");
        write_patch("p/dat/a.zqp", "aaa", "AAAA");
        // b.txt's target is empty, and empty.zqp has an empty source and target, so zero-length
        // results go through the compiler too.
        write_patch("p/dat/b.zqp", "b", "");
        write_patch("p/dat/empty.zqp", "", "");
        // The dat names are listed out of order to check sorting: a.b comes before a_b because '.'
        // (0x2E) sorts below '_' (0x5F), and both come before b.txt.
        write_file("p/payload.txt", std::string("banner banner.txt\n"
                                                "ext custom.exe custom.zqp\n"
                                                "dat b.txt dat/b.zqp\n"
                                                "dat a.b dat/a.zqp\n"
                                                "dat a_b dat/empty.zqp\n"
                                                "font My ROZaveriz.ttf font.bin\n"));
    }
    // An ASSERT inside this void helper only leaves the helper; the test goes on and fails through
    // the recorded assertion.
    void write_patch(const char* path, const std::string& from, const std::string& to)
    {
        patchfile p;
        std::string err;
        bytes s = testutil::from_string(from), t = testutil::from_string(to);
        ASSERT_TRUE(patchfile_make(s.data(), static_cast<std::uint32_t>(s.size()), t.data(),
                                   static_cast<std::uint32_t>(t.size()), &p, nullptr, &err));
        ASSERT_TRUE(patchfile_write(path, p, &err)) << err;
    }
    // Expects the compile to fail, and hands back its message for a prefix check.
    std::string compile_error()
    {
        std::string err;
        EXPECT_FALSE(payload::compile_payload("p", "out", &err));
        return err;
    }
    std::string text(const char* path)
    {
        bytes b = read_file(path);
        return std::string(b.begin(), b.end());
    }
};

TEST_F(PayloadCompiler, WritesTheTwoModules)
{
    std::string err;
    ASSERT_TRUE(payload::compile_payload("p", "out", &err)) << err;
    std::string pd = text("out/patchdata.cpp");
    std::string fd = text("out/fontdata.cpp");
    EXPECT_NE(pd.find("const std::uint32_t patch_ext_size = 1;"), std::string::npos);
    EXPECT_NE(pd.find("const std::uint32_t patch_dat_size = 3;"), std::string::npos);
    // Sorted; arrays named by their index, names only in string literals.
    EXPECT_NE(pd.find("{\"custom.exe\", patch_ext_0,"), std::string::npos) << pd;
    std::size_t a_dot = pd.find("{\"a.b\", patch_dat_0,");
    std::size_t a_under = pd.find("{\"a_b\", patch_dat_1,");
    std::size_t b_txt = pd.find("{\"b.txt\", patch_dat_2,");
    ASSERT_NE(a_dot, std::string::npos) << pd;
    ASSERT_NE(a_under, std::string::npos) << pd;
    ASSERT_NE(b_txt, std::string::npos) << pd;
    EXPECT_LT(a_dot, a_under);
    EXPECT_LT(a_under, b_txt);
    // The targets' CRCs in table order: "AAAA", "", "" (a.b, a_b, b.txt).
    EXPECT_NE(pd.find("const std::uint32_t patch_dat_crc[3] = {\n    0x9B0D08F1u, 0x00000000u, 0x00000000u,\n};"),
              std::string::npos)
        << pd;
    // The banner escaped so that it compiles to the same bytes.
    EXPECT_NE(pd.find(R"("Banner \"quoted\" \\ \?\?=\n")"), std::string::npos) << pd;
    EXPECT_NE(pd.find("const char* const info = banner;"), std::string::npos);
    // The font entry carries its manifest name, its file name and its size, the 3000 bytes made in
    // make_folder; its data array is named by index, like the patches.
    EXPECT_NE(fd.find("{\"My\", \"ROZaveriz.ttf\", font_0, 3000u,"), std::string::npos) << fd;
}

TEST_F(PayloadCompiler, NamesTheFileAndLineOfEveryError)
{
    struct {
        const char* name;
        std::function<void()> spoil;
        const char* expected;
    } cases[] = {
        {"missing patch", [] { fs::remove("p/dat/a.zqp"); }, "p/payload.txt:4: dat/a.zqp: cannot be read"},
        {"bad header", [] { write_file("p/custom.zqp", std::string("ZQP3 and more than twenty bytes")); },
         "p/payload.txt:2: custom.zqp: not a patch file"},
        {"short patch", [] { write_file("p/dat/b.zqp", std::string("ZQP2")); }, "p/payload.txt:3: dat/b.zqp: too short"},
        // A clean stream of 11 bytes under a header that promises 12.
        {"stream ends short",
         [] {
             write_file("p/dat/a.zqp", patchfile_bytes({{3, 12, 586, 0, true, 0},
                                                        testutil::from_hex("03 00 01 81 A0 4B 00 81 20 00")}));
         },
         "p/payload.txt:4: dat/a.zqp: the patch stream makes 11 bytes, not its target_size of 12"},
        {"stream broken",
         [] { write_file("p/dat/a.zqp", patchfile_bytes({{3, 4, 586, 0, true, 0}, testutil::from_hex("04 00 00 00")})); },
         "p/payload.txt:4: dat/a.zqp: the patch stream is damaged"},
        {"first layout", [] { write_file("p/dat/a.zqp", first_layout(read_file("p/dat/a.zqp"))); },
         "p/payload.txt:4: dat/a.zqp: a ZQP1 patch file has no target CRC-32"},
        {"missing font", [] { fs::remove("p/font.bin"); }, "p/payload.txt:6: font.bin: cannot be read"},
        {"missing banner", [] { fs::remove("p/banner.txt"); }, "p/payload.txt:1: banner.txt: cannot be read"},
        {"nul in banner", [] { write_file("p/banner.txt", bytes{'a', 0, 'b'}); },
         "p/payload.txt:1: banner.txt: banner holds a NUL byte"},
        {"unknown keyword", [] { write_file("p/payload.txt", std::string("banner banner.txt\nfnt a b c\n")); },
         "p/payload.txt:2: unknown keyword 'fnt'"},
        {"duplicate", [] { write_file("p/payload.txt", std::string("banner banner.txt\ndat a x\ndat a y\n")); },
         "p/payload.txt:3: duplicate dat name 'a'"},
        {"no manifest", [] { fs::remove("p/payload.txt"); }, "p/payload.txt: cannot be read"},
        // What stands where a file should be is refused from its type: no exception, no wait on a FIFO.
        {"patch is a folder",
         [] {
             // The file is removed first so a folder can be made at its name.
             fs::remove("p/dat/a.zqp");
             fs::create_directory("p/dat/a.zqp");
         },
         "p/payload.txt:4: dat/a.zqp: cannot be read: a folder, not a file"},
        {"patch is a FIFO",
         [] {
             fs::remove("p/dat/b.zqp");
             ASSERT_EQ(mkfifo("p/dat/b.zqp", 0600), 0);
         },
         "p/payload.txt:3: dat/b.zqp: cannot be read: not a regular file"},
        {"font is a FIFO",
         [] {
             fs::remove("p/font.bin");
             ASSERT_EQ(mkfifo("p/font.bin", 0600), 0);
         },
         "p/payload.txt:6: font.bin: cannot be read: not a regular file"},
        {"banner is a folder",
         [] {
             fs::remove("p/banner.txt");
             fs::create_directory("p/banner.txt");
         },
         "p/payload.txt:1: banner.txt: cannot be read: a folder, not a file"},
        {"manifest is a FIFO",
         [] {
             fs::remove("p/payload.txt");
             ASSERT_EQ(mkfifo("p/payload.txt", 0600), 0);
         },
         "p/payload.txt: cannot be read: not a regular file"},
        {"patch is a link loop",
         [] {
             fs::remove("p/custom.zqp");
             // The link names itself, so resolving it fails with ELOOP, whose message text the
             // expected line ends with.
             fs::create_symlink("custom.zqp", "p/custom.zqp");
         },
         "p/payload.txt:2: custom.zqp: cannot be read: Too many levels of symbolic links"},
        {"patch is a dangling link",
         [] {
             fs::remove("p/custom.zqp");
             // The link points to a file that does not exist; "No such file" is the start of the
             // system's message for ENOENT.
             fs::create_symlink("nowhere.zqp", "p/custom.zqp");
         },
         "p/payload.txt:2: custom.zqp: cannot be read: No such file"},
        {"empty font", [] { write_file("p/font.bin", bytes{}); }, "p/payload.txt:6: font.bin: the font file is empty"},
        {"font over a game file",
         [] {
             write_file("p/payload.txt",
                        std::string("banner banner.txt\next custom.exe custom.zqp\nfont My Custom.exe font.bin\n"));
         },
         "p/payload.txt:3: font file name 'Custom.exe' is a game file"},
        {"font outside the folder",
         [] { write_file("p/payload.txt", std::string("banner banner.txt\nfont My ../f.ttf font.bin\n")); },
         "p/payload.txt:2: font file name '../f.ttf' is not a plain file name"},
        {"ext outside the folder",
         [] { write_file("p/payload.txt", std::string("banner banner.txt\next ..\\custom.exe custom.zqp\n")); },
         "p/payload.txt:2: ext name '..\\custom.exe' is not a plain file name"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        make_folder();
        c.spoil();
        // The second compile_error call only builds the message shown when the prefix check fails,
        // and it adds its own expectation that the compile fails.
        EXPECT_TRUE(compile_error().starts_with(c.expected)) << compile_error();
        // A failed compile leaves no patchdata.cpp in out, which make_folder removed before the
        // case.
        EXPECT_FALSE(fs::exists("out/patchdata.cpp"));
    }
}

// A file the tests cannot take away from root: skipped there, as it cannot fail.
TEST_F(PayloadCompiler, NamesAnUnreadablePatch)
{
    if (geteuid() == 0)
        GTEST_SKIP() << "root reads files whatever their mode";
    fs::permissions("p/dat/a.zqp", fs::perms::none);
    EXPECT_TRUE(compile_error().starts_with("p/payload.txt:4: dat/a.zqp: cannot be read: Permission denied"))
        << compile_error();
}

// The folder's path may hold any byte, a line break and code included: the
// generated modules are the same from any path.
TEST_F(PayloadCompiler, TheFolderPathNeverReachesTheCode)
{
    std::string err;
    ASSERT_TRUE(payload::compile_payload("p", "out", &err)) << err;
    const std::string odd = "p \"\\\n#error injected\n?\?=\n";
    fs::rename("p", odd);
    // It is compiled into a second folder so the two sets of modules can be compared byte for
    // byte.
    ASSERT_TRUE(payload::compile_payload(odd, "out2", &err)) << err;
    for (const char* module : {"patchdata.cpp", "fontdata.cpp"}) {
        SCOPED_TRACE(module);
        EXPECT_EQ(read_file(fs::path("out") / module), read_file(fs::path("out2") / module));
        // The directive's word appears nowhere, so neither a comment nor a string in the module
        // carries the path.
        EXPECT_EQ(text((std::string("out2/") + module).c_str()).find("injected"), std::string::npos);
    }
}

}  // namespace
