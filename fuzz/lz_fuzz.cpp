// Compresses the input. Checks that the fast encoder writes exactly the bytes of
// the plain reference encoder, from a memory vfile and from a streamed one, and
// that decoding them with the input's length gives back the input.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "codec/zq_lzss.h"
#include "support/reference_lz.h"
#include "fuzz/fuzz_support.h"
#include "support/failing_vfile.h"
#include "vfile/vfile.h"

namespace {

using fuzz_support::broken;

// A vfile that is not a memory vfile, so the encoder streams its input.

bool equal(vfile* a, vfile* b)
{
    std::uint32_t na = 0, nb = 0;
    const std::uint8_t* pa = vgetbuffer(a, &na);
    const std::uint8_t* pb = vgetbuffer(b, &nb);
    return na == nb && (na == 0 || std::memcmp(pa, pb, na) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t n)
{
    if (n > (1u << 18))
        return 0;  // the reference encoder is slow; longer inputs show nothing new
    const auto len = static_cast<std::uint32_t>(n);

    vfile_ptr in(vmemopen(data, len, VMEM_READ));
    vfile_ptr packed(vbufopen(VMEM_READ | VMEM_WRITE));
    if (zq_lz(in.get(), packed.get()) != len || vtell(in.get()) != static_cast<std::int32_t>(len))
        broken("bytes read");

    vfile_ptr in2(vmemopen(data, len, VMEM_READ));
    vfile_ptr ref(vbufopen(VMEM_READ | VMEM_WRITE));
    reference_lz(in2.get(), ref.get());
    if (!equal(packed.get(), ref.get()))
        broken("differs from the reference encoder");

    vfile_ptr in3(vmemopen(data, len, VMEM_READ));
    vfile_ptr relay(failing_vfile_open(in3.get(), 0));  // hides the memory vfile
    vfile_ptr streamed(vbufopen(VMEM_READ | VMEM_WRITE));
    if (zq_lz(relay.get(), streamed.get()) != len || !equal(packed.get(), streamed.get()))
        broken("streamed input differs");

    std::uint32_t plen = 0;
    const std::uint8_t* p = vgetbuffer(packed.get(), &plen);
    vfile_ptr src(vmemopen(p, plen, VMEM_READ));
    vfile_ptr back(vbufopen(VMEM_READ | VMEM_WRITE));
    if (zq_unlz(src.get(), back.get(), len) != len)
        broken("round trip length");
    std::uint32_t blen = 0;
    const std::uint8_t* b = vgetbuffer(back.get(), &blen);
    if (blen != len || (len && std::memcmp(b, data, len) != 0))
        broken("round trip bytes");
    return 0;
}
