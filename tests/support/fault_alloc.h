// Fault injection through the core's allocation hook, in the manner of SQLite's
// malloc tests: make allocation N fail, run the operation, check its documented
// failure result and that nothing is outstanding; raise N until the operation
// runs with no failure at all. Each loop runs twice: failing only call N, then
// every call from N on.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>

namespace fault {

struct stats {
    std::uint64_t calls = 0;        // allocations attempted since install
    std::uint64_t failed = 0;       // allocations refused
    std::int64_t outstanding = 0;   // blocks handed out and not yet freed
};

// Installs the counting allocator; allocation number fail_at (1-based) fails,
// and with sticky every later one too. fail_at 0 fails nothing.
void install(std::uint64_t fail_at, bool sticky);
void uninstall();
const stats& current();

// Installs the counting allocator for the life of the object (no failures).
struct scope {
    scope() { install(0, false); }
    ~scope() { uninstall(); }
};

// The loop. op runs with one failure plan and returns normally; inside it,
// `current().failed != 0` tells whether a failure was injected. After each run
// the loop checks that no block is outstanding (a leak) with a gtest failure.
// Returns the number of runs in the first pass (allocations + 1 on success).
// A bound on N keeps a runaway operation from looping forever.
std::uint64_t loop(const std::function<void()>& op, std::uint64_t max_n = 100000);

}  // namespace fault
