// Makes a patch for a pair derived from the input and applies it: the result
// must be the target, and the stream must decode to exactly its length. Input:
// a split byte, then the source, then an edit script that builds the target
// from pieces of the source and new bytes (so the pair shares content).
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "patch/patch.h"
#include "tools/patchfile.h"

namespace {

constexpr std::size_t max_input = 1 << 16;

using fuzz_support::broken;

// Each op: 1 byte kind/len; a copy of a source piece (2 bytes of offset), a
// run of one byte repeated, or new bytes taken from the script.
std::vector<std::uint8_t> build_target(const std::vector<std::uint8_t>& source, const std::uint8_t* p,
                                       std::size_t n)
{
    std::vector<std::uint8_t> t;
    std::size_t i = 0;
    while (i < n) {
        std::uint8_t op = p[i++];
        std::size_t len = 1 + (op >> 2);
        switch (op & 3) {
        case 0:
        case 1: {
            if (source.empty() || i + 2 > n)
                break;
            std::size_t at = (p[i] | p[i + 1] << 8) % source.size();
            i += 2;
            len = (op & 1) ? len * 16 : len;
            for (std::size_t k = 0; k < len && at + k < source.size(); ++k)
                t.push_back(source[at + k]);
            break;
        }
        case 2:
            if (i < n)
                t.insert(t.end(), len * 4, p[i++]);
            break;
        default:
            for (std::size_t k = 0; k < len && i < n; ++k)
                t.push_back(p[i++]);
        }
    }
    return t;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1 || size > max_input)
        return 0;
    std::size_t split = std::min<std::size_t>(size - 1, std::size_t{data[0]} * 8);
    std::vector<std::uint8_t> source(data + 1, data + 1 + split);
    std::vector<std::uint8_t> target = build_target(source, data + 1 + split, size - 1 - split);

    patchfile p;
    std::string err;
    if (!patchfile_make(source.data(), static_cast<std::uint32_t>(source.size()), target.data(),
                        static_cast<std::uint32_t>(target.size()), &p, nullptr, &err))
        broken("the maker refused a small pair");
    patchfile_check c = patchfile_verify(p);
    if (c.result != VPATCH_OK || c.produced != target.size())
        broken("the stream does not make exactly the target's length");

    patch_entry e = patchfile_entry(p, "fuzz");
    vfile* src = vmemopen(source.data(), static_cast<std::uint32_t>(source.size()), VMEM_READ);
    vfile* out = vbufopen(VMEM_READ | VMEM_WRITE);
    if (!src || !out)
        broken("out of memory");
    if (vpatch(out, src, &e) != VPATCH_OK)
        broken("the patch does not apply");
    std::uint32_t written = 0;
    const std::uint8_t* bytes = vgetbuffer(out, &written);
    if (written != target.size() || (written && !std::equal(target.begin(), target.end(), bytes)))
        broken("the patch does not give the target");
    vclose(out);
    vclose(src);
    return 0;
}
