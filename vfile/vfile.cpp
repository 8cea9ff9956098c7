/*
 * Implements the vfile handle: the generic calls pass each request through the funcs table to the
 * backend's state, and an empty slot gives a fixed result. Character, line, copy and printf
 * helpers are built on vread and vwrite. The stdio backend wraps a FILE*. The memory backend keeps
 * a buffer record that borrows the caller's bytes until its first growth step copies them into an
 * owned block, which then doubles. The memory-only calls recognise their backend by comparing the
 * funcs pointer with buffer_vfile_funcs.
 */
#include "vfile/vfile.h"
#include "vfile/vfile_tool.h"

#include <cstring>

#include "base/alloc.h"

// ---- generic operations ----

namespace {

// vcopy's buffer: on the stack, so a copy works when memory has run out.
inline constexpr std::uint32_t vcopy_chunk = 1024;

}  // namespace

vfile* vopen(const vfile_funcs* funcs, void* state)
{
    auto* vf = static_cast<vfile*>(zq_malloc(sizeof(vfile)));
    if (!vf)
        return nullptr;
    vf->funcs = funcs;
    vf->state = state;
    return vf;
}

std::uint32_t vread(void* ptr, std::uint32_t size, std::uint32_t count, vfile* vf)
{
    return vf->funcs->read ? vf->funcs->read(ptr, size, count, vf->state) : 0;
}

std::uint32_t vwrite(const void* ptr, std::uint32_t size, std::uint32_t count, vfile* vf)
{
    return vf->funcs->write ? vf->funcs->write(ptr, size, count, vf->state) : 0;
}

std::int32_t vseek(vfile* vf, std::int32_t offset, std::int32_t origin)
{
    return vf->funcs->seek ? vf->funcs->seek(vf->state, offset, origin) : -1;
}

std::int32_t vtell(vfile* vf) { return vf->funcs->tell ? vf->funcs->tell(vf->state) : -1; }

std::int32_t vclose(vfile* vf)
{
    // The handle is freed after close, whatever close returns, so vf is dangling once this
    // returns.
    std::int32_t r = vf->funcs->close ? vf->funcs->close(vf->state) : 0;
    zq_free(vf);
    return r;
}

int vgetc(vfile* vf)
{
    std::uint8_t c;
    // Reading into a uint8_t keeps byte 0xFF as 255, so it stays distinct from the -1 end result.
    return vread(&c, 1, 1, vf) ? c : -1;
}

int vputc(int c, vfile* vf)
{
    // Only the low byte is written and returned, e.g. vputc(0x141) writes 0x41 and returns 65.
    auto b = static_cast<std::uint8_t>(c);
    return vwrite(&b, 1, 1, vf) ? b : -1;
}

char* vgets(char* buf, int n, vfile* vf)
{
    int stored = 0;
    int last = -1;
    // At most n - 1 characters are stored, leaving room for the terminator; a line feed is stored
    // and then stops the loop.
    while (stored < n - 1) {
        last = vgetc(vf);
        if (last == -1)
            break;
        buf[stored++] = static_cast<char>(last);
        if (last == '\n')
            break;
    }
    // Null only when the end came before any character; a last line without a line feed, e.g. "ab"
    // with n = 10, comes back terminated.
    if (last == -1 && stored == 0)
        return nullptr;
    buf[stored] = '\0';
    return buf;
}

int vputs(const char* str, vfile* vf)
{
    auto len = static_cast<std::uint32_t>(std::strlen(str));
    return vwrite(str, len, 1, vf) ? 0 : -1;
}

std::int32_t vcopy(vfile* out, vfile* in)
{
    std::uint8_t chunk[vcopy_chunk];
    for (;;) {
        // Items of size 1 make n a byte count; any zero read, whether at the end or a backend
        // failure, ends the copy with 0.
        std::uint32_t n = vread(chunk, 1, vcopy_chunk, in);
        if (n == 0)
            return 0;
        if (vwrite(chunk, 1, n, out) != n)
            return -1;
    }
}

