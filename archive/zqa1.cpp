#include "archive/zqa1.h"
#include "archive/zqa1_tool.h"

#include <cstring>

#include "base/alloc.h"
#include "base/endian.h"
#include "base/hash.h"
#include "codec/zq_lzss.h"

// ---- key sets and scrambling records (zqa1.h) ----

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
// The most bytes a copy between archives holds at once.
inline constexpr std::uint32_t copy_piece = 1024 * 1024;
// File offsets go through vseek, which takes a signed 32-bit offset.
inline constexpr std::uint64_t max_file_offset = INT32_MAX;

// The table's record: its limit is the archive's serialised table length.
cryprm table_cryprm(std::uint32_t table_size)
{
    constexpr std::uint8_t key = 0x63, step = 0x1C;
    constexpr std::uint32_t block = 128;
    auto limit = table_size > INT32_MAX ? INT32_MAX : static_cast<std::int32_t>(table_size);
    return cryprm{key, step, block, limit};
}

// An archive's names live in chunks that never move, so a name handed out stays
// valid until the archive closes. An entry refers to its name by a 32-bit number
// (a name reference): the chunks are laid out in a space of 64 KiB pages, a chunk
// taking whole pages, and a reference is the page's number (high 16 bits) and
// the name's place in that page (low 16 bits). The bytes of a name being placed
// ("pending") lie at the end of the used part of the newest chunk until they are
// committed or dropped.
struct name_chunk {
    name_chunk* next;  // the chunk before, for freeing
    std::uint32_t size;  // bytes of room behind this record
    std::uint32_t used;
    std::uint32_t first_page;
    char* bytes() { return reinterpret_cast<char*>(this + 1); }
};
inline constexpr std::uint32_t page_bits = 16;
inline constexpr std::uint64_t page_size = std::uint64_t{1} << page_bits;
inline constexpr std::uint64_t max_pages = std::uint64_t{1} << (32 - page_bits);
// Chunk sizes start small for small archives and double up to this.
inline constexpr std::uint32_t first_chunk = 256;
inline constexpr std::uint32_t largest_chunk = 64 * 1024;

struct name_pool {
    name_chunk* newest;
    char** pages;  // where each page of the space starts in memory
    std::uint32_t page_count;
    std::uint32_t page_cap;
    std::uint32_t pending;  // bytes of the name being placed so far, its terminator last
};

// 12 bytes, no padding: an archive of a million records holds a million of these.
struct zqa1_entry {
    std::uint32_t name;  // a name reference
    std::uint32_t offset;
    std::uint32_t size;
    // The stored length is not kept: it runs to the next entry's offset (see stored_size_of).
};

// Lookup by name: open addressing with linear probing over entry numbers + 1
// (0 = empty slot), keyed by a hash no archive can be made to collide under.
// It holds the first entry of each name in table order, which is the one every
// lookup reaches; a new archive never holds a name twice.
struct name_index {
    std::uint32_t* slots;
    std::uint32_t mask;  // slot count - 1; 0 with slots null
    std::uint32_t used;
    zq_hash_key key;
};
inline constexpr std::uint32_t first_slots = 16;

struct zqa1_archive {
    vfile* file;  // not owned
    zqa1_entry* entries;
    std::uint32_t count;
    std::uint32_t capacity;  // elements allocated in entries
    std::uint32_t pos;
    std::int32_t dirty;
    std::int32_t writable;  // opened over an empty file: only then may members be added
    std::int32_t keys;      // index of zqa1_header_key_sets
    // Where the stored bytes end: for an archive read from a file the table's offset,
    // for a new one the end of the last member stored.
    std::uint32_t data_end;
    zqa1_table_info table;
    name_pool names;
    name_index index;
};

struct zqa1_member {
    vfile* buf;
    zqa1_archive* archive;
    const char* name;     // the entry's own string while being written; else null
    std::int32_t mode;
    std::uint8_t* owned;  // the decoded bytes that buf views, for a member opened to read
};

std::uint32_t record_name_size(std::size_t len)
{
    return static_cast<std::uint32_t>((len + name_align) & ~std::size_t{name_align - 1});
}

// ---- names ----

const char* name_at(const zqa1_archive* a, std::uint32_t ref)
{
    return a->names.pages[ref >> page_bits] + (ref & (page_size - 1));
}

const char* name_of(const zqa1_archive* a, std::uint32_t e) { return name_at(a, a->entries[e].name); }

char* pending_name(zqa1_archive* a) { return a->names.newest->bytes() + a->names.newest->used; }

