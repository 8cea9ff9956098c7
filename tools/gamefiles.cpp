/*
 * Reads the game's files for the authoring tools: any file in chunks, or a regular file in one
 * sized read after its type and size are checked. A ZQA1 archive is opened through two handles,
 * one decoding members by name and one reading their stored bytes at the recorded offsets. A
 * translation folder is split into executables and either one archive or a folder of member files.
 * open_archive fills the entry table and name index that find, repeated, member_bytes and
 * same_member rely on, so it must succeed first. Each failure returns false with a message naming
 * the path, or the member through shown.
 */
#include "tools/gamefiles.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace gamefiles {

bool present(const fs::path& path)
{
    std::error_code ec;
    // symlink_status does not follow links, so a dangling link is present; a missing path or any
    // error gives false.
    return fs::symlink_status(path, ec).type() != fs::file_type::not_found && !ec;
}

bool read_whole(const fs::path& path, bytes* out, std::string* why)
{
    std::unique_ptr<std::FILE, file_closer> f(std::fopen(path.c_str(), "rb"));
    if (!f) {
        *why = std::strerror(errno);
        return false;
    }
    out->clear();
    // One read at the file's length when it can be told; chunks otherwise.
    if (std::fseek(f.get(), 0, SEEK_END) == 0) {
        long size = std::ftell(f.get());
        if (size > 0)
            out->reserve(static_cast<std::size_t>(size));
        std::rewind(f.get());
    }
    // Reads 64 KiB per fread. The loop ends at end of file or on an error, and ferror below tells
    // the two apart.
    std::uint8_t chunk[1 << 16];
    std::size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, f.get())) > 0)
        out->insert(out->end(), chunk, chunk + got);
    if (std::ferror(f.get())) {
        *why = "read error";
        return false;
    }
    return true;
}

bool read_regular_why(const fs::path& path, bytes* out, std::string* why)
{
    std::error_code ec;
    fs::file_status st = fs::status(path, ec);
    if (ec) {
        *why = ec.message();
        return false;
    }
    if (!fs::is_regular_file(st)) {
        *why = fs::is_directory(st) ? "a folder, not a file" : "not a regular file";
        return false;
    }
    // The size comes from metadata before the file is opened, so a file over largest_file is
    // refused without allocating for it.
    std::uintmax_t size = fs::file_size(path, ec);
    if (ec || size > largest_file) {
        *why = ec ? ec.message() : "larger than 2 GiB";
        return false;
    }
    std::unique_ptr<std::FILE, file_closer> f(std::fopen(path.c_str(), "rb"));
    if (!f) {
        *why = std::strerror(errno);
        return false;
    }
    out->resize(static_cast<std::size_t>(size));
    // One fread of the expected size: a short read shows a file that shrank, and the fgetc probe
    // that follows catches one that grew after file_size.
    std::size_t got = std::fread(out->data(), 1, out->size(), f.get());
    // A file that changed size under us is read again by the next run, not half-used.
    if (got != out->size() || std::fgetc(f.get()) != EOF || std::ferror(f.get())) {
        *why = "read error, or the file changed while it was read";
        return false;
    }
    return true;
}

bool read_regular(const fs::path& path, bytes* out, std::string* err)
{
    // Same result as read_regular_why, with the path prefixed, e.g. "dat/a.txt: a folder, not a
    // file".
    if (read_regular_why(path, out, err))
        return true;
    *err = path.string() + ": " + *err;
    return false;
}

std::string shown(const std::string& name)
{
    std::string s = "'";
    for (unsigned char c : name) {
        // Control bytes, DEL, backslash and the quote become \xHH, so a'b is shown as 'a\x27b'.
        // Bytes of 0x80 and up pass through unchanged.
        if (c < 0x20 || c == 0x7F || c == '\\' || c == '\'') {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02X", c);
            s += buf;
        } else {
            s += static_cast<char>(c);
        }
    }
    return s + "'";
}

std::int64_t archive::find(const std::string& name) const
{
    auto it = by_name.find(name);
    // When a name is repeated, its first table index is returned.
    return it == by_name.end() ? -1 : static_cast<std::int64_t>(it->second.front());
}

std::vector<std::string> archive::repeated() const
{
    std::vector<std::string> names;
    // by_name is a std::map, so the names come out in byte order.
    for (const auto& [name, at] : by_name)
        if (at.size() > 1)
            names.push_back(name);
    return names;
}

