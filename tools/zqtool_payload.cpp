// zqtool payload: compiles a payload folder into the installer's data modules,
// and checks a payload folder by running it as the installer would.
#include <stdlib.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "base/crc32.h"
#include "codec/zq_lzss.h"
#include "patch/patch.h"
#include "patch/run_internal.h"
#include "tools/gamefiles.h"
#include "tools/payload/compile.h"
#include "tools/payload/manifest.h"
#include "tools/zqtool.h"
#include "vfile/vfile.h"

namespace zqtool {
namespace {

namespace fs = std::filesystem;
using gamefiles::bytes;

// The payload's tables as the installer's generated modules hold them.
struct tables {
    // The loaded payload owns every name, stream and packed font; the vectors below hold pointers
    // into it, so p must stay unchanged while they are used.
    payload::loaded_payload p;
    // patch_entry tables for executables and archive members, with each target CRC kept in a
    // parallel vector at the same index.
    std::vector<patch_entry> ext, dat;
    std::vector<std::uint32_t> ext_crc, dat_crc;
    std::vector<font_entry> fonts;

    // Fills the tables from p by appending, so it must run once after p is loaded; running it
    // again would duplicate every entry.
    void build()
    {
        auto entries = [](const std::vector<payload::loaded_patch>& from, std::vector<patch_entry>* to,
                          std::vector<std::uint32_t>* crcs) {
            for (const payload::loaded_patch& e : from) {
                // Each entry borrows the name's c_str and the stream's data, with the stream
                // length narrowed to 32 bits.
                to->push_back({e.name.c_str(), e.stream.data(), static_cast<std::uint32_t>(e.stream.size()),
                               e.source_size, e.target_size, e.checksum});
                crcs->push_back(e.target_crc);
            }
        };
        entries(p.ext, &ext, &ext_crc);
        entries(p.dat, &dat, &dat_crc);
        for (const payload::loaded_font& f : p.fonts)
            fonts.push_back({f.name.c_str(), f.filename.c_str(), f.packed.data(), f.size,
                             static_cast<std::uint32_t>(f.packed.size())});
    }
    // Returns pointers and counts over the vectors, so the result is valid only while this object
    // lives and its vectors are not resized.
    patch_payload payload() const
    {
        return {ext.data(), ext_crc.data(), static_cast<std::uint32_t>(ext.size()),
                dat.data(), dat_crc.data(), static_cast<std::uint32_t>(dat.size()),
                fonts.data(), static_cast<std::uint32_t>(fonts.size())};
    }
};

// The run's log, kept in memory.
struct log_text {
    std::string text;
};

// Appends all size*count bytes, computed in size_t so the product does not wrap at 32 bits, and
// always reports every item written.
std::uint32_t log_write(const void* p, std::uint32_t size, std::uint32_t count, void* state)
{
    static_cast<log_text*>(state)->text.append(static_cast<const char*>(p), std::size_t{size} * count);
    return count;
}

constexpr vfile_funcs log_funcs{
    .read = nullptr,  // write-only, as the installer's log
    .write = log_write,
    .seek = nullptr,
    .tell = nullptr,
    .close = nullptr,
};

// Restores the saved current folder when it goes out of scope, on every way out of the enclosing
// block; an error while restoring is ignored.
struct cwd_guard {
    fs::path old;
    ~cwd_guard()
    {
        std::error_code ec;
        fs::current_path(old, ec);
    }
};

// How two files' bytes differ, for a message: "" when they do not.
std::string how_differ(const bytes& got, const bytes& want)
{
    if (got == want)
        return "";
    // at stops at the first unequal byte or at the shorter length: "abcd" against "abXd" gives "4
    // bytes, expected 4; first difference at byte 2", and "ab" against "abc" also gives byte 2.
    std::size_t at = 0;
    while (at < got.size() && at < want.size() && got[at] == want[at])
        ++at;
    return std::to_string(got.size()) + " bytes, expected " + std::to_string(want.size()) +
           "; first difference at byte " + std::to_string(at);
}

class checker {
public:
    // All three paths are expected to be absolute, since run changes the current folder.
    checker(const fs::path& payload_dir, const fs::path& original, const fs::path& translated)
        : payload_dir_(payload_dir), original_(original), translated_(translated)
    {
    }

