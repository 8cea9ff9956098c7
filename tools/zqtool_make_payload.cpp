// zqtool make-payload: the payload folder from a game folder and its
// translation. Finds what changed, member by member, makes and checks one patch
// per changed file on several threads, reuses the patches of an earlier run, and
// replaces OUTDIR only when everything succeeded.
#include <openssl/sha.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <numeric>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/crc32.h"
#include "patch/patch.h"
#include "tools/gamefiles.h"
#include "tools/patchfile.h"
#include "tools/payload/compile.h"
#include "tools/payload/manifest.h"
#include "tools/zqtool.h"
#include "vfile/vfile.h"

namespace zqtool {
namespace {

namespace fs = std::filesystem;
using gamefiles::bytes;

// What make-payload writes in OUTDIR; anything else there is kept as it is.
const char* const manifest_file = "payload.txt";
// Each name in this group is also put in the set ours in run_make_payload, which is matched
// against lower-cased file names, so these names must stay in lower case for that match to hold.
const char* const banner_file = "banner.txt";
// Each line pairs the SHA-256 of a patch's source and target with the patch's path.
// read_hash_index reads it back on the next run, so an unchanged pair can be reused rather than
// diffed again.
const char* const hash_file = "patch-hashes.txt";
// Patch paths in the manifest and the hash file begin with one of these two folder names and a
// slash. own_patch_path accepts nothing else.
const char* const ext_dir = "ext";
const char* const dat_dir = "dat";
// A progress line appears on a terminal once a run has taken this long.
inline constexpr auto progress_after = std::chrono::seconds(1);
// This is the timeout of the wait in run_jobs. A job that finishes wakes the wait early, but a
// progress line is printed only when the wait times out.
inline constexpr auto progress_every = std::chrono::milliseconds(250);
// This is the upper bound parse_number is given for -j, with 1 as the lower bound. A thread count
// given on the command line therefore lies between 1 and 256.
inline constexpr unsigned most_threads = 256;
// Longest member name that names its patch file; longer ones get a number.
inline constexpr std::size_t longest_patch_name = 100;

// These come from --font NAME FILENAME FONTFILE. The font is read from path and written into
// OUTDIR under filename.
struct font_option {
    std::string name, filename, path;
};

// A threads value of 0 means -j was not given. fonts_given marks that the fonts come from the
// command line rather than from the old manifest.
struct options {
    fs::path original, translated, outdir;
    unsigned threads = 0;
    std::string banner;  // empty: from the old manifest
    std::vector<font_option> fonts;
    bool fonts_given = false;
};

// Options and the three folders may be mixed in any order. For example, "-j8" and "-j 8" both set
// threads to 8. Returns false for anything that should print the usage.
bool parse_options(const std::vector<std::string>& a, options* o)
{
    std::vector<std::string> pos;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const std::string& s = a[i];
        if (s == "-j" || (s.starts_with("-j") && s.size() > 2)) {
            // When a bare -j is the last argument, n is empty, and parse_number decides the
            // outcome.
            std::string n = s.size() > 2 ? s.substr(2) : (i + 1 < a.size() ? a[++i] : "");
            std::int64_t v = 0;
            if (!parse_number(n, 1, most_threads, &v))
                return false;
            o->threads = static_cast<unsigned>(v);
        } else if (s == "--banner" && i + 1 < a.size()) {
            o->banner = a[++i];
        } else if (s == "--font" && i + 3 < a.size()) {
            o->fonts.push_back({a[i + 1], a[i + 2], a[i + 3]});
            o->fonts_given = true;
            i += 3;
        } else if (!s.empty() && s[0] == '-') {
            return false;
        } else {
            pos.push_back(s);
        }
    }
    // Exactly three folders are required: ORIGINAL, TRANSLATED and OUTDIR.
    if (pos.size() != 3)
        return false;
    o->original = pos[0];
    o->translated = pos[1];
    o->outdir = pos[2];
    if (!o->threads)
        o->threads = std::max(1u, std::thread::hardware_concurrency());
    return true;
}

// Only ASCII letters are changed, and bytes of 0x80 and above stay as they are. The result
// therefore does not depend on the locale.
std::string lower(std::string s)
{
    for (char& c : s)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return s;
}

using digest = std::array<std::uint8_t, SHA256_DIGEST_LENGTH>;

// Gives 64 lowercase hex digits, with the high nibble first. For example, a digest byte 0xA3
// becomes "a3". The keys built from this text are matched against the hash file character by
// character.
std::string sha256_hex(const bytes& b)
{
    digest d;
    SHA256(b.data(), b.size(), d.data());
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (std::uint8_t x : d) {
        s += digits[x >> 4];
        s += digits[x & 15];
    }
    return s;
}

// One patch to make: an executable or a member, both sides, and the outcome.
struct job {
    // This is true for custom.exe or zq10.exe, whose patch goes under ext/, and false for a
    // zq10.dat member, whose patch goes under dat/.
    bool ext = false;
    std::string name;
    bytes source, target;
    std::string path;  // of the patch file, relative to OUTDIR
    std::string key;   // SHA-256 of source and of target, hex, a space between
    bytes file;        // the patch file
    // This is set when the file came from the previous OUTDIR rather than from patchfile_make. It
    // only affects the report.
    bool reused = false;
    // A non-empty error marks the job as failed. run_make_payload then stops before writing
    // anything.
    std::string error;
};

// The patches of the last run, by key: relative paths in the old OUTDIR.
using hash_index = std::map<std::string, std::string>;

// A path of the hash file is used only when it is one of our own patch files.
bool own_patch_path(const std::string& path)
{
    // The path must start with ext/ or dat/, and the rest must pass payload::plain_file_name. A
    // hash file edited by hand therefore cannot direct reuse to some other file.
    std::string why;
    for (const char* dir : {ext_dir, dat_dir}) {
        std::string prefix = std::string(dir) + "/";
        if (path.starts_with(prefix) && payload::plain_file_name(path.substr(prefix.size()), &why))
            return true;
    }
    return false;
}

// A missing or unreadable hash file gives an empty index, so every patch is made afresh. A last
// line without a newline is still read: nl becomes s.size(), and at then passes the end.
hash_index read_hash_index(const fs::path& outdir)
{
    hash_index index;
    bytes text;
    std::string err;
    if (!gamefiles::present(outdir / hash_file) || !gamefiles::read_regular(outdir / hash_file, &text, &err))
        return index;
    std::string s(text.begin(), text.end());
    for (std::size_t at = 0; at < s.size();) {
        std::size_t nl = s.find('\n', at);
        if (nl == std::string::npos)
            nl = s.size();
        std::string line = s.substr(at, nl - at);
        at = nl + 1;
        // "<64 hex> <64 hex> PATH"; anything else is not ours and only costs a diff.
        if (line.size() > 130 && line[64] == ' ' && line[129] == ' ' && own_patch_path(line.substr(130)))
            index.emplace(line.substr(0, 129), line.substr(130));
    }
    return index;
}

// A patch is right when it applies to its source exactly as the installer
// applies it and gives the target.
bool check_patch(const bytes& file, const bytes& source, const bytes& target, std::string* why)
{
    // First the header is compared with the two sides, then the patch is actually applied and its
    // output is compared byte for byte.
    patchfile_header h{};
    if (!patchfile_parse_header(file.data(), file.size(), &h, why))
        return false;
    // The patch format records 32-bit sizes. The header sizes, the source checksum and the target
    // CRC must all match before the stream is run.
    const auto n = static_cast<std::uint32_t>(source.size()), m = static_cast<std::uint32_t>(target.size());
    if (h.source_size != n || h.target_size != m || h.checksum != patch_checksum(source.data(), n) ||
        !h.has_target_crc || h.target_crc != crc32_update(0, target.data(), target.size())) {
        *why = "its header does not match the source and target";
        return false;
    }
    // The stream starts just after the header, and its length is the one the header gives.
    patch_entry e{"", file.data() + h.header_size, h.stream_size, h.source_size, h.target_size, h.checksum};
    static const std::uint8_t none = 0;
    // An empty source still gets a non-null pointer to open, namely &none with a length of 0.
    vfile_ptr in(vmemopen(n ? source.data() : &none, n, VMEM_READ));
    vfile_ptr out(vbufopen(VMEM_READ | VMEM_WRITE));
    // A failed open is treated as lack of memory. do_job catches it and reports it as "out of
    // memory".
    if (!in || !out)
        throw std::bad_alloc();
    std::int32_t result = vpatch_checked(out.get(), in.get(), &e, h.target_crc);
    if (result != VPATCH_OK) {
        *why = std::string("applying it failed: ") + patchfile_result_text(result);
        return false;
    }
    std::uint32_t size = 0;
    const std::uint8_t* made = vgetbuffer(out.get(), &size);
    // The m check keeps memcmp from being called on an empty target, whose pointer may be null.
    if (size != m || (m && std::memcmp(made, target.data(), m) != 0)) {
        *why = "applied, it does not give the target";
        return false;
    }
    return true;
}

// A matching patch from the old OUTDIR is used only after check_patch accepts it for these exact
// bytes. If reading or checking it fails, the job makes a new patch, and the why from reuse is
// overwritten. Only std::bad_alloc is caught; it becomes the job's error.
void do_job(job& j, const hash_index& old, const fs::path& old_dir)
{
    try {
        j.key = sha256_hex(j.source) + " " + sha256_hex(j.target);
        std::string why;
        // The key holds both hashes, so it matches only when the source and the target are both
        // unchanged.
        if (auto it = old.find(j.key); it != old.end()) {
            bytes file;
            if (gamefiles::read_regular(old_dir / it->second, &file, &why) &&
                check_patch(file, j.source, j.target, &why)) {
                j.file = std::move(file);
                j.reused = true;
                return;
            }
        }
        patchfile p;
        if (!patchfile_make(j.source.data(), static_cast<std::uint32_t>(j.source.size()), j.target.data(),
                            static_cast<std::uint32_t>(j.target.size()), &p, nullptr, &why)) {
            j.error = why;
            return;
        }
        bytes file = patchfile_bytes(p);
        // A newly made patch must also pass the same check as a reused one before it can be kept.
        if (!check_patch(file, j.source, j.target, &why)) {
            j.error = "the patch made for it is wrong (" + why + "); nothing was written";
            return;
        }
        j.file = std::move(file);
    } catch (const std::bad_alloc&) {
        j.error = "out of memory";
    }
}

// Runs every job on threads threads; the outcome of each job depends on its own
// data alone, so OUTDIR does not depend on the number of threads.
void run_jobs(std::vector<job>& jobs, unsigned threads, const hash_index& old, const fs::path& old_dir)
{
    // The largest first, so that one big file does not end the run alone.
    std::vector<std::size_t> order(jobs.size());
    // order holds job indices, sorted by source size plus target size with the largest first. The
    // sort is stable, so jobs of equal size keep their order. For example, totals 10, 30, 30 give
    // the order 1, 2, 0.
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&](std::size_t x, std::size_t y) {
        return jobs[x].source.size() + jobs[x].target.size() > jobs[y].source.size() + jobs[y].target.size();
    });
    // Each worker takes the next index with an atomic increment, so every job is run by exactly
    // one thread.
    std::atomic<std::size_t> next{0};
    std::mutex m;
    std::condition_variable cv;
    // done and bytes_done are shared by the workers and the progress loop. They are read and
    // written only while m is held.
    std::size_t done = 0;
    std::uint64_t bytes_done = 0, bytes_all = 0;
    for (const job& j : jobs)
        bytes_all += j.source.size() + j.target.size();
    auto work = [&] {
        for (std::size_t k; (k = next++) < order.size();) {
            job& j = jobs[order[k]];
            do_job(j, old, old_dir);
            // The lock is taken only after do_job, so the jobs themselves run in parallel. The
            // notify wakes the waiting loop to check done.
            std::lock_guard<std::mutex> lock(m);
            ++done;
            bytes_done += j.source.size() + j.target.size();
            cv.notify_one();
        }
    };
    std::vector<std::thread> pool;
    // No more threads start than there are jobs. With zero jobs none start, and the wait below
    // returns at once because done already equals 0.
    for (unsigned i = 0; i < std::min<std::size_t>(threads, jobs.size()); ++i)
        pool.emplace_back(work);

    // A progress line is written only when stderr is a terminal, so logs and pipes get no carriage
    // returns.
    const bool terminal = isatty(STDERR_FILENO);
    const auto start = std::chrono::steady_clock::now();
    bool shown = false;
    {
        std::unique_lock<std::mutex> lock(m);
        // The predicate is tested while the lock is held. Each 250 ms timeout before all jobs
        // finish may print a line that "\r" writes over the previous one.
        while (!cv.wait_for(lock, progress_every, [&] { return done == jobs.size(); })) {
            auto took = std::chrono::steady_clock::now() - start;
            if (terminal && took >= progress_after) {
                std::fprintf(stderr, "\rmake-payload: %zu of %zu patches (%.1f of %.1f MB), %.0f s", done,
                             jobs.size(), bytes_done / 1e6, bytes_all / 1e6,
                             std::chrono::duration<double>(took).count());
                shown = true;
            }
        }
    }
    // Every job is done by now. The join only waits for the workers to leave their loops.
    for (std::thread& t : pool)
        t.join();
    // This is the ANSI sequence that erases to the end of the line. It clears the last progress
    // line only if one was printed.
    if (shown)
        std::fprintf(stderr, "\r\033[K");
}

