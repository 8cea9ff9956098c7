#include "archive/zqa1.h"

#include <cstring>

#include "base/alloc.h"
#include "base/endian.h"
#include "codec/zq_lzss.h"

// ---- format constants ----

inline constexpr std::uint8_t zqa1_magic[4] = {'Z', 'Q', 'A', '1'};
// Header field offsets.
inline constexpr std::uint32_t hdr_table_size = 4;
inline constexpr std::uint32_t hdr_table_stored_size = 8;
inline constexpr std::uint32_t hdr_entry_count = 12;
// A record: the name padded to a multiple of this, then offset, size and reserved words.
inline constexpr std::uint32_t name_align = 4;
inline constexpr std::uint32_t record_tail = 12;
// The shortest record; the last record's reserved word may be missing from the table.
inline constexpr std::uint32_t record_min = name_align + record_tail;
inline constexpr std::uint32_t reserved_size = 4;
// The most bytes one stored LZSS byte can decode to: 18 bytes per 18-bit match.
inline constexpr std::uint64_t lzss_max_expansion = 8;
// Modes an existing member cannot be opened with: write, 0x08 and 0x10.
inline constexpr std::int32_t existing_refused_modes = 0x1A;
// File offsets go through vseek, which takes a signed 32-bit offset.
inline constexpr std::uint64_t max_file_offset = INT32_MAX;

//                                                     table_size  table_stored_size  entry_count
constexpr zqa1_header_keys zqa1_header_key_sets[zqa1_key_sets] = {
    {637611917, 233111404, 354673951},
    {0x251AEE93, 0x9DCF45A0, 0x61608978},
    {123456789, 987654321, 135792468},
};
constexpr const char* zqa1_header_key_names[zqa1_key_sets] = {"decimal", "hex", "example"};

//                              key   step  block  limit
constexpr cryprm header_cryprm{0x6D, 0xA2, 16, 16};
constexpr cryprm cryprms[8] = {
    {0x6D, 0xA2, 64, 10240},  {0x2F, 0xC6, 64, 12288},   {0x74, 0x2F, 128, 12800},
    {0xE5, 0x5E, 1024, 30720}, {0x0E, 0xB3, 512, 10240}, {0x89, 0x4A, 128, 12800},
    {0xD7, 0x21, 128, 10240}, {0xF0, 0xA2, 1024, 8192},
};

