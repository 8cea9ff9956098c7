// The patch maker: finds the stream of literal runs and copies that turns a
// source into a target, for the applier in patch/ (vpatch). Tools only; the
// installer never links it.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

// Largest source + target that one call handles (the suffix array is 32-bit).
inline constexpr std::uint64_t zqdiff_max_total = 0x7FFFFFF0;

struct zqdiff_stats {
    std::uint64_t source_copies = 0;
    std::uint64_t output_copies = 0;  // copies from the target already produced
    std::uint64_t copied_bytes = 0;
    std::uint64_t literal_runs = 0;
    std::uint64_t literal_bytes = 0;
    double index_seconds = 0;  // suffix array and longest earlier matches
    double parse_seconds = 0;  // choosing the commands and writing the stream
};

// Writes to *stream the patch stream that turns source (n bytes) into target
// (m bytes): every copy lies inside the source or the output already produced,
// and a stream whose last command ends inside a byte ends with an End command.
// False with a reason in *err when the pair is too large; throws std::bad_alloc
// when memory runs out. stats may be null.
bool zqdiff(const std::uint8_t* source, std::uint32_t n, const std::uint8_t* target, std::uint32_t m,
            std::vector<std::uint8_t>* stream, zqdiff_stats* stats, std::string* err);

// Bits that a number of the stream takes: 8 per 7-bit group.
std::uint32_t zqdiff_number_bits(std::uint32_t v);
