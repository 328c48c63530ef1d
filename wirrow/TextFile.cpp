#include "wirrow/TextFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>

namespace talvo::wirrow {

bool writeTextFile(const std::filesystem::path& path, const std::string& text, mode_t mode) {
    std::string bytes;
    bytes.reserve(text.size() + text.size() / 16);
    for (char c : text) {
        if (c == '\n') bytes.push_back('\r');
        bytes.push_back(c);
    }
    // Without O_NONBLOCK a FIFO of the name would wait for a reader; opened, it is refused
    // before anything is written (O_TRUNC truncates only a regular file).
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NONBLOCK, mode);
    if (fd < 0) return false;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return false;
    }
    ::fchmod(fd, mode);
    size_t done = 0;
    bool ok = true;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            ok = false;
            break;
        }
        done += static_cast<size_t>(n);
    }
    return ::close(fd) == 0 && ok;
}

namespace {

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
