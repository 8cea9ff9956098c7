// Internals of the patch module, visible to its tests.
#pragma once
#include <cstdint>

#include "codec/bitstream.h"

// One number of the patch stream: 7-bit groups, most significant first, each
// followed by a continuation bit.
std::uint32_t readvn(bitstream* stream);
