// Small helpers for tests: hex strings, memory vfiles, seeded random data.
#pragma once
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "vfile/vfile.h"

namespace testutil {

using bytes = std::vector<std::uint8_t>;

// "A0 80 00" or "a08000" -> bytes.
bytes from_hex(const std::string& hex);
std::string to_hex(const bytes& b);
bytes from_string(const std::string& s);

// The whole content of a memory vfile.
bytes contents(vfile* mem);

// Deterministic data of a few kinds, for codec and patch tests.
// chains: a fixed 3-byte prefix every 4 bytes, then a random byte: long hash
// chains whose matches stay short.
enum class kind { random, zeros, text, binary, runs, chains };
bytes make_data(kind k, std::size_t n, std::uint64_t seed);

// zq_lz / zq_unlz over byte vectors.
bytes lz(const bytes& in);
bytes unlz(const bytes& in, std::uint32_t size);

}  // namespace testutil
