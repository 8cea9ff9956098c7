// zqtool dat list / get / extract / create / verify: ZQA1 archives for authors.
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "archive/zqa1.h"
#include "archive/zqdat.h"
#include "tools/zqtool.h"
#include "vfile/vfile.h"

namespace zqtool {
namespace {

namespace fs = std::filesystem;

int run_dat(const std::vector<std::string>& a);

const command dat_cmd{"dat",
                      "list [--keys] ARCHIVE | get ARCHIVE NAME OUT | extract ARCHIVE DIR | "
                      "create [--keys N] ARCHIVE DIR | verify ARCHIVE",
                      "list, extract, build and check ZQA1 archives", run_dat};
const registrar r1{dat_cmd};

// Written by extract and read by create: the member names in table order, one a line.
const char* const order_file = ".zqa1-order";
// A member is read whole into memory and offsets are signed 32-bit in the format's I/O.
inline constexpr std::uintmax_t largest_member = INT32_MAX;

// A name for messages: bytes that would not print are shown as \xHH.
std::string shown(const std::string& name)
{
    std::string s = "'";
    for (unsigned char c : name) {
        if (c < 0x20 || c == 0x7F || c == '\\') {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02X", c);
            s += buf;
        } else {
            s += static_cast<char>(c);
        }
    }
    return s + "'";
}

// Whether name can be one file directly inside a folder, here and on Windows; the
// reason when it cannot.
bool safe_name(const std::string& name, std::string* why)
{
    static const char* const devices[] = {"CON", "PRN", "AUX", "NUL", "COM1", "COM2", "COM3", "COM4", "COM5",
                                          "COM6", "COM7", "COM8", "COM9", "LPT1", "LPT2", "LPT3", "LPT4",
                                          "LPT5", "LPT6", "LPT7", "LPT8", "LPT9"};
    if (name.empty())
        return *why = "empty name", false;
    if (name == "." || name == "..")
        return *why = "a relative path component", false;
    if (name == order_file)
        return *why = "the name of the order file", false;
    for (unsigned char c : name) {
        if (c == '/' || c == '\\')
            return *why = "contains a path separator", false;
        if (c < 0x20 || c == 0x7F)
            return *why = "contains a control byte", false;
        if (std::strchr("<>:\"|?*", c))
            return *why = "contains a character Windows reserves", false;
    }
    if (name.back() == '.' || name.back() == ' ')
        return *why = "ends with a dot or space, which Windows drops", false;
    std::string base = name.substr(0, name.find('.'));
    while (!base.empty() && base.back() == ' ')
        base.pop_back();
    std::transform(base.begin(), base.end(), base.begin(), [](unsigned char c) { return std::toupper(c); });
    for (const char* d : devices)
        if (base == d)
            return *why = "a device name Windows reserves", false;
    return true;
}

struct archive_in {
    vfile_ptr file;
    dat_ptr d;
};

bool open_archive(const std::string& path, archive_in* a)
{
    a->file.reset(vfopen(path.c_str(), "rb"));
    if (!a->file) {
        fail(path, std::string("cannot open: ") + std::strerror(errno));
        return false;
    }
    a->d.reset(openzqa1(a->file.get()));
    if (!a->d) {
        fail(path, "not a readable archive");
        return false;
    }
    return true;
}

std::vector<zqa1_entry_info> entries_of(dat* d)
{
    std::vector<zqa1_entry_info> v(static_cast<std::size_t>(std::max(zqa1_count(d), 0)));
    for (std::uint32_t i = 0; i < v.size(); ++i)
        zqa1_entry_at(d, i, &v[i]);
    return v;
}

// The decoded bytes of the first member of that name; false if it does not open.
bool read_member(dat* d, const std::string& name, std::vector<std::uint8_t>* out)
{
    vfile_ptr m(fopendat(d, name.c_str(), dat_mode_open_read));
    if (!m)
        return false;
    out->clear();
    std::uint8_t chunk[1 << 16];
    std::uint32_t n;
    while ((n = vread(chunk, 1, sizeof chunk, m.get())) > 0)
        out->insert(out->end(), chunk, chunk + n);
    return true;
}

int run_list(const std::vector<std::string>& a)
{
    bool keys = !a.empty() && a[0] == "--keys";
    if (a.size() != (keys ? 2u : 1u))
        return usage(dat_cmd);
    archive_in in;
    if (!open_archive(a.back(), &in))
        return exit_failure;
    if (keys) {
        std::int32_t set = zqa1_get_header_keys(in.d.get());
        std::printf("keys\t%" PRId32 "\t%s\n", set, zqa1_header_key_names[set]);
    }
    for (const auto& e : entries_of(in.d.get()))
        std::printf("%s\t%" PRIu32 "\t%" PRIu32 "\t%" PRIu32 "\n", e.name, e.offset, e.size, e.stored_size);
    return exit_ok;
}

int run_get(const std::vector<std::string>& a)
{
    if (a.size() != 3)
        return usage(dat_cmd);
    archive_in in;
    if (!open_archive(a[0], &in))
        return exit_failure;
    bool held = false;
    for (const auto& e : entries_of(in.d.get()))
        held |= e.name == a[1];
    if (!held)
        return fail(a[0], "no member " + shown(a[1]));
    std::vector<std::uint8_t> bytes;
    if (!read_member(in.d.get(), a[1], &bytes))
        return fail(a[0], "member " + shown(a[1]) + " cannot be read");
    std::string err;
    if (!write_file(a[2], bytes.data(), bytes.size(), &err))
        return fail(a[2], err);
    return exit_ok;
}

// Writes DIR/NAME as a new file. Whatever DIR already holds under that name goes
// first: writing through a link there would change a file outside DIR.
bool replace_file(const fs::path& path, const std::uint8_t* data, std::size_t n, std::string* err)
{
    std::error_code ec;
    fs::remove(path, ec);  // a link itself, never its target
    if (ec) {
        *err = ec.message();
        return false;
    }
    return write_file(path.string(), data, n, err);
}

int run_extract(const std::vector<std::string>& a)
{
    if (a.size() != 2)
        return usage(dat_cmd);
    archive_in in;
    if (!open_archive(a[0], &in))
        return exit_failure;
    const auto entries = entries_of(in.d.get());

    // Every name is checked before anything is written.
    bool refused = false;
    std::set<std::string> seen;
    for (const auto& e : entries) {
        std::string why;
        if (!safe_name(e.name, &why)) {
            std::fprintf(stderr, "zqtool: %s: member %s refused: %s\n", a[0].c_str(), shown(e.name).c_str(),
                         why.c_str());
            refused = true;
        } else if (!seen.insert(e.name).second) {
            std::fprintf(stderr, "zqtool: %s: member name %s occurs more than once; only the first can be read\n",
                         a[0].c_str(), shown(e.name).c_str());
            refused = true;
        }
    }
    if (refused)
        return fail(a[0], "nothing extracted");

    const fs::path dir(a[1]);
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec)
        return fail(a[1], ec.message());
    std::string order, err;
    for (const auto& e : entries) {
        std::vector<std::uint8_t> bytes;
        if (!read_member(in.d.get(), e.name, &bytes))
            return fail(a[0], "member " + shown(e.name) + " cannot be read");
        const fs::path path = dir / e.name;
        if (!replace_file(path, bytes.data(), bytes.size(), &err))
            return fail(path.string(), err);
        order += e.name;
        order += '\n';
    }
    const fs::path path = dir / order_file;
    if (!replace_file(path, reinterpret_cast<const std::uint8_t*>(order.data()), order.size(), &err))
        return fail(path.string(), err);
    return exit_ok;
}

// The member names of a folder for create, in archive order; false after a message.
bool names_for_create(const std::string& dir_arg, std::vector<std::string>* names)
{
    const fs::path dir(dir_arg);
    std::error_code ec;
    std::set<std::string> files;
    bool ok = true;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        std::string name = it->path().filename().string();
        if (name == order_file)
            continue;
        if (!it->is_regular_file()) {
            fail((dir / name).string(), "not a regular file");
            ok = false;
        }
        files.insert(name);
    }
    if (ec) {
        fail(dir_arg, ec.message());
        return false;
    }

