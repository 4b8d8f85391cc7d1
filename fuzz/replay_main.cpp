// Runs a fuzz target over files instead of under libFuzzer: each argument
// is a file, or a directory whose files are run in name order.  Lets the
// targets build with any compiler and replay their corpus and the crash
// fixtures as an ordinary test.  Fails when it finds nothing to run.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size);

namespace {
std::vector<std::filesystem::path> InputsOf(const std::filesystem::path &arg)
{
    std::error_code error;
    if (!std::filesystem::is_directory(arg, error))
        return {arg};
    std::vector<std::filesystem::path> files;
    for (const auto &entry : std::filesystem::directory_iterator(arg, error))
        if (entry.is_regular_file(error))
            files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    return files;
}
} // namespace

int main(int argc, char **argv)
{
    int runs = 0;
    for (int i = 1; i < argc; ++i) {
        for (const auto &path : InputsOf(argv[i])) {
            std::ifstream in(path, std::ios::binary);
            if (!in) {
                std::fprintf(stderr, "replay: cannot read %s\n", path.c_str());
                return 1;
            }
            const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
            LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
            ++runs;
        }
    }
    std::printf("replay: %d inputs ran\n", runs);
    return runs > 0 ? 0 : 1;
}
