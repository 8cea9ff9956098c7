// Archive throughput: building a ZQA1 archive and reading it back, and copying every
// member of a large archive as stored, against a plain stdio copy of the same file.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

#include "archive/zqa1.h"
#include "support/bytes.h"

using namespace testutil;
namespace fs = std::filesystem;

namespace {

// Member count and total size for the in-memory archive; 16u << 20 is 16 MiB.
constexpr std::size_t build_members = 200;
constexpr std::size_t build_total = 16u << 20;
// Total for the on-disk archive of the copy benchmarks, 64 MiB over the same 200 members.
constexpr std::size_t copy_total = 64u << 20;

struct member {
    std::string name;
    bytes data;
};

// Members of every kind, sizes spread around the mean, adding up to total exactly.
std::vector<member> make_members(std::size_t count, std::size_t total, bool mixed)
{
    static const kind kinds[] = {kind::text, kind::binary, kind::runs, kind::random, kind::zeros};
    std::mt19937_64 rng(2024);
    std::vector<member> ms;
    std::size_t left = total;
    for (std::size_t i = 0; i < count; ++i) {
        // mean is an even share of what is left; each member but the last takes from mean / 2 to
        // just under 3 * mean / 2, and the last takes the remainder. Example: 100 bytes over 2
        // members gives mean 50, a first member of 25 to 74 bytes and the rest in the second.
        std::size_t mean = left / (count - i);
        std::size_t n = i + 1 == count ? left : mean / 2 + rng() % mean;
        left -= n;
        // With mixed, the kinds cycle by index; otherwise every member is random. Text members get
        // .txt, the others .bin.
        kind k = mixed ? kinds[i % 5] : kind::random;
        ms.push_back({"member" + std::to_string(i) + (k == kind::text ? ".txt" : ".bin"), make_data(k, n, i)});
    }
    return ms;
}

// Writes the members into a new archive over file; false on any failure.
bool write_archive(vfile* file, const std::vector<member>& ms)
{
    dat* d = openzqa1(file);
    if (!d)
        return false;
    bool ok = true;
    for (const auto& m : ms) {
        vfile* v = fopendat(d, m.name.c_str(), DAT_MODE_CREATE_WRITE);
        ok = ok && v && vwrite(m.data.data(), 1, static_cast<std::uint32_t>(m.data.size()), v) == m.data.size();
        // vclose comes first in the expression, so every opened member is closed even after a
        // failure, and the loop goes on to the next member.
        ok = (v ? vclose(v) == 0 : false) && ok;
    }
    return closedat(d) == 0 && ok;
}

const std::vector<member>& build_set()
{
    // Made on first use and kept, so generation stays outside every timing loop.
    static const std::vector<member> ms = make_members(build_members, build_total, true);
    return ms;
}

void BM_Zqa1Build(benchmark::State& state)
{
    const auto& ms = build_set();
    std::uint32_t archive_size = 0;
    for (auto _ : state) {
        // A fresh growable memory file each iteration, so every build starts from an empty
        // archive.
        vfile_ptr file(vbufopen(VMEM_READ | VMEM_WRITE));
        if (!write_archive(file.get(), ms)) {
            state.SkipWithError("archive not written");
            return;
        }
        // Only the last iteration's archive length is kept, for the ratio counter.
        vgetbuffer(file.get(), &archive_size);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * build_total));
    state.counters["ratio"] = static_cast<double>(archive_size) / build_total;
}
BENCHMARK(BM_Zqa1Build)->Unit(benchmark::kMillisecond);

