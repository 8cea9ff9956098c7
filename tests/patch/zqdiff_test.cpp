#include <gtest/gtest.h>

#include <random>

#include "patch/patch.h"
#include "support/bytes.h"
#include "tools/patchfile.h"

using namespace testutil;

namespace {

struct outcome {
    std::int32_t result;
    bytes out;
};

outcome apply_patch(const patchfile& p, const bytes& source)
{
    vfile_ptr src(vmemopen(source.data(), static_cast<std::uint32_t>(source.size()), VMEM_READ));
    vfile_ptr out(vbufopen(VMEM_READ | VMEM_WRITE));
    patch_entry e = patchfile_entry(p, "pair");
    std::int32_t r = vpatch(out.get(), src.get(), &e);
    return {r, contents(out.get())};
}

patchfile make(const bytes& source, const bytes& target, zqdiff_stats* st = nullptr)
{
    patchfile p;
    std::string err;
    EXPECT_TRUE(patchfile_make(source.data(), static_cast<std::uint32_t>(source.size()), target.data(),
                               static_cast<std::uint32_t>(target.size()), &p, st, &err))
        << err;
    return p;
}

// Round trip, and the stream decodes to exactly the target's length.
void expect_round_trip(const bytes& source, const bytes& target, zqdiff_stats* st = nullptr)
{
    patchfile p = make(source, target, st);
    patchfile_check c = patchfile_verify(p);
    EXPECT_EQ(c.result, VPATCH_OK);
    EXPECT_EQ(c.produced, target.size());
    outcome o = apply_patch(p, source);
    EXPECT_EQ(o.result, VPATCH_OK);
    EXPECT_TRUE(o.out == target) << "target of " << target.size() << " bytes differs";
}

bytes cat(std::initializer_list<bytes> parts)
{
    bytes r;
    for (auto& p : parts)
        r.insert(r.end(), p.begin(), p.end());
    return r;
}

bytes slice(const bytes& b, std::size_t from, std::size_t len) { return bytes(b.begin() + from, b.begin() + from + len); }

// Random edits: replacements, insertions and deletions of 1 to max_len bytes.
bytes edit(const bytes& in, int edits, std::size_t max_len, std::mt19937_64& rng)
{
    bytes out = in;
    for (int e = 0; e < edits && !out.empty(); ++e) {
        std::size_t at = rng() % out.size();
        std::size_t len = 1 + rng() % max_len;
        bytes fresh = make_data(kind::text, len, rng());
        switch (rng() % 3) {
        case 0:
            for (std::size_t i = 0; i < len && at + i < out.size(); ++i)
                out[at + i] = fresh[i];
            break;
        case 1: out.insert(out.begin() + static_cast<std::ptrdiff_t>(at), fresh.begin(), fresh.end()); break;
        default: out.erase(out.begin() + static_cast<std::ptrdiff_t>(at),
                           out.begin() + static_cast<std::ptrdiff_t>(std::min(out.size(), at + len)));
        }
    }
    return out;
}

}  // namespace

TEST(Zqdiff, RoundTripsPairsOfEveryShape)
{
    bytes text = make_data(kind::text, 5000, 1);
    bytes bin = make_data(kind::binary, 70000, 2);
    bytes rnd = make_data(kind::random, 3000, 3);
    std::mt19937_64 rng(4);
    struct Case {
        const char* name;
        bytes source;
        bytes target;
    } cases[] = {
        {"both empty", {}, {}},
        {"empty source", {}, text},
        {"empty target", text, {}},
        {"identical", bin, bin},
        {"one byte each", from_string("a"), from_string("b")},
        {"random unrelated", rnd, make_data(kind::random, 2500, 5)},
        {"target shorter", text, slice(text, 1000, 2000)},
        {"target longer", text, cat({text, make_data(kind::text, 3000, 6), text})},
        {"text edits", text, edit(text, 40, 12, rng)},
        {"binary edits", bin, edit(bin, 200, 4, rng)},
        {"inserted block", bin, cat({slice(bin, 0, 30000), rnd, slice(bin, 30000, 40000)})},
        {"deleted block", bin, cat({slice(bin, 0, 20000), slice(bin, 50000, 20000)})},
        {"moved blocks", bin, cat({slice(bin, 40000, 30000), slice(bin, 0, 40000)})},
        {"repeated runs", from_string("ab"), cat({bytes(10000, 'x'), bytes(300, 0), from_string("abababab")})},
        {"zeros to zeros", bytes(4096, 0), bytes(100000, 0)},
        {"runs data", make_data(kind::runs, 20000, 7), make_data(kind::runs, 20000, 8)},
        {"source ends where target starts alike", bytes(100, 'q'), bytes(500, 'q')},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        expect_round_trip(c.source, c.target);
    }
}

