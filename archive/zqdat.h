// Archives behind one handle: a constant table of operations plus the state of
// one open archive. Members are read and written as vfiles.
#pragma once
#include <cstdarg>
#include <cstdint>
#include <memory>

#include "vfile/vfile.h"

// Member open modes (a bit set). The system uses two: DAT_MODE_READ to read an
// existing member, and DAT_MODE_CREATE_WRITE to create a new one and write it.
inline constexpr std::int32_t DAT_MODE_READ = 0x01;
inline constexpr std::int32_t DAT_MODE_WRITE = 0x02;
inline constexpr std::int32_t DAT_MODE_CREATE = 0x04;
// Write and create, and the unnamed bit 0x10, with which an existing member
// cannot be opened.
inline constexpr std::int32_t DAT_MODE_CREATE_WRITE = 0x16;

struct dat_funcs {
    const char* (*read)(void* state);                       // next name of the walk, or null
    void (*seek)(void* state, std::int32_t index);
    std::int32_t (*tell)(void* state);
    vfile* (*fopen)(void* state, const char* name, std::int32_t mode);
    std::int32_t (*remove)(void* state, const char* name);
    std::int32_t (*rename)(void* state, const char* old_name, const char* new_name);
    std::int32_t (*copy)(void* src_state, void* dst_state, const char* src_name, const char* dst_name);
    std::int32_t (*close)(void* state);                     // releases the state in every case
};

struct dat {
    const dat_funcs* funcs;
    void* state;  // owned; released by funcs->close
};

// Null if the handle cannot be allocated; the state then stays the caller's.
dat* opendat(const dat_funcs* funcs, void* state);

// Empty slots: read null, seek nothing, tell -1, fopen null, remove/rename -1, close 0.
const char* readdat(dat* d);
void seekdat(dat* d, std::int32_t index);
std::int32_t telldat(dat* d);
vfile* fopendat(dat* d, const char* name, std::int32_t mode);
std::int32_t removedat(dat* d, const char* name);
std::int32_t renamedat(dat* d, const char* old_name, const char* new_name);
// The table's copy slot when both handles share it; else through member vfiles. 0 or -1.
std::int32_t copydat(dat* src, dat* dst, const char* src_name, const char* dst_name);
// Frees the handle whatever the close slot returns; nonzero = archive not finished.
std::int32_t closedat(dat* d);

struct dat_closer {
    void operator()(dat* d) const noexcept { closedat(d); }
};
using dat_ptr = std::unique_ptr<dat, dat_closer>;
