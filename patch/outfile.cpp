// The run's output files: stdio underneath, with every short write and failed
// seek remembered and reported by the close.
#include "base/alloc.h"
#include "patch/run_internal.h"

namespace {

struct outfile {
    vfile* inner;         // the stdio vfile; owned
    std::int32_t failed;  // nonzero once a write came up short
};

std::uint32_t outfile_read(void* ptr, std::uint32_t size, std::uint32_t count, void* state)
{
    return vread(ptr, size, count, static_cast<outfile*>(state)->inner);
}

std::uint32_t outfile_write(const void* ptr, std::uint32_t size, std::uint32_t count, void* state)
{
    auto* o = static_cast<outfile*>(state);
    std::uint32_t n = vwrite(ptr, size, count, o->inner);
    // stdio counts a write of no bytes as 0 items: that is not a failure.
    if (n != count && size != 0)
        o->failed = 1;
    return n;
}

std::int32_t outfile_seek(void* state, std::int32_t offset, std::int32_t origin)
{
    auto* o = static_cast<outfile*>(state);
    std::int32_t r = vseek(o->inner, offset, origin);
    // stdio writes out its buffer before it seeks: a refusal then lost bytes
    // that an earlier write had reported as written.
    if (r != 0)
        o->failed = 1;
    return r;
}

std::int32_t outfile_tell(void* state) { return vtell(static_cast<outfile*>(state)->inner); }

std::int32_t outfile_close(void* state)
{
    auto* o = static_cast<outfile*>(state);
    std::int32_t r = vclose(o->inner);
    std::int32_t failed = o->failed;
    zq_free(o);
    return r != 0 || failed ? -1 : 0;
}

constexpr vfile_funcs outfile_vfile_funcs{
    .read = outfile_read,
    .write = outfile_write,
    .seek = outfile_seek,
    .tell = outfile_tell,
    .close = outfile_close,
};

}  // namespace

vfile* outfile_open(const char* path, const char* mode)
{
    auto* o = static_cast<outfile*>(zq_malloc(sizeof(outfile)));
    if (!o)
        return nullptr;
    o->failed = 0;
    o->inner = vfopen(path, mode);
    if (!o->inner) {
        zq_free(o);
        return nullptr;
    }
    vfile* vf = vopen(&outfile_vfile_funcs, o);
    if (!vf) {
        vclose(o->inner);
        zq_free(o);
    }
    return vf;
}
