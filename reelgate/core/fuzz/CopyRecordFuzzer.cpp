// Feeds arbitrary bytes as the record a killed clip copy left in a folder (beside a clip's
// names and hidden files of a copy's naming) to the pass that settles it: it never crashes,
// and it changes nothing outside that one folder (a record names plain names of it only).
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "reelgate/core/ClipFileCopy.h"

namespace fs = std::filesystem;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const fs::path folder = [] {
        std::string made = (fs::temp_directory_path() / "reelgate-copy-record-fuzz.XXXXXX").string();
        if (!mkdtemp(made.data())) std::abort();
        return fs::path(made) / "clip";
    }();
    std::error_code ec;
    fs::remove_all(folder, ec);
    fs::create_directories(folder);
    auto put = [&](const std::string& name, const void* bytes, size_t n) {
        const int fd = open((folder / name).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0 || write(fd, bytes, n) != ssize_t(n)) std::abort();
        close(fd);
    };
    put("A001_C002_0101XY_001.V3D", "1", 1);
    put("A001_C002_0101XY_002.V3D", "2", 1);
    put(".A001_C002_0101XY_001.V3D.copy-1", "h", 1);
    put(".A001_C002_0101XY_001.V3D.copy-2.clip", data, size);
    reelgate::RemoveCopyLeftovers(folder);
    if (!fs::exists(folder.parent_path())) std::abort();
    return 0;
}
