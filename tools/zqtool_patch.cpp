// zqtool apply / diff / patch-info: patch files for authors.
#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <vector>

#include "patch/patch.h"
#include "tools/patchfile.h"
#include "tools/zqtool.h"
#include "vfile/vfile.h"

namespace zqtool {
namespace {

// vtell gives a signed 32-bit position, so the applier sees sources below 2 GiB.
inline constexpr std::int32_t largest_source = 0x7FFFFFFF;

// Formats a size and checksum for messages; the checksum is padded to at least six hex digits, so
// size 1024 with checksum 0xAB gives "1024 bytes, checksum 0x0000AB".
std::string describe(std::uint64_t size, std::uint32_t checksum)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, "%" PRIu64 " bytes, checksum 0x%06" PRIX32, size, checksum);
    return buf;
}

// OUT as a vfile straight over its stdio stream, so the one write of vpatch
// goes to the file without a copy; remembers a short write, which vpatch does
// not look at.
struct out_file {
    // The stdio stream opened by run_apply; out_write only writes to it, and run_apply closes it.
    std::FILE* f;
    // Set once any fwrite returns fewer items than asked; it is never cleared, so one short write
    // anywhere marks the whole output.
    bool short_write;
};

// Writes count items of size bytes and returns the number fwrite reports as written, flagging the
// state's short_write when that is below count.
std::uint32_t out_write(const void* p, std::uint32_t size, std::uint32_t count, void* state)
{
    auto* o = static_cast<out_file*>(state);
    auto done = static_cast<std::uint32_t>(std::fwrite(p, size, count, o->f));
    if (done != count)
        o->short_write = true;
    return done;
}

constexpr vfile_funcs out_funcs{
    .read = nullptr,  // OUT is only written
    .write = out_write,
    .seek = nullptr,
    .tell = nullptr,
    .close = nullptr,  // run_apply closes the stream and checks the result
};

// The length and checksum of a source that did not match, for the message.
std::string source_facts(const std::string& path)
{
    std::vector<std::uint8_t> bytes;
    std::string err;
    if (!read_file(path, bytes, &err))
        return "unknown length and checksum (" + err + ")";
    // The whole source is read again only to compute these facts; the cast to 32 bits holds
    // because both callers have already refused sources at largest_source or above.
    return describe(bytes.size(), patch_checksum(bytes.data(), static_cast<std::uint32_t>(bytes.size())));
}

}  // namespace

int run_apply(const std::vector<std::string>& a)
{
    // Exactly three arguments: SOURCE, PATCH and OUT, in that order.
    if (a.size() != 3)
        return usage("apply");
    const std::string& source_path = a[0];
    const std::string& patch_path = a[1];
    const std::string& out_path = a[2];

    // Everything that can be refused is refused before OUT is touched.
    std::string err;
    patchfile p;
    if (!patchfile_read(patch_path, &p, &err))
        return fail("apply", err);
    vfile_ptr src(vfopen(source_path.c_str(), "rb"));
    if (!src)
        return fail(source_path, std::strerror(errno));
    // Seeking to the end (whence 2) and reading the position gives the length; a negative position
    // or one at largest_source or above is refused, so the length fits the signed 32-bit range.
    if (vseek(src.get(), 0, 2) != 0 || vtell(src.get()) < 0 || vtell(src.get()) >= largest_source)
        return fail(source_path, "cannot tell its length, or 2 GiB or larger");

    // Opening OUT for writing would empty the source before vpatch reads it.
    std::error_code same_error;
    // A failed comparison, for instance when OUT does not exist yet, returns false and leaves the
    // error in same_error, so the run goes on; only a path shown to be the same file is refused.
    if (std::filesystem::equivalent(source_path, out_path, same_error))
        return fail(out_path, "is the source itself; write the result to another file");
    if (std::filesystem::equivalent(patch_path, out_path, same_error))
        return fail(out_path, "is the patch itself; write the result to another file");
    // vpatch takes target_size bytes before it decodes: a header that claims more
    // than the stream makes is refused before anything is allocated or written.
    const patchfile_check made = patchfile_verify(p);
    // Only a stream that verifies cleanly but makes too few bytes is refused here; a stream that
    // fails verification, or makes more than target_size, is left for vpatch to report.
    if (made.result == VPATCH_OK && made.produced < p.header.target_size)
        return fail(patch_path, "its stream makes " + std::to_string(made.produced) + " bytes, not target_size " +
                                    std::to_string(p.header.target_size) + "; nothing was written to " + out_path);

    std::FILE* f = std::fopen(out_path.c_str(), "wb");
    if (!f)
        return fail(out_path, std::strerror(errno));
    // short_write starts false; out_write sets it.
    out_file o{f, false};
    vfile* out = vopen(&out_funcs, &o);
    if (!out) {
        std::fclose(f);
        return fail("apply", "out of memory");
    }
    patch_entry e = patchfile_entry(p, patch_path.c_str());
    // With a target_crc in the header the checked applier is used, so the result is compared
    // against it; a file without one is applied unchecked.
    std::int32_t result = p.header.has_target_crc ? vpatch_checked(out, src.get(), &e, p.header.target_crc)
                                                  : vpatch(out, src.get(), &e);
    // out_funcs has no close, so vclose releases only the vfile; the stream is closed on the next
    // line and its result kept.
    vclose(out);
    bool closed = std::fclose(f) == 0;
    // A failed write or close is reported before the patch result, since then OUT is incomplete
    // whatever vpatch returned.
    if (o.short_write || !closed)
        return fail(out_path, std::strerror(errno));

    // Each result names the file to blame: the source for a mismatch or a memory failure, the
    // patch for a broken stream or wrong target, and the source again for any other code.
    switch (result) {
    case VPATCH_OK:
        return exit_ok;
    case VPATCH_WRONG_SOURCE:
        // The message sets the source's actual length and checksum beside the ones in the header,
        // so the two can be compared.
        return fail(source_path, "not the file the patch was made for: it has " + source_facts(source_path) +
                                     ", the patch expects " + describe(p.header.source_size, p.header.checksum) +
                                     "; " + out_path + " holds it unchanged");
    case VPATCH_NO_SOURCE_MEMORY:
        return fail(source_path, std::string(patchfile_result_text(result)) + "; nothing was written to " + out_path);
    case VPATCH_BROKEN_STREAM:
    case VPATCH_WRONG_TARGET:
        return fail(patch_path, std::string(patchfile_result_text(result)) + "; " + out_path +
                                    " holds the source unchanged");
    default:
        return fail(source_path, std::string(patchfile_result_text(result)) + "; " + out_path +
                                     " holds the source unchanged");
    }
}

