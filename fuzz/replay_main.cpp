// Runs a fuzz target over every file of the corpus folders given on the command
// line, so that ctest replays the corpus without libFuzzer.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

static void run_file(const std::filesystem::path& p)
{
    std::ifstream f(p, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}

int main(int argc, char** argv)
{
    int files = 0;
    for (int i = 1; i < argc; ++i) {
        std::filesystem::path root(argv[i]);
        if (std::filesystem::is_regular_file(root)) {
            run_file(root);
            ++files;
            continue;
        }
        if (!std::filesystem::is_directory(root))
            continue;
        for (auto& e : std::filesystem::recursive_directory_iterator(root))
            if (e.is_regular_file()) {
                run_file(e.path());
                ++files;
            }
    }
    std::printf("replayed %d file(s)\n", files);
    return 0;
}
