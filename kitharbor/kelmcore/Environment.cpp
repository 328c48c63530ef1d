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

#include "kitharbor/kelmcore/Format.h"

#include <cerrno>
#include <fstream>
#include <iterator>
#include <mutex>

namespace kelmcore::system {

data::IKCList* Arguments() {
    static std::mutex lock;
    static data::IKCList* arguments = nullptr;
    std::lock_guard<std::mutex> guard(lock);
    if (arguments != nullptr)
        return arguments;
    // The kernel keeps the arguments as they were given, each ended by a NUL byte.
    std::ifstream file("/proc/self/cmdline", std::ios::binary);
    std::string block((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    base::PoolScope pool;
    data::MutableList* list = data::MutableListOf();
    size_t start = 0;
    while (start < block.size()) {
        size_t end = block.find('\0', start);
        if (end == std::string::npos)
            end = block.size();
        list->Add(data::StringFromUtf8(std::string_view(block).substr(start, end - start)));
        start = end + 1;
    }
    arguments = static_cast<data::IKCList*>(list->Copy());
    return arguments;
}

namespace {
// Reopens one of the C library's standard streams on the file with the mode. A failed freopen
// closes the stream it was asked to reopen, so the file is tried first: a bad path leaves the
// stream working.
std::FILE* Reopen(const data::IKCString* path, const data::IKCString* mode, std::FILE* stream, const char* format) {
    if (path == nullptr || mode == nullptr)
        base::ThrowNullPtr();
    std::string file = path->Utf8(), how = mode->Utf8();
    std::FILE* probe = std::fopen(file.c_str(), how.c_str());
    std::FILE* reopened = nullptr;
    if (probe != nullptr) {
        std::fclose(probe);
        reopened = std::freopen(file.c_str(), how.c_str(), stream);
    }
    if (reopened == nullptr) {
        int error = errno;
        ThrowPosixError(error, util::FormatUTF8(format, path, mode));
    }
    return reopened;
}
}  // namespace

std::FILE* ReopenStdin(const data::IKCString* path, const data::IKCString* mode) {
    return Reopen(path, mode, stdin, "_wfreopen('%@', '%@', stdin) failed");
}

std::FILE* ReopenStdout(const data::IKCString* path, const data::IKCString* mode) {
    return Reopen(path, mode, stdout, "_wfreopen('%@', '%@', stdout) failed");
}

std::FILE* ReopenStderr(const data::IKCString* path, const data::IKCString* mode) {
    return Reopen(path, mode, stderr, "_wfreopen('%@', '%@', stderr) failed");
}

}  // namespace kelmcore::system
