#include "kitharbor/zrfc/CFile.h"

#include "kitharbor/zrfc/SafeFolders.h"
#include "kitharbor/zrfc/Unicode.h"
#include "platform/shell/ShellFolders.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <new>

CFile::~CFile() {
    if (m_fd >= 0)
        ::close(m_fd);
}

bool CFile::Open(const char16_t* fileName, unsigned openFlags) {
    Close();
    if (fileName == nullptr)
        return false;
    std::string native;
    try {
        native = platform::shell::toNativePath(std::u16string_view(fileName)).string();
    } catch (const std::bad_alloc&) {
        throw;  // memory ran out: no path that names nothing
    } catch (const std::exception&) {
        return false;
    }
    if (native.empty())
        return false;

    int flags = O_CLOEXEC;
    switch (openFlags & 0x3) {
    case modeWrite: flags |= O_WRONLY; break;
    case modeReadWrite: flags |= O_RDWR; break;
    default: flags |= O_RDONLY; break;
    }
    if (openFlags & modeCreate) {
        flags |= O_CREAT;
        if (!(openFlags & modeNoTruncate))
            flags |= O_TRUNC;
    }
    // Reached from its root without following a link; only a regular file is opened (a pipe
    // planted in its place neither holds the open nor is read or written).
    std::error_code ec;
    kitharbor::safe::Fd fd;
    do {
        fd = kitharbor::safe::OpenFile(std::filesystem::absolute(native, ec), flags, 0666);
    } while (!fd && errno == EINTR);
    if (!fd)
        return false;
    m_fd = fd.release();
    m_path = fileName;
    return true;
}

void CFile::Attach(int fd, const std::u16string& fileName) {
    Close();
    m_fd = fd;
    m_path = fileName;
}

void CFile::Close() {
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
}

namespace {

std::string describePath(const std::u16string& path) {
    try {
        return talvo::utf16_to_utf8(path);
    } catch (const std::exception&) {
        return "(unprintable path)";
    }
}

}  // namespace

void CFile::Fail(const char* call) const {
    const int error = errno;
    std::string what = std::string(call) + " failed on \"" + describePath(m_path) +
                       "\": " + std::strerror(error);
    throw CFileException(what, error);
}

unsigned CFile::Read(void* buffer, unsigned count) {
    if (m_fd < 0) {
        errno = EBADF;
        Fail("read");
    }
    auto* out = static_cast<char*>(buffer);
    unsigned done = 0;
    while (done < count) {
        const ssize_t n = ::read(m_fd, out + done, count - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            Fail("read");
        }
        if (n == 0)
            break;
        done += static_cast<unsigned>(n);
    }
    return done;
}

void CFile::Write(const void* buffer, unsigned count) {
    if (m_fd < 0) {
        errno = EBADF;
        Fail("write");
    }
    const auto* in = static_cast<const char*>(buffer);
    unsigned done = 0;
    while (done < count) {
        const ssize_t n = ::write(m_fd, in + done, count - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            Fail("write");
        }
        done += static_cast<unsigned>(n);
    }
}

uint64_t CFile::Seek(int64_t offset, unsigned from) {
    const int whence = from == current ? SEEK_CUR : from == end ? SEEK_END : SEEK_SET;
    const off_t at = ::lseek(m_fd, static_cast<off_t>(offset), whence);
    if (at < 0)
        Fail("seek");
    return static_cast<uint64_t>(at);
}

uint64_t CFile::GetPosition() const {
    const off_t at = ::lseek(m_fd, 0, SEEK_CUR);
    if (at < 0)
        Fail("seek");
    return static_cast<uint64_t>(at);
}

uint64_t CFile::GetLength() const {
    struct stat st{};
    if (::fstat(m_fd, &st) != 0)
        Fail("fstat");
    return static_cast<uint64_t>(st.st_size);
}

void CFile::SetFilePath(const char16_t* fileName) {
    if (fileName == nullptr)
        throw std::invalid_argument("CFile::SetFilePath: null file name");
    m_path = fileName;
}
