// zqtool lz / unlz / scramble / unscramble.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "codec/zq_crypt.h"
#include "codec/zq_lzss.h"
#include "tools/zqtool.h"
#include "vfile/vfile.h"

namespace zqtool {
namespace {

bool too_big(const std::vector<std::uint8_t>& v) { return v.size() > UINT32_MAX; }

// Runs a codec from one whole file to another through memory vfiles.
template <class Codec>
int through_memory(const std::string& in_path, const std::string& out_path, Codec codec)
{
    std::vector<std::uint8_t> in;
    std::string err;
    if (!read_file(in_path, in, &err))
        return fail(in_path, err);
    if (too_big(in))
        return fail(in_path, "larger than 4 GiB");
    vfile_ptr src(vmemopen(in.data(), static_cast<std::uint32_t>(in.size()), VMEM_READ));
    vfile_ptr dst(vbufopen(VMEM_READ | VMEM_WRITE));
    if (!src || !dst)
        return fail(in_path, "out of memory");
    if (!codec(src.get(), dst.get()))
        return fail(in_path, "out of memory");
    std::uint32_t n = 0;
    std::uint8_t* p = vgetbuffer(dst.get(), &n);
    if (!write_file(out_path, p, n, &err))
        return fail(out_path, err);
    return exit_ok;
}

// Decoded files are vfiles, whose positions are signed 32-bit.
inline constexpr std::uint64_t largest_decoded = INT32_MAX;

// Counts the bytes the decoder hands over and, given a stream, writes them there.
struct unlz_sink {
    std::FILE* f;  // null: count only
    std::uint64_t count;
    bool failed;
};

std::uint32_t unlz_sink_write(const void* p, std::uint32_t size, std::uint32_t count, void* state)
{
    auto* s = static_cast<unlz_sink*>(state);
    s->count += std::uint64_t{size} * count;
    if (s->f && std::fwrite(p, size, count, s->f) != count)
        s->failed = true;
    return count;
}

constexpr vfile_funcs unlz_sink_funcs{
    .read = nullptr,  // only written
    .write = unlz_sink_write,
    .seek = nullptr,
    .tell = nullptr,
    .close = nullptr,  // the sink lives on run_unlz's stack; the stream is closed there
};

// The whole of a file, read into a vector of its length when the length can be told,
// so that a large stream is not copied again and again as the vector grows.
bool read_sized(const std::string& path, std::vector<std::uint8_t>* out, std::string* err)
{
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) {
        *err = std::strerror(errno);
        return false;
    }
    long n = -1;
    if (std::fseek(f, 0, SEEK_END) == 0 && (n = std::ftell(f)) >= 0 && std::fseek(f, 0, SEEK_SET) == 0)
        out->reserve(static_cast<std::size_t>(n));
    out->clear();
    std::uint8_t chunk[1 << 16];
    std::size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, f)) > 0)
        out->insert(out->end(), chunk, chunk + got);
    const bool ok = !std::ferror(f);
    if (!ok)
        *err = "read error";
    std::fclose(f);
    return ok;
}

int scramble_file(const char* name, const std::vector<std::string>& a, bool encrypt)
{
    std::int64_t key, step, block, limit;
    if (a.size() != 6 || !parse_number(a[2], 0, 255, &key) || !parse_number(a[3], 0, 255, &step) ||
        !parse_number(a[4], 1, UINT32_MAX, &block) || !parse_number(a[5], -1, INT32_MAX, &limit))
        return usage(name);
    std::vector<std::uint8_t> in;
    std::string err;
    if (!read_file(a[0], in, &err))
        return fail(a[0], err);
    if (too_big(in))
        return fail(a[0], "larger than 4 GiB");
    cryprm prm{static_cast<std::uint8_t>(key), static_cast<std::uint8_t>(step),
               static_cast<std::uint32_t>(block), static_cast<std::int32_t>(limit)};
    std::vector<std::uint8_t> out(in.size());
    auto n = static_cast<std::uint32_t>(in.size());
    if (encrypt)
        zq_encrypt(in.data(), out.data(), n, &prm);
    else
        zq_decrypt(in.data(), out.data(), n, &prm);
    if (!write_file(a[1], out.data(), out.size(), &err))
        return fail(a[1], err);
    return exit_ok;
}

}  // namespace

int run_lz(const std::vector<std::string>& a)
{
    if (a.size() != 2)
        return usage("lz");
    return through_memory(a[0], a[1], [](vfile* in, vfile* out) {
        std::uint32_t n = 0;
        vgetbuffer(in, &n);
        // zq_lz reports 0 both for empty input and for a failed start; the output tells them apart.
        std::uint32_t got = zq_lz(in, out);
        std::uint32_t written = 0;
        vgetbuffer(out, &written);
        return got == n && written > 0;
    });
}

int run_unlz(const std::vector<std::string>& a)
{
    std::int64_t size;
    if (a.size() != 3 || !parse_number(a[2], 0, UINT32_MAX, &size))
        return usage("unlz");
    std::vector<std::uint8_t> in;
    std::string err;
    if (!read_sized(a[0], &in, &err))
        return fail(a[0], err);
    if (too_big(in))
        return fail(a[0], "larger than 4 GiB");
    // A stream that would decode past the limit is refused before OUT is touched:
    // the first pass only counts, up to one byte beyond the limit.
    const auto limit = static_cast<std::uint32_t>(
        static_cast<std::uint64_t>(size) < largest_decoded + 1 ? static_cast<std::uint64_t>(size) : largest_decoded + 1);
    auto decode = [&](std::FILE* f, unlz_sink* sink) {
        vfile_ptr src(vmemopen(in.data(), static_cast<std::uint32_t>(in.size()), VMEM_READ));
        vfile_ptr dst(vopen(&unlz_sink_funcs, sink));
        *sink = unlz_sink{f, 0, false};
        if (!src || !dst)
            return false;
        zq_unlz(src.get(), dst.get(), limit);
        return true;
    };
    unlz_sink counted{};
    if (!decode(nullptr, &counted))
        return fail(a[0], "out of memory");
    if (counted.count > largest_decoded)
        return fail(a[0], "decodes to more than 2 GiB - 1 bytes, the most a decoded file holds; nothing written");

    std::FILE* f = std::fopen(a[1].c_str(), "wb");
    if (!f)
        return fail(a[1], std::strerror(errno));
    unlz_sink written{};
    const bool ran = decode(f, &written);
    const bool closed = std::fclose(f) == 0;
    if (!ran)
        return fail(a[0], "out of memory");
    if (written.failed || !closed)
        return fail(a[1], std::strerror(errno));
    return exit_ok;
}

int run_scramble(const std::vector<std::string>& a) { return scramble_file("scramble", a, true); }
int run_unscramble(const std::vector<std::string>& a) { return scramble_file("unscramble", a, false); }

}  // namespace zqtool
