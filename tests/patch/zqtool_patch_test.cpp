// zqtool apply / diff / patch-info, run as a user runs them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>

#include "base/crc32.h"
#include "patch/patch.h"
#include "support/bytes.h"
#include "support/zqtool_run.h"
#include "tools/patchfile.h"

using namespace testutil;
namespace fs = std::filesystem;

namespace {

// Outcome of one zqtool run: the exit code and the merged output, so a test can look for a message
// without caring which stream carried it.
struct ran {
    int exit_code;
    std::string output;  // stdout and stderr
};

// Every file a test writes or reads lives in the scratch directory dir from zqrun::scratch_test,
// and zqtool runs with dir given to zqrun::run.
class ZqtoolPatch : public zqrun::scratch_test {
protected:
    std::string path(const std::string& name) const { return (dir / name).string(); }
    void put(const std::string& name, const bytes& b) const { zqrun::spit(path(name), b); }
    bytes get(const std::string& name) const { return zqrun::slurp(path(name)); }

    // Runs zqtool with stdout and stderr merged, so one find() over output sees a message from
    // either stream.
    ran zqtool(const std::string& args) const
    {
        zqrun::ran r = zqrun::run(dir, args, zqrun::streams::merged);
        return {r.rc, r.out};
    }
};

}  // namespace

// The target is the source with 3000 'Z' bytes inserted at offset 20000, then cut to 45000 bytes.
// The patch must copy source on both sides of the new block and drop the source's tail.
TEST_F(ZqtoolPatch, DiffApplyAndInfoRoundTrip)
{
    bytes source = make_data(kind::binary, 50000, 21);
    bytes target = source;
    target.insert(target.begin() + 20000, 3000, 'Z');
    target.resize(45000);
    put("s", source);
    put("t", target);

    ran d = zqtool("diff -v " + path("s") + " " + path("t") + " " + path("p"));
    EXPECT_EQ(d.exit_code, 0) << d.output;
    // With -v, diff reports the time it took; this search checks only that a seconds figure
    // followed by a parenthesis appears.
    EXPECT_NE(d.output.find(" s ("), std::string::npos) << d.output;  // the time it took

    ran i = zqtool("patch-info " + path("p"));
    EXPECT_EQ(i.exit_code, 0) << i.output;
    EXPECT_NE(i.output.find("source_size 50000"), std::string::npos) << i.output;
    EXPECT_NE(i.output.find("target_size 45000"), std::string::npos) << i.output;
    char sum[32];
    // patch-info prints the source checksum as 0x and at least six upper-case hex digits, the
    // format built here.
    std::snprintf(sum, sizeof sum, "0x%06X", patch_checksum(source.data(), 50000));
    EXPECT_NE(i.output.find(sum), std::string::npos) << i.output;
    // The stream length is the file size less the 20-byte header of the layout that carries a
    // target CRC. The run of spaces after "stream" must match the tool's column layout exactly.
    EXPECT_NE(i.output.find("stream      " + std::to_string(get("p").size() - 20) + " bytes"), std::string::npos)
        << i.output;

    ran a = zqtool("apply " + path("s") + " " + path("p") + " " + path("o"));
    EXPECT_EQ(a.exit_code, 0) << a.output;
    EXPECT_TRUE(get("o") == target);
}

// The header claims a 3-byte source with checksum 586, printed as 0x00024A. A 4-byte source is
// refused with both lengths and checksums on a single output line and exit code 1.
TEST_F(ZqtoolPatch, WrongSourceNamesBothLengthsAndChecksums)
{
    put("s", from_string("abc"));
    put("p", patchfile_bytes({{3, 11, 586, 0}, from_hex("03 00 01 81 A0 4B 00 81 20 00")}));
    put("wrong", from_string("abcd"));
    ran a = zqtool("apply " + path("wrong") + " " + path("p") + " " + path("o"));
    EXPECT_EQ(a.exit_code, 1);
    EXPECT_NE(a.output.find("not the file the patch was made for"), std::string::npos) << a.output;
    EXPECT_NE(a.output.find("4 bytes, checksum 0x0003D4"), std::string::npos) << a.output;
    EXPECT_NE(a.output.find("3 bytes, checksum 0x00024A"), std::string::npos) << a.output;
    EXPECT_EQ(std::count(a.output.begin(), a.output.end(), '\n'), 1) << a.output;
    // After this refusal, o holds the given source's bytes unchanged, as in the broken-stream case
    // below.
    EXPECT_EQ(get("o"), from_string("abcd"));
}

