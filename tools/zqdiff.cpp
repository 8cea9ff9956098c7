// The patch maker. For every target position the longest match that a copy may
// use, from the source or from the target already produced, and the longest
// one at each cheaper address size, are found with one suffix array; then a
// shortest-path parse over the target chooses literal runs and copies by their
// exact cost in bits.
#include "tools/zqdiff.h"

#include <divsufsort.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <limits>
#include <new>
#include <utility>

namespace {

inline constexpr std::uint32_t group_bits = 7;     // payload bits of one number group
inline constexpr std::uint32_t group_cost = 8;     // a group and its continuation bit
inline constexpr std::uint32_t flag_bits = 1;      // the bit that starts each command
inline constexpr std::uint32_t byte_bits = 8;      // one literal byte
// Opening a literal run: its flag and a length in one group. Longer runs pay
// a group more per 7 bits; the parse ignores that small error.
inline constexpr std::uint32_t run_open_cost = flag_bits + group_cost;

using clock_type = std::chrono::steady_clock;

double seconds_since(clock_type::time_point start)
{
    return std::chrono::duration<double>(clock_type::now() - start).count();
}

class bit_writer {
public:
    explicit bit_writer(std::vector<std::uint8_t>& out) : out_(out) {}

    void put(std::uint32_t value, std::uint32_t n)
    {
        acc_ = acc_ << n | (value & ((std::uint64_t{1} << n) - 1));
        count_ += n;
        while (count_ >= 8) {
            count_ -= 8;
            out_.push_back(static_cast<std::uint8_t>(acc_ >> count_));
        }
        acc_ &= (std::uint64_t{1} << count_) - 1;
    }

    void number(std::uint32_t v)
    {
        for (std::uint32_t g = zqdiff_number_bits(v) / group_cost; g-- > 0;) {
            put(v >> (group_bits * g), group_bits);
            put(g ? 1 : 0, 1);
        }
    }

    bool aligned() const { return count_ == 0; }

