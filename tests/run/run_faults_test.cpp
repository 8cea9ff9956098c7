// Allocation failures anywhere in a whole run: never a crash, a leak, or a
// reported success with a wrong output.
#include <gtest/gtest.h>

#include <map>
#include <optional>

#include "run/run_fixture.h"
#include "support/fault_alloc.h"
#include "tools/demogame/demogame.h"

using namespace run_fixture;

namespace {

class RunFaults : public game_dir {};

std::optional<bytes> read_if_there(const char* name)
{
    if (!fs::exists(name))
        return std::nullopt;
    return read_file(name);
}

struct outcome {
    std::uint64_t failed = 0;  // allocations refused in this run
    std::int32_t result = 0;
    std::string log;
    std::optional<bytes> custom_e, zq10e, archive;
    std::vector<std::string> leftovers;  // temporary files the run did not remove
};

TEST_F(RunFaults, AWholeRunSurvivesEveryAllocationFailure)
{
    // The small demo game, patched by the compiled-in payload made from it.
    demogame::options small;
    small.small = true;
    std::string err;
    ASSERT_TRUE(demogame::write_game(".", "translated", small, &err)) << err;
    const bytes custom = read_file("custom.exe"), custom_en = read_file("translated/custom.exe");
    const bytes zq10 = read_file("zq10.exe"), zq10_en = read_file("translated/zq10.exe");
    std::map<std::string, bytes> targets;
    for (auto& f : fs::directory_iterator("translated/dat"))
        targets[f.path().filename().string()] = read_file(f.path());
    ASSERT_EQ(targets.size(), patch_dat_size);
    archive_view game = view_archive("zq10.dat");
    ASSERT_TRUE(game.opened);
    std::vector<std::string> members;
    for (const entry& e : game.entries)
        members.push_back(e.name);

    // The log is made before the loop: its handle must not count as a leak.
    log_capture log;
    std::vector<outcome> runs;
    fault::loop([&] {
        log.clear();
        outcome o;
        o.result = patch_main(log.vf.get(), errform);
        o.failed = fault::current().failed;
        o.log = log.str();
        // Read back with the standard library only: the core's allocator is failing.
        o.custom_e = read_if_there("custom_e.exe");
        o.zq10e = read_if_there("zq10e.exe");
        o.archive = read_if_there("zq10e.dat");
        o.leftovers = run_leftovers();
        runs.push_back(std::move(o));
        fs::remove("custom_e.exe");
        fs::remove("zq10e.exe");
        fs::remove("zq10e.dat");
    });
    ASSERT_GT(runs.size(), 10u);
    EXPECT_EQ(runs.back().failed, 0u);
    EXPECT_EQ(runs.back().result, 0);

    for (std::size_t i = 0; i < runs.size(); ++i) {
        const outcome& o = runs[i];
        SCOPED_TRACE("run " + std::to_string(i) + ", " + std::to_string(o.failed) + " allocation(s) refused\n" + o.log);
        ASSERT_TRUE(o.result == 0 || o.result == 1);
        EXPECT_EQ(o.leftovers, std::vector<std::string>{});
        bool success = o.result == 0;
        EXPECT_EQ(success, o.log.find("Patch successful!\n") != std::string::npos);
        // An executable is the target, or on failure the unchanged source or nothing.
        auto check_exe = [&](const std::optional<bytes>& out, const bytes& src, const bytes& dst) {
            if (success) {
                ASSERT_TRUE(out.has_value());
                EXPECT_EQ(*out, dst);
            } else if (out) {
                EXPECT_TRUE(*out == dst || *out == src || out->empty());
            }
        };
        check_exe(o.custom_e, custom, custom_en);
        check_exe(o.zq10e, zq10, zq10_en);

        if (!o.archive) {
            EXPECT_FALSE(success);
            continue;
        }
        write_file("check.dat", *o.archive);
        archive_view v = view_archive("check.dat");
        if (success) {
            ASSERT_TRUE(v.opened);
            ASSERT_EQ(v.entries.size(), members.size());
        }
        std::map<std::string, int> seen;
        for (std::size_t k = 0; k < v.entries.size(); ++k) {
            const entry& e = v.entries[k];
            SCOPED_TRACE(e.name);
            ASSERT_NE(game.find(e.name), nullptr) << "a member the game does not have";
            EXPECT_EQ(++seen[e.name], 1) << "stored twice";
            if (success) {
                EXPECT_EQ(e.name, members[k]) << "order changed";
            }
            auto target = targets.find(e.name);
            if (target == targets.end()) {
                EXPECT_EQ(e.stored, game.find(e.name)->stored);
            } else if (success) {
                // A failed member may hold part of its target; the run then says so.
                EXPECT_TRUE(e.readable);
                EXPECT_EQ(e.data, target->second);
            }
        }
    }
}

TEST_F(RunFaults, FontExtractionSurvivesEveryAllocationFailure)
{
    const bytes font = testutil::make_data(testutil::kind::binary, 4000, 46);
    tables t;
    t.font("F", "f.ttf", font);
    log_capture log;
    struct font_run {
        std::int32_t failed;
        std::string text;
        std::optional<bytes> file;
        std::vector<std::string> leftovers;
    };
    std::vector<font_run> runs;
    fault::loop([&] {
        log.clear();
        std::int32_t failed = extract_fonts_from(log.vf.get(), t.font_table().data(), 1);
        runs.push_back({failed, log.str(), read_if_there("f.ttf"), run_leftovers()});
        fs::remove("f.ttf");
    });
    ASSERT_FALSE(runs.empty());
    EXPECT_NE(runs.back().text.find("Font extracted.\n"), std::string::npos);
    for (auto& r : runs) {
        SCOPED_TRACE(r.text);
        bool ok = r.text.find("Font extracted.\n") != std::string::npos;
        EXPECT_NE(ok, r.text.find("Error extracting font.\n") != std::string::npos);
        EXPECT_EQ(r.failed, ok ? 0 : 1);
        EXPECT_EQ(r.leftovers, std::vector<std::string>{});
        // A font that failed never takes its name.
        EXPECT_EQ(r.file.has_value(), ok);
        if (ok) {
            EXPECT_EQ(*r.file, font);
        }
    }
}

}  // namespace
