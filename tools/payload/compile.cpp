#include "tools/payload/compile.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <vector>

#include "codec/zq_lzss.h"
#include "patch/patch_internal.h"
#include "tools/gamefiles.h"
#include "tools/patchfile.h"
#include "tools/payload/manifest.h"
#include "vfile/vfile.h"

namespace payload {

namespace fs = std::filesystem;

namespace {

using bytes = std::vector<std::uint8_t>;

inline constexpr std::uint32_t checksum_limit = 1u << 24;  // checksums keep 24 bits
inline constexpr int bytes_per_line = 24;

std::string manifest_name(const std::string& dir) { return (fs::path(dir) / "payload.txt").string(); }

// A directory, FIFO or device named by the manifest is refused from its type,
// before it is opened: reading a FIFO would wait forever.
bool read_all(const fs::path& path, bytes& out, std::string* cause)
{
    if (gamefiles::read_regular_why(path, &out, cause))
        return true;
    *cause = "cannot be read: " + *cause;
    return false;
}

fs::path in_folder(const std::string& dir, const std::string& path)
{
    fs::path p(path);
    return p.is_absolute() ? p : fs::path(dir) / p;
}

// "payload/payload.txt:7: patches/a.zqp: not a patch file"
std::string where(const std::string& dir, int line, const std::string& file)
{
    std::string s = manifest_name(dir);
    if (line > 0)
        s += ":" + std::to_string(line);
    if (!file.empty())
        s += ": " + file;
    return s;
}

bool load_patch(const std::string& dir, const patch_line& e, loaded_patch& out, std::string* err)
{
    bytes file;
    std::string cause;
    if (!read_all(in_folder(dir, e.path), file, &cause)) {
        *err = where(dir, e.line, e.path) + ": " + cause;
        return false;
    }
    patchfile_header h;
    if (!patchfile_parse_header(file.data(), file.size(), &h, &cause)) {
        *err = where(dir, e.line, e.path) + ": " + cause;
        return false;
    }
    // vpatch would never accept a source against such a checksum.
    if (h.checksum >= checksum_limit) {
        *err = where(dir, e.line, e.path) + ": bad patch header (checksum wider than 24 bits)";
        return false;
    }
    // The installer checks every result against its CRC; a file without one
    // could only be applied unchecked.
    if (!h.has_target_crc) {
        *err = where(dir, e.line, e.path) + ": a ZQP1 patch file has no target CRC-32; make it again with zqtool diff";
        return false;
    }
    out.name = e.name;
    out.source_size = h.source_size;
    out.target_size = h.target_size;
    out.checksum = h.checksum;
    out.target_crc = h.target_crc;
    out.stream.assign(file.begin() + h.header_size, file.end());
    // A stream cut short still decodes, into a target padded with zeros.
    std::uint32_t produced = 0;
    std::int32_t r = patch_decode_memory(out.stream.data(), static_cast<std::uint32_t>(out.stream.size()), nullptr,
                                         h.source_size, nullptr, h.target_size, &produced);
    if (r != VPATCH_OK) {
        *err = where(dir, e.line, e.path) + ": the patch stream is damaged after " + std::to_string(produced) +
               " bytes of output";
        return false;
    }
    if (produced != h.target_size) {
        *err = where(dir, e.line, e.path) + ": the patch stream makes " + std::to_string(produced) +
               " bytes, not its target_size of " + std::to_string(h.target_size);
        return false;
    }
    return true;
}

bool load_font(const std::string& dir, const font_line& f, loaded_font& out, std::string* err)
{
    bytes font;
    std::string cause;
    if (!read_all(in_folder(dir, f.path), font, &cause)) {
        *err = where(dir, f.line, f.path) + ": " + cause;
        return false;
    }
    if (font.size() > INT32_MAX) {
        *err = where(dir, f.line, f.path) + ": font too large";
        return false;
    }
    // The run would write an empty file and call it a font.
    if (font.empty()) {
        *err = where(dir, f.line, f.path) + ": the font file is empty";
        return false;
    }
    auto n = static_cast<std::uint32_t>(font.size());
    vfile_ptr in(vmemopen(font.data(), n, VMEM_READ));
    vfile_ptr packed(vbufopen(VMEM_READ | VMEM_WRITE));
    if (!in || !packed || zq_lz(in.get(), packed.get()) != n) {
        *err = where(dir, f.line, f.path) + ": compression failed";
        return false;
    }
    std::uint32_t packed_size = 0;
    const std::uint8_t* p = vgetbuffer(packed.get(), &packed_size);
    out.packed.assign(p, p + packed_size);

    // The installer has no way to check the font, so check it here.
    vfile_ptr back_in(vmemopen(out.packed.data(), packed_size, VMEM_READ));
    vfile_ptr back(vbufopen(VMEM_READ | VMEM_WRITE));
    std::uint32_t back_size = 0;
    const std::uint8_t* b = nullptr;
    if (back_in && back && zq_unlz(back_in.get(), back.get(), n) == n)
        b = vgetbuffer(back.get(), &back_size);
    if (back_size != n || !b || std::memcmp(b, font.data(), n) != 0) {
        *err = where(dir, f.line, f.path) + ": compressed font does not decompress to the font";
        return false;
    }
    out.name = f.name;
    out.filename = f.filename;
    out.size = n;
    return true;
}

// A C++ string literal for any bytes: octal escapes are always three digits,
// so no following character can be taken into them.
std::string literal(const std::string& s)
{
    std::string out = "\"";
    for (unsigned char c : s) {
        if (c == '"' || c == '\\' || c == '?') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c >= 0x20 && c < 0x7F) {
            out += static_cast<char>(c);
        } else if (c == '\n') {
            out += "\\n\"\n    \"";
        } else {
            char esc[8];
            std::snprintf(esc, sizeof esc, "\\%03o", c);
            out += esc;
        }
    }
    return out + "\"";
}

// Arrays are named by their index in the table, never from a name: a name is
// data and goes into the code only as a string literal.
std::string identifier(const char* prefix, std::size_t index) { return prefix + std::to_string(index); }

std::string hex32(std::uint32_t v)
{
    char buf[9];
    std::snprintf(buf, sizeof buf, "%08X", static_cast<unsigned>(v));
    return buf;
}

void write_array(std::ostringstream& o, const std::string& id, const bytes& data)
{
    // An empty stream still needs an array of one element.
    o << "static const std::uint8_t " << id << "[" << (data.empty() ? 1 : data.size()) << "] = {";
    for (std::size_t i = 0; i < data.size(); ++i) {
        if (i % bytes_per_line == 0)
            o << "\n   ";
        o << ' ' << static_cast<unsigned>(data[i]) << ',';
    }
    o << (data.empty() ? "0};\n\n" : "\n};\n\n");
}

void write_table(std::ostringstream& o, const char* table, const std::vector<loaded_patch>& patches,
                 const std::vector<std::string>& ids)
{
    o << "const std::uint32_t " << table << "_size = " << patches.size() << ";\n";
    o << "const patch_entry " << table << "[" << (patches.empty() ? 1 : patches.size()) << "] = {\n";
    o << "    // name, data, data_size, source_size, target_size, checksum\n";
    for (std::size_t i = 0; i < patches.size(); ++i) {
        const loaded_patch& p = patches[i];
        o << "    {" << literal(p.name) << ", " << ids[i] << ", " << p.stream.size() << "u, " << p.source_size
          << "u, " << p.target_size << "u, " << p.checksum << "u},\n";
    }
    o << "};\n";
    o << "const std::uint32_t " << table << "_crc[" << (patches.empty() ? 1 : patches.size()) << "] = {";
    for (std::size_t i = 0; i < patches.size(); ++i)
        o << (i % 6 == 0 ? "\n   " : "") << " 0x" << hex32(patches[i].target_crc) << "u,";
    o << (patches.empty() ? "0};\n\n" : "\n};\n\n");
}

std::string patchdata_source(const loaded_payload& p)
{
    // Nothing from the folder's path goes into the code: a path may hold any byte.
    std::ostringstream o;
    o << "// Generated by zqtool payload from a payload folder; do not edit.\n"
      << "// Module patchdata: the patch tables, their streams and the banner.\n"
      << "#include <cstdint>\n\n#include \"patch/patch.h\"\n\n";
    std::vector<std::string> ext_ids, dat_ids;
    for (std::size_t i = 0; i < p.ext.size(); ++i) {
        ext_ids.push_back(identifier("patch_ext_", i));
        write_array(o, ext_ids.back(), p.ext[i].stream);
    }
    for (std::size_t i = 0; i < p.dat.size(); ++i) {
        dat_ids.push_back(identifier("patch_dat_", i));
        write_array(o, dat_ids.back(), p.dat[i].stream);
    }
    write_table(o, "patch_ext", p.ext, ext_ids);
    write_table(o, "patch_dat", p.dat, dat_ids);
    o << "static const char banner[] =\n    " << literal(p.banner) << ";\n"
      << "const char* const info = banner;\n";
    return o.str();
}

std::string fontdata_source(const loaded_payload& p)
{
    std::ostringstream o;
    o << "// Generated by zqtool payload from a payload folder; do not edit.\n"
      << "// Module fontdata: the fonts, LZSS-compressed.\n"
      << "#include <cstdint>\n\n#include \"patch/patch.h\"\n\n";
    std::vector<std::string> ids;
    for (std::size_t i = 0; i < p.fonts.size(); ++i) {
        ids.push_back(identifier("font_", i));
        write_array(o, ids.back(), p.fonts[i].packed);
    }
    o << "const std::uint32_t fonts_size = " << p.fonts.size() << ";\n";
    o << "const font_entry fonts[" << (p.fonts.empty() ? 1 : p.fonts.size()) << "] = {\n";
    o << "    // name, filename, data, size, data_size\n";
    for (std::size_t i = 0; i < p.fonts.size(); ++i) {
        const loaded_font& f = p.fonts[i];
        o << "    {" << literal(f.name) << ", " << literal(f.filename) << ", " << ids[i] << ", " << f.size
          << "u, " << f.packed.size() << "u},\n";
    }
    o << "};\n";
    return o.str();
}

// Written beside the target and renamed over it, so a failure never leaves half a file.
bool write_replace(const fs::path& path, const std::string& text, std::string* err)
{
    fs::path tmp = path;
    tmp += ".tmp";
    {
        std::ofstream f(tmp, std::ios::binary | std::ios::trunc);
        f.write(text.data(), static_cast<std::streamsize>(text.size()));
        f.close();
        if (!f) {
            *err = tmp.string() + ": cannot be written";
            return false;
        }
    }
    std::error_code ec;
    fs::rename(tmp, path, ec);
    if (ec) {
        *err = path.string() + ": " + ec.message();
        return false;
    }
    return true;
}

}  // namespace

