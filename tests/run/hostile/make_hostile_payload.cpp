// Writes the hostile-names payload folder (hostile_names.h) into DIR, with the
// patch files made by the same maker as zqtool diff.
#include <cstdio>
#include <filesystem>
#include <string>

#include "run/hostile/hostile_names.h"
#include "tools/patchfile.h"
#include "tools/payload/manifest.h"
#include "tools/zqtool.h"

namespace fs = std::filesystem;

namespace {

// Returns true only if the open, the full write and the close all succeed. fclose runs whenever
// the file opened, even after a short write, so the handle is never left open.
bool put(const fs::path& p, const std::string& s)
{
    std::FILE* f = std::fopen(p.c_str(), "wb");
    bool ok = f && std::fwrite(s.data(), 1, s.size(), f) == s.size();
    return (f && std::fclose(f) == 0) && ok;
}

// Builds a patch that turns the name's source bytes into its target bytes and writes it to path.
// On any failure it prints the maker's message and returns false.
bool patch(const std::string& name, const fs::path& path)
{
    std::string s = hostile::source_of(name), t = hostile::target_of(name), err;
    patchfile p;
    if (!patchfile_make(reinterpret_cast<const std::uint8_t*>(s.data()), static_cast<std::uint32_t>(s.size()),
                        reinterpret_cast<const std::uint8_t*>(t.data()), static_cast<std::uint32_t>(t.size()), &p,
                        nullptr, &err) ||
        !patchfile_write(path.string(), p, &err)) {
        std::fprintf(stderr, "make_hostile_payload: %s\n", err.c_str());
        return false;
    }
    return true;
}

}  // namespace

// Exit codes: 2 for wrong usage, 1 for any file that cannot be made, 0 when the whole payload
// folder is written.
int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_hostile_payload DIR\n");
        return 2;
    }
    const fs::path dir = argv[1];
    std::error_code ec;
    // Clears out an earlier payload first. Errors are collected in ec and not checked here; a
    // folder that cannot be made shows up when the writes below fail.
    fs::remove_all(dir, ec);
    fs::create_directories(dir / "p", ec);
    payload::manifest m;
    m.banner_path = "banner.txt";
    m.banner_line = 1;
    // One counter runs across both lists, so the patch files are numbered rather than named. The
    // four ext patches become p/0.zqp to p/3.zqp and the 17 DAT patches p/4.zqp to p/20.zqp. No
    // hostile name ever becomes a path.
    int n = 0;
    for (const std::string& name : hostile::ext_names()) {
        std::string path = "p/" + std::to_string(n++) + ".zqp";
        if (!patch(name, dir / path))
            return 1;
        m.ext.push_back({name, path, 0});
    }
    for (const std::string& name : hostile::dat_names()) {
        std::string path = "p/" + std::to_string(n++) + ".zqp";
        if (!patch(name, dir / path))
            return 1;
        m.dat.push_back({name, path, 0});
    }
    m.fonts.push_back({hostile::font_name, hostile::font_filename, "font.bin", 0});
    // The manifest, banner and font file are written only after every patch succeeded. Any one of
    // them failing ends the program with 1.
    if (!put(dir / "payload.txt", payload::format_manifest(m)) || !put(dir / "banner.txt", hostile::banner) ||
        !put(dir / "font.bin", hostile::font_bytes())) {
        std::fprintf(stderr, "make_hostile_payload: %s: cannot be written\n", dir.c_str());
        return 1;
    }
    return 0;
}
