// Shared by the fuzz targets: how a broken invariant ends a run, and a vfile
// that hides a memory vfile so the code under test takes its streaming path.
#pragma once
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "vfile/vfile.h"

namespace fuzz_support {

[[noreturn]] inline void broken(const char* what)
{
    std::fprintf(stderr, "invariant broken: %s\n", what);
    std::abort();
}

inline std::uint32_t relay_read(void* ptr, std::uint32_t size, std::uint32_t count, void* state)
{
    return vread(ptr, size, count, static_cast<vfile*>(state));
}
inline constexpr vfile_funcs relay_funcs{.read = relay_read};

}  // namespace fuzz_support