TEST_F(ZqtoolPatch, OutputOverTheSourceIsRefused)
{
    put("s", from_string("abc"));
    put("p", patchfile_bytes({{3, 11, 586, 0}, from_hex("03 00 01 81 A0 4B 00 81 20 00")}));
    // Naming the source itself as the output is refused with exit 1, and s keeps its three bytes.
    ran a = zqtool("apply " + path("s") + " " + path("p") + " " + path("s"));
    EXPECT_EQ(a.exit_code, 1);
    EXPECT_EQ(get("s"), from_string("abc"));
}

// OUT may name the source or the patch by another path or link; apply sees through
// them (same device and inode) and writes nothing.
TEST_F(ZqtoolPatch, OutputThatIsTheSourceOrThePatchIsRefused)
{
    const bytes patch = patchfile_bytes({{3, 11, 586, 0}, from_hex("03 00 01 81 A0 4B 00 81 20 00")});
    const struct {
        const char* name;
        const char* out;
        void (*make)(const fs::path& d);
        const char* says;
    } cases[] = {
        {"the patch by its own path", "p", [](const fs::path&) {}, "is the patch itself"},
        {"the patch by another path", "sub/../p", [](const fs::path& d) { fs::create_directory(d / "sub"); },
         "is the patch itself"},
        {"a link to the patch", "l", [](const fs::path& d) { fs::create_symlink(d / "p", d / "l"); }, "is the patch itself"},
        {"a hard link to the patch", "h", [](const fs::path& d) { fs::create_hard_link(d / "p", d / "h"); },
         "is the patch itself"},
        {"a link to the source", "l", [](const fs::path& d) { fs::create_symlink(d / "s", d / "l"); },
         "is the source itself"},
    };
    // Each case rebuilds dir from empty, so no link or subdirectory made by an earlier case is
    // still there.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(dir);
        fs::create_directories(dir);
        put("s", from_string("abc"));
        put("p", patch);
        // Each case's make runs after s and p exist, because the symbolic and hard links it makes
        // point at them.
        c.make(dir);
        ran a = zqtool("apply " + path("s") + " " + path("p") + " " + path(c.out));
        EXPECT_EQ(a.exit_code, 1);
        EXPECT_NE(a.output.find(c.says), std::string::npos) << a.output;
        // Both inputs are compared afterwards to show nothing was written through the alias.
        EXPECT_EQ(get("p"), patch);
        EXPECT_EQ(get("s"), from_string("abc"));
    }
}

// A header whose target_size the stream cannot fill is refused before the target
// is allocated: no output of that size is ever made, zero-filled or otherwise.
TEST_F(ZqtoolPatch, TargetSizeBeyondTheStreamIsRefusedBeforeWriting)
{
    put("s", from_string("abc"));
    const struct {
        const char* name;
        std::uint32_t target_size;
        const char* says;
    } cases[] = {
        {"one byte beyond", 12, "its stream makes 11 bytes, not target_size 12"},
        {"four GiB claimed", 0xFFFFFFF0u, "its stream makes 11 bytes, not target_size 4294967280"},
    };
    // 0xFFFFFFF0 is 4294967280 in decimal, as the message prints it. The tool must compare
    // target_size with the 11 bytes the stream makes before it allocates anything that large.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        put("p", patchfile_bytes({{3, c.target_size, 586, 0}, from_hex("03 00 01 81 A0 4B 00 81 20 00")}));
        ran a = zqtool("apply " + path("s") + " " + path("p") + " " + path("o"));
        EXPECT_EQ(a.exit_code, 1);
        EXPECT_NE(a.output.find(c.says), std::string::npos) << a.output;
        // Refused before writing: o is never created, not even empty.
        EXPECT_FALSE(fs::exists(path("o")));
    }
}