namespace {

// The table's record: its limit is the archive's serialised table length.
cryprm table_cryprm(std::uint32_t table_size)
{
    constexpr std::uint8_t key = 0x63, step = 0x1C;
    constexpr std::uint32_t block = 128;
    auto limit = table_size > INT32_MAX ? INT32_MAX : static_cast<std::int32_t>(table_size);
    return cryprm{key, step, block, limit};
}

struct zqa1_entry {
    char* name;  // owned
    std::uint32_t offset;
    std::uint32_t size;
    std::uint32_t stored_size;
};

struct zqa1_archive {
    vfile* file;  // not owned
    zqa1_entry* entries;
    std::uint32_t count;
    std::uint32_t pos;
    std::int32_t dirty;
    std::int32_t writable;  // opened over an empty file: only then may members be added
    std::int32_t keys;      // index of zqa1_header_key_sets
    zqa1_table_info table;
};

struct zqa1_member {
    vfile* buf;
    zqa1_archive* archive;
    const char* name;     // the entry's own string while being written; else null
    std::int32_t mode;
    std::uint8_t* owned;  // the decoded bytes that buf views, for a member opened to read
};

// Frees a core block at scope exit unless released.
struct block_guard {
    void* p;
    ~block_guard() { zq_free(p); }
    void* release()
    {
        void* q = p;
        p = nullptr;
        return q;
    }
};

std::uint32_t record_name_size(std::size_t len)
{
    return static_cast<std::uint32_t>((len + name_align) & ~std::size_t{name_align - 1});
}

std::int64_t find_entry(const zqa1_archive* a, const char* name)
{
    for (std::uint32_t i = 0; i < a->count; ++i)
        if (a->entries[i].name && std::strcmp(a->entries[i].name, name) == 0)
            return i;
    return -1;
}

// Where the next finished member goes: after the last entry with stored bytes.
std::uint32_t stored_end(const zqa1_archive* a)
{
    std::uint32_t i = a->count;
    while (i > 0 && a->entries[i - 1].offset == 0)
        --i;
    return i;
}

std::uint64_t next_offset(const zqa1_archive* a, std::uint32_t at)
{
    if (at == 0)
        return zqa1_header_size;
    const zqa1_entry& p = a->entries[at - 1];
    return std::uint64_t{p.offset} + p.stored_size;
}

// Moves entries[from] to index to (to <= from), shifting the ones between up by one.
void move_entry_back(zqa1_archive* a, std::uint32_t from, std::uint32_t to)
{
    zqa1_entry e = a->entries[from];
    std::memmove(a->entries + to + 1, a->entries + to, (from - to) * sizeof(zqa1_entry));
    a->entries[to] = e;
}

// Withdraws an entry: it leaves the table, and later members take its place.
void withdraw_entry(zqa1_archive* a, std::uint32_t i)
{
    zq_free(a->entries[i].name);
    std::memmove(a->entries + i, a->entries + i + 1, (a->count - i - 1) * sizeof(zqa1_entry));
    --a->count;
    if (a->pos > i)
        --a->pos;
}

// Room for one more entry; the array is unchanged on failure.
bool grow_entries(zqa1_archive* a)
{
    void* p = zq_realloc(a->entries, (std::size_t{a->count} + 1) * sizeof(zqa1_entry));
    if (!p)
        return false;
    a->entries = static_cast<zqa1_entry*>(p);
    return true;
}

// LZSS of the whole of src into a buffer sized up front for the worst case (every
// byte a literal): the encoder does not check its writes, so a growth failing half-way
// would silently drop a byte of the stream. Null when memory runs out.
vfile* compress_all(vfile* src, std::uint32_t n, std::uint32_t* out_len)
{
    constexpr std::uint64_t literal_bits = 9, end_bits = 18;
    std::uint64_t worst = (n * literal_bits + end_bits + 7) / 8;
    if (worst > max_file_offset)
        return nullptr;
    vfile_ptr out(vbufopen(VMEM_READ | VMEM_WRITE));
    if (!out || vseek(out.get(), static_cast<std::int32_t>(worst), SEEK_SET) != 0 ||
        vseek(out.get(), 0, SEEK_SET) != 0 || vseek(src, 0, SEEK_SET) != 0)
        return nullptr;
    std::uint32_t got = zq_lz(src, out.get());
    std::int32_t k = vtell(out.get());
    // Every stream ends with an 18-bit marker, so 0 bytes means the encoder never started.
    if (got != n || k <= 0 || static_cast<std::uint64_t>(k) > worst)
        return nullptr;
    *out_len = static_cast<std::uint32_t>(k);
    return out.release();
}

// Decodes n stored bytes to at most size bytes. Null when memory runs out, also when
// a growth failed mid-stream (the buffer is then shorter than what the decoder produced).
vfile* decompress(const std::uint8_t* stored, std::uint32_t n, std::uint32_t size, std::uint32_t* decoded)
{
    vfile_ptr in(vmemopen(stored, n, VMEM_READ));
    vfile_ptr out(vbufopen(VMEM_READ | VMEM_WRITE));
    if (!in || !out)
        return nullptr;
    std::uint32_t d = zq_unlz(in.get(), out.get(), size);
    std::uint32_t len = 0;
    vgetbuffer(out.get(), &len);
    // zq_unlz allocates nothing; only the output's growth can fail.
    if (len != d)
        return nullptr;
    *decoded = d;
    return out.release();
}

zqa1_archive* state_of(dat* d)
{
    return d->funcs == &zqa1_funcs ? static_cast<zqa1_archive*>(d->state) : nullptr;
}

// ---- archive operations ----

const char* zqa1_read(void* state)
{
    auto* a = static_cast<zqa1_archive*>(state);
    return a->pos < a->count ? a->entries[a->pos++].name : nullptr;
}

void zqa1_seek(void* state, std::int32_t index)
{
    auto* a = static_cast<zqa1_archive*>(state);
    // Index 0 is accepted so that a walk can start again.
    if (index >= 0 && static_cast<std::uint32_t>(index) < a->count)
        a->pos = static_cast<std::uint32_t>(index);
}

std::int32_t zqa1_tell(void* state) { return static_cast<std::int32_t>(static_cast<zqa1_archive*>(state)->pos); }

// A member vfile with its state record; closing it frees the record.
vfile* open_member_vfile(zqa1_archive* a, std::int32_t mode, zqa1_member** out)
{
    auto* m = static_cast<zqa1_member*>(zq_calloc(1, sizeof(zqa1_member)));
    if (!m)
        return nullptr;
    vfile* vf = vopen(&zqa1_vfile_funcs, m);
    if (!vf) {
        zq_free(m);
        return nullptr;
    }
    m->archive = a;
    m->mode = mode;
    *out = m;
    return vf;
}

vfile* open_existing(zqa1_archive* a, const zqa1_entry& e, const char* name, std::int32_t mode)
{
    if ((mode & existing_refused_modes) || e.offset == 0)
        return nullptr;
    zqa1_member* m = nullptr;
    vfile_ptr vf(open_member_vfile(a, mode, &m));
    if (!vf)
        return nullptr;

    // Both blocks are allocated before reading, so a failed allocation touches no file.
    block_guard raw{zq_malloc(e.stored_size)};
    block_guard plain{zq_malloc(e.stored_size)};
    if (!raw.p || !plain.p)
        return nullptr;
    // A short read would unscramble at the wrong length: refuse it rather than guess.
    if (e.stored_size > 0 && (vseek(a->file, static_cast<std::int32_t>(e.offset), SEEK_SET) != 0 ||
                              vread(raw.p, 1, e.stored_size, a->file) != e.stored_size))
        return nullptr;
    auto* p = static_cast<std::uint8_t*>(plain.p);
    zq_decrypt(static_cast<std::uint8_t*>(raw.p), p, e.stored_size, zqa1_get_file_cryprm(name));

    if (e.size == e.stored_size) {
        // The plain bytes are the member: the buffer views them instead of copying.
        m->buf = vmemopen(p, e.stored_size, VMEM_READ | VMEM_WRITE);
        if (!m->buf)
            return nullptr;
        m->owned = static_cast<std::uint8_t*>(plain.release());
    } else {
        // A stream that ends early gives a shorter member; the decoder's output is
        // bounded by what the stored bytes can decode to, whatever size claims.
        std::uint32_t decoded = 0;
        m->buf = decompress(p, e.stored_size, e.size, &decoded);
        if (!m->buf)
            return nullptr;
        vseek(m->buf, 0, SEEK_SET);
    }
    return vf.release();
}

vfile* create_member(zqa1_archive* a, const char* name, std::int32_t mode)
{
    if (!(mode & DAT_MODE_CREATE) || !a->writable)
        return nullptr;
    zqa1_member* m = nullptr;
    vfile_ptr vf(open_member_vfile(a, mode, &m));
    if (!vf)
        return nullptr;
    if (!grow_entries(a))
        return nullptr;
    block_guard copy{zq_strdup(name)};
    if (!copy.p)
        return nullptr;
    vfile* buf = vbufopen(VMEM_READ | VMEM_WRITE);
    if (!buf)
        return nullptr;
    m->buf = buf;
    m->name = static_cast<char*>(copy.p);
    a->entries[a->count++] = zqa1_entry{static_cast<char*>(copy.release()), 0, 0, 0};
    return vf.release();
}

vfile* zqa1_fopen(void* state, const char* name, std::int32_t mode)
{
    auto* a = static_cast<zqa1_archive*>(state);
    std::int64_t i = find_entry(a, name);
    if (i >= 0)
        return open_existing(a, a->entries[i], name, mode);
    return create_member(a, name, mode);
}

std::int32_t zqa1_copy(void* src_state, void* dst_state, const char* src_name, const char* dst_name)
{
    auto* s = static_cast<zqa1_archive*>(src_state);
    auto* t = static_cast<zqa1_archive*>(dst_state);
    if (!t->writable)
        return -1;
    std::int64_t si = find_entry(s, src_name);
    if (si < 0 || s->entries[si].offset == 0 || find_entry(t, dst_name) >= 0)
        return -1;
    // A copy, because growing dst's array moves src's when both are one archive.
    const zqa1_entry e = s->entries[si];
    const std::uint32_t at = stored_end(t);
    const std::uint64_t offset = next_offset(t, at);
    if (offset + e.stored_size > max_file_offset)
        return -1;

    if (!grow_entries(t))
        return -1;
    block_guard name{zq_strdup(dst_name)};
    block_guard bytes{zq_malloc(e.stored_size)};
    if (!name.p || !bytes.p)
        return -1;
    // The entry goes in only once its bytes are in place, so a failed transfer leaves
    // no entry pointing at bytes that were never written.
    if (e.stored_size > 0 &&
        (vseek(s->file, static_cast<std::int32_t>(e.offset), SEEK_SET) != 0 ||
         vread(bytes.p, 1, e.stored_size, s->file) != e.stored_size ||
         vseek(t->file, static_cast<std::int32_t>(offset), SEEK_SET) != 0 ||
         vwrite(bytes.p, 1, e.stored_size, t->file) != e.stored_size))
        return -1;

    t->entries[t->count] = zqa1_entry{static_cast<char*>(name.release()), static_cast<std::uint32_t>(offset),
                                      e.size, e.stored_size};
    move_entry_back(t, t->count, at);
    ++t->count;
    if (t->pos > at)
        ++t->pos;
    t->dirty = 1;
    return 0;
}

// Serialises, compresses and scrambles the table and writes it and then the header.
std::int32_t write_table_and_header(zqa1_archive* a)
{
    std::uint32_t n = 0;
    std::uint64_t s = 0;
    std::uint64_t data_end = zqa1_header_size;
    for (std::uint32_t i = 0; i < a->count; ++i) {
        const zqa1_entry& e = a->entries[i];
        if (e.offset == 0)
            continue;
        ++n;
        s += record_name_size(std::strlen(e.name)) + record_tail;
        data_end = std::uint64_t{e.offset} + e.stored_size;
    }
    if (s > max_file_offset)
        return -1;
    const auto table_size = static_cast<std::uint32_t>(s);

    block_guard table{zq_calloc(table_size, 1)};
    if (!table.p)
        return -1;
    auto* t = static_cast<std::uint8_t*>(table.p);
    std::uint32_t p = 0;
    for (std::uint32_t i = 0; i < a->count; ++i) {
        const zqa1_entry& e = a->entries[i];
        if (e.offset == 0)
            continue;
        std::size_t len = std::strlen(e.name);
        std::memcpy(t + p, e.name, len);
        p += record_name_size(len);
        write32l(e.offset, t + p);
        write32l(e.size, t + p + 4);
        p += record_tail;  // the reserved word stays zero
    }

    vfile_ptr in(vmemopen(t, table_size, VMEM_READ));
    if (!in)
        return -1;
    std::uint32_t k = 0;
    vfile_ptr comp(compress_all(in.get(), table_size, &k));
    if (!comp)
        return -1;
    block_guard scrambled{zq_malloc(k)};
    if (!scrambled.p)
        return -1;
    const cryprm tprm = table_cryprm(table_size);
    zq_encrypt(vgetbuffer(comp.get(), nullptr), static_cast<std::uint8_t*>(scrambled.p), k, &tprm);

    std::int32_t result = 0;
    if (vseek(a->file, 0, SEEK_END) != 0)
        return -1;
    std::int32_t end = vtell(a->file);
    if (end < 0)
        return -1;
    std::uint64_t table_offset = data_end;
    if (static_cast<std::uint64_t>(end) > data_end + k) {
        // Stray bytes of a failed member write lie behind the data: the table ends at the
        // end of the file so the archive reads, but the last member then carries them.
        table_offset = static_cast<std::uint64_t>(end) - k;
        result = -1;
    }
    if (table_offset + k > max_file_offset ||
        vseek(a->file, static_cast<std::int32_t>(table_offset), SEEK_SET) != 0 ||
        vwrite(scrambled.p, 1, k, a->file) != k)
        result = -1;  // the header is written all the same

    const zqa1_header_keys& keys = zqa1_header_key_sets[a->keys];
    std::uint8_t header[zqa1_header_size];
    std::uint8_t out[zqa1_header_size];
    std::memcpy(header, zqa1_magic, sizeof zqa1_magic);
    write32l(table_size + keys.table_size, header + hdr_table_size);
    write32l(k + keys.table_stored_size, header + hdr_table_stored_size);
    write32l(n + keys.entry_count, header + hdr_entry_count);
    zq_encrypt(header, out, zqa1_header_size, &header_cryprm);
    if (vseek(a->file, 0, SEEK_SET) != 0 || vwrite(out, 1, zqa1_header_size, a->file) != zqa1_header_size)
        result = -1;
    return result;
}

std::int32_t zqa1_close(void* state)
{
    auto* a = static_cast<zqa1_archive*>(state);
    std::int32_t result = a->dirty ? write_table_and_header(a) : 0;
    for (std::uint32_t i = 0; i < a->count; ++i)
        zq_free(a->entries[i].name);
    zq_free(a->entries);
    zq_free(a);
    return result;
}

// ---- member vfile operations ----

std::uint32_t zqa1_vfile_read(void* ptr, std::uint32_t size, std::uint32_t count, void* state)
{
    auto* m = static_cast<zqa1_member*>(state);
    return (m->mode & DAT_MODE_READ) ? vread(ptr, size, count, m->buf) : 0;
}

std::uint32_t zqa1_vfile_write(const void* ptr, std::uint32_t size, std::uint32_t count, void* state)
{
    auto* m = static_cast<zqa1_member*>(state);
    return (m->mode & DAT_MODE_WRITE) ? vwrite(ptr, size, count, m->buf) : 0;
}

std::int32_t zqa1_vfile_seek(void* state, std::int32_t offset, std::int32_t origin)
{
    return vseek(static_cast<zqa1_member*>(state)->buf, offset, origin);
}

std::int32_t zqa1_vfile_tell(void* state) { return vtell(static_cast<zqa1_member*>(state)->buf); }

// Compresses (when shorter), scrambles and writes a finished member behind the last
// stored one, and moves its entry there. 0, or -1 with the entry withdrawn.
std::int32_t store_member(zqa1_member* m)
{
    zqa1_archive* a = m->archive;
    std::int64_t found = -1;
    for (std::uint32_t i = 0; i < a->count && found < 0; ++i)
        if (a->entries[i].name == m->name)
            found = i;
    if (found < 0)
        return -1;
    const auto idx = static_cast<std::uint32_t>(found);
    const std::uint32_t at = stored_end(a);
    const std::uint64_t offset = next_offset(a, at);

    std::uint32_t size = 0;
    std::uint8_t* plain = vgetbuffer(m->buf, &size);
    std::uint32_t k = 0;
    vfile_ptr comp(compress_all(m->buf, size, &k));
    if (!comp) {
        withdraw_entry(a, idx);
        return -1;
    }
    // Stored plain unless the LZSS form is strictly shorter.
    const std::uint8_t* bytes = size <= k ? plain : vgetbuffer(comp.get(), nullptr);
    const std::uint32_t stored = size <= k ? size : k;
    block_guard scrambled{zq_malloc(stored)};
    if (!scrambled.p || offset + stored > max_file_offset) {
        withdraw_entry(a, idx);
        return -1;
    }
    // A member of 0 bytes writes nothing and is stored all the same.
    if (stored > 0)
        zq_encrypt(bytes, static_cast<std::uint8_t*>(scrambled.p), stored, zqa1_get_file_cryprm(m->name));
    if (stored > 0 && (vseek(a->file, static_cast<std::int32_t>(offset), SEEK_SET) != 0 ||
                       vwrite(scrambled.p, 1, stored, a->file) != stored)) {
        withdraw_entry(a, idx);
        return -1;
    }
    zqa1_entry& e = a->entries[idx];
    e.offset = static_cast<std::uint32_t>(offset);
    e.size = size;
    e.stored_size = stored;
    move_entry_back(a, idx, at);
    a->dirty = 1;
    return 0;
}

std::int32_t zqa1_vfile_close(void* state)
{
    auto* m = static_cast<zqa1_member*>(state);
    std::int32_t result = 0;
    if (m->buf && m->name)
        result = store_member(m);
    if (m->buf)
        vclose(m->buf);
    zq_free(m->owned);
    zq_free(m);
    return result;
}

}  // namespace

