#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "support/fault_alloc.h"
#include "win32/editcon.h"

// The front end's editcon_update sets the edit control's text; here it records
// each display instead.
namespace {
struct display_record {
    int calls = 0;
    std::string text;  // the text shown last, zero bytes included
    void* window = nullptr;
};
display_record shown;
}  // namespace

void editcon_update(editcon* con)
{
    con->text[con->length] = '\0';
    ++shown.calls;
    shown.text.assign(con->text, con->length);
    shown.window = con->window;
}

namespace {

editcon* state_of(vfile* vf)
{
    return static_cast<editcon*>(vf->state);
}

struct console : ::testing::Test {
    int window_tag = 0;
    vfile* log = nullptr;
    void SetUp() override
    {
        shown = {};
        log = editcon_open(&window_tag);
        ASSERT_NE(log, nullptr);
    }
    void TearDown() override { EXPECT_EQ(vclose(log), 0); }
    void write(const std::string& s)
    {
        EXPECT_EQ(vwrite(s.data(), 1, static_cast<std::uint32_t>(s.size()), log), s.size());
    }
};

TEST_F(console, OpensEmptyAndDisplaysOnce)
{
    EXPECT_EQ(shown.calls, 1);
    EXPECT_EQ(shown.text, "");
    EXPECT_EQ(shown.window, &window_tag);
    EXPECT_EQ(state_of(log)->capacity, 4096u);
    EXPECT_EQ(log->funcs, &editcon_vfile_funcs);
}

TEST_F(console, StoresLineFeedsAsCrLf)
{
    struct Case {
        const char* name;
        std::vector<std::string> writes;
        std::string expected;
    } cases[] = {
        {"one line", {"Patch successful!\n"}, "Patch successful!\r\n"},
        {"name then result", {"custom.exe...", "OK!\n"}, "custom.exe...OK!\r\n"},
        {"carriage return kept as is", {"a\r\nb"}, "a\r\r\nb"},
        {"zero byte kept", {std::string("a\0b\n", 4)}, std::string("a\0b\r\n", 5)},
        {"only line feeds", {"\n\n"}, "\r\n\r\n"},
        {"empty write", {""}, ""},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        vfile* con = editcon_open(nullptr);
        ASSERT_NE(con, nullptr);
        for (auto& w : c.writes)
            vwrite(w.data(), 1, static_cast<std::uint32_t>(w.size()), con);
        EXPECT_EQ(shown.text, c.expected);
        EXPECT_EQ(state_of(con)->length, c.expected.size());
        EXPECT_EQ(vclose(con), 0);
    }
}

TEST_F(console, PatchSuccessfulIsNineteenCharacters)
{
    EXPECT_EQ(vputs("Patch successful!\n", log), 0);
    EXPECT_EQ(state_of(log)->length, 19u);
    EXPECT_EQ(shown.text.substr(17), "\r\n");
}

TEST_F(console, OneDisplayPerWrite)
{
    const int before = shown.calls;
    EXPECT_EQ(fvprintf(log, "%d file(s) affected.\n", 3), 20);
    EXPECT_EQ(shown.calls, before + 1);
    // A long write is appended in several chunks but still displayed once.
    write(std::string(5000, 'x'));
    EXPECT_EQ(shown.calls, before + 2);
}

TEST_F(console, EmptyWriteStillDisplaysAndSucceeds)
{
    const int before = shown.calls;
    EXPECT_EQ(vputs("", log), 0);
    EXPECT_EQ(shown.calls, before + 1);
    // Items of size 0: the count comes back as given.
    EXPECT_EQ(vwrite("abc", 0, 7, log), 7u);
    EXPECT_EQ(state_of(log)->length, 0u);
}

TEST_F(console, IsWriteOnly)
{
    write("abc\n");
    char c;
    EXPECT_EQ(vread(&c, 1, 1, log), 0u);
    EXPECT_EQ(vgetc(log), -1);
    EXPECT_EQ(vseek(log, 0, 0), -1);
    EXPECT_EQ(vtell(log), -1);
    std::uint32_t size = 77;
    EXPECT_EQ(vgetbuffer(log, &size), nullptr);
    EXPECT_EQ(size, 77u);
}

TEST_F(console, LongLineWithoutLineFeedDropsWholeText)
{
    // Chunks of 2048, 2048 and 904: the third finds no line to cut at.
    std::string in;
    for (int i = 0; i < 5000; ++i)
        in += static_cast<char>('a' + i % 26);
    write(in);
    EXPECT_EQ(state_of(log)->length, 904u);
    EXPECT_EQ(shown.text, in.substr(4096));
}

TEST(console_room, DropsOldestWholeLinesForRoom)
{
    // A first line, filler without line feeds up to `before` characters, then
    // one more write that may need room.
    struct Case {
        const char* name;
        std::string first;
        std::uint32_t before;
        std::string last;
        std::string expected_head;  // start of the kept text
        std::uint32_t expected_length;
    } cases[] = {
        // need 5, excess 3: the search starts at index 2 and cuts after index 3.
        {"cut after the first line", "ab\n", 4094, "cde\n", "xxxx", 4095},
        {"exact fit drops nothing", "ab\n", 4091, "cde\n", "ab\r\n", 4096},
        // excess 3: the line feed at index 2 is the earliest allowed cut.
        {"cut at the first allowed index", "a\n", 4094, "cde\n", "xxxx", 4096},
        // excess 4: the only line feed lies before index 3, so all goes.
        {"line ends too early", "a\n", 4095, "cde\n", "cde\r\n", 5},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        vfile* log = editcon_open(nullptr);
        ASSERT_NE(log, nullptr);
        const std::uint32_t first_length = static_cast<std::uint32_t>(c.first.size()) + 1;
        const std::string filler(c.before - first_length, 'x');
        vputs(c.first.c_str(), log);
        vputs(filler.c_str(), log);
        ASSERT_EQ(state_of(log)->length, c.before);
        vputs(c.last.c_str(), log);
        EXPECT_EQ(state_of(log)->length, c.expected_length);
        EXPECT_EQ(shown.text.substr(0, c.expected_head.size()), c.expected_head);
        EXPECT_EQ(shown.text.substr(shown.text.size() - 5), "cde\r\n");
        EXPECT_EQ(vclose(log), 0);
    }
}

TEST_F(console, DropsSeveralLinesAndKeepsLineStarts)
{
    // Lines of 10 characters each ("nnnnnnnn\r\n"); 409 of them fill 4090.
    for (int i = 0; i < 409; ++i)
        fvprintf(log, "%08d\n", i);
    ASSERT_EQ(state_of(log)->length, 4090u);
    write(std::string(25, 'y') + "\n");  // need 27, excess 21: three lines go
    EXPECT_EQ(state_of(log)->length, 4090u - 30u + 27u);
    EXPECT_EQ(shown.text.substr(0, 10), "00000003\r\n");
}

TEST_F(console, ChunkOfOnlyLineFeedsNeverOverflows)
{
    write(std::string(4096, '\n'));
    EXPECT_EQ(state_of(log)->length, 4096u);
    EXPECT_EQ(shown.text.substr(0, 4), "\r\n\r\n");
    write("z");  // the cut is after the very first line feed
    EXPECT_EQ(state_of(log)->length, 4095u);
    EXPECT_EQ(shown.text.back(), 'z');
}

TEST(console_random, TextIsABoundedSuffixOfTheWholeLog)
{
    const auto seed = static_cast<std::uint32_t>(std::random_device{}());
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    shown = {};
    vfile* log = editcon_open(nullptr);
    ASSERT_NE(log, nullptr);
    std::string whole;  // everything written, with line feeds as CR LF
    for (int round = 0; round < 300; ++round) {
        const std::uint32_t n = rng() % 3000;
        const std::uint32_t lf_every = 1 + rng() % 200;
        std::string in;
        for (std::uint32_t i = 0; i < n; ++i)
            in += rng() % lf_every == 0 ? '\n' : static_cast<char>('A' + rng() % 26);
        ASSERT_EQ(vwrite(in.data(), 1, n, log), n);
        for (char c : in) {
            if (c == '\n')
                whole += '\r';
            whole += c;
        }
        ASSERT_LE(shown.text.size(), 4096u);
        ASSERT_EQ(whole.compare(whole.size() - shown.text.size(), std::string::npos, shown.text), 0)
            << "round " << round;
    }
    EXPECT_EQ(vclose(log), 0);
}

TEST(console_memory, OpenFailsCleanlyWhenAnyAllocationFails)
{
    fault::loop([] {
        shown = {};
        vfile* log = editcon_open(nullptr);
        if (fault::current().failed != 0) {
            EXPECT_EQ(log, nullptr);
            EXPECT_EQ(shown.calls, 0);
            return;
        }
        ASSERT_NE(log, nullptr);
        EXPECT_EQ(shown.calls, 1);
        EXPECT_EQ(vclose(log), 0);
    });
}

}  // namespace
