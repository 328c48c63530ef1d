#include "platform/sharedmem/SharedMemory.h"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <limits>
#include <mutex>
#include <new>
#include <stdexcept>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/privatefolder/PrivateFolder.h"

namespace platform::sharedmem {

namespace {

using privatefolder::Folder;

// Where POSIX shared memory objects live; each user's sections lie in a folder of their own there.
constexpr const char* kSharedMemory = "/dev/shm";

void fail(std::string* error, const std::string& what) {
    if (error) *error = what + ": " + std::strerror(errno);
}

bool validName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

bool sameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// The folder of this user's sections, chosen once per process.
struct Sections {
    std::mutex lock;
    std::filesystem::path path;
    struct stat identity {};  // of the folder when it was chosen
    std::shared_ptr<const Folder> folder;
    bool swept = false;  // whether this process has taken back what no live process holds there
};

Sections& sections() {
    static Sections* const s = new Sections;  // used until the very end of the process
    return *s;
}

// Opens what lies under `name` in the folder to look at it: no link followed, no pipe waited on.
int openToLook(int folder, const char* name) {
    return ::openat(folder, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
}

bool isOurFile(const struct stat& st) { return S_ISREG(st.st_mode) && st.st_uid == ::geteuid(); }

// Removes `name` when the file there is still `st`, the one looked at: another that took the name
// meanwhile is left alone. True when that file no longer has the name.
bool removeIfSame(int folder, const char* name, const struct stat& st) {
    struct stat named {};
    if (::fstatat(folder, name, &named, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT;
    return sameFile(st, named) && (::unlinkat(folder, name, 0) == 0 || errno == ENOENT);
}

// Removes the file `fd` at `name` when it is a section of this user's that no live process holds:
// every holder keeps a shared lock on its section, so an exclusive lock had without waiting means
// none does (the lock is tried first: a section that a process holds needs no other look). While
// it is held, no other process removes that name (a remover takes a holder's lock first, without
// waiting, and leaves a file being taken back to the one taking it), so the name cannot go to a
// new section between the look and the removal. A process that opened the file before it went
// finds it being taken back or without a name, and opens the name again (SharedSection::open).
bool removeUnheld(int folder, const char* name, int fd) {
    struct stat st {};
    return ::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::fstat(fd, &st) == 0 && isOurFile(st) && removeIfSame(folder, name, st);
}

// Frees `name` unless a section that lives holds it: a regular file of this user's that some
// process has open answers false. Anything else under the name is no live section of the user's
// (a file left by processes that were killed, a link, a pipe) and is removed.
bool takeBack(int folder, const std::string& name) {
    const int fd = openToLook(folder, name.c_str());
    if (fd < 0) return errno == ENOENT || ::unlinkat(folder, name.c_str(), 0) == 0 || errno == ENOENT;
    struct stat st {};
    bool freed = ::fstat(fd, &st) == 0;
    if (freed)
        freed = isOurFile(st) ? removeUnheld(folder, name.c_str(), fd) : removeIfSame(folder, name.c_str(), st);
    ::close(fd);
    return freed;
}

// Removes every section in the folder that no live process holds: what processes that were
// killed together with every other holder of their sections left there, whatever the names (a
// name is otherwise freed only when it is made again, and later processes use other names). No
// process id is looked at: ids are used again, and processes of other PID namespaces share
// /dev/shm. Files that are not this user's, links, pipes and folders are left as they are. False
// when the folder could not be looked through for want of descriptors or memory.
bool sweep(int folder) {
    const int listing = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listing < 0) return false;
    DIR* dir = ::fdopendir(listing);
    if (!dir) {
        ::close(listing);
        return false;
    }
    std::vector<std::string> names;
    bool listed = true;
    try {
        errno = 0;
        while (const dirent* entry = ::readdir(dir))
            if (entry->d_type == DT_REG || entry->d_type == DT_UNKNOWN) names.emplace_back(entry->d_name);
        listed = errno == 0;
    } catch (const std::bad_alloc&) {
        listed = false;
    }
    ::closedir(dir);
    if (!listed) return false;
    for (const std::string& name : names) {
        const int fd = openToLook(folder, name.c_str());
        if (fd < 0) {
            if (errno == EMFILE || errno == ENFILE || errno == ENOMEM) return false;
            continue;  // gone meanwhile, or not ours to open
        }
        removeUnheld(folder, name.c_str(), fd);
        ::close(fd);
    }
    return true;
}

// /dev/shm/talvo-sections-<uid>, when it is private to this user; else the user's own private
// folder beside it, which stays the folder of every process of the user once it is there
// (platform::privatefolder::choosePrivate). Every process of the user comes to it, whatever its
// environment names (a session's runtime folder is no place for sections: it is a small tmpfs
// that the session's other files share, and a process without one, as from cron or sudo, would
// not find them). Nothing is said of it: the programs' standard error is theirs, and only the
// name of the folder differs. Another user can make folders of such names but none that is this
// user's, so no section of theirs is ever found under one of this user's names.
std::shared_ptr<const Folder> sectionFolder(std::string* error, std::filesystem::path* path = nullptr) {
    Sections& s = sections();
    const std::lock_guard<std::mutex> hold(s.lock);
    // Chosen again when the folder chosen is no longer at its place (removed, or this process now
    // sees other folders there).
    struct stat named {};
    if (!s.folder || ::lstat(s.path.c_str(), &named) != 0 || !sameFile(s.identity, named)) {
        const std::string prefix = "talvo-sections-" + std::to_string(::geteuid());
        const std::filesystem::path wanted = std::filesystem::path(kSharedMemory) / prefix;
        try {
            privatefolder::Chosen chosen = privatefolder::choosePrivate(wanted, kSharedMemory, prefix);
            if (::fstat(chosen.folder.fd(), &s.identity) != 0) throw std::runtime_error(chosen.path.string() + ": " + std::strerror(errno));
            s.path = chosen.path;
            s.folder = std::make_shared<const Folder>(std::move(chosen.folder));
            s.swept = false;
        } catch (const std::system_error& e) {
            // A want of this process's own (descriptors, memory), said with its cause.
            if (error) *error = e.what();
            s.folder.reset();
            errno = e.code().value();
            return nullptr;
        } catch (const std::exception& e) {
            if (error) *error = e.what();
            errno = EACCES;
            s.folder.reset();
            return nullptr;
        }
    }
    // Once a process comes to the folder, before its first section there; tried again by the next
    // call when it could not be done. It waits for nothing: a file that another process holds, or
    // is taking back, is passed over.
    if (!s.swept) s.swept = sweep(s.folder->fd());
    if (path) *path = s.path;
    return s.folder;
}

// Gives the object the bytes [from, to), its memory taken now: a write to a page of a mapping
// that the file system has no room for would kill the process (SIGBUS), so a section that does
// not fit is refused when it is made or grown (errno ENOSPC), not when it is written.
bool reserve(int fd, size_t from, size_t to) {
    if (to > static_cast<size_t>(std::numeric_limits<off_t>::max())) {
        errno = EFBIG;
        return false;
    }
    int failed;
    while ((failed = ::posix_fallocate(fd, static_cast<off_t>(from), static_cast<off_t>(to - from))) == EINTR) {}
    errno = failed;
    return failed == 0;
}

// Gives `fd` the name `name` in the folder (it has none yet); a name that no live section holds
// is taken back first.
bool publish(int folder, int fd, const std::string& name) {
    // The descriptor itself where the system lets a process name a file it opened so, else its
    // name in /proc.
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    static std::atomic<bool> direct{true};
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (direct && ::linkat(fd, "", folder, name.c_str(), AT_EMPTY_PATH) == 0) return true;
        if (direct && (errno == ENOENT || errno == EPERM || errno == EINVAL)) direct = false;
        if (!direct && ::linkat(AT_FDCWD, self.c_str(), folder, name.c_str(), AT_SYMLINK_FOLLOW) == 0) return true;
        if (errno != EEXIST) return false;
        if (!takeBack(folder, name)) {
            errno = EEXIST;
            return false;
        }
    }
    errno = EEXIST;
    return false;
}

}  // namespace

std::filesystem::path objectPath(const std::string& name) {
    std::filesystem::path folder;
    if (!validName(name) || !sectionFolder(nullptr, &folder)) return {};
    return folder / name;
}

SharedSection::~SharedSection() { close(); }

SharedSection::SharedSection(SharedSection&& other) noexcept { *this = std::move(other); }

SharedSection& SharedSection::operator=(SharedSection&& other) noexcept {
    if (this != &other) {
        close();
        fd_ = std::exchange(other.fd_, -1);
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
        writable_ = other.writable_;
        unlinkOnClose_ = std::exchange(other.unlinkOnClose_, false);
        name_ = std::move(other.name_);
        folder_ = std::move(other.folder_);
    }
    return *this;
}

void SharedSection::close() {
    if (data_) munmap(data_, size_);
    if (unlinkOnClose_ && !name_.empty() && folder_ && fd_ >= 0) {
        // The name goes only while it is still this section's.
        struct stat mine {}, named {};
        if (::fstat(fd_, &mine) == 0 && ::fstatat(folder_->fd(), name_.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
            sameFile(mine, named))
            ::unlinkat(folder_->fd(), name_.c_str(), 0);
    }
    if (fd_ >= 0) ::close(fd_);  // and with it this holder's lock
    data_ = nullptr;
    size_ = 0;
    fd_ = -1;
    unlinkOnClose_ = false;
    folder_.reset();
}

bool SharedSection::create(const std::string& name, size_t size, SharedSection& out,
                           std::string* error) {
    out.close();
    if (!validName(name) || size == 0) {
        errno = EINVAL;
        fail(error, "invalid section " + name);
        return false;
    }
    std::shared_ptr<const Folder> folder = sectionFolder(error);
    if (!folder) return false;
    // Made without a name, locked and sized first, then named in one step: a name is never seen
    // without a holder's lock, nor before its object has its size.
    const int fd = ::openat(folder->fd(), ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0) {
        fail(error, "section " + name);
        return false;
    }
    // The umask may have cleared bits but never adds any; make the mode exact.
    ::fchmod(fd, 0600);
    if (::flock(fd, LOCK_SH) != 0) {
        fail(error, "section " + name);
        ::close(fd);
        return false;
    }
    if (!reserve(fd, 0, size)) {
        const int cause = errno;
        std::filesystem::path where;
        sectionFolder(nullptr, &where);
        errno = cause;
        fail(error, "section " + name + ": no room for " + std::to_string(size) + " bytes in " + where.string());
        ::close(fd);
        return false;
    }
    void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (p == MAP_FAILED) {
        fail(error, "mmap " + name);
        ::close(fd);
        return false;
    }
    if (!publish(folder->fd(), fd, name)) {
        fail(error, "section " + name);
        munmap(p, size);
        ::close(fd);
        return false;
    }
    out.fd_ = fd;
    out.data_ = static_cast<uint8_t*>(p);
    out.size_ = size;
    out.writable_ = true;
    out.unlinkOnClose_ = true;
    out.name_ = name;
    out.folder_ = std::move(folder);
    return true;
}

bool SharedSection::open(const std::string& name, bool writable, size_t mapSize,
                         SharedSection& out, std::string* error) {
    out.close();
    if (!validName(name)) {
        errno = EINVAL;
        fail(error, "invalid section " + name);
        return false;
    }
    std::shared_ptr<const Folder> folder = sectionFolder(error);
    if (!folder) return false;
    // Neither a link followed nor a pipe waited on; what was opened is checked before use, with
    // this holder's lock taken without waiting: an object that a process holds exclusively is
    // being taken back, since no live section holds it, and one taken back meanwhile has no name
    // now; the name is opened again then.
    int fd = -1;
    struct stat st {};
    for (int attempt = 0; fd < 0; ++attempt) {
        fd = ::openat(folder->fd(), name.c_str(), (writable ? O_RDWR : O_RDONLY) | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) {
            fail(error, "section " + name);
            return false;
        }
        const bool takenBack = ::flock(fd, LOCK_SH | LOCK_NB) != 0;
        if ((takenBack && errno != EWOULDBLOCK) || fstat(fd, &st) != 0) {
            fail(error, "section " + name);
            ::close(fd);
            return false;
        }
        if (!takenBack && (!S_ISREG(st.st_mode) || st.st_uid != geteuid() || (st.st_mode & 077) != 0)) {
            errno = EPERM;
            fail(error, "section " + name + " is not ours alone");
            ::close(fd);
            return false;
        }
        if (takenBack || st.st_nlink == 0) {
            ::close(fd);
            fd = -1;
            if (attempt == 2) {
                errno = ENOENT;
                fail(error, "section " + name);
                return false;
            }
        }
    }
    const size_t have = static_cast<size_t>(st.st_size);
    const size_t want = mapSize ? mapSize : have;
    if (want == 0 || want > have) {
        errno = EINVAL;
        fail(error, "section " + name + " is smaller than the view");
        ::close(fd);
        return false;
    }
    void* p = mmap(nullptr, want, PROT_READ | (writable ? PROT_WRITE : 0), MAP_SHARED, fd, 0);
    if (p == MAP_FAILED) {
        fail(error, "mmap " + name);
        ::close(fd);
        return false;
    }
    out.fd_ = fd;
    out.data_ = static_cast<uint8_t*>(p);
    out.size_ = want;
    out.writable_ = writable;
    out.unlinkOnClose_ = false;
    out.name_ = name;
    out.folder_ = std::move(folder);
    return true;
}

void SharedSection::unlink(const std::string& name) {
    if (!validName(name)) return;
    const std::shared_ptr<const Folder> folder = sectionFolder(nullptr);
    if (!folder) return;
    const int fd = openToLook(folder->fd(), name.c_str());
    if (fd < 0) {
        if (errno != ENOENT) ::unlinkat(folder->fd(), name.c_str(), 0);  // no file to hold (a link), or none to spare
        return;
    }
    // With a holder's lock, had without waiting; when a process holds the object exclusively, it
    // is taking it back and removes the name itself (removeUnheld).
    struct stat st {};
    if (::flock(fd, LOCK_SH | LOCK_NB) == 0 && ::fstat(fd, &st) == 0) removeIfSame(folder->fd(), name.c_str(), st);
    ::close(fd);
}

bool SharedSection::grow(size_t size) {
    if (fd_ < 0 || !writable_) return false;
    if (size <= size_) return true;
    if (!reserve(fd_, size_, size)) return false;
    void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, 0);
    if (p == MAP_FAILED) return false;
    munmap(data_, size_);
    data_ = static_cast<uint8_t*>(p);
    size_ = size;
    return true;
}

size_t SharedSection::objectSize() const {
    struct stat st {};
    if (fd_ < 0 || fstat(fd_, &st) != 0) return 0;
    return static_cast<size_t>(st.st_size);
}

// ---- events ----

namespace {

struct EventBlock {
    pthread_mutex_t mutex;
    pthread_cond_t cond;
    int32_t signalled;
    int32_t ready;  // 0x45564E54 once the creator has set the block up
};
constexpr int32_t kReady = 0x45564E54;

EventBlock* blockOf(const SharedSection& s) { return reinterpret_cast<EventBlock*>(s.data()); }

// Locks the robust mutex; a holder that died leaves it consistent again (the flag is a
// single word, so nothing can be half-written).
void lockBlock(EventBlock* b) {
    if (pthread_mutex_lock(&b->mutex) == EOWNERDEAD) pthread_mutex_consistent(&b->mutex);
}

}  // namespace

bool NamedEvent::create(const std::string& name, NamedEvent& out, std::string* error) {
    if (!SharedSection::create(name, sizeof(EventBlock), out.section_, error)) return false;
    EventBlock* b = new (out.section_.data()) EventBlock{};
    pthread_mutexattr_t ma;
    pthread_mutexattr_init(&ma);
    pthread_mutexattr_setpshared(&ma, PTHREAD_PROCESS_SHARED);
    pthread_mutexattr_setrobust(&ma, PTHREAD_MUTEX_ROBUST);
    pthread_mutex_init(&b->mutex, &ma);
    pthread_mutexattr_destroy(&ma);
    pthread_condattr_t ca;
    pthread_condattr_init(&ca);
    pthread_condattr_setpshared(&ca, PTHREAD_PROCESS_SHARED);
    pthread_condattr_setclock(&ca, CLOCK_MONOTONIC);
    pthread_cond_init(&b->cond, &ca);
    pthread_condattr_destroy(&ca);
    b->signalled = 0;
    __atomic_store_n(&b->ready, kReady, __ATOMIC_RELEASE);
    return true;
}

bool NamedEvent::open(const std::string& name, NamedEvent& out, std::string* error) {
    if (!SharedSection::open(name, true, sizeof(EventBlock), out.section_, error)) return false;
    if (__atomic_load_n(&blockOf(out.section_)->ready, __ATOMIC_ACQUIRE) != kReady) {
        if (error) *error = "event " + name + " is not set up";
        out.section_.close();
        return false;
    }
    return true;
}

void NamedEvent::set() {
    EventBlock* b = blockOf(section_);
    lockBlock(b);
    b->signalled = 1;
    pthread_cond_broadcast(&b->cond);
    pthread_mutex_unlock(&b->mutex);
}

void NamedEvent::reset() {
    EventBlock* b = blockOf(section_);
    lockBlock(b);
    b->signalled = 0;
    pthread_mutex_unlock(&b->mutex);
}

bool NamedEvent::isSet() const {
    EventBlock* b = blockOf(section_);
    lockBlock(b);
    const bool set = b->signalled != 0;
    pthread_mutex_unlock(&b->mutex);
    return set;
}

bool NamedEvent::wait(std::chrono::milliseconds timeout) {
    EventBlock* b = blockOf(section_);
    timespec until {};
    clock_gettime(CLOCK_MONOTONIC, &until);
    const long long ms = timeout.count() < 0 ? 0 : timeout.count();
    until.tv_sec += static_cast<time_t>(ms / 1000);
    until.tv_nsec += static_cast<long>((ms % 1000) * 1000000);
    if (until.tv_nsec >= 1000000000) {
        until.tv_sec += 1;
        until.tv_nsec -= 1000000000;
    }
    lockBlock(b);
    while (!b->signalled) {
        const int rc = pthread_cond_timedwait(&b->cond, &b->mutex, &until);
        if (rc == EOWNERDEAD) pthread_mutex_consistent(&b->mutex);
        else if (rc == ETIMEDOUT) break;
    }
    const bool set = b->signalled != 0;
    pthread_mutex_unlock(&b->mutex);
    return set;
}

}  // namespace platform::sharedmem