constexpr vfile_funcs zqa1_vfile_funcs{
    .read = zqa1_vfile_read,
    .write = zqa1_vfile_write,
    .seek = zqa1_vfile_seek,
    .tell = zqa1_vfile_tell,
    .close = zqa1_vfile_close,
};

constexpr dat_funcs zqa1_funcs{
    .read = zqa1_read,
    .seek = zqa1_seek,
    .tell = zqa1_tell,
    .fopen = zqa1_fopen,
    .remove = nullptr,  // members cannot be removed or renamed
    .rename = nullptr,
    .copy = zqa1_copy,
    .close = zqa1_close,
};

const cryprm* zqa1_get_file_cryprm(const char* name)
{
    std::uint32_t sum = 0;
    for (const char* c = name; *c; ++c)
        sum += static_cast<std::uint8_t>(*c);
    return &cryprms[sum % 8];
}

namespace {

// A header is taken under a key set only if the sizes it gives can be true of this file.
bool plausible(std::uint64_t file_len, std::uint32_t table_size, std::uint32_t stored, std::uint32_t count)
{
    return stored <= file_len - zqa1_header_size && table_size <= lzss_max_expansion * stored &&
           std::uint64_t{record_min} * count <= std::uint64_t{table_size} + reserved_size;
}

// Reads the header and table of a non-empty file into a. False if it is refused.
bool read_archive(zqa1_archive* a, std::uint32_t file_len)
{
    vfile* file = a->file;
    std::uint8_t raw[zqa1_header_size];
    std::uint8_t header[zqa1_header_size];
    if (vseek(file, 0, SEEK_SET) != 0 || vread(raw, zqa1_header_size, 1, file) != 1)
        return false;
    zq_decrypt(raw, header, zqa1_header_size, &header_cryprm);
    if (std::memcmp(header, zqa1_magic, sizeof zqa1_magic) != 0)
        return false;

    std::uint32_t table_size = 0, stored = 0, count = 0;
    std::int32_t set = 0;
    for (; set < zqa1_key_sets; ++set) {
        const zqa1_header_keys& k = zqa1_header_key_sets[set];
        table_size = read32l(header + hdr_table_size) - k.table_size;
        stored = read32l(header + hdr_table_stored_size) - k.table_stored_size;
        count = read32l(header + hdr_entry_count) - k.entry_count;
        if (plausible(file_len, table_size, stored, count))
            break;
    }
    if (set == zqa1_key_sets)
        return false;
    a->keys = set;

    // stored fits the file (plausible), so the blocks are bounded by the file's length.
    block_guard block1{zq_malloc(stored)};
    block_guard block2{zq_malloc(stored)};
    if (!block1.p || !block2.p)
        return false;
    if (vseek(file, -static_cast<std::int32_t>(stored), SEEK_END) != 0)
        return false;
    std::int32_t t = vtell(file);
    if (t < 0 || (stored > 0 && vread(block1.p, stored, 1, file) != 1))
        return false;
    const cryprm tprm = table_cryprm(table_size);
    zq_decrypt(static_cast<std::uint8_t*>(block1.p), static_cast<std::uint8_t*>(block2.p), stored, &tprm);
    zq_free(block1.release());

    std::uint32_t d = 0;
    vfile_ptr out(decompress(static_cast<std::uint8_t*>(block2.p), stored, table_size, &d));
    if (!out)
        return false;
    zq_free(block2.release());
    a->table = zqa1_table_info{static_cast<std::uint32_t>(t), table_size, stored, d, 0};
    // No entries: there is no last entry to size, and the archive simply has no members,
    // whatever the table decoded to.
    if (count == 0)
        return true;
    const std::uint8_t* tb = vgetbuffer(out.get(), nullptr);
    if (!tb || std::uint64_t{record_min} * count > std::uint64_t{d} + reserved_size)
        return false;

    a->entries = static_cast<zqa1_entry*>(zq_calloc(count, sizeof(zqa1_entry)));
    if (!a->entries)
        return false;
    std::uint64_t p = 0;
    for (std::uint32_t i = 0; i < count; ++i) {
        if (p > d)
            return false;
        const void* z = std::memchr(tb + p, 0, d - p);
        std::uint64_t len = z ? static_cast<const std::uint8_t*>(z) - (tb + p) : d - p;
        std::uint32_t n = record_name_size(len);
        if (p + n + 8 > d)
            return false;
        zqa1_entry& e = a->entries[i];
        e.offset = read32l(tb + p + n);
        e.size = read32l(tb + p + n + 4);
        if (i > 0) {
            zqa1_entry& prev = a->entries[i - 1];
            if (prev.offset > e.offset)
                return false;
            prev.stored_size = e.offset - prev.offset;
        }
        e.name = static_cast<char*>(zq_malloc(n));
        if (!e.name)
            return false;
        std::memcpy(e.name, tb + p, len);
        std::memset(e.name + len, 0, n - len);
        a->count = i + 1;
        p += n + record_tail;
    }
    zqa1_entry& last = a->entries[count - 1];
    if (last.offset > static_cast<std::uint32_t>(t))
        return false;
    last.stored_size = static_cast<std::uint32_t>(t) - last.offset;
    a->table.parsed = static_cast<std::uint32_t>(p < d ? p : d);
    return true;
}

}  // namespace