// Gives chunk c (the newest) its pages of the space, from its first page on.
bool place_chunk(zqa1_archive* a, name_chunk* c)
{
    name_pool& p = a->names;
    const std::uint64_t pages = (std::uint64_t{c->size} + page_size - 1) / page_size;
    const std::uint64_t end = std::uint64_t{c->first_page} + (pages ? pages : 1);
    if (end > max_pages)
        return false;
    if (end > p.page_cap) {
        std::uint64_t cap = p.page_cap ? std::uint64_t{p.page_cap} * 2 : 16;
        while (cap < end)
            cap *= 2;
        void* q = zq_realloc(p.pages, static_cast<std::size_t>(cap) * sizeof(char*));
        if (!q)
            return false;
        p.pages = static_cast<char**>(q);
        p.page_cap = static_cast<std::uint32_t>(cap);
    }
    for (std::uint64_t i = c->first_page; i < end; ++i)
        p.pages[i] = c->bytes() + (i - c->first_page) * page_size;
    p.page_count = static_cast<std::uint32_t>(end);
    return true;
}

// Room for n more bytes behind the pending ones. A pending name that outgrows its
// chunk moves to a new one; nothing refers to it yet. False when memory or the
// space of references runs out, with the names as they were.
bool names_room(zqa1_archive* a, std::uint64_t n)
{
    name_pool& p = a->names;
    name_chunk* c = p.newest;
    if (c && std::uint64_t{c->used} + p.pending + n <= c->size)
        return true;
    const std::uint64_t need = std::uint64_t{p.pending} + n;
    std::uint64_t size = c ? std::uint64_t{c->size} * 2 : first_chunk;
    if (size > largest_chunk)
        size = largest_chunk;
    if (size < need)
        size = need + need / 2;  // a long name that keeps growing moves only a few times
    if (size > UINT32_MAX - sizeof(name_chunk))
        return false;
    if (c && c->used == 0) {
        // The chunk holds nothing but the pending bytes: it can grow where it is,
        // and nothing refers to its pages yet.
        const std::uint32_t was_size = c->size;
        void* q = zq_realloc(c, sizeof(name_chunk) + size);
        if (!q)
            return false;
        auto* grown = static_cast<name_chunk*>(q);
        grown->size = static_cast<std::uint32_t>(size);
        p.newest = grown;
        if (!place_chunk(a, grown)) {
            // Back to the old size, whose pages the directory holds already: this
            // only points them at where the chunk now lies.
            grown->size = was_size;
            place_chunk(a, grown);
            return false;
        }
        return true;
    }
    auto* fresh = static_cast<name_chunk*>(zq_malloc(sizeof(name_chunk) + size));
    if (!fresh)
        return false;
    *fresh = name_chunk{c, static_cast<std::uint32_t>(size), 0, p.page_count};
    if (!place_chunk(a, fresh)) {
        zq_free(fresh);
        return false;
    }
    if (p.pending)
        std::memcpy(fresh->bytes(), c->bytes() + c->used, p.pending);
    p.newest = fresh;
    return true;
}

// Appends bytes to the pending name.
bool names_append(zqa1_archive* a, const void* bytes, std::uint64_t n)
{
    if (!names_room(a, n))
        return false;
    std::memcpy(pending_name(a) + a->names.pending, bytes, n);
    a->names.pending += static_cast<std::uint32_t>(n);
    return true;
}

// The pending name becomes permanent; its reference.
std::uint32_t names_commit(zqa1_archive* a)
{
    name_chunk* c = a->names.newest;
    const std::uint32_t ref = (c->first_page << page_bits) + c->used;
    c->used += a->names.pending;
    a->names.pending = 0;
    return ref;
}

void names_drop(zqa1_archive* a) { a->names.pending = 0; }

void names_free(zqa1_archive* a)
{
    for (name_chunk* c = a->names.newest; c;) {
        name_chunk* next = c->next;
        zq_free(c);
        c = next;
    }
    zq_free(a->names.pages);
    a->names = name_pool{};
}

// ---- the index ----

std::uint32_t name_hash(const zqa1_archive* a, const char* name)
{
    return static_cast<std::uint32_t>(zq_siphash(name, std::strlen(name), a->index.key));
}

// The first entry of that name, or -1.
std::int64_t find_hashed(const zqa1_archive* a, const char* name, std::uint32_t h)
{
    const name_index& x = a->index;
    if (!x.slots)
        return -1;
    for (std::uint32_t i = h & x.mask; x.slots[i]; i = (i + 1) & x.mask) {
        const std::uint32_t e = x.slots[i] - 1;
        const char* s = name_of(a, e);
        if (s == name || std::strcmp(s, name) == 0)
            return e;
    }
    return -1;
}

std::int64_t find_entry(const zqa1_archive* a, const char* name) { return find_hashed(a, name, name_hash(a, name)); }

void index_put_hashed(zqa1_archive* a, std::uint32_t e, std::uint32_t h)
{
    name_index& x = a->index;
    std::uint32_t i = h & x.mask;
    while (x.slots[i])
        i = (i + 1) & x.mask;
    x.slots[i] = e + 1;
    ++x.used;
}

