/*
 * Builds a deterministic fake game on disk: two executables, an archive named zq10.dat filled
 * through the archive library's own writer and, if a translated directory is given, patched copies
 * of the executables plus the translated archive members as loose files under its dat folder.
 * Every random choice comes from one splitmix64 generator seeded with the options' seed, so the
 * output depends on the exact order of draws: adding, removing or reordering a draw anywhere
 * changes every later byte. write_game checks the key set, creates the directories, writes both
 * executables, builds and shuffles the member plan, streams it into the archive, then adds
 * untranslated filler members until the requested extra size is reached, and finally closes the
 * archive.
 */
#include "tools/demogame/demogame.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "archive/zqa1.h"
#include "archive/zqdat.h"
#include "base/endian.h"
#include "vfile/vfile.h"

namespace demogame {

namespace fs = std::filesystem;

namespace {

using bytes = std::vector<std::uint8_t>;

inline constexpr std::uint32_t mib = 1u << 20;
inline constexpr std::uint32_t exe_align = 0x400;       // file alignment of the fake sections
inline constexpr std::uint32_t pe_offset = 0x80;        // where the fake PE header starts
inline constexpr std::uint32_t bmp_header_size = 54;    // BITMAPFILEHEADER + BITMAPINFOHEADER
inline constexpr std::uint32_t wav_header_size = 44;    // RIFF, fmt and data chunk headers

// splitmix64: small, fast, and the same numbers everywhere (std distributions are not).
struct rng {
    // The whole generator state; it is seeded directly from options::seed, and each next() call
    // advances it by one fixed step.
    std::uint64_t state;
    std::uint64_t next()
    {
        std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // n must be at least 1. range is inclusive at both ends and needs hi >= lo: range(1, 30) is 1
    // + below(30), which gives 1..30.
    std::uint32_t below(std::uint32_t n) { return static_cast<std::uint32_t>(next() % n); }
    std::uint32_t range(std::uint32_t lo, std::uint32_t hi) { return lo + below(hi - lo + 1); }
};

// Keeps only the low 16 bits, so a negative int32 sample cast to uint32 lands as its 16-bit
// two's-complement form.
void put16(bytes& b, std::size_t at, std::uint32_t v)
{
    b[at] = static_cast<std::uint8_t>(v);
    b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}

// repaint_bmp reads these header fields back with read32l, so both must use the same byte order.
void put32(bytes& b, std::size_t at, std::uint32_t v) { write32l(v, &b[at]); }


// ---- text: a made-up source language in two-byte characters, English targets ----

const char* const english_words[] = {
    "the", "a", "of", "to", "and", "in", "is", "it", "you", "that", "was", "for", "on", "are", "with",
    "as", "I", "his", "they", "be", "at", "one", "have", "this", "from", "or", "had", "by", "word",
    "but", "what", "some", "we", "can", "out", "other", "were", "all", "there", "when", "up", "use",
    "your", "how", "said", "an", "each", "she", "which", "do", "their", "time", "if", "will", "way",
    "about", "many", "then", "them", "would", "write", "like", "so", "these", "her", "long", "make",
    "thing", "see", "him", "two", "has", "look", "more", "day", "could", "go", "come", "did", "number",
    "sound", "no", "most", "people", "my", "over", "know", "water", "than", "call", "first", "who",
    "may", "down", "side", "been", "now", "find", "castle", "river", "lantern", "storm", "village",
    "sword", "letter", "winter", "harbor", "tower", "promise", "journey", "shadow", "morning",
};
// Derived from the array, so words can be added without touching any other line.
constexpr std::uint32_t english_word_count = sizeof english_words / sizeof english_words[0];

const char* const speakers[] = {"Kaeru", "Mirel", "Tosva", "Anori", "Velk", "Sarun", "Ilme", "Doran"};
constexpr std::uint32_t speaker_count = sizeof speakers / sizeof speakers[0];

// A line of the source language: two-byte characters of one lead byte, then a full stop.
std::string source_phrase(rng& r, std::uint32_t chars)
{
    // Every character is the lead byte 0x82 followed by a trail byte from 0x9F to 0xF1 (0x9F +
    // 0..82). The result is chars * 2 + 2 bytes long: 6 characters give 14 bytes.
    std::string s;
    for (std::uint32_t i = 0; i < chars; ++i) {
        s += static_cast<char>(0x82);
        s += static_cast<char>(0x9F + r.below(83));
    }
    s += "\x81\x42";
    return s;
}

std::string english_sentence(rng& r, std::uint32_t min_bytes)
{
    std::string s;
    // Whole words are added until the goal is reached, so the result is at least min_bytes + 1
    // long once the end mark is added; a goal of 0 yields only the end mark.
    while (s.size() < min_bytes) {
        std::string w = english_words[r.below(english_word_count)];
        if (s.empty())
            w[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(w[0])));
        else
            s += ' ';
        s += w;
    }
    // The braced list has no terminator, so sizeof is 5, and three of the five choices are a full
    // stop.
    static const char ends[] = {'.', '.', '.', '!', '?'};
    s += ends[r.below(sizeof ends)];
    return s;
}

enum class fit { shorter, equal, longer };

// English for one source line under a length goal. Equal keeps the byte length
// exactly, as fixed-length translations do.
std::string translate_line(rng& r, const std::string& src, fit f)
{
    switch (f) {
    case fit::shorter:
        // Only a minimum is set here: a 14-byte source asks for at least 8 bytes, but the last
        // word can carry the sentence past that.
        return english_sentence(r, static_cast<std::uint32_t>(src.size() * 3 / 5));
    case fit::longer:
        return english_sentence(r, static_cast<std::uint32_t>(src.size() * 3 / 2));
    case fit::equal:
        break;
    }
    // The sentence is at least src.size() + 1 bytes long, so the cut to size - 1 followed by "."
    // always yields exactly src.size() bytes. Sources from make_scene are at least 14 bytes, so
    // size - 1 never wraps.
    std::string s = english_sentence(r, static_cast<std::uint32_t>(src.size()));
    s.resize(src.size() - 1);
    return s + ".";
}

struct text_pair {
    std::string source;
    std::string target;
};

// A scene script: stage commands kept by the translation, dialogue replaced.
text_pair make_scene(rng& r, std::uint32_t number, std::uint32_t lines, fit f)
{
    text_pair t;
    // One draw per statement: argument order differs between compilers.
    std::uint32_t bg = r.range(1, 30);
    std::uint32_t bgm = r.range(1, 8);
    char head[64];
    // The longest header this can produce fits in 64 bytes for three-digit scene numbers.
    std::snprintf(head, sizeof head, "; scene %03u\n@bg bg%03u\n@bgm bgm%02u\n", number, bg, bgm);
    t.source = head;
    t.target = head;
    // Speaker lines and stage commands are copied unchanged into both texts; only the dialogue
    // line differs. The draws happen in this order: speaker, length, phrase, translation, command
    // chance.
    for (std::uint32_t i = 0; i < lines; ++i) {
        std::string speaker = std::string("#") + speakers[r.below(speaker_count)] + "\n";
        t.source += speaker;
        t.target += speaker;
        std::string line = source_phrase(r, r.range(6, 40));
        t.source += line + "\n";
        t.target += translate_line(r, line, f) + "\n";
        // About one line in four is followed by a command, either a wait or a sound effect, each
        // equally likely.
        if (r.below(4) == 0) {
            bool wait = r.below(2) != 0;
            std::uint32_t arg = r.range(1, 40);
            char cmd[48];
            std::snprintf(cmd, sizeof cmd, wait ? "@wait %u\n" : "@se se%03u\n", arg);
            t.source += cmd;
            t.target += cmd;
        }
    }
    t.source += "@end\n";
    t.target += "@end\n";
    return t;
}

// A table of fixed records: an id and a name slot, the names translated.
text_pair make_table(rng& r, std::uint32_t records, std::uint32_t slot, fit f)
{
    text_pair t;
    // Eight bytes: "TBL1", the record count and the slot size as one byte each, and two zero
    // bytes. Each record that follows takes 4 + slot bytes.
    auto header = [&](std::string& s, std::uint32_t slot_size) {
        s = "TBL1";
        s.append(1, static_cast<char>(records));
        s.append(1, static_cast<char>(slot_size));
        s.append(2, '\0');
    };
    // Size of a target name slot: shorter turns 24 into 16, longer turns 32 into 48, equal keeps
    // the slot.
    std::uint32_t target_slot = f == fit::shorter ? slot * 2 / 3 : f == fit::longer ? slot * 3 / 2 : slot;
    header(t.source, slot);
    header(t.target, target_slot);
    for (std::uint32_t i = 0; i < records; ++i) {
        std::string id(4, '\0');
        // Byte 0 of the id is the record index and byte 1 is random; bytes 2 and 3 stay zero.
        id[0] = static_cast<char>(i);
        id[1] = static_cast<char>(r.below(256));
        // At most (slot - 3) / 2 characters, so the text always fits with room for a NUL: a
        // 24-byte slot allows 10 characters, which is 22 bytes.
        std::string src = source_phrase(r, r.range(2, (slot - 3) / 2));
        std::string eng = english_sentence(r, r.range(3, target_slot - 2));
        src.resize(slot, '\0');
        // The first resize cuts or NUL-pads the name to one byte less than the slot, and the
        // second adds a final NUL, so every target name ends in a zero byte.
        eng.resize(target_slot - 1);
        eng.resize(target_slot, '\0');
        t.source += id + src;
        t.target += id + eng;
    }
    return t;
}

bytes to_bytes(const std::string& s) { return bytes(s.begin(), s.end()); }

// ---- binary members ----

bytes make_bmp(rng& r, std::uint32_t w, std::uint32_t h)
{
    // Rows are padded to a multiple of 4 bytes: a width of 5 gives 15 bytes, rounded up to 16.
    std::uint32_t row = (w * 3 + 3) & ~3u;
    bytes b(bmp_header_size + row * h, 0);
    b[0] = 'B';
    b[1] = 'M';
    // The BMP header fields: file size, pixel offset 54, info header size 40, width, height, one
    // plane, 24 bits per pixel and image size. The compression field stays zero.
    put32(b, 2, static_cast<std::uint32_t>(b.size()));
    put32(b, 10, bmp_header_size);
    put32(b, 14, 40);
    put32(b, 18, w);
    put32(b, 22, h);
    put16(b, 26, 1);
    put16(b, 28, 24);
    put32(b, 34, row * h);
    // Gradients with a little noise and flat bands: partly compressible, like art.
    std::uint32_t gx = r.range(1, 5), gy = r.range(1, 5), base = r.below(256);
    std::uint32_t band = r.range(8, 64);
    for (std::uint32_t y = 0; y < h; ++y) {
        std::uint8_t* p = &b[bmp_header_size + y * row];
        // Every third band of rows has no noise, which leaves long runs that compress well.
        bool flat = (y / band) % 3 == 0;
        std::uint64_t noise = r.next();
        for (std::uint32_t x = 0; x < w; ++x) {
            if ((x & 15) == 0)
                noise = r.next();
            // One 64-bit draw serves 16 pixels with 4 bits each, masked down to 0..7.
            std::uint32_t n = flat ? 0 : static_cast<std::uint32_t>(noise >> ((x & 15) * 4)) & 7;
            // The uint8_t casts wrap every channel value modulo 256.
            p[x * 3] = static_cast<std::uint8_t>(base + x * gx / 4 + n);
            p[x * 3 + 1] = static_cast<std::uint8_t>(base + y * gy / 4 + n);
            p[x * 3 + 2] = static_cast<std::uint8_t>(base + (x + y) / 8);
        }
    }
    return b;
}

// The same picture with a rectangle painted over: a translated title or menu.
bytes repaint_bmp(rng& r, bytes b)
{
    // b must have the layout that make_bmp writes, because width and height are read back from its
    // header.
    std::uint32_t w = read32l(&b[18]), h = read32l(&b[22]);
    std::uint32_t row = (w * 3 + 3) & ~3u;
    // The painted area spans the middle three quarters of the width and starts at one third of the
    // height. For 64x48 that is x 8..55 and y 16..23. About one pixel in three gets the ink
    // colour.
    std::uint32_t x0 = w / 8, x1 = w - w / 8, y0 = h / 3, y1 = h / 3 + std::max(1u, h / 6);
    std::uint8_t ink = static_cast<std::uint8_t>(r.below(256));
    for (std::uint32_t y = y0; y < y1; ++y)
        for (std::uint32_t x = x0; x < x1; ++x)
            if (r.below(3) == 0)
                std::memset(&b[bmp_header_size + y * row + x * 3], ink, 3);
    return b;
}

bytes make_wav(rng& r, std::uint32_t frames)
{
    // 16-bit stereo PCM at 22050 Hz, 4 bytes per frame; the RIFF size field counts everything
    // after its own 8 bytes.
    bytes b(wav_header_size + frames * 4, 0);
    std::memcpy(&b[0], "RIFF", 4);
    put32(b, 4, static_cast<std::uint32_t>(b.size() - 8));
    std::memcpy(&b[8], "WAVEfmt ", 8);
    put32(b, 16, 16);
    put16(b, 20, 1);
    put16(b, 22, 2);
    put32(b, 24, 22050);
    put32(b, 28, 22050 * 4);
    put16(b, 32, 4);
    put16(b, 34, 16);
    std::memcpy(&b[36], "data", 4);
    put32(b, 40, frames * 4);
    // Two triangle tones and noise, in integers so every machine makes the same bytes.
    std::uint32_t p1 = r.range(40, 400), p2 = r.range(30, 300), phase1 = 0, phase2 = 0;
    for (std::uint32_t i = 0; i < frames; ++i) {
        // Phases advance before they are used, so the first frame already uses phase 1.
        phase1 = (phase1 + 1) % p1;
        phase2 = (phase2 + 1) % p2;
        auto tri = [](std::uint32_t ph, std::uint32_t p) {
            // v runs from 0 up to 32000 across one period; the two branches fold it into a
            // triangle from -8000 up to 8000 and back. With p = 100 and ph = 25, v = 8000 and the
            // sample is 0.
            std::int32_t v = static_cast<std::int32_t>(ph * 4 * 8000 / p);
            return v < 16000 ? v - 8000 : 24000 - v;
        };
        // Noise is in -1024..1023; the right channel gets half of it.
        std::int32_t noise = static_cast<std::int32_t>(r.next() & 0x7FF) - 0x400;
        std::int32_t left = tri(phase1, p1) + noise;
        std::int32_t right = tri(phase2, p2) + noise / 2;
        put16(b, wav_header_size + i * 4, static_cast<std::uint32_t>(left));
        put16(b, wav_header_size + i * 4 + 2, static_cast<std::uint32_t>(right));
    }
    return b;
}

bytes make_data(rng& r, std::uint32_t n)
{
    // Four bytes in five follow i / 64, which makes runs of 64 equal values that wrap at 256; the
    // rest are random.
    bytes b(n);
    for (std::uint32_t i = 0; i < n; ++i)
        b[i] = static_cast<std::uint8_t>(r.below(5) == 0 ? r.below(256) : i / 64);
    return b;
}

// ---- executables ----

struct exe_pair {
    bytes source;
    bytes target;
};

// A fake code section: functions of prologue, instruction-like bodies and epilogue.
void fill_code(rng& r, std::uint8_t* p, std::uint32_t n)
{
    // Each entry is padded to 3 bytes, and its length comes from the last nonzero byte: {0x6A, 0,
    // 0} is one byte long.
    static const std::uint8_t ops[][3] = {
        {0x8B, 0x45, 0}, {0x89, 0x45, 0}, {0x83, 0xC4, 0}, {0x83, 0xEC, 0}, {0x6A, 0, 0},
        {0x85, 0xC0, 0}, {0x74, 0, 0},    {0x75, 0, 0},    {0x33, 0xC0, 0}, {0x50, 0, 0},
        {0x51, 0, 0},    {0x8D, 0x4D, 0}, {0x3B, 0xC1, 0}, {0x0F, 0xB6, 0xC0}, {0x40, 0, 0},
    };
    std::uint32_t i = 0;
    // A new function starts only while more than 64 bytes are left, and body steps stop within 16
    // bytes of the end. A step writes at most 5 bytes, so the epilogue still fits.
    while (i + 64 < n) {
        // The frame size is a multiple of 4 from 0 to 60.
        const std::uint8_t prologue[] = {0x55, 0x8B, 0xEC, 0x83, 0xEC, static_cast<std::uint8_t>(r.below(16) * 4)};
        std::memcpy(p + i, prologue, sizeof prologue);
        i += sizeof prologue;
        std::uint32_t body = r.range(8, 120);
        for (std::uint32_t k = 0; k < body && i + 16 < n; ++k) {
            if (r.below(6) == 0) {
                p[i++] = 0xE8;  // call rel32 into the section
                // The call's target is a random offset in the filled region, stored relative to
                // the position of the displacement field.
                write32l(r.below(n) - i, p + i);
                i += 4;
                continue;
            }
            const std::uint8_t* op = ops[r.below(sizeof ops / sizeof ops[0])];
            std::uint32_t len = op[2] ? 3 : op[1] ? 2 : 1;
            std::memcpy(p + i, op, len);
            i += len;
            if (r.below(3) == 0)
                p[i++] = static_cast<std::uint8_t>(r.below(8) * 4);
        }
        const std::uint8_t epilogue[] = {0x8B, 0xE5, 0x5D, 0xC3};
        std::memcpy(p + i, epilogue, sizeof epilogue);
        i += sizeof epilogue;
        // 0xCC padding up to the next 16-byte boundary, so each function starts aligned.
        while (i % 16 != 0 && i < n)
            p[i++] = 0xCC;
    }
}

exe_pair make_exe(rng& r, std::uint32_t total, std::uint32_t strings, bool reads_archive)
{
    // Zero-filled, so every byte not written below stays 0 in both copies.
    bytes b(total, 0);
    // DOS header and stub, then a PE signature and a few header words.
    b[0] = 'M';
    b[1] = 'Z';
    // The header offset at 0x3C points to the PE signature at 0x80, which is followed by the
    // machine field and a section count of 3.
    put32(b, 0x3C, pe_offset);
    const char stub[] = "This program cannot be run in DOS mode.\r\r\n$";
    std::memcpy(&b[0x4E], stub, sizeof stub - 1);
    std::memcpy(&b[pe_offset], "PE\0\0", 4);
    put16(b, pe_offset + 4, 0x14C);
    put16(b, pe_offset + 6, 3);

    // Layout: code runs from exe_align to code_cave, padding fills code_cave..text_end, strings
    // fill text_end..rdata_end, and the records fill the rest. For 4096 bytes this gives 2560,
    // 3072 and 4096, so the small file has no records.
    std::uint32_t text_end = (total / 4 * 3) & ~(exe_align - 1);
    std::uint32_t rdata_end = total - (total / 16 & ~(exe_align - 1));
    std::uint32_t code_cave = (text_end - exe_align / 2) & ~15u;  // left as padding
    fill_code(r, &b[exe_align], code_cave - exe_align);

    bytes t;
    // String slots: room for the longer of the two texts, so both files keep one layout.
    std::uint32_t at = text_end;
    std::vector<std::pair<std::uint32_t, std::string>> changed;
    auto slot = [&](const std::string& src, const std::string& eng) {
        // Room for the longer text, plus 4, rounded down to a multiple of 4, so at least one NUL
        // follows it: a 13-byte maximum gets 16. The target copy is NUL-padded to fill its whole
        // slot.
        std::uint32_t room = static_cast<std::uint32_t>((std::max(src.size(), eng.size()) + 4) & ~3u);
        // Slots never run into the record area. The results of the four fixed slots are not
        // checked.
        if (at + room > rdata_end)
            return false;
        std::memcpy(&b[at], src.data(), src.size());
        if (src != eng)
            changed.push_back({at, eng + std::string(room - eng.size(), '\0')});
        at += room;
        return true;
    };
    slot(reads_archive ? "zq10.dat" : "zq10.exe", reads_archive ? "zq10e.dat" : "zq10e.exe");
    slot("GameFont01", "ROZaveriz");
    slot("Version 1.00a", "Version 1.00a (English)");
    slot("Cannot open file %s", "Cannot open file %s");
    // Stops at the first string that does not fit; its two draws have still been taken.
    for (std::uint32_t i = 0; i < strings; ++i) {
        std::string src = source_phrase(r, r.range(2, 24));
        std::string eng = english_sentence(r, r.range(4, 40));
        if (!slot(src, eng))
            break;
    }
    // Resource-like tail: small repeated records.
    for (std::uint32_t i = rdata_end; i + 16 <= total; i += 16) {
        put32(b, i, i / 16 % 97);
        put32(b, i + 4, 0x00010000 | (i / 256 % 13));
    }

    // The target starts as an exact copy, so it differs only in changed strings, flipped code
    // bytes and the refilled padding.
    t = b;
    for (auto& [pos, text] : changed)
        std::memcpy(&t[pos], text.data(), text.size());
    // A few code bytes change too (a jump around the font check, a new routine
    // in the padding at the end of the code section).
    for (std::uint32_t i = 0; i < 24; ++i) {
        std::uint32_t pos = exe_align + r.below(code_cave - exe_align);
        // XOR with 1..255 always changes the byte at that moment.
        t[pos] = static_cast<std::uint8_t>(t[pos] ^ (1 + r.below(255)));
    }
    // Only the target gets code in the padding, capped at 256 bytes; with the small file's
    // 512-byte gap, the 256-byte cap applies.
    fill_code(r, &t[code_cave], std::min<std::uint32_t>(text_end - code_cave, 256));
    return {std::move(b), std::move(t)};
}

// ---- the member list ----

struct member {
    std::string name;
    bytes source;
    // Empty for untranslated members, except where a member is built with a target but a false
    // flag.
    bytes target;  // meaningful when translated
    bool translated = false;
};

struct plan {
    std::vector<member> members;
};

fit fit_for(std::uint32_t i)
{
    // Mostly longer, as English tends to be; some equal, some shorter.
    std::uint32_t k = i % 7;
    // Decided by i % 7: 1 gives shorter, 4 gives equal, and the other five give longer, so scene 1
    // (i = 0) is longer and scene 2 is shorter.
    return k == 1 ? fit::shorter : k == 4 ? fit::equal : fit::longer;
}

void add_text(plan& p, const std::string& name, const text_pair& t, bool translated)
{
    member m{name, to_bytes(t.source), translated ? to_bytes(t.target) : bytes{}, translated};
    p.members.push_back(std::move(m));
}

void add_plain(plan& p, const std::string& name, bytes b) { p.members.push_back({name, std::move(b), {}, false}); }

void add_repainted(rng& r, plan& p, const std::string& name, bytes b)
{
    // Painting draws after make_bmp's draws, so it must stay inside this call order.
    bytes t = repaint_bmp(r, b);
    p.members.push_back({name, std::move(b), std::move(t), true});
}

std::string numbered(const char* fmt, std::uint32_t i)
{
    char buf[32];
    std::snprintf(buf, sizeof buf, fmt, i);
    return buf;
}

// Members in a mixed order, as a game's archive builder leaves them.
void shuffle(rng& r, std::vector<member>& v)
{
    // Fisher-Yates shuffle: each position from the end swaps with a random index at or below it.
    for (std::size_t i = v.size(); i > 1; --i)
        std::swap(v[i - 1], v[r.below(static_cast<std::uint32_t>(i))]);
}

plan make_plan(rng& r, bool small)
{
    plan p;
    std::uint32_t scenes = small ? 6 : 120;
    // Which scenes are translated is fixed by their index before the shuffle: the first 3 of 6, or
    // the first 54 of 120.
    std::uint32_t translated_scenes = small ? 3 : 54;
    for (std::uint32_t i = 0; i < scenes; ++i) {
        bool tr = i < translated_scenes;
        add_text(p, numbered("scene%03u.txt", i + 1), make_scene(r, i + 1, r.range(small ? 3 : 8, small ? 8 : 160), fit_for(i)), tr);
    }
    // names.tbl is always translated, items.tbl and menu.tbl only in the full game, and the params
    // tables never.
    add_text(p, "names.tbl", make_table(r, small ? 8 : 96, 24, fit::shorter), true);
    add_text(p, "items.tbl", make_table(r, small ? 8 : 160, 32, fit::longer), !small);
    add_text(p, "menu.tbl", make_table(r, small ? 6 : 40, 16, fit::equal), !small);
    for (std::uint32_t i = 0; i < (small ? 1u : 4u); ++i)
        add_text(p, numbered("params%u.tbl", i), make_table(r, 32, 12, fit::equal), false);
    // An empty member in the game that the translation fills.
    p.members.push_back({"credits.txt", {}, to_bytes(english_sentence(r, 400) + "\n"), true});
    // Only the full game counts this as translated, though both sizes give it a target.
    p.members.push_back({"version.txt", to_bytes("1.00a\n"), to_bytes("1.00a English v1.0\n"), !small});
    for (std::uint32_t i = 0; i < (small ? 1u : 5u); ++i)
        add_plain(p, numbered("dummy%u.dat", i), {});

    if (small) {
        add_repainted(r, p, "title.bmp", make_bmp(r, 64, 48));
        add_plain(p, "bg001.bmp", make_bmp(r, 40, 30));
        add_plain(p, "se001.wav", make_wav(r, 2000));
        add_plain(p, "map01.dat", make_data(r, 3000));
    } else {
        // Over 1 MB: the title screen (patched), some backgrounds and music.
        add_repainted(r, p, "title.bmp", make_bmp(r, 800, 600));
        add_repainted(r, p, "menu.bmp", make_bmp(r, 320, 240));
        add_repainted(r, p, "logo.bmp", make_bmp(r, 256, 128));
        add_repainted(r, p, "window.bmp", make_bmp(r, 640, 96));
        static const std::uint32_t bg_sizes[][2] = {{320, 240}, {320, 240}, {320, 240}, {640, 480}, {800, 600}};
        for (std::uint32_t i = 0; i < 30; ++i) {
            const std::uint32_t* s = bg_sizes[i % 5];
            add_plain(p, numbered("bg%03u.bmp", i + 1), make_bmp(r, s[0], s[1]));
        }
        for (std::uint32_t i = 0; i < 16; ++i)
            add_plain(p, numbered("cg%03u.bmp", i + 1), make_bmp(r, 320, 240));
        for (std::uint32_t i = 0; i < 8; ++i)
            add_plain(p, numbered("sys%02u.bmp", i + 1), make_bmp(r, 128, 64));
        for (std::uint32_t i = 0; i < 8; ++i)
            add_plain(p, numbered("bgm%02u.wav", i + 1), make_wav(r, r.range(i < 4 ? 300000 : 100000, 400000)));
        for (std::uint32_t i = 0; i < 40; ++i)
            add_plain(p, numbered("se%03u.wav", i + 1), make_wav(r, r.range(2000, 30000)));
        for (std::uint32_t i = 0; i < 40; ++i)
            add_plain(p, numbered("voice%03u.wav", i + 1), make_wav(r, r.range(5000, 25000)));
        for (std::uint32_t i = 0; i < 20; ++i)
            add_plain(p, numbered("map%02u.dat", i + 1), make_data(r, r.range(1000, 60000)));
    }
    shuffle(r, p.members);
    return p;
}

bool write_file(const fs::path& path, const bytes& b, std::string* err)
{
    // The stream is checked only after close, so a failed open, a failed write and a failed flush
    // all give the same message.
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
    f.close();
    if (!f) {
        *err = path.string() + ": cannot be written";
        return false;
    }
    return true;
}

// The archive through the system's own writer, member by member.
class archive_writer {
public:
    archive_writer() = default;
    archive_writer(const archive_writer&) = delete;
    archive_writer& operator=(const archive_writer&) = delete;
    ~archive_writer()
    {
        // The archive is closed before the file it was opened on, the same order finish uses.
        if (archive_)
            closedat(archive_);
        if (file_)
            vclose(file_);
    }

