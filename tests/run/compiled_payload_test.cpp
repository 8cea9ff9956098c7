// The public run with the payload compiled by the build (the small payload of
// tests/run/payload, made from the small demo game): what the front ends call.
#include <gtest/gtest.h>

#include <cstring>

#include "base/crc32.h"
#include "run/run_fixture.h"
#include "tools/demogame/demogame.h"

using namespace run_fixture;

namespace {

// Fixture for tests against the compiled demo payload. After the base set-up it writes the small
// demo game into the current folder and its translated files under translated/. The tests then
// reach both by relative paths.
class CompiledPayload : public game_dir {
protected:
    void SetUp() override
    {
        game_dir::SetUp();
        demogame::options o;
        o.small = true;
        std::string err;
        // An ASSERT in SetUp ends the test before its body runs, with the writer's message
        // attached, so no test runs against a half-written game.
        ASSERT_TRUE(demogame::write_game(".", "translated", o, &err)) << err;
    }
};

TEST_F(CompiledPayload, TablesAreSortedAndTheBannerIsTheFolders)
{
    // The compiled ext table holds two names in strcmp order: 'c' sorts before 'z', so custom.exe
    // comes first.
    ASSERT_EQ(patch_ext_size, 2u);
    EXPECT_STREQ(patch_ext[0].name, "custom.exe");
    EXPECT_STREQ(patch_ext[1].name, "zq10.exe");
    ASSERT_EQ(patch_dat_size, 6u);
    // Each name must compare strictly below the next. That proves the table is sorted and that no
    // name appears twice.
    for (std::uint32_t i = 1; i < patch_dat_size; ++i)
        EXPECT_LT(std::strcmp(patch_dat[i - 1].name, patch_dat[i].name), 0);
    ASSERT_EQ(fonts_size, 1u);
    EXPECT_EQ(fonts[0].size, 6000u);

    log_capture log;
    // patch_info writes the banner to the log and returns 0. The log must match banner.txt byte
    // for byte, with nothing added.
    EXPECT_EQ(patch_info(log.vf.get()), 0);
    bytes banner = read_file(fs::path(OSKAVEL_TEST_PAYLOAD_DIR) / "banner.txt");
    EXPECT_EQ(log.str(), std::string(banner.begin(), banner.end()));
}

TEST_F(CompiledPayload, PatchesTheSmallDemoGame)
{
    bytes game_archive = read_file("zq10.dat");
    log_capture log;
    // External files are patched first, in table order, then the archive. The log's opening lines
    // pin that order.
    EXPECT_EQ(patch_main(log.vf.get(), errform), 0);
    EXPECT_TRUE(log.str().starts_with("Patching external files...\ncustom.exe...OK!\nzq10.exe...OK!\n"
                                      "Patching DAT file...\n"))
        << log.str();
    EXPECT_TRUE(log.str().ends_with("Patch successful!\n")) << log.str();
    // Each output name adds an e before the extension's dot, plus an underscore when the base name
    // ends in a letter: custom.exe becomes custom_e.exe and zq10.exe becomes zq10e.exe.
    EXPECT_EQ(read_file("custom_e.exe"), read_file("translated/custom.exe"));
    EXPECT_EQ(read_file("zq10e.exe"), read_file("translated/zq10.exe"));
    EXPECT_EQ(read_file("zq10.dat"), game_archive);

    // Both archives are compared index by index, so the rebuilt archive must keep the game's
    // member order.
    archive_view before = view_archive("zq10.dat");
    archive_view after = view_archive("zq10e.dat");
    ASSERT_TRUE(after.opened);
    ASSERT_EQ(after.entries.size(), before.entries.size());
    int patched = 0;
    for (std::size_t i = 0; i < after.entries.size(); ++i) {
        const entry& e = after.entries[i];
        SCOPED_TRACE(e.name);
        EXPECT_EQ(e.name, before.entries[i].name);
        // A patched member must equal its translated file. The CRC stored at the entry's table
        // index (p - patch_dat) must be the CRC-32 of the written bytes, started from 0.
        if (const patch_entry* p = findpatch(patch_dat, patch_dat_size, e.name.c_str())) {
            EXPECT_EQ(e.data, read_file("translated/dat/" + e.name));
            EXPECT_EQ(patch_dat_crc[p - patch_dat], crc32_update(0, e.data.data(), e.data.size()));
            ++patched;
        } else {
            // Members without a patch must keep their stored form, not just decode to the same
            // data.
            EXPECT_EQ(e.stored, before.entries[i].stored);
        }
    }
    // Six patched members means every entry in patch_dat was applied once.
    EXPECT_EQ(patched, 6);

    log.clear();
    extract_fonts(log.vf.get());
    EXPECT_EQ(log.str(), "Extracting font \"TestFont\" (test.ttf)...\nFont extracted.\n");
    EXPECT_EQ(read_file("test.ttf"), read_file(fs::path(OSKAVEL_TEST_PAYLOAD_DIR) / "test.ttf"));
}

}  // namespace
