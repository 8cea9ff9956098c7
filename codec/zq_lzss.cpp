#include "codec/zq_lzss.h"

#include <bit>
#include <cstring>

#include "base/alloc.h"
#include "codec/membits.h"

// Both directions produce exactly the bytes of the plain algorithm (one vgetc or
// vputc per byte, a full hash chain walk per token); they only get there faster:
// memory vfiles are read in place, output leaves in chunks, and the encoder finds
// its matches through a different index that yields the same winner.

namespace {

// ---- decoder ----

// Width of the token fields.
inline constexpr int match_position_bits = 13;
inline constexpr int match_length_bits = 4;
inline constexpr int literal_bits = 8;

// Bit readers: need(n) makes n bits available or reports the end of input;
// take(n) consumes them, most significant first. Memory vfiles are read in
// place through membits; any other vfile through this one.

// Over any vfile, one vgetc per byte and only when one of its bits is needed,
// so the input ends up just after the byte that holds the last bit read.
struct vfile_reader {
    vfile* f;
    std::uint32_t bits = 0;  // pending bits, right-aligned
    int nbits = 0;

    bool need(int n)
    {
        while (nbits < n) {
            int c = vgetc(f);
            if (c < 0)
                return false;
            bits = bits << 8 | static_cast<std::uint32_t>(c);
            nbits += 8;
        }
        return true;
    }
    std::uint32_t take(int n)
    {
        nbits -= n;
        std::uint32_t v = bits >> nbits;
        bits &= (std::uint32_t{1} << nbits) - 1;
        return v;
    }
};

// The window doubles as the output staging area: its bytes leave in one write
// whenever the position wraps, and at the end.
struct unlz_window {
    std::uint8_t bytes[lzss_window] = {};
    std::uint32_t pos = 1;
    std::uint32_t flushed = 1;
    vfile* out;

    explicit unlz_window(vfile* o) : out(o) {}