    // Must succeed before add is called. On failure, whatever was opened stays set for the
    // destructor to close.
    bool open(const fs::path& path, std::int32_t keys, std::string* err)
    {
        path_ = path.string();
        file_ = vfopen(path_.c_str(), "w+b");
        if (!file_ || !(archive_ = openzqa1(file_)) || zqa1_set_header_keys(archive_, keys) != 0) {
            *err = path_ + ": cannot be created";
            return false;
        }
        return true;
    }

    bool add(const member& m, std::string* err)
    {
        // An empty source still creates the member; it is just closed without a write.
        vfile* out = fopendat(archive_, m.name.c_str(), DAT_MODE_CREATE_WRITE);
        bool ok = out != nullptr;
        if (ok && !m.source.empty())
            ok = vwrite(m.source.data(), 1, static_cast<std::uint32_t>(m.source.size()), out) == m.source.size();
        if (out && vclose(out) != 0)
            ok = false;
        if (!ok)
            *err = path_ + ": member " + m.name + " cannot be stored";
        return ok;
    }

    bool finish(std::string* err)
    {
        // Both closes are always attempted, and the pointers are cleared so the destructor does
        // nothing afterwards.
        std::int32_t a = closedat(archive_);
        archive_ = nullptr;
        std::int32_t f = vclose(file_);
        file_ = nullptr;
        if (a != 0 || f != 0) {
            *err = path_ + ": cannot be finished";
            return false;
        }
        return true;
    }

private:
    std::string path_;
    vfile* file_ = nullptr;
    dat* archive_ = nullptr;
};

}  // namespace

bool write_game(const std::string& game_dir, const std::string& translated_dir, const options& o,
                std::string* err, summary* s)
{
    // Key sets are numbered 0 to zqa1_key_sets - 1.
    if (o.header_keys < 0 || o.header_keys >= zqa1_key_sets) {
        *err = "header key set " + std::to_string(o.header_keys) + " does not exist";
        return false;
    }
    std::error_code ec;
    fs::create_directories(game_dir, ec);
    bool with_translation = !translated_dir.empty();
    // Creating the dat subfolder also creates the translated directory itself.
    if (!ec && with_translation)
        fs::create_directories(fs::path(translated_dir) / "dat", ec);
    if (ec) {
        *err = ec.message();
        return false;
    }
    rng r{o.seed};
    fs::path game(game_dir), tr(translated_dir);

    // The executables are drawn before the plan, and the plan before the filler, so this order
    // fixes the content of everything.
    exe_pair custom = make_exe(r, o.small ? 4096 : 384 * 1024, o.small ? 6 : 400, false);
    exe_pair zq10 = make_exe(r, o.small ? 16384 : 6 * mib, o.small ? 20 : 6000, true);
    if (!write_file(game / "custom.exe", custom.source, err) || !write_file(game / "zq10.exe", zq10.source, err))
        return false;
    if (with_translation &&
        (!write_file(tr / "custom.exe", custom.target, err) || !write_file(tr / "zq10.exe", zq10.target, err)))
        return false;

    plan p = make_plan(r, o.small);
    archive_writer w;
    if (!w.open(game / "zq10.dat", o.header_keys, err))
        return false;
    summary sum;
    // Members go in shuffled order. Translated members are counted even without a translated
    // directory, but are written only when there is one.
    for (const member& m : p.members) {
        if (!w.add(m, err))
            return false;
        ++sum.members;
        if (m.translated) {
            ++sum.translated_members;
            if (with_translation && !write_file(tr / "dat" / m.name, m.target, err))
                return false;
        }
    }
    // Scale-up members, unpatched, generated one at a time so memory stays flat.
    std::uint64_t extra = 0, goal = std::uint64_t{o.extra_mib} * mib;
    for (std::uint32_t i = 1; extra < goal; ++i) {
        // Odd i gives a 640x480 picture of 921654 bytes; even i gives a wave of 250000 to 500000
        // frames, about 1 to 2 MB.
        member m{i % 2 ? numbered("xbg%05u.bmp", i) : numbered("xbgm%04u.wav", i),
                 i % 2 ? make_bmp(r, 640, 480) : make_wav(r, r.range(250000, 500000)), {}, false};
        if (!w.add(m, err))
            return false;
        extra += m.source.size();
        ++sum.members;
    }
    if (!w.finish(err))
        return false;
    // Measured after finish, so it includes everything written when the archive was closed.
    sum.archive_bytes = fs::file_size(game / "zq10.dat", ec);
    if (s)
        *s = sum;
    return true;
}

}  // namespace demogame