TEST(Zqdiff, RoundTripsManyRandomEditedPairs)
{
    for (std::uint64_t seed = 100; seed < 160; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937_64 rng(seed);
        auto k = static_cast<kind>(rng() % 5);
        bytes source = make_data(k, rng() % 20000, seed);
        bytes target = edit(source, static_cast<int>(rng() % 30), 1 + rng() % 100, rng);
        expect_round_trip(source, target);
    }
}

TEST(Zqdiff, UsesEachKindOfCommand)
{
    bytes bin = make_data(kind::binary, 50000, 9);
    zqdiff_stats st;
    // A source copy, a new block, the new block again (an output copy), a run of one byte.
    bytes fresh = make_data(kind::random, 500, 10);
    expect_round_trip(bin, cat({slice(bin, 100, 20000), fresh, fresh, bytes(5000, 0xEE)}), &st);
    EXPECT_GE(st.source_copies, 1u);
    EXPECT_GE(st.output_copies, 2u);
    EXPECT_EQ(st.literal_bytes, 501u);  // the new block once, and one 0xEE to start the run
}

TEST(Zqdiff, PatchSizeFollowsTheDifference)
{
    // 6 scattered one-byte changes in 200 KB: each costs a literal and a copy.
    bytes source = make_data(kind::binary, 200000, 11);
    bytes target = source;
    for (std::size_t at : {10000u, 40000u, 70000u, 100000u, 130000u, 160000u})
        target[at] ^= 0x55;
    patchfile p = make(source, target);
    // Per change at most: literal run (1 + 8 + 8 bits) and a copy (1 + 24 + 32 bits).
    EXPECT_LE(p.stream.size(), 7u * 74 / 8 + 8);
    expect_round_trip(source, target);
}

namespace {

bytes placed(bytes into, std::size_t at, const bytes& piece)
{
    std::copy(piece.begin(), piece.end(), into.begin() + static_cast<std::ptrdiff_t>(at));
    return into;
}

}  // namespace

TEST(Zqdiff, TakesTheCopyWithTheCheapestAddress)
{
    // Ten random bytes that occur in several places; the byte after each
    // occurrence decides which one sorts next to the target's.
    const bytes x = make_data(kind::random, 10, 13);
    const bytes y = make_data(kind::random, 10, 14);
    auto then = [&](const bytes& b, char c) { return cat({b, bytes(1, static_cast<std::uint8_t>(c))}); };
    const bytes small_src = make_data(kind::random, 20000, 15);
    const bytes big_src = make_data(kind::random, (std::size_t{1} << 21) + 64, 16);
    const bytes noise = make_data(kind::random, 20000, 17);
    struct Case {
        const char* name;
        bytes source;
        bytes target;
        std::size_t max_stream;
    } cases[] = {
        // Copy 10 from 8 (17 bits), literal "e" (17), End (9): 6 bytes. The
        // occurrence next to it in sorted order is at 18000 (33 bits): 8 bytes.
        {"equal matches: the lowest address", placed(placed(placed(small_src, 8, then(x, 'b')), 17000, then(x, 'c')),
                                                      18000, then(x, 'd')),
         then(x, 'e'), 6},
        // x from 8 and y from 40 (17 bits each), End: 6 bytes. One copy of
        // both from past 2 MiB takes 41 bits: 7 bytes.
        {"two short copies beat one long one", placed(placed(placed(big_src, 8, x), 40, y), (1u << 21) + 16, cat({x, y})),
         cat({x, y}), 6},
        // A source of 10 bytes puts target byte 0 at address 10. The literal run
        // of 20011 bytes (160113 bits), then x, "b", x, "c" at 17 bits each with
        // both copies from address 10, End: 20024 bytes. Taking the last x from
        // the one sorted next to it, at address 20021 (33 bits): 20026 bytes.
        {"output copy from the cheapest address", make_data(kind::random, 10, 18),
         cat({then(x, 'a'), noise, then(x, 'b'), then(x, 'c')}), 20024},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        patchfile p = make(c.source, c.target);
        EXPECT_LE(p.stream.size(), c.max_stream);
        expect_round_trip(c.source, c.target);
    }
}

namespace {

// The fewest bits of any command sequence that makes target from source, by
// trying every literal run and every valid copy (tiny inputs only).
std::uint64_t fewest_bits(const bytes& source, const bytes& target)
{
    const std::size_t n = source.size(), m = target.size();
    auto at = [&](std::size_t a, const bytes& out) { return a < n ? source[a] : out[a - n]; };
    std::vector<std::uint64_t> f(m + 1, UINT64_MAX);
    f[0] = 0;
    for (std::size_t s = 0; s < m; ++s) {
        for (std::size_t t = s + 1; t <= m; ++t) {
            std::uint32_t len = static_cast<std::uint32_t>(t - s);
            f[t] = std::min(f[t], f[s] + 1 + zqdiff_number_bits(len) + 8 * len);
            // Copies: the output so far is target[0..s); byte k reads what the copy wrote before it.
            for (std::size_t a = 0; a < n + s; ++a) {
                if (a < n && a + len > n)
                    continue;
                bool same = true;
                for (std::size_t k = 0; k < len && same; ++k)
                    same = at(a + k, target) == target[s + k];
                if (same)
                    f[t] = std::min(f[t], f[s] + 1 + zqdiff_number_bits(len) +
                                              zqdiff_number_bits(static_cast<std::uint32_t>(a)));
            }
        }
    }
    return f[m];
}

}  // namespace