// The name of a member's patch file: the member's own name where it is a
// plain, portable one, else a number. No two differ only in case.
std::string patch_file_name(const std::string& member, std::size_t index, std::set<std::string>* used)
{
    // For example, "title.bmp" becomes "title.bmp.zqp". An empty name, a name with a leading dot,
    // a name over 100 bytes, or one with a byte other than ASCII letters, digits and ._+- gets a
    // number instead.
    std::string file = member + ".zqp", why;
    bool plain = !member.empty() && member[0] != '.' && member.size() <= longest_patch_name &&
                 payload::plain_file_name(file, &why);
    for (unsigned char c : member)
        plain = plain && (std::isalnum(c) || std::strchr("._+-", c)) && c < 0x80;
    // used holds the lower-cased names already given out. A later "Title.BMP" after "title.bmp"
    // therefore falls back to a number.
    if (plain && used->insert(lower(file)).second)
        return file;
    // index is the member's place in the sorted list. For example, index 4 gives "~5.zqp". Numbers
    // are unique across jobs and cannot equal a plain name.
    return "~" + std::to_string(index + 1) + ".zqp";  // '~' is never in a plain one
}

// mkdtemp replaces the trailing XXXXXX of the pattern in place. t->path is set only when the
// folder was made.
bool make_temp_folder(const fs::path& pattern, gamefiles::temp_folder* t, std::string* err)
{
    std::string s = pattern.string();
    if (!mkdtemp(s.data())) {
        *err = pattern.parent_path().string() + ": cannot make a folder there: " + std::strerror(errno);
        return false;
    }
    t->path = s;
    return true;
}

