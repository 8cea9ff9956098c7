/*
 * Tests zq_strset, a set of C strings. zq_strset_add returns 1 when it stores a new string, 0 for
 * one already held and a negative value when it fails. zq_strset_has looks a string up by its
 * bytes, count tracks how many are held, and mask + 1 is the slot count used by the load check.
 * set_guard pairs init and free around each test.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/strset.h"
#include "support/fault_alloc.h"

namespace {

struct set_guard {
    zq_strset s;
    set_guard() { zq_strset_init(&s); }
    ~set_guard() { zq_strset_free(&s); }
};

// Gives n distinct names, member0.bin up to member(n-1).bin.
std::vector<std::string> names(int n)
{
    std::vector<std::string> v;
    for (int i = 0; i < n; ++i)
        v.push_back("member" + std::to_string(i) + ".bin");
    return v;
}

}  // namespace

TEST(Strset, HoldsEachStringOnceByItsBytes)
{
    set_guard g;
    EXPECT_FALSE(zq_strset_has(&g.s, "a"));
    EXPECT_EQ(zq_strset_add(&g.s, "a"), 1);
    // Another copy of the same bytes is the same string; case and length count.
    std::string copy = "a";
    EXPECT_EQ(zq_strset_add(&g.s, copy.c_str()), 0);
    EXPECT_TRUE(zq_strset_has(&g.s, copy.c_str()));
    EXPECT_FALSE(zq_strset_has(&g.s, "A"));
    EXPECT_FALSE(zq_strset_has(&g.s, "ab"));
    EXPECT_FALSE(zq_strset_has(&g.s, ""));
    // The empty string is stored like any other.
    EXPECT_EQ(zq_strset_add(&g.s, ""), 1);
    EXPECT_TRUE(zq_strset_has(&g.s, ""));
    EXPECT_EQ(g.s.count, 2u);
}

TEST(Strset, ManyStringsThroughEveryGrowth)
{
    const auto v = names(20000);
    set_guard g;
    for (std::size_t i = 0; i < v.size(); ++i) {
        ASSERT_EQ(zq_strset_add(&g.s, v[i].c_str()), 1) << v[i];
        // i / 2 is never above i, so v[i / 2] is already held and the second add must return 0; at
        // i = 0 it is the string just added.
        ASSERT_EQ(zq_strset_add(&g.s, v[i / 2].c_str()), 0) << v[i / 2];
    }
    EXPECT_EQ(g.s.count, v.size());
    for (const auto& n : v)
        EXPECT_TRUE(zq_strset_has(&g.s, n.c_str())) << n;
    // One past the last name made.
    EXPECT_FALSE(zq_strset_has(&g.s, "member20000.bin"));
    // At most three quarters full.
    EXPECT_LE(std::uint64_t{g.s.count} * 4, (std::uint64_t{g.s.mask} + 1) * 3);
}

TEST(Strset, AFailedAddLeavesTheSetAsItWas)
{
    const auto v = names(100);
    // fault::loop reruns the body with some adds failing. A failed add must leave count as before
    // with the string absent, and every string that did go in must still be found.
    fault::loop([&] {
        set_guard g;
        std::vector<std::string> held;
        for (const auto& n : v) {
            const std::uint32_t before = g.s.count;
            std::int32_t r = zq_strset_add(&g.s, n.c_str());
            if (r < 0) {
                EXPECT_EQ(g.s.count, before);
                EXPECT_FALSE(zq_strset_has(&g.s, n.c_str()));
            } else {
                EXPECT_EQ(r, 1);
                held.push_back(n);
            }
        }
        for (const auto& n : held)
            EXPECT_TRUE(zq_strset_has(&g.s, n.c_str())) << n;
        EXPECT_EQ(g.s.count, held.size());
    });
}
