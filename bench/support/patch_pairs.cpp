/*
 * Generates a source file laid out like a small executable, and a translated target made from it,
 * for the patch benchmarks. translation_pair builds header, code, strings, data and resource
 * blocks from one seeded generator, and emit_function and the data loop record in each string_slot
 * where the 32-bit references to that string sit. The target starts as a copy of the source. Each
 * translated string is overwritten in place when it fits; otherwise it is appended and every
 * recorded reference is repointed. Three resource blocks are then redrawn and resized, and new
 * code is appended. The same size and seed always give the same pair.
 */
#include "support/patch_pairs.h"

#include <algorithm>
#include <random>
#include <string>

namespace benchdata {
namespace {

constexpr std::uint32_t image_base = 0x400000;  // addresses are image base + file offset
constexpr std::size_t header_size = 0x1000;

using bytes = std::vector<std::uint8_t>;

// Overwrites four bytes at at, least significant first; at + 3 must lie inside b.
void put32(bytes& b, std::size_t at, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

void push32(bytes& b, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// One string of the read-only section; room is a multiple of 4 and bounds how long a replacement
// may be in place.
struct string_slot {
    std::size_t offset;  // in the file
    std::size_t room;    // bytes up to the next string, terminator included
    std::vector<std::size_t> refs;  // file offsets of 32-bit references to it
};

// Double-byte text: a lead byte 0x82..0x9F and a trail byte 0x40..0xFC, from a
// small set of characters as real text would use.
bytes double_byte_text(std::size_t chars, std::mt19937_64& rng)
{
    bytes s;
    for (std::size_t i = 0; i < chars; ++i) {
        // c takes 400 values, so at most 400 distinct pairs. Lead is 0x82 + c / 100, plus 6 when c
        // is a multiple of 7, so 0x82 to 0x8B; trail is 0x40 + (c * 37) % 0xBC, so 0x40 to 0xFB.
        // Example: c = 101 gives 0x83 and 0x40 + 3737 % 188 = 0xE5.
        std::uint32_t c = static_cast<std::uint32_t>(rng() % 400);
        s.push_back(static_cast<std::uint8_t>(0x82 + c / 100 % 4 + (c % 7 == 0 ? 6 : 0)));
        s.push_back(static_cast<std::uint8_t>(0x40 + (c * 37) % 0xBC));
    }
    return s;
}

// Text from a vocabulary of a few thousand made-up words, the frequent ones
// much more often (Zipf-like), with sentence breaks and capitals.
bytes english_text(std::size_t len, std::mt19937_64& rng)
{
    // Built once from a fixed seed: ten common words, then words of one to three syllables up to
    // 3000 in all, so every call shares the same vocabulary.
    static const std::vector<std::string> vocabulary = [] {
        static const char* syllables[] = {"an", "ar", "be", "ca", "do", "el", "en", "fa", "go", "ha", "in",
                                          "is", "ka", "li", "mo", "ne", "or", "pe", "qu", "ra", "st", "th",
                                          "un", "ve", "wa", "ye", "zo", "ing", "ed", "er", "ou", "ight"};
        constexpr std::size_t count = sizeof syllables / sizeof *syllables;
        std::mt19937_64 r(99);
        std::vector<std::string> v = {"the", "you", "a", "to", "of", "and", "is", "it", "in", "have"};
        while (v.size() < 3000) {
            std::string w;
            for (std::uint64_t k = 1 + r() % 3; k > 0; --k)
                w += syllables[r() % count];
            v.push_back(w);
        }
        return v;
    }();
    std::string s;
    bool capital = true;
    while (s.size() < len) {
        if (!s.empty())
            s += " ";
        // Zipf-like rank: a power of a uniform number favours the low ranks.
        double u = static_cast<double>(rng() % 1000000) / 1000000.0;
        // u lies in [0, 1), so the rank is below 3000 and low ranks dominate. Example: u = 0.5
        // gives rank 375, and half of all draws fall below it.
        std::string w = vocabulary[static_cast<std::size_t>(u * u * u * static_cast<double>(vocabulary.size()))];
        if (capital)
            w[0] = static_cast<char>(w[0] - 'a' + 'A');
        s += w;
        // About one word in eight ends a sentence: with a full stop two times in three, else ! or
        // ?, and the next word is capitalised.
        capital = rng() % 8 == 0;
        if (capital)
            s += rng() % 3 ? "." : (rng() % 2 ? "!" : "?");
    }
    s.resize(len);
    return bytes(s.begin(), s.end());
}

// One function of x86-like code; string pushes are recorded for later moves.
void emit_function(bytes& text, std::size_t limit, std::vector<string_slot>& strings, std::size_t data_at,
                   std::size_t data_size, std::mt19937_64& rng)
{
    auto room = [&](std::size_t n) { return text.size() + n <= limit; };
    // Room checks keep text within limit: 16 bytes to start, and 24 before each operation, which
    // covers the longest one (13 bytes) plus the 4-byte ending; only the padding loop adds more,
    // and it stops at limit.
    if (!room(16))
        return;
    const std::uint8_t prologue[] = {0x55, 0x8B, 0xEC, 0x83, 0xEC};
    text.insert(text.end(), prologue, prologue + sizeof prologue);
    text.push_back(static_cast<std::uint8_t>(4 * (1 + rng() % 16)));
    int ops = 8 + static_cast<int>(rng() % 40);
    for (int i = 0; i < ops && room(24); ++i) {
        switch (rng() % 20) {
        case 0: {  // push offset string; call
            string_slot& s = strings[rng() % strings.size()];
            text.push_back(0x68);
            // Records the offset of the 32-bit address about to be written, so it can be rewritten
            // if the string moves.
            s.refs.push_back(text.size());
            push32(text, image_base + static_cast<std::uint32_t>(s.offset));
            text.push_back(0xE8);
            push32(text, static_cast<std::uint32_t>(-static_cast<std::int32_t>(rng() % 0x40000)));
            text.insert(text.end(), {0x83, 0xC4, 0x04});
            break;
        }
        case 2: {  // mov eax, [global]
            text.push_back(0xA1);
            // A 4-aligned address inside the data section; it is not recorded, so it never changes
            // in the target.
            push32(text, image_base + static_cast<std::uint32_t>(data_at + (rng() % (data_size / 4)) * 4));
            break;
        }
        case 3: text.insert(text.end(), {0x8B, static_cast<std::uint8_t>(0x45 + 8 * (rng() % 4)),
                                         static_cast<std::uint8_t>(0x100 - 4 * (1 + rng() % 8))});
            break;
        case 4: text.insert(text.end(), {0x85, 0xC0, static_cast<std::uint8_t>(0x74 + rng() % 2),
                                         static_cast<std::uint8_t>(rng() % 64)});
            break;
        case 5: text.insert(text.end(), {0x89, static_cast<std::uint8_t>(0x45 + 8 * (rng() % 4)),
                                         static_cast<std::uint8_t>(0x100 - 4 * (1 + rng() % 8))});
            break;
        case 6: text.insert(text.end(), {0x6A, static_cast<std::uint8_t>(rng() % 16)}); break;
        case 7: text.push_back(0xE8); push32(text, static_cast<std::uint32_t>(rng() % 0x200000)); break;
        case 8:
        case 10:
        case 11: text.insert(text.end(), {0x33, 0xC0}); break;
        case 12:
        case 13:
        case 14: text.insert(text.end(), {0x8B, static_cast<std::uint8_t>(0xC0 + rng() % 64)}); break;
        case 15:
        case 16: text.insert(text.end(), {0x83, 0xC4, static_cast<std::uint8_t>(4 * (1 + rng() % 4))}); break;
        default: text.insert(text.end(), {0xC7, 0x45, 0xF8}); push32(text, static_cast<std::uint32_t>(rng() % 256)); break;
        }
    }
    text.insert(text.end(), {0x8B, 0xE5, 0x5D, 0xC3});
    while (text.size() % 16 && text.size() < limit)
        text.push_back(0xCC);
}

}  // namespace

file_pair translation_pair(std::size_t source_size, std::uint64_t seed)
{
    std::mt19937_64 rng(seed);
    const std::size_t text_at = header_size;
    // Shares of source_size rounded down to 16; resources fill what is left after the 0x1000-byte
    // header. Example: 6 MiB = 6291456 gives text_size 3460288.
    const std::size_t text_size = source_size * 55 / 100 / 16 * 16;
    const std::size_t rdata_at = text_at + text_size;
    const std::size_t rdata_size = source_size * 18 / 100 / 16 * 16;
    const std::size_t data_at = rdata_at + rdata_size;
    const std::size_t data_size = source_size * 15 / 100 / 16 * 16;

    // Strings first: code and data refer to them.
    bytes rdata;
    std::vector<string_slot> strings;
    while (true) {
        bytes s = double_byte_text(2 + rng() % 30, rng);
        // Length plus terminator, rounded up to 4: 7 bytes of text take 8, and 8 take 12.
        std::size_t room = (s.size() + 1 + 3) / 4 * 4;
        if (rdata.size() + room > rdata_size)
            break;
        strings.push_back({rdata_at + rdata.size(), room, {}});
        rdata.insert(rdata.end(), s.begin(), s.end());
        rdata.resize(rdata.size() + room - s.size(), 0);
    }
    rdata.resize(rdata_size, 0);

    bytes file(header_size, 0);
    const char mz[] = "MZ\x90\0\3\0\0\0\4\0\0\0\xFF\xFF";
    std::copy(mz, mz + sizeof mz - 1, file.begin());
    const char pe[] = "PE\0\0\x4C\x01\x05\0";
    std::copy(pe, pe + sizeof pe - 1, file.begin() + 0x80);
    put32(file, 0x80 + 0x50, static_cast<std::uint32_t>(source_size));  // image size

    bytes text;
    while (text.size() + 16 <= text_size)
        emit_function(text, text_size, strings, data_at, data_size, rng);
    text.resize(text_size, 0xCC);
    file.insert(file.end(), text.begin(), text.end());
    file.insert(file.end(), rdata.begin(), rdata.end());

    // Data: small numbers, zeros, and tables of string pointers.
    bytes data;
    // For each 4-byte word: a recorded string pointer 5 times in 100, a number below 1000 45 times
    // in 100, else zero.
    while (data.size() + 4 <= data_size) {
        std::uint64_t r = rng() % 100;
        if (r < 5) {
            string_slot& s = strings[rng() % strings.size()];
            s.refs.push_back(data_at + data.size());
            push32(data, image_base + static_cast<std::uint32_t>(s.offset));
        } else if (r < 50) {
            push32(data, static_cast<std::uint32_t>(rng() % 1000));
        } else {
            push32(data, 0);
        }
    }
    data.resize(data_size, 0);
    file.insert(file.end(), data.begin(), data.end());

    // Resources: bitmap-like blocks of gradients and noise.
    std::vector<std::pair<std::size_t, std::size_t>> resources;
    while (file.size() < source_size) {
        // 8192 to 68191 bytes, with the last block cut so the file ends at exactly source_size.
        std::size_t len = std::min<std::size_t>(8192 + rng() % 60000, source_size - file.size());
        resources.push_back({file.size(), len});
        std::uint8_t base = static_cast<std::uint8_t>(rng());
        for (std::size_t i = 0; i < len; ++i)
            file.push_back(static_cast<std::uint8_t>(base + i / 64 % 32 + (rng() % 8 == 0 ? rng() % 4 : 0)));
    }

    // The translation. Strings that fit stay in place; the others go to a new
    // section and every reference follows them.
    bytes target = file;
    bytes added;
    const std::size_t added_at = source_size;  // the new section starts at the old end
    for (string_slot& s : strings) {
        if (rng() % 10 >= 7)
            continue;  // left untranslated
        std::size_t old_len = 0;
        while (file[s.offset + old_len])
            ++old_len;
        // 60% to 139% of the original length, at least 2 bytes.
        bytes eng = english_text(std::max<std::size_t>(2, old_len * (60 + rng() % 80) / 100), rng);
        // Fits with its terminator: the old room is zeroed and the text written over it, so the
        // references stay as they are.
        if (eng.size() + 1 <= s.room) {
            std::fill(target.begin() + static_cast<std::ptrdiff_t>(s.offset),
                      target.begin() + static_cast<std::ptrdiff_t>(s.offset + s.room), 0);
            std::copy(eng.begin(), eng.end(), target.begin() + static_cast<std::ptrdiff_t>(s.offset));
        } else {
            // Too long: the text is appended to added at address image_base + source_size + its
            // place in added, and every recorded reference gets that address; the old bytes stay.
            std::uint32_t moved = image_base + static_cast<std::uint32_t>(added_at + added.size());
            added.insert(added.end(), eng.begin(), eng.end());
            // At least one zero, up to a multiple of 4: 10 bytes become 12, and 12 become 16.
            added.resize((added.size() + 1 + 3) / 4 * 4, 0);
            for (std::size_t ref : s.refs)
                put32(target, ref, moved);
        }
    }

    // Images with text, redrawn: a band of new pixels, and the image grows or
    // shrinks by some rows. Back to front, so earlier offsets stay valid.
    for (int k = 0; k < 3 && resources.size() > 8; ++k) {
        // Takes the entries at three quarters, half and one quarter of the list; with 20
        // resources, indexes 15, 10 and 5.
        auto [at, len] = resources[resources.size() * (3 - k) / 4];
        bytes image(file.begin() + static_cast<std::ptrdiff_t>(at),
                    file.begin() + static_cast<std::ptrdiff_t>(at + len));
        // A band from a quarter to just under half the image, placed so that it ends inside it.
        std::size_t band = len / 4 + rng() % (len / 4);
        std::size_t band_at = rng() % (len - band);
        for (std::size_t i = 0; i < band; ++i)
            image[band_at + i] = static_cast<std::uint8_t>(rng() % 3 ? image[band_at + i] ^ (rng() % 64) : rng());
        // 64 to 4096 bytes in steps of 64; growth repeats the last byte, and shrinking removes at
        // most half.
        std::size_t rows = 64 * (1 + rng() % 64);
        if (rng() % 2)
            image.resize(len + rows, image[len - 1]);
        else
            image.resize(len - std::min(rows, len / 2));
        target.erase(target.begin() + static_cast<std::ptrdiff_t>(at),
                     target.begin() + static_cast<std::ptrdiff_t>(at + len));
        target.insert(target.begin() + static_cast<std::ptrdiff_t>(at), image.begin(), image.end());
    }

    // The new section: moved strings, then new code.
    bytes code;
    // One placeholder string, so the random pick in emit_function has something to choose; its
    // references are not used.
    std::vector<string_slot> none = {{0, 4, {}}};
    while (code.size() < 16384)
        emit_function(code, 16384, none, data_at, data_size, rng);
    target.insert(target.end(), added.begin(), added.end());
    target.insert(target.end(), code.begin(), code.end());
    put32(target, 0x80 + 0x50, static_cast<std::uint32_t>(target.size()));
    target[0x86] = 6;  // one more section
    return {file, target};
}

}  // namespace benchdata
