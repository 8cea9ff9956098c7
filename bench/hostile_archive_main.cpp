// hostile_archive: writes ZQA1 archives with very many table records in a small
// file, for measuring what the reader, zqtool dat and the patch run cost on them
// (bench/hostile_archive.sh).
//
//   repeat COUNT OUT    COUNT records of the one name "a" (each record the same
//                       16 bytes, so the table packs about 8 to 1: a million
//                       records in 2 MB)
//   distinct COUNT OUT  COUNT records of distinct names of 3 or 4 bytes
//   long COUNT OUT      COUNT records of distinct names of about 1000 bytes that
//                       differ only at their end
//
// With "padded" after OUT, zero bytes between the header and the table make the
// file just long enough for the reader to take its table (zqa1_table_allowance):
// the most records a file of that length may hold.
//
// Every record points at offset 16 with size 0, so the members are empty and
// every one of them reads; the first of each name is the one a lookup finds.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "archive/zqa1.h"
#include "base/endian.h"
#include "codec/zq_crypt.h"
#include "codec/zq_lzss.h"
#include "vfile/vfile.h"

namespace {

// The table's scrambling record: key, step, block, and the serialised length as limit.
cryprm table_record(std::uint32_t table_size) { return {0x63, 0x1C, 128, static_cast<std::int32_t>(table_size)}; }

void put32(std::vector<std::uint8_t>& b, std::uint32_t v)
{
    std::uint8_t t[4];
    write32l(v, t);
    b.insert(b.end(), t, t + 4);
}

// Name number i of the distinct kind: printable bytes, never a path separator.
std::string distinct_name(std::uint32_t i)
{
    static const char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_-";
    // Three digits below 64^3, four above: names of one length never collide.
    const int n = i < 64 * 64 * 64 ? 3 : 4;
    std::string s;
    for (int d = 0; d < n; ++d, i /= 64)
        s += digits[i % 64];
    return s;
}

}  // namespace

int main(int argc, char** argv)
{
    const std::string kind = argc == 4 || argc == 5 ? argv[1] : "";
    const bool padded = argc == 5 && std::strcmp(argv[4], "padded") == 0;
    if ((kind != "repeat" && kind != "distinct" && kind != "long") || (argc == 5 && !padded)) {
        std::fprintf(stderr, "usage: hostile_archive repeat|distinct|long COUNT OUT [padded]\n");
        return 2;
    }
    const unsigned long count = std::strtoul(argv[2], nullptr, 10);
    if (count == 0 || count > 20'000'000) {
        std::fprintf(stderr, "hostile_archive: COUNT from 1 to 20000000\n");
        return 2;
    }

    std::vector<std::uint8_t> table;
    for (std::uint32_t i = 0; i < count; ++i) {
        std::string name = kind == "repeat" ? "a" : distinct_name(i);
        if (kind == "long")
            name = std::string(1000, 'n') + name;
        table.insert(table.end(), name.begin(), name.end());
        table.resize(table.size() + 4 - name.size() % 4, 0);
        put32(table, zqa1_header_size);  // offset: every member empty, at the end of the header
        put32(table, 0);                 // size
        put32(table, 0);                 // reserved
    }
    const auto table_size = static_cast<std::uint32_t>(table.size());

    vfile_ptr in(vmemopen(table.data(), table_size, VMEM_READ));
    vfile_ptr packed(vbufopen(VMEM_READ | VMEM_WRITE));
    if (!in || !packed || zq_lz(in.get(), packed.get()) != table_size) {
        std::fprintf(stderr, "hostile_archive: out of memory\n");
        return 1;
    }
    std::uint32_t k = 0;
    const std::uint8_t* pk = vgetbuffer(packed.get(), &k);
    std::vector<std::uint8_t> stored(k);
    const cryprm tr = table_record(table_size);
    zq_encrypt(pk, stored.data(), k, &tr);

    const zqa1_header_keys& keys = zqa1_header_key_sets[0];
    std::vector<std::uint8_t> header{'Z', 'Q', 'A', '1'};
    put32(header, table_size + keys.table_size);
    put32(header, k + keys.table_stored_size);
    put32(header, static_cast<std::uint32_t>(count) + keys.entry_count);
    std::uint8_t scrambled[zqa1_header_size];
    zq_encrypt(header.data(), scrambled, zqa1_header_size, &header_cryprm);
    const std::uint64_t bare = zqa1_header_size + std::uint64_t{k};
    const std::uint64_t pad =
        padded && table_size > bare + zqa1_table_allowance ? table_size - bare - zqa1_table_allowance : 0;
    const std::vector<std::uint8_t> zeros(static_cast<std::size_t>(pad));

    std::FILE* f = std::fopen(argv[3], "wb");
    if (!f) {
        std::perror(argv[3]);
        return 1;
    }
    bool ok = std::fwrite(scrambled, 1, sizeof scrambled, f) == sizeof scrambled &&
              std::fwrite(zeros.data(), 1, zeros.size(), f) == zeros.size() &&
              std::fwrite(stored.data(), 1, stored.size(), f) == stored.size();
    if (std::fclose(f) != 0 || !ok) {
        std::fprintf(stderr, "hostile_archive: cannot write %s\n", argv[3]);
        return 1;
    }
    std::printf("%s: %lu records, table %u bytes stored in %u, file %llu bytes\n", argv[3], count, table_size, k,
                static_cast<unsigned long long>(bare + pad));
    return 0;
}
