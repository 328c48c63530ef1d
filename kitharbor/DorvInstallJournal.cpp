#include "kitharbor/DorvInstallJournal.h"

#include "kitharbor/DorvKitharbor.h"
#include "kitharbor/zrfc/DorvLog.h"
#include "kitharbor/zrfc/DorvOS.h"
#include "kitharbor/zrfc/DorvOSInternal.h"
#include "kitharbor/zrfc/SafeFolders.h"
#include "kitharbor/zrfc/Unicode.h"
#include "platform/mailslot/Mailslot.h"

#include <dirent.h>
#include <fcntl.h>
#include <csignal>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <new>
#include <stdexcept>
#include <thread>

namespace fs = std::filesystem;
using kitharbor::journal::Identity;
using kitharbor::safe::Fd;

namespace {

constexpr const char* kHeader = "kitharbor install journal 5";
// Every journal's first line: this, then its format's number.
constexpr const char* kHeaderStem = "kitharbor install journal ";
constexpr int kFormat = 5;
// The journals of earlier builds: 4 recorded what the command left at a path only once it stood
// there (no "will" record); 3 recorded a folder the command wrote without what it holds;
// 2 recorded what a command wrote by its inode and size, when it next wrote entries; 1 kept no
// marker (its record tells whether it is complete).
constexpr const char* kHeader4 = "kitharbor install journal 4";
constexpr const char* kHeader3 = "kitharbor install journal 3";
constexpr const char* kHeader2 = "kitharbor install journal 2";
constexpr const char* kEarlierHeader = "kitharbor install journal 1";
constexpr const char* kSuffix = ".journal";
constexpr const char* kCopiesSuffix = ".files";
constexpr const char* kMarkerSuffix = ".db";
// A folder opened without following a link, so a link planted in its place is not taken.
constexpr int kOpenFolder = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
// A file opened without following a link, and without waiting on a pipe planted in its place.
constexpr int kOpenFile = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;

CDorvInstallJournal* g_active = nullptr;
// The commands whose journals this run found cut off and could not undo (RollBackInterrupted).
std::vector<CDorvInstallJournal::Interrupted> g_waiting;

// The test hook KITHARBOR_TEST_KILL_AT=journal:N: the process is killed just before the N-th
// write (or sync) of its journal, every change before it made and not yet recorded after it.
void journalStep() {
    static const char* const wanted = std::getenv("KITHARBOR_TEST_KILL_AT");
    static const long at = wanted != nullptr && std::strncmp(wanted, "journal:", 8) == 0 ? std::atol(wanted + 8) : 0;
    static long count = 0;
    if (at > 0 && ++count == at)
        ::raise(SIGKILL);
}

void appendEscaped(std::string& out, const std::string& text) {
    static const char* hex = "0123456789ABCDEF";
    if (std::none_of(text.begin(), text.end(), [](char c) { return c == '%' || c == '\t' || c == '\r' || c == '\n'; })) {
        out += text;
        return;
    }
    for (const char c : text) {
        if (c == '%' || c == '\t' || c == '\r' || c == '\n') {
            out += '%';
            out += hex[(static_cast<unsigned char>(c) >> 4) & 15];
            out += hex[static_cast<unsigned char>(c) & 15];
        } else {
            out += c;
        }
    }
}

std::string unescape(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size()) {
            out += static_cast<char>(std::strtol(text.substr(i + 1, 2).c_str(), nullptr, 16));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

std::vector<std::string> fieldsOf(const std::string& line) {
    std::vector<std::string> fields;
    size_t start = 0;
    for (size_t tab = line.find('\t'); tab != std::string::npos; tab = line.find('\t', start)) {
        fields.push_back(unescape(line.substr(start, tab - start)));
        start = tab + 1;
    }
    fields.push_back(unescape(line.substr(start)));
    return fields;
}

std::string utf8(const std::u16string& text) {
    std::string out;
    try {
        talvo::convert_utf16_to_utf8(text.begin(), text.end(), std::back_inserter(out));
    } catch (const std::runtime_error&) {
        out.clear();  // no path of ours is ill-formed UTF-16; such a text names nothing on disk
    }
    return out;
}

std::u16string utf16(const std::string& text) {
    try {
        return talvo::utf8_to_utf16(text);
    } catch (const std::runtime_error&) {
        return {};
    }
}

bool endsWith(const std::string& text, const char* suffix) {
    const size_t n = std::strlen(suffix);
    return text.size() > n && text.compare(text.size() - n, n, suffix) == 0;
}

std::string stemOf(const std::string& journalName) {
    return journalName.substr(0, journalName.size() - std::strlen(kSuffix));
}

// The path an entry names for a Windows path text: native, normalised, without a trailing
// separator; empty when the text names no path.
std::string announced(const std::u16string& path) {
    const fs::path native = kitharbor::os_detail::Native(path);
    if (kitharbor::safe::IsNormalAbsolute(native.native()))
        return native.native();
    fs::path p = native.lexically_normal();
    if (!p.empty() && !p.has_filename())
        p = p.parent_path();
    return p.string();
}

// The name of the n-th kept copy in the copies folder: its number, zero-padded to 64 digits.
// ext4 searches a folder's block entry by entry at every lookup and every new entry, and a
// large removal moves thousands of files into that folder: with names this long fewer entries
// share a block, which takes about a third off each move (short names pack some 300 to a block).
std::string copyName(int number) {
    constexpr size_t kWidth = 64;
    const std::string digits = std::to_string(number);
    return std::string(digits.size() < kWidth ? kWidth - digits.size() : 0, '0') + digits;
}

// A folder only this user may change: the user's own, and no one else may write to it.
bool ownPrivateFolder(int fd) {
    struct stat st {};
    return ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 022) == 0;
}

// Reads an open file to its end, handing each piece to `take`; false on a read error or when
// `take` answers false.
bool readPieces(int fd, const std::function<bool(const char*, size_t)>& take) {
    std::vector<char> buffer(1 << 16);
    for (;;) {
        const ssize_t got = ::read(fd, buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return got == 0;
        if (!take(buffer.data(), static_cast<size_t>(got)))
            return false;
    }
}

std::string timeText(const timespec& t) { return std::to_string(t.tv_sec) + "." + std::to_string(t.tv_nsec); }

// Which file a path holds: its device and inode ("<dev>:<ino>").
std::string identityOf(const struct stat& st) {
    return std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
}

// A file's whole identity, as the records of what a command left at a path and of a kept copy
// hold it (five fields, here joined by tabs): "<dev>:<ino>", size, modification and change times
// to the nanosecond, "<uid>:<gid>". A folder's size and times are left out ("-"): what is put in
// it changes them. (Written for every file a command writes: made without a string per number.)
std::string identityText(const struct stat& st, bool withChangeTime = true) {
    char text[160];
    char* at = text;
    char* const end = text + sizeof text;
    const auto number = [&](uint64_t value) { at = std::to_chars(at, end, value).ptr; };
    // The text has room for every field at its longest; the check keeps a write inside it
    // whatever a number's conversion returned.
    const auto put = [&](char c) {
        if (at < end) *at++ = c;
    };
    const auto time = [&](const timespec& t) {
        at = std::to_chars(at, end, static_cast<int64_t>(t.tv_sec)).ptr;
        put('.');
        at = std::to_chars(at, end, static_cast<int64_t>(t.tv_nsec)).ptr;
    };
    number(st.st_dev);
    put(':');
    number(st.st_ino);
    if (S_ISDIR(st.st_mode)) {
        for (int i = 0; i < 3; ++i) {
            put('\t');
            put('-');
        }
    } else {
        put('\t');
        number(static_cast<uint64_t>(st.st_size));
        put('\t');
        time(st.st_mtim);
        put('\t');
        if (withChangeTime)
            time(st.st_ctim);
        else
            put('-');  // what will stand there: its change time is not known before
    }
    put('\t');
    number(st.st_uid);
    put(':');
    number(st.st_gid);
    return std::string(text, at);
}
constexpr size_t kIdentityFields = 5;

// The fields of an identity text.
std::vector<std::string> identityFields(const std::string& text) {
    std::vector<std::string> fields;
    for (size_t start = 0;;) {
        const size_t tab = text.find('\t', start);
        fields.push_back(text.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
        if (tab == std::string::npos)
            return fields;
        start = tab + 1;
    }
}

// The fields of what stood at a path: mode, owner, group, access and modification times, and
// which file it was: identity, size and change time (a "saved" entry's fields 3 to 10).
std::vector<std::string> attributesOf(const struct stat& st) {
    return {std::to_string(st.st_mode & 07777), std::to_string(st.st_uid), std::to_string(st.st_gid),
            timeText(st.st_atim), timeText(st.st_mtim), identityOf(st), std::to_string(st.st_size),
            timeText(st.st_ctim)};
}

// The parts of an identity a comparison looks at, besides the device and inode (always).
enum Part : unsigned { kSize = 1, kModified = 2, kChanged = 4, kOwner = 8, kWhole = 15 };

bool numberOf(std::string_view text, uint64_t& value) {
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size() && !text.empty();
}

// Two numbers joined by `separator` ("<dev>:<ino>", "<uid>:<gid>", "<sec>.<nsec>").
bool pairOf(std::string_view text, char separator, uint64_t& first, uint64_t& second) {
    const size_t at = text.find(separator);
    return at != std::string_view::npos && numberOf(text.substr(0, at), first) && numberOf(text.substr(at + 1), second);
}

bool timeOf(std::string_view text, timespec& t) {
    uint64_t seconds = 0, nanoseconds = 0;
    if (!pairOf(text, '.', seconds, nanoseconds) || nanoseconds >= 1000000000)
        return false;
    t.tv_sec = static_cast<time_t>(seconds);
    t.tv_nsec = static_cast<long>(nanoseconds);
    return true;
}

Identity identityOfStat(const struct stat& st) {
    Identity id;
    id.known = id.hasSize = id.hasModified = id.hasChanged = id.hasOwner = true;
    id.folder = S_ISDIR(st.st_mode);
    id.device = st.st_dev;
    id.inode = st.st_ino;
    id.size = static_cast<uint64_t>(st.st_size);
    id.modified = st.st_mtim;
    id.changed = st.st_ctim;
    id.uid = st.st_uid;
    id.gid = st.st_gid;
    return id;
}

// The identity that `f` holds from field `first` on, as identityText writes it.
Identity identityAt(const std::vector<std::string>& f, size_t first) {
    Identity id;
    if (f.size() < first + kIdentityFields)
        return id;
    uint64_t device = 0, inode = 0, uid = 0, gid = 0;
    id.known = pairOf(f[first], ':', device, inode);
    id.device = static_cast<dev_t>(device);
    id.inode = static_cast<ino_t>(inode);
    id.folder = f[first + 1] == "-" && f[first + 2] == "-" && f[first + 3] == "-";
    id.hasSize = numberOf(f[first + 1], id.size);
    id.hasModified = timeOf(f[first + 2], id.modified);
    id.hasChanged = timeOf(f[first + 3], id.changed);
    id.hasOwner = pairOf(f[first + 4], ':', uid, gid);
    id.uid = static_cast<uid_t>(uid);
    id.gid = static_cast<gid_t>(gid);
    return id;
}

bool sameTime(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

// Whether `st` is the file `recorded` names: the same device and inode, and the `parts` asked
// for. A folder's identity holds no size or times: those parts are not compared for it (its
// entries are, each by its own record).
bool same(const Identity& recorded, const struct stat& st, unsigned parts) {
    if (!recorded.known || recorded.device != st.st_dev || recorded.inode != st.st_ino)
        return false;
    if (recorded.folder)
        parts &= ~static_cast<unsigned>(kSize | kModified | kChanged);
    return (!(parts & kSize) || (recorded.hasSize && recorded.size == static_cast<uint64_t>(st.st_size))) &&
           (!(parts & kModified) || (recorded.hasModified && sameTime(recorded.modified, st.st_mtim))) &&
           (!(parts & kChanged) || (recorded.hasChanged && sameTime(recorded.changed, st.st_ctim))) &&
           (!(parts & kOwner) || (recorded.hasOwner && recorded.uid == st.st_uid && recorded.gid == st.st_gid));
}

// A "saved" entry, parsed once: "saved", the path, the kept copy's name, then what stood at the
// path: mode, owner, group, access and modification times, "<dev>:<ino>", size and change time;
// then, for a copy made when it was announced, the copy's identity.
struct Saved {
    bool valid = false;  // it names a copy
    std::string copy;
    mode_t mode = 0;
    Identity stood;  // the file that stood at the path
    Identity copied;  // its copy made when announced (not known for a file moved there)
    timespec accessed{};
};

Saved savedOf(const std::vector<std::string>& f) {
    Saved s;
    if (f.size() < 3)
        return s;
    s.valid = true;
    s.copy = fs::path(f[2]).filename().string();  // an earlier version wrote the copy's whole path
    if (f.size() >= 11) {
        uint64_t mode = 0, uid = 0, gid = 0, device = 0, inode = 0;
        s.mode = numberOf(f[3], mode) ? static_cast<mode_t>(mode & 07777) : 0;
        s.stood.hasOwner = numberOf(f[4], uid) && numberOf(f[5], gid);
        s.stood.uid = static_cast<uid_t>(uid);
        s.stood.gid = static_cast<gid_t>(gid);
        timeOf(f[6], s.accessed);
        s.stood.hasModified = timeOf(f[7], s.stood.modified);
        s.stood.known = pairOf(f[8], ':', device, inode);
        s.stood.device = static_cast<dev_t>(device);
        s.stood.inode = static_cast<ino_t>(inode);
        s.stood.hasSize = numberOf(f[9], s.stood.size);
        s.stood.hasChanged = timeOf(f[10], s.stood.changed);
    }
    s.copied = identityAt(f, 11);
    return s;
}

// A "wrote" record of the build before: "<dev>:<ino>" and the size ("-" for a folder) only.
Identity earlierWroteOf(const std::vector<std::string>& f) {
    Identity id;
    uint64_t device = 0, inode = 0;
    if (f.size() < 4 || !pairOf(f[2], ':', device, inode))
        return id;
    id.known = true;
    id.device = static_cast<dev_t>(device);
    id.inode = static_cast<ino_t>(inode);
    id.folder = f[3] == "-";
    id.hasSize = numberOf(f[3], id.size);
    return id;
}

// Gives `name` in `folder` the mode, owner and times of a "saved" or "removed-folder" entry's
// fields (from `first` on); what the entry does not hold stays.
void applyAttributes(int folder, const std::string& name, const std::vector<std::string>& f, size_t first) {
    if (f.size() < first + 3)
        return;
    struct stat st {};
    if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || S_ISLNK(st.st_mode))
        return;
    const uid_t uid = static_cast<uid_t>(std::strtoul(f[first + 1].c_str(), nullptr, 10));
    const gid_t gid = static_cast<gid_t>(std::strtoul(f[first + 2].c_str(), nullptr, 10));
    if (st.st_uid != uid || st.st_gid != gid)
        ::fchownat(folder, name.c_str(), uid, gid, AT_SYMLINK_NOFOLLOW);
    Fd fd(::openat(folder, name.c_str(), (S_ISDIR(st.st_mode) ? O_RDONLY | O_DIRECTORY : O_RDONLY) | O_NOFOLLOW |
                                             O_NONBLOCK | O_CLOEXEC));
    if (!fd)
        return;
    ::fchmod(fd.get(), static_cast<mode_t>(std::strtoul(f[first].c_str(), nullptr, 10)) & 07777);
    if (f.size() >= first + 5) {
        timespec times[2] = {{0, UTIME_OMIT}, {0, UTIME_OMIT}};
        timeOf(f[first + 3], times[0]);
        timeOf(f[first + 4], times[1]);
        ::futimens(fd.get(), times);
    }
}

// What stands at a path that a rollback would put back or remove, told by what the journal
// recorded: nothing; the file that stood there before the command, untouched; the command's own
// (what it left there); or another's (what someone else put there since), which the rollback
// leaves.
//
// In a journal of this build (`exact`) what stands there is the command's own only while it is
// exactly what the last "wrote" record names; the file that stood there is untouched while it is
// that file with its size, modification time and owner (and, a folder, its change time; a file
// put back by a rename has another). Anything else is another's. A journal of an earlier build
// is read by that build's rules: without a "wrote" record, what this user owns is the command's
// own; the inode and size tell what the command wrote.
enum class Standing { nothing, untouched, own, another };

// What the command recorded before it put a file at a path ("will"): the file it was about to put
// there, known by all but its change time (naming it changes that).
bool willStand(const std::vector<Identity>* will, const struct stat& st) {
    return will != nullptr &&
           std::any_of(will->begin(), will->end(), [&](const Identity& id) { return same(id, st, kSize | kModified | kOwner); });
}

Standing standingOf(const struct stat& st, const Saved* saved, const Identity* wrote,
                    const std::vector<Identity>* will = nullptr) {
    if ((wrote != nullptr && same(*wrote, st, kWhole)) || willStand(will, st))
        return Standing::own;
    if (saved != nullptr && same(saved->stood, st, kSize | kModified | kOwner | (S_ISREG(st.st_mode) ? 0u : unsigned{kChanged})))
        return Standing::untouched;
    return Standing::another;
}

// The same by the rules of the build before (`wrote`: its last "wrote" record).
Standing earlierStandingOf(const struct stat& st, const Saved* saved, const Identity* wrote) {
    if (saved != nullptr && saved->stood.known && saved->stood.device == st.st_dev && saved->stood.inode == st.st_ino)
        return same(saved->stood, st, kSize | kModified | kChanged) ? Standing::untouched : Standing::own;
    if (wrote != nullptr && wrote->known)
        return same(*wrote, st, kSize) ? Standing::own : Standing::another;
    return st.st_uid == ::geteuid() ? Standing::own : Standing::another;
}

// Whether the kept copy `st` is what the command kept: the identity of its "kept" record (`kept`,
// when known) or the one its "saved" entry holds; a file that was moved there without its record
// (cut off in between) is the very file that stood at the path.
bool keptAsItWas(const struct stat& st, const Saved& saved, const Identity& kept) {
    if (kept.known)
        return same(kept, st, kWhole);  // a "kept" record is the later one
    if (saved.copied.known)
        return same(saved.copied, st, kWhole);
    return same(saved.stood, st, kSize | kModified | kOwner);
}

// Puts back the kept copy `copy` (of `copies`) as `name` in `folder`, in one step over what
// stands there where it can (a file renamed back, or written whole beside and renamed over it);
// then the entry's attributes. The copy must be one this user made, or the very file that stood
// there (its recorded owner's). What stands there stays when the copy cannot be put back whole.
bool putBack(int copies, const std::string& copy, int folder, const std::string& name,
             const std::vector<std::string>& f, bool* elsewhere = nullptr) {
    struct stat st {};
    if (copies < 0 || !kitharbor::safe::IsPlainName(copy) ||
        ::fstatat(copies, copy.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return false;
    const bool recordedOwner = f.size() >= 6 && st.st_uid == static_cast<uid_t>(std::strtoul(f[4].c_str(), nullptr, 10));
    if (st.st_uid != ::geteuid() && !(recordedOwner && S_ISREG(st.st_mode)))
        return false;
    struct stat there {};
    const bool folderThere =
        ::fstatat(folder, name.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(there.st_mode);
    bool done = false;
    if (!S_ISDIR(st.st_mode)) {
        if (folderThere && !kitharbor::safe::RemoveAt(folder, name))
            return false;
        done = ::renameat(copies, copy.c_str(), folder, name.c_str()) == 0;
        if (!done && errno == EXDEV && elsewhere != nullptr)
            *elsewhere = true;
        if (!done && errno == EXDEV && S_ISREG(st.st_mode)) {
            // Another file system: written whole beside it, then renamed over it (made durable
            // with the rest of the undo, one sync of the file system).
            Fd in(::openat(copies, copy.c_str(), kOpenFile));
            done = in && kitharbor::safe::CopyFileWhole(in.get(), st, folder, name, true, false);
        } else if (!done && errno == EXDEV) {
            done = kitharbor::safe::RemoveAt(folder, name) &&
                   kitharbor::safe::CopyAt(copies, copy, folder, name, kitharbor::safe::CopyKind::restore);
        }
    } else {
        // A folder tree: copied back (its files are new ones, not yet on the disk).
        if (elsewhere != nullptr)
            *elsewhere = true;
        done = kitharbor::safe::RemoveAt(folder, name) &&
               kitharbor::safe::CopyAt(copies, copy, folder, name, kitharbor::safe::CopyKind::restore);
    }
    if (!done)
        return false;
    applyAttributes(folder, name, f, 3);
    return true;
}

// The folder of the journals named by a Windows path text, opened without following a link;
// when `make`, made first where missing (mode 0700). Only a folder private to this user
// (platform::mailslot::privateFolderProblem) is answered; `problem` says why another is not.
Fd openPrivateFolder(const std::u16string& text, bool make, std::string& problem) {
    const fs::path folder = kitharbor::os_detail::Native(text);
    if (folder.empty()) {
        problem = "the folder of the journals is not known";
        return Fd();
    }
    if (make) {
        std::error_code ec;
        fs::create_directories(folder.parent_path(), ec);
        ::mkdir(folder.c_str(), 0700);
    }
    Fd fd(::open(folder.c_str(), kOpenFolder));
    if (!fd) {
        problem = errno == ENOENT ? std::string() : "\"" + folder.string() + "\" cannot be opened";
        return Fd();
    }
    problem = platform::mailslot::privateFolderProblem(folder);
    if (!problem.empty() || !ownPrivateFolder(fd.get()))
        return Fd();
    return fd;
}

// A machine-wide folder of journals (earlier versions), opened without following a link in its
// last part.
Fd openShared(const std::u16string& text) {
    const fs::path folder = kitharbor::os_detail::Native(text);
    return folder.empty() ? Fd() : Fd(::open(folder.c_str(), kOpenFolder));
}

std::u16string machineFolder(const char16_t* below) {
    CDorvPath folder;
    if (!CDorvOS::GetCommonAppDataFolder(folder))
        return {};
    folder.Append(below);
    return folder;
}

// Appends `fields` as one line of a journal to `out`.
void appendLine(std::string& out, const std::vector<std::string>& fields) {
    for (size_t i = 0; i < fields.size(); ++i) {
        if (i > 0)
            out += '\t';
        appendEscaped(out, fields[i]);
    }
    out += '\n';
}

// What an undo could not do: a path refused on the way, a folder without room, and the files it
// left as they are, each with why (the file there is not what the command left, or its kept copy
// is missing or not what was kept, or it came into a folder of the command's since).
struct UndoReport {
    std::string refused, room;
    std::vector<std::string> left;
    std::string failed;  // the first path that could not be reached or put back, and why
    // Why the undo did not finish, for the run's message; empty when nothing is named.
    std::string text() const {
        if (!refused.empty())
            return refused;
        if (!room.empty())
            return room;
        if (left.empty())
            return failed;
        if (left.size() == 1)
            return left[0];
        return left[0] + "; " + std::to_string(left.size() - 1) +
               (left.size() == 2 ? " more file is not put back" : " more files are not put back");
    }
};

// What the command left at a path: whether `st` (at `path`) is it, and whether it has any record.
struct OwnTest {
    std::function<bool(const std::string& path, const struct stat& st)> own;
    std::function<bool(const std::string& path)> recorded;
};

// Removes the folder `path` of the command's: the entries recorded below it (`below`, paths
// under `path`) while each is what the command left there, deepest first, then each folder
// once it is empty, and `path` itself last. Nothing is removed by listing a folder: a file saved
// into it meanwhile, or one changed since the command wrote it, stays, and so do the folders
// that hold it. Answers empty when `path` is gone; else the first path that stays below it (with
// `changed` as foreignEntryBelow tells it).
std::string removeOwnTree(const std::string& path, std::vector<std::string> below, const OwnTest& test, bool& changed) {
    changed = false;
    std::string stays;
    const auto keep = [&](const std::string& what, bool hasRecord) {
        if (stays.empty()) {
            stays = what;
            changed = hasRecord;
        }
    };
    // A path sorts after every path it is the folder of: in reverse order, the deepest first.
    std::sort(below.begin(), below.end(), std::greater<>());
    below.push_back(path);
    for (const std::string& at : below) {
        if (at == path)
            TestKillPoint("undo-folder");
        std::string name;
        const Fd parent = kitharbor::safe::OpenParent(at, name);
        struct stat st {};
        if (!parent || ::fstatat(parent.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno != ENOENT)
                keep(at, true);
            continue;
        }
        if (at != path && !test.own(at, st)) {
            keep(at, true);
            continue;
        }
        if (!S_ISDIR(st.st_mode)) {
            if (::unlinkat(parent.get(), name.c_str(), 0) != 0 && errno != ENOENT)
                keep(at, true);
            continue;
        }
        kitharbor::safe::ForgetFolder(at);
        if (::unlinkat(parent.get(), name.c_str(), AT_REMOVEDIR) == 0 || errno == ENOENT)
            continue;
        // Not empty: what it holds that the command did not leave there is named.
        std::string named;
        if (const Fd folder = kitharbor::safe::OpenFolderForListing(at))
            for (const std::string& inside : kitharbor::safe::NamesIn(folder.get()))
                if (!test.recorded(at + "/" + inside)) {
                    named = at + "/" + inside;
                    break;
                }
        if (!named.empty())
            keep(named, false);
        else
            keep(at, true);
    }
    return stays;
}

// Whether `a` and `b` (open files) hold the same bytes.
bool sameContent(int a, int b) {
    std::vector<char> x(1 << 16), y(1 << 16);
    for (off_t at = 0;;) {
        const ssize_t got = ::pread(a, x.data(), x.size(), at);
        if (got < 0)
            return false;
        ssize_t other = 0;
        while (other < got) {
            const ssize_t n = ::pread(b, y.data() + other, static_cast<size_t>(got - other), at + other);
            if (n <= 0)
                return false;
            other += n;
        }
        if (got == 0)
            return ::pread(b, y.data(), 1, at) == 0;
        if (std::memcmp(x.data(), y.data(), static_cast<size_t>(got)) != 0)
            return false;
        at += got;
    }
}

// Whether the file `st` (`name` in `folder`) is the kept copy put back already, though the record
// of that could not be written (the journal's folder had no room left): with the mode, owner and
// modification time of its entry, it is the copy itself renamed there (`copied` false: the copy is
// gone), or a file written whole from the copy `copy` of `copies` (from another file system).
bool isPutBack(const struct stat& st, int folder, const std::string& name, const Saved& saved, int copies,
               bool copied, const struct stat& copy, const Identity& kept) {
    if (!S_ISREG(st.st_mode) || !saved.stood.hasOwner || st.st_uid != saved.stood.uid ||
        st.st_gid != saved.stood.gid || (st.st_mode & 07777) != saved.mode || !saved.stood.hasModified ||
        !sameTime(st.st_mtim, saved.stood.modified))
        return false;
    if (!copied) {
        const Identity& c = kept.known ? kept : saved.copied;
        return c.known && c.device == st.st_dev && c.inode == st.st_ino && c.hasSize &&
               c.size == static_cast<uint64_t>(st.st_size);
    }
    if (!S_ISREG(copy.st_mode) || copy.st_size != st.st_size)
        return false;
    const Fd there(::openat(folder, name.c_str(), kOpenFile)), kept_(::openat(copies, saved.copy.c_str(), kOpenFile));
    return there && kept_ && sameContent(there.get(), kept_.get());
}

// How a journal is rolled back.
struct RollBackRules {
    // Of this build or the one before (3): a path is changed only while it is exactly what the
    // command left (standingOf), a kept copy goes back only while it is what was kept.
    bool exact = false;
    // Of this build (4): what a folder the command wrote holds is recorded entry by entry, and the
    // folder is removed or replaced only while it holds nothing else.
    bool contents = false;
    // The journal, open for writing, where each copy put back is recorded ("back"); -1: none.
    int journal = -1;
    // When not empty, only the paths below this folder are acted on (a test's).
    std::string within;
    // What the running command knows of itself beyond what reached its journal (whose folder may
    // have had no room for the records): what it wrote, the identities of the copies it kept,
    // the paths whose copies it put back.
    const std::map<std::string, Identity>* wrote = nullptr;
    const std::map<std::string, std::vector<Identity>>* will = nullptr;
    const std::map<std::string, Identity>* kept = nullptr;
    const std::set<std::string>* back = nullptr;
};

// Undoes one journal's entries, last first, the kept copies read from `copies`; false when
// something could not be put back (`report` says why). Every path is reached from its root
// without following links. A path that no longer holds what the command left there (another
// user's file put there since) is left as it is; so is a file the command never changed. In a
// journal of this build or the one before (`rules.exact`) a file is changed only while it is
// exactly what the command left (standingOf) and a kept copy goes back only while it is what was
// kept; a folder the command wrote is removed or replaced only while it holds nothing but what
// the command wrote there (`rules.contents`), and a folder it made stays while anything it did
// not name is in it; a path of the command's whose old file cannot come back for that is named in
// `report`, and each copy put back is recorded ("back") in the journal, so that an undo cut off in
// turn is taken up where it stopped. What is put back from another file system reaches the disk
// (one sync of each file system written) before the undo answers that it is complete.
bool rollBack(const std::vector<std::vector<std::string>>& entries, int copies, const RollBackRules& rules,
              UndoReport& report) {
    kitharbor::safe::FolderScope oneWalkPerFolder;
    // What the paths lead to now is what the undo acts on (each change checked against what the
    // journal recorded), also below a folder that was moved while the command used it.
    kitharbor::safe::ForgetMoved();
    const bool exact = rules.exact;
    // What the journal recorded of each path after its entry: what the command left there last,
    // whether its kept copy was put back since, and what that copy is when it was moved there.
    struct Recorded {
        Identity wrote;
        std::vector<Identity> will;  // what the command was about to put there
        bool back = false;
        Identity kept;
    };
    std::map<std::string, Recorded> recorded;
    std::set<std::string> named;  // the paths the entries name
    for (const std::vector<std::string>& f : entries) {
        if (f.size() < 2)
            continue;
        if (f[0] == "wrote" && f.size() >= 4) {
            Recorded& r = recorded[f[1]];
            r.wrote = exact ? identityAt(f, 2) : earlierWroteOf(f);
            r.back = false;
        } else if (exact && f[0] == "will") {
            recorded[f[1]].will.push_back(identityAt(f, 2));
        } else if (exact && f[0] == "back") {
            recorded[f[1]].back = true;
        } else if (exact && f[0] == "kept") {
            recorded[f[1]].kept = identityAt(f, 2);
        } else if (f[0] != "back" && f[0] != "kept" && f[0] != "will") {
            named.insert(f[1]);
        }
    }
    if (rules.wrote != nullptr)
        for (const auto& [path, identity] : *rules.wrote) {
            Recorded& r = recorded[path];
            r.wrote = identity;
            r.back = false;
        }
    if (rules.will != nullptr)
        for (const auto& [path, identities] : *rules.will) {
            std::vector<Identity>& will = recorded[path].will;
            will.insert(will.end(), identities.begin(), identities.end());
        }
    if (rules.kept != nullptr)
        for (const auto& [path, identity] : *rules.kept)
            if (identity.known)
                recorded[path].kept = identity;
    if (rules.back != nullptr)
        for (const std::string& path : *rules.back)
            recorded[path].back = true;
    OwnTest ownTest;
    ownTest.own = [&](const std::string& path, const struct stat& st) {
        const auto it = recorded.find(path);
        return it != recorded.end() &&
               ((it->second.wrote.known && same(it->second.wrote, st, kWhole)) || willStand(&it->second.will, st));
    };
    ownTest.recorded = [&](const std::string& path) {
        const auto it = recorded.find(path);
        return it != recorded.end() && (it->second.wrote.known || !it->second.will.empty());
    };
    // The recorded paths below a folder (what the command wrote into it).
    const auto recordedBelow = [&](const std::string& folder) {
        std::vector<std::string> below;
        const std::string prefix = folder + "/";
        for (auto it = recorded.lower_bound(prefix); it != recorded.end() && it->first.compare(0, prefix.size(), prefix) == 0; ++it)
            if (it->second.wrote.known || !it->second.will.empty())
                below.push_back(it->first);
        return below;
    };
    bool complete = true;
    bool noted = false, journalFull = false;
    std::set<std::string> leftPaths;
    // The file systems written from another one, made durable before the undo is complete.
    std::map<dev_t, Fd> unsynced;
    // Names a path whose old file does not come back, with why (a sentence about it).
    const auto leave = [&](const std::string& path, const std::string& why) {
        DORV_LOG_ERROR("The install journal leaves " + path + " as it is: " + why);
        report.left.push_back(why);
        leftPaths.insert(path);
        complete = false;
    };
    // Names what makes the folder `path` of the command's stay: `foreign`, below it.
    const auto leaveFolder = [&](const std::string& path, const std::string& foreign, bool changed) {
        leave(path, changed ? "\"" + foreign + "\" is no longer what the change left there"
                            : "\"" + foreign + "\" was put into \"" + path + "\" after the change had written it");
    };
    // Records that the copy of `path` is back (at once, so that an undo cut off in turn knows);
    // a record that does not fit is taken out again whole (the file stays a journal of whole
    // lines) and no more are tried.
    const auto noteBack = [&](const std::string& path) {
        if (rules.journal < 0 || journalFull)
            return;
        std::string line;
        appendLine(line, {"back", path});
        const off_t end = ::lseek(rules.journal, 0, SEEK_END);
        if (end >= 0 && kitharbor::safe::WriteAll(rules.journal, line.data(), line.size())) {
            noted = true;
            return;
        }
        if (end >= 0 && ::ftruncate(rules.journal, end) != 0)
            DORV_LOG_ERROR("The install journal cannot take back a record cut off: " + std::string(std::strerror(errno)));
        journalFull = true;
    };
    for (auto entry = entries.rbegin(); entry != entries.rend(); ++entry) {
        const std::vector<std::string>& f = *entry;
        // (A path with a NUL names no path: the system would take the text before it.)
        if (f.size() < 2 || f[1].empty() || f[1][0] != '/' || f[0] == "wrote" || f[0] == "back" || f[0] == "kept" ||
            f[1].find('\0') != std::string::npos)
            continue;
        if (!rules.within.empty() &&
            fs::path(f[1]).lexically_normal().string().compare(0, rules.within.size() + 1, rules.within + "/") != 0)
            continue;
        const auto known = recorded.find(f[1]);
        const Recorded* record = known == recorded.end() ? nullptr : &known->second;
        if (exact && f[0] == "saved" && record != nullptr && record->back)
            continue;  // its kept copy is back already
        std::string name;
        const fs::path path(f[1]);
        const Fd parent = kitharbor::safe::OpenParent(path, name);
        if (!parent) {
            // A path whose folder is gone has nothing to remove; one whose way is refused is left.
            if (errno == ENOENT && f[0] != "saved" && f[0] != "removed-folder")
                continue;
            const int error = errno;
            const bool wasRefused = kitharbor::safe::WasRefused();
            DORV_LOG_ERROR("The install journal cannot reach " + f[1] + ": " +
                           (wasRefused ? kitharbor::safe::LastRefusal() : std::strerror(error)));
            if (wasRefused && report.refused.empty())
                report.refused = kitharbor::safe::LastRefusal();
            if (report.failed.empty())
                report.failed = "\"" + f[1] + "\" cannot be reached (" + std::strerror(error) + ")";
            complete = false;
            continue;
        }
        const Identity* ownWrite = record != nullptr && record->wrote.known ? &record->wrote : nullptr;
        const std::vector<Identity>* ownWill = record != nullptr ? &record->will : nullptr;
        // What stands at the path, by this build's rules or by those of the build before.
        struct stat there {};
        const bool present = ::fstatat(parent.get(), name.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0;
        const bool absent = !present && errno == ENOENT;
        const auto standingThere = [&](const Saved* saved) {
            if (!present)
                return absent ? Standing::nothing : Standing::another;
            return exact ? standingOf(there, saved, ownWrite, ownWill) : earlierStandingOf(there, saved, ownWrite);
        };
        // A folder of the command's, removed entry by entry: what stays in it, or empty.
        bool changed = false;
        const auto removeOwnFolder = [&]() {
            return removeOwnTree(f[1], recordedBelow(f[1]), ownTest, changed);
        };
        bool done = true;
        kitharbor::safe::ClearResourceFailure();
        if (f[0] == "new") {
            const Standing standing = standingThere(nullptr);
            if (standing == Standing::own && rules.contents && S_ISDIR(there.st_mode)) {
                if (const std::string foreign = removeOwnFolder(); !foreign.empty()) {
                    leaveFolder(f[1], foreign, changed);
                    continue;
                }
            } else if (standing == Standing::own) {
                done = kitharbor::safe::RemoveAt(parent.get(), name);
            } else if (standing == Standing::another) {
                DORV_LOG_INFO("Left as it is, it is not what the command wrote: " + f[1]);
            }
        } else if (f[0] == "saved" && f.size() >= 3) {
            const Saved saved = savedOf(f);
            if (!kitharbor::safe::IsPlainName(saved.copy))
                continue;  // no copy was kept under such a name
            struct stat st {};
            const bool copied = copies >= 0 && ::fstatat(copies, saved.copy.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
            const bool missing = !copied && (copies < 0 || errno == ENOENT);
            if (!exact && missing && copies >= 0 && f.size() >= 4) {
                // Announced, never kept: the change it announced had not begun.
                continue;
            }
            const Standing standing = standingThere(&saved);
            const Identity noKeptRecord;
            const Identity& keptIdentity = record != nullptr ? record->kept : noKeptRecord;
            if (exact && standing == Standing::another &&
                isPutBack(there, parent.get(), name, saved, copies, copied, st, keptIdentity))
                continue;  // back already, though its record could not be written
            if (exact && standing == Standing::another)
                leave(f[1], "\"" + f[1] + "\" is no longer what the change left there");
            else if (standing == Standing::another)
                DORV_LOG_INFO("Left as it is, it is no longer what the command wrote: " + f[1]);
            if (standing != Standing::nothing && standing != Standing::own)
                continue;
            if (standing == Standing::own && rules.contents && S_ISDIR(there.st_mode)) {
                if (const std::string foreign = removeOwnFolder(); !foreign.empty()) {
                    leaveFolder(f[1], foreign, changed);
                    continue;
                }
            }
            if (exact && missing) {
                leave(f[1], "the copy kept of \"" + f[1] + "\" is missing");
                continue;
            }
            if (exact && copied && !keptAsItWas(st, saved, keptIdentity)) {
                leave(f[1], "the copy kept of \"" + f[1] + "\" was changed");
                continue;
            }
            bool elsewhere = false;
            done = putBack(copies, saved.copy, parent.get(), name, f, &elsewhere);
            struct stat folderStat {};
            if (done && elsewhere && ::fstat(parent.get(), &folderStat) == 0 && !unsynced.count(folderStat.st_dev))
                unsynced.emplace(folderStat.st_dev, Fd(::openat(parent.get(), ".", kOpenFolder)));
            if (done && exact)
                noteBack(f[1]);
        } else if (f[0] == "folder") {
            // Only when empty: what else it holds stays, and what the command did not name there
            // (another's file saved into it since) is named.
            if (::unlinkat(parent.get(), name.c_str(), AT_REMOVEDIR) != 0 && exact &&
                (errno == ENOTEMPTY || errno == EEXIST)) {
                if (const Fd folder = kitharbor::safe::OpenFolderForListing(path)) {
                    for (const std::string& inside : kitharbor::safe::NamesIn(folder.get())) {
                        const std::string below = f[1] + "/" + inside;
                        if (!named.count(below) && !leftPaths.count(below)) {
                            leave(f[1], "\"" + below + "\" was put into \"" + f[1] + "\" after the change had made it");
                            break;
                        }
                    }
                }
            }
        } else if (f[0] == "removed-folder") {
            done = ::mkdirat(parent.get(), name.c_str(), 0700) == 0 || errno == EEXIST;
            if (done)
                applyAttributes(parent.get(), name, f, 2);
            else if (errno == ENOSPC || errno == EDQUOT)
                kitharbor::safe::NoteResourceFailure(path.parent_path().string(), errno);
        }
        if (!done) {
            const int error = errno;
            DORV_LOG_ERROR("The install journal cannot put back " + f[1] + ": " + std::strerror(error));
            if (report.room.empty())
                report.room = kitharbor::safe::ResourceFailure();
            // A folder moved under the put-back (another user's) is refused by its path.
            if (report.refused.empty() && kitharbor::safe::WasRefused())
                report.refused = kitharbor::safe::LastRefusal();
            if (report.failed.empty())
                report.failed = "\"" + f[1] + "\" cannot be put back (" + std::strerror(error) + ")";
            complete = false;
        }
        if (f[0] == "new" || f[0] == "saved" || f[0] == "folder" || f[0] == "removed-folder")
            kitharbor::safe::ForgetFolder(path);
    }
    // What was put back from another file system is on its disk before the journal and its
    // copies can go.
    for (const auto& [device, folder] : unsynced) {
        if (folder && ::syncfs(folder.get()) != 0) {
            const std::string why = std::strerror(errno);
            DORV_LOG_ERROR("The files put back cannot be made durable: " + why);
            if (report.failed.empty())
                report.failed = "the files put back cannot be made durable (" + why + ")";
            complete = false;
        }
    }
    // A journal that stays tells the next run what is back already.
    if (!complete && noted)
        ::fdatasync(rules.journal);
    return complete;
}

constexpr const char* kCommandNames[] = {"install", "replace", "remove", "disable", "enable"};

CDorvInstallJournal::Command commandOf(const std::string& name) {
    for (size_t i = 0; i < std::size(kCommandNames); ++i)
        if (name == kCommandNames[i])
            return static_cast<CDorvInstallJournal::Command>(i);
    return CDorvInstallJournal::Command::install;
}

struct Parsed {
    bool valid = false;
    bool earlier = false;  // of an earlier version: its record tells whether it is complete
    bool exact = false;    // of this build or the one before: it records exactly what its command left
    bool contents = false; // of this build or the one before: it records what a folder its command wrote holds
    int newer = 0;         // a journal of a later format than this build knows: its number
    CDorvInstallJournal::Interrupted which;
    std::u16string record;
    std::vector<std::vector<std::string>> entries;
};

Parsed parse(const std::string& content) {
    Parsed p;
    const size_t headerEnd = content.find('\n');
    if (headerEnd == std::string::npos)
        return p;
    const std::string header = content.substr(0, headerEnd);
    if (header != kHeader && header != kHeader4 && header != kHeader3 && header != kHeader2 &&
        header != kEarlierHeader) {
        // A later build's journal is no journal to undo by these rules, but it is one: said.
        uint64_t format = 0;
        const size_t stem = std::strlen(kHeaderStem);
        if (header.compare(0, stem, kHeaderStem) == 0 && numberOf(std::string_view(header).substr(stem), format) &&
            format > static_cast<uint64_t>(kFormat))
            p.newer = format > 1000000 ? 1000000 : static_cast<int>(format);
        return p;
    }
    p.valid = true;
    p.earlier = header == kEarlierHeader;
    p.contents = header == kHeader || header == kHeader4;
    p.exact = p.contents || header == kHeader3;
    // Complete lines only: a line cut off by the kill announced a change that had not begun.
    for (size_t start = headerEnd + 1, end; (end = content.find('\n', start)) != std::string::npos; start = end + 1) {
        std::vector<std::string> fields = fieldsOf(content.substr(start, end - start));
        if (fields[0] == "extension" && fields.size() >= 2)
            p.which.extension = utf16(fields[1]);
        else if (fields[0] == "product" && fields.size() >= 2)
            p.which.product = utf16(fields[1]);
        else if (fields[0] == "record" && fields.size() >= 2)
            p.record = utf16(fields[1]);
        else if (fields[0] == "command" && fields.size() >= 2)
            p.which.command = commandOf(fields[1]);
        else
            p.entries.push_back(std::move(fields));
    }
    return p;
}

// Rolls back (or, when complete, removes) the journals in `folder` (`text` its Windows path
// text, `native` its path) that nobody holds. `own`: the user's own folder, where everything is
// the user's; otherwise other users' journals are left to them. `safe`: no other user can
// change the folder's entries; in a folder that is not, the user's journals are not acted on.
void rollBackFolder(int folder, const std::u16string& text, const std::string& native, bool own, bool safe,
                    const std::function<bool(const std::u16string&)>& recorded,
                    const CDorvInstallJournal::CommittedTest& committed,
                    std::vector<CDorvInstallJournal::Interrupted>& rolledBack,
                    const std::function<void(const std::u16string&)>& ignore) {
    const std::vector<std::string> names = kitharbor::safe::NamesIn(folder);
    for (const std::string& name : names) {
        if (!endsWith(name, kSuffix))
            continue;
        const std::string copiesName = stemOf(name) + kCopiesSuffix;
        const std::u16string where = text + u"\\" + utf16(name);
        // Opened for writing too: a rollback records in it what it has put back.
        Fd fd(::openat(folder, name.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        if (!fd && errno == EACCES)
            fd.reset(::openat(folder, name.c_str(), kOpenFile));
        struct stat st {};
        if (!fd || ::fstat(fd.get(), &st) != 0 || st.st_uid != ::geteuid()) {
            if (own)
                ignore(where);
            continue;
        }
        if (!safe || !S_ISREG(st.st_mode) || st.st_nlink != 1 || (st.st_mode & 022) != 0) {
            ignore(where);
            continue;
        }
        // None whose command is still running (it holds the lock).
        if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0)
            continue;
        // Read through the descriptor that was checked, never again by path.
        std::string content;
        const auto keep = [&](const char* data, size_t size) {
            content.append(data, size);
            return true;
        };
        if (!readPieces(fd.get(), keep))
            continue;
        const Parsed journal = parse(content);
        if (own && content.find('\n') == std::string::npos &&
            std::string_view(kHeader).substr(0, content.size()) == content) {
            // Cut off before its first line was written: its command had changed nothing yet.
            ::unlinkat(folder, name.c_str(), 0);
            ::unlinkat(folder, (stemOf(name) + kMarkerSuffix).c_str(), 0);
            continue;
        }
        if (journal.newer > 0) {
            // Written by a later build: left for it to undo, and named at every run until then.
            CDorvInstallJournal::Interrupted which;
            for (size_t start = content.find('\n'), end;
                 start != std::string::npos && (end = content.find('\n', start + 1)) != std::string::npos; start = end) {
                const std::vector<std::string> fields = fieldsOf(content.substr(start + 1, end - start - 1));
                if (fields.size() >= 2 && fields[0] == "extension")
                    which.extension = utf16(fields[1]);
                else if (fields.size() >= 2 && fields[0] == "product")
                    which.product = utf16(fields[1]);
            }
            which.notUndone = "its journal \"" + native + "/" + name + "\" was written by a later version of the " +
                              "installer (journal format " + std::to_string(journal.newer) +
                              "), which this one cannot read: run that version to undo it";
            rolledBack.push_back(which);
            continue;
        }
        if (!journal.valid)
            continue;  // not a journal: left as it is
        Fd copies(::openat(folder, copiesName.c_str(), kOpenFolder));
        if ((!copies && errno != ENOENT) || (copies && !ownPrivateFolder(copies.get()))) {
            ignore(text + u"\\" + utf16(copiesName));
            continue;
        }
        bool complete = false;
        if (journal.earlier) {
            complete = !journal.record.empty() && recorded(journal.record);
        } else {
            bool known = true;
            const std::string marker = native + "/" + stemOf(name) + kMarkerSuffix;
            complete = committed && committed(marker, known);
            if (!known)
                continue;  // kept for a later run, which can tell
        }
        CDorvInstallJournal::Interrupted which = journal.which;
        if (!complete) {
            DORV_LOG_INFO("Rolling back a command that was cut off: " + utf8(where));
            UndoReport report;
            RollBackRules rules;
            rules.exact = journal.exact;
            rules.contents = journal.contents;
            rules.journal = fd.get();
            if (!rollBack(journal.entries, copies.get(), rules, report)) {
                // Kept, and said: the next run tries again.
                which.notUndone = report.text();
                if (which.notUndone.empty())
                    which.notUndone = "not every file it changed could be put back";
                rolledBack.push_back(which);
                continue;
            }
        } else {
            // Its rows were committed: what is left to do is removing the copies it kept.
            which.finished = true;
        }
        rolledBack.push_back(which);
        ::unlinkat(folder, name.c_str(), 0);
        if (copies) {
            copies.reset();
            kitharbor::safe::RemoveAt(folder, copiesName);
        }
        ::unlinkat(folder, (stemOf(name) + kMarkerSuffix).c_str(), 0);
        ::unlinkat(folder, (stemOf(name) + kMarkerSuffix + "-journal").c_str(), 0);
    }
    if (!own)
        return;
    // Copies folders and markers whose journal is gone: their run ended between removing the
    // one and the other. The journal is made before them, so one missing now is gone for good.
    for (const std::string& name : names) {
        std::string stem;
        if (endsWith(name, kCopiesSuffix))
            stem = name.substr(0, name.size() - std::strlen(kCopiesSuffix));
        else if (endsWith(name, kMarkerSuffix))
            stem = name.substr(0, name.size() - std::strlen(kMarkerSuffix));
        else if (endsWith(name, ".db-journal"))
            stem = name.substr(0, name.size() - std::strlen(".db-journal"));
        else
            continue;
        struct stat st {};
        const std::string journal = stem + kSuffix;
        if (::fstatat(folder, journal.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT)
            kitharbor::safe::RemoveAt(folder, name);
    }
}

// This user's folders in a machine-wide journals' folder of an earlier version: those of the
// user's names ("<uid>", "<uid>-...") that are the user's own, and the names of the others.
struct UserFolders {
    std::vector<std::pair<std::string, Fd>> own;
    std::vector<std::string> foreign;
};

UserFolders userFolders(int journals) {
    UserFolders found;
    const std::string uid = std::to_string(::geteuid());
    for (const std::string& name : kitharbor::safe::NamesIn(journals)) {
        if (name != uid && name.rfind(uid + "-", 0) != 0)
            continue;
        Fd fd(::openat(journals, name.c_str(), kOpenFolder));
        if (fd && ownPrivateFolder(fd.get()))
            found.own.emplace_back(name, std::move(fd));
        else
            found.foreign.push_back(name);
    }
    return found;
}

// Whether no user but root and this one can change the entries of a machine-wide folder: it is
// theirs, and others may not write to it or it is sticky.
bool sharedFolderIsSafe(int folder) {
    struct stat st {};
    return ::fstat(folder, &st) == 0 && (st.st_uid == ::geteuid() || st.st_uid == 0) &&
           ((st.st_mode & 022) == 0 || (st.st_mode & S_ISVTX) != 0);
}

}  // namespace

CDorvInstallJournal::~CDorvInstallJournal() {
    WaitForSyncer();
    if (g_active == this)
        g_active = nullptr;
    // The lock goes with the journal's descriptor; the file stays for the next run.
    for (int fd : {m_fd, m_copies, m_folder})
        if (fd >= 0)
            ::close(fd);
}

CDorvInstallJournal* CDorvInstallJournal::Active() { return g_active; }

std::u16string CDorvInstallJournal::Folder() {
    CDorvPath folder;
    if (!CDorvOS::GetAppDataFolder(folder))
        return {};
    folder.Append(u"Talvo\\Kitharbor Nv6\\Install Journal");
    return folder;
}

bool CDorvInstallJournal::Append(const std::vector<std::string>& fields) {
    // A batch's entries are written together when it ends (none of its changes has begun).
    appendLine(m_pending, fields);
    m_unsynced = true;
    return m_batch || Sync();
}

namespace {

// Adds a record to `notes` with `add`, whole or not at all: memory can run out part-way, and a
// record tried again after a piece of it would be no record.
template <typename Add>
void addWhole(std::string& notes, Add&& add) {
    const size_t whole = notes.size();
    try {
        add();
    } catch (...) {
        notes.resize(whole);
        throw;
    }
}

}  // namespace

bool CDorvInstallJournal::Note(const std::vector<std::string>& fields, bool atOnce) {
    addWhole(m_notes, [&] { appendLine(m_notes, fields); });
    return WriteNotes(atOnce);
}

bool CDorvInstallJournal::Note(const std::string& path, const char* kind, const std::string& identity, bool atOnce) {
    addWhole(m_notes, [&] {
        m_notes += kind;
        m_notes += '\t';
        appendEscaped(m_notes, path);
        m_notes += '\t';
        m_notes += identity;  // numbers, tabs and colons: nothing to escape
        m_notes += '\n';
    });
    return WriteNotes(atOnce);
}

bool CDorvInstallJournal::WriteNotes(bool atOnce) {
    // Written at once (a kill loses none), made durable with the next entries, or by Flush. A
    // record that may wait (of a kept copy: without it the rollback knows the copy by the file
    // that stood there) waits for the next one written, or for a few hundred more.
    m_notesUnsynced = true;
    if (m_batch || (!atOnce && m_notes.size() < 65536))
        return true;  // written before the batch's entries when it ends
    journalStep();
    if (!kitharbor::safe::WriteAll(m_fd, m_notes.data(), m_notes.size())) {
        kitharbor::safe::NoteResourceFailure(m_folderPath, errno);
        return false;
    }
    m_notes.clear();
    return true;
}

bool CDorvInstallJournal::SyncMoved() {
    WaitForSyncer();
    // Files moved in from another file system reach its disk, one sync of each, before the
    // journal can let their sources' removal stand.
    for (auto it = m_unsyncedFolders.begin(); it != m_unsyncedFolders.end(); it = m_unsyncedFolders.erase(it))
        if (::syncfs(it->second.get()) != 0) {
            kitharbor::safe::NoteResourceFailure(kitharbor::safe::PathOf(it->second.get()), errno);
            return false;
        }
    return true;
}

bool CDorvInstallJournal::Flush() {
    if (m_fd < 0 || m_batch)
        return true;
    m_unsynced = m_unsynced || m_notesUnsynced;
    return Sync();
}

bool CDorvInstallJournal::Sync() {
    const auto failed = [&]() {
        kitharbor::safe::NoteResourceFailure(m_folderPath, errno);
        return false;
    };
    // The kept copies' names (and the data of those made without a sync of their own: the whole
    // file system they lie on) are on disk before the entries that name them.
    if (m_copiesUnsynced && m_copies >= 0) {
        if ((m_copiesUnsyncedData ? ::syncfs(m_copies) : ::fsync(m_copies)) != 0)
            return failed();
        m_copiesUnsynced = m_copiesUnsyncedData = false;
    }
    // What the command did is told first: those records were written as it happened, or are
    // written now with the entries of a batch.
    m_notes += m_pending;
    m_pending.clear();
    if (!m_notes.empty()) {
        journalStep();
        if (!kitharbor::safe::WriteAll(m_fd, m_notes.data(), m_notes.size()))
            return failed();
        m_notes.clear();
    }
    if (!m_unsynced)
        return true;
    journalStep();
    if (::fdatasync(m_fd) != 0)
        return failed();
    m_unsynced = m_notesUnsynced = false;
    return true;
}

void CDorvInstallJournal::BeginBatch() { m_batch = true; }

bool CDorvInstallJournal::EndBatch() {
    m_batch = false;
    StartSyncingMoved();
    return m_fd >= 0 && Sync();
}

void CDorvInstallJournal::StartSyncingMoved() {
    // The files of the batches before start on their way to the disk while the command goes on,
    // so that the sync before the commit has little left to wait for (one sync under way at a
    // time; none where no thread can be had).
    if (m_unsyncedFolders.empty() || (m_syncer.joinable() && !m_syncDone->load()))
        return;
    WaitForSyncer();
    std::vector<int> folders;
    for (const auto& [device, folder] : m_unsyncedFolders)
        if (const int fd = ::fcntl(folder.get(), F_DUPFD_CLOEXEC, 0); fd >= 0)
            folders.push_back(fd);
    auto done = std::make_shared<std::atomic<bool>>(false);
    try {
        m_syncer = std::thread([folders, done] {
            for (const int fd : folders) {
                ::syncfs(fd);
                ::close(fd);
            }
            done->store(true);
        });
        m_syncDone = std::move(done);
    } catch (...) {
        for (const int fd : folders)
            ::close(fd);
    }
}

void CDorvInstallJournal::WaitForSyncer() {
    if (m_syncer.joinable())
        m_syncer.join();
}

namespace {

bool observeNaming(int folder, const std::string& name, const struct stat& file, bool unsynced) {
    CDorvInstallJournal* journal = CDorvInstallJournal::Active();
    return journal == nullptr || journal->WillStand(folder, name, file, unsynced);
}

}  // namespace

bool CDorvInstallJournal::WillStand(int folder, const std::string& name, const struct stat& file, bool unsynced) {
    if (m_fd < 0 || m_expected.empty() || m_batch)
        return true;
    const size_t slash = m_expected.rfind('/');
    if (slash == std::string::npos || m_expected.compare(slash + 1, std::string::npos, name) != 0)
        return true;  // not the path the command is writing (a copy of its own, a file beside)
    if (unsynced && !m_unsyncedFolders.count(file.st_dev)) {
        Fd fd(::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!fd)
            return false;
        m_unsyncedFolders.emplace(file.st_dev, std::move(fd));
    }
    Identity will = identityOfStat(file);
    will.hasChanged = false;
    m_wills[m_expected].push_back(will);
    return Note(m_expected, "will", identityText(file, false));
}

bool CDorvInstallJournal::Begin(const std::u16string& extension, const std::u16string& product, Command command) {
    End();
    kitharbor::safe::SetNamingObserver(observeNaming);
    m_refusal.clear();
    const std::u16string text = Folder();
    std::string problem;
    Fd folder = openPrivateFolder(text, true, problem);
    if (!folder) {
        m_refusal = problem;
        if (!problem.empty())
            DORV_LOG_ERROR("The install journal's folder is not private: " + problem);
        return false;
    }
    Fd fd;
    std::string name;
    const std::string native = kitharbor::os_detail::Native(text).string();
    for (int attempt = 0; attempt < 100 && !fd; ++attempt) {
        name = std::to_string(::getpid()) + "-" + kitharbor::safe::RandomName() + kSuffix;
        fd.reset(::openat(folder.get(), name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!fd && errno != EEXIST) {
            kitharbor::safe::NoteResourceFailure(native, errno);
            return false;
        }
    }
    if (!fd)
        return false;
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
        ::unlinkat(folder.get(), name.c_str(), 0);
        return false;
    }
    m_folder = folder.release();
    m_fd = fd.release();
    m_name = name;
    m_folderPath = native;
    m_copyCount = 0;
    m_announced.clear();
    m_kept.clear();
    // Held from the start: once memory runs out it is too late to set any aside.
    m_reserve.reset(new (std::nothrow) char[kReserve]);
    // The marker: an empty file is an empty database, which the command's transaction attaches
    // (the connection does not create files).
    const Fd marker(::openat(m_folder, (stemOf(name) + kMarkerSuffix).c_str(),
                             O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!marker)
        kitharbor::safe::NoteResourceFailure(native, errno);
    BeginBatch();
    const bool written = marker && Append({kHeader}) && Append({"extension", utf8(extension)}) &&
                         Append({"product", utf8(product)}) &&
                         Append({"command", kCommandNames[static_cast<size_t>(command)]}) && EndBatch() &&
                         ::fsync(m_folder) == 0;
    if (!written) {
        End();
        return false;
    }
    g_active = this;
    return true;
}

bool CDorvInstallJournal::KeepFailed() {
    // Want of room is named by the journals' folder (the copies folder's name means nothing to
    // the user); want of descriptors or memory by what could not be opened.
    if (const int error = kitharbor::safe::ResourceError(); error == ENOSPC || error == EDQUOT)
        kitharbor::safe::NoteResourceFailure(m_folderPath, error);
    return false;
}

bool CDorvInstallJournal::Refused() {
    m_refusal = kitharbor::safe::LastRefusal();
    if (!m_refusal.empty())
        DORV_LOG_ERROR("Refused: " + m_refusal);
    return false;
}

bool CDorvInstallJournal::Keep(const std::string& target, bool removal) {
    m_refusal.clear();
    std::string name;
    const Fd parent = kitharbor::safe::OpenParent(target, name);
    if (!parent) {
        // Nothing stands there, nor its folder (or a file stands where its folder belongs: the
        // write fails then, and says so); only a link on the way is refused.
        if (errno == ENOENT || errno == ENOTDIR) {
            m_absent = removal;
            return removal || Append({"new", target});
        }
        return Refused();
    }
    struct stat st {};
    if (::fstatat(parent.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno != ENOENT)
            return false;
        m_absent = removal;
        return removal || Append({"new", target});
    }
    if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode) && !S_ISLNK(st.st_mode)) {
        // A pipe, a device or a socket where a file of the extension belongs.
        m_refusal = "\"" + target + "\" is not a regular file or folder";
        DORV_LOG_ERROR("Refused: " + m_refusal);
        return false;
    }
    if (removal && S_ISDIR(st.st_mode)) {
        Fd sub(::openat(parent.get(), name.c_str(), kOpenFolder));
        if (sub && kitharbor::safe::NamesIn(sub.get()).empty()) {
            std::vector<std::string> entry{"removed-folder", target};
            for (std::string& field : attributesOf(st))
                entry.push_back(std::move(field));
            entry.resize(5);
            return Append(entry);
        }
    }
    if (m_copies < 0) {
        const std::string folder = stemOf(m_name) + kCopiesSuffix;
        if (::mkdirat(m_folder, folder.c_str(), 0700) != 0) {
            kitharbor::safe::NoteResourceFailure(m_folderPath, errno);
            return false;
        }
        m_copies = ::openat(m_folder, folder.c_str(), kOpenFolder);
        struct stat copies {};
        if (m_copies < 0 || ::fstat(m_copies, &copies) != 0 || ::fsync(m_folder) != 0)
            return false;
        m_copiesDevice = copies.st_dev;
    }
    // A file about to be removed is kept itself: Remove moves it beside the journal (nothing is
    // copied, and the move is its removal). One about to be written, a folder tree, and a file to
    // be removed from another file system than the journal's, is copied now: in a batch, a copy
    // from another file system is made durable with the batch's (one sync of that file system, a
    // sync of each copy costing as much as the rest of the command).
    const std::string copy = copyName(++m_copyCount);
    const bool elsewhere = st.st_dev != m_copiesDevice;
    const bool moves = removal && S_ISREG(st.st_mode);
    if (moves)
        m_toMove.insert(target);
    const bool together = m_batch && elsewhere;
    if ((!moves || elsewhere) &&
        !kitharbor::safe::CopyAt(parent.get(), name, m_copies, copy,
                                 together ? kitharbor::safe::CopyKind::keepUnsynced : kitharbor::safe::CopyKind::keep))
        return KeepFailed();  // nothing is kept under its name: the rollback takes the change as not begun
    if (moves && elsewhere)
        m_copiedBefore.insert(target);
    m_copiesUnsynced = m_copiesUnsynced || !moves || elsewhere;
    m_copiesUnsyncedData = m_copiesUnsyncedData || together;
    std::vector<std::string> entry{"saved", target, copy};
    for (std::string& field : attributesOf(st))
        entry.push_back(std::move(field));
    // A copy made now: its own identity too, which the rollback finds it by (a copy changed since
    // is not put back).
    KeptFile keptFile;
    if (!moves || elsewhere) {
        struct stat kept {};
        if (::fstatat(m_copies, copy.c_str(), &kept, AT_SYMLINK_NOFOLLOW) != 0)
            return false;
        keptFile.copy = identityText(kept);
        for (std::string& field : identityFields(keptFile.copy))
            entry.push_back(std::move(field));
    }
    keptFile.entry = std::move(entry);
    return Append((m_kept[target] = std::move(keptFile)).entry);
}

std::string CDorvInstallJournal::NativeOf(const std::u16string& path) const {
    // A command names the same paths several times (announced, removed, undone): translated once.
    const auto known = m_natives.find(path);
    if (known != m_natives.end())
        return known->second;
    std::string native = announced(path);
    if (m_natives.size() < 100000)
        m_natives.emplace(path, native);
    return native;
}

bool CDorvInstallJournal::WillWrite(const std::u16string& path) { return WillChange(path, false); }

bool CDorvInstallJournal::WillRemove(const std::u16string& path, bool* present) {
    m_absent = false;
    const bool announced = WillChange(path, true);
    if (present != nullptr)
        *present = !m_absent;
    return announced;
}

bool CDorvInstallJournal::WillChange(const std::u16string& path, bool removal) {
    kitharbor::safe::ClearResourceFailure();
    const std::string target = NativeOf(path);
    if (m_fd < 0 || target.empty())
        return false;
    // The file a write puts at the path is recorded before it stands there (WillStand).
    m_expected.clear();
    if (!m_announced.count(target)) {
        if (!Keep(target, removal))
            return false;
        m_announced.insert(target);
    }
    if (!removal)
        m_expected = target;
    return true;
}

bool CDorvInstallJournal::WillCreateFolder(const std::u16string& folder) {
    const fs::path target = NativeOf(folder);
    m_refusal.clear();
    kitharbor::safe::ClearResourceFailure();
    if (m_fd < 0 || target.empty())
        return false;
    // Outermost first, so that the rollback removes the innermost first.
    std::vector<fs::path> missing;
    for (fs::path p = target; !p.empty() && p != p.root_path(); p = p.parent_path()) {
        if (m_announced.count(p.string()))
            break;
        std::string name;
        const Fd parent = kitharbor::safe::OpenParent(p, name);
        struct stat st {};
        if (parent && ::fstatat(parent.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
            break;  // there already (what is not a folder makes the folder's creation fail, said then)
        if (!parent && (errno == ELOOP || kitharbor::safe::WasRefused()))
            return Refused();  // a link on the way, a folder moved while the command used it
        if (!parent && errno != ENOENT)
            break;  // a file where a folder belongs: making the folder fails, and says so
        missing.insert(missing.begin(), p);
    }
    for (const fs::path& p : missing)
        if (m_announced.insert(p.string()).second && !Append({"folder", p.string()}))
            return false;
    return true;
}

bool CDorvInstallJournal::Remove(const std::u16string& path) {
    const std::string target = NativeOf(path);
    if (m_fd < 0 || (!m_announced.count(target) && !WillRemove(path)))
        return false;
    if (!m_batch && !Sync())
        return false;
    const auto kept = m_kept.find(target);
    if (m_toMove.erase(target) == 0 || kept == m_kept.end())
        return false;
    std::string name;
    const Fd parent = kitharbor::safe::OpenParent(target, name);
    if (!parent)
        return Refused();
    KeptFile& keptFile = kept->second;
    const std::string& copy = keptFile.entry[2];
    if (!m_copiedBefore.empty() && m_copiedBefore.erase(target) > 0) {
        // Copied when it was announced (another file system): removed while it is still the file
        // that was copied; one changed since is copied again.
        struct stat st {};
        if (::fstatat(parent.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
            return false;
        if (same(savedOf(keptFile.entry).stood, st, kSize | kModified | kChanged))
            return ::unlinkat(parent.get(), name.c_str(), 0) == 0;
        if (!kitharbor::safe::RemoveAt(m_copies, copy))
            return false;
    } else if (::renameat(parent.get(), name.c_str(), m_copies, copy.c_str()) == 0) {
        return NoteKept(target, keptFile);
    } else if (errno != EXDEV) {
        return false;
    }
    // Another file system: copied beside the journal whole and on disk first, then removed. Until
    // it is removed, the rollback finds the file untouched and leaves it.
    if (!kitharbor::safe::CopyAt(parent.get(), name, m_copies, copy, kitharbor::safe::CopyKind::keep))
        return KeepFailed();
    if (!NoteKept(target, keptFile, true))
        return false;
    if (::fsync(m_copies) != 0) {
        kitharbor::safe::NoteResourceFailure(m_folderPath, errno);
        return false;
    }
    return ::unlinkat(parent.get(), name.c_str(), 0) == 0;
}

bool CDorvInstallJournal::NoteKept(const std::string& target, KeptFile& kept, bool atOnce) {
    struct stat st {};
    if (::fstatat(m_copies, kept.entry[2].c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return false;
    kept.copy = identityText(st);
    return Note(target, "kept", kept.copy, atOnce);
}

void CDorvInstallJournal::Wrote(const std::u16string& path) {
    try {
        RecordWrote(path);
    } catch (const std::bad_alloc&) {
        if (!m_reserve)
            throw;
        m_reserve.reset();
        RecordWrote(path);
    }
}

void CDorvInstallJournal::RecordWrote(const std::u16string& path) {
    const std::string target = NativeOf(path);
    if (m_fd < 0 || target.empty() || !m_announced.count(target))
        return;
    std::string name;
    const Fd parent = kitharbor::safe::OpenParent(target, name);
    struct stat st {};
    if (!parent || ::fstatat(parent.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return;
    // A folder: what it holds, entry by entry, first (a rollback removes or replaces it only while
    // it holds nothing else), then the folder itself, at once.
    if (S_ISDIR(st.st_mode)) {
        std::vector<std::string> folders{target};
        while (!folders.empty()) {
            const std::string at = std::move(folders.back());
            folders.pop_back();
            const Fd fd = kitharbor::safe::OpenFolderForListing(at);
            for (const std::string& entry : fd ? kitharbor::safe::NamesIn(fd.get()) : std::vector<std::string>()) {
                struct stat inside {};
                if (::fstatat(fd.get(), entry.c_str(), &inside, AT_SYMLINK_NOFOLLOW) != 0)
                    continue;
                const std::string below = at + "/" + entry;
                m_wrote[below] = identityOfStat(inside);
                m_back.erase(below);
                Note(below, "wrote", identityText(inside), false);
                if (S_ISDIR(inside.st_mode))
                    folders.push_back(below);
            }
        }
    }
    m_wrote[target] = identityOfStat(st);
    m_back.erase(target);
    Note(target, "wrote", identityText(st));
}

bool CDorvInstallJournal::MovesOnRemoval(const std::u16string& path) const {
    return m_fd >= 0 && m_toMove.count(NativeOf(path)) > 0;
}

bool CDorvInstallJournal::Keeps(const std::u16string& path) const {
    return m_fd >= 0 && m_kept.count(NativeOf(path)) > 0;
}

bool CDorvInstallJournal::PutBack(const std::u16string& path) {
    const std::string target = NativeOf(path);
    const auto kept = m_kept.find(target);
    const bool keeps = kept != m_kept.end();
    if (m_fd < 0 || (keeps ? m_copies < 0 : !m_announced.count(target)))
        return false;
    if (m_back.count(target))
        return true;  // put back already
    std::string name;
    const Fd parent = kitharbor::safe::OpenParent(target, name);
    if (!parent)
        return false;
    // Only over what the command left there, exactly: another user's file put there since, a
    // file changed since the command wrote it, and a folder of the command's that holds anything
    // else by now stay (the journal's rollback names them).
    const Saved saved = keeps ? savedOf(kept->second.entry) : Saved();
    m_expected.clear();  // what goes back is no change the command makes
    OwnTest test;
    test.own = [&](const std::string& at, const struct stat& st) {
        const auto wrote = m_wrote.find(at);
        const auto will = m_wills.find(at);
        return (wrote != m_wrote.end() && same(wrote->second, st, kWhole)) ||
               (will != m_wills.end() && willStand(&will->second, st));
    };
    test.recorded = [&](const std::string& at) { return m_wrote.count(at) > 0 || m_wills.count(at) > 0; };
    struct stat there {};
    Standing standing = Standing::nothing;
    if (::fstatat(parent.get(), name.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0) {
        const auto wrote = m_wrote.find(target);
        const auto will = m_wills.find(target);
        standing = standingOf(there, keeps ? &saved : nullptr, wrote == m_wrote.end() ? nullptr : &wrote->second,
                              will == m_wills.end() ? nullptr : &will->second);
    } else if (errno != ENOENT) {
        return false;
    }
    if (standing == Standing::untouched || standing == Standing::another)
        return true;
    if (standing == Standing::own && S_ISDIR(there.st_mode)) {
        // What the command wrote into it goes, entry by entry; anything else stays, with the
        // folder (the journal's rollback names it).
        std::vector<std::string> below;
        const std::string prefix = target + "/";
        for (auto it = m_wrote.lower_bound(prefix); it != m_wrote.end() && it->first.compare(0, prefix.size(), prefix) == 0; ++it)
            below.push_back(it->first);
        for (auto it = m_wills.lower_bound(prefix); it != m_wills.end() && it->first.compare(0, prefix.size(), prefix) == 0; ++it)
            if (!m_wrote.count(it->first))
                below.push_back(it->first);
        bool changed = false;
        if (!removeOwnTree(target, std::move(below), test, changed).empty())
            return true;
        standing = Standing::nothing;
    }
    if (!keeps) {
        // Nothing stood there: what the command put there goes.
        kitharbor::safe::ForgetFolder(target);
        return standing == Standing::nothing || kitharbor::safe::RemoveAt(parent.get(), name);
    }
    struct stat st {};
    const std::string& copy = kept->second.entry[2];
    const Identity keptIdentity =
        kept->second.copy.empty() ? Identity() : identityAt(identityFields(kept->second.copy), 0);
    kitharbor::safe::ForgetFolder(target);
    if (::fstatat(m_copies, copy.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !keptAsItWas(st, saved, keptIdentity) ||
        !putBack(m_copies, copy, parent.get(), name, kept->second.entry))
        return false;
    m_back.insert(target);
    return Note({"back", target});
}

bool CDorvInstallJournal::SetRecordPath(const std::u16string& installationFile) {
    return m_fd >= 0 && Append({"record", utf8(installationFile)});
}

std::string CDorvInstallJournal::MarkerPath() const {
    return m_fd < 0 ? std::string() : m_folderPath + "/" + stemOf(m_name) + kMarkerSuffix;
}

bool CDorvInstallJournal::RollBack() {
    if (m_fd < 0)
        return true;
    m_expected.clear();
    m_reserve.reset();  // the command is over: its undo may need what memory is left
    // Entries of a batch that never ended announced changes that never began; what the command
    // wrote is told (on disk for a rollback that is cut off in turn).
    m_pending.clear();
    if (!m_notes.empty() && kitharbor::safe::WriteAll(m_fd, m_notes.data(), m_notes.size()))
        m_notes.clear();
    std::string content;
    if (::lseek(m_fd, 0, SEEK_SET) != 0 ||
        !readPieces(m_fd, [&](const char* data, size_t size) {
            content.append(data, size);
            return true;
        }))
        return false;
    ::lseek(m_fd, 0, SEEK_END);
    UndoReport report;
    // What this command knows of itself counts too: its folder may have had no room for every
    // record of what it did.
    std::map<std::string, Identity> kept;
    for (const auto& [path, file] : m_kept)
        if (!file.copy.empty())
            kept[path] = identityAt(identityFields(file.copy), 0);
    RollBackRules rules;
    rules.exact = rules.contents = true;
    rules.journal = m_fd;
    rules.wrote = &m_wrote;
    rules.will = &m_wills;
    rules.kept = &kept;
    rules.back = &m_back;
    const bool undone = rollBack(parse(content).entries, m_copies, rules, report);
    m_undoFailure = report.text();
    return undone;
}

void CDorvInstallJournal::ForgetCommand() {
    WaitForSyncer();
    m_batch = m_unsynced = m_notesUnsynced = m_copiesUnsynced = m_copiesUnsyncedData = false;
    m_pending.clear();
    m_notes.clear();
    m_announced.clear();
    m_kept.clear();
    m_wrote.clear();
    m_wills.clear();
    m_expected.clear();
    m_unsyncedFolders.clear();
    m_back.clear();
    m_toMove.clear();
    m_copiedBefore.clear();
    m_natives.clear();
    m_reserve.reset();
}

void CDorvInstallJournal::Detach() {
    if (g_active == this)
        g_active = nullptr;
    // The journal, its copies and its marker stay for the next run; the lock goes with the
    // journal's descriptor.
    for (int* fd : {&m_fd, &m_copies, &m_folder})
        if (*fd >= 0) {
            ::close(*fd);
            *fd = -1;
        }
    ForgetCommand();
}

void CDorvInstallJournal::End() {
    if (g_active == this)
        g_active = nullptr;
    if (m_fd < 0)
        return;
    // The journal first: a copies folder or marker left alone is removed by the next run, a
    // journal whose copies are gone could not be rolled back.
    ::unlinkat(m_folder, m_name.c_str(), 0);
    if (m_copies >= 0)
        ::close(m_copies);
    m_copies = -1;
    const std::string stem = stemOf(m_name);
    kitharbor::safe::RemoveAt(m_folder, stem + kCopiesSuffix);
    ::unlinkat(m_folder, (stem + kMarkerSuffix).c_str(), 0);
    ::unlinkat(m_folder, (stem + kMarkerSuffix + "-journal").c_str(), 0);
    ::close(m_fd);
    ::close(m_folder);
    m_fd = m_folder = -1;
    ForgetCommand();
}

std::vector<CDorvInstallJournal::Interrupted> CDorvInstallJournal::RollBackInterrupted(
    const std::function<bool(const std::u16string&)>& recorded, const CommittedTest& committed,
    std::vector<std::u16string>* ignored) {
    std::vector<Interrupted> rolledBack;
    g_waiting.clear();
    std::set<std::u16string> named;
    const auto ignore = [&](const std::u16string& what) {
        if (!named.insert(what).second)
            return;
        DORV_LOG_ERROR("Not acted on, it is not this user's alone: " + utf8(what));
        if (ignored)
            ignored->push_back(what);
    };
    const std::u16string text = Folder();
    std::string problem;
    if (const Fd own = openPrivateFolder(text, false, problem)) {
        rollBackFolder(own.get(), text, kitharbor::os_detail::Native(text).string(), true, true, recorded, committed,
                       rolledBack, ignore);
    } else if (!problem.empty()) {
        ignore(text);
    }
    // The machine-wide folder of an earlier version, with a folder per user: acted on only where
    // no other user can move or change the user's folder.
    const std::u16string shared = machineFolder(u"Talvo\\Kitharbor Nv6\\Install Journal");
    if (const Fd journals = openShared(shared)) {
        UserFolders found = userFolders(journals.get());
        const bool safe = sharedFolderIsSafe(journals.get());
        for (const std::string& name : found.foreign)
            ignore(shared + u"\\" + utf16(name));
        for (const auto& [name, folder] : found.own) {
            const std::u16string where = shared + u"\\" + utf16(name);
            if (!safe)
                ignore(where);
            else
                rollBackFolder(folder.get(), where, kitharbor::os_detail::Native(where).string(), true, true, recorded,
                               committed, rolledBack, ignore);
        }
    }
    // An older version kept every user's journals in one folder.
    const std::u16string earlier = machineFolder(u"Talvo\\Kitharbor Nv6\\Configuration\\Install Journal");
    if (const Fd folder = openShared(earlier)) {
        rollBackFolder(folder.get(), earlier, kitharbor::os_detail::Native(earlier).string(), false,
                       sharedFolderIsSafe(folder.get()), recorded, committed, rolledBack, ignore);
    }
    for (const Interrupted& cut : rolledBack)
        if (!cut.notUndone.empty())
            g_waiting.push_back(cut);
    return rolledBack;
}

const CDorvInstallJournal::Interrupted* CDorvInstallJournal::Waiting(const std::u16string& extension,
                                                                     const std::u16string& product) {
    for (const Interrupted& cut : g_waiting)
        if (cut.extension == extension && cut.product == product)
            return &cut;
    return nullptr;
}

bool CDorvInstallJournal::RollBackText(const std::string& content, int copies, const std::string& within) {
    const Parsed journal = parse(content);
    if (!journal.valid || within.empty())
        return journal.valid;
    UndoReport report;
    RollBackRules rules;
    rules.exact = journal.exact;
    rules.contents = journal.contents;
    rules.within = within;
    rollBack(journal.entries, copies, rules, report);
    return true;
}
