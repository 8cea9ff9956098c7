// Writes the patch benchmark pairs as files, for the comparison with xdelta3
// (bench/patch_vs_xdelta3.sh): NAME.src and NAME.tgt in the folder given.
#include <cstdio>
#include <string>

#include "support/patch_pairs.h"

// Writes all of b; false if opening, writing or closing fails, and an opened file is always
// closed.
static bool write(const std::string& path, const std::vector<std::uint8_t>& b)
{
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        return false;
    bool ok = std::fwrite(b.data(), 1, b.size(), f) == b.size();
    return std::fclose(f) == 0 && ok;
}

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: patch_pairs FOLDER\n");
        return 2;
    }
    const struct {
        const char* name;
        std::size_t size;
    } pairs[] = {{"exe6", std::size_t{6} << 20}, {"exe64", std::size_t{64} << 20}};
    for (auto& p : pairs) {
        benchdata::file_pair fp = benchdata::translation_pair(p.size, 1);
        std::string base = std::string(argv[1]) + "/" + p.name;
        // The target is written only once the source succeeded; either failure ends the run.
        if (!write(base + ".src", fp.source) || !write(base + ".tgt", fp.target)) {
            std::fprintf(stderr, "patch_pairs: cannot write %s.*\n", base.c_str());
            return 1;
        }
        std::printf("%s: %zu -> %zu bytes\n", p.name, fp.source.size(), fp.target.size());
    }
    return 0;
}