// A failure message starts with the path, so the caller can pass it on as it is.
bool write_bytes(const fs::path& path, const bytes& b, std::string* err)
{
    std::string why;
    if (!write_file(path.string(), b.data(), b.size(), &why)) {
        *err = path.string() + ": " + why;
        return false;
    }
    return true;
}

// Whether the two trees hold the same names, links and bytes.
bool same_tree(const fs::path& a, const fs::path& b)
{
    auto list = [](const fs::path& root) {
        std::map<std::string, fs::path> files;
        std::error_code ec;
        for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec))
            files[it->path().lexically_relative(root).string()] = it->path();
        return ec ? std::map<std::string, fs::path>{{"", {}}} : files;
    };
    auto x = list(a), y = list(b);
    if (x.size() != y.size())
        return false;
    for (auto i = x.begin(), j = y.begin(); i != x.end(); ++i, ++j) {
        std::error_code ec1, ec2;
        if (i->first != j->first)
            return false;
        // symlink_status does not follow links, so a link and its target count as different kinds.
        auto t1 = fs::symlink_status(i->second, ec1).type(), t2 = fs::symlink_status(j->second, ec2).type();
        if (ec1 || ec2 || t1 != t2)
            return false;
        // Links are compared by the text they hold, not by what they lead to.
        if (t1 == fs::file_type::symlink) {
            if (fs::read_symlink(i->second, ec1) != fs::read_symlink(j->second, ec2) || ec1 || ec2)
                return false;
        } else if (t1 == fs::file_type::regular) {
            bytes p, q;
            std::string err;
            if (!gamefiles::read_regular(i->second, &p, &err) || !gamefiles::read_regular(j->second, &q, &err) ||
                p != q)
                return false;
        } else if (t1 != fs::file_type::directory) {
            return false;
        }
    }
    return true;
}

