// Scrambles arbitrary buffers with arbitrary records. The first 8 bytes give
// key, step, block (16-bit, 0 taken as 1) and limit (16-bit, 0xFFFF as -1); the
// rest is the buffer. Checks that unscrambling restores it and that the bytes
// from the first unscrambled block boundary on are copied unchanged.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "codec/zq_crypt.h"

namespace {

using fuzz_support::broken;

constexpr std::size_t record_bytes = 8;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t n)
{
    if (n < record_bytes || n > (1u << 20))
        return 0;
    cryprm prm{};
    prm.key = data[0];
    prm.step = data[1];
    prm.block = static_cast<std::uint32_t>(data[2] | data[3] << 8);
    if (prm.block == 0)
        prm.block = 1;
    std::uint32_t lim = data[4] | data[5] << 8;
    prm.limit = lim == 0xFFFF ? -1 : static_cast<std::int32_t>(lim);
    const std::uint8_t* buf = data + record_bytes;
    const auto len = static_cast<std::uint32_t>(n - record_bytes);

    std::vector<std::uint8_t> scrambled(len + 1, 0xA5), back(len + 1, 0x5A);
    zq_encrypt(buf, scrambled.data(), len, &prm);
    zq_decrypt(scrambled.data(), back.data(), len, &prm);
    if (std::memcmp(back.data(), buf, len) != 0)
        broken("round trip");
    if (scrambled[len] != 0xA5 || back[len] != 0x5A)
        broken("wrote past the buffer");

    // No block starts at or past the limit.
    if (prm.limit >= 0) {
        std::uint64_t from = (std::uint64_t{static_cast<std::uint32_t>(prm.limit)} + prm.block - 1) / prm.block * prm.block;
        if (from < len && std::memcmp(scrambled.data() + from, buf + from, len - from) != 0)
            broken("bytes past the limit were scrambled");
    }
    return 0;
}
