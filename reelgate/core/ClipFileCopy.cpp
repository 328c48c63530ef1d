#include "reelgate/core/ClipFileCopy.h"

#include "platform/fileidentity/FileIdentity.h"
#include "reelgate/v3dsdk/container/PartNumberedName.h"
#include "reelgate/v3dsdk/io/WholeFile.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>

namespace fs = std::filesystem;
namespace id = platform::fileidentity;

namespace reelgate {

namespace {

using V3DSDK::Descriptor;
using V3DSDK::WriteAll;

bool SameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

void Say(Said* said, const std::string& text) {
    if (said) said->push_back(text);
}

// The parts of a file's identity that tell it after renames (which change its change time).
constexpr unsigned kKnownBy = id::kSize | id::kModified | id::kOwner;

// ---- names --------------------------------------------------------------------------------

constexpr char kCopy[] = ".copy-";

// The parts of a copy's hidden name: the name it stands beside, the copy's token, and what it is
// ("" the record being written, "new", "aside" or "clip"). False for any other name.
bool ParseCopyName(const std::string& name, std::string* of, std::string* token, std::string* kind) {
    if (name.size() < 2 || name[0] != '.') return false;
    const size_t at = name.rfind(kCopy);
    if (at == std::string::npos || at < 2) return false;
    const size_t digits = at + sizeof kCopy - 1;
    size_t end = digits;
    while (end < name.size() && name[end] >= '0' && name[end] <= '9') ++end;
    if (end == digits || end - digits > 20) return false;
    const std::string rest = name.substr(end);
    if (rest != "" && rest != ".new" && rest != ".aside" && rest != ".clip") return false;
    if (of) *of = name.substr(1, at - 1);
    if (token) *token = name.substr(digits, end - digits);
    if (kind) *kind = rest.empty() ? rest : rest.substr(1);
    return true;
}

std::string CopyName(const std::string& of, const std::string& token, const char* kind) {
    return "." + of + kCopy + token + (*kind ? std::string(".") + kind : std::string());
}

// A plain name of a folder: no "." or "..", no slash.
bool Plain(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

// ---- locks --------------------------------------------------------------------------------

enum class Locking { kHeld, kHeldElsewhere, kUnsupported, kPassedBy };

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

// The process that holds a file lock (flock) on the file `st` is, and its user, as the system
// lists them (/proc/locks); false where none is listed or its user cannot be told.
bool LockHolder(const struct stat& st, pid_t& pid, uid_t& uid) {
    std::ifstream locks("/proc/locks");
    char device[64];
    std::snprintf(device, sizeof device, "%02x:%02x:%llu", major(st.st_dev), minor(st.st_dev),
                  static_cast<unsigned long long>(st.st_ino));
    for (std::string line; std::getline(locks, line);) {
        std::istringstream fields(line);
        std::string number, kind, advisory, mode, file;
        long holder = 0;
        if (!(fields >> number >> kind) || kind != "FLOCK" || !(fields >> advisory >> mode >> holder >> file) ||
            file != device || holder <= 0)
            continue;
        struct stat process{};
        if (stat(("/proc/" + std::to_string(holder)).c_str(), &process) != 0) return false;
        pid = pid_t(holder);
        uid = process.st_uid;
        return true;
    }
    return false;
}

// How long a copy or an open waits for a lock of the folder's names that its own user holds (a
// copy naming its files: a few renames and syncs), and that another user holds, or a pass for
// leftovers waits (it can come back later). Another user's lock is passed by after the short
// wait: it keeps none of this user's copies from naming at the same time, so a copy of this
// user's has no need of it, and it could be held for good.
constexpr std::chrono::seconds kNamingWait(30);
constexpr std::chrono::seconds kShortWait(2);

// Holds a folder's names still for this process (flock on its own open of the folder): copies
// name their files, passes settle what killed copies left, and opens load a clip, one at a time.
// `passed`, where given, is whether the copy taking it found the lock another user's before: it
// is not waited for (nor said) a second time then.
struct NamesLock {
    Descriptor fd;
    Locking state = Locking::kUnsupported;
    NamesLock(int dir, std::chrono::milliseconds ownWait, Said* said, const char* what, bool* passed = nullptr) {
        fd.fd = openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd.fd < 0) return;
        const bool again = passed && *passed;
        state = Lock(fd.fd, again ? std::chrono::milliseconds(0) : std::min<std::chrono::milliseconds>(ownWait, kShortWait));
        if (state != Locking::kHeldElsewhere) return;
        struct stat folder{};
        pid_t pid = 0;
        uid_t uid = 0;
        const bool known = fstat(fd.fd, &folder) == 0 && LockHolder(folder, pid, uid);
        const std::string holder = known ? "process " + std::to_string(pid) + " of user " + std::to_string(uid)
                                         : std::string("a process that cannot be told");
        if (known && uid != geteuid()) {
            state = Locking::kPassedBy;
            if (!again)
                Say(said, std::string(what) + " waited " + std::to_string(kShortWait.count()) +
                              " s for the lock on the names of the folder, held by " + holder +
                              ", and went on without it");
            if (passed) *passed = true;
            return;
        }
        if (ownWait > kShortWait) state = Lock(fd.fd, ownWait - kShortWait);
        if (state == Locking::kHeldElsewhere)
            Say(said, std::string(what) + " waited " +
                          std::to_string(std::chrono::duration_cast<std::chrono::seconds>(ownWait).count()) +
                          " s for the lock on the names of the folder, held by " + holder + ", and did not go on");
    }
    bool Passable() const { return state != Locking::kHeldElsewhere; }
};

// ---- the record ---------------------------------------------------------------------------

// One name the copy changes, as its record holds it: the name, and the identities of the new file
// that takes it (none for a file of the earlier clip that the new one has no file for) and of
// the earlier file it replaces (none where there was none). The new file is written as
// ".NAME.copy-TOKEN.new", the earlier one put aside as ".NAME.copy-TOKEN.aside"; where each file
// stands at any moment is told by its identity, so a record read after a kill tells how far the
// naming came.
struct Change {
    std::string final, fresh, aside;  // the name and the two hidden names beside it
    id::Identity made, earlier;
};

Change MakeChange(const std::string& final, const std::string& token) {
    return {final, CopyName(final, token, "new"), CopyName(final, token, "aside"), {}, {}};
}

constexpr char kRecordMagic[] = "reelgate clip copy 2\n";
// A record is only ever written whole: a record larger than this, or than its changes need, is
// damaged (a record's name is its first file's, so it holds at least one change).
constexpr size_t kMostRecordBytes = 1 << 20;
constexpr size_t kLeastChangeBytes = 6;

std::string RecordText(const std::vector<Change>& changes, const std::vector<struct stat>& made,
                       const std::vector<struct stat>& earlier) {
    std::string text = kRecordMagic + std::to_string(changes.size()) + "\n";
    for (size_t i = 0; i < changes.size(); ++i) {
        text += changes[i].final + '\0';
        text += (changes[i].made.known ? id::identityText(made[i], false) : "-") + '\0';
        text += (changes[i].earlier.known ? id::identityText(earlier[i], false) : "-") + '\0';
    }
    return text + "end\n";
}

// The fields of a record's changes, as both formats write them: `magic`, the count of changes and
// a line feed, then the changes' fields, each ended by a NUL, then "end\n".
struct RecordFields {
    const std::string& text;
    size_t at = 0, body = 0;
    uint64_t count = 0;

