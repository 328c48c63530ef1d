#include "reelgate/core/ClipFileCopy.h"

#include "reelgate/v3dsdk/io/WholeFile.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <set>
#include <string>
#include <system_error>
#include <thread>

namespace fs = std::filesystem;

namespace reelgate {

namespace {

using V3DSDK::WriteAll;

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

// Takes the descriptor's file lock, waiting for it up to `wait` (another process holds such a
// lock only for a moment, but may be stopped while it does).
Locking Lock(int fd, std::chrono::milliseconds wait) {
    const auto until = std::chrono::steady_clock::now() + wait;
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
        const bool locked = Lock(fd, std::chrono::seconds(2)) != Locking::kHeldElsewhere;
        struct stat mine{}, named{};
        const bool same = fstat(fd, &mine) == 0 && fstatat(dir, made.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
                          SameFile(mine, named);
        if (locked && same) return fd;
        if (same) unlinkat(dir, made.c_str(), 0);
        close(fd);
    }
    return -1;
}

// One file of the copy: the name it is to take in the folder, the hidden file it is written to
// (locked while it is open). Names are taken relative to the folder's descriptor, so a folder
// moved during the copy keeps it whole.
struct Pending {
    int dir = -1;
    std::string final, hidden;
    Descriptor file;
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

std::function<bool(NameChange, const std::string&, const std::string&)>& Seam() {
    static std::function<bool(NameChange, const std::string&, const std::string&)> seam;
    return seam;
}

// The calls that change names while a copy names its files, each passing the test seam first.
bool Allowed(NameChange change, const std::string& from, const std::string& to) {
    if (!Seam() || Seam()(change, from, to)) return true;
    errno = EINVAL;
    return false;
}
bool Rename(int dir, const std::string& from, const std::string& to) {
    return Allowed(NameChange::kRename, from, to) && renameat(dir, from.c_str(), dir, to.c_str()) == 0;
}
bool Exchange(int dir, const std::string& a, const std::string& b) {
    return Allowed(NameChange::kExchange, a, b) &&
           renameat2(dir, a.c_str(), dir, b.c_str(), RENAME_EXCHANGE) == 0;
}
bool Remove(int dir, const std::string& name) {
    return Allowed(NameChange::kRemove, name, {}) && unlinkat(dir, name.c_str(), 0) == 0;
}

// The inode a name of the folder stands for (not following a link), 0 for none.
ino_t InodeAt(int dir, const std::string& name) {
    struct stat st{};
    return !name.empty() && fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 ? st.st_ino : 0;
}

// One name the copy changes, as its record holds it: the name, the hidden file of the new clip
// that takes it (none for a file of the earlier clip that the new one has no file for), the
// hidden name the earlier file of that name is put aside under (none where there was none), and
// the inodes of the new file and of the earlier one (0 for none). Where each file stands at any
// moment is told by its inode, so a record read after a kill tells how far the naming came.
struct Change {
    std::string final, hidden, aside;
    ino_t fresh = 0, earlier = 0;
};

// Moves one name on: the new file takes it and the earlier one goes aside. Where the name has
// the earlier file, the two trade places in one step (the name is never free) and the earlier
// file then goes aside; a file system that cannot trade gets two renames. False when a call is
// refused or a file is not where the record says; `Undo` then puts it back.
bool Apply(int dir, const Change& c) {
    const ino_t at = InodeAt(dir, c.final);
    if (!c.fresh) return at != c.earlier || Rename(dir, c.final, c.aside);
    if (at == c.fresh)
        return !c.earlier || InodeAt(dir, c.hidden) != c.earlier || Rename(dir, c.hidden, c.aside);
    if (InodeAt(dir, c.hidden) != c.fresh) return false;
    if (at != 0) {
        if (at != c.earlier) return false;  // not the file recorded: someone else's, left alone
        if (Exchange(dir, c.hidden, c.final)) return Rename(dir, c.hidden, c.aside);
        if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return false;
        if (!Rename(dir, c.final, c.aside)) return false;
    }
    return Rename(dir, c.hidden, c.final);
}

// Puts one name back as it was before the copy, from any moment of `Apply`: the earlier file
// returns to its name in one rename over the new one (the name is never free where it had a
// file), and a name that had none loses the new file. False when a call is refused.
bool Undo(int dir, const Change& c) {
    const ino_t at = InodeAt(dir, c.final);
    if (c.earlier && at == c.earlier) return true;
    if (c.earlier && (at == 0 || (c.fresh && at == c.fresh))) {
        if (InodeAt(dir, c.aside) == c.earlier) return Rename(dir, c.aside, c.final);
        if (c.fresh && InodeAt(dir, c.hidden) == c.earlier) return Rename(dir, c.hidden, c.final);
        return false;  // the earlier file is nowhere the record says
    }
    if (!c.earlier && c.fresh && at == c.fresh) return Remove(dir, c.final);
    return true;
}

constexpr char kRecordMagic[] = "reelgate clip copy 1\n";

std::string RecordText(const std::vector<Change>& changes) {
    std::string text = kRecordMagic + std::to_string(changes.size()) + "\n";
    for (const Change& c : changes) {
        for (const std::string* s : {&c.final, &c.hidden, &c.aside}) text += *s + '\0';
        text += std::to_string(c.fresh) + '\0' + std::to_string(c.earlier) + '\0';
    }
    return text + "end\n";
}

// The changes a record holds; false for a record that is not whole or names anything but plain
// names of the folder (a record is only ever written whole, so this is a damaged file).
bool ParseRecord(const std::string& text, std::vector<Change>& changes) {
    const size_t magic = sizeof kRecordMagic - 1;
    if (text.compare(0, magic, kRecordMagic) != 0 || text.size() < magic + 6 ||
        text.compare(text.size() - 4, 4, "end\n") != 0)
        return false;
    size_t at = magic;
    const size_t line = text.find('\n', at);
    if (line == std::string::npos) return false;
    const std::string count = text.substr(at, line - at);
    if (count.empty() || count.size() > 6 || count.find_first_not_of("0123456789") != std::string::npos) return false;
    at = line + 1;
    const size_t body = text.size() - 4;
    auto field = [&](std::string& out) {
        const size_t nul = text.find('\0', at);
        if (nul == std::string::npos || nul >= body) return false;
        out = text.substr(at, nul - at);
        at = nul + 1;
        return true;
    };
    auto number = [&](ino_t& out) {
        std::string digits;
        if (!field(digits) || digits.empty() || digits.size() > 19 ||
            digits.find_first_not_of("0123456789") != std::string::npos)
            return false;
        out = ino_t(std::stoull(digits));
        return true;
    };
    auto plain = [](const std::string& name) {
        return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
    };
    changes.assign(std::stoul(count), {});
    for (Change& c : changes) {
        if (!field(c.final) || !field(c.hidden) || !field(c.aside) || !number(c.fresh) || !number(c.earlier) ||
            !plain(c.final) || (c.hidden.empty() != (c.fresh == 0)) || (c.aside.empty() != (c.earlier == 0)) ||
            (!c.hidden.empty() && !IsCopyingName(c.hidden)) || (!c.aside.empty() && !IsCopyingName(c.aside)))
            return false;
    }
    return at == body;
}

// Puts every name of a record back and removes the new files it names, then the record (given
// by name, its file open as `record`). False, with the record left standing, when a name
// could not be put back.
bool UndoAll(int dir, const std::vector<Change>& changes, const std::string& record) {
    bool whole = true;
    for (auto c = changes.rbegin(); c != changes.rend(); ++c) whole = Undo(dir, *c) && whole;
    if (!whole) return false;
    for (const Change& c : changes)
        if (c.fresh && InodeAt(dir, c.hidden) == c.fresh) Remove(dir, c.hidden);
    return Remove(dir, record) || errno == ENOENT;
}

// The names of a folder (through its descriptor), in no particular order.
std::vector<std::string> Names(int dir) {
    std::vector<std::string> names;
    const int listed = openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* d = listed >= 0 ? fdopendir(listed) : nullptr;
    if (!d) {
        if (listed >= 0) close(listed);
        return names;
    }
    while (const dirent* e = readdir(d))
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.emplace_back(e->d_name);
    closedir(d);
    return names;
}

// A regular file of the folder, of our user, opened (without following a link, without
// blocking) and locked; -1 when it is none of these or another process holds it locked.
int OpenUnheld(int dir, const std::string& name) {
    struct stat named{}, held{}, now{};
    if (fstatat(dir, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(named.st_mode) ||
        named.st_uid != geteuid())
        return -1;
    const int fd = openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return -1;
    if (Lock(fd, std::chrono::seconds(0)) == Locking::kHeld && fstat(fd, &held) == 0 && SameFile(held, named) &&
        fstatat(dir, name.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 && SameFile(now, held))
        return fd;
    close(fd);
    return -1;
}

// Reads a whole small file; false on an error or a file of more than `most` bytes.
bool ReadSmall(int fd, std::string& text, size_t most) {
    char chunk[4096];
    for (;;) {
        const ssize_t got = read(fd, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return false;
        if (got == 0) return true;
        text.append(chunk, size_t(got));
        if (text.size() > most) return false;
    }
}

constexpr size_t kMostRecordBytes = 16 << 20;

// What `RemoveCopyLeftovers` does, in a folder whose names this process holds locked.
size_t SettleLeftovers(int dir) {
    const std::vector<std::string> names = Names(dir);
    std::set<std::string> kept;  // names a standing record holds on to
    bool unreadable = false;
    size_t removed = 0;
    for (const std::string& name : names) {
        if (!IsCopyRecordName(name)) continue;
        struct stat st{};
        if (fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
        Descriptor record;
        record.fd = OpenUnheld(dir, name);
        // Held by a copy that names its files right now (or another user's): what it names is
        // its own; read it all the same to keep its files.
        Descriptor looked;
        if (record.fd < 0) looked.fd = openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        const int fd = record.fd >= 0 ? record.fd : looked.fd;
        std::string text;
        std::vector<Change> changes;
        if (fd < 0 || !ReadSmall(fd, text, kMostRecordBytes) || !ParseRecord(text, changes)) {
            unreadable = true;
            continue;
        }
        if (record.fd >= 0 && UndoAll(dir, changes, name)) {
            ++removed;
            continue;
        }
        for (const Change& c : changes) kept.insert({c.hidden, c.aside});
    }
    // A record that cannot be read may name any hidden file as an earlier clip's: none goes.
    if (unreadable) return removed;
    for (const std::string& name : names) {
        if (!IsCopyingName(name) || kept.count(name)) continue;
        Descriptor d;
        d.fd = OpenUnheld(dir, name);
        // Held locked: a copy is writing it, or naming its files.
        if (d.fd >= 0 && unlinkat(dir, name.c_str(), 0) == 0) ++removed;
    }
    return removed;
}

// Holds a folder's names still for this process (flock on its own open of the folder): copies
// name their files, and passes settle what killed copies left, one at a time.
struct NamesLock {
    Descriptor fd;
    Locking state = Locking::kUnsupported;
    NamesLock(int dir, std::chrono::milliseconds wait) {
        fd.fd = openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd.fd >= 0) state = Lock(fd.fd, wait);
    }
};

// How long a copy waits for another to finish naming its files in the same folder (a few renames
// and syncs), and a pass for leftovers waits for a copy (it can come back later).
constexpr std::chrono::seconds kNamingWait(30);
constexpr std::chrono::seconds kSettlingWait(2);

// Where an earlier file of `name` is put aside: a new hidden name beside it that nothing holds.
std::string AsideName(int dir, const std::string& name) {
    for (uint64_t attempt = 0;; ++attempt) {
        uint64_t token = 0;
        if (getrandom(&token, sizeof token, 0) != sizeof token) token = uint64_t(getpid()) * 1000003u + attempt;
        const std::string aside = CopyingName(name, token).string();
        if (InodeAt(dir, aside) == 0) return aside;
    }
}

// Gives every hidden file its name, in place of the clip the names had (and the files of that
// clip the new one has none for, `replaced`), all or none: 0, or 22 with the names as they were
// when one cannot take its name (a folder of that name among them, a refused rename, a record
// that cannot be written).
int32_t NameAll(int dir, std::vector<Pending>& pending, const std::function<bool(const std::string&)>& replaced) {
    const NamesLock lock(dir, kNamingWait);
    if (lock.state == Locking::kHeldElsewhere) return kResultCopyRefused;
    // What a copy killed here left is settled first, so the earlier clip is whole when it is
    // recorded.
    if (lock.state == Locking::kHeld) SettleLeftovers(dir);
    std::vector<Change> changes;
    std::set<std::string> finals;
    for (const Pending& p : pending) {
        struct stat st{}, mine{};
        if (fstatat(dir, p.final.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode)) return kResultCopyRefused;
        if (fstat(p.file.fd, &mine) != 0) return kResultCopyRefused;
        Change c{p.final, p.hidden, {}, mine.st_ino, InodeAt(dir, p.final)};
        if (c.earlier) c.aside = AsideName(dir, c.final);
        changes.push_back(c);
        finals.insert(p.final);
    }
    if (replaced)
        for (const std::string& name : Names(dir)) {
            struct stat st{};
            if (finals.count(name) || IsCopyingName(name) || IsCopyRecordName(name) || !replaced(name) ||
                fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || S_ISDIR(st.st_mode))
                continue;
            changes.push_back({name, {}, AsideName(dir, name), 0, st.st_ino});
        }
    // The record, written whole and synced under a hidden name, then given its own: from then on
    // a kill leaves what it needs to put the names back.
    std::string written;
    Descriptor record;
    record.fd = CreateBeside(dir, pending.front().final, written);
    if (record.fd < 0) return kResultCopyRefused;
    const std::string text = RecordText(changes), name = written + ".clip";
    if (!WriteAll(record.fd, text.data(), text.size()) || fsync(record.fd) != 0 || !Rename(dir, written, name)) {
        unlinkat(dir, written.c_str(), 0);
        return kResultCopyRefused;
    }
    fsync(dir);
    bool whole = true;
    for (const Change& c : changes)
        if (!(whole = Apply(dir, c))) break;
    if (!whole) {
        // Left standing when a name cannot be put back either: the next pass tries again.
        UndoAll(dir, changes, name);
        return kResultCopyRefused;
    }
    // The new names reach the disk before the record goes; with the record gone the clip is the
    // new one, and the earlier files put aside go.
    fsync(dir);
    if (!Remove(dir, name)) {
        UndoAll(dir, changes, name);
        return kResultCopyRefused;
    }
    for (const Change& c : changes)
        if (c.earlier && InodeAt(dir, c.aside) == c.earlier) Remove(dir, c.aside);
    return 0;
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

bool IsCopyRecordName(const std::string& name) {
    return name.size() > 5 && name.compare(name.size() - 5, 5, ".clip") == 0 &&
           IsCopyingName(name.substr(0, name.size() - 5));
}

size_t RemoveCopyLeftovers(const fs::path& folder) {
    Descriptor dir;
    dir.fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir.fd < 0) return 0;
    // While a copy names its files here, what lies hidden may be its own: the next pass settles.
    const NamesLock lock(dir.fd, kSettlingWait);
    return lock.state == Locking::kHeld ? SettleLeftovers(dir.fd) : 0;
}

void SetNameChangeSeamForTesting(std::function<bool(NameChange, const std::string&, const std::string&)> seam) {
    Seam() = std::move(seam);
}

ChoosingLock::ChoosingLock(const fs::path& folder) {
    fd_ = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd_ >= 0 && Lock(fd_, std::chrono::seconds(2)) != Locking::kHeld) {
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
                      const std::function<bool(size_t, double)>& progress,
                      const std::function<bool(const std::string&)>& replaced) {
    Descriptor dir;
    dir.fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir.fd < 0) return kResultCopyRefused;
    if (files.empty()) return 0;
    std::vector<Pending> pending(files.size());
    int32_t result = 0;
    for (size_t i = 0; i < files.size() && result == 0; ++i) {
        pending[i].dir = dir.fd;
        pending[i].final = files[i].filename().string();
        result = CopyToHidden(files[i], pending[i], [&](double f) { return progress(i, f); });
    }
    if (result == 0) result = NameAll(dir.fd, pending, replaced);
    // A copy that failed leaves none of its hidden files (those a standing record names are
    // the next pass's to settle; they were named, and are gone from their hidden names).
    if (result != 0)
        for (const Pending& p : pending)
            if (!p.hidden.empty() && p.file.fd >= 0) {
                struct stat mine{}, named{};
                if (fstat(p.file.fd, &mine) == 0 &&
                    fstatat(dir.fd, p.hidden.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && SameFile(mine, named))
                    unlinkat(dir.fd, p.hidden.c_str(), 0);
            }
    return result;
}

}  // namespace reelgate