    // The last partial byte, completed with zero bits.
    void flush()
    {
        if (count_)
            out_.push_back(static_cast<std::uint8_t>(acc_ << (8 - count_)));
        acc_ = 0;
        count_ = 0;
    }

private:
    std::vector<std::uint8_t>& out_;
    std::uint64_t acc_ = 0;
    std::uint32_t count_ = 0;
};

// Addresses below cheap_limit[c] take c + 1 groups, one to three fewer than
// any address past the first 2 MiB. For these classes a shorter match can be
// the cheaper copy, so each gets its own longest match, cut at one group of
// length: a longer one is continued by the next copy or left to the longest.
inline constexpr int cheap_classes = 3;
inline constexpr std::uint32_t cheap_limit[cheap_classes] = {1u << 7, 1u << 14, 1u << 21};
inline constexpr std::uint32_t cheap_len_max = (1u << group_bits) - 1;
// The three (length, address) pairs packed in 63 bits: 7 + 7, 7 + 14, 7 + 21.
inline constexpr std::uint32_t cheap_shift[cheap_classes] = {0, 14, 35};

// For one target position, the longest match that a copy may use, from the
// source (not running past its end) or from an earlier target position
// (overlapping allowed), with its address in the applier's space (len 0:
// none); and the longest one of each cheap address class.
struct alignas(16) match {
    std::uint32_t len;
    std::uint32_t addr;
    std::uint64_t cheap;
};

std::uint32_t cheap_len(std::uint64_t cheap, int c)
{
    return static_cast<std::uint32_t>(cheap >> cheap_shift[c]) & cheap_len_max;
}

std::uint32_t cheap_addr(std::uint64_t cheap, int c)
{
    return static_cast<std::uint32_t>(cheap >> (cheap_shift[c] + group_bits)) & (cheap_limit[c] - 1);
}

void offer(match& mt, std::uint32_t addr, std::uint32_t len)
{
    if (len > mt.len || (len && len == mt.len && addr < mt.addr)) {
        mt.len = len;
        mt.addr = addr;
    }
}

void offer_cheap(match& mt, int c, std::uint32_t addr, std::uint32_t len)
{
    len = std::min(len, cheap_len_max);
    std::uint32_t had = cheap_len(mt.cheap, c);
    if (len > had || (len && len == had && addr < cheap_addr(mt.cheap, c))) {
        const std::uint64_t field = (std::uint64_t{1} << (2 * group_bits + c * group_bits)) - 1;
        mt.cheap = (mt.cheap & ~(field << cheap_shift[c])) |
                   (std::uint64_t{addr} << group_bits | len) << cheap_shift[c];
    }
}

// The suffixes of the text T = target + source in sorted order, and for each
// suffix (by position) its common prefix with the suffix sorted just before it.
struct sorted_suffixes {
    std::vector<std::int32_t> sa;
    std::vector<std::int32_t> plcp;
};

sorted_suffixes sort_suffixes(const std::uint8_t* target, std::uint32_t m, const std::uint8_t* source,
                              std::uint32_t n)
{
    const std::uint32_t total = m + n;
    const auto N = static_cast<std::int32_t>(total);
    // The text lives only as long as this step; the match table takes its place.
    std::vector<std::uint8_t> text(total);
    std::copy(target, target + m, text.begin());
    std::copy(source, source + n, text.begin() + m);

    std::vector<std::int32_t> sa(total);
    if (divsufsort(text.data(), sa.data(), N) != 0)
        throw std::bad_alloc();

    // Phi algorithm: plcp[i] first holds the position of the suffix sorted just
    // before suffix i, then is overwritten with their common prefix.
    std::vector<std::int32_t> plcp(total);
    plcp[sa[0]] = -1;
    for (std::int32_t r = 1; r < N; ++r)
        plcp[sa[r]] = sa[r - 1];
    std::uint32_t h = 0;
    for (std::uint32_t i = 0; i < total; ++i) {
        std::int32_t j = plcp[i];
        if (j < 0) {
            plcp[i] = 0;
            h = 0;
            continue;
        }
        auto ju = static_cast<std::uint32_t>(j);
        while (i + h < total && ju + h < total && text[i + h] == text[ju + h])
            ++h;
        plcp[i] = static_cast<std::int32_t>(h);
        if (h)
            --h;
    }
    return sorted_suffixes{std::move(sa), std::move(plcp)};
}

// One pass over the sorted suffixes, forward or backward: every target position
// is offered its nearest neighbours on that side. The stack holds suffixes with
// rising positions; each entry keeps its common prefix with the entry above it,
// so the prefix to the current suffix is a running minimum.
void offer_neighbours(const sorted_suffixes& s, std::uint32_t m, std::uint32_t n, bool forward, match* out)
{
    const std::int32_t* sa = s.sa.data();
    const std::int32_t* plcp = s.plcp.data();
    const auto N = static_cast<std::int32_t>(m + n);
    auto lcp_before = [&](std::int32_t r) { return static_cast<std::uint32_t>(plcp[sa[r]]); };

    // Target positions below target_limit[c] have output addresses in class c.
    std::uint32_t target_limit[cheap_classes];
    for (int c = 0; c < cheap_classes; ++c)
        target_limit[c] = cheap_limit[c] > n ? cheap_limit[c] - n : 0;

    struct entry {
        std::int32_t pos;
        std::uint32_t lcp_above;
    };
    // The nearest suffix passed so far of some kind, and its common prefix
    // with the current one.
    struct nearest {
        std::int32_t pos;
        std::uint32_t common;
    };
    std::vector<entry> stack;
    constexpr std::int32_t prefetch_distance = 32;
    constexpr std::uint32_t unbounded = 0xFFFFFFFF;
    nearest any_source{-1, 0};
    nearest cheap_source[cheap_classes], cheap_target[cheap_classes];
    for (int c = 0; c < cheap_classes; ++c)
        cheap_source[c] = cheap_target[c] = {-1, 0};
    for (std::int32_t k = 0; k < N; ++k) {
        std::int32_t r = forward ? k : N - 1 - k;
        std::int32_t p = sa[r];
        // The lookups below jump around memory; ask for them well ahead.
        if (k + prefetch_distance < N) {
            std::int32_t ahead = sa[forward ? r + prefetch_distance : r - prefetch_distance];
            __builtin_prefetch(&plcp[static_cast<std::uint32_t>(ahead)]);
            if (static_cast<std::uint32_t>(ahead) < m)
                __builtin_prefetch(&out[static_cast<std::uint32_t>(ahead)], 1);
        }
        std::uint32_t common = 0;
        if (k > 0)
            common = forward ? lcp_before(r) : lcp_before(r + 1);
        any_source.common = std::min(any_source.common, common);
        for (int c = 0; c < cheap_classes; ++c) {
            cheap_source[c].common = std::min(cheap_source[c].common, common);
            cheap_target[c].common = std::min(cheap_target[c].common, common);
        }
        const auto pu = static_cast<std::uint32_t>(p);
        if (pu >= m) {
            any_source = {p, unbounded};
            for (int c = cheap_classes - 1; c >= 0 && pu - m < cheap_limit[c]; --c)
                cheap_source[c] = {p, unbounded};
        }

        while (!stack.empty() && stack.back().pos > p) {
            stack.pop_back();
            if (!stack.empty())
                common = std::min(common, stack.back().lcp_above);
        }
        if (pu < m) {
            match& mt = out[pu];
            const std::uint32_t room = m - pu;
            if (any_source.pos >= 0)
                offer(mt, static_cast<std::uint32_t>(any_source.pos) - m, std::min(any_source.common, room));
            if (!stack.empty())
                offer(mt, n + static_cast<std::uint32_t>(stack.back().pos), std::min(common, room));
            for (int c = 0; c < cheap_classes; ++c) {
                if (cheap_source[c].pos >= 0)
                    offer_cheap(mt, c, static_cast<std::uint32_t>(cheap_source[c].pos) - m,
                                std::min(cheap_source[c].common, room));
                if (pu < target_limit[c]) {
                    // Every earlier target position is in the class: the previous factor is.
                    if (!stack.empty())
                        offer_cheap(mt, c, n + static_cast<std::uint32_t>(stack.back().pos), std::min(common, room));
                    cheap_target[c] = {p, unbounded};
                } else if (cheap_target[c].pos >= 0) {
                    offer_cheap(mt, c, n + static_cast<std::uint32_t>(cheap_target[c].pos),
                                std::min(cheap_target[c].common, room));
                }
            }
        }
        if (!stack.empty())
            stack.back().lcp_above = common;
        stack.push_back({p, 0});
    }
}

// Works on the text T = target + source. There a source suffix ends with the
// text, so no common prefix with it runs past the source's end; and every
// common prefix of a target suffix at t is cut at m - t, a bound that is the
// same for all its candidates. So the neighbours in sorted order stay the best
// candidates: the nearest source suffix on each side, and the nearest suffix
// on each side that starts earlier (the "longest previous factor"), which is
// always a target suffix. A cheap class keeps the same two kinds of
// neighbours, limited to its addresses.
std::vector<match> find_matches(const std::uint8_t* target, std::uint32_t m, const std::uint8_t* source,
                                std::uint32_t n)
{
    if (m == 0)
        return {};
    const sorted_suffixes s = sort_suffixes(target, m, source, n);
    std::vector<match> out(m, match{});
    offer_neighbours(s, m, n, true, out.data());
    offer_neighbours(s, m, n, false, out.data());
    return out;
}

// Copy lengths by the number of groups they take: the cost of a copy is the
// same for every length of one class.
inline constexpr int length_classes = 5;
inline constexpr std::uint32_t class_low[length_classes] = {1, 1u << 7, 1u << 14, 1u << 21, 1u << 28};
inline constexpr std::uint32_t class_high[length_classes] = {(1u << 7) - 1, (1u << 14) - 1, (1u << 21) - 1,
                                                             (1u << 28) - 1, 0xFFFFFFFF};

// A copy from target position `from` with one of the matches found there, at
// any length of one class: it can end anywhere from its start to `end`. key
// is its cost in bits shifted left by option_bits, OR the match it uses (0 to
// 2 a cheap class, 3 the longest), which the backtrace needs.
struct reach {
    std::uint64_t key;
    std::uint32_t end;
    std::uint32_t from;
};

// The copies of one length class that may end at the current position or
// later. None is kept that another one ends no sooner than at no higher key,
// so sorted by end they are sorted by key too, and the first is the cheapest.
class frontier {
public:
    // The cheapest copy that can end at t (null: none); t never decreases.
    const reach* cheapest(std::uint32_t t)
    {
        while (!q_.empty() && q_.front().end < t)
            q_.pop_front();
        return q_.empty() ? nullptr : &q_.front();
    }

