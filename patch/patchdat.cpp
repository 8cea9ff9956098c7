// Archive patching: zq10.dat is rebuilt member by member into zq10e.dat,
// patched where the member table has a patch and copied as stored elsewhere.
#include <cstring>

#include "archive/zqa1.h"
#include "archive/zqdat.h"
#include "base/alloc.h"
#include "patch/patch.h"
#include "patch/run_internal.h"

namespace {

inline constexpr const char* source_dat_name = patchdat_source_name;
inline constexpr const char* dest_dat_name = "zq10e.dat";
// Whether the member the walk just read (at position telldat - 1) repeats a
// name the walk met before: the archive's index knows the first entry of each
// name, so this needs neither a rescan nor a set of its own.
bool seen_before(dat* source, const char* name)
{
    std::int32_t first = zqa1_find(source, name);
    return first >= 0 && first < telldat(source) - 1;
}

// One bit per entry of the member table: whether the walk met its member.
struct entry_marks {
    std::uint8_t* bits;
    explicit entry_marks(std::uint32_t count) : bits(static_cast<std::uint8_t*>(zq_calloc(count / 8 + 1, 1))) {}
    ~entry_marks() { zq_free(bits); }
    entry_marks(const entry_marks&) = delete;
    entry_marks& operator=(const entry_marks&) = delete;
    void mark(std::uint32_t i) { bits[i / 8] |= static_cast<std::uint8_t>(1u << (i % 8)); }
    bool marked(std::uint32_t i) const { return (bits[i / 8] >> (i % 8)) & 1u; }
};

// One patched member; 0 when it was patched and stored.
std::int32_t patch_member(dat* source, dat* destination, const char* name, const patch_entry* entry,
                          std::uint32_t target_crc)
{
    vfile* in = fopendat(source, name, DAT_MODE_READ);
    if (!in) {
        copydat(source, destination, name, name);
        return -1;
    }
    vfile* out = fopendat(destination, name, DAT_MODE_CREATE_WRITE);
    if (!out) {
        copydat(source, destination, name, name);
        vclose(in);
        return -1;
    }
    std::int32_t r = vpatch_checked(out, in, entry, target_crc);
    // The unchanged member, through a copy that needs none of the memory
    // that was missing.
    if (r == VPATCH_NO_SOURCE_MEMORY && vseek(in, 0, SEEK_SET) == 0)
        vcopy(out, in);
    // The applier does not look at its write, and a member that ran out of
    // memory while growing holds only part of the target.
    bool complete = r == VPATCH_OK && vtell(out) == static_cast<std::int64_t>(entry->target_size);
    std::int32_t stored = vclose(out);
    vclose(in);
    return complete && stored == 0 ? 0 : -1;
}

}  // namespace

const patch_entry* findpatch(const patch_entry* table, std::uint32_t count, const char* name)
{
    // Half-open range [lo, hi): no index can go below zero.
    std::uint32_t lo = 0;
    std::uint32_t hi = count;
    while (lo < hi) {
        std::uint32_t mid = lo + (hi - lo) / 2;
        int c = std::strcmp(table[mid].name, name);
        if (c < 0)
            lo = mid + 1;
        else if (c > 0)
            hi = mid;
        else
            return &table[mid];
    }
    return nullptr;
}

std::int32_t patchdat_from(vfile* log, const patch_entry* table, const std::uint32_t* crcs, std::uint32_t count)
{
    vfile* src_file = vfopen(source_dat_name, "rb");
    if (!src_file) {
        vputs("Error opening source DAT file.\n", log);
        return 1;
    }
    dat* source = openzqa1(src_file);
    if (!source) {
        vputs("Error reading source DAT file.\n", log);
        vclose(src_file);
        return 1;
    }
    // A patch whose member the archive lacks is an error: without the marks
    // the run could not tell, so their memory is part of reading the source.
    entry_marks marks(count);
    if (!marks.bits) {
        vputs("Error reading source DAT file.\n", log);
        closedat(source);
        vclose(src_file);
        return 1;
    }
    vfile* dst_file = outfile_open(dest_dat_name);
    if (!dst_file) {
        vputs("Error opening destination DAT file.\n", log);
        closedat(source);
        vclose(src_file);
        return 1;
    }
    dat* destination = openzqa1(dst_file);
    if (!destination) {
        vputs("Error preparing destination DAT file.\n", log);
        outfile_discard(dst_file);
        closedat(source);
        vclose(src_file);
        return 1;
    }
    // The game reads its new archive as it reads its own: same header constants.
    // An empty source has none, and the default set applies.
    std::int32_t keys = zqa1_get_header_keys(source);
    zqa1_set_header_keys(destination, keys >= 0 ? keys : 0);

    std::int32_t errors = 0;
    while (const char* name = readdat(source)) {
        fvprintf(log, "%s...", name);
        const patch_entry* entry = findpatch(table, count, name);
        if (!entry) {
            // A refused copy of a repeated name is the one harmless failure: no
            // lookup ever reaches a second member of the same name.
            if (copydat(source, destination, name, name) != 0 && !seen_before(source, name)) {
                vputs("Error!\n", log);
                ++errors;
            } else {
                vputs("Skipped.\n", log);
            }
            continue;
        }
        marks.mark(static_cast<std::uint32_t>(entry - table));
        if (patch_member(source, destination, name, entry, crcs[entry - table]) == 0) {
            vputs("OK!\n", log);
        } else {
            vputs("Error!\n", log);
            ++errors;
        }
    }

    for (std::uint32_t i = 0; i < count; ++i) {
        if (!marks.marked(i)) {
            fvprintf(log, "%s...", table[i].name);
            vputs("Missing!\n", log);
            ++errors;
        }
    }

    // An archive that could not be finalised never takes the name.
    if (closedat(destination) != 0) {
        vputs("Error finalizing DAT file.\n", log);
        ++errors;
        outfile_discard(dst_file);
    } else if (vclose(dst_file) != 0) {
        vputs("Error closing destination DAT file.\n", log);
        ++errors;
    }
    closedat(source);
    vclose(src_file);
    return errors;
}

