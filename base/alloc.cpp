/*
 * Routes every core allocation through one replaceable hook, which starts as the C library's.
 */
#include "base/alloc.h"

#include <cstdlib>
#include <cstring>

namespace {

// A zero size is raised to 1 so each call still gets its own block.
void* libc_malloc(std::size_t size, void*) { return std::malloc(size ? size : 1); }
void* libc_realloc(void* p, std::size_t size, void*) { return std::realloc(p, size ? size : 1); }
void libc_free(void* p, void*) { std::free(p); }

constexpr zq_allocator libc_allocator{libc_malloc, libc_realloc, libc_free, nullptr};
zq_allocator current = libc_allocator;

}  // namespace

void* zq_malloc(std::size_t size) { return current.malloc(size, current.user); }

void* zq_calloc(std::size_t n, std::size_t size)
{
    // Rejects n * size beyond SIZE_MAX; for example, with size 16, any n above SIZE_MAX / 16
    // returns null.
    if (size != 0 && n > static_cast<std::size_t>(-1) / size)
        return nullptr;
    void* p = zq_malloc(n * size);
    if (p)
        std::memset(p, 0, n * size);
    return p;
}

void* zq_realloc(void* ptr, std::size_t size)
{
    // A null ptr goes to malloc, so the hook's realloc is never handed null.
    if (!ptr)
        return zq_malloc(size);
    return current.realloc(ptr, size, current.user);
}

void zq_free(void* ptr)
{
    // Null is skipped, so hooks never see it.
    if (ptr)
        current.free(ptr, current.user);
}

char* zq_strdup(const char* s)
{
    std::size_t n = std::strlen(s) + 1;
    char* d = static_cast<char*>(zq_malloc(n));
    if (d)
        std::memcpy(d, s, n);
    return d;
}

// The struct is copied, so the caller's allocator need not outlive this call.
void zq_set_allocator(const zq_allocator* a) { current = a ? *a : libc_allocator; }