dat* openzqa1(vfile* file)
{
    auto* a = static_cast<zqa1_archive*>(zq_calloc(1, sizeof(zqa1_archive)));
    if (!a)
        return nullptr;
    dat* d = opendat(&zqa1_funcs, a);
    if (!d) {
        zq_free(a);
        return nullptr;
    }
    // From here closedat releases whatever has been read (dirty is 0 until the end).
    dat_ptr guard(d);
    a->file = file;
    if (vseek(file, 0, SEEK_END) != 0)
        return nullptr;
    std::int32_t len = vtell(file);
    if (len < 0)
        return nullptr;
    if (len == 0) {
        a->dirty = 1;
        a->writable = 1;
        return guard.release();
    }
    if (static_cast<std::uint32_t>(len) < zqa1_header_size ||
        !read_archive(a, static_cast<std::uint32_t>(len)))
        return nullptr;
    return guard.release();
}

std::int32_t zqa1_get_header_keys(dat* d)
{
    zqa1_archive* a = state_of(d);
    return a ? a->keys : -1;
}

std::int32_t zqa1_set_header_keys(dat* d, std::int32_t set)
{
    zqa1_archive* a = state_of(d);
    if (!a || set < 0 || set >= zqa1_key_sets)
        return -1;
    a->keys = set;
    return 0;
}

std::int32_t zqa1_count(dat* d)
{
    zqa1_archive* a = state_of(d);
    return a ? static_cast<std::int32_t>(a->count) : -1;
}

std::int32_t zqa1_entry_at(dat* d, std::uint32_t index, zqa1_entry_info* out)
{
    zqa1_archive* a = state_of(d);
    if (!a || index >= a->count)
        return -1;
    const zqa1_entry& e = a->entries[index];
    *out = zqa1_entry_info{e.name, e.offset, e.size, e.stored_size};
    return 0;
}

std::int32_t zqa1_get_table_info(dat* d, zqa1_table_info* out)
{
    zqa1_archive* a = state_of(d);
    if (!a)
        return -1;
    *out = a->table;
    return 0;
}
