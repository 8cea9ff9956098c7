// The external executables, the output-name rule, the verdict and the error picture.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstring>

#include "run/run_fixture.h"

using namespace run_fixture;
using testutil::from_string;

namespace {

// The run formats errform with its one message, so the picture must end in the line that carries
// it; AMissingArchiveAloneFailsTheRun checks the filled-in result, "Error: Error patching
// file(s).", at the end of the log.
TEST(Errform, IsTheFourteenLinePictureEndingInTheMessageLine)
{
    std::string s = errform;
    EXPECT_EQ(s.size(), 664u);
    EXPECT_EQ(std::count(s.begin(), s.end(), '\n'), 14);
    EXPECT_TRUE(s.ends_with("\nError: %s\n"));
    EXPECT_TRUE(s.starts_with("     . -.\n"));
    // One conversion only: the run passes exactly one argument.
    EXPECT_EQ(std::count(s.begin(), s.end(), '%'), 1);
    // Any line of the picture ending in a space would show here as a space followed by a line
    // break.
    EXPECT_EQ(s.find(" \n"), std::string::npos) << "trailing blank";
    EXPECT_NE(s.find("\n    OH "), std::string::npos);
    EXPECT_NE(s.find("\n    NO! "), std::string::npos);
}

// The expected names show the rule is case-sensitive: "Game.EXE" gets "Game_e.EXE" but "GAME.EXE"
// gets "GAMEe.EXE". Everything from the first dot on is kept as it stands, so "a.b.c" becomes
// "ae.b.c", and a name with no dot, such as "setup", takes its suffix at the end.
TEST(OutputName, FollowsTheLetterBeforeTheFirstDot)
{
    struct {
        const char* name;
        const char* expected;
    } cases[] = {
        {"custom.exe", "custom_e.exe"}, {"zq10.exe", "zq10e.exe"}, {"data.exe", "datae.exe"},
        {"quiz.exe", "quize.exe"},      {"Game.EXE", "Game_e.EXE"}, {"GAME.EXE", "GAMEe.EXE"},
        {"setup", "setup_e"},           {"a.b.c", "ae.b.c"},       {"abcy", "abcy_e"},
        {"x", "x_e"},                   {"b.", "b_e."},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The buffer is filled with '#' rather than zeros, so the result only compares equal if
        // patchext_output_name writes its own terminator; it is sized as the caller must size it,
        // the name's length plus patchext_name_extra.
        std::vector<char> out(std::strlen(c.name) + patchext_name_extra, '#');
        patchext_output_name(c.name, out.data());
        EXPECT_STREQ(out.data(), c.expected);
    }
}

class Patchext : public game_dir {};

// The custom pair has a source and a target of equal length, while the zq10 target is longer than
// its source, so both a same-size and a growing result are covered.
const bytes custom_src = from_string("MZ custom v1.00a ..........");
const bytes custom_dst = from_string("MZ custom v1.00a English...");
const bytes zq10_src = from_string("MZ zq10 engine v1.00a");
const bytes zq10_dst = from_string("MZ zq10 engine v1.00a (English)");

TEST_F(Patchext, WritesBothExecutablesUnderTheirNewNames)
{
    tables t;
    t.ext("custom.exe", custom_src, custom_dst);
    t.ext("zq10.exe", zq10_src, zq10_dst);
    write_file("custom.exe", custom_src);
    write_file("zq10.exe", zq10_src);
    log_capture log;
    // patchext_from returns how many entries failed, whatever the reason: 0 here, 2 with both
    // inputs missing, 1 for one bad entry in the tests below. It logs one "name...verdict" line
    // per entry, in table order.
    EXPECT_EQ(patchext_from(log.vf.get(), t.ext_table().data(), t.ext_crcs().data(), 2), 0);
    EXPECT_EQ(log.str(), "custom.exe...OK!\nzq10.exe...OK!\n");
    EXPECT_EQ(read_file("custom_e.exe"), custom_dst);
    EXPECT_EQ(read_file("zq10e.exe"), zq10_dst);
    EXPECT_EQ(read_file("custom.exe"), custom_src);
    EXPECT_EQ(read_file("zq10.exe"), zq10_src);
}

TEST_F(Patchext, CountsMissingExecutablesAndCreatesNothing)
{
    tables t;
    t.ext("custom.exe", custom_src, custom_dst);
    t.ext("zq10.exe", zq10_src, zq10_dst);
    log_capture log;
    // Both entries are still tried after the first is found missing, and each adds one to the
    // count.
    EXPECT_EQ(patchext_from(log.vf.get(), t.ext_table().data(), t.ext_crcs().data(), 2), 2);
    EXPECT_EQ(log.str(), "custom.exe...Missing!\nzq10.exe...Missing!\n");
    EXPECT_FALSE(fs::exists("custom_e.exe"));
    EXPECT_FALSE(fs::exists("zq10e.exe"));
}

TEST_F(Patchext, AnotherVersionGivesAnUnchangedCopyAndAnError)
{
    tables t;
    t.ext("custom.exe", custom_src, custom_dst);
    t.ext("zq10.exe", zq10_src, zq10_dst);
    bytes other = from_string("MZ custom v1.00b ..........");  // same length, other bytes
    write_file("custom.exe", other);
    write_file("zq10.exe", zq10_src);
    log_capture log;
    // A source that is not the table's source still yields an output, a plain copy, and counts as
    // one failure; the next entry is patched as usual.
    EXPECT_EQ(patchext_from(log.vf.get(), t.ext_table().data(), t.ext_crcs().data(), 2), 1);
    EXPECT_EQ(log.str(), "custom.exe...Error!\nzq10.exe...OK!\n");
    EXPECT_EQ(read_file("custom_e.exe"), other);
}

// A stream that decodes cleanly into the wrong bytes (a table of another
// build, a damaged payload) is caught by the target's CRC.
TEST_F(Patchext, AResultThatMissesItsCrcGivesAnUnchangedCopyAndAnError)
{
    tables t;
    t.ext("custom.exe", custom_src, custom_dst);
    t.ext("zq10.exe", zq10_src, zq10_dst);
    // Flipping the top bit of the CRC of entry 1, zq10.exe, makes its correctly decoded result
    // fail the check, while entry 0 keeps its right CRC.
    t.ext_crcs()[1] ^= 0x80000000u;
    write_file("custom.exe", custom_src);
    write_file("zq10.exe", zq10_src);
    log_capture log;
    EXPECT_EQ(patchext_from(log.vf.get(), t.ext_table().data(), t.ext_crcs().data(), 2), 1);
    EXPECT_EQ(log.str(), "custom.exe...OK!\nzq10.exe...Error!\n");
    EXPECT_EQ(read_file("custom_e.exe"), custom_dst);
    EXPECT_EQ(read_file("zq10e.exe"), zq10_src);
}

TEST_F(Patchext, ReplacesAnExistingOutput)
{
    tables t;
    t.ext("zq10.exe", zq10_src, zq10_dst);
    write_file("zq10.exe", zq10_src);
    // The stale output is 5000 bytes, longer than the new result, so the equality check below also
    // shows that nothing of it remains past the new end.
    write_file("zq10e.exe", bytes(5000, 'x'));
    log_capture log;
    EXPECT_EQ(patchext_from(log.vf.get(), t.ext_table().data(), t.ext_crcs().data(), 1), 0);
    EXPECT_EQ(read_file("zq10e.exe"), zq10_dst);
}

TEST_F(Patchext, AnOutputThatCannotBeCreatedIsAnError)
{
    tables t;
    t.ext("zq10.exe", zq10_src, zq10_dst);
    write_file("zq10.exe", zq10_src);
    fs::create_directory("zq10e.exe");
    log_capture log;
    EXPECT_EQ(patchext_from(log.vf.get(), t.ext_table().data(), t.ext_crcs().data(), 1), 1);
    EXPECT_EQ(log.str(), "zq10.exe...Error!\n");
}

// A disk that refuses the bytes: a small target fails when stdio writes its
// buffer out at the close, a large one at the write itself. Either way the
// output keeps what it held and no temporary file stays.
TEST_F(Patchext, AnOutputTheDiskRefusesIsAnErrorAndChangesNothing)
{
    struct {
        const char* name;
        std::size_t size;
    } cases[] = {{"buffered", 100}, {"written at once", 256 * 1024}};
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        tables t;
        bytes src(c.size, 'a');
        bytes dst(c.size, 'b');
        t.ext("zq10.exe", src, dst);
        write_file("zq10.exe", src);
        write_file("zq10e.exe", std::string("an earlier output"));
        log_capture log;
        {
            // The limit is scoped to the call, so the reads and checks below run without it.
            disk_limit full(0);
            EXPECT_EQ(patchext_from(log.vf.get(), t.ext_table().data(), t.ext_crcs().data(), 1), 1);
        }
        EXPECT_EQ(log.str(), "zq10.exe...Error!\n");
        EXPECT_EQ(read_file("zq10e.exe"), from_string("an earlier output"));
        EXPECT_EQ(read_file("zq10.exe"), src);
        EXPECT_EQ(run_leftovers(), std::vector<std::string>{});
    }
}

