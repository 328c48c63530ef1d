// The journal's writer: a command's entries before its changes, the records of what it did, its
// kept copies, and its own undo (the format, the identities and the rollback have files of their
// own: DorvInstallJournalFormat.h, DorvInstallJournalIdentity.h, DorvInstallJournalRollBack.h).
#include "kitharbor/DorvInstallJournal.h"

#include "kitharbor/DorvInstallJournalFormat.h"
#include "kitharbor/DorvInstallJournalIdentity.h"
#include "kitharbor/DorvInstallJournalRollBack.h"
#include "kitharbor/DorvKitharbor.h"
#include "kitharbor/zrfc/DorvLog.h"
#include "kitharbor/zrfc/DorvOS.h"
#include "kitharbor/zrfc/DorvOSInternal.h"
#include "kitharbor/zrfc/SafeFolders.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <new>
#include <thread>

namespace fs = std::filesystem;
using namespace kitharbor::journal;

namespace {

CDorvInstallJournal* g_active = nullptr;

// The test hook KITHARBOR_TEST_KILL_AT=journal:N: the process is killed just before the N-th
// write (or sync) of its journal, every change before it made and not yet recorded after it.
void journalStep() {
    static const char* const wanted = std::getenv("KITHARBOR_TEST_KILL_AT");
    static const long at = wanted != nullptr && std::strncmp(wanted, "journal:", 8) == 0 ? std::atol(wanted + 8) : 0;
    static long count = 0;
    if (at > 0 && ++count == at)
        ::raise(SIGKILL);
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
    // journal can let their sources' removal stand; a background sync that failed fails it too.
    dev_t device = m_movedSync ? m_movedSync->device : 0;
    int error = m_movedSync ? m_movedSync->error : 0;
    for (const auto& [folderDevice, folder] : m_unsyncedFolders)
        if (::syncfs(folder.get()) != 0 && error == 0) {
            error = errno;
            device = folderDevice;
        }
    if (error != 0) {
        const auto failed = m_unsyncedFolders.find(device);
        const std::string folder = failed == m_unsyncedFolders.end() ? "?" : kitharbor::safe::PathOf(failed->second.get());
        kitharbor::safe::NoteResourceFailure(folder, error);
        if (m_syncFailure.empty())
            m_syncFailure = "the file system holding \"" + folder +
                            "\" could not write the files moved there to its disk (" + std::strerror(error) + ")";
    }
    m_unsyncedFolders.clear();
    m_movedSync.reset();
    return error == 0;
}

bool CDorvInstallJournal::Flush() {
    if (m_fd < 0 || m_batch)
        return true;
    m_unsynced = m_unsynced || m_notesUnsynced;
    return Sync();
}

bool CDorvInstallJournal::SyncFailed() {
    const int error = errno;
    kitharbor::safe::NoteResourceFailure(m_folderPath, error);
    if (m_syncFailure.empty())
        m_syncFailure = "the journal of the change in \"" + m_folderPath + "\" could not be written to its disk (" +
                        std::strerror(error) + ")";
    DORV_LOG_ERROR(m_syncFailure);
    return false;
}

bool CDorvInstallJournal::Sync() {
    const auto failed = [&]() {
        kitharbor::safe::NoteResourceFailure(m_folderPath, errno);
        return false;
    };
    // Once a sync failed, what it should have made durable may never reach the disk (a later
    // sync does not tell the error again): the journal keeps no promise from then on, and the
    // command fails.
    if (!m_syncFailure.empty())
        return false;
    // The kept copies' names (and the data of those made without a sync of their own: the whole
    // file system they lie on) are on disk before the entries that name them.
    if (m_copiesUnsynced && m_copies >= 0) {
        if ((m_copiesUnsyncedData ? ::syncfs(m_copies) : ::fsync(m_copies)) != 0)
            return SyncFailed();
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
        return SyncFailed();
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
    if (m_unsyncedFolders.empty() || (m_syncer.joinable() && !m_movedSync->done.load()))
        return;
    WaitForSyncer();
    std::vector<std::pair<dev_t, int>> folders;
    try {
        folders.reserve(m_unsyncedFolders.size());
        for (const auto& [device, folder] : m_unsyncedFolders)
            if (const int fd = ::fcntl(folder.get(), F_DUPFD_CLOEXEC, 0); fd >= 0)
                folders.emplace_back(device, fd);
        if (!m_movedSync)
            m_movedSync = std::make_shared<MovedSync>();
        m_movedSync->done.store(false);
        m_syncer = std::thread([folders, state = m_movedSync] {
            for (const auto& [device, fd] : folders) {
                if (::syncfs(fd) != 0 && state->error == 0) {
                    state->error = errno;
                    state->device = device;
                }
                ::close(fd);
            }
            state->done.store(true);
        });
    } catch (...) {
        // No memory or thread to spare: SyncMoved syncs them all before the commit.
        for (const auto& [device, fd] : folders)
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
    try {
        return journal == nullptr || journal->WillStand(folder, name, file, unsynced);
    } catch (const std::bad_alloc&) {
        // Unrecorded, the change must not be made: it fails, for want of memory.
        kitharbor::safe::NoteAllocationFailure();
        errno = ENOMEM;
        return false;
    }
}

}  // namespace

bool CDorvInstallJournal::WillStand(int folder, const std::string& name, const struct stat& file, bool unsynced) {
    if (m_fd < 0 || m_expected.empty() || m_batch)
        return true;
    // The path the command is writing, or one below it in a folder of the tree it is putting there
    // (a bundle copied folder by folder); any other is not the command's change (a copy of its
    // own, a file beside).
    std::string path;
    const size_t slash = m_expected.rfind('/');
    if (slash != std::string::npos && m_expected.compare(slash + 1, std::string::npos, name) == 0) {
        path = m_expected;
    } else if (!m_madeFolders.empty()) {
        struct stat within {};
        if (::fstat(folder, &within) != 0)
            return false;
        const auto made = m_madeFolders.find({within.st_dev, within.st_ino});
        if (made == m_madeFolders.end())
            return true;
        path = made->second + "/" + name;
    } else {
        return true;
    }
    if (S_ISDIR(file.st_mode)) {
        if (file.st_ino == 0) {
            // A folder about to be made: its path first, as a folder the command makes (an undo
            // removes it once it is empty); only where nothing stands yet.
            struct stat there {};
            if (::fstatat(folder, name.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0 || errno != ENOENT)
                return true;
            return Append({"folder", path});
        }
        // Made: the files told in it from now on are the command's too.
        m_madeFolders[{file.st_dev, file.st_ino}] = path;
    }
    if (unsynced && !m_unsyncedFolders.count(file.st_dev)) {
        Fd fd(::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!fd)
            return false;
        m_unsyncedFolders.emplace(file.st_dev, std::move(fd));
    }
    Identity will = identityOfStat(file);
    will.hasChanged = false;
    m_wills[path].push_back(will);
    return Note(path, "will", identityText(file, false));
}

bool CDorvInstallJournal::Begin(const std::u16string& extension, const std::u16string& product, Command command,
                                const std::u16string& file) {
    End();
    kitharbor::safe::SetNamingObserver(observeNaming);
    m_refusal.clear();
    m_syncFailure.clear();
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
    // The builds before take a line they do not know for an entry of a path when it begins with
    // "/": such a name is not recorded.
    const bool named = !file.empty() && file[0] != u'/';
    const bool written = marker && Append({kHeader}) && Append({"extension", utf8(extension)}) &&
                         Append({"product", utf8(product)}) &&
                         Append({"command", kCommandNames[static_cast<size_t>(command)]}) &&
                         (!named || Append({"installation-file", utf8(file)})) && EndBatch() &&
                         (::fsync(m_folder) == 0 || SyncFailed());
    if (!written) {
        End();
        return false;
    }
    g_active = this;
    return true;
}

bool CDorvInstallJournal::KeepFailed(const std::string& target) {
    // Want of room is named by the journals' folder (the copies folder's name means nothing to
    // the user); want of descriptors or memory by what could not be opened; a disk that failed
    // to write or sync the copy (or to read the file) by the file and its error, as a failure of
    // the journal's.
    const int error = errno;
    if (const int lack = kitharbor::safe::ResourceError(); lack == ENOSPC || lack == EDQUOT)
        kitharbor::safe::NoteResourceFailure(m_folderPath, lack);
    else if (error == EIO && m_syncFailure.empty())
        m_syncFailure = "\"" + target + "\" could not be kept beside the journal of the change in \"" + m_folderPath +
                        "\" (" + std::strerror(error) + ")";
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
        if (m_copies < 0 || ::fstat(m_copies, &copies) != 0)
            return false;
        if (::fsync(m_folder) != 0)
            return SyncFailed();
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
        return KeepFailed(target);  // nothing is kept under its name: the rollback takes the change as not begun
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
    m_madeFolders.clear();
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
        return KeepFailed(target);
    if (!NoteKept(target, keptFile, true))
        return false;
    if (::fsync(m_copies) != 0)
        return SyncFailed();
    return ::unlinkat(parent.get(), name.c_str(), 0) == 0;
}

bool CDorvInstallJournal::SetAside(const std::u16string& path) {
    const std::string target = NativeOf(path);
    if (m_fd < 0 || m_copies < 0 || !m_kept.count(target) || (!m_batch && !Sync())) {
        errno = EINVAL;
        return false;
    }
    std::string name;
    const Fd parent = kitharbor::safe::OpenParent(target, name);
    if (!parent)
        return Refused();
    kitharbor::safe::ForgetFolder(target);
    // Under a name of its own in the copies folder, which no entry names.
    return ::renameat(parent.get(), name.c_str(), m_copies, (copyName(++m_copyCount) + ".aside").c_str()) == 0;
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
    // Whether `file` at `at` is what the command placed there: the file its "will" or "wrote"
    // records name. Another program may have saved a file of its own at that name since (by a
    // rename, or into the same file): that one is not the command's, and keeps its records, by
    // which an undo leaves it and names it.
    const auto placed = [&](const std::string& at, const struct stat& file) {
        const auto wrote = m_wrote.find(at);
        const auto will = m_wills.find(at);
        return (wrote != m_wrote.end() && same(wrote->second, file, kWhole)) ||
               (will != m_wills.end() && willStand(&will->second, file));
    };
    if ((m_wills.count(target) || m_wrote.count(target)) && !placed(target, st))
        return;
    // A folder: what the command put in it, entry by entry, first (a rollback removes or replaces
    // it only while it holds nothing else), then the folder itself, at once. Only the entries the
    // command placed (each recorded before it stood there): one that another program saved into
    // the folder meanwhile is not the command's, and stays.
    if (S_ISDIR(st.st_mode)) {
        std::vector<std::string> folders{target};
        while (!folders.empty()) {
            const std::string at = std::move(folders.back());
            folders.pop_back();
            const Fd fd = kitharbor::safe::OpenFolderForListing(at);
            for (const std::string& entry : fd ? kitharbor::safe::NamesIn(fd.get()) : std::vector<std::string>()) {
                const std::string below = at + "/" + entry;
                struct stat inside {};
                if ((!m_wills.count(below) && !m_wrote.count(below)) ||
                    ::fstatat(fd.get(), entry.c_str(), &inside, AT_SYMLINK_NOFOLLOW) != 0 || !placed(below, inside))
                    continue;
                NoteWrote(below, inside, false);
                if (S_ISDIR(inside.st_mode))
                    folders.push_back(below);
            }
        }
    }
    NoteWrote(target, st, true);
}

void CDorvInstallJournal::NoteWrote(const std::string& path, const struct stat& st, bool atOnce) {
    m_wrote[path] = identityOfStat(st);
    // What the command was about to put there stands there now: the record of what it left
    // there is this one (a file changed since, even with its size and time set back, is not it).
    m_wills.erase(path);
    m_back.erase(path);
    Note(path, "wrote", identityText(st), atOnce);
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
    // What the command wrote into the folder goes, entry by entry; anything else stays, with the
    // folder (the journal's rollback names it). Answers what stays, or empty once it is gone.
    const auto removeOwnFolder = [&]() {
        std::vector<std::string> below;
        const std::string prefix = target + "/";
        for (auto it = m_wrote.lower_bound(prefix); it != m_wrote.end() && it->first.compare(0, prefix.size(), prefix) == 0; ++it)
            below.push_back(it->first);
        for (auto it = m_wills.lower_bound(prefix); it != m_wills.end() && it->first.compare(0, prefix.size(), prefix) == 0; ++it)
            if (!m_wrote.count(it->first))
                below.push_back(it->first);
        bool changed = false;
        return removeOwnTree(target, std::move(below), test, changed);
    };
    struct stat st {};
    if (keeps && standing != Standing::nothing && S_ISDIR(there.st_mode) &&
        ::fstatat(m_copies, kept->second.entry[2].c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode)) {
        // A folder tree kept: it comes back around what stays in the folder there.
        if (!keptAsItWas(st, saved, kept->second.copy.empty() ? Identity() : identityFromText(kept->second.copy)))
            return false;
        removeOwnFolder();
        std::vector<std::string> stays;
        kitharbor::safe::ForgetFolder(target);
        if (!putBackAround(m_copies, kept->second.entry[2], parent.get(), name, kept->second.entry, stays))
            return false;
        if (!stays.empty())
            return true;  // the journal's rollback names what stays
        m_back.insert(target);
        return Note({"back", target});
    }
    if (standing == Standing::untouched || standing == Standing::another)
        return true;
    if (standing == Standing::own && S_ISDIR(there.st_mode)) {
        if (!removeOwnFolder().empty())
            return true;
        standing = Standing::nothing;
    }
    if (!keeps) {
        // Nothing stood there: what the command put there goes.
        kitharbor::safe::ForgetFolder(target);
        return standing == Standing::nothing || kitharbor::safe::RemoveAt(parent.get(), name);
    }
    const std::string& copy = kept->second.entry[2];
    const Identity keptIdentity = kept->second.copy.empty() ? Identity() : identityFromText(kept->second.copy);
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
    m_madeFolders.clear();
    m_unsyncedFolders.clear();
    m_movedSync.reset();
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
    // The command is complete or undone once its journal is gone: memory that has run out must
    // not make it look failed now, so the reserve goes first, and what cannot be removed even
    // then is left to the next run.
    m_reserve.reset();
    try {
        const std::string stem = stemOf(m_name);
        kitharbor::safe::RemoveAt(m_folder, stem + kCopiesSuffix);
        ::unlinkat(m_folder, (stem + kMarkerSuffix).c_str(), 0);
        ::unlinkat(m_folder, (stem + kMarkerSuffix + "-journal").c_str(), 0);
    } catch (const std::bad_alloc&) {
    }
    ::close(m_fd);
    ::close(m_folder);
    m_fd = m_folder = -1;
    ForgetCommand();
}