    void wrap()
    {
        vwrite(bytes + flushed, 1, lzss_window - flushed, out);
        pos = 0;
        flushed = 0;
    }
    void literal(std::uint32_t c)
    {
        bytes[pos++] = static_cast<std::uint8_t>(c);
        if (pos == lzss_window)
            wrap();
    }
    // Byte by byte: a match may overlap the bytes it produces.
    void copy(std::uint32_t from, std::uint32_t len)
    {
        while (len) {
            std::uint32_t run = len < lzss_window - pos ? len : lzss_window - pos;
            for (std::uint32_t i = 0; i < run; ++i)
                bytes[pos + i] = bytes[(from + i) & lzss_mask];
            pos += run;
            from += run;
            len -= run;
            if (pos == lzss_window)
                wrap();
        }
    }
    void finish()
    {
        if (pos > flushed)
            vwrite(bytes + flushed, 1, pos - flushed, out);
    }
};

template <class Reader>
std::uint32_t unlz_tokens(Reader& r, vfile* out, std::uint32_t size)
{
    unlz_window w(out);
    std::uint32_t count = 0;
    constexpr int token_bits = 1 + match_position_bits + match_length_bits;
    while (count < size) {
        if constexpr (requires { r.peek(token_bits); }) {
            // Whole token at hand: one test instead of one per field.
            if (r.peek(token_bits)) {
                std::uint32_t v = r.look(token_bits);
                if (v >> (token_bits - 1)) {
                    r.skip(1 + literal_bits);
                    w.literal((v >> (token_bits - 1 - literal_bits)) & 0xFF);
                    ++count;
                    continue;
                }
                r.skip(token_bits);
                std::uint32_t p = v >> match_length_bits;
                std::uint32_t len = (v & ((1u << match_length_bits) - 1)) + lzss_min_match;
                if (p == 0)
                    break;
                if (len > size - count)
                    len = size - count;
                w.copy(p, len);
                count += len;
                continue;
            }
        }
        if (!r.need(1))
            break;
        if (r.take(1)) {
            if (!r.need(literal_bits))
                break;
            w.literal(r.take(literal_bits));
            ++count;
            continue;
        }
        if (!r.need(match_position_bits + match_length_bits))
            break;
        std::uint32_t p = r.take(match_position_bits);
        std::uint32_t len = r.take(match_length_bits) + lzss_min_match;
        if (p == 0)
            break;  // the end marker
        if (len > size - count)
            len = size - count;  // the rest of the match is dropped
        w.copy(p, len);
        count += len;
    }
    w.finish();
    return count;
}

// ---- encoder ----
//
// The plain search walks the chain of the current position's 13-bit key and
// takes the longest match, capped at the lookahead; equal lengths never replace
// the best, so the newest wins. A candidate is any coded position 1 to 8174
// bytes back whose window slot is not 0, and its window bytes are exactly the
// input bytes at that distance. So the winner is: the longest match of at least
// 3 bytes among those positions, ties to the nearest. This encoder finds that
// same winner over the input itself, with chains by exact prefixes of 3, 8 and
// 4 bytes (hashed, then compared). Every match of 8 or more bytes lies in the
// chain of the current 8 bytes, so when that chain holds one, its walk alone
// decides; failing that, the 4-byte chain decides among matches of 4 to 7; and
// failing that, the nearest 3-byte match wins. The plain search instead walks
// every position sharing a 3-byte key: for a common prefix with short matches
// that is much of the window for every token, and text walks long chains for
// its long matches.

inline constexpr std::uint32_t lz_max_distance = lzss_window - lzss_max_match;  // 8174
inline constexpr int lz_hash_bits = 14;
inline constexpr std::uint32_t lz_hash_size = 1u << lz_hash_bits;
inline constexpr std::uint64_t lz_hash_mul = 0x9E3779B97F4A7C15u;  // golden-ratio multiplier
inline constexpr std::uint32_t lz_out_chunk = 4096;             // compressed bytes per vwrite
inline constexpr std::uint32_t lz_in_chunk = 64 * 1024;         // bytes per refill of a streamed input
inline constexpr std::uint32_t lz_mid_prefix = 4;   // prefix lengths of the other two chains
inline constexpr std::uint32_t lz_long_prefix = 8;
// Bytes a streamed input must hold beyond the current position: the lookahead,
// and the longest prefix hashed at the last position a match covers.
inline constexpr std::uint32_t lz_margin = lzss_max_match + lz_long_prefix;
inline constexpr std::uint32_t lz_in_size = lzss_window + lz_in_chunk + lz_margin;

struct lz_chains {
    std::uint32_t head[lz_hash_size];  // newest position per hash
    std::uint32_t prev[lzss_window];   // the next older one, by window slot
};

struct lz_encoder {
    // Positions are absolute (1 = the first byte), kept as their low 32 bits.
    lz_chains short_chains;  // by the first 3 bytes
    lz_chains mid_chains;    // by the first 4
    lz_chains long_chains;   // by the first 8

    std::uint64_t acc;  // pending output bits, right-aligned
    std::uint32_t nacc;
    std::uint32_t nout;
    vfile* out;
    std::uint8_t outbuf[lz_out_chunk + 8];

