// The patch file, the form in which authors and tools keep one patch: a header
// and then the patch stream to the end of the file. Header fields are
// little-endian 32-bit: the magic "ZQP2", source_size, target_size, checksum
// and target_crc (20 bytes). Files of the first layout, "ZQP1" without
// target_crc (16 bytes), are still read and applied, unchecked.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "patch/patch.h"
#include "tools/zqdiff.h"

inline constexpr char patchfile_magic[4] = {'Z', 'Q', 'P', '2'};     // the first four bytes
inline constexpr char patchfile_magic_v1[4] = {'Z', 'Q', 'P', '1'};  // the first layout's
inline constexpr std::size_t patchfile_header_size = 20;
inline constexpr std::size_t patchfile_v1_header_size = 16;

struct patchfile_header {
    std::uint32_t source_size;
    std::uint32_t target_size;
    std::uint32_t checksum;     // patch_checksum of the source
    std::uint32_t stream_size;  // the file's length minus the header
    bool has_target_crc;        // false for a file of the first layout
    std::uint32_t target_crc;   // crc32_update of the whole target
    std::uint32_t header_size;  // patchfile_header_size, or 16 for the first layout
};

// A whole patch file in memory.
struct patchfile {
    patchfile_header header;
    std::vector<std::uint8_t> stream;
};

// Reads the header of the patch file held in bytes[0..size), of either layout.
// False, with a one-line reason in *err, when the data is shorter than the
// header, has neither magic, or holds a stream of 4 GiB or more.
bool patchfile_parse_header(const std::uint8_t* bytes, std::size_t size, patchfile_header* h, std::string* err);
// The header of the patch file at path, reading only its first 16 bytes and its length.
bool patchfile_read_header(const std::string& path, patchfile_header* h, std::string* err);
// The whole patch file at path.
bool patchfile_read(const std::string& path, patchfile* p, std::string* err);

// The file's bytes, always in the current layout: header (stream_size is taken
// from p.stream) and stream. A patch read from a first-layout file has no
// target_crc to write: patchfile_bytes then needs has_target_crc set first.
std::vector<std::uint8_t> patchfile_bytes(const patchfile& p);
bool patchfile_write(const std::string& path, const patchfile& p, std::string* err);

// The patch that turns source into target (header and stream), made by zqdiff.
// False with a reason when the pair is too large. stats may be null.
bool patchfile_make(const std::uint8_t* source, std::uint32_t n, const std::uint8_t* target, std::uint32_t m,
                    patchfile* p, zqdiff_stats* stats, std::string* err);
// The same from files to a file; the reason names the file at fault.
bool patchfile_make_file(const std::string& source_path, const std::string& target_path,
                         const std::string& patch_path, zqdiff_stats* stats, std::string* err);

// A patch_entry for vpatch over p's stream; p must outlive the entry.
patch_entry patchfile_entry(const patchfile& p, const char* name);

// The result of decoding a stream without its source (see patch_decode).
struct patchfile_check {
    std::int32_t result;     // VPATCH_OK, or VPATCH_BROKEN_STREAM when the format is broken
    std::uint32_t produced;  // output bytes the commands make before the end or the break
};
patchfile_check patchfile_verify(const patchfile& p);

// Applies p to source as the installer does (vpatch_checked when the file
// records a target CRC); the result code, with the output in *target.
std::int32_t patchfile_apply(const patchfile& p, const std::uint8_t* source, std::uint32_t n,
                             std::vector<std::uint8_t>* target);

// A one-line description of a vpatch result code, for messages.
const char* patchfile_result_text(std::int32_t result);
