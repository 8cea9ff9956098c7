// zqtool dat list / get / extract / create / verify: ZQA1 archives for authors.
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "archive/zqa1.h"
#include "archive/zqa1_tool.h"
#include "archive/zqdat.h"
#include "tools/gamefiles.h"
#include "tools/zqtool.h"
#include "vfile/vfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zqtool {
namespace {

namespace fs = std::filesystem;

// Written by extract and read by create: the member names in table order, one a line.
const char* const order_file = ".zqa1-order";
// A member is read whole into memory and offsets are signed 32-bit in the format's I/O.
inline constexpr std::uintmax_t largest_member = INT32_MAX;

using gamefiles::shown;

// A name as dat list prints it: control bytes as \xHH and a backslash doubled, so
// that every line is one member and no name can pass for another.
std::string listed(const char* name)
{
    std::string s;
    for (const char* c = name; *c; ++c) {
        const auto b = static_cast<unsigned char>(*c);
        if (b < 0x20 || b == 0x7F) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02X", b);
            s += buf;
        } else if (b == '\\') {
            s += "\\\\";
        } else {
            s += static_cast<char>(b);
        }
    }
    return s;
}

std::string upper(std::string s)
{
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return s;
}

// Whether name can be one file directly inside a folder, here and on Windows; the
// reason when it cannot.
bool safe_name(const std::string& name, std::string* why)
{
    // Device names: Windows opens the device for them, whatever the folder, also
    // with an extension and whatever their case.
    static const char* const devices[] = {"CON",  "PRN",  "AUX",  "NUL",  "COM0",   "COM1",    "COM2",  "COM3",
                                          "COM4", "COM5", "COM6", "COM7", "COM8",   "COM9",    "LPT0",  "LPT1",
                                          "LPT2", "LPT3", "LPT4", "LPT5", "LPT6",   "LPT7",    "LPT8",  "LPT9",
                                          "CONIN$", "CONOUT$", "CLOCK$"};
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
    // Windows takes a device name with any extension, and with spaces before it.
    std::string base = name.substr(0, name.find('.'));
    while (!base.empty() && base.back() == ' ')
        base.pop_back();
    base = upper(base);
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
        fail(path, zqa1_table_too_large(a->file.get()) ? "entry table too large for the file" : "not a readable archive");
        return false;
    }
    return true;
}

std::uint32_t entry_count(dat* d) { return static_cast<std::uint32_t>(std::max(zqa1_count(d), 0)); }

zqa1_entry_info entry(dat* d, std::uint32_t i)
{
    zqa1_entry_info e{};
    zqa1_entry_at(d, i, &e);
    return e;
}

// The decoded bytes of the first member of that name; false if it does not open.
bool read_member(dat* d, const std::string& name, std::vector<std::uint8_t>* out)
{
    vfile_ptr m(fopendat(d, name.c_str(), DAT_MODE_READ));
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
        return usage("dat");
    archive_in in;
    if (!open_archive(a.back(), &in))
        return exit_failure;
    if (keys) {
        std::int32_t set = zqa1_get_header_keys(in.d.get());
        std::printf("keys\t%" PRId32 "\t%s\n", set, zqa1_header_key_names[set]);
    }
    for (std::uint32_t i = 0, n = entry_count(in.d.get()); i < n; ++i) {
        const zqa1_entry_info e = entry(in.d.get(), i);
        std::printf("%s\t%" PRIu32 "\t%" PRIu32 "\t%" PRIu32 "\n", listed(e.name).c_str(), e.offset, e.size,
                    e.stored_size);
    }
    return exit_ok;
}