int vfvprintf(vfile* vf, const char* fmt, std::va_list args)
{
    char scratch[1];
    std::va_list measure;
    // The measuring pass consumes its list, so it works on a copy and args stays intact for the
    // real pass below.
    va_copy(measure, args);
    // With a one-byte buffer vsnprintf writes nothing useful and returns the full length needed,
    // without the terminator.
    int len = std::vsnprintf(scratch, sizeof scratch, fmt, measure);
    va_end(measure);
    // An empty result returns 0 without writing; a negative formatting error is passed through.
    if (len <= 0)
        return len;

    // One more byte than len for the terminator vsnprintf stores; only len bytes are written out.
    auto* block = static_cast<char*>(zq_malloc(static_cast<std::size_t>(len) + 1));
    if (!block)
        return -1;
    int result = -1;
    if (std::vsnprintf(block, static_cast<std::size_t>(len) + 1, fmt, args) >= 0)
        result = vwrite(block, static_cast<std::uint32_t>(len), 1, vf) ? len : -1;
    zq_free(block);
    return result;
}

int fvprintf(vfile* vf, const char* fmt, ...)
{
    std::va_list args;
    va_start(args, fmt);
    int r = vfvprintf(vf, fmt, args);
    va_end(args);
    return r;
}

// ---- stdio backend ----

static std::uint32_t file_read(void* ptr, std::uint32_t size, std::uint32_t count, void* state)
{
    // fread counts whole items, the same contract as the read slot.
    return static_cast<std::uint32_t>(std::fread(ptr, size, count, static_cast<std::FILE*>(state)));
}

static std::uint32_t file_write(const void* ptr, std::uint32_t size, std::uint32_t count, void* state)
{
    return static_cast<std::uint32_t>(std::fwrite(ptr, size, count, static_cast<std::FILE*>(state)));
}

static std::int32_t file_seek(void* state, std::int32_t offset, std::int32_t origin)
{
    return std::fseek(static_cast<std::FILE*>(state), offset, origin);
}

static std::int32_t file_tell(void* state)
{
    // ftell's -1 on failure passes through unchanged, since it is not above INT32_MAX.
    long pos = std::ftell(static_cast<std::FILE*>(state));
    // A position past the 32-bit range would read as a wrong, possibly valid, offset.
    return pos > INT32_MAX ? -1 : static_cast<std::int32_t>(pos);
}

static std::int32_t file_close(void* state) { return std::fclose(static_cast<std::FILE*>(state)); }

constexpr vfile_funcs file_vfile_funcs{
    .read = file_read,
    .write = file_write,
    .seek = file_seek,
    .tell = file_tell,
    .close = file_close,
};

vfile* vfopen(const char* path, const char* mode)
{
    std::FILE* f = std::fopen(path, mode);
    if (!f)
        return nullptr;
    vfile* vf = vopen(&file_vfile_funcs, f);
    // vopen leaves the state to the caller on failure, so the stream opened here must be closed
    // here.
    if (!vf)
        std::fclose(f);
    return vf;
}

vfile* vfsopen(std::FILE* stream)
{
    return stream ? vopen(&file_vfile_funcs, stream) : nullptr;
}

// ---- memory backend ----

