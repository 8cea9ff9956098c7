// The LZSS codec written plainly, step for step as the format describes it:
// doubly linked hash chains over the ring window, a full chain walk per token,
// one vgetc/vputc per byte. Tests and benchmarks compare the fast codec with it.
#pragma once
#include <cstdint>

#include "vfile/vfile.h"

// Same contract as zq_lz / zq_unlz.
std::uint32_t reference_lz(vfile* in, vfile* out);
std::uint32_t reference_unlz(vfile* in, vfile* out, std::uint32_t size);