    if (fs::exists(dir / order_file)) {
        std::vector<std::uint8_t> text;
        std::string err, order_path = (dir / order_file).string();
        if (!read_file(order_path, text, &err)) {
            fail(order_path, err);
            return false;
        }
        std::string s(text.begin(), text.end());
        std::set<std::string> listed;
        for (std::size_t at = 0; at < s.size();) {
            std::size_t nl = s.find('\n', at);
            std::string name = s.substr(at, nl == std::string::npos ? std::string::npos : nl - at);
            at = nl == std::string::npos ? s.size() : nl + 1;
            if (!listed.insert(name).second) {
                fail(order_path, "lists " + shown(name) + " twice");
                ok = false;
            } else if (!files.count(name)) {
                fail(order_path, "lists " + shown(name) + ", which is not in the folder");
                ok = false;
            }
            names->push_back(name);
        }
        for (const auto& f : files)
            if (!listed.count(f)) {
                fail(order_path, "does not list " + shown(f));
                ok = false;
            }
    } else {
        names->assign(files.begin(), files.end());  // std::string orders by unsigned bytes
    }
    for (const auto& n : *names) {
        std::string why;
        if (!safe_name(n, &why)) {
            fail(dir_arg, "member name " + shown(n) + " refused: " + why);
            ok = false;
        }
    }
    return ok;
}

