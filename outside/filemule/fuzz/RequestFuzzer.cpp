// Feeds arbitrary bytes to the daemon's request side as a client's whole connection: stream
// start, hello, then requests with their parameters, each carried out. The drive root and
// every known folder lie in a folder of this run's own, so no request reaches other files;
// every input ends in answers or a closed connection, never a crash or hang.
#include "outside/filemule/Connection.h"
#include "platform/shell/ShellFolders.h"

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using platform::shell::KnownFolder;

struct Scratch {
    Scratch() {
        char pattern[] = "/tmp/filemule-fuzz-XXXXXX";
        if (const char* made = ::mkdtemp(pattern))
            path = made;
        if (path.empty())
            return;
        platform::shell::setRoot(path / "root");
        for (int f = 0; f <= int(KnownFolder::Runtime); ++f)
            platform::shell::setKnownFolder(KnownFolder(f), path / "known" / std::to_string(f));
    }
    ~Scratch() {
        std::error_code ec;
        if (!path.empty())
            fs::remove_all(path, ec);
    }
    fs::path path;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const Scratch scratch;
    if (scratch.path.empty())
        return 0;
    std::error_code ec;
    fs::remove_all(scratch.path / "root", ec);
    fs::create_directories(scratch.path / "root" / "c" / "dir", ec);
    kelmcore::base::PoolScope pool;
    auto* channel = kelmcore::AutoReleaseT(new kelmcore::io::MemoryChannel(std::vector<uint8_t>(data, data + size)));
    filemule::ServeConnection(channel);
    // Nothing outside the folder of this run was touched: it still exists and holds only what
    // this program made.
    for (const auto& entry : fs::directory_iterator(scratch.path, ec))
        if (entry.path().filename() != "root" && entry.path().filename() != "known")
            __builtin_trap();
    return 0;
}