    void add(const reach& r)
    {
        auto at = q_.end();
        if (!q_.empty() && q_.back().end >= r.end)
            at = std::lower_bound(q_.begin(), q_.end(), r.end,
                                  [](const reach& a, std::uint32_t end) { return a.end < end; });
        if (at != q_.end() && at->key <= r.key)
            return;
        // Those that end no later at no lower key give way.
        auto first = at;
        while (first != q_.begin() && std::prev(first)->key >= r.key)
            --first;
        if (at != q_.end() && at->end == r.end)
            ++at;
        q_.insert(q_.erase(first, at), r);
    }

private:
    std::deque<reach> q_;
};
inline constexpr int options = cheap_classes + 1;
inline constexpr std::uint32_t option_bits = 2;

struct command {
    bool copy;
    std::uint32_t start;  // target position
    std::uint32_t len;
    std::uint32_t addr;
};

// What the shortest-path pass marks at each target position t for the backtrace:
// how[t] holds these flags and, above option_shift, the match of the cheapest
// copy ending at t, which starts at copy_from[t].
inline constexpr std::uint8_t literal_is_best = 1;  // at t, the literal state is the cheaper one
inline constexpr std::uint8_t run_opened = 2;       // the literal state at t came from the copy state at t - 1
inline constexpr std::uint32_t option_shift = 2;
struct path_marks {
    std::vector<std::uint32_t> copy_from;
    std::vector<std::uint8_t> how;
};

// Shortest path over target positions with two states: after a copy (or at the
// start) and inside a literal run.
path_marks shortest_path(const std::vector<match>& matches, std::uint32_t m)
{
    constexpr std::uint64_t none = std::numeric_limits<std::uint64_t>::max() / 8;

    std::vector<std::uint32_t> copy_from(std::size_t{m} + 1, 0);
    std::vector<std::uint8_t> how(std::size_t{m} + 1, 0);
    // Copies whose shortest length is not yet reached, by length class (the
    // first class starts at once), and the copies that may end at t.
    std::deque<reach> pending[length_classes];
    frontier active[length_classes];
    // The last reach pushed for each length class and match.
    reach kept[length_classes][options];
    for (auto& by_class : kept)
        for (reach& r : by_class)
            r = {none << option_bits, 0, 0};

    std::uint64_t at_copy = 0;    // cost to reach t in the copy state
    std::uint64_t at_literal = none;
    for (std::uint32_t t = 0;; ++t) {
        std::uint64_t copy_key = t > 0 ? none << option_bits : 0;
        for (int k = 0; k < length_classes; ++k) {
            while (!pending[k].empty() && pending[k].front().from + class_low[k] <= t) {
                active[k].add(pending[k].front());
                pending[k].pop_front();
            }
            const reach* r = active[k].cheapest(t);
            if (r && r->key < copy_key) {
                copy_key = r->key;
                copy_from[t] = r->from;
            }
        }
        at_copy = copy_key >> option_bits;
        how[t] |= static_cast<std::uint8_t>((copy_key & (options - 1)) << option_shift);
        if (at_literal < at_copy)
            how[t] |= literal_is_best;
        if (t == m)
            break;

        const std::uint64_t best = std::min(at_copy, at_literal);
        const match& mt = matches[t];
        // Cheaper addresses first; a dearer one only when it reaches further.
        std::uint32_t reached = 0;
        for (int c = 0; c < options; ++c) {
            std::uint32_t len = c < cheap_classes ? cheap_len(mt.cheap, c) : mt.len;
            if (len <= reached)
                continue;
            reached = len;
            std::uint32_t addr = c < cheap_classes ? cheap_addr(mt.cheap, c) : mt.addr;
            std::uint64_t base = best + flag_bits + zqdiff_number_bits(addr);
            for (int k = 0; k < length_classes && class_low[k] <= len; ++k) {
                std::uint64_t cost = base + group_cost * static_cast<std::uint64_t>(k + 1);
                reach r{cost << option_bits | static_cast<std::uint32_t>(c), t + std::min(class_high[k], len), t};
                // An earlier copy of this length class that ends no sooner and
                // costs no more makes this one useless; the last one of each
                // match is the likeliest to.
                bool useless = false;
                for (int o = 0; o < options && !useless; ++o)
                    useless = kept[k][o].key >> option_bits <= cost && kept[k][o].end >= r.end;
                if (useless)
                    continue;
                kept[k][c] = r;
                if (k == 0)
                    active[k].add(r);  // may end from t + 1 on, after this round's look
                else
                    pending[k].push_back(r);
            }
        }

        std::uint64_t go_on = at_literal + byte_bits;
        std::uint64_t open = at_copy + run_open_cost + byte_bits;
        if (open <= go_on) {
            at_literal = open;
            how[t + 1] |= run_opened;
        } else {
            at_literal = go_on;
        }
    }
    return path_marks{std::move(copy_from), std::move(how)};
}

// The commands of the cheapest path, in order, read back from its end.
std::vector<command> backtrace(const std::vector<match>& matches, const path_marks& marks, std::uint32_t m)
{
    const std::vector<std::uint32_t>& copy_from = marks.copy_from;
    const std::vector<std::uint8_t>& how = marks.how;
    std::vector<command> out;
    std::uint32_t t = m;
    bool literal = how[m] & literal_is_best;
    while (t > 0) {
        if (literal) {
            bool opened = how[t] & run_opened;
            --t;
            if (!out.empty() && !out.back().copy && out.back().start == t + 1) {
                out.back().start = t;
                ++out.back().len;
            } else {
                out.push_back({false, t, 1, 0});
            }
            literal = !opened;
        } else {
            std::uint32_t from = copy_from[t];
            int c = how[t] >> option_shift;
            const match& mt = matches[from];
            out.push_back({true, from, t - from, c < cheap_classes ? cheap_addr(mt.cheap, c) : mt.addr});
            t = from;
            literal = how[t] & literal_is_best;
        }
    }
    std::reverse(out.begin(), out.end());
    return out;
}

// The commands that make the target at the least cost in bits.
std::vector<command> parse(const std::vector<match>& matches, std::uint32_t m)
{
    return backtrace(matches, shortest_path(matches, m), m);
}

}  // namespace

