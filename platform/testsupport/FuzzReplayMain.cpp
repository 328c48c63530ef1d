// Replays fuzz inputs without libFuzzer: every file named on the command line, or found below a
// folder named there, is passed once to LLVMFuzzerTestOneInput. A crash or hang fails the test
// that runs this program.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

static void replay(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                               std::istreambuf_iterator<char>());
    LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
}

int main(int argc, char** argv) {
    size_t count = 0;
    for (int i = 1; i < argc; ++i) {
        std::filesystem::path p(argv[i]);
        if (std::filesystem::is_directory(p)) {
            for (const auto& e : std::filesystem::recursive_directory_iterator(p))
                if (e.is_regular_file()) { replay(e.path()); ++count; }
        } else {
            replay(p);
            ++count;
        }
    }
    // An empty input must be handled too; like libFuzzer, hand over a valid pointer with it.
    static const uint8_t kNoBytes[1] = {0};
    LLVMFuzzerTestOneInput(kNoBytes, 0);
    std::printf("replayed %zu inputs\n", count);
    return 0;
}
