// The compiled-in fonts written into the game folder.
#include <gtest/gtest.h>

#include "run/run_fixture.h"

using namespace run_fixture;

namespace {

// Adds nothing to game_dir; the tests only need the folder it prepares.
class Fonts : public game_dir {};

// 9000 binary bytes made from seed 31. The same bytes serve every test that needs a font.
const bytes font_bytes = testutil::make_data(testutil::kind::binary, 9000, 31);

TEST_F(Fonts, WritesEachFontAndSaysSo)
{
    tables t;
    t.font("ROZaveriz", "ROZaveriz.ttf", font_bytes);
    t.font("Other", "other.ttf", testutil::make_data(testutil::kind::text, 300, 32));
    write_file("ROZaveriz.ttf", bytes(20000, 1));  // an older copy is replaced
    log_capture log;
    // The count is 2, the number of entries built in t. A result of 0 with both lines logged means
    // every font was written.
    EXPECT_EQ(extract_fonts_from(log.vf.get(), t.font_table().data(), 2), 0);
    EXPECT_EQ(log.str(),
              "Extracting font \"ROZaveriz\" (ROZaveriz.ttf)...\nFont extracted.\n"
              "Extracting font \"Other\" (other.ttf)...\nFont extracted.\n");
    EXPECT_EQ(read_file("ROZaveriz.ttf"), font_bytes);
    EXPECT_EQ(read_file("other.ttf"), testutil::make_data(testutil::kind::text, 300, 32));
}

TEST_F(Fonts, AnEmptyTableWritesNothing)
{
    log_capture log;
    // With a count of 0 the null table is never read. Nothing is logged and 0 comes back.
    EXPECT_EQ(extract_fonts_from(log.vf.get(), nullptr, 0), 0);
    EXPECT_EQ(log.str(), "");
}

TEST_F(Fonts, AFailedFontIsReportedAndTheNextStillWritten)
{
    tables t;
    t.font("A", "a.ttf", font_bytes);
    t.font("B", "b.ttf", font_bytes);
    // A directory at the font's name makes the write fail for A alone.
    fs::create_directory("a.ttf");  // cannot be created as a file
    log_capture log;
    // One failed font gives 1. B is still attempted and written afterwards.
    EXPECT_EQ(extract_fonts_from(log.vf.get(), t.font_table().data(), 2), 1);
    EXPECT_EQ(log.str(),
              "Extracting font \"A\" (a.ttf)...\nError extracting font.\n"
              "Extracting font \"B\" (b.ttf)...\nFont extracted.\n");
    EXPECT_EQ(read_file("b.ttf"), font_bytes);
}

// A damaged stream that ends early would leave a short file: no success, and
// the name keeps what it had.
TEST_F(Fonts, ACompressedFontThatEndsEarlyIsAnError)
{
    tables t;
    // f is a copy, so halving its data_size cuts the stream for this call only and leaves t
    // unchanged.
    font_entry f = t.font("A", "a.ttf", font_bytes);
    f.data_size /= 2;
    log_capture log;
    EXPECT_EQ(extract_fonts_from(log.vf.get(), &f, 1), 1);
    EXPECT_EQ(log.str(), "Extracting font \"A\" (a.ttf)...\nError extracting font.\n");
    // Neither the font's name nor a temporary file is left behind after the early end.
    EXPECT_FALSE(fs::exists("a.ttf"));
    EXPECT_EQ(run_leftovers(), std::vector<std::string>{});
}

TEST_F(Fonts, AFontTheDiskRefusesIsAnErrorAndChangesNothing)
{
    tables t;
    // 100000 random bytes barely compress, so the written font exceeds the 50000-byte limit set
    // below.
    t.font("A", "a.ttf", testutil::make_data(testutil::kind::random, 100000, 33));
    write_file("a.ttf", std::string("an earlier font"));
    log_capture log;
    {
        // The limit lasts only for this block, so the checks after it read files without the
        // limit.
        disk_limit full(50000);
        EXPECT_EQ(extract_fonts_from(log.vf.get(), t.font_table().data(), 1), 1);
    }
    EXPECT_EQ(log.str(), "Extracting font \"A\" (a.ttf)...\nError extracting font.\n");
    // The refused write leaves the earlier font exactly as it was.
    EXPECT_EQ(read_file("a.ttf"), testutil::from_string("an earlier font"));
    EXPECT_EQ(run_leftovers(), std::vector<std::string>{});
}

}  // namespace
