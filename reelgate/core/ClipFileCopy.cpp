#include "reelgate/core/ClipFileCopy.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <system_error>
#include <thread>

namespace fs = std::filesystem;

namespace reelgate {

namespace {

// A descriptor closed when it goes.
struct Descriptor {
    int fd = -1;
    Descriptor() = default;
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor() {
        if (fd >= 0) close(fd);
    }
};

bool SameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

enum class Locking { kHeld, kHeldElsewhere, kUnsupported };

// Takes the descriptor's file lock, waiting for it up to two seconds or not at all (another
// process holds such a lock only for a moment, but may be stopped while it does).
Locking Lock(int fd, bool wait) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(wait ? 2 : 0);
    for (;;) {
        if (flock(fd, LOCK_EX | LOCK_NB) == 0) return Locking::kHeld;
        if (errno != EWOULDBLOCK && errno != EINTR) return Locking::kUnsupported;
        if (errno == EWOULDBLOCK && std::chrono::steady_clock::now() >= until) return Locking::kHeldElsewhere;
        if (errno == EWOULDBLOCK) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// A new hidden file in the folder `dir` beside the name `final`, opened for writing and locked;
// -1 when none can be made. A remover that opened the file before the lock was taken and took
// the file away leaves a name that is no longer this file: another is made then.
int CreateBeside(int dir, const std::string& final, std::string& made) {
    for (int attempt = 0; attempt < 16; ++attempt) {
        uint64_t token = 0;
        if (getrandom(&token, sizeof token, 0) != sizeof token)
            token = uint64_t(getpid()) * 1000003u + uint64_t(attempt);
        made = CopyingName(final, token).string();
        const int fd = openat(dir, made.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno == EEXIST) continue;
        if (fd < 0) return -1;
        // Without locks on this file system no remover takes it either.
        const bool locked = Lock(fd, true) != Locking::kHeldElsewhere;
        struct stat mine{}, named{};
        const bool same = fstat(fd, &mine) == 0 && fstatat(dir, made.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
                          SameFile(mine, named);
        if (locked && same) return fd;
        if (same) unlinkat(dir, made.c_str(), 0);
        close(fd);
    }
    return -1;
}

// Writes all of the bytes; false on an error (a full disk among them).
bool WriteAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        const ssize_t n = write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= size_t(n);
    }
    return true;
}

// One file of the copy: the name it is to take in the folder, the hidden file it is written to
// (locked while it is open), and the file the name had when the copy took it (locked while it
// stands under the hidden name). Names are taken relative to the folder's descriptor, so a
// folder moved during the copy keeps it whole.
struct Pending {
    int dir = -1;
    std::string final, hidden;
    Descriptor file, earlier;
    bool hadEarlier = false, exchanged = false, named = false;
};

// Copies `from` into a new hidden file beside `p.final`. 0, or 21 when the source cannot be
// read, 22 when the copy cannot be written or is stopped.
int32_t CopyToHidden(const fs::path& from, Pending& p, const std::function<bool(double)>& progress) {
    Descriptor in;
    in.fd = open(from.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st{};
    if (in.fd < 0 || fstat(in.fd, &st) != 0) return kResultCopyFailed;
    p.file.fd = CreateBeside(p.dir, p.final, p.hidden);
    if (p.file.fd < 0) return kResultCopyRefused;
    std::vector<char> chunk(1 << 20);
    uint64_t done = 0;
    for (;;) {
        const ssize_t got = read(in.fd, chunk.data(), chunk.size());
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return kResultCopyFailed;
        if (got == 0) break;
        if (!WriteAll(p.file.fd, chunk.data(), size_t(got))) return kResultCopyRefused;
        done += uint64_t(got);
        if (!progress(st.st_size > 0 ? double(done) / double(st.st_size) : 1.0)) return kResultCopyRefused;
    }
    // What a disk could not take may show only when the data is written out (network file
    // systems report it then at the latest); the file stays open, and locked, until it is named.
    return fsync(p.file.fd) == 0 ? 0 : kResultCopyRefused;
}

// Gives the hidden file its name. Where the name has a file, the two trade places in one step,
// so that file can be put back; a file system that cannot trade gets a plain rename.
bool Name(Pending& p) {
    struct stat st{};
    p.hadEarlier = fstatat(p.dir, p.final.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    if (p.hadEarlier) {
        p.earlier.fd = openat(p.dir, p.final.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (p.earlier.fd >= 0) Lock(p.earlier.fd, false);
        if (renameat2(p.dir, p.hidden.c_str(), p.dir, p.final.c_str(), RENAME_EXCHANGE) == 0)
            return p.exchanged = true;
    }
    return p.named = renameat(p.dir, p.hidden.c_str(), p.dir, p.final.c_str()) == 0;
}

// Puts back the file the name had (or takes the copy's away where it had none).
void Unname(Pending& p) {
    if (p.exchanged) {
        p.exchanged = renameat2(p.dir, p.hidden.c_str(), p.dir, p.final.c_str(), RENAME_EXCHANGE) != 0;
    } else if (p.named && !p.hadEarlier) {
        struct stat mine{}, named{};
        if (fstat(p.file.fd, &mine) == 0 && fstatat(p.dir, p.final.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
            SameFile(mine, named) && unlinkat(p.dir, p.final.c_str(), 0) == 0)
            p.named = false;
    }
}

// Names every file, or none: false, with the names as they were, when one cannot take its name
// (a folder of that name among them).
bool NameAll(std::vector<Pending>& pending) {
    for (const Pending& p : pending) {
        struct stat st{};
        if (fstatat(p.dir, p.final.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode)) return false;
    }
    for (size_t i = 0; i < pending.size(); ++i)
        if (!Name(pending[i])) {
            while (i-- > 0) Unname(pending[i]);
            return false;
        }
    return true;
}

// Removes what stands under the hidden names: the copies of a copy that failed, or the files the
// names had before a copy that succeeded (`named`). A file that could not be put back stays.
void RemoveHidden(const std::vector<Pending>& pending, bool named) {
    for (const Pending& p : pending)
        if (!p.hidden.empty() && !p.named && (named || !p.exchanged)) unlinkat(p.dir, p.hidden.c_str(), 0);
}

}  // namespace

fs::path CopyingName(const fs::path& final, uint64_t token) {
    return final.parent_path() / ("." + final.filename().string() + ".copy-" + std::to_string(token));
}

bool IsCopyingName(const std::string& name) {
    const size_t at = name.rfind(".copy-");
    if (name.size() < 2 || name[0] != '.' || at == std::string::npos || at < 2 || at + 6 == name.size()) return false;
    for (size_t i = at + 6; i < name.size(); ++i)
        if (name[i] < '0' || name[i] > '9') return false;
    return true;
}

size_t RemoveCopyLeftovers(const fs::path& folder) {
    size_t removed = 0;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path path = it->path();
        if (!IsCopyingName(path.filename().string())) continue;
        struct stat named{}, held{}, now{};
        if (lstat(path.c_str(), &named) != 0 || !S_ISREG(named.st_mode) || named.st_uid != geteuid()) continue;
        Descriptor d;
        d.fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        // Held locked: a copy is writing it, or naming its files.
        if (d.fd < 0 || Lock(d.fd, false) != Locking::kHeld) continue;
        if (fstat(d.fd, &held) != 0 || !SameFile(held, named) || lstat(path.c_str(), &now) != 0 ||
            !SameFile(now, held))
            continue;
        if (unlink(path.c_str()) == 0) ++removed;
    }
    return removed;
}

ChoosingLock::ChoosingLock(const fs::path& folder) {
    fd_ = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd_ >= 0 && Lock(fd_, true) != Locking::kHeld) {
        close(fd_);
        fd_ = -1;
    }
}

ChoosingLock::~ChoosingLock() {
    if (fd_ >= 0) close(fd_);
}

bool ReclaimLeftFolder(const fs::path& folder, const ChoosingLock& lock) {
    const size_t removed = RemoveCopyLeftovers(folder);
    return lock.Held() && removed > 0 && rmdir(folder.c_str()) == 0;
}

int32_t CopyFilesInto(const std::vector<fs::path>& files, const fs::path& folder,
                      const std::function<bool(size_t, double)>& progress) {
    Descriptor dir;
    dir.fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir.fd < 0) return kResultCopyRefused;
    std::vector<Pending> pending(files.size());
    int32_t result = 0;
    for (size_t i = 0; i < files.size() && result == 0; ++i) {
        pending[i].dir = dir.fd;
        pending[i].final = files[i].filename().string();
        result = CopyToHidden(files[i], pending[i], [&](double f) { return progress(i, f); });
    }
    if (result == 0 && !NameAll(pending)) result = kResultCopyRefused;
    RemoveHidden(pending, result == 0);
    return result;
}

}  // namespace reelgate
