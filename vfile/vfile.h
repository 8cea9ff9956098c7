// Virtual files: one handle type over stdio streams, memory buffers, archive
// members and the installer's log console. Results follow stdio: item counts,
// 0/-1 for seeks, a byte 0..255 or -1 for characters, null for failed opens.
#pragma once
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <memory>

struct vfile_funcs {
    // Whole items read; the backend's own state comes last, as with fread.
    std::uint32_t (*read)(void* ptr, std::uint32_t size, std::uint32_t count, void* state);
    std::uint32_t (*write)(const void* ptr, std::uint32_t size, std::uint32_t count, void* state);
    // origin: 0 start, 1 current, 2 end. 0 on success, nonzero on failure.
    std::int32_t (*seek)(void* state, std::int32_t offset, std::int32_t origin);
    // Current position, or -1.
    std::int32_t (*tell)(void* state);
    // 0 on success; releases the state whatever it returns.
    std::int32_t (*close)(void* state);
};

struct vfile {
    const vfile_funcs* funcs;
    void* state;  // owned; released by funcs->close
};

// Memory buffer mode bits.
inline constexpr std::int32_t VMEM_READ = 1;
inline constexpr std::int32_t VMEM_WRITE = 2;

// Null if the handle cannot be allocated; the state then stays the caller's.
vfile* vopen(const vfile_funcs* funcs, void* state);

// Empty slots: read/write give 0, seek/tell give -1, close gives 0.
std::uint32_t vread(void* ptr, std::uint32_t size, std::uint32_t count, vfile* vf);
std::uint32_t vwrite(const void* ptr, std::uint32_t size, std::uint32_t count, vfile* vf);
std::int32_t vseek(vfile* vf, std::int32_t offset, std::int32_t origin);
std::int32_t vtell(vfile* vf);
// Frees the handle whatever the backend's close returns.
std::int32_t vclose(vfile* vf);

int vgetc(vfile* vf);                     // 0..255, or -1
int vputc(int c, vfile* vf);              // the byte written, or -1
char* vgets(char* buf, int n, vfile* vf); // buf, or null at end with nothing read
int vputs(const char* str, vfile* vf);    // one write of strlen bytes; 0 or -1
// Copies the rest of in to out through a fixed buffer, so the copy itself never
// allocates. 0 when every byte read was written, -1 when a write came up short.
std::int32_t vcopy(vfile* out, vfile* in);

// One write of the whole formatted text. Length, 0 for empty, negative on failure.
int vfvprintf(vfile* vf, const char* fmt, std::va_list args);
int fvprintf(vfile* vf, const char* fmt, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 2, 3)))
#endif
    ;

// stdio backend. vfopen closes the stream itself if the handle cannot be made;
// vfsopen takes ownership of stream only on success.
vfile* vfopen(const char* path, const char* mode);
vfile* vfsopen(std::FILE* stream);

// Memory backend. vmemopen views data without copying (the caller keeps it);
// the first write or growing seek takes a private copy. vbufopen is vmemopen(null, 0, mode).
vfile* vmemopen(const void* data, std::uint32_t size, std::int32_t mode);
vfile* vbufopen(std::int32_t mode);
// The bytes and length of a memory vfile, no copy; null (size_out untouched) for others.
std::uint8_t* vgetbuffer(vfile* vf, std::uint32_t* size_out);
// Room for room bytes in a writable memory vfile's own block, by the growth
// steps writes take (a borrowed block is copied first): writes up to that length
// then need no allocation, so a writer that does not check its writes cannot
// lose one. Bytes, size and position stay as they are. 0; -1 for a vfile that is
// not a writable memory vfile, a room no growth step reaches, or memory running
// out (the block may then have taken some of the steps).
std::int32_t vbufreserve(vfile* vf, std::uint32_t room);

// For codecs that stream over memory vfiles without a call per byte: if vf is a
// readable memory vfile, the bytes from its position to its end (*avail of them,
// never null); null otherwise. Reading them moves nothing: a codec that consumes
// k bytes then moves the position with vseek(vf, k, SEEK_CUR).
const std::uint8_t* vmemview(vfile* vf, std::uint32_t* avail);

extern const vfile_funcs file_vfile_funcs;
extern const vfile_funcs buffer_vfile_funcs;

// RAII at call sites; a writer still ends with vclose(f.release()) to see the result.
struct vfile_closer {
    void operator()(vfile* f) const noexcept { vclose(f); }
};
using vfile_ptr = std::unique_ptr<vfile, vfile_closer>;