// Links at the output names, to the game's own files: replaced, not written.
TEST_F(Patchext, ALinkAtAnOutputIsReplacedAndTheGameFileKept)
{
    tables t;
    t.ext("custom.exe", custom_src, custom_dst);
    t.ext("zq10.exe", zq10_src, zq10_dst);
    bytes other = from_string("MZ custom v1.00b ..........");  // the unchanged-source path too
    write_file("custom.exe", other);
    write_file("zq10.exe", zq10_src);
    // Written through, the symlink at custom_e.exe or the hard link at zq10e.exe would overwrite
    // zq10.exe itself.
    fs::create_symlink("zq10.exe", "custom_e.exe");
    fs::create_hard_link("zq10.exe", "zq10e.exe");
    log_capture log;
    EXPECT_EQ(patchext_from(log.vf.get(), t.ext_table().data(), t.ext_crcs().data(), 2), 1);
    EXPECT_EQ(log.str(), "custom.exe...Error!\nzq10.exe...OK!\n");
    EXPECT_EQ(read_file("custom.exe"), other);
    EXPECT_EQ(read_file("zq10.exe"), zq10_src);
    // The symlink is gone, and a regular file holding the unchanged copy stands in its place.
    EXPECT_FALSE(fs::is_symlink("custom_e.exe"));
    EXPECT_EQ(read_file("custom_e.exe"), other);
    EXPECT_EQ(read_file("zq10e.exe"), zq10_dst);
    // A link count back to 1 shows zq10e.exe is now a file of its own, not a second name of
    // zq10.exe.
    EXPECT_EQ(fs::hard_link_count("zq10.exe"), 1u);
}

