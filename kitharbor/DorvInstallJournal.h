// The journal of a command in progress (an installation, a re-installation, a removal, a disable
// or an enable), so that a command that was cut off (the process killed part-way) is found and
// undone by the next run instead of leaving files that no database row names, or rows whose
// files are gone.
//
// The journal is written before the command's first change on disk and names, in order, every
// file and folder the command is about to change: a path that did not exist, a folder it makes,
// a path that existed (kept beside the journal with its mode, owner and times: a file it removes
// is moved there, as its removal; what it writes over is copied there first), an empty folder it
// removes. An entry is on disk (fdatasync) before the change it announces: each at once, or the
// entries of a batch together before the first of the batch's changes. What a write is about to
// put at a path is recorded just before it stands there (WillStand, told by the file layer), so
// that a kill between a change and the record after it leaves nothing the undo takes for another's.
// What the command then did
// is recorded at once (a kill loses none of it) and made durable with the next entries and before
// the rows are committed: what it put at a path, the copy it moved beside the journal, a kept
// copy it put back. The command's database rows are written in one
// transaction (DBWrapper::BeginOperation) together with one row of a small database beside the
// journal, its marker: whether the marker holds that row tells whether the rows were committed.
// A journal whose rows were committed is only removed; any other is rolled back: last entry
// first, paths that were new removed, kept files put back (with their mode, owner and times),
// folders it made removed when empty, folders it removed made again. SQLite undoes the rows.
//
// A journal names paths to remove and content to write back, so a run acts only on journals no
// other user can have written or changed. They lie in the user's own folder, in the user's
// application data (one line below, the Windows path text), made with mode 0700; a folder that
// is not the user's own, or that another user could move (a folder on the way to it that others
// may write to without the sticky bit, or that another user owns), is not used. Everything below
// the folder is read, written and removed through its descriptor, never again by path, and the
// paths the entries name are walked one folder at a time without following links
// (kitharbor/zrfc/SafeFolders.h).
//   <application data>\Talvo\Kitharbor Nv6\Install Journal
// In it: one file "<pid>-XXXXXX.journal" per command, locked (flock) while its process lives,
// the kept files in the folder of the same name with ".files" and the marker "<pid>-XXXXXX.db".
//
// Journals that earlier versions left (in the machine's "Install Journal\<uid>" folder, or in its
// "Configuration\Install Journal") are rolled back by their user's runs where those folders and
// journals pass the same tests (and the machine's folder belongs to root or to the user); what
// does not is named in the run's message and left as it is.
//
// Entries, one per line, fields separated by a tab, '%', tab, CR and LF written as %XX:
// "kitharbor install journal 5"; "extension" and "product" (display names); "command" (install,
// replace, remove, disable, enable); "installation-file" (the name of the extension's installation
// file, by which a command line names it; not in the journals of earlier builds, which take it for
// an entry of no path and pass it over); "new", "folder",
// "removed-folder" (native paths; the last with mode, owner and group); "saved" (native path,
// the name of its kept file in the copies folder, then mode, owner, group, times, and which file
// it was: "<device>:<inode>", size and change time; then, for a copy made when it was announced,
// the copy's identity); "record" (the installation file's Windows path text as the database row
// holds it). Records: "will" (native path and the identity of the file about to stand there, its
// change time "-": naming a file changes that), "wrote" (native path and the identity of what the
// command put there),
// "kept" (native path and the identity of its copy, moved beside the journal), "back" (native
// path: its kept copy was put back). An identity is five fields: "<device>:<inode>", size,
// modification and change times to the nanosecond, "<uid>:<gid>" (a folder's size and times
// "-": what a folder the command wrote holds is recorded by a "wrote" record of each path below
// it that the command placed there (its "will" record tells), and a rollback removes the entries
// it recorded, deepest first, and the folder once it is empty, or replaces it only then (a folder
// tree kept comes back around what stays there: what the folder lacks of it is copied back); a
// folder the command made stays, and is named, while it holds anything the journal does not
// name; a folder a write makes at or below the path it writes, a tree copied folder by folder, has
// a "folder" entry before it is made and a "will" record once made, and the files told in it
// "will" records of their paths: a rollback of a "folder" entry first removes what is recorded
// below it, each while it is what the command left there). A kept copy is written under a name of
// no meaning (a file of no name, a folder tree with
// ".part") and made durable before it takes its name: a copy under its name is whole. A
// rollback changes a path only while it holds exactly what the command left there: a file it
// never changed (the recorded inode, size, modification time and owner) and one that is not what
// it wrote or was about to write (someone else's, or changed since, or without a "will" or
// "wrote" record; a "will" counts only until the path's next "wrote" record) stay as they are; a
// kept copy goes back only while it is what was kept. Where a file's old version cannot come back
// for that, the rollback says so and the journal stays with its copies for a later run.
// Journals of earlier builds ("kitharbor install journal 4", without "will" records; 3, which did
// not record what a folder holds) are rolled back by the same rules; a journal of a later format
// is left for the build that wrote it, and named. Older ones ("kitharbor install
// journal 2": "wrote" with inode and size only,
// written when the command next wrote entries) are rolled back by that build's rules: without a
// "wrote" record a file of this user's is the command's.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "kitharbor/DorvInstallJournalIdentity.h"
#include "kitharbor/zrfc/SafeFolders.h"