std::uint32_t zqdiff_number_bits(std::uint32_t v)
{
    std::uint32_t groups = 1;
    while (groups < 5 && (v >> (group_bits * groups)) != 0)
        ++groups;
    return groups * group_cost;
}

bool zqdiff(const std::uint8_t* source, std::uint32_t n, const std::uint8_t* target, std::uint32_t m,
            std::vector<std::uint8_t>* stream, zqdiff_stats* stats, std::string* err)
{
    if (std::uint64_t{n} + m > zqdiff_max_total) {
        *err = "source and target together are larger than 2 GiB";
        return false;
    }
    zqdiff_stats local;
    zqdiff_stats& st = stats ? *stats : local;
    st = zqdiff_stats{};

    auto start = clock_type::now();
    std::vector<match> matches = find_matches(target, m, source, n);
    st.index_seconds = seconds_since(start);

    start = clock_type::now();
    std::vector<command> commands = parse(matches, m);
    stream->clear();
    bit_writer w(*stream);
    for (const command& c : commands) {
        if (c.copy) {
            std::uint32_t addr = c.addr;
            w.put(0, flag_bits);
            w.number(c.len);
            w.number(addr);
            ++(addr < n ? st.source_copies : st.output_copies);
            st.copied_bytes += c.len;
        } else {
            w.put(1, flag_bits);
            w.number(c.len);
            for (std::uint32_t i = 0; i < c.len; ++i)
                w.put(target[c.start + i], byte_bits);
            ++st.literal_runs;
            st.literal_bytes += c.len;
        }
    }
    // Zero bits after a command that ends inside a byte would read as another
    // command: end such a stream explicitly.
    if (!w.aligned()) {
        w.put(0, flag_bits);
        w.number(0);
    }
    w.flush();
    st.parse_seconds = seconds_since(start);
    return true;
}