// Room in the index for one more name, at most three quarters full. The slots are
// rebuilt in a new block, so a failure leaves the index as it was.
bool index_reserve(zqa1_archive* a)
{
    name_index& x = a->index;
    const std::uint64_t size = x.slots ? std::uint64_t{x.mask} + 1 : 0;
    if (x.slots && (std::uint64_t{x.used} + 1) * 4 <= size * 3)
        return true;
    const std::uint64_t bigger = size ? size * 2 : first_slots;
    if (bigger > UINT32_MAX)
        return false;
    auto* slots = static_cast<std::uint32_t*>(zq_calloc(bigger, sizeof(std::uint32_t)));
    if (!slots)
        return false;
    std::uint32_t* old = x.slots;
    x.slots = slots;
    x.mask = static_cast<std::uint32_t>(bigger - 1);
    x.used = 0;
    for (std::uint64_t i = 0; i < size; ++i)
        if (old[i])
            index_put_hashed(a, old[i] - 1, name_hash(a, name_of(a, old[i] - 1)));
    zq_free(old);
    return true;
}

// The slot that holds entry e (which is in the index).
std::uint32_t slot_of(const zqa1_archive* a, std::uint32_t e)
{
    const name_index& x = a->index;
    std::uint32_t i = name_hash(a, name_of(a, e)) & x.mask;
    while (x.slots[i] != e + 1)
        i = (i + 1) & x.mask;
    return i;
}

// Takes entry e out of the index, moving later slots of its run back so that
// every probe still reaches its entry.
void index_remove(zqa1_archive* a, std::uint32_t e)
{
    name_index& x = a->index;
    std::uint32_t hole = slot_of(a, e);
    for (std::uint32_t j = (hole + 1) & x.mask; x.slots[j]; j = (j + 1) & x.mask) {
        const std::uint32_t home = name_hash(a, name_of(a, x.slots[j] - 1)) & x.mask;
        // The entry at j may fill the hole unless its home lies cyclically in (hole, j].
        const bool stays = hole <= j ? (home > hole && home <= j) : (home > hole || home <= j);
        if (!stays) {
            x.slots[hole] = x.slots[j];
            hole = j;
        }
    }
    x.slots[hole] = 0;
    --x.used;
}

// ---- entries ----

// The length of the stored bytes of entry i: up to the next entry's offset, or to
// the end of the data. In a new archive the entries being written (offset 0) have
// none and stand behind every stored one.
std::uint32_t stored_size_of(const zqa1_archive* a, std::uint32_t i)
{
    const zqa1_entry& e = a->entries[i];
    if (a->writable && e.offset == 0)
        return 0;
    const bool next = i + 1 < a->count && (!a->writable || a->entries[i + 1].offset != 0);
    return (next ? a->entries[i + 1].offset : a->data_end) - e.offset;
}

// Where the next finished member goes: after the last entry with stored bytes.
std::uint32_t stored_end(const zqa1_archive* a)
{
    std::uint32_t i = a->count;
    while (i > 0 && a->entries[i - 1].offset == 0)
        --i;
    return i;
}

// Moves entries[from] to index to (to <= from), shifting the ones between up by one.
// The index follows: each moved entry's slot is renumbered, the highest first, so
// that no number is held twice while a slot is searched for.
void move_entry_back(zqa1_archive* a, std::uint32_t from, std::uint32_t to)
{
    if (from == to)
        return;
    const std::uint32_t moving = slot_of(a, from);
    for (std::uint32_t k = from; k-- > to;)
        a->index.slots[slot_of(a, k)] = k + 2;
    a->index.slots[moving] = to + 1;
    zqa1_entry e = a->entries[from];
    std::memmove(a->entries + to + 1, a->entries + to, (from - to) * sizeof(zqa1_entry));
    a->entries[to] = e;
}

// Withdraws an entry: it leaves the table and the index (its name's bytes stay
// until the archive closes), and later members take its place.
void withdraw_entry(zqa1_archive* a, std::uint32_t i)
{
    index_remove(a, i);
    for (std::uint32_t k = i + 1; k < a->count; ++k)
        a->index.slots[slot_of(a, k)] = k;
    std::memmove(a->entries + i, a->entries + i + 1, (a->count - i - 1) * sizeof(zqa1_entry));
    --a->count;
    if (a->pos > i)
        --a->pos;
}

// Room for one more entry in a new archive, the array doubling; unchanged on failure.
bool reserve_entry(zqa1_archive* a)
{
    if (a->count < a->capacity)
        return true;
    const std::uint64_t cap = a->capacity ? std::uint64_t{a->capacity} * 2 : 16;
    if (cap > UINT32_MAX || cap > SIZE_MAX / sizeof(zqa1_entry))
        return false;
    void* p = zq_realloc(a->entries, static_cast<std::size_t>(cap) * sizeof(zqa1_entry));
    if (!p)
        return false;
    a->entries = static_cast<zqa1_entry*>(p);
    a->capacity = static_cast<std::uint32_t>(cap);
    return true;
}

