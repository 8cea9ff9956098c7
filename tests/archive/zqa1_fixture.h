// ZQA1 files assembled and taken apart by hand, with the format's own numbers
// written out here, so the reader and the writer are checked against the format
// rather than against each other.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "archive/zqa1.h"
#include "base/endian.h"
#include "codec/zq_crypt.h"
#include "support/bytes.h"

namespace zqa1_fixture {

using testutil::bytes;

// The member records, picked by the byte sum of the name mod 8.
inline const cryprm member_records[8] = {
    {0x6D, 0xA2, 64, 10240},  {0x2F, 0xC6, 64, 12288},   {0x74, 0x2F, 128, 12800},
    {0xE5, 0x5E, 1024, 30720}, {0x0E, 0xB3, 512, 10240}, {0x89, 0x4A, 128, 12800},
    {0xD7, 0x21, 128, 10240}, {0xF0, 0xA2, 1024, 8192},
};
inline const cryprm header_record{0x6D, 0xA2, 16, 16};
inline cryprm table_record(std::uint32_t table_size) { return {0x63, 0x1C, 128, static_cast<std::int32_t>(table_size)}; }

struct keys {
    std::uint32_t table_size, stored_size, count;
};
inline const keys decimal_keys{637611917, 233111404, 354673951};
inline const keys hex_keys{0x251AEE93, 0x9DCF45A0, 0x61608978};
inline const keys example_keys{123456789, 987654321, 135792468};

inline const cryprm& record_for(const std::string& name)
{
    unsigned sum = 0;
    for (unsigned char c : name)
        sum += c;
    return member_records[sum % 8];
}

inline bytes scramble(const bytes& in, const cryprm& prm)
{
    bytes out(in.size());
    zq_encrypt(in.data(), out.data(), static_cast<std::uint32_t>(in.size()), &prm);
    return out;
}

inline bytes unscramble(const bytes& in, const cryprm& prm)
{
    bytes out(in.size());
    zq_decrypt(in.data(), out.data(), static_cast<std::uint32_t>(in.size()), &prm);
    return out;
}

inline void put32(bytes& b, std::uint32_t v)
{
    std::uint8_t t[4];
    write32l(v, t);
    b.insert(b.end(), t, t + 4);
}

struct record {
    std::string name;
    std::uint32_t offset;
    std::uint32_t size;
};

inline bytes serialise(const std::vector<record>& recs)
{
    bytes t;
    for (const record& r : recs) {
        t.insert(t.end(), r.name.begin(), r.name.end());
        t.resize(t.size() + 4 - r.name.size() % 4, 0);
        put32(t, r.offset);
        put32(t, r.size);
        put32(t, 0);
    }
    return t;
}

// The 16 header bytes before scrambling, from the raw field values.
inline bytes plain_header(std::uint32_t table_field, std::uint32_t stored_field, std::uint32_t count_field)
{
    bytes h{'Z', 'Q', 'A', '1'};
    put32(h, table_field);
    put32(h, stored_field);
    put32(h, count_field);
    return h;
}

// A member as it goes into a hand-made file.
struct member {
    std::string name;
    bytes data;
    bool compress = false;
};

// A whole file: header, members in order from offset 16, then the stored table.
// The table is padded with zero bytes to pad_table when that is longer.
inline bytes assemble(const std::vector<member>& ms, const keys& k = decimal_keys, std::size_t pad_table = 0)
{
    bytes body;
    std::vector<record> recs;
    for (const member& m : ms) {
        bytes stored = m.compress ? testutil::lz(m.data) : m.data;
        recs.push_back({m.name, static_cast<std::uint32_t>(16 + body.size()), static_cast<std::uint32_t>(m.data.size())});
        bytes s = scramble(stored, record_for(m.name));
        body.insert(body.end(), s.begin(), s.end());
    }
    bytes table = serialise(recs);
    bytes packed = testutil::lz(table);
    if (packed.size() < pad_table)
        packed.resize(pad_table, 0);
    auto S = static_cast<std::uint32_t>(table.size());
    auto K = static_cast<std::uint32_t>(packed.size());
    auto N = static_cast<std::uint32_t>(ms.size());
    bytes file = scramble(plain_header(S + k.table_size, K + k.stored_size, N + k.count), header_record);
    file.insert(file.end(), body.begin(), body.end());
    bytes st = scramble(packed, table_record(S));
    file.insert(file.end(), st.begin(), st.end());
    return file;
}

// A file taken apart with the decimal keys; fails the test if it does not parse.
struct parsed {
    std::uint32_t table_size = 0, stored_size = 0, count = 0;
    std::vector<record> recs;
    std::uint32_t table_offset = 0;
};

inline parsed take_apart(const bytes& file, const keys& k = decimal_keys)
{
    parsed p;
    if (file.size() < 16) {
        ADD_FAILURE() << "file of " << file.size() << " bytes";
        return p;
    }
    bytes h = unscramble(bytes(file.begin(), file.begin() + 16), header_record);
    EXPECT_EQ(std::string(h.begin(), h.begin() + 4), "ZQA1");
    p.table_size = read32l(&h[4]) - k.table_size;
    p.stored_size = read32l(&h[8]) - k.stored_size;
    p.count = read32l(&h[12]) - k.count;
    if (p.stored_size > file.size() - 16) {
        ADD_FAILURE() << "stored table of " << p.stored_size << " bytes";
        return p;
    }
    p.table_offset = static_cast<std::uint32_t>(file.size() - p.stored_size);
    bytes st(file.begin() + p.table_offset, file.end());
    bytes table = testutil::unlz(unscramble(st, table_record(p.table_size)), p.table_size);
    EXPECT_EQ(table.size(), p.table_size);
    std::size_t at = 0;
    for (std::uint32_t i = 0; i < p.count && at < table.size(); ++i) {
        std::string name(reinterpret_cast<const char*>(&table[at]));
        at += name.size() + 4 - name.size() % 4;
        p.recs.push_back({name, read32l(&table[at]), read32l(&table[at + 4])});
        EXPECT_EQ(read32l(&table[at + 8]), 0u) << "reserved word of " << name;
        at += 12;
    }
    EXPECT_EQ(at, table.size()) << "records do not fill the table";
    return p;
}

// The stored bytes of record i, unscrambled with its name's record.
inline bytes stored_plain(const bytes& file, const parsed& p, std::size_t i)
{
    std::uint32_t end = i + 1 < p.recs.size() ? p.recs[i + 1].offset : p.table_offset;
    bytes s(file.begin() + p.recs[i].offset, file.begin() + end);
    return unscramble(s, record_for(p.recs[i].name));
}

// ---- through the module's own API ----

struct named {
    std::string name;
    bytes data;
    bool operator==(const named&) const = default;
};

// The decoded bytes of a member, or false if it does not open.
inline bool read_member(dat* d, const char* name, bytes* out)
{
    vfile* m = fopendat(d, name, DAT_MODE_READ);
    if (!m)
        return false;
    out->clear();
    std::uint8_t chunk[4096];
    std::uint32_t n;
    while ((n = vread(chunk, 1, sizeof chunk, m)) > 0)
        out->insert(out->end(), chunk, chunk + n);
    return vclose(m) == 0;
}

// Writes one member through a member vfile; the result of its close.
inline std::int32_t write_member(dat* d, const std::string& name, const bytes& data)
{
    vfile* m = fopendat(d, name.c_str(), DAT_MODE_CREATE_WRITE);
    if (!m)
        return -2;
    if (!data.empty() && vwrite(data.data(), 1, static_cast<std::uint32_t>(data.size()), m) != data.size()) {
        vclose(m);
        return -3;
    }
    return vclose(m);
}

// A new archive in memory holding the members, each written and closed in turn.
inline bytes build(const std::vector<named>& ms, std::int32_t key_set = 0)
{
    vfile_ptr file(vbufopen(VMEM_READ | VMEM_WRITE));
    dat* d = openzqa1(file.get());
    EXPECT_NE(d, nullptr);
    if (!d)
        return {};
    EXPECT_EQ(zqa1_set_header_keys(d, key_set), 0);
    for (const named& m : ms)
        EXPECT_EQ(write_member(d, m.name, m.data), 0) << m.name;
    EXPECT_EQ(closedat(d), 0);
    return testutil::contents(file.get());
}

// Every member of the walk with its decoded bytes; fails the test if one does not open.
inline std::vector<named> read_all(const bytes& file)
{
    std::vector<named> out;
    vfile_ptr f(vmemopen(file.data(), static_cast<std::uint32_t>(file.size()), VMEM_READ));
    dat_ptr d(openzqa1(f.get()));
    EXPECT_NE(d, nullptr);
    if (!d)
        return out;
    while (const char* name = readdat(d.get())) {
        named m{name, {}};
        EXPECT_TRUE(read_member(d.get(), name, &m.data)) << name;
        out.push_back(m);
    }
    return out;
}

}  // namespace zqa1_fixture
