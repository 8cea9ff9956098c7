// The payload manifest parser over any text: no crash, and whatever it accepts
// is a well-formed payload whose run writes only plain, distinct files of the game
// folder, and that reads back the same once written out again.
#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>

#include "fuzz/fuzz_support.h"
#include "patch/run_internal.h"
#include "tools/payload/manifest.h"

namespace {

constexpr std::size_t max_input = 1 << 16;

using fuzz_support::broken;

// A field of any bytes but NUL; quoting lets it hold blanks, quotes and line feeds.
bool is_field(const std::string& s) { return s.find('\0') == std::string::npos; }

bool is_path(const std::string& s) { return !s.empty() && is_field(s); }

// Windows compares file names ignoring case.
std::string folded(std::string s)
{
    for (char& c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

bool same(const payload::manifest& a, const payload::manifest& b)
{
    auto same_patches = [](const std::vector<payload::patch_line>& x, const std::vector<payload::patch_line>& y) {
        return std::equal(x.begin(), x.end(), y.begin(), y.end(),
                          [](auto& p, auto& q) { return p.name == q.name && p.path == q.path; });
    };
    return a.banner_path == b.banner_path && same_patches(a.ext, b.ext) && same_patches(a.dat, b.dat) &&
           std::equal(a.fonts.begin(), a.fonts.end(), b.fonts.begin(), b.fonts.end(), [](auto& p, auto& q) {
               return p.name == q.name && p.filename == q.filename && p.path == q.path;
           });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size > max_input)
        return 0;
    std::string text(reinterpret_cast<const char*>(data), size);
    payload::manifest m;
    payload::parse_error err;
    if (!payload::parse_manifest(text, m, &err)) {
        if (err.message.empty() || err.line < 0)
            broken("a refusal without a line or a cause");
        return 0;
    }
    if (m.banner_line <= 0 || !is_path(m.banner_path))
        broken("accepted without a banner");
    std::string why;
    for (auto& e : m.ext)
        if (!payload::plain_file_name(e.name, &why) || !is_path(e.path) || e.name[0] == '.')
            broken("bad ext entry");
    for (std::size_t i = 0; i < m.dat.size(); ++i) {
        if (!is_field(m.dat[i].name) || !is_path(m.dat[i].path))
            broken("bad dat entry");
        // The run's binary search needs strictly ascending names.
        if (i > 0 && std::strcmp(m.dat[i - 1].name.c_str(), m.dat[i].name.c_str()) >= 0)
            broken("dat entries not sorted and unique");
    }
    for (auto& f : m.fonts)
        if (f.name.empty() || !is_field(f.name) || !payload::plain_file_name(f.filename, &why) || !is_path(f.path))
            broken("bad font entry");
    // Nothing the run writes may land on a file it reads or on another output.
    std::set<std::string> reads{"custom.exe", "zq10.exe", "zq10.dat"}, writes{"zq10e.dat"};
    for (auto& e : m.ext)
        reads.insert(folded(e.name));
    for (auto& e : m.ext) {
        std::string out(e.name.size() + patchext_name_extra, '\0');
        patchext_output_name(e.name.c_str(), out.data());
        out = folded(out.c_str());
        if (reads.count(out) || !writes.insert(out).second)
            broken("an ext entry writes over a file the run reads or writes");
        if ((out == "custom_e.exe" && folded(e.name) != "custom.exe") ||
            (out == "zq10e.exe" && folded(e.name) != "zq10.exe"))
            broken("an ext entry writes the output of a game executable");
    }
    for (auto& f : m.fonts) {
        std::string name = folded(f.filename);
        if (reads.count(name) || !writes.insert(name).second || name == "custom_e.exe" || name == "zq10e.exe")
            broken("a font is written over a file the run reads or writes");
    }
    for (auto& e : m.ext)
        if (writes.count(folded(e.name)) || folded(e.name) == "custom_e.exe" || folded(e.name) == "zq10e.exe")
            broken("an ext entry reads a file the run writes");

    payload::manifest again;
    if (!payload::parse_manifest(payload::format_manifest(m), again, &err) || !same(m, again))
        broken("written-out manifest does not read back the same");
    return 0;
}
