/*
 * Tests the zq_lz encoder and the zq_unlz decoder in several ways: exact streams for worked
 * inputs, decoding of hand-made and random streams, byte-for-byte agreement with the plain encoder
 * and decoder from support/reference_lz, and behaviour when output writes or allocations fail.
 * Where the input path matters, a case runs twice: once over a memory vfile directly, and once
 * through failing_vfile_open with fail point 0. That wrapper never fails, but it hides the memory
 * vfile, so the codec must take its streaming path. Randomised tests draw from test_seed, print
 * the seed in each failure trace and can be rerun with OSKAVEL_TEST_SEED.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <tuple>

#include "codec/zq_lzss.h"
#include "support/bytes.h"
#include "support/failing_vfile.h"
#include "support/fault_alloc.h"
#include "support/reference_lz.h"

using namespace testutil;

namespace {

// Seed for the randomised cases: OSKAVEL_TEST_SEED reproduces a failing run.
std::uint64_t test_seed()
{
    // The seed is computed once per process, so every test in a run shares it. strtoull with base
    // 0 accepts decimal, 0x-prefixed hex or leading-zero octal. Without the variable, two
    // random_device draws fill the high and low 32 bits.
    static const std::uint64_t seed = [] {
        if (const char* s = std::getenv("OSKAVEL_TEST_SEED"))
            return static_cast<std::uint64_t>(std::strtoull(s, nullptr, 0));
        return static_cast<std::uint64_t>(std::random_device{}()) << 32 | std::random_device{}();
    }();
    return seed;
}

// The plain encoder's output serves as the expected stream for the fast encoder.
bytes run_reference_lz(const bytes& in)
{
    vfile_ptr src(vmemopen(in.data(), static_cast<std::uint32_t>(in.size()), VMEM_READ));
    vfile_ptr dst(vbufopen(VMEM_READ | VMEM_WRITE));
    reference_lz(src.get(), dst.get());
    return contents(dst.get());
}

// A vfile over in that is not a memory vfile, so the codec takes its streaming path.
struct streamed {
    // mem is declared first, so it is destroyed after vf, which wraps it. Tests call vtell on mem
    // to see how far the codec really read through the wrapper.
    vfile_ptr mem;
    vfile_ptr vf;
    explicit streamed(const bytes& in)
        : mem(vmemopen(in.data(), static_cast<std::uint32_t>(in.size()), VMEM_READ)),
          vf(failing_vfile_open(mem.get(), 0))
    {
    }
};

// The trailing "?" covers values the switch does not name.
const char* kind_name(kind k)
{
    switch (k) {
    case kind::random: return "random";
    case kind::zeros: return "zeros";
    case kind::text: return "text";
    case kind::binary: return "binary";
    case kind::runs: return "runs";
    case kind::chains: return "chains";
    }
    return "?";
}

}  // namespace

// Pins three things for each input: the exact stream, a return value equal to the input length,
// and a source left positioned at its end.
TEST(Lzss, WorkedExamplesCompressExactly)
{
    struct Case {
        const char* name;
        bytes input;
        const char* hex;
    } cases[] = {
        {"empty: end marker and six fill bits", {}, "00 00 00"},
        {"one byte", from_string("A"), "A0 80 00 00"},
        {"abcabcabc: a match at 1 of 6", from_string("abcabcabc"), "B0 D8 AC 60 00 98 00 00"},
        {"aaaa: a match overlapping its output", from_string("aaaa"), "B0 80 02 00 00 00"},
        {"40 zeros: the nearest candidate wins", bytes(40, 0), "80 00 03 E0 09 F8 04 A0 00 00 00"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        vfile_ptr src(vmemopen(c.input.data(), static_cast<std::uint32_t>(c.input.size()), VMEM_READ));
        vfile_ptr dst(vbufopen(VMEM_READ | VMEM_WRITE));
        EXPECT_EQ(zq_lz(src.get(), dst.get()), c.input.size());
        EXPECT_EQ(to_hex(contents(dst.get())), to_hex(from_hex(c.hex)));
        EXPECT_EQ(vtell(src.get()), static_cast<std::int32_t>(c.input.size()));
    }
}

// size caps the decoded bytes. The cases show decoding stopping at the cap, at an end marker or at
// the end of input, with a literal cut short dropped entirely.
TEST(Lzss, DecodesStreams)
{
    struct Case {
        const char* name;
        const char* stream;
        std::uint32_t size;
        bytes expected;
        std::int32_t consumed;  // input position afterwards
    } cases[] = {
        {"abcabcabc cut inside the match", "B0 D8 AC 60 00 98 00 00", 5, from_string("abcab"), 6},
        {"abcabcabc up to its end marker", "B0 D8 AC 60 00 98 00 00", 100, from_string("abcabcabc"), 8},
        {"a match into unwritten positions", "4E 20 80 00 00", 100, bytes(5, 0), 5},
        {"a match whose source wraps the window", "7F FB C0 00 00", 100, bytes(18, 0), 5},
        {"a match reading what it just wrote", "A0 D0 80 02 10 00 00", 100, from_string("ABBBBB"), 7},
        {"size 0 reads nothing", "A0 80 00 00", 0, {}, 0},
        {"empty input", "", 100, {}, 0},
        {"input ends inside a literal", "A0", 100, {}, 1},
        {"no end marker", "A0 80", 100, from_string("A"), 2},
        {"position 0 ends whatever the length bits say", "A0 80 01 F4 20", 100, from_string("A"), 4},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        bytes in = from_hex(c.stream);
        for (bool memory : {true, false}) {
            SCOPED_TRACE(memory ? "memory input" : "streamed input");
            streamed s(in);
            vfile* src = memory ? s.mem.get() : s.vf.get();
            vfile_ptr dst(vbufopen(VMEM_READ | VMEM_WRITE));
            // The return counts decoded bytes, which is expected.size() in every case.
            EXPECT_EQ(zq_unlz(src, dst.get(), c.size), c.expected.size());
            EXPECT_EQ(to_hex(contents(dst.get())), to_hex(c.expected));
            // consumed is read from the memory vfile in both runs. The streaming path must
            // therefore leave the underlying input exactly where the memory path does, with no
            // read-ahead left unreturned.
            EXPECT_EQ(vtell(s.mem.get()), c.consumed);
        }
    }
}

// Both directions start at the vfiles' current positions, not at 0. The encoder reads from offset
// 5 and appends after "HEAD", and the decoder starts at offset 4 of that same buffer and appends
// after "pre:".
TEST(Lzss, WorksFromAndToTheCurrentPositions)
{
    bytes in = from_string("xxxxxabcabcabc");
    vfile_ptr src(vmemopen(in.data(), static_cast<std::uint32_t>(in.size()), VMEM_READ));
    vfile_ptr dst(vbufopen(VMEM_READ | VMEM_WRITE));
    ASSERT_EQ(vseek(src.get(), 5, SEEK_SET), 0);
    ASSERT_EQ(vputs("HEAD", dst.get()), 0);
    EXPECT_EQ(zq_lz(src.get(), dst.get()), 9u);
    // 14 is the start offset 5 plus the 9 bytes consumed.
    EXPECT_EQ(vtell(src.get()), 14);
    EXPECT_EQ(to_hex(contents(dst.get())), to_hex(from_hex("48 45 41 44 B0 D8 AC 60 00 98 00 00")));

    vfile_ptr out(vbufopen(VMEM_READ | VMEM_WRITE));
    ASSERT_EQ(vputs("pre:", out.get()), 0);
    ASSERT_EQ(vseek(dst.get(), 4, SEEK_SET), 0);
    EXPECT_EQ(zq_unlz(dst.get(), out.get(), 9), 9u);
    EXPECT_EQ(contents(out.get()), from_string("pre:abcabcabc"));
}

// The fast encoder against the plain one, and the round trip, over sizes around
// the window and the streaming refill, for every kind of data.
TEST(Lzss, MatchesReferenceEncoderAndRoundTrips)
{
    // The sizes cluster just below, at and above a few boundaries. There are 20 sizes for each of
    // 6 kinds, 120 cases in all.
    const std::uint64_t seed = test_seed();
    SCOPED_TRACE("seed " + std::to_string(seed) + " (set OSKAVEL_TEST_SEED to repeat)");
    const std::size_t sizes[] = {0,    1,    2,    3,    4,    17,    18,    19,    8173,  8174,
                                 8175, 8191, 8192, 8193, 16385, 24583, 73749, 73750, 73751, 150001};
    std::uint64_t n = 0;
    for (kind k : {kind::random, kind::zeros, kind::text, kind::binary, kind::runs, kind::chains}) {
        for (std::size_t size : sizes) {
            SCOPED_TRACE(std::string(kind_name(k)) + ", " + std::to_string(size) + " bytes");
            // seed + n++ gives each case different data while keeping every case derivable from
            // the one printed seed.
            bytes in = make_data(k, size, seed + n++);
            bytes want = run_reference_lz(in);
            EXPECT_EQ(lz(in), want);

            streamed s(in);
            vfile_ptr dst(vbufopen(VMEM_READ | VMEM_WRITE));
            // Streamed input must produce the same stream as memory input and still report the
            // full size.
            EXPECT_EQ(zq_lz(s.vf.get(), dst.get()), size);
            EXPECT_EQ(contents(dst.get()), want) << "streamed input";

            // Decoding the reference stream with the exact size must rebuild the input.
            EXPECT_EQ(unlz(want, static_cast<std::uint32_t>(size)), in);
        }
    }
}

// Random mixtures of short alphabets and repeats give many ties and matches
// of every length, the cases where the two encoders could choose differently.
TEST(Lzss, MatchesReferenceEncoderOnMixedData)
{
    const std::uint64_t seed = test_seed();
    SCOPED_TRACE("seed " + std::to_string(seed) + " (set OSKAVEL_TEST_SEED to repeat)");
    std::mt19937_64 rng(seed);
    for (int round = 0; round < 40; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        bytes in;
        // Sizes run up to 39999 bytes, over alphabets of 1 to 6 symbols.
        std::size_t size = rng() % 40000;
        unsigned alphabet = 1 + rng() % 6;
        while (in.size() < size) {
            // Repeats begin only after 20 bytes. back is 1 to min(size, 9000) and len is 1 to 30,
            // so when len exceeds back the copy reads bytes it has just appended. The loop checks
            // size only before each piece, so the last repeat can run up to 29 bytes past it.
            if (in.size() > 20 && rng() % 3 == 0) {  // repeat a piece from up to 9000 back
                std::size_t back = 1 + rng() % std::min<std::size_t>(in.size(), 9000);
                std::size_t len = 1 + rng() % 30;
                std::size_t from = in.size() - back;
                for (std::size_t i = 0; i < len; ++i)
                    in.push_back(in[from + i]);
            } else {
                in.push_back(static_cast<std::uint8_t>(rng() % alphabet));
            }
        }
        bytes want = run_reference_lz(in);
        // ASSERT ends the round at the first difference, so later rounds do not pile up failures.
        ASSERT_EQ(lz(in), want);
        ASSERT_EQ(unlz(want, static_cast<std::uint32_t>(in.size())), in);
    }
}

TEST(Lzss, DecoderAgreesWithReferenceOnArbitraryStreams)
{
    const std::uint64_t seed = test_seed();
    SCOPED_TRACE("seed " + std::to_string(seed) + " (set OSKAVEL_TEST_SEED to repeat)");
    std::mt19937_64 rng(seed);
    for (int round = 0; round < 200; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        bytes in(rng() % 3000);
        for (auto& b : in)
            b = static_cast<std::uint8_t>(rng() % 4 ? rng() : 0);  // zeros make end markers
        // size ranges up to 5999, often more than the stream can yield. This exercises both the
        // cap and early endings.
        auto size = static_cast<std::uint32_t>(rng() % 6000);
        // Two separate memory vfiles over the same bytes let both decoders start at 0. Their
        // outputs, counts and final read positions can then be compared.
        vfile_ptr a_in(vmemopen(in.data(), static_cast<std::uint32_t>(in.size()), VMEM_READ));
        vfile_ptr b_in(vmemopen(in.data(), static_cast<std::uint32_t>(in.size()), VMEM_READ));
        vfile_ptr a_out(vbufopen(VMEM_READ | VMEM_WRITE));
        vfile_ptr b_out(vbufopen(VMEM_READ | VMEM_WRITE));
        std::uint32_t got = zq_unlz(a_in.get(), a_out.get(), size);
        ASSERT_EQ(got, reference_unlz(b_in.get(), b_out.get(), size));
        // The decoder never returns more than size.
        ASSERT_LE(got, size);
        ASSERT_EQ(contents(a_out.get()), contents(b_out.get()));
        ASSERT_EQ(vtell(a_in.get()), vtell(b_in.get()));
    }
}

TEST(Lzss, RoundTripsThroughStdioFiles)
{
    bytes in = make_data(kind::text, 50000, 7);
    // vfsopen wraps a stdio tmpfile. The inner block closes src before decoding starts.
    vfile_ptr packed(vfsopen(std::tmpfile()));
    ASSERT_TRUE(packed);
    {
        vfile_ptr src(vfsopen(std::tmpfile()));
        ASSERT_TRUE(src);
        ASSERT_EQ(vwrite(in.data(), 1, static_cast<std::uint32_t>(in.size()), src.get()), in.size());
        ASSERT_EQ(vseek(src.get(), 0, SEEK_SET), 0);
        EXPECT_EQ(zq_lz(src.get(), packed.get()), in.size());
    }
    // This is where the encoder left the file, which is the length of the whole packed stream.
    std::int32_t packed_size = vtell(packed.get());
    ASSERT_EQ(vseek(packed.get(), 0, SEEK_SET), 0);
    vfile_ptr out(vfsopen(std::tmpfile()));
    ASSERT_TRUE(out);
    // A size beyond the data makes the decoder read the end marker, and no further.
    EXPECT_EQ(zq_unlz(packed.get(), out.get(), static_cast<std::uint32_t>(in.size()) + 1), in.size());
    // The decoder must stop exactly at the end of the stream.
    EXPECT_EQ(vtell(packed.get()), packed_size);
    ASSERT_EQ(vseek(out.get(), 0, SEEK_SET), 0);
    // One spare byte lets vread show that nothing beyond in.size() reached the output.
    bytes back(in.size() + 1);
    EXPECT_EQ(vread(back.data(), 1, static_cast<std::uint32_t>(back.size()), out.get()), in.size());
    back.resize(in.size());
    EXPECT_EQ(back, in);
}

// A failing output shows as missing data, never as an error result or a crash.
TEST(Lzss, OutputFailuresAreNotReported)
{
    bytes in = make_data(kind::text, 30000, 3);
    bytes packed = lz(in);
    // Runs one direction onto a vfile refusing writes from fail_at on; returns
    // its result, the bytes that got through and the write calls made.
    auto run = [](bool compress, const bytes& src_bytes, std::uint32_t size, int fail_at) {
        vfile_ptr src(vmemopen(src_bytes.data(), static_cast<std::uint32_t>(src_bytes.size()), VMEM_READ));
        vfile_ptr mem(vbufopen(VMEM_READ | VMEM_WRITE));
        vfile_ptr dst(failing_vfile_open(mem.get(), fail_at));
        // The same source and size are used whichever direction runs.
        std::uint32_t r = compress ? zq_lz(src.get(), dst.get()) : zq_unlz(src.get(), dst.get(), size);
        return std::tuple{r, contents(mem.get()).size(), failing_vfile_writes(dst.get())};
    };
    for (bool compress : {true, false}) {
        SCOPED_TRACE(compress ? "zq_lz" : "zq_unlz");
        const bytes& src = compress ? in : packed;
        auto size = static_cast<std::uint32_t>(in.size());
        std::size_t whole = compress ? packed.size() : in.size();
        // A run with fail_at 0 never fails. It supplies the full output size and the number of
        // write calls to aim at.
        auto [r0, n0, writes] = run(compress, src, size, 0);
        ASSERT_EQ(n0, whole);
        // fail_at 1 fails from the first write and fail_at writes fails only the last, so both
        // ends are covered. The result still equals the input length, and only the shortfall in
        // bytes shows the failure.
        for (int fail_at : {1, writes}) {
            SCOPED_TRACE("writes fail from call " + std::to_string(fail_at) + " of " + std::to_string(writes));
            auto [r, n, w] = run(compress, src, size, fail_at);
            EXPECT_EQ(r, in.size());
            EXPECT_LT(n, whole);
        }
    }
}

TEST(Lzss, OutOfMemoryLeavesNothingBehind)
{
    bytes in = make_data(kind::binary, 20000, 11);
    bytes packed = lz(in);
    for (bool memory : {true, false}) {
        SCOPED_TRACE(memory ? "memory input" : "streamed input");
        fault::loop([&] {
            vfile_ptr mem(vmemopen(in.data(), static_cast<std::uint32_t>(in.size()), VMEM_READ));
            // The relay is built only if mem opened. The body gives up when any vfile is missing,
            // because that allocation failure is not the codec's.
            vfile_ptr relay(mem ? failing_vfile_open(mem.get(), 0) : nullptr);
            vfile_ptr dst(vbufopen(VMEM_READ | VMEM_WRITE));
            if (!relay || !dst)
                return;
            std::uint32_t got = zq_lz(memory ? mem.get() : relay.get(), dst.get());
            if (got == 0) {  // no working memory: nothing read, nothing written
                EXPECT_EQ(vtell(mem.get()), 0);
                EXPECT_EQ(vtell(dst.get()), 0);
            } else {
                // Any nonzero result must be the full length, so the encoder either refuses before
                // touching either vfile or runs to the end.
                EXPECT_EQ(got, in.size());
                // When fault::current().failed is zero, the output is compared with the fault-free
                // stream. Otherwise only the count is checked.
                if (fault::current().failed == 0) {
                    EXPECT_EQ(contents(dst.get()), packed);
                }
            }
        });
    }
    fault::loop([&] {
        vfile_ptr src(vmemopen(packed.data(), static_cast<std::uint32_t>(packed.size()), VMEM_READ));
        vfile_ptr dst(vbufopen(VMEM_READ | VMEM_WRITE));
        if (!src || !dst)
            return;
        // Output growth may fail; the count still covers every byte handed over.
        EXPECT_EQ(zq_unlz(src.get(), dst.get(), static_cast<std::uint32_t>(in.size())), in.size());
        // As with the encoder, the bytes are compared only when fault::current().failed is zero.
        if (fault::current().failed == 0) {
            EXPECT_EQ(contents(dst.get()), in);
        }
    });
}
