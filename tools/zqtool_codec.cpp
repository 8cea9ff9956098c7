// zqtool lz / unlz / scramble / unscramble.
#include <cstdint>
#include <vector>

#include "codec/zq_crypt.h"
#include "codec/zq_lzss.h"
#include "tools/zqtool.h"
#include "vfile/vfile.h"

namespace zqtool {
namespace {

int run_lz(const std::vector<std::string>& a);
int run_unlz(const std::vector<std::string>& a);
int run_scramble(const std::vector<std::string>& a);
int run_unscramble(const std::vector<std::string>& a);

const command lz_cmd{"lz", "IN OUT", "LZSS-compress the whole of IN into OUT", run_lz};
const command unlz_cmd{"unlz", "IN OUT SIZE", "LZSS-decompress IN into at most SIZE bytes of OUT", run_unlz};
const command scramble_cmd{"scramble", "IN OUT KEY STEP BLOCK LIMIT",
                           "scramble IN with a parameter record (LIMIT -1: whole file)", run_scramble};
const command unscramble_cmd{"unscramble", "IN OUT KEY STEP BLOCK LIMIT", "undo scramble", run_unscramble};
const registrar r1{lz_cmd}, r2{unlz_cmd}, r3{scramble_cmd}, r4{unscramble_cmd};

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

int run_lz(const std::vector<std::string>& a)
{
    if (a.size() != 2)
        return usage(lz_cmd);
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
        return usage(unlz_cmd);
    return through_memory(a[0], a[1], [size](vfile* in, vfile* out) {
        zq_unlz(in, out, static_cast<std::uint32_t>(size));
        return true;
    });
}

int scramble_file(const command& c, const std::vector<std::string>& a, bool encrypt)
{
    std::int64_t key, step, block, limit;
    if (a.size() != 6 || !parse_number(a[2], 0, 255, &key) || !parse_number(a[3], 0, 255, &step) ||
        !parse_number(a[4], 1, UINT32_MAX, &block) || !parse_number(a[5], -1, INT32_MAX, &limit))
        return usage(c);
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

int run_scramble(const std::vector<std::string>& a) { return scramble_file(scramble_cmd, a, true); }
int run_unscramble(const std::vector<std::string>& a) { return scramble_file(unscramble_cmd, a, false); }

}  // namespace
}  // namespace zqtool
