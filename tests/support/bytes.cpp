/*
 * Converts between byte vectors and hex text or strings, copies a memory vfile's content out,
 * builds seeded test data of several kinds, and runs the LZSS codec over byte vectors. lz and unlz
 * wrap the input in a read-only memory vfile and let the codec write into a growable buffer vfile.
 * contents then copies that buffer out before both vfile_ptr handles go out of scope.
 */
#include "support/bytes.h"

#include <cctype>
#include <stdexcept>

#include "codec/zq_lzss.h"

namespace testutil {

bytes from_hex(const std::string& hex)
{
    bytes out;
    // hi holds a pending high nibble, or -1 when there is none; whitespace is skipped anywhere,
    // even between a byte's two digits.
    int hi = -1;
    for (char ch : hex) {
        if (std::isspace(static_cast<unsigned char>(ch)))
            continue;
        // Letters map by their lowercase offset, so 'F' gives 15; 'g' gives 16 and punctuation
        // below 'a' gives a negative value, and the check below rejects both.
        int v = std::isdigit(static_cast<unsigned char>(ch)) ? ch - '0'
                                                             : std::tolower(static_cast<unsigned char>(ch)) - 'a' + 10;
        if (v < 0 || v > 15)
            throw std::invalid_argument("bad hex: " + hex);
        if (hi < 0)
            hi = v;
        else {
            // For "A0", hi is 10 and v is 0, giving 0xA0.
            out.push_back(static_cast<std::uint8_t>(hi << 4 | v));
            hi = -1;
        }
    }
    // A lone trailing digit leaves hi set, so "A08" is rejected.
    if (hi >= 0)
        throw std::invalid_argument("odd hex: " + hex);
    return out;
}

std::string to_hex(const bytes& b)
{
    // Uppercase, one space between bytes and none at the end: {0xA0, 0x05} gives "A0 05", and an
    // empty vector gives "".
    static const char digits[] = "0123456789ABCDEF";
    std::string s;
    for (std::size_t i = 0; i < b.size(); ++i) {
        if (i)
            s += ' ';
        s += digits[b[i] >> 4];
        s += digits[b[i] & 15];
    }
    return s;
}

bytes from_string(const std::string& s) { return bytes(s.begin(), s.end()); }

bytes contents(vfile* mem)
{
    std::uint32_t n = 0;
    std::uint8_t* p = vgetbuffer(mem, &n);
    // A null buffer gives an empty vector; otherwise n is the length vgetbuffer reported.
    return p ? bytes(p, p + n) : bytes{};
}

bytes make_data(kind k, std::size_t n, std::uint64_t seed)
{
    // mt19937_64 is fully specified by the standard, so the same kind, n and seed give the same
    // bytes on every platform.
    std::mt19937_64 rng(seed);
    // The vector starts zero-filled, so zeros needs no work and every other kind sets each byte.
    bytes out(n);
    static const char* words[] = {"the ", "quest ", "of ", "Oskavel ", "sword ", "and ", "a ",
                                  "village ", "\n", "said ", "to ", "you ", "is ", "\"Hello!\" "};
    switch (k) {
    case kind::random:
        for (auto& b : out)
            b = static_cast<std::uint8_t>(rng());
        break;
    case kind::zeros:
        break;
    case kind::text: {
        std::size_t i = 0;
        while (i < n) {
            // Words are copied whole except the last, which is cut at n, so the output is exactly
            // n bytes.
            const char* w = words[rng() % (sizeof words / sizeof *words)];
            for (; *w && i < n; ++w)
                out[i++] = static_cast<std::uint8_t>(*w);
        }
        break;
    }
    case kind::binary:
        // Instruction-like records with small operands and repeated opcodes.
        for (std::size_t i = 0; i < n; ++i) {
            std::uint64_t r = rng();
            // Each 8-byte record has an opcode 0x80 to 0x87, an operand 0 to 15, two random bytes,
            // then four bytes that are zero three times in four.
            switch (i % 8) {
            case 0: out[i] = static_cast<std::uint8_t>(0x80 + (r % 8)); break;
            case 1: out[i] = static_cast<std::uint8_t>(r % 16); break;
            case 2: case 3: out[i] = static_cast<std::uint8_t>(r); break;
            default: out[i] = static_cast<std::uint8_t>((r % 4) ? 0 : r); break;
            }
        }
        break;
    case kind::chains:
        for (std::size_t i = 0; i < n; ++i)
            out[i] = i % 4 == 3 ? static_cast<std::uint8_t>(rng()) : static_cast<std::uint8_t>("ZQA"[i % 4]);
        break;
    case kind::runs:
        for (std::size_t i = 0; i < n;) {
            // A run is one of the values 0 to 3, 1 to 40 bytes long, and the last run is cut at n.
            // Neighbouring runs may share a value and merge.
            std::uint8_t b = static_cast<std::uint8_t>(rng() % 4);
            std::size_t len = 1 + rng() % 40;
            for (; len-- && i < n; ++i)
                out[i] = b;
        }
        break;
    }
    return out;
}

bytes lz(const bytes& in)
{
    vfile_ptr src(vmemopen(in.data(), static_cast<std::uint32_t>(in.size()), VMEM_READ));
    vfile_ptr dst(vbufopen(VMEM_READ | VMEM_WRITE));
    zq_lz(src.get(), dst.get());
    return contents(dst.get());
}

bytes unlz(const bytes& in, std::uint32_t size)
{
    vfile_ptr src(vmemopen(in.data(), static_cast<std::uint32_t>(in.size()), VMEM_READ));
    vfile_ptr dst(vbufopen(VMEM_READ | VMEM_WRITE));
    // size is the count of output bytes expected, handed straight to zq_unlz.
    zq_unlz(src.get(), dst.get(), size);
    return contents(dst.get());
}

}  // namespace testutil
