// What tools and tests look at inside a ZQA1 archive: why one was refused, the
// table entry by entry and what the reader found about the stored table. The
// installer's run goes through the dat interface and zqa1.h alone.
#pragma once
#include <cstdint>

#include "archive/zqa1.h"

// 1 when file is a ZQA1 archive that openzqa1 refuses only because its header gives
// a table too long for the file (for a message that says so); 0 otherwise.
std::int32_t zqa1_table_too_large(vfile* file);

// One entry of the table.
struct zqa1_entry_info {
    const char* name;           // the archive's own string, valid until the archive closes
    std::uint32_t offset;       // 0 while the member is being written
    std::uint32_t size;         // decoded length
    std::uint32_t stored_size;  // length of the stored bytes
};
// Number of entries, or -1 for a handle that is not a ZQA1 archive.
std::int32_t zqa1_count(dat* d);
// Fills *out with entry index (table order). 0, or -1 for a bad index or handle.
std::int32_t zqa1_entry_at(dat* d, std::uint32_t index, zqa1_entry_info* out);

// What the reader found about the stored table of an archive read from a file
// (all zero for a new archive).
struct zqa1_table_info {
    std::uint32_t offset;       // file offset of the stored table
    std::uint32_t size;         // serialised length the header gives
    std::uint32_t stored_size;  // stored length the header gives
    std::uint32_t decoded;      // bytes the stored table decoded to (at most size)
    std::uint32_t parsed;       // bytes the records took, the last reserved word when present
};
// 0, or -1 for a handle that is not a ZQA1 archive.
std::int32_t zqa1_get_table_info(dat* d, zqa1_table_info* out);
