#include "base/strset.h"

#include <cstring>

#include "base/alloc.h"

namespace {

inline constexpr std::uint32_t first_slots = 16;

std::uint32_t home(const zq_strset* s, const char* str)
{
    return static_cast<std::uint32_t>(zq_siphash(str, std::strlen(str), s->key)) & s->mask;
}

// The slot holding str, or the empty slot where it would go.
std::uint32_t probe(const zq_strset* s, const char* str)
{
    std::uint32_t i = home(s, str);
    while (s->slots[i] && std::strcmp(s->slots[i], str) != 0)
        i = (i + 1) & s->mask;
    return i;
}

// Doubles the slots (into a new block: on failure the set is unchanged).
bool grow(zq_strset* s)
{
    const std::uint64_t old_size = s->slots ? std::uint64_t{s->mask} + 1 : 0;
    const std::uint64_t size = old_size ? old_size * 2 : first_slots;
    if (size > UINT32_MAX)
        return false;
    auto* slots = static_cast<const char**>(zq_calloc(size, sizeof(const char*)));
    if (!slots)
        return false;
    zq_strset bigger{slots, static_cast<std::uint32_t>(size - 1), s->count, s->key};
    for (std::uint64_t i = 0; i < old_size; ++i)
        if (s->slots[i])
            slots[probe(&bigger, s->slots[i])] = s->slots[i];
    zq_free(s->slots);
    *s = bigger;
    return true;
}

}  // namespace

void zq_strset_init(zq_strset* s) { *s = zq_strset{nullptr, 0, 0, zq_hash_key_new()}; }

std::int32_t zq_strset_add(zq_strset* s, const char* str)
{
    if (s->slots && s->slots[probe(s, str)])
        return 0;
    // At most three quarters full, so that probes stay short.
    if (!s->slots || (std::uint64_t{s->count} + 1) * 4 > (std::uint64_t{s->mask} + 1) * 3)
        if (!grow(s))
            return -1;
    s->slots[probe(s, str)] = str;
    ++s->count;
    return 1;
}

bool zq_strset_has(const zq_strset* s, const char* str) { return s->slots && s->slots[probe(s, str)]; }

void zq_strset_free(zq_strset* s)
{
    zq_free(s->slots);
    s->slots = nullptr;
    s->mask = 0;
    s->count = 0;
}