    // Loads the payload into tables, runs the installer's patch step on a temporary copy of
    // ORIGINAL's game files, then compares each output with TRANSLATED; each mismatch is printed
    // and counted, and the verdict comes only at the end, so one call lists them all.
    int run()
    {
        std::string err;
        if (!payload::load_payload(payload_dir_.string(), &t_.p, &err))
            return fail("payload check", err);
        t_.build();
        std::vector<std::string> problems;
        // Problems found while opening TRANSLATED count as differences but do not stop the check;
        // only a failure reported through err does.
        if (!gamefiles::open_translation(translated_, &tr_, &problems, &err))
            return fail("payload check", err);
        for (const std::string& p : problems)
            difference(p);

        gamefiles::temp_folder game;
        std::string tmpl = (fs::temp_directory_path(ec_) / "zqtool-payload-check-XXXXXX").string();
        // mkdtemp replaces the XXXXXX of the template in place, which is why tmpl's own buffer is
        // passed and then used as the folder's path.
        if (!mkdtemp(tmpl.data()))
            return fail("payload check", "cannot make a temporary folder: " + std::string(std::strerror(errno)));
        game.path = tmpl;
        if (!copy_game(game.path, &err))
            return fail("payload check", err);

        // The same run as the installer's, in the copy.
        log_text log;
        vfile_ptr vf(vopen(&log_funcs, &log));
        if (!vf)
            return fail("payload check", "out of memory");
        {
            // The guard is made before the folder changes, so every exit from this block, the
            // early return included, goes back to the starting folder.
            cwd_guard back{fs::current_path()};
            fs::current_path(game.path, ec_);
            if (ec_)
                return fail(game.path.string(), ec_.message());
            const patch_payload tables = t_.payload();
            patch_main_from(vf.get(), errform, &tables);
            // The log is captured after the patch step and before font extraction, so run_log_
            // holds only the patch step's lines and the rest of log.text is the font step's.
            run_log_ = log.text;
            extract_fonts_from(vf.get(), tables.fonts, tables.fonts_size);
        }

        // These checks are independent: each only adds differences, and none stops the ones after
        // it.
        check_log();
        check_exes(game.path);
        check_archive(game.path);
        check_fonts(game.path, log.text.substr(run_log_.size()));

        if (differences_) {
            std::printf("payload check: %d difference(s)\n", differences_);
            return exit_failure;
        }
        std::printf("payload check: the run gives TRANSLATED: %zu executable(s), %zu patched member(s) of %zu, "
                    "%zu font(s); the log ends in \"Patch successful!\"\n",
                    t_.ext.size(), t_.dat.size(), members_, t_.fonts.size());
        return exit_ok;
    }

private:
    void difference(const std::string& what)
    {
        std::printf("%s\n", what.c_str());
        ++differences_;
    }

    // The game files the run reads, from ORIGINAL; links are copied as files.
    bool copy_game(const fs::path& to, std::string* err)
    {
        // The run reads the archive and each executable the payload patches; a name absent from
        // ORIGINAL is skipped, leaving the run to report it.
        std::vector<std::string> names{gamefiles::archive_name};
        for (const patch_entry& e : t_.ext)
            names.push_back(e.name);
        for (const std::string& n : names) {
            fs::path from = original_ / n;
            if (!gamefiles::present(from))
                continue;
            // is_regular_file follows links, so a link to a regular file passes and copy_file
            // copies its contents.
            if (!fs::is_regular_file(from, ec_)) {
                *err = from.string() + ": not a regular file";
                return false;
            }
            // With default options copy_file fails when the target already exists, so a name
            // listed twice stops the copy with an error.
            fs::copy_file(from, to / n, ec_);
            if (ec_) {
                *err = from.string() + ": cannot be copied: " + ec_.message();
                return false;
            }
        }
        return true;
    }

