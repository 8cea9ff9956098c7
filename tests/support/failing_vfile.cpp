/*
 * Builds the failing vfile from a callback table over a heap-held state that counts write calls.
 * Reads, seeks and tells forward to the inner vfile. Writes forward until the count reaches the
 * threshold. Close frees only the state.
 */
#include "support/failing_vfile.h"

namespace {

struct failing {
    vfile* inner;
    int fail_at;
    int writes;
    bool fail_close;
};

std::uint32_t failing_read(void* ptr, std::uint32_t size, std::uint32_t count, void* state)
{
    return vread(ptr, size, count, static_cast<failing*>(state)->inner);
}

std::uint32_t failing_write(const void* ptr, std::uint32_t size, std::uint32_t count, void* state)
{
    auto* f = static_cast<failing*>(state);
    ++f->writes;
    // With fail_at 3, write calls 1 and 2 pass, and call 3 and every later call is refused.
    if (f->fail_at > 0 && f->writes >= f->fail_at)
        return 0;
    return vwrite(ptr, size, count, f->inner);
}

std::int32_t failing_seek(void* state, std::int32_t offset, std::int32_t origin)
{
    return vseek(static_cast<failing*>(state)->inner, offset, origin);
}

std::int32_t failing_tell(void* state) { return vtell(static_cast<failing*>(state)->inner); }

std::int32_t failing_close(void* state)
{
    auto* f = static_cast<failing*>(state);
    bool fail = f->fail_close;
    // The state is gone after this, so failing_vfile_writes must not see a closed handle.
    delete f;
    return fail ? -1 : 0;
}

constexpr vfile_funcs failing_vfile_funcs{
    .read = failing_read,
    .write = failing_write,
    .seek = failing_seek,
    .tell = failing_tell,
    .close = failing_close,
};

}  // namespace

vfile* failing_vfile_open(vfile* inner, int fail_at_write, bool fail_close)
{
    auto* f = new failing{inner, fail_at_write, 0, fail_close};
    vfile* vf = vopen(&failing_vfile_funcs, f);
    if (!vf)
        delete f;
    return vf;
}

int failing_vfile_writes(vfile* vf)
{
    // The table's address identifies a failing vfile without reading another kind's state.
    if (vf->funcs != &failing_vfile_funcs)
        return -1;
    return static_cast<failing*>(vf->state)->writes;
}
