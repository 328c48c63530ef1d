/*
 * Finds a library file itself and hands dlopen a full path, so dlopen's own search rules do not
 * choose the file. The folders come from SearchOrder.h and are tried in order.
 */
#include "platform/loader/Library.h"

#include <dlfcn.h>

#include <system_error>

#include "platform/loader/SearchOrder.h"

namespace platform::loader {
namespace {

std::filesystem::path programFolder() {
    std::error_code ec;
    const auto program = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::filesystem::path() : program.parent_path();
}

}  // namespace

std::vector<std::filesystem::path> systemLibraryFolders() {
    return {"/usr/local/lib", "/lib/x86_64-linux-gnu", "/usr/lib/x86_64-linux-gnu", "/lib", "/usr/lib"};
}

void* loadLibrary(const std::string& name) {
    constexpr int kFlags = RTLD_NOW | RTLD_LOCAL;
    if (name.empty()) return nullptr;
    if (name.find('/') != std::string::npos) return name.front() == '/' ? ::dlopen(name.c_str(), kFlags) : nullptr;
    std::vector<std::filesystem::path> folders;
    try {
        folders = librarySearchFolders(programFolder(), systemLibraryFolders());
    } catch (const std::exception&) {
        return nullptr;  // the current folder is gone: nothing is searched rather than a guess
    }
    for (const auto& folder : folders) {
        // programFolder() is empty when the link cannot be read; joined with a bare name it would
        // give a relative path, which absolute() places in the current folder.
        if (folder.empty()) continue;
        std::error_code ec;
        const auto candidate = std::filesystem::absolute(folder / name, ec);
        // The first regular file settles it: if dlopen rejects that file, later folders are not
        // tried.
        if (!ec && std::filesystem::is_regular_file(candidate, ec)) return ::dlopen(candidate.c_str(), kFlags);
    }
    return nullptr;
}

}  // namespace platform::loader
