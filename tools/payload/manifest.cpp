#include "tools/payload/manifest.h"

#include <algorithm>
#include <cstring>
#include <set>

namespace payload {

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

std::vector<std::string> split_fields(const std::string& line)
{
    std::vector<std::string> fields;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && is_blank(line[i]))
            ++i;
        std::size_t start = i;
        while (i < line.size() && !is_blank(line[i]))
            ++i;
        if (i > start)
            fields.push_back(line.substr(start, i - start));
    }
    return fields;
}

bool fail(parse_error* err, int line, std::string message)
{
    if (err) {
        err->line = line;
        err->message = std::move(message);
    }
    return false;
}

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

}  // namespace

bool parse_manifest(const std::string& text, manifest& out, parse_error* err)
{
    out = manifest{};
    if (text.find('\0') != std::string::npos) {
        int line = 1 + static_cast<int>(std::count(text.begin(), text.begin() + text.find('\0'), '\n'));
        return fail(err, line, "NUL byte in the manifest");
    }
    std::set<std::string> ext_names, dat_names, font_names, font_files;
    int line_no = 0;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t end = text.find('\n', pos);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(pos, end - pos);
        pos = end + 1;
        ++line_no;

        std::vector<std::string> f = split_fields(line);
        if (f.empty() || f[0][0] == '#')
            continue;
        const keyword* k = nullptr;
        for (const keyword& candidate : keywords)
            if (f[0] == candidate.word)
                k = &candidate;
        if (!k)
            return fail(err, line_no, "unknown keyword '" + f[0] + "'");
        if (f.size() != k->fields + 1)
            return fail(err, line_no, std::string("expected '") + k->usage + "'");

        if (f[0] == "banner") {
            if (out.banner_line)
                return fail(err, line_no,
                            "second banner line (the first is line " + std::to_string(out.banner_line) + ")");
            out.banner_path = f[1];
            out.banner_line = line_no;
        } else if (f[0] == "ext") {
            // The output name goes in before the first '.', so a name needs a stem.
            if (f[1][0] == '.')
                return fail(err, line_no, "external file name '" + f[1] + "' begins with '.'");
            if (!ext_names.insert(f[1]).second)
                return fail(err, line_no, "duplicate ext name '" + f[1] + "'");
            out.ext.push_back({f[1], f[2], line_no});
        } else if (f[0] == "dat") {
            if (!dat_names.insert(f[1]).second)
                return fail(err, line_no, "duplicate dat name '" + f[1] + "'");
            out.dat.push_back({f[1], f[2], line_no});
        } else {
            if (!font_names.insert(f[1]).second)
                return fail(err, line_no, "duplicate font name '" + f[1] + "'");
            if (!font_files.insert(f[2]).second)
                return fail(err, line_no, "duplicate font file name '" + f[2] + "'");
            out.fonts.push_back({f[1], f[2], f[3], line_no});
        }
    }
    if (!out.banner_line)
        return fail(err, 0, "no banner line");
    // The run looks members up by binary search in byte order.
    std::sort(out.dat.begin(), out.dat.end(), [](const patch_line& a, const patch_line& b) {
        return std::strcmp(a.name.c_str(), b.name.c_str()) < 0;
    });
    return true;
}

std::string format_manifest(const manifest& m)
{
    std::string s;
    if (m.banner_line)
        s += "banner " + m.banner_path + "\n";
    for (const patch_line& e : m.ext)
        s += "ext " + e.name + " " + e.path + "\n";
    for (const patch_line& e : m.dat)
        s += "dat " + e.name + " " + e.path + "\n";
    for (const font_line& f : m.fonts)
        s += "font " + f.name + " " + f.filename + " " + f.path + "\n";
    return s;
}

}  // namespace payload