// Adds the pending name's entry at the end of the table and the index; room in
// both has been made. Returns the entry's name.
const char* append_entry(zqa1_archive* a, std::uint32_t offset, std::uint32_t size)
{
    const std::uint32_t ref = names_commit(a);
    a->entries[a->count] = zqa1_entry{ref, offset, size};
    const char* name = name_at(a, ref);
    index_put_hashed(a, a->count, name_hash(a, name));
    ++a->count;
    return name;
}

// LZSS of the whole of src into a buffer with room reserved up front for the worst
// case (every byte a literal): the encoder does not check its writes, so a growth
// failing half-way would silently drop a byte of the stream. Null when memory runs out.
vfile* compress_all(vfile* src, std::uint32_t n, std::uint32_t* out_len)
{
    constexpr std::uint64_t literal_bits = 9, end_bits = 18;
    std::uint64_t worst = (n * literal_bits + end_bits + 7) / 8;
    if (worst > max_file_offset)
        return nullptr;
    vfile_ptr out(vbufopen(VMEM_READ | VMEM_WRITE));
    if (!out || vbufreserve(out.get(), static_cast<std::uint32_t>(worst)) != 0 || vseek(src, 0, SEEK_SET) != 0)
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
    return a->pos < a->count ? name_of(a, a->pos++) : nullptr;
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

vfile* open_existing(zqa1_archive* a, std::uint32_t i, const char* name, std::int32_t mode)
{
    const zqa1_entry e = a->entries[i];
    const std::uint32_t stored = stored_size_of(a, i);
    if ((mode & existing_refused_modes) || e.offset == 0)
        return nullptr;
    zqa1_member* m = nullptr;
    vfile_ptr vf(open_member_vfile(a, mode, &m));
    if (!vf)
        return nullptr;

    // Both blocks are allocated before reading, so a failed allocation touches no file.
    zq_block<> raw{zq_malloc(stored)};
    zq_block<> plain{zq_malloc(stored)};
    if (!raw.get() || !plain.get())
        return nullptr;
    // A short read would unscramble at the wrong length: refuse it rather than guess.
    if (stored > 0 && (vseek(a->file, static_cast<std::int32_t>(e.offset), SEEK_SET) != 0 ||
                       vread(raw.get(), 1, stored, a->file) != stored))
        return nullptr;
    auto* p = static_cast<std::uint8_t*>(plain.get());
    zq_decrypt(static_cast<std::uint8_t*>(raw.get()), p, stored, zqa1_get_file_cryprm(name));
    raw.reset();  // not held while the member decodes

    if (e.size == stored) {
        // The plain bytes are the member: the buffer views them instead of copying.
        m->buf = vmemopen(p, stored, VMEM_READ | VMEM_WRITE);
        if (!m->buf)
            return nullptr;
        m->owned = static_cast<std::uint8_t*>(plain.release());
    } else {
        // A stream that ends early gives a shorter member; the decoder's output is
        // bounded by what the stored bytes can decode to, whatever size claims.
        std::uint32_t decoded = 0;
        m->buf = decompress(p, stored, e.size, &decoded);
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
    // Room in the entries, the index and the names first: the commit below cannot fail.
    if (!reserve_entry(a) || !index_reserve(a) || !names_append(a, name, std::strlen(name) + 1)) {
        names_drop(a);
        return nullptr;
    }
    vfile* buf = vbufopen(VMEM_READ | VMEM_WRITE);
    if (!buf) {
        names_drop(a);
        return nullptr;
    }
    m->buf = buf;
    m->name = append_entry(a, 0, 0);
    return vf.release();
}

vfile* zqa1_fopen(void* state, const char* name, std::int32_t mode)
{
    auto* a = static_cast<zqa1_archive*>(state);
    std::int64_t i = find_entry(a, name);
    if (i >= 0)
        return open_existing(a, static_cast<std::uint32_t>(i), name, mode);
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
    // Copies, because growing dst's arrays moves src's when both are one archive.
    const zqa1_entry e = s->entries[si];
    const std::uint32_t stored = stored_size_of(s, static_cast<std::uint32_t>(si));
    const std::uint32_t at = stored_end(t);
    const std::uint64_t offset = t->data_end;
    if (offset + stored > max_file_offset)
        return -1;

    if (!reserve_entry(t) || !index_reserve(t) || !names_append(t, dst_name, std::strlen(dst_name) + 1)) {
        names_drop(t);
        return -1;
    }
    // The bytes cross in pieces: a member as long as most of the file costs no more
    // than a small one. The entry goes in only once its bytes are in place, so a
    // failed transfer leaves no entry pointing at bytes that were never written.
    const std::uint32_t piece = stored < copy_piece ? stored : copy_piece;
    zq_block<> bytes{zq_malloc(piece)};
    bool copied = bytes.get() != nullptr;
    // Between two files each side runs on from where its last piece ended, so
    // they are placed once; within one file every piece moves between them.
    const bool one_file = s->file == t->file;
    for (std::uint32_t done = 0; copied && done < stored; done += piece) {
        const std::uint32_t n = stored - done < piece ? stored - done : piece;
        const bool place = one_file || done == 0;
        copied = (!place || vseek(s->file, static_cast<std::int32_t>(e.offset + done), SEEK_SET) == 0) &&
                 vread(bytes.get(), 1, n, s->file) == n &&
                 (!place || vseek(t->file, static_cast<std::int32_t>(offset + done), SEEK_SET) == 0) &&
                 vwrite(bytes.get(), 1, n, t->file) == n;
    }
    if (!copied) {
        names_drop(t);
        return -1;
    }

    append_entry(t, static_cast<std::uint32_t>(offset), e.size);
    move_entry_back(t, t->count - 1, at);
    t->data_end = static_cast<std::uint32_t>(offset + stored);
    if (t->pos > at)
        ++t->pos;
    t->dirty = 1;
    return 0;
}

// The serialised table of the stored entries, read as a stream: each record is
// the name, its zero fill, the offset and size words and a zero reserved word.
struct table_source {
    const zqa1_archive* a;
    std::uint32_t i;       // entry of the record being read
    std::uint32_t at;      // bytes of that record already read
    std::uint32_t len;     // its name's length, once at > 0
    std::uint32_t length;  // the whole record's length, once at > 0
};

std::uint32_t table_source_read(void* ptr, std::uint32_t size, std::uint32_t count, void* state)
{
    auto* ts = static_cast<table_source*>(state);
    auto* out = static_cast<std::uint8_t*>(ptr);
    const std::uint64_t want = std::uint64_t{size} * count;
    std::uint64_t done = 0;
    while (done < want) {
        while (ts->i < ts->a->count && ts->a->entries[ts->i].offset == 0)
            ++ts->i;
        if (ts->i >= ts->a->count)
            break;
        const zqa1_entry& e = ts->a->entries[ts->i];
        if (ts->at == 0) {
            ts->len = static_cast<std::uint32_t>(std::strlen(name_at(ts->a, e.name)));
            ts->length = record_name_size(ts->len) + record_tail;
        }
        std::uint8_t tail[record_tail] = {};
        write32l(e.offset, tail);
        write32l(e.size, tail + 4);
        const std::uint32_t fields_at = ts->length - record_tail;
        while (done < want && ts->at < ts->length) {
            std::uint8_t b = 0;
            if (ts->at < ts->len)
                b = static_cast<std::uint8_t>(name_at(ts->a, e.name)[ts->at]);
            else if (ts->at >= fields_at)
                b = tail[ts->at - fields_at];
            out[done++] = b;
            ++ts->at;
        }
        if (ts->at == ts->length) {
            ++ts->i;
            ts->at = 0;
        }
    }
    return size ? static_cast<std::uint32_t>(done / size) : 0;
}

constexpr vfile_funcs table_source_funcs{
    .read = table_source_read,
    .write = nullptr,  // a source: the encoder only reads
    .seek = nullptr,
    .tell = nullptr,
    .close = nullptr,  // it lives on the writer's stack
};

// The encoder's output in a block that doubles as it fills. The encoder does not
// look at its writes, so a growth that fails is remembered here.
struct growing_sink {
    std::uint8_t* bytes;
    std::uint32_t len;
    std::uint32_t cap;
    bool failed;
};

std::uint32_t growing_sink_write(const void* ptr, std::uint32_t size, std::uint32_t count, void* state)
{
    auto* g = static_cast<growing_sink*>(state);
    const std::uint64_t n = std::uint64_t{size} * count;
    if (g->failed)
        return 0;
    if (g->len + n > g->cap) {
        std::uint64_t cap = g->cap ? g->cap : 4096;
        while (cap < g->len + n)
            cap *= 2;
        void* p = cap > max_file_offset ? nullptr : zq_realloc(g->bytes, static_cast<std::size_t>(cap));
        if (!p) {
            g->failed = true;
            return 0;
        }
        g->bytes = static_cast<std::uint8_t*>(p);
        g->cap = static_cast<std::uint32_t>(cap);
    }
    std::memcpy(g->bytes + g->len, ptr, static_cast<std::size_t>(n));
    g->len += static_cast<std::uint32_t>(n);
    return count;
}

constexpr vfile_funcs growing_sink_funcs{
    .read = nullptr,  // a sink: the encoder only writes
    .write = growing_sink_write,
    .seek = nullptr,
    .tell = nullptr,
    .close = nullptr,  // its block is taken over by the writer
};

// Serialises, compresses and scrambles the table and writes it and then the header.
std::int32_t write_table_and_header(zqa1_archive* a)
{
    std::uint32_t n = 0;
    std::uint64_t s = 0;
    for (std::uint32_t i = 0; i < a->count; ++i) {
        const zqa1_entry& e = a->entries[i];
        if (e.offset == 0)
            continue;
        ++n;
        s += record_name_size(std::strlen(name_at(a, e.name))) + record_tail;
    }
    const std::uint64_t data_end = a->data_end;
    if (s > max_file_offset)
        return -1;
    const auto table_size = static_cast<std::uint32_t>(s);

    // The table is serialised record by record as the encoder reads it, and its
    // compressed form grows as it comes: neither is held at its worst-case length.
    table_source src{a, 0, 0, 0, 0};
    growing_sink comp{};
    zq_block<> comp_bytes{nullptr};
    {
        vfile_ptr in(vopen(&table_source_funcs, &src));
        vfile_ptr out(vopen(&growing_sink_funcs, &comp));
        if (!in || !out)
            return -1;
        const std::uint32_t got = zq_lz(in.get(), out.get());
        comp_bytes.reset(comp.bytes);
        // Every stream ends with an 18-bit marker, so 0 bytes means the encoder never started.
        if (got != table_size || comp.failed || comp.len == 0)
            return -1;
    }
    const std::uint32_t k = comp.len;
    zq_block<> scrambled{zq_malloc(k)};
    if (!scrambled.get())
        return -1;
    const cryprm tprm = table_cryprm(table_size);
    zq_encrypt(comp.bytes, static_cast<std::uint8_t*>(scrambled.get()), k, &tprm);
    comp_bytes.reset();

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
        vwrite(scrambled.get(), 1, k, a->file) != k)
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
    names_free(a);
    zq_free(a->index.slots);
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
    // The entry's own string: a name is held once in a new archive, so the lookup
    // by name finds the very entry.
    std::int64_t found = find_entry(a, m->name);
    if (found < 0 || name_of(a, static_cast<std::uint32_t>(found)) != m->name)
        return -1;
    const auto idx = static_cast<std::uint32_t>(found);
    const std::uint32_t at = stored_end(a);
    const std::uint64_t offset = a->data_end;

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
    zq_block<> scrambled{zq_malloc(stored)};
    if (!scrambled.get() || offset + stored > max_file_offset) {
        withdraw_entry(a, idx);
        return -1;
    }
    // A member of 0 bytes writes nothing and is stored all the same.
    if (stored > 0)
        zq_encrypt(bytes, static_cast<std::uint8_t*>(scrambled.get()), stored, zqa1_get_file_cryprm(m->name));
    if (stored > 0 && (vseek(a->file, static_cast<std::int32_t>(offset), SEEK_SET) != 0 ||
                       vwrite(scrambled.get(), 1, stored, a->file) != stored)) {
        withdraw_entry(a, idx);
        return -1;
    }
    zqa1_entry& e = a->entries[idx];
    e.offset = static_cast<std::uint32_t>(offset);
    e.size = size;
    a->data_end = static_cast<std::uint32_t>(offset + stored);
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

// ---- reading the table ----

enum class table_part { name, padding, fields, reserved, done };

// Receives the decoded table from zq_unlz and turns its records into entries as
// they arrive. A record: the name and its zero fill up to a multiple of 4, the
// offset and size words, a reserved word (which the last record may lack).
struct table_parser {
    zqa1_archive* a;
    std::uint32_t want;      // records the header gives
    table_part at;
    std::uint32_t left;      // bytes still to come of padding, fields or reserved
    std::uint8_t fields[8];  // offset and size, as they arrive
    std::uint64_t seen;      // table bytes received
    std::uint64_t parsed;    // where the last record ends, its reserved word included
    bool failed;
};

// The record is complete: its entry joins the table, and its name the index unless
// an earlier entry has it (then the entry shares that entry's string).
bool finish_record(table_parser* tp)
{
    zqa1_archive* a = tp->a;
    const std::uint32_t offset = read32l(tp->fields);
    const std::uint32_t size = read32l(tp->fields + 4);
    if (a->count > 0 && a->entries[a->count - 1].offset > offset)
        return false;
    const char* name = pending_name(a);
    const std::uint32_t h = name_hash(a, name);
    const std::int64_t earlier = find_hashed(a, name, h);
    if (earlier >= 0) {
        names_drop(a);
        a->entries[a->count++] = zqa1_entry{a->entries[earlier].name, offset, size};  // the same reference
        return true;
    }
    if (!index_reserve(a))
        return false;
    a->entries[a->count] = zqa1_entry{names_commit(a), offset, size};
    index_put_hashed(a, a->count, h);
    ++a->count;
    return true;
}

// Takes up to n bytes of the part being parsed; how many it took, or -1 on failure.
std::int64_t parse_some(table_parser* tp, const std::uint8_t* p, std::uint64_t n)
{
    zqa1_archive* a = tp->a;
    switch (tp->at) {
    case table_part::name: {
        const void* z = std::memchr(p, 0, n);
        const std::uint64_t take = z ? static_cast<std::uint64_t>(static_cast<const std::uint8_t*>(z) - p) + 1 : n;
        if (!names_append(a, p, take))
            return -1;
        if (z) {
            const std::uint32_t len = a->names.pending - 1;
            tp->left = record_name_size(len) - len - 1;
            tp->at = tp->left ? table_part::padding : table_part::fields;
            if (!tp->left)
                tp->left = 8;
        }
        return static_cast<std::int64_t>(take);
    }
    case table_part::padding:
    case table_part::reserved: {
        const std::uint32_t take = n < tp->left ? static_cast<std::uint32_t>(n) : tp->left;
        tp->left -= take;
        if (tp->left == 0 && tp->at == table_part::padding) {
            tp->at = table_part::fields;
            tp->left = 8;
        } else if (tp->left == 0) {
            tp->at = table_part::name;
        }
        return take;
    }
    case table_part::fields: {
        const std::uint32_t take = n < tp->left ? static_cast<std::uint32_t>(n) : tp->left;
        std::memcpy(tp->fields + (8 - tp->left), p, take);
        tp->left -= take;
        if (tp->left == 0) {
            if (!finish_record(tp))
                return -1;
            tp->parsed = tp->seen + take + reserved_size;
            tp->at = a->count == tp->want ? table_part::done : table_part::reserved;
            tp->left = reserved_size;
        }
        return take;
    }
    case table_part::done:
        break;
    }
    return static_cast<std::int64_t>(n);  // bytes behind the last record are not parsed
}

std::uint32_t table_parser_write(const void* ptr, std::uint32_t size, std::uint32_t count, void* state)
{
    auto* tp = static_cast<table_parser*>(state);
    const auto* p = static_cast<const std::uint8_t*>(ptr);
    std::uint64_t n = std::uint64_t{size} * count;
    while (n > 0 && !tp->failed) {
        const std::int64_t took = parse_some(tp, p, n);
        if (took < 0) {
            tp->failed = true;
            break;
        }
        p += took;
        n -= static_cast<std::uint64_t>(took);
        tp->seen += static_cast<std::uint64_t>(took);
    }
    // The decoder does not look at this; the parser remembers its failure itself.
    return tp->failed ? 0 : count;
}

constexpr vfile_funcs table_parser_funcs{
    .read = nullptr,  // a sink: the decoder only writes
    .write = table_parser_write,
    .seek = nullptr,
    .tell = nullptr,
    .close = nullptr,  // the parser lives on the reader's stack
};

// What the sizes a header gives under one key set say of this file.
enum class header_fit { no, table_too_large, yes };

// A header is taken under a key set only if the sizes it gives can be true of this
// file. Every member of a real archive has its stored bytes in the file, and its
// record (the name and at most 16 bytes more) is stored there compressed, so a table
// outgrows the file only by the records of members with fewer stored bytes than
// that: past the allowance it would take tens of thousands of them. A longer table
// is refused before anything is allocated; it would only cost memory.
header_fit fit_of(std::uint64_t file_len, std::uint32_t table_size, std::uint32_t stored, std::uint32_t count)
{
    if (stored > file_len - zqa1_header_size || table_size > lzss_max_expansion * stored ||
        std::uint64_t{record_min} * count > std::uint64_t{table_size} + reserved_size)
        return header_fit::no;
    return table_size > file_len + zqa1_table_allowance ? header_fit::table_too_large : header_fit::yes;
}

// The sizes a header gives under one key set.
struct header_sizes {
    std::uint32_t table_size;  // the serialised table
    std::uint32_t stored;      // the table as stored
    std::uint32_t count;       // records
};

header_sizes sizes_under(const std::uint8_t* header, std::int32_t set)
{
    const zqa1_header_keys& k = zqa1_header_key_sets[set];
    return header_sizes{read32l(header + hdr_table_size) - k.table_size,
                        read32l(header + hdr_table_stored_size) - k.table_stored_size,
                        read32l(header + hdr_entry_count) - k.entry_count};
}

// The first key set under which the header fits the file, or -1; *too_large tells
// whether some set failed only for the table's length.
std::int32_t key_set_of(const std::uint8_t* header, std::uint64_t file_len, bool* too_large)
{
    *too_large = false;
    for (std::int32_t set = 0; set < zqa1_key_sets; ++set) {
        const header_sizes h = sizes_under(header, set);
        const header_fit f = fit_of(file_len, h.table_size, h.stored, h.count);
        if (f == header_fit::yes)
            return set;
        if (f == header_fit::table_too_large)
            *too_large = true;
    }
    return -1;
}

// Reads and unscrambles the header; false when it cannot be read or is not a ZQA1 one.
bool read_header(vfile* file, std::uint8_t* header)
{
    std::uint8_t raw[zqa1_header_size];
    if (vseek(file, 0, SEEK_SET) != 0 || vread(raw, zqa1_header_size, 1, file) != 1)
        return false;
    zq_decrypt(raw, header, zqa1_header_size, &header_cryprm);
    return std::memcmp(header, zqa1_magic, sizeof zqa1_magic) == 0;
}

// The stored table, the last h.stored bytes of the file, read and unscrambled into
// a new block; *offset is where it starts. Null when it cannot be read or memory
// runs out. h.stored fits the file (fit_of), so the blocks are bounded by its length.
std::uint8_t* read_stored_table(vfile* file, const header_sizes& h, std::uint32_t* offset)
{
    zq_block<> raw{zq_malloc(h.stored)};
    zq_block<> plain{zq_malloc(h.stored)};
    if (!raw.get() || !plain.get())
        return nullptr;
    if (vseek(file, -static_cast<std::int32_t>(h.stored), SEEK_END) != 0)
        return nullptr;
    std::int32_t t = vtell(file);
    if (t < 0 || (h.stored > 0 && vread(raw.get(), h.stored, 1, file) != 1))
        return nullptr;
    const cryprm tprm = table_cryprm(h.table_size);
    zq_decrypt(static_cast<std::uint8_t*>(raw.get()), static_cast<std::uint8_t*>(plain.get()), h.stored, &tprm);
    *offset = static_cast<std::uint32_t>(t);
    return static_cast<std::uint8_t*>(plain.release());
}

// Decodes the stored table (a->table says where and how long) into the h.count
// entries of a. The decoded table goes straight into the parser: it is never held
// whole. False when memory runs out or the table does not hold that many records
// with their stored bytes before it.
bool parse_table(zqa1_archive* a, const std::uint8_t* stored, const header_sizes& h)
{
    // The entries are allocated once for the count the header gives, which fit_of()
    // bounded by the table's length and that by the file's; the pages of records
    // that never come are never touched.
    if (h.count > 0) {
        if (std::uint64_t{h.count} > SIZE_MAX / sizeof(zqa1_entry))
            return false;
        a->entries = static_cast<zqa1_entry*>(zq_malloc(std::size_t{h.count} * sizeof(zqa1_entry)));
        if (!a->entries)
            return false;
        a->capacity = h.count;
    }
    table_parser tp{};
    tp.a = a;
    tp.want = h.count;
    tp.at = h.count == 0 ? table_part::done : table_part::name;
    vfile_ptr sink(vopen(&table_parser_funcs, &tp));
    vfile_ptr in(vmemopen(stored, h.stored, VMEM_READ));
    if (!sink || !in)
        return false;
    const std::uint32_t d = zq_unlz(in.get(), sink.get(), h.table_size);
    a->table.decoded = d;
    // No entries: there is no last entry to size, and the archive simply has no members,
    // whatever the table decoded to.
    if (h.count == 0)
        return true;
    // Too few records: the table ended inside one (a name without its terminator, a
    // record cut short) or before the last.
    if (tp.failed || a->count < h.count)
        return false;
    if (a->entries[h.count - 1].offset > a->table.offset)
        return false;
    a->table.parsed = static_cast<std::uint32_t>(tp.parsed < d ? tp.parsed : d);
    return true;
}

// Reads the header and table of a non-empty file into a. False if it is refused.
bool read_archive(zqa1_archive* a, std::uint32_t file_len)
{
    std::uint8_t header[zqa1_header_size];
    if (!read_header(a->file, header))
        return false;
    bool too_large = false;
    const std::int32_t set = key_set_of(header, file_len, &too_large);
    if (set < 0)
        return false;
    a->keys = set;
    const header_sizes h = sizes_under(header, set);
    std::uint32_t offset = 0;
    zq_block<> stored{read_stored_table(a->file, h, &offset)};
    if (!stored.get())
        return false;
    a->table = zqa1_table_info{offset, h.table_size, h.stored, 0, 0};
    a->data_end = offset;
    return parse_table(a, static_cast<const std::uint8_t*>(stored.get()), h);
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
    a->index.key = zq_hash_key_new();
    if (len == 0) {
        a->dirty = 1;
        a->writable = 1;
        a->data_end = zqa1_header_size;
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
    *out = zqa1_entry_info{name_at(a, e.name), e.offset, e.size, stored_size_of(a, index)};
    return 0;
}

std::int32_t zqa1_table_too_large(vfile* file)
{
    if (vseek(file, 0, SEEK_END) != 0)
        return 0;
    const std::int32_t len = vtell(file);
    std::uint8_t header[zqa1_header_size];
    if (len < static_cast<std::int32_t>(zqa1_header_size) || !read_header(file, header))
        return 0;
    bool too_large = false;
    return key_set_of(header, static_cast<std::uint32_t>(len), &too_large) < 0 && too_large ? 1 : 0;
}

std::int32_t zqa1_get_table_info(dat* d, zqa1_table_info* out)
{
    zqa1_archive* a = state_of(d);
    if (!a)
        return -1;
    *out = a->table;
    return 0;
}

std::int32_t zqa1_find(dat* d, const char* name)
{
    zqa1_archive* a = state_of(d);
    if (!a)
        return -1;
    std::int64_t i = find_entry(a, name);
    return i >= 0 && i <= INT32_MAX ? static_cast<std::int32_t>(i) : -1;
}
