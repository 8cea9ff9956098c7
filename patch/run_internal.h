// Internals of the patch run, visible to its tests: the run over explicit
// tables (so tests bring small payloads of their own), the output-name rule and
// the output files that take their names only when complete.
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
std::int32_t extract_fonts_from(vfile* log, const font_entry* table, std::uint32_t count);
// patch_game_present over the external files of ext (and the archive).
std::int32_t patch_game_present_from(const patch_entry* ext, std::uint32_t count);

// The game's archive, read by patchdat.
inline constexpr char patchdat_source_name[] = "zq10.dat";

// Room the output name of name needs, terminator included.
inline constexpr std::uint32_t patchext_name_extra = 3;
// Writes the output name of an external file into out (strlen(name) + 3 bytes):
// "_e" before the first '.' (or at the end) when the letter before it is b..y,
// else "e". "custom.exe" gives "custom_e.exe", "zq10.exe" gives "zq10e.exe".
void patchext_output_name(const char* name, char* out);

// A new output of the run, to take the name final_name in the current
// directory. The bytes go to a temporary file of the folder (folder.h names
// it); vclose commits: when no write came up short and no seek failed, the
// file is flushed to the disk, closed and renamed over final_name, replacing
// whatever that name held (a link there is replaced, never written through).
// vclose gives 0 only when final_name now holds the file; otherwise the
// temporary file is removed and final_name keeps what it held before.
// Opened for reading and writing. Null if final_name is a folder, the
// temporary file cannot be made, or memory runs out; nothing is left then.
vfile* outfile_open(const char* final_name);
// Drops an output of outfile_open: the temporary file is removed, final_name
// is left as it was, and the handle is released.
void outfile_discard(vfile* out);
