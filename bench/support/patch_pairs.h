// Deterministic (source, target) pairs for the patch benchmarks: an
// executable-like file and the form a translation gives it.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

namespace benchdata {

struct file_pair {
    std::vector<std::uint8_t> source;
    std::vector<std::uint8_t> target;
};

// Source: a header, code that pushes string addresses, a table of double-byte
// strings, data with pointer tables, resources. Target: most strings replaced
// by English text, in place when it fits, otherwise in a new section at the end
// with every reference to it moved; a few resources replaced by ones of another
// size; a new code block.
file_pair translation_pair(std::size_t source_size, std::uint64_t seed);

}  // namespace benchdata
