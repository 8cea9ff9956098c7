/*
 * Reads, writes, makes, checks and applies patch files. Reading goes through gamefiles::read_whole
 * and patchfile_parse_header, which accepts either layout, while writing always emits the 20-byte
 * ZQP2 layout through patchfile_bytes. patchfile_make fills the header from the source and target
 * alongside the zqdiff stream. patchfile_entry then wraps that stream as a patch_entry, which
 * patchfile_apply hands to vpatch or vpatch_checked over in-memory files. Errors come back as
 * false with a message prefixed by the path.
 */
#include "tools/patchfile.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "base/crc32.h"
#include "base/endian.h"
#include "patch/patch_internal.h"
#include "tools/gamefiles.h"

namespace {

struct file_closer {
    void operator()(std::FILE* f) const noexcept { std::fclose(f); }
};
using file_ptr = std::unique_ptr<std::FILE, file_closer>;

std::string because(const std::string& path, const std::string& cause) { return path + ": " + cause; }

bool read_whole(const std::string& path, std::vector<std::uint8_t>& out, std::string* err)
{
    // Wraps the shared reader, which takes pipes too, and prefixes the path to its reason.
    if (gamefiles::read_whole(path, &out, err))
        return true;
    *err = because(path, *err);
    return false;
}

bool write_whole(const std::string& path, const std::vector<std::uint8_t>& bytes, std::string* err)
{
    // Opens with truncation. A failed fwrite and a failed fclose each fail the call, keeping the
    // first message, since fclose can report a buffered write that did not land.
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) {
        *err = because(path, std::strerror(errno));
        return false;
    }
    bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    if (!ok)
        *err = because(path, std::strerror(errno));
    if (std::fclose(f) != 0 && ok) {
        *err = because(path, std::strerror(errno));
        ok = false;
    }
    return ok;
}

}  // namespace

bool patchfile_parse_header(const std::uint8_t* bytes, std::size_t size, patchfile_header* h, std::string* err)
{
    // Each magic is compared only when at least four bytes are there, so shorter data fails as not
    // a patch file.
    bool v1 = size >= sizeof patchfile_magic_v1 && std::memcmp(bytes, patchfile_magic_v1, sizeof patchfile_magic_v1) == 0;
    bool v2 = size >= sizeof patchfile_magic && std::memcmp(bytes, patchfile_magic, sizeof patchfile_magic) == 0;
    if (!v1 && !v2) {
        *err = "not a patch file (it does not start with \"ZQP2\" or \"ZQP1\")";
        return false;
    }
    // The header length follows from the magic: 20 bytes for ZQP2, 16 for ZQP1.
    std::size_t header = v2 ? patchfile_header_size : patchfile_v1_header_size;
    if (size < header) {
        *err = "too short for a patch file (" + std::to_string(size) + " bytes, the header alone is " +
               std::to_string(header) + ")";
        return false;
    }
    // The remainder must fit stream_size's 32 bits; e.g. a 100-byte ZQP2 file gives a header of 20
    // and a stream_size of 80.
    if (size - header > 0xFFFFFFFF) {
        *err = "patch stream of 4 GiB or more";
        return false;
    }
    // Fields at offsets 4, 8 and 12 are common to both layouts. target_crc at offset 16 exists
    // only in ZQP2; a ZQP1 file gets 0 with has_target_crc false.
    h->source_size = read32l(bytes + 4);
    h->target_size = read32l(bytes + 8);
    h->checksum = read32l(bytes + 12);
    h->has_target_crc = v2;
    h->target_crc = v2 ? read32l(bytes + 16) : 0;
    h->header_size = static_cast<std::uint32_t>(header);
    h->stream_size = static_cast<std::uint32_t>(size - header);
    return true;
}

bool patchfile_read_header(const std::string& path, patchfile_header* h, std::string* err)
{
    file_ptr f(std::fopen(path.c_str(), "rb"));
    if (!f) {
        *err = because(path, std::strerror(errno));
        return false;
    }
    std::uint8_t head[patchfile_header_size];
    // Up to 20 bytes are read. Fewer is fine for a ZQP1 or short file, and the parse decides
    // whether they suffice.
    std::size_t got = std::fread(head, 1, sizeof head, f.get());
    if (std::fseek(f.get(), 0, SEEK_END) != 0) {
        *err = because(path, "cannot seek");
        return false;
    }
    // The length comes from seeking to the end, so only the head is ever held in memory.
    long size = std::ftell(f.get());
    if (size < 0) {
        *err = because(path, "cannot tell its length");
        return false;
    }
    // Parse the bytes that were there, then take the stream size from the true length.
    patchfile_header parsed{};
    if (!patchfile_parse_header(head, got, &parsed, err)) {
        *err = because(path, *err);
        return false;
    }
    if (static_cast<std::uint64_t>(size) - parsed.header_size > 0xFFFFFFFF) {
        *err = because(path, "patch stream of 4 GiB or more");
        return false;
    }
    // size is at least header_size here, since the parse succeeded on bytes the file really holds.
    parsed.stream_size = static_cast<std::uint32_t>(size - static_cast<long>(parsed.header_size));
    *h = parsed;
    return true;
}

bool patchfile_read(const std::string& path, patchfile* p, std::string* err)
{
    std::vector<std::uint8_t> bytes;
    if (!read_whole(path, bytes, err))
        return false;
    if (!patchfile_parse_header(bytes.data(), bytes.size(), &p->header, err)) {
        *err = because(path, *err);
        return false;
    }
    // Drops the header in place, so the stream takes over the buffer by move.
    bytes.erase(bytes.begin(), bytes.begin() + p->header.header_size);
    p->stream = std::move(bytes);
    return true;
}

