// Shared by the fuzz targets: how a broken invariant ends a run. A vfile that
// hides a memory vfile, for the streaming paths, is the tests' failing vfile
// with no failure (support/failing_vfile.h).
#pragma once
#include <cstdio>
#include <cstdlib>

namespace fuzz_support {

[[noreturn]] inline void broken(const char* what)
{
    std::fprintf(stderr, "invariant broken: %s\n", what);
    std::abort();
}

}  // namespace fuzz_support