    // False, with why, for a text that is not whole, or whose count of changes (each at least
    // `least` bytes) is not one it holds.
    bool Open(const char* magic, size_t least, std::string& why) {
        const size_t head = std::strlen(magic);
        if (text.compare(0, head, magic) != 0 || text.size() < head + 6 || text.compare(text.size() - 4, 4, "end\n") != 0) {
            why = "it is not a whole record of its version";
            return false;
        }
        const size_t line = text.find('\n', head);
        body = text.size() - 4;
        if (line == std::string::npos || line >= body || !id::numberOf(text.substr(head, line - head), count) ||
            count == 0 || count > (body - line) / least) {
            why = "its count of changes is not one the record holds";
            return false;
        }
        at = line + 1;
        return true;
    }
    bool Next(std::string& out) {
        const size_t nul = text.find('\0', at);
        if (nul == std::string::npos || nul >= body) return false;
        out = text.substr(at, nul - at);
        at = nul + 1;
        return true;
    }
    bool Whole(std::string& why) {
        if (at != body) why = "it holds more than its changes";
        return at == body;
    }
};

// The changes the record `name` (of token `token`) holds; false, with why, for a record that is
// not whole or names anything but plain names of its folder.
bool ParseRecord(const std::string& text, const std::string& token, std::vector<Change>& changes, std::string& why) {
    RecordFields fields{text};
    if (!fields.Open(kRecordMagic, kLeastChangeBytes, why)) return false;
    auto identity = [&](id::Identity& out) {
        std::string t;
        if (!fields.Next(t)) return false;
        if (t == "-") return true;
        out = id::identityFromText(t);
        return out.known && out.hasSize && out.hasModified && out.hasOwner;
    };
    changes.clear();
    for (uint64_t i = 0; i < fields.count; ++i) {
        std::string final;
        if (!fields.Next(final)) {
            why = "it is cut short";
            return false;
        }
        if (!Plain(final)) {
            why = "it names \"" + final + "\", which is not a name of its own folder";
            return false;
        }
        Change c = MakeChange(final, token);
        if (!identity(c.made) || !identity(c.earlier) || (!c.made.known && !c.earlier.known)) {
            why = "its identity of " + final + " is damaged";
            return false;
        }
        changes.push_back(std::move(c));
    }
    return fields.Whole(why);
}

// A record of the earlier format, left by a copy killed before records held identities: each
// change gives the hidden names of its new file and of the earlier file put aside (".NAME.copy-"
// and digits of their own, no token), and tells the two by their inode alone (0 for none).
constexpr char kEarlierMagic[] = "reelgate clip copy 1\n";
constexpr size_t kLeastEarlierChangeBytes = 8;

struct EarlierChange {
    std::string final, fresh, aside;
    uint64_t made = 0, earlier = 0;
};

// The changes of an earlier record as it holds them; false when it is not whole.
bool ParseEarlierRecord(const std::string& text, std::vector<EarlierChange>& changes, std::string& why) {
    RecordFields fields{text};
    if (!fields.Open(kEarlierMagic, kLeastEarlierChangeBytes, why)) return false;
    changes.assign(size_t(fields.count), {});
    for (EarlierChange& c : changes) {
        std::string made, earlier;
        if (!fields.Next(c.final) || !fields.Next(c.fresh) || !fields.Next(c.aside) || !fields.Next(made) ||
            !fields.Next(earlier) || !id::numberOf(made, c.made) || !id::numberOf(earlier, c.earlier)) {
            why = "it is cut short or damaged";
            return false;
        }
    }
    return fields.Whole(why);
}

// The changes an earlier record of the clip `of` (its first file's name) makes, where settling it
// is safe: every name a plain name of the folder; each hidden name one a copy gives beside its
// change's name; a name that took a new file one of the clip's own numbered parts (a change that
// only put an earlier file aside is undone by giving that file its name back, whatever the name);
// and each file it tells by inode a regular file of this user's on the folder's device, standing
// at one of its change's names, not modified since the record was written. The identities are
// those of the files as they stand, so undoing them goes as for a record of this format. A new
// file that is gone needs nothing undone; an earlier file that is nowhere refuses the record.
bool EarlierChanges(int dir, const struct stat& record, const std::string& of, const std::vector<EarlierChange>& rows,
                    std::vector<Change>& changes, std::string& why) {
    struct stat folder{};
    if (fstat(dir, &folder) != 0) {
        why = "its folder cannot be looked at";
        return false;
    }
    const auto hidden = [](const std::string& name, const std::string& final, uint64_t inode) {
        std::string beside, kind;
        return name.empty() ? inode == 0
                            : inode != 0 && ParseCopyName(name, &beside, nullptr, &kind) && kind.empty() && beside == final;
    };
    changes.clear();
    for (const EarlierChange& r : rows) {
        if (!Plain(r.final) || !hidden(r.fresh, r.final, r.made) || !hidden(r.aside, r.final, r.earlier)) {
            why = "it names \"" + r.final + "\" or a hidden name beside it that is not a name of its own folder";
            return false;
        }
        if (r.made && !IsPartOfClip(r.final, of)) {
            why = "it gives a new file the name " + r.final + ", which is no part of the clip " + of;
            return false;
        }
        Change c{r.final, r.fresh, r.aside, {}, {}};
        for (const auto& [inode, identity] : {std::pair{r.made, &c.made}, std::pair{r.earlier, &c.earlier}}) {
            if (inode == 0) continue;
            for (const std::string* name : {&r.final, &r.fresh, &r.aside}) {
                struct stat st{};
                if (name->empty() || fstatat(dir, name->c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
                    st.st_ino != inode || st.st_dev != folder.st_dev)
                    continue;
                const bool later = st.st_mtim.tv_sec > record.st_mtim.tv_sec ||
                                   (st.st_mtim.tv_sec == record.st_mtim.tv_sec && st.st_mtim.tv_nsec > record.st_mtim.tv_nsec);
                if (!S_ISREG(st.st_mode) || st.st_uid != geteuid() || later) {
                    why = *name + " is not a file of this user's as the record left it";
                    return false;
                }
                *identity = id::identityOfStat(st);
                break;
            }
        }
        if (r.earlier && !c.earlier.known) {
            why = "the earlier " + r.final + " is nowhere it says";
            return false;
        }
        if (c.made.known || c.earlier.known) changes.push_back(std::move(c));
    }
    return true;
}

// ---- the calls that change names ----------------------------------------------------------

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
// A rename onto a name that is to be free (a hidden name, or a name that held nothing) replaces
// nothing that came there meanwhile; `over` renames over what the name holds.
bool Rename(int dir, const std::string& from, const std::string& to, bool over = false) {
    if (!Allowed(NameChange::kRename, from, to)) return false;
    if (over) return renameat(dir, from.c_str(), dir, to.c_str()) == 0;
    if (renameat2(dir, from.c_str(), dir, to.c_str(), RENAME_NOREPLACE) == 0) return true;
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return false;
    struct stat st{};
    if (fstatat(dir, to.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        errno = EEXIST;
        return false;
    }
    return renameat(dir, from.c_str(), dir, to.c_str()) == 0;
}
bool Link(int dir, const std::string& from, const std::string& to) {
    return Allowed(NameChange::kLink, from, to) && linkat(dir, from.c_str(), dir, to.c_str(), 0) == 0;
}
bool Exchange(int dir, const std::string& a, const std::string& b) {
    return Allowed(NameChange::kExchange, a, b) && renameat2(dir, a.c_str(), dir, b.c_str(), RENAME_EXCHANGE) == 0;
}
bool Remove(int dir, const std::string& name) {
    return Allowed(NameChange::kRemove, name, {}) && unlinkat(dir, name.c_str(), 0) == 0;
}

// What a name of the folder holds (not following a link), as a record's change sees it.
enum class Found { kNothing, kMade, kEarlier, kOther };

Found What(int dir, const std::string& name, const Change& c) {
    struct stat st{};
    if (fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT ? Found::kNothing : Found::kOther;
    if (!S_ISREG(st.st_mode)) return Found::kOther;
    if (c.made.known && id::same(c.made, st, kKnownBy)) return Found::kMade;
    if (c.earlier.known && id::same(c.earlier, st, kKnownBy)) return Found::kEarlier;
    return Found::kOther;
}

// Moves one name on: the new file takes it and the earlier one goes aside. Where the name has
// the earlier file, the two trade places in one step (the name is never free) and the earlier
// file then goes aside; a file system that cannot trade gets two renames. False when a call is
// refused or a file is not where the record says; `Undo` then puts it back.
bool Apply(int dir, const Change& c) {
    const Found at = What(dir, c.final, c);
    if (!c.made.known) return at != Found::kEarlier || Rename(dir, c.final, c.aside);
    if (at == Found::kMade)
        return !c.earlier.known || What(dir, c.fresh, c) != Found::kEarlier || Rename(dir, c.fresh, c.aside);
    if (What(dir, c.fresh, c) != Found::kMade) return false;
    if (at != Found::kNothing) {
        if (at != Found::kEarlier) return false;  // not the file recorded: someone else's, left alone
        if (Exchange(dir, c.fresh, c.final)) return Rename(dir, c.fresh, c.aside);
        if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return false;
        if (!Rename(dir, c.final, c.aside)) return false;
    }
    return Rename(dir, c.fresh, c.final);
}

// Puts one name back as it was before the copy, from any moment of `Apply`: the earlier file
// returns to its name in one rename over the new one (the name is never free where it had a
// file), and a name that had none loses the new file. A file at the name that is neither is
// left, and said. False when a call is refused or the earlier file is not where it can be.
bool Undo(int dir, const Change& c, Said* said, const std::string& record) {
    const Found at = What(dir, c.final, c);
    if (c.earlier.known && at == Found::kEarlier) return true;
    if (at == Found::kOther) {
        Say(said, c.final + " is not the file the copy record " + record + " names; it is left as it is");
        return !c.earlier.known;
    }
    if (c.earlier.known) {
        if (What(dir, c.aside, c) == Found::kEarlier) return Rename(dir, c.aside, c.final, true);
        if (c.made.known && What(dir, c.fresh, c) == Found::kEarlier) return Rename(dir, c.fresh, c.final, true);
        Say(said, "the earlier " + c.final + " is nowhere the copy record " + record + " says");
        return false;
    }
    return at != Found::kMade || Remove(dir, c.final);
}

// Puts every name of a record back and removes the new files it names, then the record (given
// by name). False, with the record left standing, when a name could not be put back.
bool UndoAll(int dir, const std::vector<Change>& changes, const std::string& record, Said* said) {
    bool whole = true;
    for (auto c = changes.rbegin(); c != changes.rend(); ++c) whole = Undo(dir, *c, said, record) && whole;
    if (!whole) return false;
    for (const Change& c : changes)
        if (c.made.known && What(dir, c.fresh, c) == Found::kMade) Remove(dir, c.fresh);
    return Remove(dir, record) || errno == ENOENT;
}

// ---- the pass that settles ----------------------------------------------------------------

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
int OpenUnheld(int dir, const std::string& name, struct stat& named) {
    struct stat held{}, now{};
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

std::string Mode(mode_t mode) {
    char text[8];
    std::snprintf(text, sizeof text, "%04o", unsigned(mode & 07777));
    return text;
}

// What the standing records of the earlier format hold on to: the hidden names they give (their
// copies' files carry no token), and whether a record stands whose names cannot be read (it may
// be of that format: every file of that naming stays then, but for records being written).
struct Kept {
    std::set<std::string> names;
    bool unknown = false;
};

// Whether a file of the naming ".NAME.copy-DIGITS" is a record being written (empty, or
// beginning as a record does) rather than a file of a copy of the earlier format.
bool RecordInWriting(int fd) {
    char head[sizeof kRecordMagic - 1];
    const size_t got = V3DSDK::ReadUpTo(fd, head, sizeof head);
    return std::memcmp(head, kRecordMagic, got) == 0;
}

// Settles one record of the folder, the record of a copy of the clip `of`: true when it was
// settled (the names put back, the record gone). False where it stands on: another user's,
// writable by others, held by a copy that is naming its files, damaged, or naming what cannot be
// put back; said where the user should know. A record of the earlier format that stands, whoever's,
// keeps the hidden names it gives (`kept`).
bool SettleRecord(int dir, const std::string& name, const std::string& of, const std::string& token, Said* said,
                  Kept& kept) {
    struct stat st{};
    if (fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT;
    const std::string is = "the copy record " + name;
    if (!S_ISREG(st.st_mode)) {
        Say(said, is + " is no regular file; it is left as it is");
        return false;
    }
    const bool ours = st.st_uid == geteuid();  // another user's copy: its own user settles it
    if (size_t(st.st_size) > kMostRecordBytes) {
        if (ours) Say(said, is + " holds " + std::to_string(st.st_size) + " bytes, more than a record can; it is left as it is");
        return false;
    }
    Descriptor record;
    record.fd = openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    std::string text(size_t(st.st_size), '\0'), why = "it cannot be read whole";
    struct stat held{};
    if (record.fd < 0 || fstat(record.fd, &held) != 0 || !SameFile(held, st) ||
        V3DSDK::ReadUpTo(record.fd, text.data(), text.size()) != text.size()) {
        kept.unknown = true;
        if (ours) Say(said, is + " cannot be read (" + std::strerror(errno) + "); it is left as it is");
        return false;
    }
    const bool earlierFormat = text.compare(0, sizeof kEarlierMagic - 1, kEarlierMagic) == 0;
    std::vector<EarlierChange> rows;
    if (earlierFormat && ParseEarlierRecord(text, rows, why))
        for (const EarlierChange& r : rows) kept.names.insert({r.fresh, r.aside});
    else if (earlierFormat)
        kept.unknown = true;
    if (!ours) return false;
    if (st.st_mode & 022) {
        Say(said, is + " may be written by other users (mode " + Mode(st.st_mode) + "); it is left as it is");
        return false;
    }
    // Held locked by a copy that names its files right now: it settles its own.
    if (Lock(record.fd, std::chrono::seconds(0)) != Locking::kHeld) return false;
    std::vector<Change> changes;
    if (earlierFormat ? rows.empty() || !EarlierChanges(dir, st, of, rows, changes, why)
                      : !ParseRecord(text, token, changes, why)) {
        Say(said, is + " is refused: " + why + "; nothing was changed");
        return false;
    }
    if (UndoAll(dir, changes, name, said)) return true;
    Say(said, is + " could not be settled (a name could not be put back: " + std::strerror(errno) +
                  "); the next pass tries again");
    return false;
}

// What `RemoveCopyLeftovers` does, in a folder whose names this process holds locked. The records
// come first: the copies whose record or record-in-writing stands (by token) keep their hidden
// files, and so do those a standing record of the earlier format gives.
size_t SettleLeftovers(int dir, Said* said, std::set<std::string>* standingRecords = nullptr) {
    const std::vector<std::string> names = Names(dir);
    std::set<std::string> standing;
    Kept kept;
    size_t removed = 0;
    for (const std::string& name : names) {
        std::string of, token, kind;
        if (!ParseCopyName(name, &of, &token, &kind) || kind != "clip") continue;
        if (SettleRecord(dir, name, of, token, said, kept)) {
            ++removed;
        } else {
            standing.insert(token);
            if (standingRecords) standingRecords->insert(name);
        }
    }
    for (const std::string& name : names) {
        std::string token, kind;
        if (!ParseCopyName(name, nullptr, &token, &kind) || !kind.empty() || kept.names.count(name)) continue;
        // A record being written (while its copy lives, it is held locked), or a file of a copy of
        // the earlier format.
        struct stat st{};
        Descriptor d;
        d.fd = OpenUnheld(dir, name, st);
        if (d.fd >= 0 && (!kept.unknown || RecordInWriting(d.fd)) && unlinkat(dir, name.c_str(), 0) == 0)
            ++removed;
        else if (fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
            standing.insert(token);
    }
    for (const std::string& name : names) {
        std::string token, kind;
        if (!ParseCopyName(name, nullptr, &token, &kind) || (kind != "new" && kind != "aside") || standing.count(token))
            continue;
        struct stat st{};
        Descriptor d;
        d.fd = OpenUnheld(dir, name, st);
        if (d.fd >= 0 && unlinkat(dir, name.c_str(), 0) == 0) ++removed;
    }
    return removed;
}

// `SettleLeftovers` with the folder's names held (or another user's lock on them passed by, see
// NamesLock): while a copy names its files here, what lies hidden may be its own, and the next
// pass settles.
size_t SettleHeld(int dir, Said* said, const char* what = "Settling what copies left", bool* passed = nullptr) {
    const NamesLock lock(dir, kShortWait, said, what, passed);
    return lock.state == Locking::kHeld || lock.state == Locking::kPassedBy ? SettleLeftovers(dir, said) : 0;
}

// ---- the copy -----------------------------------------------------------------------------

// One file of the copy: the name it is to take in the folder, and the new file it is written to
// (".NAME.copy-TOKEN.new", locked while it is open). Names are taken relative to the folder's
// descriptor, so a folder moved during the copy keeps it whole.
struct Pending {
    std::string final;
    Descriptor file;
};

// Copies `from` into the new file `hidden` of `dir`. 0, or 21 when the source cannot be read,
// 22 when the copy cannot be written or is stopped.
int32_t CopyToHidden(const fs::path& from, int dir, const std::string& hidden, Pending& p,
                     const std::function<bool(double)>& progress, Said* said) {
    Descriptor in;
    in.fd = open(from.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st{};
    if (in.fd < 0 || fstat(in.fd, &st) != 0) return kResultCopyFailed;
    p.file.fd = V3DSDK::CreateLockedAt(dir, hidden, 0666);
    if (p.file.fd < 0) {
        Say(said, "no file can be made for " + p.final + " in the folder: " + std::strerror(errno));
        return kResultCopyRefused;
    }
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

// Gives every new file its name, in place of the clip the names had (and the files of that clip
// the new one has none for, `replaced`), all or none: 0, or 22 with the names as they were when
// one cannot take its name (a folder of that name among them, a refused rename, a record that
// cannot be written). `record` is the copy's record being written (its name `written`, locked).
int32_t NameAll(int dir, std::vector<Pending>& pending, const std::string& token, int record,
                const std::string& written, const std::function<bool(const std::string&)>& replaced, Said* said,
                bool* passed) {
    const NamesLock lock(dir, kNamingWait, said, "The copy", passed);
    if (!lock.Passable()) return kResultCopyRefused;
    // What a copy killed here left is settled first, so the earlier clip is whole when it is
    // recorded.
    if (lock.state == Locking::kHeld || lock.state == Locking::kPassedBy) SettleLeftovers(dir, said);
    std::vector<Change> changes;
    std::vector<struct stat> made, earlier;
    std::set<std::string> finals;
    auto add = [&](const std::string& final, const struct stat* fresh) {
        Change c = MakeChange(final, token);
        struct stat now{}, none{};
        const bool had = fstatat(dir, final.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0;
        if (had && !S_ISREG(now.st_mode)) {
            Say(said, final + " in the folder is not a regular file; the copy leaves it as it is and stops");
            return false;
        }
        if (fresh) c.made = id::identityOfStat(*fresh);
        if (had) c.earlier = id::identityOfStat(now);
        changes.push_back(std::move(c));
        made.push_back(fresh ? *fresh : none);
        earlier.push_back(had ? now : none);
        return true;
    };
    for (const Pending& p : pending) {
        struct stat mine{};
        if (fstat(p.file.fd, &mine) != 0 || !add(p.final, &mine)) return kResultCopyRefused;
        finals.insert(p.final);
    }
    if (replaced)
        for (const std::string& name : Names(dir)) {
            struct stat st{};
            if (finals.count(name) || IsCopyName(name) || !replaced(name) ||
                fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode))
                continue;
            if (!add(name, nullptr)) return kResultCopyRefused;
        }
    // The record, written whole and synced under its name in writing, then given its own: from
    // then on a kill leaves what it needs to put the names back. It keeps its name in writing
    // too until the first name of the clip changes: while both name the record, other users,
    // who may not read it, see that the clip's names are still the earlier clip's (ClipOpening).
    // A file system without links gets a rename.
    const std::string text = RecordText(changes, made, earlier), name = written + ".clip";
    const bool whole = WriteAll(record, text.data(), text.size()) && fsync(record) == 0;
    const bool linked = whole && Link(dir, written, name);
    if (!whole || (!linked && !Rename(dir, written, name))) {
        Say(said, "the copy's record cannot be written in the folder: " + std::string(std::strerror(errno)));
        return kResultCopyRefused;
    }
    fsync(dir);
    if (linked && (!Remove(dir, written) || fsync(dir) != 0)) {
        UndoAll(dir, changes, name, said);
        Say(said, "the copy's record cannot be given its own name alone: " + std::string(std::strerror(errno)));
        return kResultCopyRefused;
    }
    bool applied = true;
    for (const Change& c : changes)
        if (!(applied = Apply(dir, c))) break;
    if (!applied) {
        // Left standing when a name cannot be put back either: the next pass tries again.
        UndoAll(dir, changes, name, said);
        return kResultCopyRefused;
    }
    // The new names reach the disk before the record goes; with the record gone the clip is the
    // new one, and the earlier files put aside go.
    fsync(dir);
    if (!Remove(dir, name)) {
        UndoAll(dir, changes, name, said);
        return kResultCopyRefused;
    }
    for (const Change& c : changes)
        if (c.earlier.known && What(dir, c.aside, c) == Found::kEarlier) Remove(dir, c.aside);
    return 0;
}

}  // namespace

bool IsCopyName(const std::string& name) { return ParseCopyName(name, nullptr, nullptr, nullptr); }

bool IsCopyRecordName(const std::string& name) {
    std::string kind;
    return ParseCopyName(name, nullptr, nullptr, &kind) && kind == "clip";
}

bool IsPartOfClip(const std::string& name, const std::string& clip) {
    if (name == clip) return true;
    V3DSDK::PartNumberedName a, b;
    a.Parse(name.c_str());
    b.Parse(clip.c_str());
    if (!a.HasNumber() || !b.HasNumber() || a.DigitStart() != b.DigitStart() || a.DigitCount() != b.DigitCount() ||
        name.size() != clip.size())
        return false;
    const size_t start = size_t(a.DigitStart()), end = start + a.DigitCount();
    return name.compare(0, start, clip, 0, start) == 0 && name.compare(end, std::string::npos, clip, end) == 0;
}

size_t RemoveCopyLeftovers(const fs::path& folder, Said* said) {
    Descriptor dir;
    dir.fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir.fd < 0) return 0;
    return SettleHeld(dir.fd, said);
}

void SetNameChangeSeamForTesting(std::function<bool(NameChange, const std::string&, const std::string&)> seam) {
    Seam() = std::move(seam);
}

ChoosingLock::ChoosingLock(const fs::path& folder) {
    fd_ = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd_ >= 0 && Lock(fd_, kShortWait) != Locking::kHeld) {
        close(fd_);
        fd_ = -1;
    }
}

ChoosingLock::~ChoosingLock() {
    if (fd_ >= 0) close(fd_);
}

bool ReclaimLeftFolder(const fs::path& folder, const ChoosingLock& lock, Said* said) {
    const size_t removed = RemoveCopyLeftovers(folder, said);
    return lock.Held() && removed > 0 && rmdir(folder.c_str()) == 0;
}

int32_t CopyFilesInto(const std::vector<fs::path>& files, const fs::path& folder,
                      const std::function<bool(size_t, double)>& progress,
                      const std::function<bool(const std::string&)>& replaced, Said* said) {
    Descriptor dir;
    dir.fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir.fd < 0) {
        Say(said, folder.string() + " cannot be opened: " + std::strerror(errno));
        return kResultCopyRefused;
    }
    if (files.empty()) return 0;
    // What a copy killed while it wrote into this folder left goes first (it may fill the disk).
    bool passed = false;
    SettleHeld(dir.fd, said, "The copy", &passed);
    // The record in writing comes first and stays locked while the copy lives: its token names
    // every hidden file of the copy, which a pass leaves while it stands. Only its user reads it.
    std::string written;
    Descriptor record;
    record.fd = V3DSDK::CreateHiddenBeside(dir.fd, files.front().filename().string(), "copy", written, 0600);
    if (record.fd < 0) {
        Say(said, "no file can be made in " + folder.string() + ": " + std::strerror(errno));
        return kResultCopyRefused;
    }
    std::string token;
    ParseCopyName(written, nullptr, &token, nullptr);
    std::vector<Pending> pending(files.size());
    int32_t result = 0;
    for (size_t i = 0; i < files.size() && result == 0; ++i) {
        pending[i].final = files[i].filename().string();
        result = CopyToHidden(files[i], dir.fd, CopyName(pending[i].final, token, "new"), pending[i],
                              [&](double f) { return progress(i, f); }, said);
    }
    if (result == 0) result = NameAll(dir.fd, pending, token, record.fd, written, replaced, said, &passed);
    // A copy that failed leaves none of its hidden files (those a standing record names are
    // the next pass's to settle; they were named, and are gone from their hidden names).
    if (result != 0) {
        for (const Pending& p : pending) {
            const std::string hidden = CopyName(p.final, token, "new");
            struct stat mine{}, named{};
            if (p.file.fd >= 0 && fstat(p.file.fd, &mine) == 0 &&
                fstatat(dir.fd, hidden.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && SameFile(mine, named))
                unlinkat(dir.fd, hidden.c_str(), 0);
        }
        struct stat mine{}, named{};
        if (fstat(record.fd, &mine) == 0 && fstatat(dir.fd, written.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
            SameFile(mine, named))
            unlinkat(dir.fd, written.c_str(), 0);
    }
    return result;
}

ClipOpening::ClipOpening(const fs::path& clip) {
    const fs::path folder = clip.has_parent_path() ? clip.parent_path() : fs::path(".");
    Descriptor dir;
    dir.fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir.fd < 0) return;  // the clip's open says why it cannot be read
    Said said;
    NamesLock lock(dir.fd, kNamingWait, &said, "Opening the clip");
    if (!lock.Passable()) {
        why_ = said.empty() ? std::string("the names of its folder are held by a copy") : said.front();
        return;
    }
    std::set<std::string> standing;
    SettleLeftovers(dir.fd, &said, &standing);
    const std::string name = clip.filename().string();
    for (const std::string& record : standing) {
        std::string of, token;
        ParseCopyName(record, &of, &token, nullptr);
        if (!IsPartOfClip(of, name)) continue;
        struct stat st{}, writing{};
        const bool known = fstatat(dir.fd, record.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
        // Another user's copy that still has its record under the name it was written under too
        // changed none of the clip's names (NameAll): the clip there is the one before it, whole.
        const bool theirs = known && st.st_uid != geteuid();
        if (theirs && fstatat(dir.fd, CopyName(of, token, "").c_str(), &writing, AT_SYMLINK_NOFOLLOW) == 0 &&
            SameFile(st, writing))
            continue;
        const std::string of_user = known ? " (of user " + std::to_string(st.st_uid) + ")" : std::string();
        why_ = theirs ? "another user's unfinished copy holds the clip's names: its record " + record + of_user +
                            " could not be settled; only that user's next open or copy there settles it"
                      : "a copy into " + folder.string() + " was cut off while it named the clip's files, and its record " +
                            record + of_user + " could not be settled";
        for (const std::string& s : said) why_ += "; " + s;
        return;
    }
    fd_ = lock.fd.fd;
    lock.fd.fd = -1;  // held until the clip is open
}

ClipOpening::~ClipOpening() {
    if (fd_ >= 0) close(fd_);
}

}  // namespace reelgate