namespace {

// Invariant: pos <= size, and size <= capacity once capacity is nonzero; mode holds VMEM_READ and
// VMEM_WRITE bits.
struct buffer {
    std::uint32_t pos;
    std::uint32_t size;
    std::uint32_t capacity;  // 0 while data is the caller's
    std::uint8_t* data;
    std::int32_t mode;
};

inline constexpr std::uint32_t buffer_min_capacity = 4;

// Capacity of the first growth step: the private copy of the caller's bytes.
std::uint32_t buffer_first_capacity(const buffer* b)
{
    // e.g. a borrowed size of 2 gives 4, and a size of 10 gives exactly 10; later steps double
    // from there.
    return b->size < buffer_min_capacity ? buffer_min_capacity : b->size;
}

// One growth step: double an owned block, or take a private copy of the
// caller's bytes. On failure the record is unchanged.
bool buffer_grow(buffer* b)
{
    if (b->capacity != 0) {
        if (b->capacity > UINT32_MAX / 2)
            return false;  // doubling would pass the 32-bit range
        std::uint32_t cap = b->capacity * 2;
        // A failed realloc leaves the old block allocated, so the record stays valid.
        void* p = zq_realloc(b->data, cap);
        if (!p)
            return false;
        b->data = static_cast<std::uint8_t*>(p);
        b->capacity = cap;
        return true;
    }
    std::uint32_t cap = buffer_first_capacity(b);
    auto* p = static_cast<std::uint8_t*>(zq_malloc(cap));
    if (!p)
        return false;
    // Skipped for size 0, where data may be null (vbufopen).
    if (b->size)
        std::memcpy(p, b->data, b->size);
    b->data = p;
    b->capacity = cap;
    return true;
}

// Whether growth steps can make the capacity reach target. A target no step
// can reach fails at once instead of first allocating gigabytes in vain.
bool buffer_reachable(const buffer* b, std::int64_t target)
{
    // Simulates buffer_grow's steps without allocating, in 64 bits so doubling cannot wrap; e.g.
    // borrowed size 10 with target 50 goes 10, 20, 40, 80 and returns true.
    std::uint64_t cap = b->capacity ? b->capacity : buffer_first_capacity(b);
    while (cap < static_cast<std::uint64_t>(target)) {
        if (cap > UINT32_MAX / 2)
            return false;
        cap *= 2;
    }
    return true;
}

}  // namespace

static std::uint32_t buffer_read(void* ptr, std::uint32_t item, std::uint32_t count, void* state)
{
    auto* b = static_cast<buffer*>(state);
    if (!(b->mode & VMEM_READ))
        return 0;
    std::uint32_t avail = b->size - b->pos;
    // The 64-bit product cannot wrap. Only whole items are read: with avail 10, item 4 and count
    // 5, count becomes 2, 8 bytes are copied and the last 2 stay unread.
    if (std::uint64_t{item} * count > avail)
        count = avail / item;  // item > 0 here: a zero product never exceeds avail
    std::uint32_t n = item * count;
    if (n)
        std::memcpy(ptr, b->data + b->pos, n);
    b->pos += n;
    return count;
}

static std::uint32_t buffer_write(const void* ptr, std::uint32_t item, std::uint32_t count, void* state)
{
    auto* b = static_cast<buffer*>(state);
    if (!(b->mode & VMEM_WRITE))
        return 0;
    std::uint64_t need = std::uint64_t{item} * count;
    if (need == 0)
        return count;
    // While borrowing, room is 0, so any write first takes a private copy and the caller's bytes
    // are never written.
    std::uint32_t room = b->capacity ? b->capacity - b->pos : 0;
    while (room < need) {
        if (!buffer_grow(b))
            break;
        room = b->capacity - b->pos;
    }
    // After a failed growth step, as many whole items as fit are written; item is nonzero because
    // need is.
    if (need > room)
        count = room / item;
    std::uint32_t n = item * count;
    if (n)
        std::memcpy(b->data + b->pos, ptr, n);
    b->pos += n;
    // Overwriting inside the data leaves size alone; only writing past the old end extends it.
    if (b->pos > b->size)
        b->size = b->pos;
    return count;
}

