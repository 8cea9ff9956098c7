/*
 * Forwards generic archive operations to the format's table of operations in a dat handle: each
 * wrapper calls its slot when set, and otherwise returns the fallback the header lists. copydat
 * prefers one format's own copy slot and otherwise streams a member from one handle to the other,
 * and closedat always frees the handle.
 */
#include "archive/zqdat.h"

#include "base/alloc.h"

dat* opendat(const dat_funcs* funcs, void* state)
{
    // Only the handle is allocated here; on failure the caller still owns state.
    auto* d = static_cast<dat*>(zq_malloc(sizeof(dat)));
    if (!d)
        return nullptr;
    d->funcs = funcs;
    d->state = state;
    return d;
}

const char* readdat(dat* d) { return d->funcs->read ? d->funcs->read(d->state) : nullptr; }

void seekdat(dat* d, std::int32_t index)
{
    if (d->funcs->seek)
        d->funcs->seek(d->state, index);
}

std::int32_t telldat(dat* d) { return d->funcs->tell ? d->funcs->tell(d->state) : -1; }

vfile* fopendat(dat* d, const char* name, std::int32_t mode)
{
    return d->funcs->fopen ? d->funcs->fopen(d->state, name, mode) : nullptr;
}

std::int32_t removedat(dat* d, const char* name)
{
    return d->funcs->remove ? d->funcs->remove(d->state, name) : -1;
}

std::int32_t renamedat(dat* d, const char* old_name, const char* new_name)
{
    return d->funcs->rename ? d->funcs->rename(d->state, old_name, new_name) : -1;
}

std::int32_t copydat(dat* src, dat* dst, const char* src_name, const char* dst_name)
{
    // Equal tables mean both handles share one format, so its copy slot can take both states.
    if (src->funcs == dst->funcs && src->funcs->copy)
        return src->funcs->copy(src->state, dst->state, src_name, dst_name);

    vfile* in = fopendat(src, src_name, DAT_MODE_READ);
    if (!in)
        return -1;
    vfile* out = fopendat(dst, dst_name, DAT_MODE_CREATE_WRITE);
    if (!out) {
        // The open input would leak if the output could not be created.
        vclose(in);
        return -1;
    }
    // The result is vcopy's unless closing the output fails.
    std::int32_t result = vcopy(out, in);
    // A written member is stored when it is closed, so that close can fail the copy too.
    if (vclose(out) != 0)
        result = -1;
    vclose(in);
    return result;
}

std::int32_t closedat(dat* d)
{
    std::int32_t r = d->funcs->close ? d->funcs->close(d->state) : 0;
    // The handle is freed even when the close slot reports failure, so it must not be used after
    // this call.
    zq_free(d);
    return r;
}
