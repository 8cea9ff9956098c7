// Internals of the patch module, visible to its tests and to the authoring tools.
#pragma once
#include <cstdint>

#include "codec/bitstream.h"

// One number of the patch stream: 7-bit groups, most significant first, each
// followed by a continuation bit. The value is kept in 32 bits (groups beyond
// the fifth push the high bits out); a missing continuation bit ends the number.
// When cut is not null, *cut is set to true if a 7-bit group was cut short by
// the end of the data (the number is then not usable); it is never set to false.
std::uint32_t readvn(bitstream* stream, bool* cut = nullptr);

// The command loop of vpatch over a bitstream positioned at the start of a
// stream. source holds n bytes; out has room for target_size bytes. Either
// buffer may be null: then the commands are checked and counted but no byte is
// copied, which is how tools check a stream without its source.
// Returns 0 when the stream ends cleanly (End command, or no bit left where a
// flag bit is due) and VPATCH_BROKEN_STREAM when it breaks the format; never
// touches a byte outside either buffer. *produced receives the number of output
// bytes the commands wrote before the end or the break.
std::int32_t patch_decode(bitstream* stream, const std::uint8_t* source, std::uint32_t n,
                          std::uint8_t* out, std::uint32_t target_size, std::uint32_t* produced);
// The same over a stream held in memory (size bytes), read in place with the
// same results as a bit stream over those bytes; vpatch decodes this way.
std::int32_t patch_decode_memory(const std::uint8_t* stream, std::uint32_t size, const std::uint8_t* source,
                                 std::uint32_t n, std::uint8_t* out, std::uint32_t target_size,
                                 std::uint32_t* produced);