TEST(Zqdiff, TinyPairsGetTheShortestStream)
{
    std::mt19937_64 rng(12);
    // Small sources, and sources that cross 128 bytes, where an address takes
    // a group more.
    for (int i = 0; i < 600; ++i) {
        const bool long_source = i >= 300;
        bytes source(long_source ? 120 + rng() % 30 : rng() % 9), target(rng() % 13);
        const std::uint64_t letters = long_source ? 3 : 2;
        for (auto& b : source)
            b = static_cast<std::uint8_t>('a' + rng() % letters);
        for (auto& b : target)
            b = static_cast<std::uint8_t>('a' + rng() % letters);
        SCOPED_TRACE(std::string(source.begin(), source.end()) + " -> " + std::string(target.begin(), target.end()));
        patchfile p = make(source, target);
        // At best the fewest bits; at worst those and an End command, rounded up to bytes.
        std::uint64_t best = fewest_bits(source, target);
        EXPECT_GE(p.stream.size(), (best + 7) / 8);
        EXPECT_LE(p.stream.size(), (best + 9 + 7) / 8);
        expect_round_trip(source, target);
    }
}

TEST(PatchFile, HeaderLayout)
{
    patchfile p{{3, 11, 586, 0, true, 0x649F5FBB}, from_hex("03 00 01 81 A0 4B 00 81 20 00")};
    bytes file = patchfile_bytes(p);
    EXPECT_EQ(to_hex(file),
              "5A 51 50 32 03 00 00 00 0B 00 00 00 4A 02 00 00 BB 5F 9F 64 03 00 01 81 A0 4B 00 81 20 00");
    // The first layout: no target CRC, a 16-byte header.
    bytes v1 = from_hex("5A 51 50 31 03 00 00 00 0B 00 00 00 4A 02 00 00 03 00 01 81 A0 4B 00 81 20 00");
    struct Case {
        const char* name;
        const bytes* file;
        bool has_crc;
        std::uint32_t header_size;
    } cases[] = {{"ZQP2", &file, true, 20}, {"ZQP1", &v1, false, 16}};
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        patchfile_header h{};
        std::string err;
        ASSERT_TRUE(patchfile_parse_header(c.file->data(), c.file->size(), &h, &err)) << err;
        EXPECT_EQ(h.source_size, 3u);
        EXPECT_EQ(h.target_size, 11u);
        EXPECT_EQ(h.checksum, 586u);
        EXPECT_EQ(h.stream_size, 10u);
        EXPECT_EQ(h.has_target_crc, c.has_crc);
        EXPECT_EQ(h.target_crc, c.has_crc ? 0x649F5FBBu : 0u);
        EXPECT_EQ(h.header_size, c.header_size);
    }
}

TEST(PatchFile, RefusesWhatIsNotAPatchFile)
{
    struct Case {
        const char* name;
        const char* hex;
    } cases[] = {
        {"empty", ""},
        {"15 bytes", "5A 51 50 31 00 00 00 00 00 00 00 00 00 00 00"},
        {"wrong magic", "5A 51 41 31 00 00 00 00 00 00 00 00 00 00 00 00"},
        {"19 bytes of the current layout", "5A 51 50 32 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        bytes b = from_hex(c.hex);
        patchfile_header h{};
        std::string err;
        EXPECT_FALSE(patchfile_parse_header(b.data(), b.size(), &h, &err));
        EXPECT_FALSE(err.empty());
    }
}

TEST(PatchFile, VerifyTellsShortAndBrokenStreams)
{
    struct Case {
        const char* name;
        const char* stream;
        std::uint32_t target_size;
        std::int32_t result;
        std::uint32_t produced;
    } cases[] = {
        {"worked example", "03 00 01 81 A0 4B 00 81 20 00", 11, VPATCH_OK, 11},
        {"ends short", "03 00 01 81 A0 4B 00 81 20 00", 12, VPATCH_OK, 11},
        {"beyond the target", "03 00 01 81 A0 4B 00 81 20 00", 10, VPATCH_BROKEN_STREAM, 7},
        {"cut inside a command", "03 00 01 81", 11, VPATCH_BROKEN_STREAM, 3},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        patchfile p{{3, c.target_size, 586, 0}, from_hex(c.stream)};
        patchfile_check r = patchfile_verify(p);
        EXPECT_EQ(r.result, c.result);
        EXPECT_EQ(r.produced, c.produced);
    }
}
