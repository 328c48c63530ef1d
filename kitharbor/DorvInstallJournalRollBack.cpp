#include "kitharbor/DorvInstallJournalRollBack.h"

#include "kitharbor/DorvInstallJournalFormat.h"
#include "kitharbor/zrfc/DorvLog.h"
#include "kitharbor/zrfc/DorvOS.h"
#include "kitharbor/zrfc/DorvOSInternal.h"
#include "kitharbor/zrfc/DorvString.h"
#include "kitharbor/DorvKitharbor.h"
#include "platform/mailslot/Mailslot.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace fs = std::filesystem;

namespace kitharbor::journal {

bool ownPrivateFolder(int fd) {
    struct stat st {};
    return ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 022) == 0;
}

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

bool putBack(int copies, const std::string& copy, int folder, const std::string& name,
             const std::vector<std::string>& f, bool* elsewhere) {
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

bool putBackAround(int copies, const std::string& copy, int folder, const std::string& name,
                   const std::vector<std::string>& f, std::vector<std::string>& stays) {
    if (copies < 0 || !kitharbor::safe::IsPlainName(copy) ||
        !kitharbor::safe::RestoreAround(copies, copy, folder, name, stays))
        return false;
    if (stays.empty() || !stays.front().empty())
        applyAttributes(folder, name, f, 3);
    return true;
}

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
    return there && kept_ && kitharbor::safe::SameContent(there.get(), kept_.get());
}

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
    std::set<std::string> written;  // of those, the paths written ("new", "saved")
    std::set<std::string> keptTrees;  // of those, the folder trees kept ("saved", a folder copy)
    for (const std::vector<std::string>& f : entries) {
        if (f.size() < 2)
            continue;
        struct stat copy {};
        if (rules.contents && f[0] == "saved" && copies >= 0 && f.size() >= 3 &&
            kitharbor::safe::IsPlainName(savedOf(f).copy) &&
            ::fstatat(copies, savedOf(f).copy.c_str(), &copy, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(copy.st_mode))
            keptTrees.insert(f[1]);
        if (f[0] == "wrote" && f.size() >= 4) {
            Recorded& r = recorded[f[1]];
            r.wrote = exact ? identityAt(f, 2) : earlierWroteOf(f);
            r.will.clear();  // what the command was about to put there stood there then
            r.back = false;
        } else if (exact && f[0] == "will") {
            recorded[f[1]].will.push_back(identityAt(f, 2));
        } else if (exact && f[0] == "back") {
            recorded[f[1]].back = true;
        } else if (exact && f[0] == "kept") {
            recorded[f[1]].kept = identityAt(f, 2);
        } else if (f[0] != "back" && f[0] != "kept" && f[0] != "will") {
            named.insert(f[1]);
            if (f[0] == "new" || f[0] == "saved")
                written.insert(f[1]);
        }
    }
    if (rules.wrote != nullptr)
        for (const auto& [path, identity] : *rules.wrote) {
            Recorded& r = recorded[path];
            r.wrote = identity;
            r.will.clear();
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
    // Whether `path` is a kept folder tree's or lies within one.
    const auto withinKeptTree = [&](const std::string& path) {
        for (std::string at = path; !at.empty() && at != "/"; at = fs::path(at).parent_path().string())
            if (keptTrees.count(at))
                return true;
        return false;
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
    // Names a path whose old file does not come back, with why (a sentence about it; once each).
    // `blocks`: a file there that is not the command's (saved or changed since) keeps it from
    // coming back, and moving that file away lets the undo finish.
    // `subject` (the file the sentence is about, when it is not `path`) is said once.
    std::set<std::string> said;
    const auto leave = [&](const std::string& path, const std::string& why, bool blocks = true,
                           const std::string& subject = std::string()) {
        DORV_LOG_ERROR("The install journal leaves " + path + " as it is: " + why);
        if (said.insert(subject.empty() ? path : subject).second) {
            report.left.push_back(why);
            report.blocking += blocks;
        }
        leftPaths.insert(path);
        complete = false;
    };
    // Names what makes the folder `path` of the command's stay: `foreign`, below it (in the folder
    // that holds it).
    const auto leaveFolder = [&](const std::string& path, const std::string& foreign, bool changed) {
        leave(path,
              changed ? "\"" + foreign + "\" is no longer what the change left there"
                      : "\"" + foreign + "\" was put into \"" + fs::path(foreign).parent_path().string() +
                            "\" after the change had written it",
              true, foreign);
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
            // A path whose folder is gone, or is no folder (a file stands in the way: the command
            // never made the folder), has nothing to remove; one whose way is refused is left.
            if ((errno == ENOENT || errno == ENOTDIR) && !kitharbor::safe::WasRefused() && f[0] != "saved" &&
                f[0] != "removed-folder")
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
        // A file the command was about to put at the path, cut off under the name it takes beside
        // it first where it replaces what stands there (kitharbor::safe::WriteFileAt, the path's
        // name and six letters): the file its will record names, it goes.
        if (exact && (f[0] == "new" || f[0] == "saved") && ownWill != nullptr && !ownWill->empty())
            for (const std::string& entry : kitharbor::safe::NamesIn(parent.get())) {
                struct stat st {};
                if (entry.size() == name.size() + 7 && entry.compare(0, name.size() + 1, name + ".") == 0 &&
                    ::fstatat(parent.get(), entry.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
                    willStand(ownWill, st))
                    ::unlinkat(parent.get(), entry.c_str(), 0);
            }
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
            const Identity noKeptRecord;
            const Identity& keptIdentity = record != nullptr ? record->kept : noKeptRecord;
            if (rules.contents && copied && S_ISDIR(st.st_mode) && present && S_ISDIR(there.st_mode)) {
                // A folder tree kept, a folder there: what the command left in it goes, and the
                // kept tree comes back around what stays (the rest of the tree a cut left part-way
                // through its removal, a file saved into it since).
                if (exact && !keptAsItWas(st, saved, keptIdentity)) {
                    leave(f[1], "the copy kept of \"" + f[1] + "\" was changed", false);
                    continue;
                }
                // What stays is what the kept tree does not hold alike; of the command's paths,
                // the first that stays (a file saved into a folder it made) is named for it.
                const std::string foreign = removeOwnFolder();
                std::vector<std::string> stays;
                done = putBackAround(copies, saved.copy, parent.get(), name, f, stays);
                if (done && !unsynced.count(there.st_dev))
                    unsynced.emplace(there.st_dev, Fd(::openat(parent.get(), ".", kOpenFolder)));
                for (const std::string& stay : stays) {
                    const std::string at = stay.empty() ? f[1] : f[1] + "/" + stay;
                    if (foreign == at || foreign.compare(0, at.size() + 1, at + "/") == 0)
                        leaveFolder(f[1], foreign, changed);
                    else if (stay.empty())
                        leave(f[1], "\"" + f[1] + "\" is no longer what the change left there");
                    else
                        leaveFolder(f[1], at, false);
                }
                if (done && stays.empty() && exact)
                    noteBack(f[1]);
            } else {
                const Standing standing = standingThere(&saved);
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
                    leave(f[1], "the copy kept of \"" + f[1] + "\" is missing", false);
                    continue;
                }
                if (exact && copied && !keptAsItWas(st, saved, keptIdentity)) {
                    leave(f[1], "the copy kept of \"" + f[1] + "\" was changed", false);
                    continue;
                }
                bool elsewhere = false;
                done = putBack(copies, saved.copy, parent.get(), name, f, &elsewhere);
                struct stat folderStat {};
                if (done && elsewhere && ::fstat(parent.get(), &folderStat) == 0 && !unsynced.count(folderStat.st_dev))
                    unsynced.emplace(folderStat.st_dev, Fd(::openat(parent.get(), ".", kOpenFolder)));
                if (done && exact)
                    noteBack(f[1]);
            }
        } else if (f[0] == "folder") {
            // Within a folder tree the command kept (and a tree copied in its place), the kept
            // tree's entry puts the tree back around what stays, and names what stays.
            const bool inKeptTree = withinKeptTree(f[1]);
            // What the command recorded below it without an entry of its own (a tree it copied
            // there file by file) goes first, each while it is what the command left there.
            // A folder made at a path the command wrote: its entry before names what stays.
            if (rules.contents) {
                const std::string stays = removeOwnFolder();
                if (written.count(f[1]))
                    continue;
                if (changed && !inKeptTree && !named.count(stays) && !leftPaths.count(stays)) {
                    leave(stays, "\"" + stays + "\" is no longer what the change left there", true, stays);
                    continue;
                }
            }
            // Only when empty: what else it holds stays, and what the command did not name there
            // (another's file saved into it since) is named.
            if (::unlinkat(parent.get(), name.c_str(), AT_REMOVEDIR) != 0 && exact && !inKeptTree &&
                (errno == ENOTEMPTY || errno == EEXIST)) {
                if (const Fd folder = kitharbor::safe::OpenFolderForListing(path)) {
                    for (const std::string& inside : kitharbor::safe::NamesIn(folder.get())) {
                        const std::string below = f[1] + "/" + inside;
                        if (!named.count(below) && !leftPaths.count(below) && !ownTest.recorded(below)) {
                            leave(f[1], "\"" + below + "\" was put into \"" + f[1] + "\" after the change had made it",
                                  true, below);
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
            if (!known) {
                // Kept for a later run, which can tell; until then no command changes its extension.
                CDorvInstallJournal::Interrupted which = journal.which;
                which.notUndone =
                    "its record \"" + marker + "\" cannot be read, so whether its change was recorded cannot be told";
                rolledBack.push_back(which);
                continue;
            }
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

bool sharedFolderIsSafe(int folder) {
    struct stat st {};
    return ::fstat(folder, &st) == 0 && (st.st_uid == ::geteuid() || st.st_uid == 0) &&
           ((st.st_mode & 022) == 0 || (st.st_mode & S_ISVTX) != 0);
}

}  // namespace kitharbor::journal

using namespace kitharbor::journal;

namespace {

// The commands whose journals this run found cut off and could not undo (RollBackInterrupted),
// or that a command of this run left for the next (KeepWaiting).
std::vector<CDorvInstallJournal::Interrupted> g_waiting;

}  // namespace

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

const CDorvInstallJournal::Interrupted* CDorvInstallJournal::WaitingFile(const std::u16string& file,
                                                                         const std::u16string& product) {
    const std::u16string wanted = DorvLowerCase(file);
    for (const Interrupted& cut : g_waiting)
        if (!cut.file.empty() && DorvLowerCase(cut.file) == wanted && cut.product == product)
            return &cut;
    return nullptr;
}

bool CDorvInstallJournal::WaitingFor(const std::u16string& product) {
    return std::any_of(g_waiting.begin(), g_waiting.end(),
                       [&](const Interrupted& cut) { return cut.product == product; });
}

void CDorvInstallJournal::KeepWaiting(const Interrupted& command) {
    Interrupted waiting = command;
    waiting.thisRun = true;
    g_waiting.push_back(std::move(waiting));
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
