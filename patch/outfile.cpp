// The run's output files: written under a temporary name in the game folder
// and given their final name only when complete, so that a final name never
// holds part of a file, and a link there is replaced rather than written through.
#include <cstring>

#include "base/alloc.h"
#include "patch/folder.h"
#include "patch/run_internal.h"

namespace {

struct outfile {
    vfile* inner;         // the stdio vfile on the temporary file; owned
    std::FILE* stream;    // inner's stream, flushed to the disk before the rename
    std::int32_t failed;  // nonzero once a write came up short, a seek failed, or on discard
    char temp[folder_temp_name_size];
    const char* final_name;  // stored right after the record, in the same block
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

// The commit: flushed to the disk, closed, renamed. Any failure on the way
// removes the temporary file, and the final name keeps what it held.
std::int32_t outfile_close(void* state)
{
    auto* o = static_cast<outfile*>(state);
    bool ok = o->failed == 0 && folder_sync(o->stream) == 0;
    ok = vclose(o->inner) == 0 && ok;
    ok = ok && folder_replace(o->temp, o->final_name) == 0;
    if (!ok)
        folder_remove(o->temp);
    zq_free(o);
    return ok ? 0 : -1;
}

constexpr vfile_funcs outfile_vfile_funcs{
    .read = outfile_read,
    .write = outfile_write,
    .seek = outfile_seek,
    .tell = outfile_tell,
    .close = outfile_close,
};

}  // namespace

vfile* outfile_open(const char* final_name)
{
    // A folder of that name could never be replaced: refuse before any work,
    // as opening it for writing always did.
    if (folder_is_dir(final_name))
        return nullptr;
    std::size_t len = std::strlen(final_name);
    auto* o = static_cast<outfile*>(zq_malloc(sizeof(outfile) + len + 1));
    if (!o)
        return nullptr;
    char* name_copy = reinterpret_cast<char*>(o + 1);
    std::memcpy(name_copy, final_name, len + 1);
    o->final_name = name_copy;
    o->failed = 0;
    o->stream = folder_create_temp(o->temp);
    if (!o->stream) {
        zq_free(o);
        return nullptr;
    }
    o->inner = vfsopen(o->stream);
    if (!o->inner) {
        std::fclose(o->stream);
        folder_remove(o->temp);
        zq_free(o);
        return nullptr;
    }
    vfile* vf = vopen(&outfile_vfile_funcs, o);
    if (!vf) {
        vclose(o->inner);
        folder_remove(o->temp);
        zq_free(o);
    }
    return vf;
}

void outfile_discard(vfile* vf)
{
    static_cast<outfile*>(vf->state)->failed = 1;
    vclose(vf);
}
