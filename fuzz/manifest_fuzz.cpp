// The payload manifest parser over any text: no crash, and whatever it accepts
// is a well-formed payload that reads back the same once written out again.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz/fuzz_support.h"
#include "tools/payload/manifest.h"

namespace {

constexpr std::size_t max_input = 1 << 16;

using fuzz_support::broken;

bool is_field(const std::string& s)
{
    if (s.empty())
        return false;
    for (char c : s)
        if (c == '\0' || c == '\n' || c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f')
            return false;
    return true;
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
    if (m.banner_line <= 0 || !is_field(m.banner_path))
        broken("accepted without a banner");
    for (auto& e : m.ext)
        if (!is_field(e.name) || !is_field(e.path) || e.name[0] == '.')
            broken("bad ext entry");
    for (std::size_t i = 0; i < m.dat.size(); ++i) {
        if (!is_field(m.dat[i].name) || !is_field(m.dat[i].path))
            broken("bad dat entry");
        // The run's binary search needs strictly ascending names.
        if (i > 0 && std::strcmp(m.dat[i - 1].name.c_str(), m.dat[i].name.c_str()) >= 0)
            broken("dat entries not sorted and unique");
    }
    for (auto& f : m.fonts)
        if (!is_field(f.name) || !is_field(f.filename) || !is_field(f.path))
            broken("bad font entry");

    payload::manifest again;
    if (!payload::parse_manifest(payload::format_manifest(m), again, &err) || !same(m, again))
        broken("written-out manifest does not read back the same");
    return 0;
}