int run_diff(const std::vector<std::string>& a)
{
    // "-v" counts only as the first argument; the three remaining ones go to patchfile_make_file
    // in order, the third being the patch it writes.
    bool verbose = !a.empty() && a[0] == "-v";
    std::vector<std::string> files(a.begin() + (verbose ? 1 : 0), a.end());
    if (files.size() != 3)
        return usage("diff");

    auto start = std::chrono::steady_clock::now();
    zqdiff_stats st;
    std::string err;
    if (!patchfile_make_file(files[0], files[1], files[2], &st, &err))
        return fail("diff", err);
    // The total covers all of patchfile_make_file, writing included, so it can exceed the matching
    // and parsing times added together.
    double total = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    if (verbose) {
        patchfile_header h{};
        // The header is read back from the written patch, so the sizes printed are those on disk.
        if (!patchfile_read_header(files[2], &h, &err))
            return fail("diff", err);
        // The patch size is stream_size plus header_size, widened to 64 bits first so the sum of
        // two 32-bit fields cannot wrap.
        std::printf("%s: %" PRIu32 " -> %" PRIu32 " bytes, patch %" PRIu64 " bytes (stream %" PRIu32 ")\n",
                    files[2].c_str(), h.source_size, h.target_size,
                    std::uint64_t{h.stream_size} + h.header_size, h.stream_size);
        std::printf("  %" PRIu64 " source copies, %" PRIu64 " output copies (%" PRIu64 " bytes), %" PRIu64
                    " literal runs (%" PRIu64 " bytes)\n",
                    st.source_copies, st.output_copies, st.copied_bytes, st.literal_runs, st.literal_bytes);
        std::printf("  took %.3f s (matching %.3f s, parsing %.3f s)\n", total, st.index_seconds, st.parse_seconds);
    }
    return exit_ok;
}

int run_patch_info(const std::vector<std::string>& a)
{
    // One argument inspects the patch alone; a second names a source to apply it to in memory.
    if (a.empty() || a.size() > 2)
        return usage("patch-info");
    std::string err;
    patchfile p;
    if (!patchfile_read(a[0], &p, &err))
        return fail("patch-info", err);
    const patchfile_header& h = p.header;
    std::printf("source_size %" PRIu32 "\ntarget_size %" PRIu32 "\nchecksum    0x%06" PRIX32
                "\nstream      %" PRIu32 " bytes\n",
                h.source_size, h.target_size, h.checksum, h.stream_size);
    if (h.has_target_crc)
        std::printf("target_crc  0x%08" PRIX32 "\n", h.target_crc);
    else
        std::printf("target_crc  none (a ZQP1 file: its result cannot be checked)\n");

    // Verification decodes the stream without a source and reports how many bytes it produced and
    // why it stopped.
    patchfile_check c = patchfile_verify(p);
    if (c.result == VPATCH_BROKEN_STREAM)
        return fail(a[0], "the stream breaks the patch format after " + std::to_string(c.produced) +
                              " bytes of output");
    if (c.result != VPATCH_OK)
        return fail(a[0], patchfile_result_text(c.result));
    // Unlike run_apply, which refuses only a short stream, this demands exactly target_size bytes,
    // neither fewer nor more.
    if (c.produced != h.target_size)
        return fail(a[0], "the stream ends after " + std::to_string(c.produced) + " bytes, not target_size " +
                              std::to_string(h.target_size));
    // The applier only ever computes 24 bits, so such a patch matches no source.
    if (h.checksum > 0xFFFFFF)
        return fail(a[0], "checksum above 24 bits: the patch matches no source");
    std::printf("stream makes exactly target_size bytes\n");
    // Without a source, the report ends after the stream checks.
    if (a.size() == 1)
        return exit_ok;

    std::vector<std::uint8_t> source, target;
    if (!read_file(a[1], source, &err))
        return fail("patch-info", err);
    // Sources at largest_source or above are refused, so the 32-bit size cast below cannot
    // truncate.
    if (source.size() >= static_cast<std::uint32_t>(largest_source))
        return fail(a[1], "2 GiB or larger");
    // The result lands in target and is judged only by the return code.
    std::int32_t r = patchfile_apply(p, source.data(), static_cast<std::uint32_t>(source.size()), &target);
    if (r == VPATCH_WRONG_SOURCE)
        return fail(a[1], "not the file the patch was made for: it has " + source_facts(a[1]) +
                              ", the patch expects " + describe(h.source_size, h.checksum));
    if (r != VPATCH_OK)
        return fail(a[0], patchfile_result_text(r));
    std::printf(h.has_target_crc ? "applied to %s: the result matches target_crc\n"
                                 : "applied to %s: the result has target_size bytes (no target_crc to check)\n",
                a[1].c_str());
    return exit_ok;
}

}  // namespace zqtool
