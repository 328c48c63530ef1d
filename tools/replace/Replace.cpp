#include "tools/replace/Replace.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

namespace replace {
namespace {

// Adds the owner's write bit, the counterpart of clearing the read-only attribute.
void MakeWritable(const std::string& path) {
    struct stat info;
    if (::stat(path.c_str(), &info) == 0 && !(info.st_mode & S_IWUSR))
        ::chmod(path.c_str(), (info.st_mode & 07777) | S_IWUSR);
}

// A rename that never replaces an existing file.
bool MoveWithoutReplacing(const std::string& from, const std::string& to) {
    return ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0;
}

bool Exists(const std::string& path) {
    struct stat info;
    return ::lstat(path.c_str(), &info) == 0;
}

}  // namespace

std::optional<Paths> ParseCommandLine(const std::string& text) {
    const size_t space = text.find(' ');
    const size_t quote = text.find('"');
    if (text.empty() || space == std::string::npos || quote == std::string::npos) return std::nullopt;
    Paths paths;
    if (quote < space) {
        const size_t close = text.find('"', quote + 1);
        if (close == std::string::npos) return std::nullopt;
        paths.target = text.substr(quote + 1, close - quote - 1);
        const size_t space2 = text.find(' ', close + 1);
        if (space2 == std::string::npos) return std::nullopt;
        const size_t quote2 = text.find('"', space2 + 1);
        if (quote2 != std::string::npos) {
            const size_t close2 = text.find('"', quote2 + 1);
            if (close2 == std::string::npos) return std::nullopt;
            paths.source = text.substr(quote2 + 1, close2 - quote2 - 1);
        } else {
            paths.source = text.substr(space2 + 1);
        }
    } else {
        paths.target = text.substr(0, space);
        const size_t close = text.find('"', quote + 1);
        if (close == std::string::npos) return std::nullopt;
        paths.source = text.substr(quote + 1, close - quote - 1);
    }
    if (paths.target.empty() || paths.source.empty()) return std::nullopt;
    return paths;
}

std::string TemporaryName(const std::string& target) {
    const size_t point = target.rfind('.');
    return (point == std::string::npos ? target : target.substr(0, point)) + ".tmp";
}

bool ReplaceFile(const Paths& paths) {
    MakeWritable(paths.target);
    const std::string temporary = TemporaryName(paths.target);
    const bool targetExists = Exists(paths.target);
    if (targetExists && !MoveWithoutReplacing(paths.target, temporary)) return false;

    std::error_code error;
    const bool copied = std::filesystem::copy_file(paths.source, paths.target,
                                                   std::filesystem::copy_options::overwrite_existing, error);
    if (!copied) {
        // Whatever the failed copy left behind makes way for the old target.
        if (targetExists) {
            ::unlink(paths.target.c_str());
            MoveWithoutReplacing(temporary, paths.target);
        }
        return false;
    }
    if (targetExists) ::unlink(temporary.c_str());
    MakeWritable(paths.source);
    ::unlink(paths.source.c_str());
    return true;
}

}  // namespace replace