void BM_Zqa1ReadBack(benchmark::State& state)
{
    // Written once before timing; each iteration reopens it and reads every member in 64 KiB
    // chunks.
    vfile_ptr file(vbufopen(VMEM_READ | VMEM_WRITE));
    if (!write_archive(file.get(), build_set())) {
        state.SkipWithError("archive not written");
        return;
    }
    std::vector<std::uint8_t> chunk(1 << 16);
    for (auto _ : state) {
        dat_ptr d(openzqa1(file.get()));
        std::size_t total = 0;
        // Ends when readdat returns null; if openzqa1 failed, d is null, nothing is read and the
        // total check below fails.
        while (const char* name = d ? readdat(d.get()) : nullptr) {
            vfile_ptr m(fopendat(d.get(), name, DAT_MODE_READ));
            for (std::uint32_t n; m && (n = vread(chunk.data(), 1, static_cast<std::uint32_t>(chunk.size()), m.get())) > 0;)
                total += n;
        }
        if (total != build_total) {
            state.SkipWithError("archive did not read back");
            return;
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * build_total));
}
BENCHMARK(BM_Zqa1ReadBack)->Unit(benchmark::kMillisecond);

// A 64 MiB archive on disk, made once; removed at exit.
struct copy_fixture {
    fs::path dir = fs::temp_directory_path() / ("oskavel_archive_bench_" + std::to_string(getpid()));
    fs::path src = dir / "src.zqa1";
    fs::path dst = dir / "dst.zqa1";
    std::uint64_t size = 0;
    bool ok = false;
    copy_fixture()
    {
        fs::create_directories(dir);
        vfile* f = vfopen(src.string().c_str(), "w+b");
        ok = f && write_archive(f, make_members(build_members, copy_total, false));
        ok = (f && vclose(f) == 0) && ok;
        // The file length is the byte count for both copy benchmarks, so their rates compare.
        size = ok ? fs::file_size(src) : 0;
    }
    ~copy_fixture() { fs::remove_all(dir); }
};

copy_fixture& copy_setup()
{
    // Made on the first call from either copy benchmark and shared by both; the destructor removes
    // the folder at exit.
    static copy_fixture fx;
    return fx;
}

void BM_Zqa1CopyAll(benchmark::State& state)
{
    auto& fx = copy_setup();
    if (!fx.ok) {
        state.SkipWithError("source archive not made");
        return;
    }
    for (auto _ : state) {
        vfile_ptr in(vfopen(fx.src.string().c_str(), "rb"));
        vfile* out = vfopen(fx.dst.string().c_str(), "w+b");
        // in and s close through their owning pointers; out and d are closed by hand below, d
        // before the file it was opened over.
        dat_ptr s(in ? openzqa1(in.get()) : nullptr);
        dat* d = out ? openzqa1(out) : nullptr;
        bool ok = s && d;
        // Stops at the first failed copydat or when the names run out.
        while (const char* name = ok ? readdat(s.get()) : nullptr)
            ok = copydat(s.get(), d, name, name) == 0;
        ok = (d ? closedat(d) == 0 : false) && ok;
        ok = (out ? vclose(out) == 0 : false) && ok;
        if (!ok) {
            state.SkipWithError("copy failed");
            return;
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * fx.size));
}
BENCHMARK(BM_Zqa1CopyAll)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same file's bytes through fread and fwrite, as the floor for the copy.
void BM_StdioCopySameFile(benchmark::State& state)
{
    auto& fx = copy_setup();
    if (!fx.ok) {
        state.SkipWithError("source archive not made");
        return;
    }
    std::vector<char> chunk(1 << 16);
    for (auto _ : state) {
        std::FILE* in = std::fopen(fx.src.string().c_str(), "rb");
        std::FILE* out = std::fopen(fx.dst.string().c_str(), "w+b");
        bool ok = in && out;
        // Copies in 64 KiB chunks until fread returns 0 or a write falls short.
        for (std::size_t n; ok && (n = std::fread(chunk.data(), 1, chunk.size(), in)) > 0;)
            ok = std::fwrite(chunk.data(), 1, n, out) == n;
        // Only the close of out counts toward success; the input's close result is ignored.
        ok = (out ? std::fclose(out) == 0 : false) && ok;
        if (in)
            std::fclose(in);
        if (!ok) {
            state.SkipWithError("copy failed");
            return;
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * fx.size));
}
BENCHMARK(BM_StdioCopySameFile)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
