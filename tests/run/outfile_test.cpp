// The run's output files: a close that reports what stdio's close would not.
#include <gtest/gtest.h>

#include <functional>

#include "run/run_fixture.h"

using namespace run_fixture;

namespace {

class Outfile : public game_dir {};

TEST_F(Outfile, PassesEverythingThroughToAGoodFile)
{
    vfile* f = outfile_open("out.bin", "w+b");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(vwrite("abcdef", 1, 6, f), 6u);
    EXPECT_EQ(vseek(f, 2, SEEK_SET), 0);
    EXPECT_EQ(vtell(f), 2);
    EXPECT_EQ(vwrite("XY", 2, 1, f), 1u);
    EXPECT_EQ(vwrite("", 1, 0, f), 0u);  // nothing to write is no failure
    EXPECT_EQ(vseek(f, 0, SEEK_SET), 0);
    char back[6] = {};
    EXPECT_EQ(vread(back, 1, 6, f), 6u);
    EXPECT_EQ(std::string(back, 6), "abXYef");
    EXPECT_EQ(vclose(f), 0);
    EXPECT_EQ(read_file("out.bin"), testutil::from_string("abXYef"));
}

TEST_F(Outfile, NoFileNoHandle)
{
    fs::create_directory("dir");
    EXPECT_EQ(outfile_open("dir", "wb"), nullptr);
}

// /dev/full takes the open and refuses every byte, as a full disk does.
TEST_F(Outfile, ACloseFailsWheneverBytesWereLost)
{
    if (!fs::exists("/dev/full"))
        GTEST_SKIP() << "no /dev/full on this system";
    const bytes big(256 * 1024, 'x');
    struct {
        const char* name;
        std::function<void(vfile*)> use;
    } cases[] = {
        {"lost at the close", [](vfile* f) { vwrite("abc", 1, 3, f); }},
        {"refused by the write", [&](vfile* f) { vwrite(big.data(), 1, static_cast<std::uint32_t>(big.size()), f); }},
        {"lost at a seek",
         [](vfile* f) {
             vwrite("abc", 1, 3, f);
             vseek(f, 0, SEEK_SET);
         }},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        vfile* f = outfile_open("/dev/full", "wb");
        ASSERT_NE(f, nullptr);
        c.use(f);
        EXPECT_NE(vclose(f), 0);
    }
}

}  // namespace
