// The core's one allocation hook. Every heap block of the core comes from here,
// so tests can make any single allocation fail (tests/support/fault_alloc.h).
#pragma once
#include <cstddef>
#include <memory>

struct zq_allocator {
    void* (*malloc)(std::size_t size, void* user);
    void* (*realloc)(void* ptr, std::size_t size, void* user);
    void (*free)(void* ptr, void* user);
    void* user;
};

// Null on failure, like malloc. A size of 0 still returns a unique block.
void* zq_malloc(std::size_t size);
// Zero-filled block of n * size bytes; null on failure or overflow.
void* zq_calloc(std::size_t n, std::size_t size);
// Like realloc, but a failure leaves ptr untouched and still owned by the caller.
void* zq_realloc(void* ptr, std::size_t size);
void zq_free(void* ptr);
// Copy of a zero-terminated string, or null.
char* zq_strdup(const char* s);

// A block from this allocator, freed at scope exit unless released: the guard
// for partial results inside a constructor.
struct zq_freer {
    void operator()(void* p) const noexcept { zq_free(p); }
};
template <class T = void>
using zq_block = std::unique_ptr<T, zq_freer>;

// Installs a, or the C library's allocator when a is null. Not thread-safe:
// tests set it while nothing else allocates.
void zq_set_allocator(const zq_allocator* a);
