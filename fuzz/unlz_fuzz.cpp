// Decodes arbitrary streams to arbitrary sizes. The first 4 bytes give the size
// (little-endian), the rest is the stream. Checks that the output never exceeds
// the size or 8 bytes per stream byte, that the result counts exactly the bytes
// written, and that in-place reading of memory vfiles, byte-by-byte reading of
// other vfiles and the plain reference decoder agree on the output and on where
// the input is left.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/endian.h"
#include "codec/zq_lzss.h"
#include "support/reference_lz.h"
#include "fuzz/fuzz_support.h"
#include "support/failing_vfile.h"
#include "vfile/vfile.h"

namespace {

using fuzz_support::broken;

// A vfile that is not a memory vfile, so the decoder takes its byte-by-byte path.

struct decoded {
    std::uint32_t result;
    std::uint32_t written;
    std::int32_t consumed;
    const std::uint8_t* bytes;
};

template <class Decode>
decoded decode(vfile* in, vfile* out, std::uint32_t size, Decode dec)
{
    decoded d{};
    d.result = dec(in, out, size);
    d.bytes = vgetbuffer(out, &d.written);
    return d;
}

void same(const decoded& a, const decoded& b, const char* what)
{
    if (a.result != b.result || a.written != b.written || a.consumed != b.consumed ||
        (a.written && std::memcmp(a.bytes, b.bytes, a.written) != 0))
        broken(what);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t n)
{
    if (n < 4 || n > (1u << 20))
        return 0;
    const std::uint32_t size = read32l(data);
    const std::uint8_t* stream = data + 4;
    const auto len = static_cast<std::uint32_t>(n - 4);

    vfile_ptr in(vmemopen(stream, len, VMEM_READ));
    vfile_ptr out(vbufopen(VMEM_READ | VMEM_WRITE));
    decoded fast = decode(in.get(), out.get(), size, zq_unlz);
    fast.consumed = vtell(in.get());
    if (fast.result > size || fast.result != fast.written || std::uint64_t{fast.written} > std::uint64_t{len} * 8)
        broken("output size");
    if (fast.consumed < 0 || static_cast<std::uint32_t>(fast.consumed) > len)
        broken("input position");

    vfile_ptr in2(vmemopen(stream, len, VMEM_READ));
    vfile_ptr relay(failing_vfile_open(in2.get(), 0));  // hides the memory vfile
    vfile_ptr out2(vbufopen(VMEM_READ | VMEM_WRITE));
    decoded streamed = decode(relay.get(), out2.get(), size, zq_unlz);
    streamed.consumed = vtell(in2.get());
    same(fast, streamed, "memory and streamed inputs differ");

    vfile_ptr in3(vmemopen(stream, len, VMEM_READ));
    vfile_ptr out3(vbufopen(VMEM_READ | VMEM_WRITE));
    decoded ref = decode(in3.get(), out3.get(), size, reference_unlz);
    ref.consumed = vtell(in3.get());
    same(fast, ref, "differs from the reference decoder");
    return 0;
}
