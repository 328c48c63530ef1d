// Feeds arbitrary bytes to the installation-file reader as a KTI file. Whatever it reads is
// saved, and the saved file must read back (every file written reads back) and save to the
// same bytes again.
#include "kitharbor/extension/DorvExtension.h"
#include "kitharbor/zrfc/DorvOS.h"
#include "platform/registry/Registry.h"
#include "platform/shell/ShellFolders.h"

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace {

namespace fs = std::filesystem;

struct Scratch {
    Scratch() {
        char pattern[] = "/tmp/kti-fuzz-XXXXXX";
        if (const char* made = ::mkdtemp(pattern))
            path = made;
        if (path.empty())
            return;
        platform::shell::setRoot(path);
        for (int f = 0; f <= int(platform::shell::KnownFolder::Runtime); ++f)
            platform::shell::setKnownFolder(platform::shell::KnownFolder(f), path / "known" / std::to_string(f));
        platform::registry::setRoot(path / "registry");
        CDorvOS::Initialize();
    }
    ~Scratch() {
        std::error_code ec;
        if (!path.empty())
            fs::remove_all(path, ec);
    }
    fs::path path;
};

std::string slurp(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const Scratch scratch;
    if (scratch.path.empty())
        return 0;
    std::error_code ec;
    fs::remove_all(scratch.path / "c", ec);
    fs::create_directories(scratch.path / "c" / "ext", ec);
    fs::create_directories(scratch.path / "c" / "out", ec);
    {
        std::FILE* f = std::fopen((scratch.path / "c" / "ext" / "in.kti").c_str(), "wb");
        if (f == nullptr)
            return 0;
        std::fwrite(data, 1, size, f);
        std::fclose(f);
    }
    CDorvStringVector errors, warnings;
    CDorvExtension first;
    if (first.ParseInstallationFile(u"C:\\ext\\in.kti", &errors, &warnings) != 0)
        return 0;
    if (first.SaveToFile(u"C:\\out\\one.kti") != 0)
        return 0;
    CDorvExtension second;
    if (second.ParseInstallationFile(u"C:\\out\\one.kti", nullptr, nullptr) != 0)
        __builtin_trap();  // a file the writer made must read back
    CDorvExtension copy(second);
    if (copy.SaveToFile(u"C:\\out\\two.kti") != 0)
        return 0;
    CDorvExtension third;
    if (third.ParseInstallationFile(u"C:\\out\\two.kti", nullptr, nullptr) != 0 ||
        third.SaveToFile(u"C:\\out\\three.kti") != 0)
        __builtin_trap();
    if (slurp(scratch.path / "c" / "out" / "two.kti") != slurp(scratch.path / "c" / "out" / "three.kti"))
        __builtin_trap();  // once written, a file saves to the same bytes
    return 0;
}
