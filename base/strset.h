// A set of zero-terminated strings, compared byte for byte. The set holds
// pointers: the strings stay the caller's and must outlive their place in it.
#pragma once
#include <cstdint>

#include "base/hash.h"

struct zq_strset {
    const char** slots;   // open addressing, linear probing; null = empty slot
    std::uint32_t mask;   // slot count - 1; the count is a power of two, or 0 with slots null
    std::uint32_t count;  // strings held
    zq_hash_key key;
};

// An empty set with a fresh hash key. Allocates nothing.
void zq_strset_init(zq_strset* s);
// 1 when str was added, 0 when an equal string is held already, -1 when memory ran
// out (the set is then as it was).
std::int32_t zq_strset_add(zq_strset* s, const char* str);
bool zq_strset_has(const zq_strset* s, const char* str);
// Frees the slots; the set is empty afterwards and may be used again.
void zq_strset_free(zq_strset* s);