int run_get(const std::vector<std::string>& a)
{
    if (a.size() != 3)
        return usage("dat");
    archive_in in;
    if (!open_archive(a[0], &in))
        return exit_failure;
    if (zqa1_find(in.d.get(), a[1].c_str()) < 0)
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

// Whether writing at would replace the file the archive is read from. A link at
// that place is replaced, not written through, so only the file itself counts.
bool is_the_archive(const fs::path& at, const std::string& archive)
{
    std::error_code ec;
    const fs::file_status st = fs::symlink_status(at, ec);
    if (ec || !fs::exists(st) || fs::is_symlink(st))
        return false;
    return fs::equivalent(at, archive, ec);
}

int run_extract(const std::vector<std::string>& a)
{
    if (a.size() != 2)
        return usage("dat");
    archive_in in;
    if (!open_archive(a[0], &in))
        return exit_failure;
    dat* d = in.d.get();
    const std::uint32_t count = entry_count(d);
    const fs::path dir(a[1]);

    // Every name is checked before anything is written.
    bool refused = false;
    auto refuse = [&](const char* name, const std::string& why) {
        std::fprintf(stderr, "zqtool: %s: member %s refused: %s\n", a[0].c_str(), shown(name).c_str(), why.c_str());
        refused = true;
    };
    // Windows and macOS take names that differ only in case for one file.
    std::map<std::string, std::string> folded;
    for (std::uint32_t i = 0; i < count; ++i) {
        const char* name = entry(d, i).name;
        std::string why;
        if (!safe_name(name, &why)) {
            refuse(name, why);
        } else if (zqa1_find(d, name) != static_cast<std::int32_t>(i)) {
            refuse(name, "the name occurs more than once; only the first can be read");
        } else if (auto [at, fresh] = folded.emplace(upper(name), name); !fresh) {
            refuse(name, "differs only in case from " + shown(at->second) + ", which would be the same file on Windows");
        } else if (is_the_archive(dir / name, a[0])) {
            refuse(name, "its file in " + a[1] + " is the archive being read");
        }
    }
    if (is_the_archive(dir / order_file, a[0])) {
        std::fprintf(stderr, "zqtool: %s: %s is the archive being read\n", a[0].c_str(), (dir / order_file).c_str());
        refused = true;
    }
    if (refused)
        return fail(a[0], "nothing extracted");

    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec)
        return fail(a[1], ec.message());
    std::string order, err;
    std::vector<std::uint8_t> bytes;
    std::uint32_t short_members = 0;
    for (std::uint32_t i = 0; i < count; ++i) {
        const zqa1_entry_info e = entry(d, i);
        if (!read_member(d, e.name, &bytes))
            return fail(a[0], "member " + shown(e.name) + " cannot be read");
        // Written all the same: the folder then holds what the archive holds.
        if (bytes.size() != e.size) {
            std::fprintf(stderr, "zqtool: %s: member %s decodes to %zu bytes, recorded %" PRIu32 "\n", a[0].c_str(),
                         shown(e.name).c_str(), bytes.size(), e.size);
            ++short_members;
        }
        const fs::path path = dir / e.name;
        if (!replace_file(path, bytes.data(), bytes.size(), &err))
            return fail(path.string(), err);
        order += e.name;
        order += '\n';
    }
    const fs::path path = dir / order_file;
    if (!replace_file(path, reinterpret_cast<const std::uint8_t*>(order.data()), order.size(), &err))
        return fail(path.string(), err);
    if (short_members)
        return fail(a[0], std::to_string(short_members) + " member(s) shorter than recorded");
    return exit_ok;
}

// What a file of the folder is, for create. Its kind and size come from stat (links
// followed) before anything is read.
struct file_facts {
    bool ok;
    std::string why;  // when not ok
    dev_t dev;
    ino_t ino;
};

std::string kind_of(mode_t m)
{
    if (S_ISDIR(m))
        return "a directory";
    if (S_ISFIFO(m))
        return "a FIFO";
    if (S_ISCHR(m) || S_ISBLK(m))
        return "a device";
    if (S_ISSOCK(m))
        return "a socket";
    return "an unusual kind of file";
}

std::string size_text(std::uint64_t limit)
{
    return limit == largest_member ? "2 GiB" : std::to_string(limit >> 20) + " MiB";
}

file_facts facts_of(const struct stat& st, std::uint64_t limit)
{
    if (!S_ISREG(st.st_mode))
        return {false, "not a regular file: " + kind_of(st.st_mode), st.st_dev, st.st_ino};
    if (static_cast<std::uint64_t>(st.st_size) > limit)
        return {false, "larger than " + size_text(limit) + ", the most a member can hold", st.st_dev, st.st_ino};
    return {true, "", st.st_dev, st.st_ino};
}

std::string open_error(int e) { return e == ELOOP ? "a loop of symbolic links" : std::strerror(e); }

file_facts check_file(const std::string& path, std::uint64_t limit)
{
    struct stat st{};
    if (::stat(path.c_str(), &st) != 0)
        return {false, open_error(errno), 0, 0};
    return facts_of(st, limit);
}

// Reads a regular file of at most limit bytes whole. Anything else (a FIFO, a
// device, a directory, a link to one, a loop of links) is refused without reading:
// the open does not wait for a FIFO's writer, and the kind and size are taken from
// the open file before its first byte is read.
bool read_regular(const std::string& path, std::uint64_t limit, std::vector<std::uint8_t>* out, std::string* err)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        *err = open_error(errno);
        return false;
    }
    struct fd_closer {
        int fd;
        ~fd_closer() { ::close(fd); }
    } closer{fd};
    struct stat st{};
    if (::fstat(fd, &st) != 0) {
        *err = std::strerror(errno);
        return false;
    }
    const file_facts f = facts_of(st, limit);
    if (!f.ok) {
        *err = f.why;
        return false;
    }
    out->resize(static_cast<std::size_t>(st.st_size));
    std::size_t got = 0;
    while (got < out->size()) {
        const ssize_t n = ::read(fd, out->data() + got, out->size() - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            *err = std::strerror(errno);
            return false;
        }
        if (n == 0)
            break;
        got += static_cast<std::size_t>(n);
    }
    // A file that changed its length under the read is not the file that was checked.
    std::uint8_t more;
    if (got != out->size() || ::read(fd, &more, 1) > 0) {
        *err = "changed while being read";
        return false;
    }
    return true;
}

// The order file is a list of names: far below this.
inline constexpr std::uint64_t largest_order_file = 64u << 20;

struct create_plan {
    std::vector<std::string> names;  // archive order
    std::vector<file_facts> files;   // the folder's files, the order file included
};

