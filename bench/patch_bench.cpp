// The applier's throughput and the patch maker's time and patch size, on an
// executable-like 6 MiB file and its translated form. The comparison with
// xdelta3 runs the command-line tools: bench/patch_vs_xdelta3.sh.
#include <benchmark/benchmark.h>

#include "patch/patch.h"
#include "support/patch_pairs.h"
#include "tools/patchfile.h"

namespace {

// A generated source and target pair and the patch made from them.
struct prepared {
    benchdata::file_pair pair;
    patchfile patch;
};

const prepared& translation()
{
    // Made once, on first use by any benchmark here: a 6 MiB pair from seed 1 and its patch, so no
    // timing loop includes making it.
    static const prepared p = [] {
        prepared r{benchdata::translation_pair(std::size_t{6} << 20, 1), {}};
        std::string err;
        patchfile_make(r.pair.source.data(), static_cast<std::uint32_t>(r.pair.source.size()),
                       r.pair.target.data(), static_cast<std::uint32_t>(r.pair.target.size()), &r.patch, nullptr,
                       &err);
        return r;
    }();
    return p;
}

// Takes the one write of vpatch without copying it, so only the applier is timed.
std::uint32_t sink_write(const void*, std::uint32_t size, std::uint32_t count, void* state)
{
    *static_cast<std::uint64_t*>(state) += std::uint64_t{size} * count;
    // Claims every item written, so vpatch sees a full write; only the byte count is added to the
    // uint64 passed as state.
    return count;
}
// Write-only: every other callback is null.
constexpr vfile_funcs sink_funcs{.read = nullptr, .write = sink_write, .seek = nullptr, .tell = nullptr, .close = nullptr};

void BM_vpatch_translation(benchmark::State& state)
{
    const prepared& p = translation();
    // Source and sink are opened once, before the loop, and every vpatch call uses the same two.
    vfile_ptr src(vmemopen(p.pair.source.data(), static_cast<std::uint32_t>(p.pair.source.size()), VMEM_READ));
    patch_entry e = patchfile_entry(p.patch, "exe");
    std::uint64_t written = 0;
    vfile_ptr out(vopen(&sink_funcs, &written));
    for (auto _ : state) {
        // The first failure marks the run failed and ends the loop.
        if (vpatch(out.get(), src.get(), &e) != VPATCH_OK) {
            state.SkipWithError("vpatch failed");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * p.pair.target.size());
    // Patch size as stored: the stream plus the fixed header.
    state.counters["patch_bytes"] = static_cast<double>(p.patch.stream.size() + patchfile_header_size);
}
BENCHMARK(BM_vpatch_translation)->Unit(benchmark::kMillisecond);

void BM_patch_checksum(benchmark::State& state)
{
    const prepared& p = translation();
    for (auto _ : state)
        benchmark::DoNotOptimize(
            patch_checksum(p.pair.source.data(), static_cast<std::uint32_t>(p.pair.source.size())));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * p.pair.source.size());
}
BENCHMARK(BM_patch_checksum)->Unit(benchmark::kMillisecond);

void BM_zqdiff_translation(benchmark::State& state)
{
    const prepared& p = translation();
    patchfile made;
    zqdiff_stats st;
    // Each iteration makes the whole patch again; made and st keep only the last result, for the
    // counters.
    for (auto _ : state) {
        std::string err;
        patchfile_make(p.pair.source.data(), static_cast<std::uint32_t>(p.pair.source.size()),
                       p.pair.target.data(), static_cast<std::uint32_t>(p.pair.target.size()), &made, &st, &err);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * p.pair.target.size());
    state.counters["patch_bytes"] = static_cast<double>(made.stream.size() + patchfile_header_size);
    state.counters["literal_bytes"] = static_cast<double>(st.literal_bytes);
    // Copies from the source and from output already written, summed.
    state.counters["copies"] = static_cast<double>(st.source_copies + st.output_copies);
}
// Exactly three iterations instead of a count the library picks.
BENCHMARK(BM_zqdiff_translation)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
