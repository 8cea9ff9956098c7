// The ZQA1 archive: a scrambled 16-byte header, members stored scrambled and,
// when shorter, LZSS-compressed, and a compressed, scrambled entry table at the end.
#pragma once
#include <cstdint>

#include "archive/zqdat.h"
#include "codec/zq_crypt.h"
#include "vfile/vfile.h"

// The three values added to the header's size fields. Archives in the wild use
// one of several sets; the reader finds which, and the writer can be told.
struct zqa1_header_keys {
    std::uint32_t table_size;
    std::uint32_t table_stored_size;
    std::uint32_t entry_count;
};

inline constexpr std::uint32_t zqa1_header_size = 16;
inline constexpr std::int32_t zqa1_key_sets = 3;
// Tried in this order when reading; index 0 is the default for new archives.
extern const zqa1_header_keys zqa1_header_key_sets[zqa1_key_sets];
// Short names of the sets, for tools: "decimal", "hex", "example".
extern const char* const zqa1_header_key_names[zqa1_key_sets];

extern const cryprm header_cryprm;
extern const cryprm cryprms[8];
extern const dat_funcs zqa1_funcs;
extern const vfile_funcs zqa1_vfile_funcs;

// What a table may serialise to beyond the file's own length. Every member of an
// archive has its stored bytes in the file and its record stored compressed there:
// a table longer than this would take tens of thousands of (nearly) empty members,
// and is taken for a way to make the reader spend memory.
inline constexpr std::uint32_t zqa1_table_allowance = 1 << 20;

// Opens the archive over file (which the caller keeps and closes after closedat;
// it must allow seeking). An empty file gives a new archive with no members, to be
// written; it is the only kind that takes new members. Null on failure: the file is
// not a ZQA1 archive, is damaged, its header gives a table longer than the file's
// length plus zqa1_table_allowance, or memory ran out. Nothing is written here.
dat* openzqa1(vfile* file);

// Which header key set the archive uses (an index of zqa1_header_key_sets), or -1
// for a handle that is not a ZQA1 archive.
std::int32_t zqa1_get_header_keys(dat* d);
// Sets the key set a changed archive is written with. 0, or -1 for a bad index or handle.
std::int32_t zqa1_set_header_keys(dat* d, std::int32_t set);

// The entry of cryprms that a member of this name is scrambled with.
const cryprm* zqa1_get_file_cryprm(const char* name);

// The index (table order) of the first entry of that name, the one that opening or
// copying the name reaches; -1 when there is none or for a handle that is not a
// ZQA1 archive. The archive keeps an index of its names: no walk of the table.
std::int32_t zqa1_find(dat* d, const char* name);
