// Opens the input as a ZQA1 archive, walks it and opens every member. Checks that the
// entries tile the file, that lookups by name reach the first entry of each name, that
// no member decodes beyond its recorded size or what its stored bytes can give, and
// that memory stays within a small multiple of the input.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include "fuzz/fuzz_support.h"
#include "archive/zqa1.h"
#include "archive/zqa1_tool.h"
#include "base/alloc.h"

namespace {

// Largest input looked at: a bigger one only repeats what a smaller one shows.
constexpr std::size_t max_input = 1 << 20;
// One stored LZSS byte decodes to at most 8 bytes (18 bytes per 18-bit match).
constexpr std::uint64_t lzss_max_expansion = 8;

using fuzz_support::broken;

// Counts the bytes the core holds.
struct meter {
    static inline std::size_t current = 0, peak = 0;
    static constexpr std::size_t head = 16;
    static void* grab(std::size_t n, void*)
    {
        auto* p = static_cast<std::uint8_t*>(std::malloc(n + head));
        if (!p)
            return nullptr;
        std::memcpy(p, &n, sizeof n);
        current += n;
        peak = current > peak ? current : peak;
        return p + head;
    }
    static void* regrab(void* q, std::size_t n, void*)
    {
        auto* p = static_cast<std::uint8_t*>(q) - head;
        std::size_t old;
        std::memcpy(&old, p, sizeof old);
        auto* r = static_cast<std::uint8_t*>(std::realloc(p, n + head));
        if (!r)
            return nullptr;
        std::memcpy(r, &n, sizeof n);
        current = current - old + n;
        peak = current + old > peak ? current + old : peak;
        return r + head;
    }
    static void release(void* q, void*)
    {
        auto* p = static_cast<std::uint8_t*>(q) - head;
        std::size_t old;
        std::memcpy(&old, p, sizeof old);
        current -= old;
        std::free(p);
    }
};

void check_archive(dat* d, std::size_t size)
{
    const std::int32_t count = zqa1_count(d);
    zqa1_table_info t{};
    if (count < 0 || zqa1_get_table_info(d, &t) != 0)
        broken("not a ZQA1 handle");
    if (std::uint64_t{t.offset} + t.stored_size != size || t.offset < zqa1_header_size)
        broken("stored table is not the end of the file");
    if (t.decoded > t.size || t.parsed > t.decoded)
        broken("table lengths");

    std::map<std::string, std::int32_t> first;  // each name's first entry
    std::uint32_t expect_offset = 0;
    for (std::int32_t i = 0; i < count; ++i) {
        zqa1_entry_info e{};
        if (zqa1_entry_at(d, static_cast<std::uint32_t>(i), &e) != 0)
            broken("entry out of reach");
        if (i > 0 && e.offset != expect_offset)
            broken("entries do not tile the file");
        expect_offset = e.offset + e.stored_size;
        if (i == count - 1 && expect_offset != t.offset)
            broken("last entry does not reach the table");

        const char* walked = readdat(d);
        if (!walked || std::strcmp(walked, e.name) != 0)
            broken("walk differs from the table");
        // Lookups reach the first entry of a name; only it can be opened.
        const bool is_first = first.emplace(e.name, i).second;
        if (zqa1_find(d, e.name) != first[e.name])
            broken("lookup misses the first entry of its name");
        if (!is_first)
            continue;
        vfile* m = fopendat(d, e.name, DAT_MODE_READ);
        if (!m) {
            if (e.offset != 0)
                broken("stored member does not open");
            continue;
        }
        std::uint8_t chunk[4096];
        std::uint64_t got = 0;
        for (std::uint32_t n; (n = vread(chunk, 1, sizeof chunk, m)) > 0;)
            got += n;
        vclose(m);
        if (got > e.size || (e.size == e.stored_size && got != e.size) || got > lzss_max_expansion * e.stored_size)
            broken("member decodes beyond its bounds");
    }
    if (readdat(d) != nullptr)
        broken("walk longer than the table");
    // A name one byte longer than each held name is found exactly when the table has it.
    for (const auto& [name, at] : first) {
        const std::string other = name + "\x01";
        const auto held = first.find(other);
        if (zqa1_find(d, other.c_str()) != (held == first.end() ? -1 : held->second))
            broken("lookup of a name the table may not have");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size > max_input)
        return 0;
    const zq_allocator a{meter::grab, meter::regrab, meter::release, nullptr};
    meter::current = meter::peak = 0;
    zq_set_allocator(&a);
    vfile* f = vmemopen(data, static_cast<std::uint32_t>(size), VMEM_READ);
    if (f) {
        if (dat* d = openzqa1(f)) {
            // Opening holds the stored table, the entries the header gives (bounded by
            // the table's length), names and index; never the decoded table whole.
            if (size > 0 && meter::peak > 12 * size + 64 * 1024)
                broken("opening takes beyond a small multiple of the input");
            if (size > 0)
                check_archive(d, size);
            // A read archive writes nothing at close; an empty file's new archive
            // tries to and fails on the read-only buffer.
            if (closedat(d) != 0 && size > 0)
                broken("read archive failed to close");
        }
        vclose(f);
    }
    zq_set_allocator(nullptr);
    if (meter::current != 0)
        broken("memory left allocated");
    // The empty file is the one input that makes a new archive (and runs the encoder).
    if (size > 0 && meter::peak > 64 * size + 256 * 1024)
        broken("memory beyond a small multiple of the input");
    return 0;
}
