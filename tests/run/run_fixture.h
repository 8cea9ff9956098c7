// A game folder for the patch run's tests: a fresh temporary directory made the
// current one, small patch tables built at run time, and readers for what the
// run leaves behind.
#pragma once
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <csignal>

#include <cstdint>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "archive/zqa1_fixture.h"
#include "archive/zqa1_tool.h"
#include "base/crc32.h"
#include "patch/patch.h"
#include "patch/run_internal.h"
#include "support/bytes.h"
#include "tools/gamefiles.h"

namespace run_fixture {

using testutil::bytes;
namespace fs = std::filesystem;

// The file's bytes; a file that cannot be read reads as empty, with a failure.
inline bytes read_file(const fs::path& p)
{
    bytes b;
    std::string why;
    if (!gamefiles::read_whole(p, &b, &why) && fs::exists(p))
        ADD_FAILURE() << p << ": " << why;
    return b;
}

inline void write_file(const fs::path& p, const bytes& b)
{
    std::ofstream f(p, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
    ASSERT_TRUE(f.good()) << p;
}

inline void write_file(const fs::path& p, const std::string& s) { write_file(p, testutil::from_string(s)); }

// A patch stream that writes target as one literal run, then ends.
inline bytes literal_stream(const bytes& target)
{
    bytes out;
    int nbits = 0;
    auto bit = [&](int b) {
        if (nbits % 8 == 0)
            out.push_back(0);
        if (b)
            out.back() |= static_cast<std::uint8_t>(0x80 >> (nbits % 8));
        ++nbits;
    };
    auto bits = [&](std::uint32_t v, int n) {
        for (int i = n - 1; i >= 0; --i)
            bit((v >> i) & 1);
    };
    auto number = [&](std::uint32_t v) {
        int groups = 1;
        while (groups < 5 && (v >> (7 * groups)) != 0)
            ++groups;
        for (int g = groups - 1; g >= 0; --g) {
            bits((v >> (7 * g)) & 0x7F, 7);
            bit(g > 0);
        }
    };
    bit(1);
    number(static_cast<std::uint32_t>(target.size()));
    for (std::uint8_t b : target)
        bits(b, 8);
    bit(0);
    number(0);
    return out;
}

// Patch tables that live as long as the object: entries point into its storage.
class tables {
public:
    const patch_entry& add(std::vector<patch_entry>& table, const std::string& name, const bytes& source,
                           const bytes& target)
    {
        names_.push_back(name);
        streams_.push_back(literal_stream(target));
        const bytes& s = streams_.back();
        table.push_back({names_.back().c_str(), s.data(), static_cast<std::uint32_t>(s.size()),
                         static_cast<std::uint32_t>(source.size()), static_cast<std::uint32_t>(target.size()),
                         patch_checksum(source.data(), static_cast<std::uint32_t>(source.size()))});
        (&table == &ext_ ? ext_crc_ : dat_crc_).push_back(crc32_update(0, target.data(), target.size()));
        return table.back();
    }
    const patch_entry& ext(const std::string& name, const bytes& source, const bytes& target)
    {
        return add(ext_, name, source, target);
    }
    // Add in strcmp order: findpatch needs the table sorted.
    const patch_entry& dat(const std::string& name, const bytes& source, const bytes& target)
    {
        return add(dat_, name, source, target);
    }
    const font_entry& font(const std::string& name, const std::string& filename, const bytes& font)
    {
        names_.push_back(name);
        const char* n = names_.back().c_str();
        names_.push_back(filename);
        streams_.push_back(testutil::lz(font));
        const bytes& s = streams_.back();
        fonts_.push_back({n, names_.back().c_str(), s.data(), static_cast<std::uint32_t>(font.size()),
                          static_cast<std::uint32_t>(s.size())});
        return fonts_.back();
    }

    std::vector<patch_entry>& ext_table() { return ext_; }
    std::vector<patch_entry>& dat_table() { return dat_; }
    std::vector<font_entry>& font_table() { return fonts_; }
    // The targets' CRC-32s, index for index beside the tables.
    std::vector<std::uint32_t>& ext_crcs() { return ext_crc_; }
    std::vector<std::uint32_t>& dat_crcs() { return dat_crc_; }
    patch_payload payload() const
    {
        return {ext_.data(),           ext_crc_.data(), static_cast<std::uint32_t>(ext_.size()),
                dat_.data(),           dat_crc_.data(), static_cast<std::uint32_t>(dat_.size()),
                fonts_.data(),         static_cast<std::uint32_t>(fonts_.size())};
    }

private:
    std::deque<std::string> names_;  // deques keep addresses as they grow
    std::deque<bytes> streams_;
    std::vector<patch_entry> ext_;
    std::vector<patch_entry> dat_;
    std::vector<std::uint32_t> ext_crc_;
    std::vector<std::uint32_t> dat_crc_;
    std::vector<font_entry> fonts_;
};

// A log that keeps its text outside the core's allocator, so allocation-failure
// runs never lose it, and that needs no allocation once made.
struct log_text {
    std::string text;
};

inline std::uint32_t log_text_write(const void* p, std::uint32_t size, std::uint32_t count, void* state)
{
    static_cast<log_text*>(state)->text.append(static_cast<const char*>(p), std::size_t{size} * count);
    return count;
}

inline constexpr vfile_funcs log_text_funcs{
    .read = nullptr,  // write-only, as the installer's log
    .write = log_text_write,
    .seek = nullptr,
    .tell = nullptr,
    .close = nullptr,
};

struct log_capture {
    log_text text;
    vfile_ptr vf{vopen(&log_text_funcs, &text)};
    const std::string& str() const { return text.text; }
    void clear() { text.text.clear(); }
};

// Runs each test in a fresh directory made current, removed afterwards.
class game_dir : public ::testing::Test {
protected:
    void SetUp() override
    {
        old_ = fs::current_path();
        std::string tmpl = (fs::temp_directory_path() / "oskavel-run-XXXXXX").string();
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        dir_ = tmpl;
        fs::current_path(dir_);
    }
    void TearDown() override
    {
        fs::current_path(old_);
        std::error_code ec;
        fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(dir_, ec);
    }
    fs::path dir_;

private:
    fs::path old_;
};

// A full disk, as seen by this process: while this lives, no file can grow
// past limit bytes, and a write beyond fails (EFBIG) instead of raising SIGXFSZ.
class disk_limit {
public:
    explicit disk_limit(rlim_t limit)
    {
        old_handler_ = std::signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &old_);
        rlimit r = old_;
        r.rlim_cur = limit;
        setrlimit(RLIMIT_FSIZE, &r);
    }
    ~disk_limit()
    {
        setrlimit(RLIMIT_FSIZE, &old_);
        std::signal(SIGXFSZ, old_handler_);
    }
    disk_limit(const disk_limit&) = delete;
    disk_limit& operator=(const disk_limit&) = delete;

private:
    rlimit old_{};
    void (*old_handler_)(int) = nullptr;
};

// The names in the current directory that the run's temporary files or its
// lock file would have: a finished or failed step leaves none.
inline std::vector<std::string> run_leftovers()
{
    std::vector<std::string> found;
    for (auto& e : fs::directory_iterator("."))
        if (e.path().filename().string().starts_with(".oskavel-"))
            found.push_back(e.path().filename().string());
    return found;
}

// A ZQA1 archive file through the system's own writer.
inline void write_archive(const fs::path& p, const std::vector<zqa1_fixture::named>& members, std::int32_t keys = 0)
{
    write_file(p, zqa1_fixture::build(members, keys));
}

// One entry of an archive on disk, with what it decodes to and its stored bytes.
struct entry {
    std::string name;
    bytes data;
    bytes stored;
    bool readable = false;
};

struct archive_view {
    bool opened = false;
    std::int32_t keys = -1;
    std::vector<entry> entries;
    const entry* find(const std::string& name) const
    {
        for (const entry& e : entries)
            if (e.name == name)
                return &e;
        return nullptr;
    }
};

// Reads an archive file through the module, before or after a run.
inline archive_view view_archive(const fs::path& p)
{
    archive_view v;
    bytes file = read_file(p);
    vfile_ptr f(vmemopen(file.data(), static_cast<std::uint32_t>(file.size()), VMEM_READ));
    dat_ptr d(openzqa1(f.get()));
    if (!d)
        return v;
    v.opened = true;
    v.keys = zqa1_get_header_keys(d.get());
    std::int32_t n = zqa1_count(d.get());
    for (std::int32_t i = 0; i < n; ++i) {
        zqa1_entry_info info{};
        if (zqa1_entry_at(d.get(), static_cast<std::uint32_t>(i), &info) != 0)
            continue;
        entry e;
        e.name = info.name;
        e.stored.assign(file.begin() + info.offset, file.begin() + info.offset + info.stored_size);
        e.readable = zqa1_fixture::read_member(d.get(), info.name, &e.data);
        v.entries.push_back(std::move(e));
    }
    return v;
}

}  // namespace run_fixture