    void check_log()
    {
        // Splits the log into lines; a final piece without a newline is still checked, since nl -
        // at with npos takes the rest of the string.
        for (std::size_t at = 0; at < run_log_.size();) {
            std::size_t nl = run_log_.find('\n', at);
            std::string line = run_log_.substr(at, nl - at);
            at = nl == std::string::npos ? run_log_.size() : nl + 1;
            // Each line ending in one of these markers counts as a separate difference.
            if (line.ends_with("...Error!") || line.ends_with("...Missing!"))
                difference("log: " + gamefiles::shown(line));
        }
        if (!run_log_.ends_with("Patch successful!\n")) {
            // The last line is found by dropping one trailing newline and taking what follows the
            // last newline left: "a\nb\n" gives "b".
            std::string last = run_log_.substr(0, run_log_.size() - (run_log_.ends_with("\n") ? 1 : 0));
            last = last.substr(last.rfind('\n') == std::string::npos ? 0 : last.rfind('\n') + 1);
            difference("log: the run ends in " + gamefiles::shown(last) + ", not \"Patch successful!\"");
        }
    }

    void check_exes(const fs::path& game)
    {
        std::string err;
        for (const patch_entry& e : t_.ext) {
            // The buffer has room for the name plus patchext_name_extra bytes and is then cut back
            // to the first NUL that patchext_output_name left.
            std::string out(std::strlen(e.name) + patchext_name_extra, '\0');
            patchext_output_name(e.name, out.data());
            out.resize(std::strlen(out.c_str()));
            // The expected bytes are TRANSLATED's file when it has one, else ORIGINAL's, so an
            // executable TRANSLATED leaves out must come out unchanged.
            fs::path want_path = gamefiles::present(translated_ / e.name) ? translated_ / e.name : original_ / e.name;
            bytes got, want;
            if (!gamefiles::read_regular(want_path, &want, &err)) {
                difference(err);
                continue;
            }
            if (!gamefiles::read_regular(game / out, &got, &err)) {
                difference(out + ": the run did not write it");
                continue;
            }
            if (std::string how = how_differ(got, want); !how.empty())
                difference(out + " is not " + want_path.string() + ": " + how);
        }
        // A translated executable that the payload leaves alone is a patch missing.
        for (int i = 0; i < 2; ++i) {
            // Only the game executables that TRANSLATED holds are checked.
            const char* exe = gamefiles::game_exes[i];
            if (!tr_.exe[i])
                continue;
            bool patched = false;
            for (const patch_entry& e : t_.ext)
                patched |= std::strcmp(e.name, exe) == 0;
            bytes a, b;
            // Reported when TRANSLATED's copy is readable and ORIGINAL's is unreadable or
            // different; failing to read TRANSLATED's copy is not a difference here.
            if (!patched && gamefiles::read_regular(translated_ / exe, &a, &err) &&
                (!gamefiles::read_regular(original_ / exe, &b, &err) || a != b))
                difference((translated_ / exe).string() + " differs from ORIGINAL's, and the payload has no patch for it");
        }
    }