class CDorvInstallJournal {
public:
    CDorvInstallJournal() = default;
    // An open journal is left as it is (End was not reached: the next run rolls it back).
    ~CDorvInstallJournal();
    CDorvInstallJournal(const CDorvInstallJournal&) = delete;
    CDorvInstallJournal& operator=(const CDorvInstallJournal&) = delete;

    // What a command does: install, re-install (replace), remove, disable or enable.
    enum class Command { install, replace, remove, disable, enable };
    // Starts the journal of `command` on `extension` for `product`, whose installation file is
    // named `file` (by which a command line names the extension; recorded when given); false when
    // it cannot be written (the command must not go on: it could not be rolled back). While it is
    // open it is the process's active journal: the install steps announce their changes to it.
    bool Begin(const std::u16string& extension, const std::u16string& product, Command command = Command::install,
               const std::u16string& file = {});
    bool IsOpen() const { return m_fd >= 0; }
    // The journal of the running command, or null.
    static CDorvInstallJournal* Active();

    // Announces a write of `path` (a Windows path text): a file or folder that did not exist, or
    // one that did, which is kept first. False when the entry or the kept copy cannot be written,
    // or when the path is refused (a link on the way, a pipe or device where a file belongs).
    bool WillWrite(const std::u16string& path);
    // Announces the removal of `path`: a file (kept by Remove, which moves it beside the
    // journal), a folder tree (copied now), an empty folder (only named, made again by a
    // rollback). `present`, when given, tells whether anything stood at `path` (nothing to
    // remove when not; a path announced before counts as present).
    bool WillRemove(const std::u16string& path, bool* present = nullptr);
    // Removes the file `path` announced by WillRemove (announcing it first when it was not) by
    // moving it beside the journal, once its entry is on disk. False when it cannot.
    bool Remove(const std::u16string& path);
    // Takes the folder tree at `path`, which this journal keeps (a copy made when it was announced
    // for a write), away in one step, into the copies folder (it goes with them), once its entry
    // is on disk: a cut leaves the tree whole or gone, and an undo puts the kept copy back. False
    // with errno EXDEV where the copies lie on another file system (the caller removes the tree
    // itself then); false otherwise when it cannot.
    bool SetAside(const std::u16string& path);
    // Tells that the command put the file or folder at `path` (announced by WillWrite) in place,
    // recording its whole identity at once: a rollback removes or replaces only exactly that,
    // never what someone else put there or changed since. Called after the last change the
    // command makes to it. Memory that runs out on the way lets go of the journal's reserve and
    // the record is tried once more: without it the file would stay after the undo as someone
    // else's (std::bad_alloc when even that fails).
    void Wrote(const std::u16string& path);
    // Whether `path` is a file announced for removal that Remove has not moved yet.
    bool MovesOnRemoval(const std::u16string& path) const;
    // Announces the folders that making `folder` (a Windows path text) creates.
    bool WillCreateFolder(const std::u16string& folder);
    // Entries announced from BeginBatch on are written at once and made durable together by
    // EndBatch; the caller starts none of the changes they announce before EndBatch answered true.
    void BeginBatch();
    bool EndBatch();
    // Makes every entry and record written so far durable (before the command's rows are
    // committed); false when it cannot.
    bool Flush();
    // Makes the files the command copied in from another file system durable: one sync of each
    // file system (before the command's rows are committed); false when one fails, there or in the
    // background since the command began (ResourceFailure names a file system without room,
    // SyncFailure any file system that failed).
    bool SyncMoved();
    // The first sync of the command that failed: of the files it moved in (SyncMoved), or of the
    // journal itself, its kept copies or its folder (or a copy that could not be kept for an I/O
    // error). A journal whose sync failed makes nothing durable any more (what that sync should
    // have made durable may never reach the disk, and a later sync would not tell): every call
    // that makes entries durable fails from then on, so the command fails and is undone. Empty
    // while none failed; kept until the next Begin.
    const std::string& SyncFailure() const { return m_syncFailure; }
    // Whether this journal keeps what stood at `path` before the command (a Windows path text).
    bool Keeps(const std::u16string& path) const;
    // Puts back what stood at `path` before the command (a step's undo); false when nothing is
    // kept for it or it cannot be put back.
    bool PutBack(const std::u16string& path);
    // The installation file that the command's database row will name.
    bool SetRecordPath(const std::u16string& installationFile);
    // The native path of the command's marker database (DBWrapper::BeginOperation).
    std::string MarkerPath() const;
    // Undoes every change announced so far (the command failed after its steps were committed).
    // False when something could not be put back (UndoFailure says why, when it can).
    bool RollBack();
    const std::string& UndoFailure() const { return m_undoFailure; }
    // The command is complete or undone: the journal, its kept files and its marker go.
    void End();
    // The command's undo could not finish: the journal, its kept files and its marker stay as
    // they are for the next run, which tries again; this object lets go of them.
    void Detach();
    // What the last failed call refused, when it refused a path (kitharbor::safe::LastRefusal).
    const std::string& Refusal() const { return m_refusal; }

