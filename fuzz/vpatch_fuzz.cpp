// Applies an arbitrary stream to an arbitrary source that passes the source
// check. Input: target size (2 bytes LE), source length (2 bytes LE), the
// source, then the stream. Checks that a clean stream gives exactly
// target_size bytes, a broken one gives back the source, and that decoding
// through the bit stream and in place agree.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "fuzz/fuzz_support.h"
#include "patch/patch.h"
#include "patch/patch_internal.h"

namespace {

using fuzz_support::broken;

struct decoded {
    std::int32_t result;
    std::uint32_t produced;
};

decoded check_only(const std::uint8_t* stream, std::uint32_t size, std::uint32_t n, std::uint32_t target_size)
{
    vfile* f = vmemopen(stream, size, VMEM_READ);
    bitstream* bs = f ? bitstream_open(f) : nullptr;
    if (!bs)
        broken("out of memory");
    decoded d{};
    d.result = patch_decode(bs, nullptr, n, nullptr, target_size, &d.produced);
    bitstream_close(bs);
    vclose(f);
    return d;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 4)
        return 0;
    std::uint32_t target_size = data[0] | data[1] << 8;
    std::uint32_t n = data[2] | data[3] << 8;
    data += 4;
    size -= 4;
    if (n > size)
        n = static_cast<std::uint32_t>(size);
    const std::uint8_t* source = data;
    const std::uint8_t* stream = data + n;
    auto stream_size = static_cast<std::uint32_t>(size - n);

    patch_entry e{"fuzz", stream, stream_size, n, target_size, patch_checksum(source, n)};
    vfile* src = vmemopen(source, n, VMEM_READ);
    vfile* out = vbufopen(VMEM_READ | VMEM_WRITE);
    if (!src || !out)
        broken("out of memory");
    std::int32_t result = vpatch(out, src, &e);
    std::uint32_t written = 0;
    const std::uint8_t* bytes = vgetbuffer(out, &written);

    decoded d = check_only(stream, stream_size, n, target_size);
    if (d.result != result)
        broken("the check without source disagrees with vpatch");
    decoded m{};
    m.result = patch_decode_memory(stream, stream_size, nullptr, n, nullptr, target_size, &m.produced);
    if (m.result != d.result || m.produced != d.produced)
        broken("reading in place and through the bit stream disagree");
    if (d.produced > target_size)
        broken("more output than target_size");
    if (result == VPATCH_OK) {
        if (written != target_size)
            broken("result 0 without target_size bytes");
        for (std::uint32_t i = d.produced; i < target_size; ++i)
            if (bytes[i] != 0)
                broken("bytes after the end of the stream are not zero");
    } else if (result == VPATCH_BROKEN_STREAM) {
        if (written != n || (n && std::memcmp(bytes, source, n) != 0))
            broken("a broken stream did not give back the source");
    } else {
        broken("unexpected result");
    }
    vclose(out);
    vclose(src);
    return 0;
}
