#include "kitharbor/DorvInstallJournal.h"

#include "kitharbor/zrfc/DorvLog.h"
#include "kitharbor/zrfc/DorvOS.h"
#include "kitharbor/zrfc/DorvOSInternal.h"
#include "kitharbor/zrfc/SafeFolders.h"
#include "kitharbor/zrfc/Unicode.h"
#include "platform/mailslot/Mailslot.h"

#include <dirent.h>
#include <fcntl.h>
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
#include <stdexcept>

namespace fs = std::filesystem;
using kitharbor::safe::Fd;

namespace {

constexpr const char* kHeader = "kitharbor install journal 3";
// The journals of earlier builds: 2 recorded what a command wrote by its inode and size, when
// it next wrote entries; 1 kept no marker (its record tells whether it is complete).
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
std::string identityText(const struct stat& st) {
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
        time(st.st_ctim);
    }
    put('\t');
    number(st.st_uid);
    put(':');
    number(st.st_gid);
    return std::string(text, at);
}
constexpr size_t kIdentityFields = 5;

// The identity that `f` holds from field `first` on, as identityText writes it; empty when `f`
// has too few fields.
std::string identityIn(const std::vector<std::string>& f, size_t first) {
    if (f.size() < first + kIdentityFields)
        return {};
    std::string text = f[first];
    for (size_t i = first + 1; i < first + kIdentityFields; ++i)
        text += '\t' + f[i];
    return text;
}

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

timespec timeOf(const std::string& text) {
    timespec t{0, UTIME_OMIT};
    const size_t dot = text.find('.');
    if (dot == std::string::npos)
        return t;
    t.tv_sec = static_cast<time_t>(std::strtoll(text.substr(0, dot).c_str(), nullptr, 10));
    t.tv_nsec = std::strtol(text.substr(dot + 1).c_str(), nullptr, 10);
    return t;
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
        const timespec times[2] = {timeOf(f[first + 3]), timeOf(f[first + 4])};
        ::futimens(fd.get(), times);
    }
}

// What stands at a path that a rollback would put back or remove, told by what the journal
// recorded: nothing; the file that stood there before the command, untouched; the command's own
// (what it left there); or another's (what someone else put there since), which the rollback
// leaves.
//
// In a journal of this build (`exact`) what stands there is the command's own only while it is
// exactly what the last "wrote" record names (`wrote`: its fields); the file that stood there is
// untouched while it is that file with its size, modification time and owner (and, a folder, its
// change time; a file put back by a rename has another). Anything else is another's. A journal
// of an earlier build is read by that build's rules: without a "wrote" record, what this user
// owns is the command's own; the inode and size tell what the command wrote.
enum class Standing { nothing, untouched, own, another };

// `wrote`: the identity (identityText) the last "wrote" record holds, or null.
Standing standingOf(int folder, const std::string& name, const std::vector<std::string>* saved,
                    const std::string* wrote) {
    struct stat st {};
    if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT ? Standing::nothing : Standing::another;
    if (wrote != nullptr && *wrote == identityText(st))
        return Standing::own;
    if (saved != nullptr && saved->size() >= 11) {
        const std::vector<std::string>& f = *saved;
        if (f[8] == identityOf(st) && f[9] == std::to_string(st.st_size) && f[7] == timeText(st.st_mtim) &&
            f[4] == std::to_string(st.st_uid) && f[5] == std::to_string(st.st_gid) &&
            (S_ISREG(st.st_mode) || f[10] == timeText(st.st_ctim)))
            return Standing::untouched;
    }
    return Standing::another;
}

// The same by the rules of the build before (`wrote`: the fields of its last "wrote" record).
Standing earlierStandingOf(int folder, const std::string& name, const std::vector<std::string>* saved,
                           const std::vector<std::string>* wrote) {
    struct stat st {};
    if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT ? Standing::nothing : Standing::another;
    if (saved != nullptr && saved->size() >= 11 && (*saved)[8] == identityOf(st)) {
        const std::vector<std::string>& f = *saved;
        const bool same = f[9] == std::to_string(st.st_size) && f[7] == timeText(st.st_mtim) &&
                          f[10] == timeText(st.st_ctim);
        return same ? Standing::untouched : Standing::own;
    }
    if (wrote != nullptr && wrote->size() >= 4)
        return (*wrote)[2] == identityOf(st) && ((*wrote)[3] == "-" || (*wrote)[3] == std::to_string(st.st_size))
                   ? Standing::own
                   : Standing::another;
    return st.st_uid == ::geteuid() ? Standing::own : Standing::another;
}