bool load_payload(const std::string& dir, loaded_payload* out, std::string* err)
{
    bytes text;
    std::string cause;
    if (!read_all(manifest_name(dir), text, &cause)) {
        *err = manifest_name(dir) + ": " + cause;
        return false;
    }
    manifest m;
    parse_error perr;
    if (!parse_manifest(std::string(text.begin(), text.end()), m, &perr)) {
        *err = where(dir, perr.line, "") + ": " + perr.message;
        return false;
    }

    bytes banner;
    if (!read_all(in_folder(dir, m.banner_path), banner, &cause)) {
        *err = where(dir, m.banner_line, m.banner_path) + ": " + cause;
        return false;
    }
    // The banner is written as a C string: a NUL would cut it short.
    if (std::find(banner.begin(), banner.end(), 0) != banner.end()) {
        *err = where(dir, m.banner_line, m.banner_path) + ": banner holds a NUL byte";
        return false;
    }
    out->banner.assign(banner.begin(), banner.end());

    out->ext.assign(m.ext.size(), {});
    out->dat.assign(m.dat.size(), {});
    for (std::size_t i = 0; i < m.ext.size(); ++i)
        if (!load_patch(dir, m.ext[i], out->ext[i], err))
            return false;
    for (std::size_t i = 0; i < m.dat.size(); ++i)
        if (!load_patch(dir, m.dat[i], out->dat[i], err))
            return false;
    out->fonts.assign(m.fonts.size(), {});
    for (std::size_t i = 0; i < m.fonts.size(); ++i)
        if (!load_font(dir, m.fonts[i], out->fonts[i], err))
            return false;
    return true;
}

bool compile_payload(const std::string& dir, const std::string& outdir, std::string* err)
{
    loaded_payload p;
    if (!load_payload(dir, &p, err))
        return false;
    std::error_code ec;
    fs::create_directories(outdir, ec);
    if (ec) {
        *err = outdir + ": " + ec.message();
        return false;
    }
    return write_replace(fs::path(outdir) / "patchdata.cpp", patchdata_source(p), err) &&
           write_replace(fs::path(outdir) / "fontdata.cpp", fontdata_source(p), err);
}

}  // namespace payload