// The member names of a folder for create, in archive order; false after a message.
bool names_for_create(const std::string& dir_arg, create_plan* plan)
{
    const fs::path dir(dir_arg);
    std::error_code ec;
    std::set<std::string> files;
    bool ok = true;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        std::string name = it->path().filename().string();
        if (name == order_file)
            continue;
        const file_facts f = check_file((dir / name).string(), largest_member);
        if (!f.ok) {
            fail((dir / name).string(), f.why);
            ok = false;
        }
        plan->files.push_back(f);
        files.insert(name);
    }
    if (ec) {
        fail(dir_arg, ec.message());
        return false;
    }

    // A link there counts, even one that leads nowhere: the folder then has an order file that cannot be read.
    std::vector<std::string>* names = &plan->names;
    if (fs::exists(fs::symlink_status(dir / order_file, ec))) {
        std::vector<std::uint8_t> text;
        std::string err, order_path = (dir / order_file).string();
        const file_facts f = check_file(order_path, largest_order_file);
        if (!f.ok || !read_regular(order_path, largest_order_file, &text, &err)) {
            fail(order_path, f.ok ? err : f.why);
            return false;
        }
        plan->files.push_back(f);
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

// The archive must not be made inside DIR, where the next create would take it for
// a member, nor over one of the files it is made from (through a link or another name).
bool output_is_apart(const std::string& path, const std::string& dir, const create_plan& plan)
{
    std::error_code ec;
    if (fs::equivalent(fs::absolute(path, ec).parent_path(), dir, ec)) {
        fail(path, "lies inside " + dir + ", among the members; write the archive elsewhere");
        return false;
    }
    struct stat st{};
    if (::stat(path.c_str(), &st) != 0)
        return true;  // a new file
    if (!S_ISREG(st.st_mode)) {
        fail(path, "not a regular file: " + kind_of(st.st_mode));
        return false;
    }
    for (const file_facts& f : plan.files)
        if (f.ok && f.dev == st.st_dev && f.ino == st.st_ino) {
            fail(path, "is one of the files in " + dir + "; write the archive elsewhere");
            return false;
        }
    return true;
}

int run_create(const std::vector<std::string>& a)
{
    std::int64_t keys = 0;
    std::size_t at = 0;
    if (a.size() == 4 && a[0] == "--keys") {
        if (!parse_number(a[1], 0, zqa1_key_sets - 1, &keys))
            return usage("dat");
        at = 2;
    }
    if (a.size() != at + 2)
        return usage("dat");
    const std::string& path = a[at];
    const std::string& dir = a[at + 1];
    create_plan plan;
    if (!names_for_create(dir, &plan) || !output_is_apart(path, dir, plan))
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
    std::vector<std::uint8_t> bytes;
    for (const auto& n : plan.names) {
        std::string src = (fs::path(dir) / n).string(), err;
        if (!read_regular(src, largest_member, &bytes, &err))
            return give_up(d, src, err);
        vfile* m = fopendat(d, n.c_str(), DAT_MODE_CREATE_WRITE);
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
        return usage("dat");
    archive_in in;
    if (!open_archive(a[0], &in))
        return exit_failure;
    int problems = 0;
    auto problem = [&](const std::string& what) {
        std::printf("%s\n", what.c_str());
        ++problems;
    };
    dat* d = in.d.get();
    const std::uint32_t count = entry_count(d);
    zqa1_table_info t{};
    zqa1_get_table_info(d, &t);
    const std::string file = a[0] + ": ";

    if (t.decoded != t.size)
        problem(file + "table decodes to " + std::to_string(t.decoded) + " bytes, header gives " +
                std::to_string(t.size));
    else if (t.parsed != t.decoded)
        problem(file + "table has " + std::to_string(t.decoded - t.parsed) + " bytes after its last record");
    const std::uint32_t first = count == 0 ? t.offset : entry(d, 0).offset;
    if (first > zqa1_header_size)
        problem(file + "bytes " + std::to_string(zqa1_header_size) + " to " + std::to_string(first) +
                " belong to no member");

    std::vector<std::uint8_t> bytes;
    for (std::uint32_t i = 0; i < count; ++i) {
        const zqa1_entry_info e = entry(d, i);
        const std::string who = file + "member " + shown(e.name) + ": ";
        if (zqa1_find(d, e.name) != static_cast<std::int32_t>(i)) {
            problem(who + "name occurs more than once; only the first can be read");
            continue;
        }
        if (e.offset < zqa1_header_size)
            problem(who + "offset " + std::to_string(e.offset) + " lies inside the header");
        if (!read_member(d, e.name, &bytes))
            problem(who + "cannot be read");
        else if (bytes.size() != e.size)
            problem(who + "decodes to " + std::to_string(bytes.size()) + " bytes, recorded " + std::to_string(e.size));
    }
    return problems ? exit_failure : exit_ok;
}

}  // namespace

int run_dat(const std::vector<std::string>& a)
{
    if (a.empty())
        return usage("dat");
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
    return usage("dat");
}

}  // namespace zqtool
