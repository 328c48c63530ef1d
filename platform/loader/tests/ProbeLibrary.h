// Test support: copies of the probe library (ProbeLibrary.cpp) planted in folders, and the file
// a loaded handle came from.
#pragma once

#include <dlfcn.h>

#include <filesystem>
#include <string>

namespace platform::loader::test {

// Copies the probe library `probe` to `folder`/`name` (creating the folder); the copy's path.
inline std::filesystem::path plantProbe(const std::filesystem::path& probe, const std::filesystem::path& folder,
                                        const std::string& name) {
    std::filesystem::create_directories(folder);
    const auto copy = folder / name;
    std::filesystem::copy_file(probe, copy, std::filesystem::copy_options::overwrite_existing);
    return copy;
}

// The file the probe's export of `handle` lies in; empty for a null handle or another library.
inline std::string probeFile(void* handle) {
    void* symbol = handle ? ::dlsym(handle, "loaderProbe") : nullptr;
    Dl_info info{};
    if (!symbol || ::dladdr(symbol, &info) == 0 || !info.dli_fname) return {};
    return info.dli_fname;
}

}  // namespace platform::loader::test
