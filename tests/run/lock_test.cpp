// What a run asks of its folder first: the game is there, no other run is
// writing, and the temporary files of a killed run are gone.
#include <gtest/gtest.h>

#include <cerrno>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include "patch/folder.h"
#include "run/run_fixture.h"

using namespace run_fixture;
using testutil::from_string;

namespace {

TEST(TempName, OnlyTheExactPatternCounts)
{
    char made[folder_temp_name_size];
    folder_temp_name(0x0123abcdu, made);
    EXPECT_STREQ(made, ".oskavel-0123abcd.tmp");
    folder_temp_name(0xffffffffu, made);
    EXPECT_STREQ(made, ".oskavel-ffffffff.tmp");
    struct {
        const char* name;
        bool temp;
    } cases[] = {
        {".oskavel-0123abcd.tmp", true}, {".oskavel-00000000.tmp", true},  {".oskavel-0123ABCD.tmp", false},
        {".oskavel-0123abc.tmp", false}, {".oskavel-0123abcde.tmp", false}, {".oskavel-0123abcg.tmp", false},
        {"oskavel-0123abcd.tmp", false}, {".oskavel-0123abcd.tm", false},   {".oskavel-0123abcd.tmpx", false},
        {"x.oskavel-0123abcd.tmp", false}, {".oskavel-lock", false},       {"", false},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(folder_is_temp_name(c.name), c.temp);
    }
}

class Lock : public game_dir {};

TEST_F(Lock, ASecondRunIsRefusedUntilTheFirstLetsGo)
{
    patch_lock first{};
    ASSERT_EQ(patch_lock_open(&first), 0);
    EXPECT_NE(first.handle, -1);
    patch_lock second{};
    EXPECT_EQ(patch_lock_open(&second), PATCH_LOCK_BUSY);
    patch_lock_close(&first);
    // Nothing of the lock stays in the folder.
    EXPECT_EQ(run_leftovers(), std::vector<std::string>{});
    ASSERT_EQ(patch_lock_open(&second), 0);
    patch_lock_close(&second);
}

// Another program (or a run of another build) holding the lock file.
TEST_F(Lock, ALockFileHeldElsewhereRefusesTheRun)
{
    int fd = open(folder_lock_name, O_RDONLY | O_CREAT, 0666);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(flock(fd, LOCK_EX), 0);
    write_file(".oskavel-00000001.tmp", std::string("being written by the other run"));
    patch_lock lock{};
    EXPECT_EQ(patch_lock_open(&lock), PATCH_LOCK_BUSY);
    EXPECT_TRUE(fs::exists(".oskavel-00000001.tmp")) << "the other run's file was removed";
    close(fd);
    // A lock file a killed run left is simply taken over.
    ASSERT_EQ(patch_lock_open(&lock), 0);
    EXPECT_FALSE(fs::exists(".oskavel-00000001.tmp"));
    patch_lock_close(&lock);
    EXPECT_FALSE(fs::exists(folder_lock_name));
}

TEST_F(Lock, RemovesTheLeftoversOfAKilledRunAndNothingElse)
{
    fs::create_directory("elsewhere");
    write_file("elsewhere/target", std::string("keep"));
    write_file(".oskavel-0000beef.tmp", std::string("half an archive"));
    fs::create_symlink("elsewhere/target", ".oskavel-0000cafe.tmp");
    fs::create_symlink("elsewhere/none", ".oskavel-0000dead.tmp");
    fs::create_directories(".oskavel-0000f00d.tmp/inside");
    fs::create_symlink("elsewhere", ".oskavel-0000abcd.tmp");  // a link to a folder is a link
    const char* kept[] = {".oskavel-0000BEEF.tmp", ".oskavel-beef.tmp", "x.oskavel-0000beef.tmp",
                          ".oskavel-0000beef.tmp.bak", "zq10e.dat"};
    for (const char* k : kept)
        write_file(k, std::string("not ours"));

    patch_lock lock{};
    ASSERT_EQ(patch_lock_open(&lock), 0);
    patch_lock_close(&lock);

    for (const char* gone : {".oskavel-0000beef.tmp", ".oskavel-0000cafe.tmp", ".oskavel-0000dead.tmp",
                             ".oskavel-0000abcd.tmp"}) {
        SCOPED_TRACE(gone);
        EXPECT_FALSE(fs::exists(fs::symlink_status(gone)));
    }
    EXPECT_TRUE(fs::exists(".oskavel-0000f00d.tmp/inside"));
    for (const char* k : kept) {
        SCOPED_TRACE(k);
        EXPECT_EQ(read_file(k), from_string("not ours"));
    }
    EXPECT_EQ(read_file("elsewhere/target"), from_string("keep"));
    EXPECT_TRUE(fs::is_directory("elsewhere"));
}

// Whatever sits at the lock file's name is not followed or written.
TEST_F(Lock, SomethingElseAtTheLockNameRefusesTheRun)
{
    write_file("outside", std::string("keep"));
    fs::create_symlink("outside", folder_lock_name);
    patch_lock lock{};
    EXPECT_EQ(patch_lock_open(&lock), -1);
    EXPECT_EQ(read_file("outside"), from_string("keep"));
    fs::remove(folder_lock_name);
    ASSERT_EQ(mkfifo(folder_lock_name, 0666), 0);
    EXPECT_EQ(patch_lock_open(&lock), -1);  // and does not wait for a writer
    fs::remove(folder_lock_name);
    fs::create_directory(folder_lock_name);
    EXPECT_EQ(patch_lock_open(&lock), -1);
}

// The installer's check before it asks for administrator rights: a file of
// the temporary pattern, made and gone again, beside whatever the folder holds.
TEST_F(Lock, TheWriteTestLeavesNothingAndReportsTheSystemsError)
{
    write_file(".oskavel-0000beef.tmp", std::string("a killed run's"));
    EXPECT_EQ(folder_create_error(), 0u);
    EXPECT_EQ(run_leftovers(), std::vector<std::string>{".oskavel-0000beef.tmp"});
    EXPECT_EQ(read_file(".oskavel-0000beef.tmp"), from_string("a killed run's"));
    // A folder removed under the installer.
    fs::remove_all(dir_);
    EXPECT_EQ(folder_create_error(), static_cast<std::uint32_t>(ENOENT));
}

TEST_F(Lock, TheGameIsAnyOneOfItsThreeFiles)
{
    EXPECT_EQ(patch_game_present(), 0);
    fs::create_directory("sub");
    write_file("sub/zq10.exe", std::string("MZ"));
    write_file("zq10e.exe", std::string("MZ"));  // an output alone is not the game
    fs::create_symlink("nowhere", "custom.exe");  // nor a link that leads nowhere
    EXPECT_EQ(patch_game_present(), 0);
    fs::remove("custom.exe");
    for (const char* name : {"custom.exe", "zq10.exe", "zq10.dat"}) {
        SCOPED_TRACE(name);
        write_file(name, std::string("x"));
        EXPECT_EQ(patch_game_present(), 1);
        fs::remove(name);
    }
}

}  // namespace
