// The run's output files: a final name only ever gets a complete file, never
// written through a link, and keeps what it held when the output fails.
#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include "patch/folder.h"
#include "run/run_fixture.h"

using namespace run_fixture;
using testutil::from_string;

namespace {

class Outfile : public game_dir {};

TEST_F(Outfile, WritesUnderATemporaryNameAndRenamesAtTheClose)
{
    write_file("out.bin", std::string("old"));
    vfile* f = outfile_open("out.bin");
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
    // Until the close the final name keeps its old bytes.
    EXPECT_EQ(read_file("out.bin"), from_string("old"));
    std::vector<std::string> temps = run_leftovers();
    ASSERT_EQ(temps.size(), 1u);
    EXPECT_TRUE(folder_is_temp_name(temps[0].c_str())) << temps[0];
    EXPECT_EQ(vclose(f), 0);
    EXPECT_EQ(read_file("out.bin"), from_string("abXYef"));
    EXPECT_EQ(run_leftovers(), std::vector<std::string>{});
}

TEST_F(Outfile, AFolderAtTheFinalNameGivesNoHandleAndNoFile)
{
    fs::create_directory("dir");
    EXPECT_EQ(outfile_open("dir"), nullptr);
    EXPECT_TRUE(fs::is_directory("dir"));
    EXPECT_EQ(run_leftovers(), std::vector<std::string>{});
}

TEST_F(Outfile, ALinkAtTheFinalNameIsReplacedNotWrittenThrough)
{
    fs::create_directory("elsewhere");
    struct {
        const char* name;
        std::function<void()> plant;  // makes out.bin lead to elsewhere/target
        bool target_exists;
    } cases[] = {
        {"symbolic link", [] { fs::create_symlink("elsewhere/target", "out.bin"); }, true},
        {"absolute symbolic link", [this] { fs::create_symlink(dir_ / "elsewhere/target", "out.bin"); }, true},
        {"dangling symbolic link", [] { fs::create_symlink("elsewhere/none", "out.bin"); }, false},
        {"hard link", [] { fs::create_hard_link("elsewhere/target", "out.bin"); }, true},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        write_file("elsewhere/target", std::string("the other file"));
        fs::remove("out.bin");
        c.plant();
        vfile* f = outfile_open("out.bin");
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(vwrite("new bytes", 1, 9, f), 9u);
        EXPECT_EQ(vclose(f), 0);
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status("out.bin")));
        EXPECT_EQ(read_file("out.bin"), from_string("new bytes"));
        EXPECT_EQ(read_file("elsewhere/target"), from_string("the other file"));
        EXPECT_FALSE(fs::exists("elsewhere/none"));
        EXPECT_EQ(fs::hard_link_count("elsewhere/target"), 1u);
    }
}

// Every way an output can fail: the temporary file goes, the final name keeps
// what it had. A limit on file sizes stands in for a full disk.
TEST_F(Outfile, AFailedOutputLeavesTheFinalNameAsItWas)
{
    const bytes big(256 * 1024, 'x');
    struct {
        const char* name;
        bool disk_full;
        std::function<void(vfile*)> use;
    } cases[] = {
        {"lost when stdio writes its buffer out", true, [](vfile* f) { vwrite("abc", 1, 3, f); }},
        {"refused by the write", true,
         [&](vfile* f) { vwrite(big.data(), 1, static_cast<std::uint32_t>(big.size()), f); }},
        {"lost at a seek", true,
         [](vfile* f) {
             vwrite("abc", 1, 3, f);
             vseek(f, 0, SEEK_SET);
         }},
        {"the rename refused (a folder took the name)", false,
         [](vfile* f) {
             vwrite("abc", 1, 3, f);
             fs::remove("out.bin");
             fs::create_directories("out.bin/inside");
         }},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::error_code ec;
        fs::remove_all("out.bin", ec);
        write_file("out.bin", std::string("old"));
        vfile* f = outfile_open("out.bin");
        ASSERT_NE(f, nullptr);
        {
            std::optional<disk_limit> full;
            if (c.disk_full)
                full.emplace(0);
            c.use(f);
            EXPECT_NE(vclose(f), 0);
        }
        if (fs::is_directory("out.bin"))
            EXPECT_TRUE(fs::is_directory("out.bin/inside"));
        else
            EXPECT_EQ(read_file("out.bin"), from_string("old"));
        EXPECT_EQ(run_leftovers(), std::vector<std::string>{});
    }
}

TEST_F(Outfile, ADiscardedOutputLeavesTheFinalNameAsItWas)
{
    write_file("out.bin", std::string("old"));
    vfile* f = outfile_open("out.bin");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(vwrite("new", 1, 3, f), 3u);
    outfile_discard(f);
    EXPECT_EQ(read_file("out.bin"), from_string("old"));
    EXPECT_EQ(run_leftovers(), std::vector<std::string>{});

    f = outfile_open("fresh.bin");
    ASSERT_NE(f, nullptr);
    outfile_discard(f);
    EXPECT_FALSE(fs::exists("fresh.bin"));
    EXPECT_EQ(run_leftovers(), std::vector<std::string>{});
}

// A temporary name that is taken already, by a link here, is never opened:
// the next name is tried. Temporary names count up from a per-process start,
// so the names the next output will try follow from the last one used.
TEST_F(Outfile, ATemporaryNameInUseIsPassedOver)
{
    write_file("outside", std::string("keep"));
    vfile* first = outfile_open("a.bin");
    ASSERT_NE(first, nullptr);
    std::vector<std::string> used = run_leftovers();
    ASSERT_EQ(used.size(), 1u);
    EXPECT_EQ(vclose(first), 0);
    const auto last = static_cast<std::uint32_t>(std::stoul(used[0].substr(9, 8), nullptr, 16));
    std::vector<std::string> planted;
    for (std::uint32_t k = 1; k <= 3; ++k) {
        char name[folder_temp_name_size];
        folder_temp_name(last + k, name);
        fs::create_symlink("outside", name);
        planted.push_back(name);
    }
    vfile* second = outfile_open("b.bin");
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(vwrite("b", 1, 1, second), 1u);
    EXPECT_EQ(vclose(second), 0);
    EXPECT_EQ(read_file("outside"), from_string("keep"));
    EXPECT_EQ(read_file("b.bin"), from_string("b"));
    for (const std::string& name : planted)
        EXPECT_TRUE(fs::is_symlink(name)) << name;
    EXPECT_EQ(run_leftovers().size(), planted.size());
}

}  // namespace
