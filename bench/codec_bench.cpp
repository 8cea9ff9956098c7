// Codec throughput: zq_lz beside the plain reference encoder on the same inputs
// (so one run shows the ratio), zq_unlz, and the block scrambler. Inputs are
// 1 MiB of five kinds from the deterministic generator.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "codec/zq_crypt.h"
#include "codec/zq_lzss.h"
#include "support/bytes.h"
#include "support/reference_lz.h"

namespace {

using testutil::bytes;
using testutil::kind;

// 1 MiB per kind; the seed gives the same bytes on every run.
constexpr std::size_t input_size = 1 << 20;
constexpr std::uint64_t input_seed = 2024;

const bytes& input(kind k)
{
    // Indexed by the kind's value and filled on first use, so generation stays out of the timed
    // loops; an empty entry means not yet made.
    static bytes cache[6];
    bytes& b = cache[static_cast<int>(k)];
    if (b.empty())
        b = testutil::make_data(k, input_size, input_seed);
    return b;
}

// Both encoders run through this, so they see the same input and sink: each iteration reads the
// cached input through a read-only memory file and writes into a fresh growable buffer.
template <class Encoder>
void encode(benchmark::State& state, kind k, Encoder enc)
{
    const bytes& in = input(k);
    std::uint32_t packed = 0;
    for (auto _ : state) {
        vfile_ptr src(vmemopen(in.data(), static_cast<std::uint32_t>(in.size()), VMEM_READ));
        vfile_ptr dst(vbufopen(VMEM_READ | VMEM_WRITE));
        // Keeps the encoder's result from being discarded as unused.
        benchmark::DoNotOptimize(enc(src.get(), dst.get()));
        // Only the last iteration's packed length is kept, for the ratio counter.
        vgetbuffer(dst.get(), &packed);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * in.size()));
    state.counters["ratio"] = static_cast<double>(packed) / static_cast<double>(in.size());
}

void BM_zq_lz(benchmark::State& state, kind k) { encode(state, k, zq_lz); }
void BM_reference_lz(benchmark::State& state, kind k) { encode(state, k, reference_lz); }

void BM_zq_unlz(benchmark::State& state, kind k)
{
    const bytes& in = input(k);
    // Packed once before timing; zq_unlz is told the unpacked length, in.size().
    bytes packed = testutil::lz(in);
    for (auto _ : state) {
        vfile_ptr src(vmemopen(packed.data(), static_cast<std::uint32_t>(packed.size()), VMEM_READ));
        vfile_ptr dst(vbufopen(VMEM_READ | VMEM_WRITE));
        benchmark::DoNotOptimize(zq_unlz(src.get(), dst.get(), static_cast<std::uint32_t>(in.size())));
    }
    // Throughput counts output bytes.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * in.size()));
}

// A member record of the archive: 1 KiB blocks, scrambled over the whole buffer.
constexpr cryprm bench_cryprm{0xE5, 0x5E, 1024, -1};

// Scrambles the cached binary input into a separate buffer with the fixed record, a full pass each
// iteration.
void BM_zq_encrypt(benchmark::State& state)
{
    const bytes& in = input(kind::binary);
    bytes out(in.size());
    for (auto _ : state) {
        zq_encrypt(in.data(), out.data(), static_cast<std::uint32_t>(in.size()), &bench_cryprm);
        // out is never read, so DoNotOptimize keeps the scrambling from being dropped.
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * in.size()));
}

void BM_zq_decrypt(benchmark::State& state)
{
    const bytes& in = input(kind::binary);
    bytes out(in.size());
    for (auto _ : state) {
        zq_decrypt(in.data(), out.data(), static_cast<std::uint32_t>(in.size()), &bench_cryprm);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * in.size()));
}

// One registration per input kind, named after it, in milliseconds; kind::runs is not among them.
#define CODEC_KINDS(fn)                                           \
    BENCHMARK_CAPTURE(fn, text, kind::text)->Unit(benchmark::kMillisecond);     \
    BENCHMARK_CAPTURE(fn, binary, kind::binary)->Unit(benchmark::kMillisecond); \
    BENCHMARK_CAPTURE(fn, random, kind::random)->Unit(benchmark::kMillisecond); \
    BENCHMARK_CAPTURE(fn, zeros, kind::zeros)->Unit(benchmark::kMillisecond);   \
    BENCHMARK_CAPTURE(fn, chains, kind::chains)->Unit(benchmark::kMillisecond)

CODEC_KINDS(BM_zq_lz);
CODEC_KINDS(BM_reference_lz);
CODEC_KINDS(BM_zq_unlz);
BENCHMARK(BM_zq_encrypt);
BENCHMARK(BM_zq_decrypt);

}  // namespace
