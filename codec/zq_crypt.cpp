#include "codec/zq_crypt.h"

#include <cstring>

namespace {

// Scrambled extent: a final partial block under a quarter block stays plain,
// and so does the last byte of an odd-length buffer.
std::int64_t scrambled_extent(std::uint32_t n, std::uint32_t block)
{
    std::uint32_t r = n % block;
    std::uint32_t excluded = (r < block / 4 ? r : 0) + (n % 2);
    return std::int64_t{n} - excluded;
}

template <bool Encrypt>
void scramble(const std::uint8_t* src, std::uint8_t* dst, std::uint32_t n, const cryprm* prm)
{
    const std::uint32_t B = prm->block;
    if (B == 0) {  // not a valid record; copying beats dividing by zero
        if (n)
            std::memcpy(dst, src, n);
        return;
    }
    const std::int64_t S = scrambled_extent(n, B);
    const std::int64_t L = prm->limit == -1 ? std::int64_t{n} : std::int64_t{prm->limit};
    const std::uint8_t step = prm->step;
    std::uint8_t k = prm->key;
    std::int64_t o = 0;
    while (o < S && o < L) {
        const auto b = static_cast<std::uint32_t>(S - o < B ? S - o : B);
        const std::uint32_t h = b / 2 + (b & 1);
        const std::uint8_t* s = src + o;
        std::uint8_t* d = dst + o;
        std::uint8_t kf = k;                                      // XOR of front position i
        std::uint8_t kb = static_cast<std::uint8_t>(k + h * step); // XOR of back position h + i
        const std::uint32_t pairs = b / 2;
        for (std::uint32_t i = 0; i < pairs; ++i) {
            const std::uint32_t front_src = b - 1 - 2 * i;
            const std::uint32_t back_src = b - 2 - 2 * i;
            if constexpr (Encrypt) {
                d[i] = s[front_src] ^ kf;
                d[h + i] = s[back_src] ^ kb;
            } else {
                d[front_src] = s[i] ^ kf;
                d[back_src] = s[h + i] ^ kb;
            }
            kf = static_cast<std::uint8_t>(kf + step);
            kb = static_cast<std::uint8_t>(kb + step);
        }
        if (b & 1) {  // the last front position takes block offset 0
            if constexpr (Encrypt)
                d[h - 1] = s[0] ^ kf;
            else
                d[0] = s[h - 1] ^ kf;
        }
        k = static_cast<std::uint8_t>(k + 2 * h * step);
        o += b;
    }
    if (o < n)
        std::memcpy(dst + o, src + o, n - static_cast<std::uint32_t>(o));
}

}  // namespace

void zq_encrypt(const std::uint8_t* src, std::uint8_t* dst, std::uint32_t n, const cryprm* prm)
{
    scramble<true>(src, dst, n, prm);
}

void zq_decrypt(const std::uint8_t* src, std::uint8_t* dst, std::uint32_t n, const cryprm* prm)
{
    scramble<false>(src, dst, n, prm);
}
