/*
 * Plain LZSS decoder and encoder over a bitstream. A literal token is a 1 bit then 8 data bits; a
 * match token is a 0 bit, a 13-bit window position and a 4-bit length taken relative to the
 * minimum match. Both sides fill a ring window starting at position 1. The encoder indexes each
 * position by a hash of its next three bytes in doubly linked chains (head, older, newer) and
 * walks the whole chain for the longest match. It ends with 18 zero bits, which the decoder reads
 * as a match at position 0 and stops.
 */
#include "support/reference_lz.h"

#include "base/alloc.h"
#include "codec/bitstream.h"
#include "codec/zq_lzss.h"

std::uint32_t reference_unlz(vfile* in, vfile* out, std::uint32_t size)
{
    bitstream* bs = bitstream_open(in);
    if (!bs)
        return 0;
    std::uint8_t window[lzss_window] = {};
    std::uint32_t pos = 1;
    std::uint32_t count = 0;
    // The loop stops at size bytes, even mid-match, or when the bits run out or position 0
    // appears. The return counts the bytes written.
    while (count < size) {
        std::int32_t flag = bitstream_read1(bs);
        if (flag < 0)
            break;
        if (flag == 1) {
            std::int32_t c = bitstream_read(bs, 8);
            if (c < 0)
                break;
            vputc(c, out);
            window[pos] = static_cast<std::uint8_t>(c);
            pos = (pos + 1) & lzss_mask;
            ++count;
            continue;
        }
        std::int32_t p = bitstream_read(bs, 13);
        std::int32_t n = p < 0 ? -1 : bitstream_read(bs, 4);
        if (p <= 0 || n < 0)
            break;
        // Bytes are copied one at a time and each enters the window at once, so a match that
        // overlaps pos repeats recent output; a match starting at pos−1 repeats the last byte.
        for (std::int32_t i = 0; i < n + 3 && count < size; ++i) {
            std::uint8_t c = window[(static_cast<std::uint32_t>(p) + i) & lzss_mask];
            vputc(c, out);
            window[pos] = c;
            pos = (pos + 1) & lzss_mask;
            ++count;
        }
    }
    bitstream_close(bs);
    return count;
}

namespace {

struct lz_state {
    std::uint8_t window[lzss_window];
    std::uint32_t head[lzss_window];
    std::uint32_t older[lzss_window];
    std::uint32_t newer[lzss_window];
};

std::uint32_t generate_key_safe(const std::uint8_t* w, std::uint32_t p)
{
    std::uint32_t key = 0;
    for (std::uint32_t i = 0; i < 3; ++i)
        key = ((key << 5) ^ w[(p + i) & lzss_mask]) & lzss_mask;
    return key;
}

void chain_remove(lz_state* s, std::uint32_t r)
{
    // Link 0 means none. A node with no newer neighbour can only be a chain head, found by
    // rehashing its bytes before they are overwritten. If that head is not r, r was never linked.
    std::uint32_t o = s->older[r], nw = s->newer[r];
    if (nw)
        s->older[nw] = o;
    else {
        std::uint32_t key = generate_key_safe(s->window, r);
        if (s->head[key] != r)
            return;  // r is in no chain
        s->head[key] = o;
    }
    if (o)
        s->newer[o] = nw;
    s->older[r] = 0;
    s->newer[r] = 0;
}

}  // namespace

std::uint32_t reference_lz(vfile* in, vfile* out)
{
    bitstream* bs = bitstream_open(out);
    if (!bs)
        return 0;
    // Zeroed chains mean every link starts empty.
    auto* s = static_cast<lz_state*>(zq_calloc(1, sizeof(lz_state)));
    if (!s) {
        bitstream_close(bs);
        return 0;
    }
    std::uint32_t total = 0, lookahead = 0;
    // Up to lzss_max_match bytes fill positions 1 onward as the lookahead.
    for (std::uint32_t i = 1; i <= lzss_max_match; ++i) {
        int c = vgetc(in);
        if (c < 0)
            break;
        s->window[i] = static_cast<std::uint8_t>(c);
        ++lookahead;
        ++total;
    }
    std::uint32_t j = 1;
    while (lookahead > 0) {
        // best_len starts at 2, so only matches of 3 or more are taken. Chains run newest first
        // and a match replaces the best only when longer, so ties keep the nearest candidate. The
        // walk stops once a match covers the whole lookahead, which never exceeds lzss_max_match.
        std::uint32_t best_len = 2, best_pos = 0;
        for (std::uint32_t c = s->head[generate_key_safe(s->window, j)]; c; c = s->older[c]) {
            std::uint32_t k = 0;
            while (k < lookahead && s->window[(c + k) & lzss_mask] == s->window[(j + k) & lzss_mask])
                ++k;
            if (k > best_len) {
                best_len = k;
                best_pos = c;
                if (k == lookahead)
                    break;
            }
        }
        std::uint32_t covered;
        if (best_len > 2) {
            bitstream_write1(bs, 0);
            bitstream_write(bs, 13, best_pos);
            bitstream_write(bs, 4, best_len - lzss_min_match);
            covered = best_len;
        } else {
            bitstream_write1(bs, 1);
            bitstream_write(bs, 8, s->window[j]);
            covered = 1;
        }
        for (std::uint32_t t = 0; t < covered; ++t) {
            // r is the slot lzss_max_match ahead of j, where the next input byte lands. Its old
            // chain entry goes first because its bytes are about to change. Slot 0 is never
            // linked, so it is skipped.
            std::uint32_t r = (j + lzss_max_match) & lzss_mask;
            if (r != 0)
                chain_remove(s, r);
            int c = vgetc(in);
            if (c >= 0) {
                s->window[r] = static_cast<std::uint8_t>(c);
                ++lookahead;
                ++total;
            }
            // j becomes the newest head of its chain; its three key bytes were already in the
            // lookahead.
            if (j != 0) {
                std::uint32_t key = generate_key_safe(s->window, j);
                std::uint32_t old_head = s->head[key];
                s->older[j] = old_head;
                s->newer[j] = 0;
                if (old_head)
                    s->newer[old_head] = j;
                s->head[key] = j;
            }
            --lookahead;
            j = (j + 1) & lzss_mask;
        }
    }
    // These 18 zero bits are a 0 flag, position 0 and length 0, which is the decoder's end mark.
    bitstream_write(bs, 18, 0);
    bitstream_flush(bs);
    bitstream_close(bs);
    zq_free(s);
    // total counts the input bytes read.
    return total;
}
