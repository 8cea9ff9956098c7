/*
 * Implements SipHash-2-4 over bytes, together with per-index key generation from run-varying
 * inputs.
 */
#include "base/hash.h"

#include <atomic>
#include <chrono>

namespace {

// b is always between 13 and 32 here, so neither shift reaches 64.
constexpr std::uint64_t rotl(std::uint64_t x, int b) { return x << b | x >> (64 - b); }

struct sip_state {
    std::uint64_t v0, v1, v2, v3;

    void round()
    {
        v0 += v1;
        v1 = rotl(v1, 13);
        v1 ^= v0;
        v0 = rotl(v0, 32);
        v2 += v3;
        v3 = rotl(v3, 16);
        v3 ^= v2;
        v0 += v3;
        v3 = rotl(v3, 21);
        v3 ^= v0;
        v2 += v1;
        v1 = rotl(v1, 17);
        v1 ^= v2;
        v2 = rotl(v2, 32);
    }

    // Two rounds for each message word give the "2" of SipHash-2-4.
    void absorb(std::uint64_t m)
    {
        v3 ^= m;
        round();
        round();
        v0 ^= m;
    }
};

// Little-endian, like the bytes' order in the final word.
std::uint64_t load64l(const std::uint8_t* p)
{
    std::uint64_t v = 0;
    for (int i = 7; i >= 0; --i)
        v = v << 8 | p[i];
    return v;
}

}  // namespace

std::uint64_t zq_siphash(const void* data, std::size_t n, const zq_hash_key& key)
{
    // The four initial words are the ASCII of "somepseudorandomlygeneratedbytes".
    sip_state s{key.k0 ^ 0x736f6d6570736575ull, key.k1 ^ 0x646f72616e646f6dull, key.k0 ^ 0x6c7967656e657261ull,
                key.k1 ^ 0x7465646279746573ull};
    const auto* p = static_cast<const std::uint8_t*>(data);
    // For n = 11, whole is 8: one full word, then 3 bytes left for the final word.
    const std::size_t whole = n & ~std::size_t{7};
    for (std::size_t i = 0; i < whole; i += 8)
        s.absorb(load64l(p + i));
    // The last word: the bytes left over and the length's low byte on top.
    std::uint64_t last = static_cast<std::uint64_t>(n & 0xFF) << 56;
    for (std::size_t i = whole; i < n; ++i)
        last |= static_cast<std::uint64_t>(p[i]) << (8 * (i - whole));
    s.absorb(last);
    // Marks finalisation, after which four rounds give the "4".
    s.v2 ^= 0xFF;
    for (int i = 0; i < 4; ++i)
        s.round();
    return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

zq_hash_key zq_hash_key_new()
{
    // The counter makes two calls differ even when the clocks have not moved.
    static std::atomic<std::uint32_t> counter{0};
    // Its address varies with the stack, adding to the inputs.
    const int local = 0;
    const std::uint64_t parts[] = {
        static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()),
        static_cast<std::uint64_t>(std::chrono::system_clock::now().time_since_epoch().count()),
        static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(&local)),
        static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(&counter)),
        counter.fetch_add(1, std::memory_order_relaxed),
    };
    // The parts are hashed under two fixed keys, so that every bit of them reaches both words.
    return zq_hash_key{zq_siphash(parts, sizeof parts, zq_hash_key{0x0123456789ABCDEFull, 0xFEDCBA9876543210ull}),
                       zq_siphash(parts, sizeof parts, zq_hash_key{0x243F6A8885A308D3ull, 0x13198A2E03707344ull})};
}
