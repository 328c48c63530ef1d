// Feeds arbitrary bytes to the legacy package reader as a KTP file: the list of its records,
// then unpacking into a folder. Nothing may be written outside that folder, and a package that
// fails to unpack writes nothing at all.
#include "kitharbor/packages/DorvKtpPackage.h"
#include "platform/shell/ShellFolders.h"

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>

namespace {

namespace fs = std::filesystem;

// A drive root of this run's own, removed when the program ends.
struct Scratch {
    Scratch() {
        char pattern[] = "/tmp/ktp-fuzz-XXXXXX";
        if (const char* made = ::mkdtemp(pattern))
            path = made;
        platform::shell::setRoot(path);
    }
    ~Scratch() {
        std::error_code ec;
        if (!path.empty())
            fs::remove_all(path, ec);
    }
    fs::path path;
};

bool holdsAnything(const fs::path& folder) {
    std::error_code ec;
    return fs::directory_iterator(folder, ec) != fs::directory_iterator();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const Scratch scratch;
    if (scratch.path.empty())
        return 0;
    const fs::path drive = scratch.path / "c";
    std::error_code ec;
    fs::remove_all(drive, ec);
    fs::create_directories(drive / "out" / "x", ec);
    std::FILE* f = std::fopen((drive / "in.ktp").c_str(), "wb");
    if (f == nullptr)
        return 0;
    std::fwrite(data, 1, size, f);
    std::fclose(f);

    CDorvKtpPackage package(u"C:\\in.ktp");
    CDorvStringVector list;
    package.ListContents(list);
    const int result = package.Extract(u"C:\\out\\x\\");
    // Only the package and the destination lie on the drive; a failed unpack left it empty.
    for (const auto& entry : fs::directory_iterator(drive, ec))
        if (entry.path().filename() != "in.ktp" && entry.path().filename() != "out")
            __builtin_trap();
    for (const auto& entry : fs::directory_iterator(drive / "out", ec))
        if (entry.path().filename() != "x")
            __builtin_trap();
    if (result != 0 && holdsAnything(drive / "out" / "x"))
        __builtin_trap();
    return 0;
}
