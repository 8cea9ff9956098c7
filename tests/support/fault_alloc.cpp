/*
 * Counts allocations routed through the core's allocator hook and refuses chosen ones. install
 * resets the counters and sets the failure plan. loop drives an operation through rising failure
 * points and checks for leaks after each run.
 */
#include "support/fault_alloc.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <unordered_set>

#include "base/alloc.h"

namespace fault {
namespace {

stats st;
std::uint64_t fail_from = 0;
bool fail_sticky = false;

bool should_fail()
{
    ++st.calls;
    if (fail_from == 0)
        return false;
    // With fail_from 3, the non-sticky plan refuses only call 3; the sticky plan refuses 3, 4, 5
    // and on.
    if (st.calls == fail_from || (fail_sticky && st.calls > fail_from)) {
        ++st.failed;
        return true;
    }
    return false;
}

void* f_malloc(std::size_t size, void*)
{
    if (should_fail())
        return nullptr;
    // A zero-size request gets one byte, so success still yields a distinct block that is counted
    // as outstanding.
    void* p = std::malloc(size ? size : 1);
    if (p)
        ++st.outstanding;
    return p;
}

void* f_realloc(void* p, std::size_t size, void*)
{
    if (should_fail())
        return nullptr;
    return std::realloc(p, size ? size : 1);
}

void f_free(void* p, void*)
{
    --st.outstanding;
    std::free(p);
}

constexpr zq_allocator counting{f_malloc, f_realloc, f_free, nullptr};

}  // namespace

void install(std::uint64_t fail_at, bool sticky)
{
    st = stats{};
    fail_from = fail_at;
    fail_sticky = sticky;
    zq_set_allocator(&counting);
}

void uninstall() { zq_set_allocator(nullptr); }

const stats& current() { return st; }

std::uint64_t loop(const std::function<void()>& op, std::uint64_t max_n)
{
    std::uint64_t first_pass = 0;
    for (bool sticky : {false, true}) {
        for (std::uint64_t n = 1; n <= max_n; ++n) {
            install(n, sticky);
            op();
            // The snapshot is taken as op left the counters, before uninstall.
            stats seen = st;
            uninstall();
            EXPECT_EQ(seen.outstanding, 0) << "leak with allocation " << n << " failing"
                                           << (sticky ? " (and every later one)" : "");
            // A run with nothing refused means op needed fewer than n allocations, and that pass
            // ends. For example, an op making 4 allocations ends the first pass at n 5.
            if (seen.failed == 0) {
                if (!sticky)
                    first_pass = n;
                break;
            }
            if (n == max_n)
                ADD_FAILURE() << "operation still allocating after " << max_n << " runs";
        }
    }
    return first_pass;
}

}  // namespace fault