TEST_F(ZqtoolPatch, BrokenStreamGivesTheSourceBack)
{
    put("s", from_string("abc"));
    // A copy of 4 bytes from a 3-byte source.
    put("p", patchfile_bytes({{3, 4, 586, 0}, from_hex("04 00 00 00")}));
    ran a = zqtool("apply " + path("s") + " " + path("p") + " " + path("o"));
    EXPECT_EQ(a.exit_code, 1);
    EXPECT_NE(a.output.find("damaged"), std::string::npos) << a.output;
    // A damaged stream still leaves o in place, holding the source's bytes rather than a partial
    // target.
    EXPECT_EQ(get("o"), from_string("abc"));
}

TEST_F(ZqtoolPatch, NotAPatchFileIsRefusedBeforeWriting)
{
    put("s", from_string("abc"));
    struct Case {
        const char* name;
        const char* hex;
    } cases[] = {
        {"shorter than the header", "5A 51 50 31 03 00 00 00"},
        {"wrong magic", "5A 51 50 33 03 00 00 00 0B 00 00 00 4A 02 00 00 00 00 00 00 00"},
        {"current magic, header cut", "5A 51 50 32 03 00 00 00 0B 00 00 00 4A 02 00 00 00"},
    };
    // For each malformed header, apply exits 1, names the patch's path in its message and never
    // creates o.
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        put("p", from_hex(c.hex));
        ran a = zqtool("apply " + path("s") + " " + path("p") + " " + path("o"));
        EXPECT_EQ(a.exit_code, 1);
        EXPECT_NE(a.output.find(path("p")), std::string::npos) << a.output;
        EXPECT_FALSE(fs::exists(path("o")));
    }
}

TEST_F(ZqtoolPatch, InfoChecksTheStreamLength)
{
    struct Case {
        const char* name;
        std::uint32_t target_size;
        std::uint32_t checksum;
        const char* stream;
        int exit_code;
        const char* says;
    } cases[] = {
        {"exact", 11, 586, "03 00 01 81 A0 4B 00 81 20 00", 0, "exactly target_size"},
        {"ends short", 12, 586, "03 00 01 81 A0 4B 00 81 20 00", 1, "ends after 11 bytes"},
        {"breaks the format", 10, 586, "03 00 01 81 A0 4B 00 81 20 00", 1, "breaks the patch format"},
        {"checksum above 24 bits", 11, 586 | 1u << 24, "03 00 01 81 A0 4B 00 81 20 00", 1, "matches no source"},
    };
    // patch-info exits 0 only when the stream makes exactly target_size bytes. A stream that ends
    // short, one that runs past target_size, or a checksum with bit 24 set (586 | 1u << 24) exits
    // 1, since no 24-bit source checksum can equal it.
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        put("p", patchfile_bytes({{3, c.target_size, c.checksum, 0}, from_hex(c.stream)}));
        ran i = zqtool("patch-info " + path("p"));
        EXPECT_EQ(i.exit_code, c.exit_code) << i.output;
        EXPECT_NE(i.output.find(c.says), std::string::npos) << i.output;
    }
}

// From "abc": "abcabcXXXXX", made of source and output copies and a literal run.
const char* const abc_stream = "03 00 01 81 A0 4B 00 81 20 00";

// CRC-32 of a string, starting from 0 with crc32_update: the value the header's target_crc field
// holds for a correct result.
std::uint32_t crc_of(const char* s)
{
    bytes b = from_string(s);
    return crc32_update(0, b.data(), b.size());
}

