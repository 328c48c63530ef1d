/*
 * Wraps C streams as file objects that throw on failure, and makes temporary files with names
 * unlikely to clash. Paths stay in the installer's form until nativePath translates them at the
 * system call. One shared file system, built on first use, holds the process id, counter, seed and
 * folder from which makeTempName forms names; createTempFile tries these until one is free.
 */
#include "kitharbor/pkg/PkgFileSystem.h"
#include "kitharbor/pkg/PkgMutualExclusion.h"

#include "kitharbor/pkg/PackageException.h"
#include "kitharbor/zrfc/DorvOS.h"
#include "kitharbor/zrfc/Unicode.h"
#include "platform/shell/ShellFolders.h"

#include <atomic>
#include <cerrno>
#include <ctime>
#include <fcntl.h>
#include <mutex>
#include <unistd.h>

namespace pkg {

std::string nativePath(const std::string& utf8Path) {
    return platform::shell::toNativePath(std::string_view(utf8Path)).string();
}

namespace {
const char* modeString(int mode) {
    // Bits 4 and 0x20 do not affect the stream, so 0x25 opens as 0x01, "rb". The "w" modes empty
    // an existing file, while 0x03 needs one to exist.
    switch (mode & ~0x24) {
    case 0x01: return "rb";
    case 0x02:
    case 0x12: return "wb";
    case 0x03: return "r+b";
    case 0x13: return "w+b";
    default: return nullptr;
    }
}
}  // namespace

BasePkgFSFile::BasePkgFSFile(IPkgFileSystem* fs, std::shared_ptr<IPkgFSFileName> name, int mode)
    : m_fs(fs), m_name(std::move(name)), m_mode(mode) {
    const char* how = modeString(mode);
    if (!how)
        throw PackageIOException(23, "Illegal open mode: " + std::to_string(mode & ~0x24));
    m_stream = std::fopen(nativePath(m_name->getName()).c_str(), how);
    if (!m_stream)
        throwErrno();
    m_open = true;
}

BasePkgFSFile::BasePkgFSFile(IPkgFileSystem* fs, int descriptor,
                             std::shared_ptr<IPkgFSFileName> name)
    : m_fs(fs), m_name(std::move(name)), m_mode(0x13) {
    m_stream = ::fdopen(descriptor, "w+b");
    if (!m_stream) {
        // The destructor does not run when a constructor throws, so the descriptor and the new
        // file are cleaned up here; errno is kept because both calls may overwrite it.
        const int error = errno;
        ::close(descriptor);
        ::unlink(nativePath(m_name->getName()).c_str());
        errno = error;
        throwErrno();
    }
    m_open = true;
}

BasePkgFSFile::~BasePkgFSFile() {
    if (m_open && m_stream)
        std::fclose(m_stream);
}

int BasePkgFSFile::close() {
    if (!m_open)
        return 0;
    if (std::fclose(m_stream) != 0) {
        // fclose gives up the stream even when it fails, so the state is cleared before the throw;
        // otherwise the destructor would close it twice.
        m_stream = nullptr;
        m_open = false;
        throwErrno();
    }
    m_stream = nullptr;
    m_open = false;
    return 0;
}

uint32_t BasePkgFSFile::read(void* buffer, uint32_t count) {
    const size_t n = std::fread(buffer, 1, count, m_stream);
    // A short count is no error, and 0 without a stream error means the end of the file. On a
    // stream open both ways, the caller must seek or flush between writing and reading.
    if (n == 0 && std::ferror(m_stream))
        throwErrno();
    return uint32_t(n);
}

uint32_t BasePkgFSFile::write(const void* buffer, uint32_t count) {
    const size_t n = std::fwrite(buffer, 1, count, m_stream);
    // Success means the stream took the bytes; as they may still be buffered, a full disk can show
    // up only in flush or close.
    if (std::ferror(m_stream))
        throwErrno();
    if (n < count)
        throw PackageIOException(29);
    return uint32_t(n);
}

int BasePkgFSFile::seek(int64_t offset, int origin) {
    const int whence = origin == 1 ? SEEK_CUR : origin == 2 ? SEEK_END : SEEK_SET;
    if (fseeko(m_stream, off_t(offset), whence) != 0)
        throwErrno();
    return 0;
}

int64_t BasePkgFSFile::tell() {
    const off_t position = ftello(m_stream);
    if (position < 0)
        throwErrno();
    return int64_t(position);
}

int BasePkgFSFile::flush() {
    const int result = std::fflush(m_stream);
    if (result == -1)
        throwErrno();
    return result;
}

int BasePkgFSFile::setSize(uint64_t size) {
    // Flushing first keeps buffered bytes from being written after the cut and growing the file
    // again. The stream position does not move.
    if (std::fflush(m_stream) != 0 || ::ftruncate(fileno(m_stream), off_t(size)) != 0)
        throwErrno();
    return 0;
}

namespace {
// Constant-initialised, so every start-up step may ask for the instances.
constinit PkgMutualExclusion gGuards[3];
constinit std::atomic<BasePkgFileSystem*> gFileSystem{nullptr};
}  // namespace

PkgMutualExclusion& PkgGlobalGuard(PkgGuard which) { return gGuards[which]; }

// Made on first use under the second guard; lives until the process ends.
BasePkgFileSystem* BasePkgFileSystem::getInstance() {
    // The acquire load pairs with the release store below, so a thread that sees the pointer also
    // sees the finished object. The second check, under the guard, stops two threads from each
    // making one.
    if (BasePkgFileSystem* instance = gFileSystem.load(std::memory_order_acquire))
        return instance;
    std::lock_guard<PkgMutualExclusion> guard(PkgGlobalGuard(kPkgFileSystemGuard));
    if (gFileSystem.load(std::memory_order_relaxed) == nullptr)
        gFileSystem.store(new BasePkgFileSystem(), std::memory_order_release);
    return gFileSystem.load(std::memory_order_relaxed);
}

BasePkgFileSystem::BasePkgFileSystem() {
    m_processId = uint32_t(::getpid());
    m_counter = uint16_t(-m_processId);
    char16_t buffer[CDorvOS::kMaxPath + 1] = {};
    // Without a temp path the folder stays empty, which makes createTempFile fail with code 48.
    if (CDorvOS::GetTempPath(buffer, CDorvOS::kMaxPath) > 0) {
        std::string folder;
        folder = talvo::utf16_to_utf8(std::u16string(buffer));
        if (!folder.empty() && folder.back() != '\\')
            folder += '\\';
        m_tempFolder = folder;
    }
    // With process id 1000 and ticks 0x1234, 0xFC18 ^ 0x3412 gives the seed 0xC80A.
    uint16_t seed = uint16_t(-uint16_t(m_processId));
    const uint16_t ticks = uint16_t(std::clock());
    seed ^= uint16_t((ticks >> 8) | (ticks << 8));
    m_seed = seed == 0 ? 0xFFFF : seed;
}

void BasePkgFileSystem::setNameState(uint32_t processId, uint16_t counter, uint16_t seed,
                                     std::string folder) {
    m_processId = processId;
    m_counter = counter;
    m_seed = seed;
    // The folder must end in a separator, because makeTempName appends the file name directly.
    m_tempFolder = std::move(folder);
}

std::string BasePkgFileSystem::makeTempName() {
    if (m_tempFolder.empty())
        return std::string();
    const uint16_t taken = m_counter++;
    // Rotation and XOR map distinct counters to distinct values. Counter 0x1234 rotates to 0x4123;
    // with seed 0xFFFF and process id 1000 the name is "tcf003E8BEDC".
    const uint16_t rotated = uint16_t((taken >> 4) | (taken << 12));
    char text[32];
    std::snprintf(text, sizeof text, "tcf%05X%04X", m_processId, unsigned(uint16_t(rotated ^ m_seed)));
    return m_tempFolder + text;
}

std::shared_ptr<IPkgFSFile> BasePkgFileSystem::openFile(const std::shared_ptr<IPkgFSFileName>& name,
                                                        int mode) {
    return std::make_shared<BasePkgFSFile>(this, name, mode);
}

std::shared_ptr<IPkgFSFile> BasePkgFileSystem::createTempFile() {
    // 65536 attempts run through each 16-bit value once before giving up.
    for (int attempt = 0; attempt < 65536; ++attempt) {
        const std::string name = makeTempName();
        if (name.empty())
            break;
        // O_EXCL makes the check and the creation one step, so an existing file is never reused;
        // only EEXIST leads to another try.
        const int fd = ::open(nativePath(name).c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0)
            return std::make_shared<BasePkgFSFile>(this, fd, makeFileName(name));
        if (errno != EEXIST)
            throwErrno();
    }
    throw PackageIOException(48);
}

void BasePkgFileSystem::removeFile(const std::shared_ptr<IPkgFSFileName>& name) {
    // The result of unlink is ignored, so removing a file that is already gone passes silently.
    if (name)
        ::unlink(nativePath(name->getName()).c_str());
}

std::shared_ptr<IPkgFSFileName> BasePkgFileSystem::makeFileName(const std::string& path) {
    return std::make_shared<BasePkgFSFileName>(this, path);
}

}  // namespace pkg
