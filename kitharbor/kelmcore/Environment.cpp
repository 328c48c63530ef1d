#include "kitharbor/kelmcore/Environment.h"

#include <unistd.h>

#include <filesystem>

namespace kelmcore::system {

int32_t ProcessId() { return int32_t(::getpid()); }

std::string ProgramFileName() {
    std::error_code error;
    std::string path = std::filesystem::read_symlink("/proc/self/exe", error).string();
    if (!path.empty() && (path.back() == '/' || path.back() == '\\'))
        path.pop_back();
    size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace kelmcore::system