TEST_F(ZqtoolPatch, ResultsAreCheckedAgainstTheTargetCrc)
{
    put("s", from_string("abc"));
    struct Case {
        const char* name;
        bytes file;
        int exit_code;
        const char* says;
        const char* out;
    } cases[] = {
        {"right CRC", patchfile_bytes({{3, 11, 586, 0, true, crc_of("abcabcXXXXX")}, from_hex(abc_stream)}), 0, "",
         "abcabcXXXXX"},
        {"wrong CRC", patchfile_bytes({{3, 11, 586, 0, true, crc_of("abcabcXXXXY")}, from_hex(abc_stream)}), 1,
         "target CRC-32 differs", "abc"},
        // A stream that ends early is refused before anything is written.
        {"stream cut short", patchfile_bytes({{3, 12, 586, 0, true, crc_of("abcabcXXXXX")}, from_hex(abc_stream)}),
         1, "makes 11 bytes, not target_size 12", nullptr},
        {"first layout, unchecked", from_hex("5A 51 50 31 03 00 00 00 0B 00 00 00 4A 02 00 00 03 00 01 81 A0 4B 00 81 20 00"),
         0, "", "abcabcXXXXX"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        put("p", c.file);
        // o is removed first, so a file left by the previous case cannot pass for this case's
        // output or break the check that it is absent.
        fs::remove(path("o"));
        ran a = zqtool("apply " + path("s") + " " + path("p") + " " + path("o"));
        EXPECT_EQ(a.exit_code, c.exit_code) << a.output;
        // An empty says always passes, since find("") returns 0.
        EXPECT_NE(a.output.find(c.says), std::string::npos) << a.output;
        // A null out means the case must leave no output file. A wrong CRC instead leaves o
        // holding the source "abc".
        if (c.out)
            EXPECT_EQ(get("o"), from_string(c.out));
        else
            EXPECT_FALSE(fs::exists(path("o")));
    }
}

TEST_F(ZqtoolPatch, InfoWithTheSourceChecksTheResult)
{
    put("s", from_string("abc"));
    struct Case {
        const char* name;
        bytes file;
        int exit_code;
        const char* says;
    } cases[] = {
        {"right CRC", patchfile_bytes({{3, 11, 586, 0, true, crc_of("abcabcXXXXX")}, from_hex(abc_stream)}), 0,
         "the result matches target_crc"},
        {"wrong CRC", patchfile_bytes({{3, 11, 586, 0, true, 0x12345678}, from_hex(abc_stream)}), 1,
         "target CRC-32 differs"},
        {"first layout", from_hex("5A 51 50 31 03 00 00 00 0B 00 00 00 4A 02 00 00 03 00 01 81 A0 4B 00 81 20 00"), 0,
         "no target_crc to check"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        put("p", c.file);
        // Given the source as a second argument, patch-info applies the patch and compares the
        // result with target_crc. The first layout has no CRC, so it reports that there is nothing
        // to check and exits 0.
        ran i = zqtool("patch-info " + path("p") + " " + path("s"));
        EXPECT_EQ(i.exit_code, c.exit_code) << i.output;
        EXPECT_NE(i.output.find(c.says), std::string::npos) << i.output;
    }
    // Without a source, patch-info prints the stored CRC as 0x and eight upper-case hex digits,
    // and exits 0 without checking it.
    put("p", patchfile_bytes({{3, 11, 586, 0, true, 0x0BADF00D}, from_hex(abc_stream)}));
    ran i = zqtool("patch-info " + path("p"));
    EXPECT_EQ(i.exit_code, 0) << i.output;
    EXPECT_NE(i.output.find("target_crc  0x0BADF00D"), std::string::npos) << i.output;
}

TEST_F(ZqtoolPatch, UsageErrors)
{
    // Wrong argument counts exit 2, apart from the exit 1 for refused files: apply and diff need
    // three paths, and patch-info takes one or two. -v does not count as a path.
    for (const char* args : {"apply a b", "diff a b", "diff -v a b", "patch-info", "patch-info a b c"}) {
        SCOPED_TRACE(args);
        EXPECT_EQ(zqtool(args).exit_code, 2);
    }
}
