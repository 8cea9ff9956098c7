// The payload folder's manifest and its compiler.
#include <gtest/gtest.h>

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
    file[3] = '1';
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
        {"duplicate font file", "banner b\nfont A f.ttf x\nfont B f.ttf y\n", 3, "duplicate font file name 'f.ttf'"},
        {"second banner", "banner a\nbanner b\n", 2, "second banner line"},
        {"no banner", "dat x y\n", 0, "no banner line"},
        {"nul byte", std::string("banner b\ndat x\0 y\n", 17), 2, "NUL byte"},
        {"name without a stem", "banner b\next .exe p\n", 2, "begins with '.'"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        payload::manifest m;
        payload::parse_error err;
        EXPECT_FALSE(payload::parse_manifest(c.text, m, &err));
        EXPECT_EQ(err.line, c.line);
        EXPECT_NE(err.message.find(c.cause), std::string::npos) << err.message;
    }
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
        fs::remove_all("p");
        fs::remove_all("out");
        fs::create_directories("p/dat");
        write_file("p/banner.txt", std::string("Banner \"quoted\" \\ ?\?=\nline two\n\n"));
        write_file("p/font.bin", testutil::make_data(testutil::kind::binary, 3000, 51));
        write_patch("p/custom.zqp", "MZ old", "MZ new");
        write_patch("p/dat/a.zqp", "aaa", "AAAA");
        write_patch("p/dat/b.zqp", "b", "");
        write_patch("p/dat/empty.zqp", "", "");
        write_file("p/payload.txt", std::string("banner banner.txt\n"
                                                "ext custom.exe custom.zqp\n"
                                                "dat b.txt dat/b.zqp\n"
                                                "dat a.b dat/a.zqp\n"
                                                "dat a_b dat/empty.zqp\n"
                                                "font My ROZaveriz.ttf font.bin\n"));
    }
    void write_patch(const char* path, const std::string& from, const std::string& to)
    {
        patchfile p;
        std::string err;
        bytes s = testutil::from_string(from), t = testutil::from_string(to);
        ASSERT_TRUE(patchfile_make(s.data(), static_cast<std::uint32_t>(s.size()), t.data(),
                                   static_cast<std::uint32_t>(t.size()), &p, nullptr, &err));
        ASSERT_TRUE(patchfile_write(path, p, &err)) << err;
    }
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
    EXPECT_NE(pd.find("patch_ext_custom_exe"), std::string::npos);
    EXPECT_NE(pd.find("const std::uint32_t patch_ext_size = 1;"), std::string::npos);
    EXPECT_NE(pd.find("const std::uint32_t patch_dat_size = 3;"), std::string::npos);
    // Sorted, and names that map to one identifier kept apart.
    std::size_t a_dot = pd.find("{\"a.b\", patch_dat_a_b,");
    std::size_t a_under = pd.find("{\"a_b\", patch_dat_a_b_2,");
    std::size_t b_txt = pd.find("{\"b.txt\", patch_dat_b_txt,");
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
    EXPECT_NE(fd.find("font_ROZaveriz_ttf"), std::string::npos);
    EXPECT_NE(fd.find("{\"My\", \"ROZaveriz.ttf\", font_ROZaveriz_ttf, 3000u,"), std::string::npos) << fd;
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
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        make_folder();
        c.spoil();
        EXPECT_TRUE(compile_error().starts_with(c.expected)) << compile_error();
        EXPECT_FALSE(fs::exists("out/patchdata.cpp"));
    }
}

}  // namespace