TEST_F(Patchext, AnEmptyTableDoesNothing)
{
    log_capture log;
    // With a count of 0, the null table and CRC pointers are accepted and nothing is logged.
    EXPECT_EQ(patchext_from(log.vf.get(), nullptr, nullptr, 0), 0);
    EXPECT_EQ(log.str(), "");
}

class PatchMain : public game_dir {};

TEST_F(PatchMain, ReportsSuccessOnlyWhenNothingFailed)
{
    tables t;
    t.ext("zq10.exe", zq10_src, zq10_dst);
    write_file("zq10.exe", zq10_src);
    write_archive("zq10.dat", {{"a.txt", from_string("hello")}});
    patch_payload p = t.payload();
    log_capture log;
    // The second argument is the error format; it does not appear in the log, as no step failed.
    // The archive member a.txt is skipped, and that counts as no failure.
    EXPECT_EQ(patch_main_from(log.vf.get(), "E<%s>\n", &p), 0);
    EXPECT_EQ(log.str(),
              "Patching external files...\nzq10.exe...OK!\nPatching DAT file...\na.txt...Skipped.\n"
              "Patch successful!\n");
}

TEST_F(PatchMain, AddsTheFailuresOfBothStepsUnderTheErrorPicture)
{
    tables t;
    t.ext("custom.exe", custom_src, custom_dst);
    t.ext("zq10.exe", zq10_src, zq10_dst);
    patch_payload p = t.payload();
    log_capture log;
    // The result 3 is the two missing executables plus one for the archive that could not be
    // opened; the message goes through the "E<%s>" format, and the count follows on its own line.
    EXPECT_EQ(patch_main_from(log.vf.get(), "E<%s>\n", &p), 1);
    EXPECT_EQ(log.str(),
              "Patching external files...\ncustom.exe...Missing!\nzq10.exe...Missing!\n"
              "Patching DAT file...\nError opening source DAT file.\n"
              "E<Error patching file(s).>\n3 file(s) affected.\n");
}

TEST_F(PatchMain, AMissingArchiveAloneFailsTheRun)
{
    tables t;
    patch_payload p = t.payload();
    log_capture log;
    // An empty table still needs the archive, so with none present the run fails with a count of
    // 1, here printed through errform itself.
    EXPECT_EQ(patch_main_from(log.vf.get(), errform, &p), 1);
    EXPECT_TRUE(log.str().ends_with("Error: Error patching file(s).\n1 file(s) affected.\n")) << log.str();
}

}  // namespace
