/*
 * Turns payload.txt text into a manifest and back. parse_manifest splits each line into plain or
 * quoted fields with split_fields, matches the first field against the keyword table, checks the
 * field count and per-kind duplicates, then hands the whole result to check_run_names before
 * sorting the dat entries. Every error goes through fail, so the caller gets only the first
 * failing line and its message. format_manifest and quote_field write fields that split_fields
 * reads back to the same bytes.
 */
#include "tools/payload/manifest.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <set>

#include "patch/folder.h"
#include "patch/run_internal.h"

namespace payload {

namespace {

// '\n' is not a blank because parse_manifest has already cut the text at it; '\r' is, so a line
// ending in CRLF parses like one ending in LF.
bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

// Returns -1 for any byte that is not a hex digit, so callers test for >= 0; both letter cases are
// accepted.
int hex_digit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// The fields of one line, plain or quoted; false with the reason when a quoted
// field is broken.
bool split_fields(const std::string& line, std::vector<std::string>& fields, std::string* why)
{
    // The vector is reused by parse_manifest across lines, so it is emptied first.
    fields.clear();
    std::size_t i = 0;
    const std::size_t n = line.size();
    for (;;) {
        while (i < n && is_blank(line[i]))
            ++i;
        if (i == n)
            return true;
        // A plain field runs to the next blank and keeps quotes that are not its first byte: a"b
        // is the three bytes a, " and b.
        if (line[i] != '"') {
            std::size_t start = i;
            while (i < n && !is_blank(line[i]))
                ++i;
            fields.push_back(line.substr(start, i - start));
            continue;
        }
        std::string f;
        for (++i;;) {
            if (i == n)
                return *why = "a quoted field without its closing quote", false;
            char c = line[i++];
            if (c == '"')
                break;
            if (c != '\\') {
                f += c;
                continue;
            }
            // A backslash as the last byte of the line reads as '\0' here, which matches no escape
            // and falls to the error below.
            char e = i < n ? line[i++] : '\0';
            if (e == '"' || e == '\\') {
                f += e;
            } else if (e == 'x' && i + 2 <= n && hex_digit(line[i]) >= 0 && hex_digit(line[i + 1]) >= 0) {
                int v = hex_digit(line[i]) * 16 + hex_digit(line[i + 1]);
                // A NUL is refused here as well as in parse_manifest's whole-text check, so no
                // decoded name can hold one.
                if (v == 0)
                    return *why = "\\x00 in a quoted field: names cannot hold a NUL byte", false;
                f += static_cast<char>(v);
                i += 2;
            } else {
                return *why = "a backslash in a quoted field that is not \\\", \\\\ or \\xHH", false;
            }
        }
        // The closing quote must end the line or be followed by a blank: "a"b is refused rather
        // than read as two fields.
        if (i < n && !is_blank(line[i]))
            return *why = "no blank after the closing quote of a field", false;
        fields.push_back(std::move(f));
    }
}

// Always returns false so callers can write return fail(...); a null err only drops the message.
bool fail(parse_error* err, int line, std::string message)
{
    if (err) {
        err->line = line;
        err->message = std::move(message);
    }
    return false;
}

// fields counts the fields after the keyword, so a line must split into fields + 1 parts; usage is
// the text of the error when it does not.
struct keyword {
    const char* word;
    std::size_t fields;  // after the keyword
    const char* usage;
};

constexpr keyword keywords[] = {
    {"banner", 1, "banner FILE"},
    {"ext", 2, "ext NAME PATCHFILE"},
    {"dat", 2, "dat NAME PATCHFILE"},
    {"font", 3, "font NAME FILENAME FONTFILE"},
};

// Folds only ASCII A to Z; bytes at or above 0x80 are left as they are.
std::string lower(std::string s)
{
    for (char& c : s)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// The buffer is zero-filled and sized from the name plus patchext_name_extra; after the call it is
// cut at the first NUL, so only what patchext_output_name wrote up to its terminator is kept.
std::string output_name(const std::string& name)
{
    std::string out(name.size() + patchext_name_extra, '\0');
    patchext_output_name(name.c_str(), out.data());
    out.resize(std::strlen(out.c_str()));
    return out;
}

// A name for messages, with the bytes that would not print escaped.
std::string shown(const std::string& name) { return "'" + quote_field(name) + "'"; }

}  // namespace

// A field stays unquoted only if it is non-empty, does not start with a quote, and has no byte at
// or below 0x20 or equal to 0x7F; bytes from 0x80 up stay plain. Example: a b becomes "a b", a tab
// becomes "\x09", and the empty field becomes "".
std::string quote_field(const std::string& field)
{
    bool plain = !field.empty() && field[0] != '"';
    for (unsigned char c : field)
        plain = plain && c > 0x20 && c != 0x7F;
    if (plain)
        return field;
    std::string q = "\"";
    for (unsigned char c : field) {
        if (c == '"' || c == '\\') {
            q += '\\';
            q += static_cast<char>(c);
        } else if (c < 0x20 || c == 0x7F) {
            static const char digits[] = "0123456789ABCDEF";
            q += "\\x";
            q += digits[c >> 4];
            q += digits[c & 15];
        } else {
            q += static_cast<char>(c);
        }
    }
    return q + "\"";
}

bool plain_file_name(const std::string& name, std::string* why)
{
    // Compared after folding case, so con and Con are refused like CON.
    static const char* const devices[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$", "CLOCK$"};
    if (name.empty())
        return *why = "an empty name", false;
    // Any ".." is refused, not only a whole component: a..b fails too.
    if (name.find("..") != std::string::npos)
        return *why = "it holds \"..\"", false;
    for (unsigned char c : name) {
        if (c == '/' || c == '\\')
            return *why = "it holds a path separator", false;
        if (c == ':')
            return *why = "it holds ':', which names a drive or a stream on Windows", false;
        if (c < 0x20 || c == 0x7F)
            return *why = "it holds a control byte", false;
        // c cannot be 0 here, since control bytes returned above, so strchr never matches the
        // string's terminator.
        if (std::strchr("<>\"|?*", c))
            return *why = "it holds a character Windows reserves", false;
    }
    if (name.back() == '.' || name.back() == ' ')
        return *why = "it ends in a dot or a space, which Windows drops", false;
    // Windows opens the device for these, with any extension and trailing spaces.
    std::string base = name.substr(0, name.find('.'));
    // Spaces before the first dot are dropped: "nul .txt" gives the base "nul " and then "nul", a
    // device.
    while (!base.empty() && base.back() == ' ')
        base.pop_back();
    base = lower(base);
    bool device = false;
    for (const char* d : devices)
        device |= base == lower(d);
    // Only a four-byte base counts: COM1.log gives com1 and is refused, COM10 is allowed.
    if (base.size() == 4 && (base.starts_with("com") || base.starts_with("lpt")) && base[3] >= '0' && base[3] <= '9')
        device = true;
    if (device)
        return *why = "it is a device name on Windows", false;
    return true;
}

bool check_run_names(const manifest& m, parse_error* err)
{
    // Every file name the run opens, ignoring case, with what it is.
    struct use {
        int line;  // 0: the run's own name
        std::string what;
    };
    // Keys are lowercased names, so every check below ignores ASCII case; ext_lines catches
    // case-only duplicates such as A.EXE and a.exe, which parse_manifest's exact-byte set lets
    // through.
    std::map<std::string, use> reads, writes;
    std::map<std::string, int> ext_lines;
    for (const char* game : {"custom.exe", "zq10.exe", "zq10.dat"})
        reads[game] = {0, "a game file"};
    writes["zq10e.dat"] = {0, "the new archive"};
    // The only ext names allowed to write custom_e.exe and zq10e.exe: zq10e.exe is refused as the
    // output of any ext name but zq10.exe.
    const std::map<std::string, std::string> own_output = {{"custom.exe", "custom_e.exe"},
                                                           {"zq10.exe", "zq10e.exe"}};
    auto clash = [](const use& u) {
        return u.line ? u.what + " of line " + std::to_string(u.line) : u.what;
    };

    for (const patch_line& e : m.ext) {
        std::string why;
        if (!plain_file_name(e.name, &why))
            return fail(err, e.line, "ext name " + shown(e.name) + " is not a plain file name: " + why);
        if (e.name[0] == '.')
            return fail(err, e.line, "ext name " + shown(e.name) + " begins with '.'");
        std::string key = lower(e.name);
        if (auto twice = ext_lines.find(key); twice != ext_lines.end())
            return fail(err, e.line,
                        "ext name " + shown(e.name) + " is also the ext name of line " + std::to_string(twice->second));
        ext_lines[key] = e.line;
        // An ext name that is already a game file, such as custom.exe, keeps its game-file
        // description for later messages.
        if (!reads.count(key))
            reads[key] = {e.line, "ext name"};  // a game file stays one in messages
    }
    // Runs only after every ext name is in reads, so an output that equals the name of a later ext
    // line is caught as well as an earlier one.
    for (const patch_line& e : m.ext) {
        std::string out = output_name(e.name), key = lower(out);
        if (auto r = reads.find(key); r != reads.end())
            return fail(err, e.line, "ext name " + shown(e.name) + " would write " + shown(out) + ", which is " +
                                         (r->second.line ? "the " : "") + clash(r->second));
        if (auto w = writes.find(key); w != writes.end())
            return fail(err, e.line, "ext name " + shown(e.name) + " would write " + shown(out) + ", which is " +
                                         (w->second.line ? "the output of line " + std::to_string(w->second.line)
                                                         : w->second.what));
        for (const auto& [game, own] : own_output)
            if (key == own && lower(e.name) != game)
                return fail(err, e.line, "ext name " + shown(e.name) + " would write " + shown(out) +
                                             ", the output of " + game);
        // Later ext outputs and every font file name are checked against this entry.
        writes[key] = {e.line, "output"};
    }
    // Fonts are checked against all ext outputs and earlier fonts, so two fonts whose file names
    // differ only in case are refused.
    for (const font_line& f : m.fonts) {
        std::string why, key = lower(f.filename);
        if (!plain_file_name(f.filename, &why))
            return fail(err, f.line, "font file name " + shown(f.filename) + " is not a plain file name: " + why);
        // The run's temporary files and its lock: a leftover sweep would
        // remove the font, or the lock would hold the font's name.
        if (key.starts_with(folder_temp_prefix))
            return fail(err, f.line, "font file name " + shown(f.filename) + " begins with '" + folder_temp_prefix +
                                         "', which the run keeps for its temporary files and its lock");
        if (auto r = reads.find(key); r != reads.end())
            return fail(err, f.line, "font file name " + shown(f.filename) + " is " + (r->second.line ? "the " : "") +
                                         clash(r->second));
        if (auto w = writes.find(key); w != writes.end())
            return fail(err, f.line, "font file name " + shown(f.filename) + " is also " +
                                         (w->second.line ? "the " + clash(w->second) : w->second.what));
        for (const auto& [game, own] : own_output)
            if (key == own)
                return fail(err, f.line, "font file name " + shown(f.filename) + " is the output of " + game);
        writes[key] = {f.line, "font file name"};
    }
    // An input that the run itself writes would be read half-made or left over.
    for (const patch_line& e : m.ext) {
        // Runs after the font loop, so an ext name equal to any font file name is refused here.
        std::string key = lower(e.name);
        if (auto w = writes.find(key); w != writes.end())
            return fail(err, e.line, "ext name " + shown(e.name) + " is a file the run writes: " +
                                         (w->second.line ? "the " + clash(w->second) : w->second.what));
        for (const auto& [game, own] : own_output)
            if (key == own)
                return fail(err, e.line, "ext name " + shown(e.name) + " is a file the run writes: the output of " +
                                             game);
    }
    return true;
}

bool parse_manifest(const std::string& text, manifest& out, parse_error* err)
{
    // Reset first; on failure out keeps whatever entries were parsed before the failing line.
    out = manifest{};
    if (text.find('\0') != std::string::npos) {
        int line = 1 + static_cast<int>(std::count(text.begin(), text.begin() + text.find('\0'), '\n'));
        return fail(err, line, "NUL byte in the manifest");
    }
    std::set<std::string> ext_names, dat_names, font_names;
    std::vector<std::string> f;
    int line_no = 0;
    std::size_t pos = 0;
    // A last line without '\n' is still read; a final '\n' adds no empty line, since pos then
    // equals the size.
    while (pos < text.size()) {
        std::size_t end = text.find('\n', pos);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(pos, end - pos);
        pos = end + 1;
        ++line_no;

        std::size_t first = 0;
        while (first < line.size() && is_blank(line[first]))
            ++first;
        // Only a '#' as the first non-blank byte starts a comment; a quoted first field "#x" is
        // not one and fails as an unknown keyword.
        if (first == line.size() || line[first] == '#')
            continue;
        std::string why;
        // The line has a non-blank byte, so a successful split yields at least one field and f[0]
        // exists.
        if (!split_fields(line, f, &why))
            return fail(err, line_no, why);
        const keyword* k = nullptr;
        for (const keyword& candidate : keywords)
            if (f[0] == candidate.word)
                k = &candidate;
        if (!k)
            return fail(err, line_no, "unknown keyword " + shown(f[0]));
        if (f.size() != k->fields + 1)
            return fail(err, line_no, std::string("expected '") + k->usage + "'");
        // Paths and a font's name are never empty; a member name may be.
        if (f.back().empty())
            return fail(err, line_no, "an empty path");

        if (f[0] == "banner") {
            // banner_line is 0 until a banner is seen, as the header's manifest declares.
            if (out.banner_line)
                return fail(err, line_no,
                            "second banner line (the first is line " + std::to_string(out.banner_line) + ")");
            out.banner_path = f[1];
            out.banner_line = line_no;
        } else if (f[0] == "ext") {
            // Names are compared byte for byte here; ext names differing only in case are refused
            // later by check_run_names, dat names are not.
            if (!ext_names.insert(f[1]).second)
                return fail(err, line_no, "duplicate ext name " + shown(f[1]));
            out.ext.push_back({f[1], f[2], line_no});
        } else if (f[0] == "dat") {
            if (!dat_names.insert(f[1]).second)
                return fail(err, line_no, "duplicate dat name " + shown(f[1]));
            out.dat.push_back({f[1], f[2], line_no});
        } else {
            // Only the font kind refuses an empty name; an empty ext name is refused by
            // plain_file_name, an empty dat name is accepted.
            if (f[1].empty())
                return fail(err, line_no, "an empty font name");
            if (!font_names.insert(f[1]).second)
                return fail(err, line_no, "duplicate font name " + shown(f[1]));
            out.fonts.push_back({f[1], f[2], f[3], line_no});
        }
    }
    if (!out.banner_line)
        return fail(err, 0, "no banner line");
    // check_run_names reads only ext and fonts, so sorting dat afterwards changes nothing it sees;
    // each entry keeps its own line number.
    if (!check_run_names(out, err))
        return false;
    // The run looks members up by binary search in byte order.
    std::sort(out.dat.begin(), out.dat.end(), [](const patch_line& a, const patch_line& b) {
        // strcmp compares the bytes as unsigned char and sees the whole name, since names hold no
        // NUL; dat names are unique, so the order is strict.
        return std::strcmp(a.name.c_str(), b.name.c_str()) < 0;
    });
    return true;
}

// The banner is written only when banner_line is set; dat entries come out in their stored sorted
// order, and line numbers are not written.
std::string format_manifest(const manifest& m)
{
    std::string s;
    if (m.banner_line)
        s += "banner " + quote_field(m.banner_path) + "\n";
    for (const patch_line& e : m.ext)
        s += "ext " + quote_field(e.name) + " " + quote_field(e.path) + "\n";
    for (const patch_line& e : m.dat)
        s += "dat " + quote_field(e.name) + " " + quote_field(e.path) + "\n";
    for (const font_line& f : m.fonts)
        s += "font " + quote_field(f.name) + " " + quote_field(f.filename) + " " + quote_field(f.path) + "\n";
    return s;
}

}  // namespace payload