// Puts the new folder in place of OUTDIR in one step where the system can
// swap two names (the old folder then lies at made, which its guard removes),
// else by two renames.
bool swap_in(const fs::path& made, const fs::path& outdir, bool existed, std::string* err)
{
    // If OUTDIR did not exist, one rename puts the new folder in its place.
    if (!existed) {
        if (::rename(made.c_str(), outdir.c_str()) != 0) {
            *err = outdir.string() + ": " + std::strerror(errno);
            return false;
        }
        return true;
    }
#ifdef RENAME_EXCHANGE
    // If the exchange fails, for example where the filesystem lacks it, the code falls through to
    // the two renames below.
    if (::renameat2(AT_FDCWD, made.c_str(), AT_FDCWD, outdir.c_str(), RENAME_EXCHANGE) == 0)
        return true;
#endif
    fs::path aside = made;
    aside += ".old";
    // Between these two renames OUTDIR is briefly absent. If the second rename fails, the old
    // folder is moved back.
    if (::rename(outdir.c_str(), aside.c_str()) != 0) {
        *err = outdir.string() + ": " + std::strerror(errno);
        return false;
    }
    if (::rename(made.c_str(), outdir.c_str()) != 0) {
        *err = outdir.string() + ": " + std::strerror(errno);
        ::rename(aside.c_str(), outdir.c_str());
        return false;
    }
    std::error_code ec;
    // The old folder is removed only after the new one is in place. Errors here are ignored.
    fs::remove_all(aside, ec);
    return true;
}