    // Input: byte at absolute position P is data[P - base]; end is one past the
    // last byte held, eof tells whether it is also the end of the input.
    const std::uint8_t* data;
    std::uint64_t base;
    std::uint64_t end;
    bool eof;
    vfile* in;
    std::uint8_t* inbuf;  // streamed inputs only
};

template <std::uint32_t Len>
std::uint64_t load_prefix(const std::uint8_t* p)
{
    if constexpr (Len == 3) {
        // Assembled in registers: a 3-byte memcpy goes through the stack and
        // stalls the wide load that follows it.
        return std::uint64_t{p[0]} | std::uint64_t{p[1]} << 8 | std::uint64_t{p[2]} << 16;
    } else if constexpr (Len == 4) {
        std::uint32_t v;
        std::memcpy(&v, p, 4);
        return v;
    } else {
        static_assert(Len == 8);
        std::uint64_t v;
        std::memcpy(&v, p, 8);
        return v;
    }
}

std::uint32_t hash(std::uint64_t v) { return static_cast<std::uint32_t>((v * lz_hash_mul) >> (64 - lz_hash_bits)); }

// Length of the common prefix of a and b, at most cap.
std::uint32_t common_prefix(const std::uint8_t* a, const std::uint8_t* b, std::uint32_t cap)
{
    std::uint32_t k = 0;
    if constexpr (std::endian::native == std::endian::little) {
        for (; k + 8 <= cap; k += 8) {
            std::uint64_t x, y;
            std::memcpy(&x, a + k, 8);
            std::memcpy(&y, b + k, 8);
            if (x != y)
                return k + static_cast<std::uint32_t>(std::countr_zero(x ^ y)) / 8;
        }
    }
    while (k < cap && a[k] == b[k])
        ++k;
    return k;
}

void put_bits(lz_encoder* e, std::uint32_t value, std::uint32_t n)
{
    e->acc = e->acc << n | value;
    e->nacc += n;
    while (e->nacc >= 8) {
        e->nacc -= 8;
        e->outbuf[e->nout++] = static_cast<std::uint8_t>(e->acc >> e->nacc);
    }
    e->acc &= (std::uint64_t{1} << e->nacc) - 1;
    if (e->nout >= lz_out_chunk) {
        vwrite(e->outbuf, 1, e->nout, e->out);
        e->nout = 0;
    }
}

// Refills a streamed input so that lz_margin bytes lie beyond j, keeping the
// window's worth of bytes behind j that candidates may point into.
void refill(lz_encoder* e, std::uint64_t j)
{
    std::uint64_t keep_from = j > lzss_window ? j - lzss_window : 1;
    if (keep_from < e->base)
        keep_from = e->base;
    auto kept = static_cast<std::uint32_t>(e->end - keep_from);
    std::memmove(e->inbuf, e->inbuf + (keep_from - e->base), kept);
    e->base = keep_from;
    while (kept < lz_in_size) {
        std::uint32_t got = vread(e->inbuf + kept, 1, lz_in_size - kept, e->in);
        if (got == 0) {
            e->eof = true;
            break;
        }
        kept += got;
    }
    e->end = e->base + kept;
}

template <std::uint32_t Len>
void insert_into(lz_chains& c, const std::uint8_t* b, std::uint32_t slot, std::uint32_t p)
{
    std::uint32_t h = hash(load_prefix<Len>(b));
    c.prev[slot] = c.head[h];
    c.head[h] = p;
}

void insert(lz_encoder* e, std::uint64_t p)
{
    std::uint32_t slot = static_cast<std::uint32_t>(p) & lzss_mask;
    if (slot == 0)
        return;  // window position 0 is never a match position
    const std::uint8_t* b = e->data + (p - e->base);
    // Near the end a prefix may not fit; no later position can then match it.
    std::uint64_t left = e->end - p;
    if (left >= lzss_min_match)
        insert_into<lzss_min_match>(e->short_chains, b, slot, static_cast<std::uint32_t>(p));
    if (left >= lz_mid_prefix)
        insert_into<lz_mid_prefix>(e->mid_chains, b, slot, static_cast<std::uint32_t>(p));
    if (left >= lz_long_prefix)
        insert_into<lz_long_prefix>(e->long_chains, b, slot, static_cast<std::uint32_t>(p));
}

struct match {
    std::uint32_t len;  // 0: none
    std::uint32_t pos;  // window position
};

// Walks the chain of cur's first Len bytes, newest first, for the longest match
// of at least Len bytes; ends early once a match has stop bytes.
template <std::uint32_t Len>
match walk(const lz_chains& c, const std::uint8_t* cur, std::uint64_t j, std::uint32_t cap, std::uint32_t stop)
{
    // Distances stop short of the input's start as well as of the refilled slots.
    const std::uint32_t lim = j - 1 < lz_max_distance ? static_cast<std::uint32_t>(j - 1) : lz_max_distance;
    const auto jlow = static_cast<std::uint32_t>(j);
    const std::uint64_t key = load_prefix<Len>(cur);
    std::uint32_t best = Len - 1, best_pos = 0, last = 0;
    for (std::uint32_t a = c.head[hash(key)];; a = c.prev[a & lzss_mask]) {
        std::uint32_t d = jlow - a;
        // Chains run from newer to older: a distance that does not grow is a
        // stale entry, and one past the limit ends the usable part.
        if ((a & lzss_mask) == 0 || d <= last || d > lim)
            break;
        last = d;
        const std::uint8_t* cand = cur - d;
        // The byte at the best length first: most candidates fail there.
        if (cand[best] != cur[best] || load_prefix<Len>(cand) != key)
            continue;
        std::uint32_t n = Len + common_prefix(cand + Len, cur + Len, cap - Len);
        if (n > best) {
            best = n;
            best_pos = a & lzss_mask;
            if (n >= stop)
                break;
        }
    }
    return best_pos ? match{best, best_pos} : match{0, 0};
}

match search(const lz_encoder* e, std::uint64_t j, std::uint32_t cap)
{
    if (cap < lzss_min_match)
        return {0, 0};
    const std::uint8_t* cur = e->data + (j - e->base);
    // The nearest 3-byte match first: without one there is no match at all,
    // the common case in data that does not compress.
    match near = walk<lzss_min_match>(e->short_chains, cur, j, cap, lzss_min_match);
    if (!near.len)
        return near;
    std::uint32_t stop = cap;  // no match reaches past the lookahead
    if (cap >= lz_long_prefix) {
        match m = walk<lz_long_prefix>(e->long_chains, cur, j, cap, stop);
        if (m.len)
            return m;
        stop = lz_long_prefix - 1;  // the best below is final at 7 bytes
    }
    if (cap >= lz_mid_prefix) {
        match m = walk<lz_mid_prefix>(e->mid_chains, cur, j, cap, stop);
        if (m.len)
            return m;
    }
    return near;
}

void encode(lz_encoder* e)
{
    std::uint64_t j = 1;
    for (;;) {
        if (!e->eof && e->end - j < lz_margin) {
            refill(e, j);
            continue;
        }
        if (j >= e->end)
            break;
        std::uint64_t left = e->end - j;
        auto cap = static_cast<std::uint32_t>(left < lzss_max_match ? left : lzss_max_match);
        match m = search(e, j, cap);
        std::uint32_t covered;
        if (m.len) {
            // flag 0, position, length - 3: one 18-bit token
            put_bits(e, m.pos << match_length_bits | (m.len - lzss_min_match),
                     1 + match_position_bits + match_length_bits);
            covered = m.len;
        } else {
            put_bits(e, 0x100u | e->data[j - e->base], 1 + literal_bits);  // flag 1, byte
            covered = 1;
        }
        for (std::uint32_t t = 0; t < covered; ++t)
            insert(e, j + t);
        j += covered;
    }
    put_bits(e, 0, 1 + match_position_bits + match_length_bits);  // the end marker
    if (e->nacc)
        put_bits(e, 0, 8 - e->nacc);
    if (e->nout)
        vwrite(e->outbuf, 1, e->nout, e->out);
}

// Moves a memory vfile past n bytes that were read in place, in steps that a
// 32-bit seek offset can express.
void skip(vfile* vf, std::uint32_t n)
{
    while (n) {
        std::uint32_t step = n > INT32_MAX ? INT32_MAX : n;
        vseek(vf, static_cast<std::int32_t>(step), SEEK_CUR);
        n -= step;
    }
}

}  // namespace