int run_create(const std::vector<std::string>& a)
{
    std::int64_t keys = 0;
    std::size_t at = 0;
    if (a.size() == 4 && a[0] == "--keys") {
        if (!parse_number(a[1], 0, zqa1_key_sets - 1, &keys))
            return usage(dat_cmd);
        at = 2;
    }
    if (a.size() != at + 2)
        return usage(dat_cmd);
    const std::string& path = a[at];
    const std::string& dir = a[at + 1];
    std::vector<std::string> names;
    if (!names_for_create(dir, &names))
        return exit_failure;

    vfile* file = vfopen(path.c_str(), "w+b");
    if (!file)
        return fail(path, std::strerror(errno));
    // A half-built archive is removed rather than left looking like a finished one.
    auto give_up = [&](dat* d, const std::string& what, const std::string& why) {
        if (d)
            closedat(d);
        vclose(file);
        std::remove(path.c_str());
        return fail(what, why);
    };
    dat* d = openzqa1(file);
    if (!d)
        return give_up(nullptr, path, "out of memory");
    zqa1_set_header_keys(d, static_cast<std::int32_t>(keys));
    for (const auto& n : names) {
        std::string src = (fs::path(dir) / n).string(), err;
        std::vector<std::uint8_t> bytes;
        if (!read_file(src, bytes, &err))
            return give_up(d, src, err);
        if (bytes.size() > largest_member)
            return give_up(d, src, "larger than 2 GiB");
        vfile* m = fopendat(d, n.c_str(), dat_mode_create_write);
        if (!m)
            return give_up(d, path, "cannot add member " + shown(n));
        auto size = static_cast<std::uint32_t>(bytes.size());
        bool wrote = size == 0 || vwrite(bytes.data(), 1, size, m) == size;
        if (vclose(m) != 0 || !wrote)
            return give_up(d, path, "cannot store member " + shown(n));
    }
    std::int32_t closed = closedat(d);
    if (vclose(file) != 0 || closed != 0) {
        std::remove(path.c_str());
        return fail(path, "cannot write the archive");
    }
    return exit_ok;
}

int run_verify(const std::vector<std::string>& a)
{
    if (a.size() != 1)
        return usage(dat_cmd);
    archive_in in;
    if (!open_archive(a[0], &in))
        return exit_failure;
    int problems = 0;
    auto problem = [&](const std::string& what) {
        std::printf("%s\n", what.c_str());
        ++problems;
    };
    const auto entries = entries_of(in.d.get());
    zqa1_table_info t{};
    zqa1_get_table_info(in.d.get(), &t);
    const std::string file = a[0] + ": ";

    if (t.decoded != t.size)
        problem(file + "table decodes to " + std::to_string(t.decoded) + " bytes, header gives " +
                std::to_string(t.size));
    else if (t.parsed != t.decoded)
        problem(file + "table has " + std::to_string(t.decoded - t.parsed) + " bytes after its last record");
    const std::uint32_t first = entries.empty() ? t.offset : entries[0].offset;
    if (first > zqa1_header_size)
        problem(file + "bytes " + std::to_string(zqa1_header_size) + " to " + std::to_string(first) +
                " belong to no member");

    std::set<std::string> seen;
    for (const auto& e : entries) {
        const std::string who = file + "member " + shown(e.name) + ": ";
        if (!seen.insert(e.name).second) {
            problem(who + "name occurs more than once; only the first can be read");
            continue;
        }
        if (e.offset < zqa1_header_size)
            problem(who + "offset " + std::to_string(e.offset) + " lies inside the header");
        std::vector<std::uint8_t> bytes;
        if (!read_member(in.d.get(), e.name, &bytes))
            problem(who + "cannot be read");
        else if (bytes.size() != e.size)
            problem(who + "decodes to " + std::to_string(bytes.size()) + " bytes, recorded " + std::to_string(e.size));
    }
    return problems ? exit_failure : exit_ok;
}

int run_dat(const std::vector<std::string>& a)
{
    if (a.empty())
        return usage(dat_cmd);
    const std::vector<std::string> rest(a.begin() + 1, a.end());
    if (a[0] == "list")
        return run_list(rest);
    if (a[0] == "get")
        return run_get(rest);
    if (a[0] == "extract")
        return run_extract(rest);
    if (a[0] == "create")
        return run_create(rest);
    if (a[0] == "verify")
        return run_verify(rest);
    return usage(dat_cmd);
}

}  // namespace
}  // namespace zqtool
