#include "win32/editcon.h"

#include <cstring>

#include "base/alloc.h"

namespace {

inline constexpr char cr = '\r';
inline constexpr char lf = '\n';

// Makes room for need more characters by dropping whole lines from the front;
// if no line ends late enough, drops everything.
void editcon_make_room(editcon* con, std::uint32_t need)
{
    if (con->length + need <= con->capacity)
        return;
    const std::uint32_t excess = con->length + need - con->capacity;
    // Dropping through index j frees j + 1 characters, so the cut can be no
    // earlier than excess - 1.
    const char* from = con->text + (excess - 1);
    const char* end = con->text + con->length;
    const void* found = from < end ? std::memchr(from, lf, static_cast<std::size_t>(end - from)) : nullptr;
    if (!found) {
        con->length = 0;
        return;
    }
    const std::uint32_t j = static_cast<std::uint32_t>(static_cast<const char*>(found) - con->text);
    const std::uint32_t kept = con->length - j - 1;
    std::memmove(con->text, con->text + j + 1, kept);
    con->length = kept;
}

void editcon_append(editcon* con, const void* ptr, std::uint32_t total)
{
    // Half the capacity per chunk: even a chunk of line feeds only (twice its
    // length) then fits once room is made, so length never passes capacity.
    const std::uint32_t half = con->capacity / 2;
    const auto* in = static_cast<const char*>(ptr);
    while (total > 0) {
        const std::uint32_t n = total < half ? total : half;
        std::uint32_t need = n;
        for (std::uint32_t i = 0; i < n; ++i)
            need += in[i] == lf;
        editcon_make_room(con, need);
        for (std::uint32_t i = 0; i < n; ++i) {
            if (in[i] == lf)
                con->text[con->length++] = cr;
            con->text[con->length++] = in[i];
        }
        in += n;
        total -= n;
    }
}

std::uint32_t editcon_write(const void* ptr, std::uint32_t size, std::uint32_t count, void* state)
{
    auto* con = static_cast<editcon*>(state);
    // The product wraps like the other backends' item arithmetic; the console
    // only ever sees messages far below 4 GiB.
    editcon_append(con, ptr, size * count);
    editcon_update(con);
    return count;
}

std::int32_t editcon_close(void* state)
{
    auto* con = static_cast<editcon*>(state);
    zq_free(con->text);
    zq_free(con);
    return 0;
}

}  // namespace

constexpr vfile_funcs editcon_vfile_funcs{
    .read = nullptr,  // write-only
    .write = editcon_write,
    .seek = nullptr,
    .tell = nullptr,
    .close = editcon_close,
};

vfile* editcon_open(void* window)
{
    auto* con = static_cast<editcon*>(zq_malloc(sizeof(editcon)));
    if (!con)
        return nullptr;
    con->window = window;
    con->length = 0;
    con->capacity = editcon_capacity;
    con->text = static_cast<char*>(zq_malloc(editcon_capacity + 1));
    if (!con->text) {
        zq_free(con);
        return nullptr;
    }
    vfile* vf = vopen(&editcon_vfile_funcs, con);
    if (!vf) {
        editcon_close(con);
        return nullptr;
    }
    editcon_update(con);
    return vf;
}
