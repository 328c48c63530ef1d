#include "wirrow/TextFile.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <string>

namespace talvo::wirrow {
namespace {

constexpr char kSavingMark[] = ".tmp-";

// The saves of `name` in `folder` that writers which no longer run left behind
// ("<name>.tmp-<process id>.<n>"): a save cut off before its rename.
void removeCutOffSaves(const std::filesystem::path& folder, const std::string& name) {
    const std::string prefix = name + kSavingMark;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string entry = it->path().filename().string();
        if (entry.compare(0, prefix.size(), prefix) != 0) continue;
        const std::string id = entry.substr(prefix.size(), entry.find('.', prefix.size()) - prefix.size());
        if (id.empty() || id.size() > 9 || id.find_first_not_of("0123456789") != std::string::npos) continue;
        const pid_t writer = static_cast<pid_t>(std::stol(id));
        if (writer != ::getpid() && ::kill(writer, 0) != 0 && errno == ESRCH) ::unlink(it->path().c_str());
    }
}

bool writeAll(int fd, const std::string& bytes) {
    for (size_t done = 0; done < bytes.size();) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// Opens a regular file for reading; -1, with errno, otherwise (EINVAL: no regular file; EFBIG:
// more than `most` bytes).
int openRegular(const std::filesystem::path& path, int flags, size_t most) {
    const int fd = ::open(path.c_str(), flags | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return -1;
    struct stat st {};
    int error = 0;
    if (::fstat(fd, &st) != 0)
        error = errno;
    else if (!S_ISREG(st.st_mode))
        error = EINVAL;
    else if (static_cast<uintmax_t>(st.st_size) > most)
        error = EFBIG;
    if (error == 0) return fd;
    ::close(fd);
    errno = error;
    return -1;
}

}  // namespace

bool writeTextFile(const std::filesystem::path& path, const std::string& text, mode_t mode) {
    std::string bytes;
    bytes.reserve(text.size() + text.size() / 16);
    for (char c : text) {
        if (c == '\n') bytes.push_back('\r');
        bytes.push_back(c);
    }
    // The file a link of the name leads to is replaced, and the link stays; a name that is no
    // regular file (a FIFO, a folder) is refused.
    std::filesystem::path file = path;
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        std::error_code ec;
        file = std::filesystem::weakly_canonical(path, ec);
        if (ec) {
            errno = ec.value();
            return false;
        }
    }
    if (::stat(file.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
        errno = EINVAL;
        return false;
    }
    // Written whole beside the name, brought to the disk and renamed over it: a save cut off at
    // any moment, or one that finds the disk full, leaves the earlier file as it was.
    static std::atomic<unsigned> saves{0};
    const std::filesystem::path folder = file.parent_path().empty() ? "." : file.parent_path();
    const std::string name = file.filename().string();
    removeCutOffSaves(folder, name);
    const std::filesystem::path saving =
        folder / (name + kSavingMark + std::to_string(::getpid()) + "." + std::to_string(saves++));
    // The new file is the writer's alone (0600) until it holds the whole text; only then has it
    // `mode`, so no other user has a descriptor of it before it is written.
    const int fd = ::open(saving.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    bool ok = writeAll(fd, bytes) && ::fchmod(fd, mode) == 0 && ::fsync(fd) == 0;
    int error = errno;  // of the step that failed, when one did
    if (::close(fd) != 0 && ok) {
        ok = false;
        error = errno;
    }
    if (ok && ::rename(saving.c_str(), file.c_str()) != 0) {
        ok = false;
        error = errno;
    }
    if (!ok) {
        ::unlink(saving.c_str());
        errno = error;
        return false;
    }
    // The rename itself, brought to the disk.
    if (const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return true;
}

std::optional<std::string> readTextFile(const std::filesystem::path& path, size_t most) {
    const int fd = openRegular(path, O_RDONLY, most);
    if (fd < 0) return std::nullopt;
    std::string bytes;
    // At most one byte more than allowed is read: a file that grew past the bound is refused.
    const size_t limit = most == SIZE_MAX ? most : most + 1;
    for (;;) {
        char chunk[65536];
        const ssize_t n = ::read(fd, chunk, std::min(sizeof chunk, limit - bytes.size()));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ::close(fd);
            if (n < 0) return std::nullopt;
            break;
        }
        bytes.append(chunk, static_cast<size_t>(n));
        if (bytes.size() > most) {
            ::close(fd);
            return std::nullopt;
        }
    }
    std::string text;
    text.reserve(bytes.size());
    for (size_t i = 0; i < bytes.size(); ++i) {
        if (bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') continue;
        text.push_back(bytes[i]);
    }
    return text;
}

int textFileError(const std::filesystem::path& path, size_t most) {
    const int fd = openRegular(path, O_RDWR, most);
    if (fd < 0) return errno == ENOENT ? 0 : errno;
    ::close(fd);
    return 0;
}

}  // namespace talvo::wirrow