    void check_archive(const fs::path& game)
    {
        // Without ORIGINAL's archive there is nothing to compare; that counts as a difference only
        // if TRANSLATED has an archive or a folder of members.
        if (!gamefiles::present(original_ / gamefiles::archive_name)) {
            if (tr_.has_archive || tr_.has_folder)
                difference((original_ / gamefiles::archive_name).string() + ": missing, so no archive to compare");
            return;
        }
        std::string err;
        gamefiles::archive orig, made;
        if (!gamefiles::open_archive(original_ / gamefiles::archive_name, &orig, &err) ||
            !gamefiles::open_archive(game / gamefiles::archive_output, &made, &err)) {
            difference(err);
            return;
        }
        // Kept for the final summary; it stays zero when the archive check returns early.
        members_ = made.entries.size();
        std::vector<std::string> want_names, made_names;
        for (const auto& e : orig.entries)
            want_names.push_back(e.name);
        for (const auto& e : made.entries)
            made_names.push_back(e.name);
        // Names are compared as ordered lists, so a reordering counts as a difference even when
        // the set of names is the same.
        if (want_names != made_names)
            difference("zq10e.dat: its members are not ORIGINAL's zq10.dat's, in the same order (" +
                       std::to_string(made_names.size()) + " members, expected " + std::to_string(want_names.size()) +
                       ")");
        // Each member name is compared once, through the first index in at; the expected bytes
        // come from TRANSLATED's archive first, then TRANSLATED's folder, then ORIGINAL's archive.
        for (const auto& [name, at] : made.by_name) {
            std::string who = "zq10e.dat: member " + gamefiles::shown(name);
            bool same = false;
            bool ok = true;
            std::int64_t i = -1;
            if (tr_.has_archive && (i = tr_.arc.find(name)) >= 0) {
                ok = gamefiles::same_member(made, at.front(), tr_.arc, static_cast<std::size_t>(i), &same, &err);
            } else if (tr_.has_folder && std::binary_search(tr_.files.begin(), tr_.files.end(), name)) {
                bytes got, want;
                ok = gamefiles::member_bytes(made, at.front(), &got, &err) &&
                     gamefiles::folder_member(tr_, name, &want, &err);
                if (ok && !(same = got == want))
                    err = how_differ(got, want);
            } else if ((i = orig.find(name)) >= 0) {
                ok = gamefiles::same_member(made, at.front(), orig, static_cast<std::size_t>(i), &same, &err);
            } else {
                difference(who + " is in neither ORIGINAL nor TRANSLATED");
                continue;
            }
            if (!ok)
                difference(who + ": " + err);
            else if (!same)
                difference(who + " does not decode to TRANSLATED's" + (err.empty() ? "" : ": " + err));
            // err is cleared so one member's message does not carry into the next.
            err.clear();
        }
        // What TRANSLATED holds must be in the new archive.
        auto expect_in_made = [&](const std::string& name) {
            if (made.find(name) < 0)
                difference("zq10e.dat: lacks TRANSLATED's member " + gamefiles::shown(name));
        };
        if (tr_.has_archive)
            for (const auto& [name, at] : tr_.arc.by_name)
                expect_in_made(name);
        for (const std::string& name : tr_.files)
            expect_in_made(name);
    }

    void check_fonts(const fs::path& game, const std::string& font_log)
    {
        // font_log holds only the font step's part of the log.
        if (font_log.find("Error extracting font.") != std::string::npos)
            difference("log: a font could not be extracted");
        std::string err;
        for (const payload::loaded_font& f : t_.p.fonts) {
            bytes got, want;
            vfile_ptr in(vmemopen(f.packed.data(), static_cast<std::uint32_t>(f.packed.size()), VMEM_READ));
            vfile_ptr out(vbufopen(VMEM_READ | VMEM_WRITE));
            std::uint32_t size = 0;
            const std::uint8_t* b = nullptr;
            // Decompressing into a growable buffer must yield exactly the font's recorded size;
            // anything else leaves b null and counts as a failed decompression.
            if (in && out && zq_unlz(in.get(), out.get(), f.size) == f.size)
                b = vgetbuffer(out.get(), &size);
            if (b)
                want.assign(b, b + size);
            if (!b)
                difference(f.filename + ": the payload's font does not decompress");
            else if (!gamefiles::read_regular(game / f.filename, &got, &err))
                difference(f.filename + ": the run did not write it");
            else if (std::string how = how_differ(got, want); !how.empty())
                difference(f.filename + " is not the payload's font: " + how);
        }
    }

    fs::path payload_dir_, original_, translated_;
    tables t_;
    gamefiles::translation tr_;
    std::string run_log_;
    std::size_t members_ = 0;
    int differences_ = 0;
    // One error code shared by the checker's filesystem calls; each call overwrites it.
    std::error_code ec_;
};

}  // namespace

int run_payload(const std::vector<std::string>& a)
{
    if (a.size() == 4 && a[0] == "check") {
        std::error_code ec;
        // The run changes the current folder; the arguments must not depend on it.
        checker c(fs::absolute(a[1], ec), fs::absolute(a[2], ec), fs::absolute(a[3], ec));
        return c.run();
    }
    // Besides "check" with three paths, only two plain arguments are accepted; any other count is
    // a usage error.
    if (a.size() != 2)
        return usage("payload");
    std::string err;
    // Both paths go to compile_payload in order; its error is printed to stderr with a "zqtool: "
    // prefix.
    if (!payload::compile_payload(a[0], a[1], &err)) {
        std::fprintf(stderr, "zqtool: %s\n", err.c_str());
        return exit_failure;
    }
    return exit_ok;
}

}  // namespace zqtool
