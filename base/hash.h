// Keyed string hashing for the core's name indexes. Names come from files that
// anyone can make, so the hash is SipHash-2-4 under a key the file's author
// cannot know: without the key, names cannot be chosen to collide.
#pragma once
#include <cstddef>
#include <cstdint>

struct zq_hash_key {
    std::uint64_t k0, k1;
};

// SipHash-2-4 of n bytes under key.
std::uint64_t zq_siphash(const void* data, std::size_t n, const zq_hash_key& key);

// A fresh key for one index, from the clocks, addresses and a counter: it differs
// from run to run and from one index to the next. Never fails, allocates nothing.
zq_hash_key zq_hash_key_new();