// Puts back the kept copy `copy` (of `copies`) as `name` in `folder`, in one step over what
// stands there where it can (a file renamed back, or written whole beside and renamed over it);
// then the entry's attributes. The copy must be one this user made, or the very file that stood
// there (its recorded owner's). What stands there stays when the copy cannot be put back whole.
bool putBack(int copies, const std::string& copy, int folder, const std::string& name,
             const std::vector<std::string>& f) {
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
        if (!done && errno == EXDEV && S_ISREG(st.st_mode)) {
            // Another file system: written whole beside it, then renamed over it.
            Fd in(::openat(copies, copy.c_str(), kOpenFile));
            const timespec times[2] = {st.st_atim, st.st_mtim};
            done = in && kitharbor::safe::WriteFileAt(
                             folder, name,
                             [&](int out) {
                                 return ::lseek(in.get(), 0, SEEK_SET) == 0 &&
                                        kitharbor::safe::CopyData(in.get(), out) &&
                                        ::fchmod(out, st.st_mode & 07777) == 0 && ::futimens(out, times) == 0;
                             },
                             true, false);
        } else if (!done && errno == EXDEV) {
            done = kitharbor::safe::RemoveAt(folder, name) &&
                   kitharbor::safe::CopyAt(copies, copy, folder, name, kitharbor::safe::CopyKind::restore);
        }
    } else {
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

// Whether the kept copy `st` is what the command kept: the identity of its "kept" record (`kept`,
// when not empty) or of its "saved" entry (`f`, from field 11 on); a file that was moved there
// without its record (cut off in between) is the very file that stood at the path.
bool keptAsItWas(const struct stat& st, const std::vector<std::string>& f, const std::string& kept) {
    if (!kept.empty())
        return kept == identityText(st);  // a "kept" record is the later one
    if (f.size() >= 11 + kIdentityFields)
        return identityIn(f, 11) == identityText(st);
    return f.size() >= 11 && f[8] == identityOf(st) && f[9] == std::to_string(st.st_size) &&
           f[7] == timeText(st.st_mtim) && f[4] == std::to_string(st.st_uid) && f[5] == std::to_string(st.st_gid);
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
// is missing or not what was kept).
struct UndoReport {
    std::string refused, room;
    std::vector<std::string> left;
    // Why the undo did not finish, for the run's message; empty when nothing is named.
    std::string text() const {
        if (!refused.empty())
            return refused;
        if (!room.empty())
            return room;
        if (left.empty())
            return {};
        if (left.size() == 1)
            return left[0];
        return left[0] + "; " + std::to_string(left.size() - 1) +
               (left.size() == 2 ? " more file is not put back" : " more files are not put back");
    }
};

// Undoes one journal's entries, last first, the kept copies read from `copies`; false when
// something could not be put back (`report` says why). Every path is reached from its root
// without following links. A path that no longer holds what the command left there (another
// user's file put there since) is left as it is; so is a file the command never changed. In a
// journal of this build (`exact`) a file is changed only while it is exactly what the command
// left (standingOf) and a kept copy goes back only while it is what was kept; a path of the
// command's whose old file cannot come back for that is named in `report`, and each copy put back
// is recorded ("back") in `journal` (when valid), so that an undo cut off in turn is taken up
// where it stopped. `within`, when not empty, confines the rollback to the paths below that
// folder (a test's).
bool rollBack(const std::vector<std::vector<std::string>>& entries, int copies, bool exact, int journal,
              UndoReport& report, const std::string& within = std::string()) {
    kitharbor::safe::FolderScope oneWalkPerFolder;
    // What the journal recorded of each path after its entry: what the command left there last,
    // whether its kept copy was put back since, and what that copy is when it was moved there.
    struct Recorded {
        const std::vector<std::string>* wrote = nullptr;
        std::string wroteIdentity;  // of this build's record
        bool back = false;
        std::string kept;
    };
    std::map<std::string, Recorded> recorded;
    for (const std::vector<std::string>& f : entries) {
        if (f.size() < 2)
            continue;
        if (f[0] == "wrote" && f.size() >= 4) {
            Recorded& r = recorded[f[1]];
            r.wrote = &f;
            r.wroteIdentity = identityIn(f, 2);
            r.back = false;
        } else if (exact && f[0] == "back") {
            recorded[f[1]].back = true;
        } else if (exact && f[0] == "kept") {
            recorded[f[1]].kept = identityIn(f, 2);
        }
    }
    bool complete = true;
    bool noted = false;
    // Names a path whose old file does not come back, with why (a sentence about it).
    const auto leave = [&](const std::string& path, const std::string& why) {
        DORV_LOG_ERROR("The install journal leaves " + path + " as it is: " + why);
        report.left.push_back(why);
        complete = false;
    };
    for (auto entry = entries.rbegin(); entry != entries.rend(); ++entry) {
        const std::vector<std::string>& f = *entry;
        // (A path with a NUL names no path: the system would take the text before it.)
        if (f.size() < 2 || f[1].empty() || f[1][0] != '/' || f[0] == "wrote" || f[0] == "back" || f[0] == "kept" ||
            f[1].find('\0') != std::string::npos)
            continue;
        if (!within.empty() &&
            fs::path(f[1]).lexically_normal().string().compare(0, within.size() + 1, within + "/") != 0)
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
            const bool wasRefused = kitharbor::safe::WasRefused();
            DORV_LOG_ERROR("The install journal cannot reach " + f[1] + ": " +
                           (wasRefused ? kitharbor::safe::LastRefusal() : std::strerror(errno)));
            if (wasRefused && report.refused.empty())
                report.refused = kitharbor::safe::LastRefusal();
            complete = false;
            continue;
        }
        const std::vector<std::string>* ownWrite = record != nullptr ? record->wrote : nullptr;
        const std::string* ownIdentity =
            record != nullptr && !record->wroteIdentity.empty() ? &record->wroteIdentity : nullptr;
        // What stands at the path, by this build's rules or by those of the build before.
        const auto standingThere = [&](const std::vector<std::string>* saved) {
            return exact ? standingOf(parent.get(), name, saved, ownIdentity)
                         : earlierStandingOf(parent.get(), name, saved, ownWrite);
        };
        bool done = true;
        kitharbor::safe::ClearRoomFailure();
        if (f[0] == "new") {
            const Standing standing = standingThere(nullptr);
            if (standing == Standing::own)
                done = kitharbor::safe::RemoveAt(parent.get(), name);
            else if (standing == Standing::another)
                DORV_LOG_INFO("Left as it is, it is not what the command wrote: " + f[1]);
        } else if (f[0] == "saved" && f.size() >= 3) {
            // The copy by its name in the copies folder (an earlier version wrote its whole path).
            const std::string copy = fs::path(f[2]).filename().string();
            if (!kitharbor::safe::IsPlainName(copy))
                continue;  // no copy was kept under such a name
            struct stat st {};
            const bool copied = copies >= 0 && ::fstatat(copies, copy.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
            const bool missing = !copied && (copies < 0 || errno == ENOENT);
            if (!exact && missing && copies >= 0 && f.size() >= 4) {
                // Announced, never kept: the change it announced had not begun.
                continue;
            }
            const Standing standing = standingThere(&f);
            if (exact && standing == Standing::another)
                leave(f[1], "\"" + f[1] + "\" is no longer what the change left there");
            else if (standing == Standing::another)
                DORV_LOG_INFO("Left as it is, it is no longer what the command wrote: " + f[1]);
            if (standing != Standing::nothing && standing != Standing::own)
                continue;
            if (exact && missing) {
                leave(f[1], "the copy kept of \"" + f[1] + "\" is missing");
                continue;
            }
            if (exact && copied && !keptAsItWas(st, f, record != nullptr ? record->kept : std::string())) {
                leave(f[1], "the copy kept of \"" + f[1] + "\" was changed");
                continue;
            }
            done = putBack(copies, copy, parent.get(), name, f);
            if (done && exact && journal >= 0) {
                std::string line;
                appendLine(line, {"back", f[1]});
                noted = kitharbor::safe::WriteAll(journal, line.data(), line.size()) || noted;
            }
        } else if (f[0] == "folder") {
            ::unlinkat(parent.get(), name.c_str(), AT_REMOVEDIR);  // only when empty: what else it holds stays
        } else if (f[0] == "removed-folder") {
            done = ::mkdirat(parent.get(), name.c_str(), 0700) == 0 || errno == EEXIST;
            if (done)
                applyAttributes(parent.get(), name, f, 2);
            else if (errno == ENOSPC || errno == EDQUOT)
                kitharbor::safe::NoteRoomFailure(path.parent_path().string(), errno);
        }
        if (!done) {
            DORV_LOG_ERROR("The install journal cannot put back " + f[1] + ": " + std::strerror(errno));
            if (report.room.empty())
                report.room = kitharbor::safe::RoomFailure();
            complete = false;
        }
        if (f[0] == "new" || f[0] == "folder" || f[0] == "removed-folder")
            kitharbor::safe::ForgetFolder(path);
    }
    // A journal that stays tells the next run what is back already.
    if (!complete && noted)
        ::fdatasync(journal);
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
    bool exact = false;    // of this build: it records exactly what its command left (rollBack)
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
    if (header != kHeader && header != kHeader2 && header != kEarlierHeader)
        return p;
    p.valid = true;
    p.earlier = header == kEarlierHeader;
    p.exact = header == kHeader;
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
            if (!rollBack(journal.entries, copies.get(), journal.exact, fd.get(), report)) {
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

bool CDorvInstallJournal::Note(const std::vector<std::string>& fields, bool atOnce) {
    appendLine(m_notes, fields);
    return WriteNotes(atOnce);
}

bool CDorvInstallJournal::Note(const std::string& path, const char* kind, const std::string& identity, bool atOnce) {
    m_notes += kind;
    m_notes += '\t';
    appendEscaped(m_notes, path);
    m_notes += '\t';
    m_notes += identity;  // numbers, tabs and colons: nothing to escape
    m_notes += '\n';
    return WriteNotes(atOnce);
}

bool CDorvInstallJournal::WriteNotes(bool atOnce) {
    // Written at once (a kill loses none), made durable with the next entries, or by Flush. A
    // record that may wait (of a kept copy: without it the rollback knows the copy by the file
    // that stood there) waits for the next one written, or for a few hundred more.
    m_notesUnsynced = true;
    if (m_batch || (!atOnce && m_notes.size() < 65536))
        return true;  // written before the batch's entries when it ends
    if (!kitharbor::safe::WriteAll(m_fd, m_notes.data(), m_notes.size())) {
        kitharbor::safe::NoteRoomFailure(m_folderPath, errno);
        return false;
    }
    m_notes.clear();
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
        kitharbor::safe::NoteRoomFailure(m_folderPath, errno);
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
        if (!kitharbor::safe::WriteAll(m_fd, m_notes.data(), m_notes.size()))
            return failed();
        m_notes.clear();
    }
    if (!m_unsynced)
        return true;
    if (::fdatasync(m_fd) != 0)
        return failed();
    m_unsynced = m_notesUnsynced = false;
    return true;
}

void CDorvInstallJournal::BeginBatch() { m_batch = true; }

bool CDorvInstallJournal::EndBatch() {
    m_batch = false;
    return m_fd >= 0 && Sync();
}

bool CDorvInstallJournal::Begin(const std::u16string& extension, const std::u16string& product, Command command) {
    End();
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
            kitharbor::safe::NoteRoomFailure(native, errno);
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
    // The marker: an empty file is an empty database, which the command's transaction attaches
    // (the connection does not create files).
    const Fd marker(::openat(m_folder, (stemOf(name) + kMarkerSuffix).c_str(),
                             O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!marker)
        kitharbor::safe::NoteRoomFailure(native, errno);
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
    // Named by the journals' folder (the copies folder's name means nothing to the user).
    if (!kitharbor::safe::RoomFailure().empty())
        kitharbor::safe::NoteRoomFailure(m_folderPath, errno == EDQUOT ? EDQUOT : ENOSPC);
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
            kitharbor::safe::NoteRoomFailure(m_folderPath, errno);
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
    kitharbor::safe::ClearRoomFailure();
    const std::string target = NativeOf(path);
    if (m_fd < 0 || target.empty())
        return false;
    if (m_announced.count(target))
        return true;  // announced before: what stands there now is this command's own
    if (!Keep(target, removal))
        return false;
    m_announced.insert(target);
    return true;
}

bool CDorvInstallJournal::WillCreateFolder(const std::u16string& folder) {
    const fs::path target = NativeOf(folder);
    m_refusal.clear();
    kitharbor::safe::ClearRoomFailure();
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
        if (!parent && errno == ELOOP)
            return Refused();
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
        const std::vector<std::string>& f = keptFile.entry;
        if (f[8] == identityOf(st) && f[9] == std::to_string(st.st_size) && f[7] == timeText(st.st_mtim) &&
            f[10] == timeText(st.st_ctim))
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
        kitharbor::safe::NoteRoomFailure(m_folderPath, errno);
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
    const std::string target = NativeOf(path);
    if (m_fd < 0 || target.empty() || !m_announced.count(target))
        return;
    std::string name;
    const Fd parent = kitharbor::safe::OpenParent(target, name);
    struct stat st {};
    if (!parent || ::fstatat(parent.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return;
    std::string& identity = m_wrote[target] = identityText(st);
    m_back.erase(target);
    Note(target, "wrote", identity);
}

bool CDorvInstallJournal::MovesOnRemoval(const std::u16string& path) const {
    return m_fd >= 0 && m_toMove.count(NativeOf(path)) > 0;
}

bool CDorvInstallJournal::Keeps(const std::u16string& path) const {
    return m_fd >= 0 && m_kept.count(NativeOf(path)) > 0;
}

bool CDorvInstallJournal::PutBack(const std::u16string& path) {
    const auto kept = m_kept.find(NativeOf(path));
    if (kept == m_kept.end() || m_copies < 0)
        return false;
    std::string name;
    const Fd parent = kitharbor::safe::OpenParent(kept->first, name);
    if (!parent)
        return false;
    if (m_back.count(kept->first))
        return true;  // put back already
    // Only over what the command left there, exactly: another user's file put there since, or a
    // file changed since the command wrote it, stays (the journal's rollback names it).
    const std::vector<std::string>& entry = kept->second.entry;
    const auto wrote = m_wrote.find(kept->first);
    const Standing standing =
        standingOf(parent.get(), name, &entry, wrote == m_wrote.end() ? nullptr : &wrote->second);
    if (standing == Standing::untouched || standing == Standing::another)
        return true;
    struct stat st {};
    const std::string& copy = entry[2];
    if (::fstatat(m_copies, copy.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
        !keptAsItWas(st, entry, kept->second.copy) || !putBack(m_copies, copy, parent.get(), name, entry))
        return false;
    m_back.insert(kept->first);
    return Note({"back", kept->first});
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
    const bool undone = rollBack(parse(content).entries, m_copies, true, m_fd, report);
    m_undoFailure = report.text();
    return undone;
}

void CDorvInstallJournal::ForgetCommand() {
    m_batch = m_unsynced = m_notesUnsynced = m_copiesUnsynced = m_copiesUnsyncedData = false;
    m_pending.clear();
    m_notes.clear();
    m_announced.clear();
    m_kept.clear();
    m_wrote.clear();
    m_back.clear();
    m_toMove.clear();
    m_copiedBefore.clear();
    m_natives.clear();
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
    return rolledBack;
}

bool CDorvInstallJournal::RollBackText(const std::string& content, int copies, const std::string& within) {
    const Parsed journal = parse(content);
    if (!journal.valid || within.empty())
        return journal.valid;
    UndoReport report;
    rollBack(journal.entries, copies, journal.exact, -1, report, within);
    return true;
}