// p, without a trailing separator, absolute, and through a link to a folder.
fs::path folder_path(const fs::path& p)
{
    // For example, "out/" becomes "/cwd/out". A link is resolved so that the swap replaces the
    // folder it leads to, not the link. A dangling link makes canonical return an empty path,
    // which the parent check in run_make_payload refuses.
    fs::path q = fs::absolute(p).lexically_normal();
    if (q.filename().empty())
        q = q.parent_path();
    std::error_code ec;
    if (fs::is_symlink(q, ec))
        q = fs::canonical(q, ec);
    return q;
}

// The check compares whole path components, so /a/bc is not inside /a/b, while /a/b/c is. A path
// also counts as inside itself.
bool inside(const fs::path& child, const fs::path& parent)
{
    std::error_code ec;
    fs::path c = fs::weakly_canonical(child, ec), p = fs::weakly_canonical(parent, ec);
    auto [pe, ce] = std::mismatch(p.begin(), p.end(), c.begin(), c.end());
    return pe == p.end();
}

// The bytes are read before any folder is made, so a font that cannot be read stops the run early.
struct loaded_font {
    std::string name, filename;
    bytes data;
};

// The problems found before any patch is made; all are listed, then the run stops.
using problems = std::vector<std::string>;

// The changed executables of TRANSLATED.
void collect_exes(const options& o, const gamefiles::translation& t, std::vector<job>* jobs, problems* p)
{
    // Each of the two executables in gamefiles::game_exes is looked at only if the translation
    // holds it. An identical pair gives no job.
    for (int i = 0; i < 2; ++i) {
        const char* exe = gamefiles::game_exes[i];
        if (!t.exe[i])
            continue;
        // An executable in TRANSLATED with nothing in ORIGINAL to patch is reported as a problem,
        // not skipped silently.
        if (!gamefiles::present(o.original / exe)) {
            p->push_back((o.translated / exe).string() + ": ORIGINAL has no " + exe + " to patch");
            continue;
        }
        job j;
        j.ext = true;
        j.name = exe;
        std::string err;
        if (!gamefiles::read_regular(o.original / exe, &j.source, &err) ||
            !gamefiles::read_regular(o.translated / exe, &j.target, &err)) {
            p->push_back(err);
            continue;
        }
        if (j.source != j.target) {
            j.path = std::string(ext_dir) + "/" + exe + ".zqp";
            jobs->push_back(std::move(j));
        }
    }
}

// The changed members of TRANSLATED, in byte order of name.
void collect_members(const options& o, gamefiles::translation& t, std::vector<job>* jobs, problems* p)
{
    // A translation holding only executables makes no member jobs and needs no ORIGINAL zq10.dat.
    if (!t.has_archive && !t.has_folder)
        return;
    gamefiles::archive orig;
    std::string err;
    if (!gamefiles::open_archive(o.original / gamefiles::archive_name, &orig, &err)) {
        p->push_back(err);
        return;
    }
    for (const std::string& name : orig.repeated())
        p->push_back(orig.path.string() + ": member name " + gamefiles::shown(name) +
               " occurs more than once; the installer could patch only one of them");
    std::vector<job> found;
    // Identical members are dropped here, so only real changes reach the job list.
    auto changed = [&](std::string name, bytes source, bytes target) {
        if (source == target)
            return;
        job j;
        j.name = std::move(name);
        j.source = std::move(source);
        j.target = std::move(target);
        found.push_back(std::move(j));
    };
    // In folder form, only the files placed in dat/ are compared. Members not given there are left
    // as they are in ORIGINAL.
    if (t.has_folder) {
        for (const std::string& name : t.files) {
            std::int64_t at = orig.find(name);
            if (at < 0) {
                p->push_back((t.dir / gamefiles::member_folder / name).string() + ": ORIGINAL's zq10.dat has no member " +
                       gamefiles::shown(name));
                continue;
            }
            bytes source, target;
            if (!gamefiles::member_bytes(orig, static_cast<std::size_t>(at), &source, &err) ||
                !gamefiles::folder_member(t, name, &target, &err)) {
                p->push_back(err);
                continue;
            }
            changed(name, std::move(source), std::move(target));
        }
    } else {
        gamefiles::archive& tr = t.arc;
        for (const std::string& name : tr.repeated())
            p->push_back(tr.path.string() + ": member name " + gamefiles::shown(name) + " occurs more than once");
        // Only the first member of a repeated name is compared, and the repeat has already been
        // reported above.
        for (const auto& [name, at] : tr.by_name) {
            std::int64_t o_at = orig.find(name);
            if (o_at < 0) {
                p->push_back(tr.path.string() + ": member " + gamefiles::shown(name) + " is not in ORIGINAL's zq10.dat");
                continue;
            }
            // same_member decides equality first, so the bytes of both sides are loaded only for
            // members that differ.
            bool same = false;
            if (!gamefiles::same_member(orig, static_cast<std::size_t>(o_at), tr, at.front(), &same, &err)) {
                p->push_back(err);
                continue;
            }
            bytes source, target;
            if (!same && (!gamefiles::member_bytes(orig, static_cast<std::size_t>(o_at), &source, &err) ||
                          !gamefiles::member_bytes(tr, at.front(), &target, &err))) {
                p->push_back(err);
                continue;
            }
            if (!same)
                changed(name, std::move(source), std::move(target));
        }
        // In archive form, the translated zq10.dat must hold every ORIGINAL member. Each one it
        // lacks is a problem.
        for (const auto& [name, at] : orig.by_name)
            if (tr.find(name) < 0)
                p->push_back(tr.path.string() + ": lacks the member " + gamefiles::shown(name) +
                       " of ORIGINAL's zq10.dat; the installer keeps every member");
    }
    // Sorting by byte order of name makes the patch numbers the same on every run, whatever the
    // order of by_name or the folder listing.
    std::sort(found.begin(), found.end(), [](const job& x, const job& y) { return x.name < y.name; });
    std::set<std::string> used;
    for (std::size_t i = 0; i < found.size(); ++i) {
        found[i].path = std::string(dat_dir) + "/" + patch_file_name(found[i].name, i, &used);
        jobs->push_back(std::move(found[i]));
    }
}