    // Called just before a file takes `name` in `folder`, or gets another modification time
    // (kitharbor::safe::SetNamingObserver): when it is the path the command announced last for a
    // write, what will stand there (`file`, but for its change time) is recorded first ("will"),
    // so that an undo cut off from the record after it still knows the file as the command's.
    // `unsynced`: its file system is made durable by SyncMoved. False when it cannot be recorded.
    bool WillStand(int folder, const std::string& name, const struct stat& file, bool unsynced);

    // The journals' folder (a Windows path text, without a trailing backslash).
    static std::u16string Folder();

    struct Interrupted {
        std::u16string extension, product;
        Command command = Command::install;
        // Empty when it was undone; else why it could not be (a path refused on the way, a
        // folder without room): the journal is kept for a later run.
        std::string notUndone;
        // Its rows had been committed: the command was complete but for removing its kept files.
        bool finished = false;
        // Left by a command of this run (KeepWaiting), not found cut off by its start.
        bool thisRun = false;
        // The name of the extension's installation file, by which a command line names it (empty
        // for a journal of an earlier build, which did not record it).
        std::u16string file;
    };
    // Whether a journal's rows were committed, by its marker database (`known` false when that
    // cannot be told: the journal is kept for a later run).
    using CommittedTest = std::function<bool(const std::string& marker, bool& known)>;
    // Every journal of this user's that no process holds: a journal whose command was committed
    // (the marker says so; for a journal of an earlier version, `recorded` answers true for its
    // record) is only removed, and answered as finished; any other is rolled back. Answers the
    // commands rolled back or finished, and those whose rollback could not finish (kept for the
    // next run, with the cause: a refused path, a folder without room). What was not acted on
    // because it is not this user's alone (a folder, journal or copies folder) is added to
    // `ignored`, as Windows path texts.
    static std::vector<Interrupted> RollBackInterrupted(const std::function<bool(const std::u16string&)>& recorded,
                                                        const CommittedTest& committed,
                                                        std::vector<std::u16string>* ignored = nullptr);

    // A command of `extension` for `product` whose journal the last RollBackInterrupted kept
    // (it could not be undone yet), or null. Until it is undone no other command changes that
    // extension there: it would change what the undo waits for (a file the user saved into a
    // folder of the command's, say), and the undo would then act on that command's files.
    static const Interrupted* Waiting(const std::u16string& extension, const std::u16string& product);
    // The same for the extension whose installation file is `file` (letter case aside).
    static const Interrupted* WaitingFile(const std::u16string& file, const std::u16string& product);
    // A command of this run detached its journal for the next run (Detach): it waits like one the
    // start found, until this process ends.
    static void KeepWaiting(const Interrupted& command);
    // Whether a command for `product` waits (Waiting): the files its journal names must stay as
    // it left them, or its undo would take them for someone else's.
    static bool WaitingFor(const std::u16string& product);

