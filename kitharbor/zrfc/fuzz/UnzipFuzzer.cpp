// Feeds arbitrary bytes to unpacking a zip package into a folder (CDorvOS::UnzipToFolder).
// Nothing may be written outside that folder, and an archive refused when it is opened (unsafe
// or twice-present names, a damaged directory) or for an entry whose path would be longer than
// a path can be writes nothing at all.
#include "kitharbor/pkg/PackageException.h"
#include "kitharbor/pkg/ZipPackage.h"
#include "kitharbor/zrfc/DorvOS.h"
#include "kitharbor/zrfc/SafeFolders.h"
#include "platform/shell/ShellFolders.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace {

namespace fs = std::filesystem;

// A drive root of this run's own, removed when the program ends.
struct Scratch {
    Scratch() {
        char pattern[] = "/tmp/unzip-fuzz-XXXXXX";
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

bool opens(const char* path) {
    try {
        pkg::zip::ZipPackageFactory::getInstance()->openPackage(path, 1)->close();
        return true;
    } catch (const pkg::PackageException&) {
        return false;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const Scratch scratch;
    if (scratch.path.empty())
        return 0;
    const fs::path drive = scratch.path / "c";
    std::error_code ec;
    // What the input before wrote goes whatever its depth (the walk holds a few descriptors); a
    // drive that cannot be emptied is said, not mistaken for this input writing outside.
    const kitharbor::safe::Fd root(::open(scratch.path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!root || !kitharbor::safe::RemoveAt(root.get(), "c")) {
        std::fprintf(stderr, "unzip fuzzer: the scratch drive %s cannot be emptied (%s)\n", drive.c_str(),
                     std::strerror(errno));
        std::abort();
    }
    fs::create_directories(drive / "out" / "x", ec);
    std::FILE* f = std::fopen((drive / "in.zip").c_str(), "wb");
    if (f == nullptr)
        return 0;
    std::fwrite(data, 1, size, f);
    std::fclose(f);

    pkg::PackageFault fault;
    CDorvOS::UnzipToFolder(u"C:\\in.zip", u"C:\\out\\x", &fault);
    for (const auto& entry : fs::directory_iterator(drive, ec))
        if (entry.path().filename() != "in.zip" && entry.path().filename() != "out")
            __builtin_trap();
    for (const auto& entry : fs::directory_iterator(drive / "out", ec))
        if (entry.path().filename() != "x")
            __builtin_trap();
    // Refused when it is opened, or for an entry deeper than a path can be: nothing written.
    if ((!opens("C:\\in.zip") || fault.kind == pkg::Fault::pathTooLong) &&
        fs::directory_iterator(drive / "out" / "x", ec) != fs::directory_iterator())
        __builtin_trap();
    return 0;
}