static std::int32_t buffer_seek(void* state, std::int32_t offset, std::int32_t origin)
{
    auto* b = static_cast<buffer*>(state);
    // 64 bits, so pos or size plus a negative or large offset cannot wrap.
    std::int64_t target;
    switch (origin) {
    case SEEK_SET: target = offset; break;
    case SEEK_CUR: target = std::int64_t{b->pos} + offset; break;
    case SEEK_END: target = std::int64_t{b->size} + offset; break;
    default: return -1;
    }
    if (target < 0) {
        // e.g. SEEK_CUR -5 from pos 3 gives target -2: pos becomes 0 and the seek fails.
        b->pos = 0;
        return -1;
    }
    if (target <= b->size) {
        b->pos = static_cast<std::uint32_t>(target);
        return 0;
    }
    // Only a writable buffer may extend past its end; a failure leaves pos at the end of the data.
    if (!(b->mode & VMEM_WRITE) || !buffer_reachable(b, target)) {
        b->pos = b->size;
        return -1;
    }
    b->pos = static_cast<std::uint32_t>(target);
    while (b->capacity < b->pos) {
        if (!buffer_grow(b)) {
            b->pos = b->size;
            return -1;
        }
    }
    // The gap is zero-filled: with size 6, seeking to 10 zeroes bytes 6..9 and makes size 10.
    std::memset(b->data + b->size, 0, b->pos - b->size);
    b->size = b->pos;
    return 0;
}

static std::int32_t buffer_tell(void* state)
{
    std::uint32_t pos = static_cast<buffer*>(state)->pos;
    // pos can exceed INT32_MAX, which a signed 32-bit result cannot represent.
    return pos > INT32_MAX ? -1 : static_cast<std::int32_t>(pos);
}

static std::int32_t buffer_close(void* state)
{
    auto* b = static_cast<buffer*>(state);
    // A borrowed block is the caller's and is not freed.
    if (b->capacity)
        zq_free(b->data);
    zq_free(b);
    return 0;
}

constexpr vfile_funcs buffer_vfile_funcs{
    .read = buffer_read,
    .write = buffer_write,
    .seek = buffer_seek,
    .tell = buffer_tell,
    .close = buffer_close,
};

vfile* vmemopen(const void* data, std::uint32_t size, std::int32_t mode)
{
    auto* b = static_cast<buffer*>(zq_malloc(sizeof(buffer)));
    if (!b)
        return nullptr;
    // The bytes stay the caller's and are never written while capacity is 0.
    *b = buffer{0, size, 0, static_cast<std::uint8_t*>(const_cast<void*>(data)), mode};
    vfile* vf = vopen(&buffer_vfile_funcs, b);
    // Only the record is freed; the caller's data stays theirs.
    if (!vf)
        zq_free(b);
    return vf;
}

vfile* vbufopen(std::int32_t mode) { return vmemopen(nullptr, 0, mode); }

std::uint8_t* vgetbuffer(vfile* vf, std::uint32_t* size_out)
{
    if (vf->funcs != &buffer_vfile_funcs)
        return nullptr;
    auto* b = static_cast<buffer*>(vf->state);
    if (size_out)
        *size_out = b->size;
    // This is the caller's block while borrowing, or the owned block afterwards; a later growth
    // may move it, and close frees it.
    return b->data;
}

std::int32_t vbufreserve(vfile* vf, std::uint32_t room)
{
    if (vf->funcs != &buffer_vfile_funcs)
        return -1;
    auto* b = static_cast<buffer*>(vf->state);
    if (!(b->mode & VMEM_WRITE) || !buffer_reachable(b, room))
        return -1;
    while (b->capacity < room) {
        if (!buffer_grow(b))
            return -1;
    }
    return 0;
}

const std::uint8_t* vmemview(vfile* vf, std::uint32_t* avail)
{
    if (vf->funcs != &buffer_vfile_funcs)
        return nullptr;
    auto* b = static_cast<buffer*>(vf->state);
    if (!(b->mode & VMEM_READ))
        return nullptr;
    *avail = b->size - b->pos;
    // data may be null for an empty buffer; callers only look at avail bytes.
    return b->data ? b->data + b->pos : reinterpret_cast<const std::uint8_t*>("");
}

std::int64_t vbufcapacity(vfile* vf)
{
    if (vf->funcs != &buffer_vfile_funcs)
        return -1;
    // The widening to int64 keeps every uint32 capacity distinct from the -1 for other backends.
    return static_cast<buffer*>(vf->state)->capacity;
}
