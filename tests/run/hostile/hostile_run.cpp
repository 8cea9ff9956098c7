// The hostile-names payload, compiled by the build like the installer's, runs:
// every name reaches the tables as the same bytes, and the run patches a game
// whose files and members carry those names.
#include <gtest/gtest.h>

#include <cstring>

#include "run/hostile/hostile_names.h"
#include "run/run_fixture.h"

using namespace run_fixture;

namespace {

// Converts a string to bytes, so it can be compared with read_file results and archive data.
bytes of(const std::string& s) { return testutil::from_string(s); }

// A plain TEST with no folder: it only inspects the tables compiled from the hostile payload.
TEST(HostilePayload, NamesAreDataInTheTables)
{
    auto ext = hostile::ext_names();
    ASSERT_EQ(patch_ext_size, ext.size());
    // The ext table must hold each listed name, byte for byte, at the same index as in ext_names.
    for (std::uint32_t i = 0; i < patch_ext_size; ++i)
        EXPECT_EQ(patch_ext[i].name, ext[i]);
    auto dat = hostile::dat_names();
    ASSERT_EQ(patch_dat_size, dat.size());
    // DAT names are checked by lookup rather than position. That includes the empty name, the lone
    // blank and the name carrying non-ASCII bytes.
    for (const std::string& name : dat)
        EXPECT_NE(findpatch(patch_dat, patch_dat_size, name.c_str()), nullptr) << name;
    ASSERT_EQ(fonts_size, 1u);
    EXPECT_STREQ(fonts[0].name, hostile::font_name);
    EXPECT_STREQ(fonts[0].filename, hostile::font_filename);
    EXPECT_STREQ(info, hostile::banner);
}

// Needs the game_dir folder, because this run writes a game and reads its outputs.
class HostileRun : public game_dir {};

TEST_F(HostileRun, PatchesEveryFileAndMember)
{
    for (const std::string& name : hostile::ext_names())
        write_file(name, hostile::source_of(name));
    std::vector<zqa1_fixture::named> members;
    for (const std::string& name : hostile::dat_names())
        members.push_back({name, of(hostile::source_of(name))});
    // One member with no patch, to show unlisted members are carried over.
    members.push_back({"unpatched", of("left as it is")});
    write_archive("zq10.dat", members);

    log_capture log;
    // ASSERT, so the output checks below never run after a failed patch.
    ASSERT_EQ(patch_main(log.vf.get(), errform), 0) << log.str();
    EXPECT_TRUE(log.str().ends_with("Patch successful!\n")) << log.str();
    extract_fonts(log.vf.get());

    for (const std::string& name : hostile::ext_names()) {
        // The buffer holds the name plus patchext_name_extra bytes, all zero. Reading through
        // c_str then stops at the name's end.
        std::string out(name.size() + patchext_name_extra, '\0');
        patchext_output_name(name.c_str(), out.data());
        EXPECT_EQ(read_file(out.c_str()), of(hostile::target_of(name))) << name;
    }
    archive_view v = view_archive("zq10e.dat");
    ASSERT_TRUE(v.opened);
    // The count includes the unpatched member, so no member is dropped or added.
    ASSERT_EQ(v.entries.size(), members.size());
    for (const std::string& name : hostile::dat_names()) {
        const entry* e = v.find(name);
        ASSERT_NE(e, nullptr) << name;
        EXPECT_EQ(e->data, of(hostile::target_of(name))) << name;
    }
    EXPECT_EQ(v.find("unpatched")->data, of("left as it is"));
    // The font's file name is font_0, which also appears among the DAT names.
    EXPECT_EQ(read_file(hostile::font_filename), of(hostile::font_bytes()));
}

}  // namespace