// Each font is listed with its filename as its path too, so it lies beside payload.txt.
std::string manifest_text(const std::string& banner, const std::vector<job>& jobs,
                          const std::vector<loaded_font>& fonts)
{
    payload::manifest m;
    m.banner_path = banner;
    m.banner_line = 1;
    for (const job& j : jobs)
        (j.ext ? m.ext : m.dat).push_back({j.name, j.path, 0});
    for (const loaded_font& f : fonts)
        m.fonts.push_back({f.name, f.filename, f.filename, 0});
    return "# Made by zqtool make-payload from a game folder and its translation; run it again\n"
           "# to bring it up to date. Quoting of fields: docs/payload.md.\n" +
           payload::format_manifest(m);
}

}  // namespace

// Steps run in this order: checks on OUTDIR, the old manifest, the banner and fonts, collecting
// every change and problem, making the patches, building a new folder beside OUTDIR, a test build,
// and finally the swap. Every failure before the swap leaves OUTDIR untouched.
int run_make_payload(const std::vector<std::string>& a)
{
    options o;
    if (!parse_options(a, &o))
        return usage("make-payload");
    const fs::path outdir = folder_path(o.outdir);
    // A root folder, or the empty path folder_path gives for a dangling link, is its own parent
    // and is refused.
    if (outdir.parent_path() == outdir)
        return fail(o.outdir.string(), "not a folder make-payload can replace");
    std::error_code ec;
    const bool existed = gamefiles::present(outdir);
    if (existed && !fs::is_directory(outdir, ec))
        return fail(o.outdir.string(), "exists and is not a folder");
    // An empty folder is accepted. A folder with files but no payload.txt is not replaced.
    if (existed && !gamefiles::present(outdir / manifest_file) && !fs::is_empty(outdir, ec))
        return fail(o.outdir.string(), "holds files but no payload.txt; make-payload replaces only a payload folder");
    // The swap removes the old OUTDIR, so an input folder inside it would be lost.
    for (const fs::path& in : {o.original, o.translated})
        if (inside(in, outdir))
            return fail(o.outdir.string(), "holds " + in.string() + ", which make-payload reads");
    // A payload inside TRANSLATED's dat/ would be read back as members on the next run.
    if (inside(outdir, o.translated / gamefiles::member_folder))
        return fail(o.outdir.string(), "lies in TRANSLATED's dat/, whose files are members");

    // The old manifest gives the banner and fonts the options leave out.
    payload::manifest old;
    bool have_old = existed && gamefiles::present(outdir / manifest_file);
    if (have_old) {
        bytes text;
        std::string err;
        payload::parse_error perr;
        if (!gamefiles::read_regular(outdir / manifest_file, &text, &err))
            return fail("make-payload", err);
        if (!payload::parse_manifest(std::string(text.begin(), text.end()), old, &perr))
            return fail((outdir / manifest_file).string() + (perr.line ? ":" + std::to_string(perr.line) : ""),
                        perr.message);
    }
    // Relative paths in the old manifest are taken from OUTDIR, and absolute ones are used as they
    // are.
    auto in_outdir = [&](const std::string& p) { return fs::path(p).is_absolute() ? fs::path(p) : outdir / p; };
    std::string err;
    bytes banner;
    // A --banner option replaces the old manifest's banner. Without either one, the run stops.
    if (!o.banner.empty()) {
        if (!gamefiles::read_regular(o.banner, &banner, &err))
            return fail("--banner", err);
    } else if (have_old) {
        if (!gamefiles::read_regular(in_outdir(old.banner_path), &banner, &err))
            return fail("banner of " + (outdir / manifest_file).string(), err);
    } else {
        return fail("make-payload", "no banner: give --banner FILE (OUTDIR has no payload.txt to keep it from)");
    }
    std::vector<loaded_font> fonts;
    // Giving --font replaces every font of the old manifest. The fonts are not merged.
    if (o.fonts_given) {
        for (const font_option& f : o.fonts) {
            fonts.push_back({f.name, f.filename, {}});
            if (!gamefiles::read_regular(f.path, &fonts.back().data, &err))
                return fail("--font", err);
        }
    } else if (have_old) {
        for (const payload::font_line& f : old.fonts) {
            fonts.push_back({f.name, f.filename, {}});
            if (!gamefiles::read_regular(in_outdir(f.path), &fonts.back().data, &err))
                return fail("font of " + (outdir / manifest_file).string(), err);
        }
    } else {
        return fail("make-payload", "no font: give --font NAME FILENAME FONTFILE (OUTDIR has no payload.txt to "
                                    "keep the fonts from)");
    }
    // The fonts lie beside payload.txt under their own names.
    std::set<std::string> ours{manifest_file, banner_file, hash_file, ext_dir, dat_dir};
    // Every name in ours is lower case, so a font named "Payload.TXT" is refused too.
    for (const loaded_font& f : fonts)
        if (ours.count(lower(f.filename)))
            return fail("make-payload", "font file name " + payload::quote_field(f.filename) +
                                            " is the name of a file make-payload writes itself");

    // Everything that differs, and every problem, before anything is made.
    std::vector<job> jobs;
    problems p;
    gamefiles::translation t;
    std::error_code dir_ec;
    if (!fs::is_directory(o.original, dir_ec))
        return fail(o.original.string(), "not a folder");
    if (!gamefiles::open_translation(o.translated, &t, &p, &err))
        return fail("make-payload", err + "; " + o.outdir.string() + " is left as it was");
    if (!t.exe[0] && !t.exe[1] && !t.has_archive && !t.has_folder)
        return fail(o.translated.string(), "holds none of custom.exe, zq10.exe, zq10.dat, dat/");
    collect_exes(o, t, &jobs, &p);
    collect_members(o, t, &jobs, &p);
    // Checked now with the names it will hold, so a bad font name stops the run early.
    std::string text = manifest_text(banner_file, jobs, fonts);
    // This parses the exact text that will be written, so a manifest that would not parse is
    // listed with the other problems.
    payload::manifest check;
    payload::parse_error perr;
    if (!payload::parse_manifest(text, check, &perr))
        p.push_back("the payload would not build: " + perr.message);
    // Every problem is printed before the run stops, and nothing has been written by then.
    if (!p.empty()) {
        for (const std::string& line : p)
            std::fprintf(stderr, "zqtool: %s\n", line.c_str());
        return fail("make-payload", std::to_string(p.size()) + " problem(s); " + o.outdir.string() +
                                        " is left as it was");
    }

    // Old patches can be reused only when OUTDIR already held a payload.txt.
    const hash_index index = have_old ? read_hash_index(outdir) : hash_index{};
    run_jobs(jobs, o.threads, index, outdir);
    // If any job failed, the run stops before a new folder is made.
    bool failed = false;
    for (const job& j : jobs)
        if (!j.error.empty()) {
            std::fprintf(stderr, "zqtool: %s %s: %s\n", j.ext ? "ext" : "dat", payload::quote_field(j.name).c_str(),
                         j.error.c_str());
            failed = true;
        }
    if (failed)
        return fail("make-payload", o.outdir.string() + " is left as it was");

    // The new folder, beside the old one so that the swap is a rename.
    gamefiles::temp_folder made;
    // The new folder is made in OUTDIR's parent, so swap_in needs only a rename within one
    // filesystem. The name is, for example, ".payload.new-XXXXXX".
    fs::create_directories(outdir.parent_path(), ec);
    if (!make_temp_folder(outdir.parent_path() / ("." + outdir.filename().string() + ".new-XXXXXX"), &made, &err))
        return fail("make-payload", err);
    fs::create_directory(made.path / ext_dir, ec);
    fs::create_directory(made.path / dat_dir, ec);
    if (ec)
        return fail(made.path.string(), ec.message());
    // The two comment lines never match the layout read_hash_index accepts, so they are ignored
    // when read back.
    std::string hashes = "# zqtool make-payload: SHA-256 of the source and the target of each patch, so that\n"
                         "# a later run reuses the patch instead of making it again.\n";
    // Jobs are written in collection order: executables first, then members by name. The hash file
    // therefore comes out the same on every run.
    for (const job& j : jobs) {
        if (!write_bytes(made.path / j.path, j.file, &err))
            return fail("make-payload", err);
        hashes += j.key + " " + j.path + "\n";
    }
    if (!write_bytes(made.path / banner_file, banner, &err) ||
        !write_bytes(made.path / hash_file, bytes(hashes.begin(), hashes.end()), &err) ||
        !write_bytes(made.path / manifest_file, bytes(text.begin(), text.end()), &err))
        return fail("make-payload", err);
    // Fonts go at the top of the folder under their own file names, as manifest_text listed them.
    for (const loaded_font& f : fonts)
        if (!write_bytes(made.path / f.filename, f.data, &err))
            return fail("make-payload", err);
    // Whatever else the old folder holds (a licence, notes) stays, but not the
    // files its manifest named: those are replaced.
    if (existed) {
        // skip holds the lower-cased top-level names not copied from the old folder. These are our
        // own names, the new fonts, and the first path component of each file the old manifest
        // named. For example, "patches/a.zqp" skips the whole folder "patches". Absolute paths are
        // ignored.
        std::set<std::string> skip;
        for (const std::string& s : ours)
            skip.insert(s);
        for (const loaded_font& f : fonts)
            skip.insert(lower(f.filename));
        auto named = [&](const std::string& path) {
            fs::path rel(path);
            if (!rel.is_absolute() && !rel.empty())
                skip.insert(lower(rel.begin()->string()));
        };
        named(old.banner_path);
        for (const auto& e : old.ext)
            named(e.path);
        for (const auto& e : old.dat)
            named(e.path);
        for (const auto& f : old.fonts)
            named(f.path);
        for (fs::directory_iterator it(outdir, ec), end; !ec && it != end; it.increment(ec)) {
            std::string name = it->path().filename().string();
            if (skip.count(lower(name)))
                continue;
            // Links are copied as links, so a kept link keeps pointing where it did.
            fs::copy(it->path(), made.path / name, fs::copy_options::recursive | fs::copy_options::copy_symlinks,
                     ec);
            if (ec)
                return fail(it->path().string(), "cannot be kept: " + ec.message());
        }
        if (ec)
            return fail(o.outdir.string(), ec.message());
    }

    // The build must take the folder as it is.
    gamefiles::temp_folder scratch;
    // The build output goes to a scratch folder under the system temp directory. Only its success
    // is used.
    if (!make_temp_folder(fs::temp_directory_path(ec) / "zqtool-make-payload-XXXXXX", &scratch, &err))
        return fail("make-payload", err);
    if (!payload::compile_payload(made.path.string(), scratch.path.string(), &err)) {
        // Messages name the temporary folder, so its first mention is replaced with the OUTDIR the
        // user gave.
        std::string shown = err;
        if (auto at = shown.find(made.path.string()); at != std::string::npos)
            shown.replace(at, made.path.string().size(), o.outdir.string());
        return fail("make-payload", "the payload would not build: " + shown);
    }

    // These totals are taken from the jobs and printed in the summary line after the swap.
    std::uint64_t sources = 0, targets = 0, patches = 0;
    std::size_t reused = 0;
    for (const job& j : jobs) {
        std::printf("%s %s: %zu -> %zu bytes, patch %zu bytes%s\n", j.ext ? "ext" : "dat",
                    payload::quote_field(j.name).c_str(), j.source.size(), j.target.size(), j.file.size(),
                    j.reused ? " (reused)" : "");
        sources += j.source.size();
        targets += j.target.size();
        patches += j.file.size();
        reused += j.reused;
    }
    // If the new folder matches the old one in names, links and bytes, no swap is done and OUTDIR
    // is left as it was.
    const bool unchanged = existed && same_tree(made.path, outdir);
    if (!unchanged && !swap_in(made.path, outdir, existed, &err))
        return fail("make-payload", err);
    // The summary reports how many patches were made and how many reused, and whether OUTDIR was
    // written or unchanged.
    std::printf("%zu patch(es): %llu -> %llu bytes, patches %llu bytes; %zu made, %zu reused; %s %s\n", jobs.size(),
                static_cast<unsigned long long>(sources), static_cast<unsigned long long>(targets),
                static_cast<unsigned long long>(patches), jobs.size() - reused, reused, o.outdir.string().c_str(),
                unchanged ? "unchanged" : "written");
    return exit_ok;
}

}  // namespace zqtool
