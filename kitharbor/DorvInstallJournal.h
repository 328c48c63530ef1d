// The journal of an installation in progress, so that an installation that was cut off (the
// process killed part-way) is found and rolled back by the next run instead of leaving files
// that no database row names.
//
// The journal is written before the installation's first change on disk and names, in order,
// every file and folder the installation is about to write: a path that did not exist, a folder
// it makes, or a path that existed, whose content is first copied beside the journal. An entry
// is on disk (fdatasync) before the change it announces: each at once, or the entries of a
// batch together before the first of the batch's changes. Once the installation's database row
// names its installation file ("record"), the installation is complete; a successful or undone
// installation removes its journal.
//
// A journal names paths to remove and content to write back, so a run acts only on journals
// that no other user can have written or changed. They lie in the machine's installer folder
// (one line below, the Windows path text), a folder every user may add to (made sticky, mode
// 1777), each user's in a folder of their own, "<uid>" (mode 0700), which only that user may
// change; where something else took that name, the user's folder is "<uid>-XXXXXX".
//   C:\ProgramData\Talvo\Kitharbor Nv6\Install Journal
// A folder counts as the user's own only when the user owns it and no one else may write to it;
// it is opened without following links, and everything below it is read, written and removed
// through its descriptor, never again by path. In it: one file "<pid>-XXXXXX.journal" per
// installation, locked (flock) while its process lives, and the saved copies in the folder of
// the same name with ".files". A run rolls back its user's journals that nobody holds: last
// entry first, paths that were new removed, saved copies put back (with their modes and times),
// folders it made removed when empty. A folder of that user's name that is not the user's own,
// and a journal or copies folder in it that is not, is not acted on: it is named in the run's
// message. Journals that an earlier version left in "Configuration\Install Journal" under the
// installer folder are acted on only where that folder and the journal pass the same tests.
//
// Entries, one per line, fields separated by a tab, '%', tab, CR and LF written as %XX:
// "kitharbor install journal 1"; "extension" and "product" (display names); "new", "folder"
// (native paths); "saved" (native path, the name of its copy in the copies folder); "record"
// (the installation file's Windows path text as the database row holds it).
#pragma once

#include <functional>
#include <set>
#include <string>
#include <vector>

class CDorvInstallJournal {
public:
    CDorvInstallJournal() = default;
    // An open journal is left as it is (End was not reached: the next run rolls it back).
    ~CDorvInstallJournal();
    CDorvInstallJournal(const CDorvInstallJournal&) = delete;
    CDorvInstallJournal& operator=(const CDorvInstallJournal&) = delete;

    // Starts the journal of installing `extension` for `product`; false when it cannot be
    // written (the installation must not go on: it could not be rolled back).
    bool Begin(const std::u16string& extension, const std::u16string& product);
    // Announces a write of `path` (a Windows path text): a file or folder that did not exist, or
    // one that did, which is copied first. False when the entry or the copy cannot be written.
    bool WillWrite(const std::u16string& path);
    // Announces the folders that making `folder` (a Windows path text) creates.
    bool WillCreateFolder(const std::u16string& folder);
    // Entries announced from BeginBatch on are written at once and made durable together by
    // EndBatch; the caller starts none of the writes they announce before EndBatch answered true.
    void BeginBatch();
    bool EndBatch();
    // The installation file that the installation's database row will name.
    bool SetRecordPath(const std::u16string& installationFile);
    // The installation is complete or undone: the journal and its copies go.
    void End();

    // The journals' folder (a Windows path text, without a trailing backslash).
    static std::u16string Folder();

    struct Interrupted {
        std::u16string extension, product;
    };
    // Every journal of this user's under Folder() that no process holds: when `recorded` answers
    // true for its record (the database row exists), it is only removed; otherwise it is rolled
    // back. Answers the installations rolled back. A journal whose rollback is not complete is
    // kept for the next run. What was not acted on because it is not this user's alone (a folder,
    // journal or copies folder) is added to `ignored`, as Windows path texts.
    static std::vector<Interrupted> RollBackInterrupted(const std::function<bool(const std::u16string&)>& recorded,
                                                        std::vector<std::u16string>* ignored = nullptr);

private:
    bool Append(const std::vector<std::string>& fields);
    bool Sync();
    bool SaveCopy(const std::string& target, std::string& name);

    int m_folder = -1;  // the user's own journal folder
    int m_fd = -1;      // the journal
    int m_copies = -1;  // its copies folder, once made
    std::string m_name;  // the journal's name in m_folder
    int m_copyCount = 0;
    bool m_batch = false;
    bool m_unsynced = false;
    std::set<std::string> m_announced;  // native paths with an entry already
};