std::uint32_t zq_unlz(vfile* in, vfile* out, std::uint32_t size)
{
    std::uint32_t avail = 0;
    if (const std::uint8_t* p = vmemview(in, &avail)) {
        membits r(p, avail);
        std::uint32_t n = unlz_tokens(r, out, size);
        skip(in, r.consumed());
        return n;
    }
    vfile_reader r{in};
    return unlz_tokens(r, out, size);
}

std::uint32_t zq_lz(vfile* in, vfile* out)
{
    std::uint32_t avail = 0;
    const std::uint8_t* view = vmemview(in, &avail);
    std::size_t bytes = sizeof(lz_encoder) + (view ? 0 : lz_in_size);
    auto* e = static_cast<lz_encoder*>(zq_malloc(bytes));
    if (!e)
        return 0;
    // The prev tables need no clearing: a walk only follows a slot that the
    // position now in it wrote, and checks every distance it reads.
    std::memset(e->short_chains.head, 0, sizeof e->short_chains.head);
    std::memset(e->mid_chains.head, 0, sizeof e->mid_chains.head);
    std::memset(e->long_chains.head, 0, sizeof e->long_chains.head);
    e->acc = 0;
    e->nacc = 0;
    e->nout = 0;
    e->out = out;
    e->in = in;
    e->base = 1;
    if (view) {
        e->data = view;
        e->inbuf = nullptr;
        e->end = 1 + std::uint64_t{avail};
        e->eof = true;
    } else {
        e->inbuf = reinterpret_cast<std::uint8_t*>(e + 1);
        e->data = e->inbuf;
        e->end = 1;
        e->eof = false;
    }
    encode(e);
    auto total = static_cast<std::uint32_t>(e->end - 1);
    if (view)
        skip(in, avail);
    zq_free(e);
    return total;
}