bool open_archive(const fs::path& path, archive* a, std::string* err)
{
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) {
        *err = path.string() + (present(path) ? ": not a regular file" : ": missing");
        return false;
    }
    a->path = path;
    // file feeds the ZQA1 decoder; raw is a plain FILE on the same path, used only by
    // stored_bytes.
    a->file.reset(vfopen(path.c_str(), "rb"));
    a->raw.reset(std::fopen(path.c_str(), "rb"));
    if (!a->file || !a->raw) {
        *err = path.string() + ": " + std::strerror(errno);
        return false;
    }
    a->d.reset(openzqa1(a->file.get()));
    if (!a->d) {
        *err = path.string() + (zqa1_table_too_large(a->file.get()) ? ": entry table too large for the file"
                                                                    : ": not a readable ZQA1 archive");
        return false;
    }
    std::int32_t n = zqa1_count(a->d.get());
    // A negative count from zqa1_count leaves the table empty.
    a->entries.assign(static_cast<std::size_t>(std::max(n, 0)), zqa1_entry_info{});
    for (std::uint32_t i = 0; i < a->entries.size(); ++i) {
        zqa1_entry_at(a->d.get(), i, &a->entries[i]);
        // Every index is kept under its name, so duplicates stay visible to repeated.
        a->by_name[a->entries[i].name].push_back(i);
    }
    return true;
}

bool member_bytes(archive& a, std::size_t i, bytes* out, std::string* err)
{
    const zqa1_entry_info& e = a.entries[i];
    vfile_ptr m(fopendat(a.d.get(), e.name, DAT_MODE_READ));
    if (!m) {
        *err = a.path.string() + ": member " + shown(e.name) + " cannot be read";
        return false;
    }
    out->resize(e.size);
    // A zero-size member skips the read. The one-byte read afterwards must return 0, so a member
    // that decodes to more than its recorded size also fails.
    std::uint32_t got = e.size ? vread(out->data(), 1, e.size, m.get()) : 0;
    std::uint8_t extra;
    if (got != e.size || vread(&extra, 1, 1, m.get()) != 0) {
        *err = a.path.string() + ": member " + shown(e.name) + " does not decode to its recorded size";
        return false;
    }
    return true;
}

namespace {

bool stored_bytes(archive& a, std::size_t i, bytes* out, std::string* err)
{
    const zqa1_entry_info& e = a.entries[i];
    out->resize(e.stored_size);
    // Seeks raw to the entry's offset and reads exactly stored_size bytes, without decoding.
    if (std::fseek(a.raw.get(), static_cast<long>(e.offset), SEEK_SET) != 0 ||
        std::fread(out->data(), 1, out->size(), a.raw.get()) != out->size()) {
        *err = a.path.string() + ": member " + shown(e.name) + ": stored bytes cannot be read";
        return false;
    }
    return true;
}

}  // namespace

bool same_member(archive& a, std::size_t i, archive& b, std::size_t j, bool* same, std::string* err)
{
    const zqa1_entry_info &x = a.entries[i], &y = b.entries[j];
    // Different decoded sizes settle the answer without reading any bytes.
    if (x.size != y.size) {
        *same = false;
        return true;
    }
    bytes p, q;
    // The scrambling depends on the name alone, so equal stored bytes decode alike.
    if (x.stored_size == y.stored_size && std::strcmp(x.name, y.name) == 0) {
        if (!stored_bytes(a, i, &p, err) || !stored_bytes(b, j, &q, err))
            return false;
        if (p == q) {
            *same = true;
            return true;
        }
    }
    // Stored bytes that differ, or a pair the shortcut does not cover, fall through to decoding
    // both members and comparing the results.
    if (!member_bytes(a, i, &p, err) || !member_bytes(b, j, &q, err))
        return false;
    *same = p == q;
    return true;
}

bool open_translation(const fs::path& dir, translation* t, std::vector<std::string>* problems, std::string* err)
{
    std::error_code ec;
    if (!fs::is_directory(dir, ec)) {
        *err = dir.string() + ": not a folder";
        return false;
    }
    t->dir = dir;
    for (int i = 0; i < 2; ++i)
        t->exe[i] = present(dir / game_exes[i]);
    t->has_archive = present(dir / archive_name);
    t->has_folder = present(dir / member_folder);
    if (t->has_archive && t->has_folder) {
        *err = dir.string() + ": holds both zq10.dat and dat/; give the translated archive in one form";
        return false;
    }
    if (t->has_archive)
        return open_archive(dir / archive_name, &t->arc, err);
    if (!t->has_folder)
        return true;
    const fs::path folder = dir / member_folder;
    if (!fs::is_directory(folder, ec)) {
        *err = folder.string() + ": not a folder";
        return false;
    }
    // An iteration error stops the loop and is reported after it as fatal.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::string name = it->path().filename().string();
        if (name == order_file)
            continue;
        // The type of what the entry points to, without opening it: a FIFO would block.
        std::error_code type_ec;
        // is_regular_file follows links. An entry that is not a regular file, or whose type cannot
        // be read, goes to problems instead of failing the call.
        if (!fs::is_regular_file(it->path(), type_ec))
            problems->push_back(it->path().string() + ": not a regular file");
        else
            t->files.push_back(name);
    }
    if (ec) {
        *err = folder.string() + ": " + ec.message();
        return false;
    }
    std::sort(t->files.begin(), t->files.end());  // std::string orders by unsigned bytes
    return true;
}

bool folder_member(const translation& t, const std::string& name, bytes* out, std::string* err)
{
    // The name is joined under dir/dat exactly as given.
    return read_regular(t.dir / member_folder / name, out, err);
}

}  // namespace gamefiles
