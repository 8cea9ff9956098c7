// The compiled-in fonts written into the game folder.
#include <gtest/gtest.h>

#include "run/run_fixture.h"

using namespace run_fixture;

namespace {

class Fonts : public game_dir {};

const bytes font_bytes = testutil::make_data(testutil::kind::binary, 9000, 31);

TEST_F(Fonts, WritesEachFontAndSaysSo)
{
    tables t;
    t.font("ROZaveriz", "ROZaveriz.ttf", font_bytes);
    t.font("Other", "other.ttf", testutil::make_data(testutil::kind::text, 300, 32));
    write_file("ROZaveriz.ttf", bytes(20000, 1));  // an older copy is replaced
    log_capture log;
    extract_fonts_from(log.vf.get(), t.font_table().data(), 2);
    EXPECT_EQ(log.str(),
              "Extracting font \"ROZaveriz\" (ROZaveriz.ttf)...\nFont extracted.\n"
              "Extracting font \"Other\" (other.ttf)...\nFont extracted.\n");
    EXPECT_EQ(read_file("ROZaveriz.ttf"), font_bytes);
    EXPECT_EQ(read_file("other.ttf"), testutil::make_data(testutil::kind::text, 300, 32));
}

TEST_F(Fonts, AnEmptyTableWritesNothing)
{
    log_capture log;
    extract_fonts_from(log.vf.get(), nullptr, 0);
    EXPECT_EQ(log.str(), "");
}

TEST_F(Fonts, AFailedFontIsReportedAndTheNextStillWritten)
{
    tables t;
    t.font("A", "a.ttf", font_bytes);
    t.font("B", "b.ttf", font_bytes);
    fs::create_directory("a.ttf");  // cannot be created as a file
    log_capture log;
    extract_fonts_from(log.vf.get(), t.font_table().data(), 2);
    EXPECT_EQ(log.str(),
              "Extracting font \"A\" (a.ttf)...\nError extracting font.\n"
              "Extracting font \"B\" (b.ttf)...\nFont extracted.\n");
    EXPECT_EQ(read_file("b.ttf"), font_bytes);
}

// A damaged stream that ends early leaves a short file: that is no success.
TEST_F(Fonts, ACompressedFontThatEndsEarlyIsAnError)
{
    tables t;
    font_entry f = t.font("A", "a.ttf", font_bytes);
    f.data_size /= 2;
    log_capture log;
    extract_fonts_from(log.vf.get(), &f, 1);
    EXPECT_EQ(log.str(), "Extracting font \"A\" (a.ttf)...\nError extracting font.\n");
    EXPECT_LT(fs::file_size("a.ttf"), font_bytes.size());
}

TEST_F(Fonts, AFontTheDiskRefusesIsAnError)
{
    if (!fs::exists("/dev/full"))
        GTEST_SKIP() << "no /dev/full on this system";
    tables t;
    t.font("A", "a.ttf", testutil::make_data(testutil::kind::random, 100000, 33));
    fs::create_symlink("/dev/full", "a.ttf");
    log_capture log;
    extract_fonts_from(log.vf.get(), t.font_table().data(), 1);
    EXPECT_EQ(log.str(), "Extracting font \"A\" (a.ttf)...\nError extracting font.\n");
}

}  // namespace