std::vector<std::uint8_t> patchfile_bytes(const patchfile& p)
{
    // header_size and stream_size in p.header are not used here: the header is always 20 bytes and
    // the stream length is p.stream's.
    std::vector<std::uint8_t> out(patchfile_header_size + p.stream.size());
    std::memcpy(out.data(), patchfile_magic, sizeof patchfile_magic);
    write32l(p.header.source_size, out.data() + 4);
    write32l(p.header.target_size, out.data() + 8);
    write32l(p.header.checksum, out.data() + 12);
    write32l(p.header.target_crc, out.data() + 16);
    std::copy(p.stream.begin(), p.stream.end(), out.begin() + patchfile_header_size);
    return out;
}

bool patchfile_write(const std::string& path, const patchfile& p, std::string* err)
{
    return write_whole(path, patchfile_bytes(p), err);
}

bool patchfile_make(const std::uint8_t* source, std::uint32_t n, const std::uint8_t* target, std::uint32_t m,
                    patchfile* p, zqdiff_stats* stats, std::string* err)
{
    if (!zqdiff(source, n, target, m, &p->stream, stats, err))
        return false;
    p->header.source_size = n;
    p->header.target_size = m;
    // checksum identifies the source for vpatch; target_crc is a CRC-32 of the whole target,
    // started from 0, which vpatch_checked compares after applying.
    p->header.checksum = patch_checksum(source, n);
    p->header.stream_size = static_cast<std::uint32_t>(p->stream.size());
    p->header.has_target_crc = true;
    p->header.target_crc = crc32_update(0, target, m);
    p->header.header_size = patchfile_header_size;
    return true;
}

bool patchfile_make_file(const std::string& source_path, const std::string& target_path,
                         const std::string& patch_path, zqdiff_stats* stats, std::string* err)
{
    std::vector<std::uint8_t> source, target;
    if (!read_whole(source_path, source, err) || !read_whole(target_path, target, err))
        return false;
    // patchfile_make takes 32-bit sizes, so larger inputs are refused here; the message names the
    // source when both are too large.
    if (source.size() > 0xFFFFFFFF || target.size() > 0xFFFFFFFF) {
        *err = because(source.size() > 0xFFFFFFFF ? source_path : target_path, "larger than 4 GiB");
        return false;
    }
    patchfile p;
    if (!patchfile_make(source.data(), static_cast<std::uint32_t>(source.size()), target.data(),
                        static_cast<std::uint32_t>(target.size()), &p, stats, err)) {
        *err = because(target_path, *err);
        return false;
    }
    return patchfile_write(patch_path, p, err);
}

patch_entry patchfile_entry(const patchfile& p, const char* name)
{
    // The entry points into p.stream without copying and takes its sizes and checksum from p's
    // header.
    return patch_entry{name,
                       p.stream.data(),
                       static_cast<std::uint32_t>(p.stream.size()),
                       p.header.source_size,
                       p.header.target_size,
                       p.header.checksum};
}

patchfile_check patchfile_verify(const patchfile& p)
{
    patchfile_check c{};
    // Null source and target buffers decode the commands alone, and produced reports how much
    // output they make.
    c.result = patch_decode_memory(p.stream.data(), static_cast<std::uint32_t>(p.stream.size()), nullptr,
                                   p.header.source_size, nullptr, p.header.target_size, &c.produced);
    return c;
}

std::int32_t patchfile_apply(const patchfile& p, const std::uint8_t* source, std::uint32_t n,
                             std::vector<std::uint8_t>* target)
{
    target->clear();
    // The source is read from memory and the output goes to a growable buffer; a failure to open
    // either is reported as VPATCH_NO_SOURCE_MEMORY.
    vfile_ptr src(vmemopen(source, n, VMEM_READ));
    vfile_ptr out(vbufopen(VMEM_READ | VMEM_WRITE));
    if (!src || !out)
        return VPATCH_NO_SOURCE_MEMORY;
    patch_entry e = patchfile_entry(p, "patch");
    // A ZQP1 patch has no target CRC, so it is applied unchecked.
    std::int32_t r = p.header.has_target_crc ? vpatch_checked(out.get(), src.get(), &e, p.header.target_crc)
                                             : vpatch(out.get(), src.get(), &e);
    std::uint32_t size = 0;
    const std::uint8_t* bytes = vgetbuffer(out.get(), &size);
    // Whatever the buffer holds is copied even when r reports a failure, so *target may hold
    // partial output.
    if (bytes)
        target->assign(bytes, bytes + size);
    return r;
}

const char* patchfile_result_text(std::int32_t result)
{
    // Any code not listed maps to "unknown result", so the returned text is never null.
    switch (result) {
    case VPATCH_OK: return "patch applied";
    case VPATCH_NO_SOURCE_MEMORY: return "out of memory for the source (or its length cannot be told)";
    case VPATCH_WRONG_SOURCE: return "not the file the patch was made for";
    case VPATCH_NO_TARGET_MEMORY: return "out of memory for the patched file";
    case VPATCH_NO_STREAM: return "out of memory opening the patch stream";
    case VPATCH_NO_BITSTREAM: return "out of memory opening the bit reader";
    case VPATCH_BROKEN_STREAM: return "the patch stream is damaged (it breaks the patch format)";
    case VPATCH_WRONG_TARGET: return "the patched result is not the file the patch was made to produce (target CRC-32 differs)";
    default: return "unknown result";
    }
}
