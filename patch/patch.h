// Delta patches and the patch run: the applier, the external executables,
// the data archive and the compiled-in font.
#pragma once
#include <cstdint>

#include "vfile/vfile.h"

struct patch_entry {
    const char* name;          // file or archive member the patch applies to
    const std::uint8_t* data;  // the patch stream
    std::uint32_t data_size;
    std::uint32_t source_size; // exact length the source must have
    std::uint32_t target_size; // exact length of the result
    std::uint32_t checksum;    // patch_checksum of the source (24 bits)
};

struct font_entry {
    const char* name;          // shown in the log
    const char* filename;      // written in the current directory
    const std::uint8_t* data;  // LZSS stream
    std::uint32_t size;        // decompressed length
    std::uint32_t data_size;   // compressed length
};

// Compiled-in payload (module patchdata / fontdata, generated from the payload folder).
extern const std::uint32_t patch_ext_size;
extern const patch_entry patch_ext[];
extern const std::uint32_t patch_dat_size;
extern const patch_entry patch_dat[];  // sorted in strcmp order of name
// The CRC-32 of each entry's target, index for index beside patch_ext and
// patch_dat: patch_entry keeps its layout, and the run checks every result.
extern const std::uint32_t patch_ext_crc[];
extern const std::uint32_t patch_dat_crc[];
extern const std::uint32_t fonts_size;
extern const font_entry fonts[];
extern const char* const info;          // the banner

// The front ends' error picture; its one %s takes the run's error message.
extern const char errform[];

// vpatch result codes.
inline constexpr std::int32_t VPATCH_OK = 0;
inline constexpr std::int32_t VPATCH_NO_SOURCE_MEMORY = 1;
inline constexpr std::int32_t VPATCH_WRONG_SOURCE = 2;
inline constexpr std::int32_t VPATCH_NO_TARGET_MEMORY = 3;
inline constexpr std::int32_t VPATCH_NO_STREAM = 4;
inline constexpr std::int32_t VPATCH_NO_BITSTREAM = 5;
inline constexpr std::int32_t VPATCH_BROKEN_STREAM = 6;
inline constexpr std::int32_t VPATCH_WRONG_TARGET = 7;  // vpatch_checked only

// Reads the whole of src, checks it against entry, and writes either the whole
// patched target or (codes 2..6) the unchanged source to out in one write.
// Code 1 writes nothing. Neither vfile is closed.
std::int32_t vpatch(vfile* out, vfile* src, const patch_entry* entry);
// vpatch, with the patched bytes checked against target_crc (crc32_update of
// the target the patch was made to produce) before anything is written: on a
// mismatch out gets the unchanged source and the result is VPATCH_WRONG_TARGET.
std::int32_t vpatch_checked(vfile* out, vfile* src, const patch_entry* entry, std::uint32_t target_crc);
// The source checksum: sum of (n - i) * b[i], mod 2^24.
std::uint32_t patch_checksum(const std::uint8_t* data, std::uint32_t n);

// Binary search of a table sorted like patch_dat; null if name is absent.
const patch_entry* findpatch(const patch_entry* table, std::uint32_t count, const char* name);

// The patch run, in the current directory. 0 on success, 1 if any file failed.
std::int32_t patch_main(vfile* log, const char* errform);
std::int32_t patchext(vfile* log);  // number of failed executables
std::int32_t patchdat(vfile* log);  // number of errors; 1 if the archives could not be set up
std::int32_t patch_info(vfile* log);
// Writes every compiled-in font into the current directory; the number that failed.
std::int32_t extract_fonts(vfile* log);

// The game folder (the current directory) held for one whole run, the patch
// and the fonts: two runs in one folder would replace each other's files.
struct patch_lock {
    std::intptr_t handle;  // the system's lock; -1 when nothing is held
};
inline constexpr std::int32_t PATCH_LOCK_BUSY = 1;
// Takes the folder, then removes the temporary files a run that was killed
// left behind. 0: the run may go on (in a folder that takes no new file,
// where nothing can be written, nothing needs holding and nothing is held);
// PATCH_LOCK_BUSY: another run holds the folder; -1: the folder cannot be
// locked. Only after 0 is there anything for patch_lock_close to release, and
// only a nonzero result leaves the folder exactly as it was.
std::int32_t patch_lock_open(patch_lock* lock);
void patch_lock_close(patch_lock* lock);
// What the front ends say when patch_lock_open refuses (no line feed).
extern const char patch_lock_busy_text[];
extern const char patch_lock_error_text[];

// 1 when the current directory holds any of the files the run reads
// (custom.exe, zq10.exe, zq10.dat), else 0: then it is not the game's folder,
// and nothing must be written there.
std::int32_t patch_game_present();
// The front ends' refusal of such a folder; its one %s takes the folder as
// the user gave it (no line feed).
extern const char patch_no_game_format[];
