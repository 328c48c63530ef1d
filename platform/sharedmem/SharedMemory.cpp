#include "platform/sharedmem/SharedMemory.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <new>
#include <utility>

namespace platform::sharedmem {

namespace {

std::string objectName(const std::string& name) { return "/" + name; }

void fail(std::string* error, const std::string& what) {
    if (error) *error = what + ": " + std::strerror(errno);
}

}  // namespace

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
    }
    return *this;
}

void SharedSection::close() {
    if (data_) munmap(data_, size_);
    if (fd_ >= 0) ::close(fd_);
    if (unlinkOnClose_ && !name_.empty()) shm_unlink(objectName(name_).c_str());
    data_ = nullptr;
    size_ = 0;
    fd_ = -1;
    unlinkOnClose_ = false;
}

bool SharedSection::create(const std::string& name, size_t size, SharedSection& out,
                           std::string* error) {
    out.close();
    if (name.empty() || name.find('/') != std::string::npos || size == 0) {
        errno = EINVAL;
        fail(error, "invalid section " + name);
        return false;
    }
    const int fd = shm_open(objectName(name).c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        fail(error, "shm_open " + name);
        return false;
    }
    // The umask may have cleared bits but never adds any; make the mode exact.
    fchmod(fd, 0600);
    if (ftruncate(fd, static_cast<off_t>(size)) != 0) {
        fail(error, "ftruncate " + name);
        ::close(fd);
        shm_unlink(objectName(name).c_str());
        return false;
    }
    void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (p == MAP_FAILED) {
        fail(error, "mmap " + name);
        ::close(fd);
        shm_unlink(objectName(name).c_str());
        return false;
    }
    out.fd_ = fd;
    out.data_ = static_cast<uint8_t*>(p);
    out.size_ = size;
    out.writable_ = true;
    out.unlinkOnClose_ = true;
    out.name_ = name;
    return true;
}

bool SharedSection::open(const std::string& name, bool writable, size_t mapSize,
                         SharedSection& out, std::string* error) {
    out.close();
    if (name.empty() || name.find('/') != std::string::npos) {
        errno = EINVAL;
        fail(error, "invalid section " + name);
        return false;
    }
    const int fd = shm_open(objectName(name).c_str(), (writable ? O_RDWR : O_RDONLY) | O_CLOEXEC, 0);
    if (fd < 0) {
        fail(error, "shm_open " + name);
        return false;
    }
    struct stat st {};
    if (fstat(fd, &st) != 0) {
        fail(error, "fstat " + name);
        ::close(fd);
        return false;
    }
    if (st.st_uid != geteuid() || (st.st_mode & 077) != 0) {
        errno = EPERM;
        fail(error, "section " + name + " is not ours alone");
        ::close(fd);
        return false;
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
    return true;
}

void SharedSection::unlink(const std::string& name) {
    if (!name.empty() && name.find('/') == std::string::npos) shm_unlink(objectName(name).c_str());
}

bool SharedSection::grow(size_t size) {
    if (fd_ < 0 || !writable_) return false;
    if (size <= size_) return true;
    if (ftruncate(fd_, static_cast<off_t>(size)) != 0) return false;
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
