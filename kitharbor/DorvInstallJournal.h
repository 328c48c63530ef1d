// The journal of an installation in progress, so that an installation that was cut off (the
// process killed part-way) is found and rolled back by the next run instead of leaving files
// that no database row names.
//
// The journal is written before the installation's first change on disk and names, in order,
// every file and folder the installation is about to write: a path that did not exist, a folder
// it makes, or a path that existed, whose content is first copied beside the journal. Each
// entry is on disk (fdatasync) before the change it announces. Once the installation's database
// row names its installation file ("record"), the installation is complete; a successful or
// undone installation removes its journal.
//
// Journals lie in the machine's installer folder
// ("...\Talvo\Kitharbor Nv6\Configuration\Install Journal"), one file "<pid>-XXXXXX.journal"
// per installation, locked (flock) while its process lives, with its copies in the folder of the
// same name with ".files". A run rolls back only its user's own journals that nobody holds: last
// entry first, paths that were new removed, saved copies put back, folders it made removed when
// empty.
//
// Entries, one per line, fields separated by a tab, '%', tab, CR and LF written as %XX:
// "kitharbor install journal 1"; "extension" and "product" (display names); "new", "folder"
// (native paths); "saved" (native path, its copy); "record" (the installation file's Windows
// path text as the database row holds it).
#pragma once

#include <filesystem>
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
    // The installation file that the installation's database row will name.
    bool SetRecordPath(const std::u16string& installationFile);
    // The installation is complete or undone: the journal and its copies go.
    void End();

    // The journals' folder (a Windows path text, without a trailing backslash).
    static std::u16string Folder();

    struct Interrupted {
        std::u16string extension, product;
    };
    // Every journal under Folder() that no process holds: when `recorded` answers true for its
    // record (the database row exists), it is only removed; otherwise it is rolled back. Answers
    // the installations rolled back. A journal whose rollback is not complete is kept for the
    // next run.
    static std::vector<Interrupted> RollBackInterrupted(const std::function<bool(const std::u16string&)>& recorded);

private:
    bool Append(const std::vector<std::string>& fields);

    int m_fd = -1;
    std::filesystem::path m_file;
    std::filesystem::path m_copies;
    int m_copyCount = 0;
    std::set<std::filesystem::path> m_announced;  // paths with an entry already
};
