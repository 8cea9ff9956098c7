// Internals of the patch run, visible to its tests: the run over explicit
// tables (so tests bring small payloads of their own), the output-name rule and
// the checked output file.
#pragma once
#include <cstdint>

#include "patch/patch.h"
#include "vfile/vfile.h"

// The compiled-in tables a run works from. patch_main uses the payload's.
// Each crc array holds the CRC-32 of its table's targets, index for index.
struct patch_payload {
    const patch_entry* ext;
    const std::uint32_t* ext_crc;
    std::uint32_t ext_size;
    const patch_entry* dat;  // sorted in strcmp order of name
    const std::uint32_t* dat_crc;
    std::uint32_t dat_size;
    const font_entry* fonts;
    std::uint32_t fonts_size;
};

std::int32_t patch_main_from(vfile* log, const char* errform, const patch_payload* payload);
std::int32_t patchext_from(vfile* log, const patch_entry* table, const std::uint32_t* crcs, std::uint32_t count);
std::int32_t patchdat_from(vfile* log, const patch_entry* table, const std::uint32_t* crcs, std::uint32_t count);
void extract_fonts_from(vfile* log, const font_entry* table, std::uint32_t count);

// Room the output name of name needs, terminator included.
inline constexpr std::uint32_t patchext_name_extra = 3;
// Writes the output name of an external file into out (strlen(name) + 3 bytes):
// "_e" before the first '.' (or at the end) when the letter before it is b..y,
// else "e". "custom.exe" gives "custom_e.exe", "zq10.exe" gives "zq10e.exe".
void patchext_output_name(const char* name, char* out);

// vfopen(path, mode) for a file the run writes, whose close also fails when
// any write through it came up short or any seek failed. stdio's fclose reports only what is still
// buffered, so a write refused by a full disk would otherwise pass unnoticed.
// Null if the file cannot be opened or memory runs out.
vfile* outfile_open(const char* path, const char* mode);