    // The journal reader on its own (its fuzz target): parses `content` as a journal and rolls
    // its entries back with the kept copies of `copies`, acting only on paths below `within`.
    // Answers whether it was a journal.
    static bool RollBackText(const std::string& content, int copies, const std::string& within);

private:
    // The native path an entry names for a Windows path text (translated once per command).
    std::string NativeOf(const std::u16string& path) const;
    bool Append(const std::vector<std::string>& fields);
    // A record of what the command did (wrote, kept, put back), written to the journal at once
    // (or, when not `atOnce`, with the next one or the next entries); one of `kind` for `path`
    // with an identity (identityText).
    bool Note(const std::vector<std::string>& fields, bool atOnce = true);
    bool Note(const std::string& path, const char* kind, const std::string& identity, bool atOnce = true);
    bool WriteNotes(bool atOnce);
    // Records the identity of the kept copy of `target`, which Remove moved beside the journal
    // (a moved file's record may wait: without it the copy is known as the file that stood there;
    // a copy's is written `atOnce`).
    struct KeptFile;
    bool NoteKept(const std::string& target, KeptFile& kept, bool atOnce = false);
    bool Sync();
    // Notes a failed sync of the journal (errno) as the command's SyncFailure; answers false.
    bool SyncFailed();
    // WillWrite (`removal` false) and WillRemove: the entry of `path` once per command.
    bool WillChange(const std::u16string& path, bool removal);
    bool Keep(const std::string& target, bool removal);
    bool Refused();
    // A copy of `target` that could not be kept (errno): its cause noted; answers false.
    bool KeepFailed(const std::string& target);
    // Forgets what the ended or detached command announced, kept and wrote.
    void ForgetCommand();
    void RecordWrote(const std::u16string& path);
    // The "wrote" record of `path`, the file `st`; the "will" records before it no longer count.
    void NoteWrote(const std::string& path, const struct stat& st, bool atOnce);

    // Address space held from Begin on for what the command must still do once memory has run
    // out: the last record of what it wrote, and its undo.
    static constexpr size_t kReserve = size_t{2} << 20;
    std::unique_ptr<char[]> m_reserve;

    int m_folder = -1;  // the user's own journal folder
    int m_fd = -1;      // the journal
    int m_copies = -1;  // its copies folder, once made
    std::string m_folderPath;  // the folder's native path
    std::string m_name;        // the journal's name in m_folder
    int m_copyCount = 0;
    bool m_batch = false;
    bool m_unsynced = false;       // entries written since the last sync
    bool m_notesUnsynced = false;  // records written since the last sync
    bool m_copiesUnsynced = false;
    bool m_copiesUnsyncedData = false;  // copies made without a sync of their own (syncfs)
    dev_t m_copiesDevice = 0;           // the file system of the copies folder
    bool m_absent = false;  // the last path Keep looked at for a removal had nothing there
    std::string m_pending;  // entries of the batch, written when it ends
    std::string m_notes;    // "wrote" entries, written with the next entries (no sync of their own)
    std::string m_undoFailure;
    std::set<std::string> m_announced;               // native paths with an entry already
    // A path whose old file is kept: its "saved" entry, and the identity of its copy once known.
    struct KeptFile {
        std::vector<std::string> entry;
        std::string copy;
    };
    std::map<std::string, KeptFile> m_kept;
    std::map<std::string, kitharbor::journal::Identity> m_wrote;  // native path -> what its "wrote" record holds
    std::map<std::string, std::vector<kitharbor::journal::Identity>> m_wills;  // native path -> its "will" records
    std::string m_expected;  // the path the command announced last for a write
    // The folders made at m_expected or below it since (device and inode -> native path).
    std::map<std::pair<dev_t, ino_t>, std::string> m_madeFolders;
    // A folder of each file system that files were copied into from another, not yet durable.
    std::map<dev_t, kitharbor::safe::Fd> m_unsyncedFolders;
    // Syncs those file systems in the background from one batch to the next (SyncMoved waits).
    void StartSyncingMoved();
    void WaitForSyncer();
    std::thread m_syncer;
    // What the background syncs found: `done` once the one under way has synced its folders; the
    // first failure of any (its file system and error), kept for SyncMoved, as the kernel tells a
    // write-back error only once to the descriptor the background sync shares with the folder's.
    struct MovedSync {
        std::atomic<bool> done{false};
        dev_t device = 0;
        int error = 0;
    };
    std::shared_ptr<MovedSync> m_movedSync;
    std::string m_syncFailure;
    std::set<std::string> m_back;  // native paths whose kept copy PutBack put back
    std::set<std::string> m_toMove;  // files announced for removal, kept when Remove moves them
    std::set<std::string> m_copiedBefore;  // of those, the ones copied when announced
    mutable std::unordered_map<std::u16string, std::string> m_natives;
    std::string m_refusal;
};
