// Undoing a journal: its entries last first, each path changed only while it holds exactly what
// the command left there (DorvInstallJournalIdentity.h), the kept copies put back, the folders
// of the command's removed entry by entry; and the journals' folders a run rolls back.
#pragma once

#include "kitharbor/DorvInstallJournal.h"
#include "kitharbor/DorvInstallJournalIdentity.h"
#include "kitharbor/zrfc/SafeFolders.h"

#include <sys/stat.h>

#include <functional>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace kitharbor::journal {

using kitharbor::safe::Fd;

// A folder only this user may change: the user's own, and no one else may write to it.
bool ownPrivateFolder(int fd);

// Gives `name` in `folder` the mode, owner and times of a "saved" or "removed-folder" entry's
// fields (from `first` on); what the entry does not hold stays.
void applyAttributes(int folder, const std::string& name, const std::vector<std::string>& f, size_t first);

// Puts back the kept copy `copy` (of `copies`) as `name` in `folder`, in one step over what
// stands there where it can (a file renamed back, or written whole beside and renamed over it);
// then the entry's attributes. The copy must be one this user made, or the very file that stood
// there (its recorded owner's). What stands there stays when the copy cannot be put back whole.
bool putBack(int copies, const std::string& copy, int folder, const std::string& name,
             const std::vector<std::string>& f, bool* elsewhere = nullptr);

// Puts back the kept folder tree `copy` (of `copies`) as `name` in `folder` around what stands
// there (kitharbor::safe::RestoreAround: the tree whole again, nothing there lost; what is not
// the kept tree's is named in `stays`), then the folder's attributes of the entry `f`.
bool putBackAround(int copies, const std::string& copy, int folder, const std::string& name,
                   const std::vector<std::string>& f, std::vector<std::string>& stays);

// The folder of the journals named by a Windows path text, opened without following a link;
// when `make`, made first where missing (mode 0700). Only a folder private to this user
// (platform::mailslot::privateFolderProblem) is answered; `problem` says why another is not.
Fd openPrivateFolder(const std::u16string& text, bool make, std::string& problem);

// A machine-wide folder of journals (earlier versions), opened without following a link in its
// last part.
Fd openShared(const std::u16string& text);

std::u16string machineFolder(const char16_t* below);

// What an undo could not do: a path refused on the way, a folder without room, and the files it
// left as they are, each with why (the file there is not what the command left, or its kept copy
// is missing or not what was kept, or it came into a folder of the command's since).
struct UndoReport {
    std::string refused, room;
    std::vector<std::string> left;  // each said once
    size_t blocking = 0;  // of those, the files there that are not the command's (saved or changed since)
    std::string failed;  // the first path that could not be reached or put back, and why
    // Why the undo did not finish, for the run's message; empty when nothing is named. Where only
    // files that are not the command's stand in the way, it says that moving them away lets it
    // finish.
    std::string text() const {
        if (!refused.empty())
            return refused;
        if (!room.empty())
            return room;
        if (left.empty())
            return failed;
        std::string text = left[0];
        if (left.size() > 1)
            text += "; " + std::to_string(left.size() - 1) +
                    (left.size() == 2 ? " more file is not put back" : " more files are not put back");
        if (blocking == left.size())
            text += left.size() == 1 ? "; once it is moved away, the next run finishes the undo"
                                     : "; once they are moved away, the next run finishes the undo";
        return text;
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
std::string removeOwnTree(const std::string& path, std::vector<std::string> below, const OwnTest& test, bool& changed);

// Whether the file `st` (`name` in `folder`) is the kept copy put back already, though the record
// of that could not be written (the journal's folder had no room left): with the mode, owner and
// modification time of its entry, it is the copy itself renamed there (`copied` false: the copy is
// gone), or a file written whole from the copy `copy` of `copies` (from another file system).
bool isPutBack(const struct stat& st, int folder, const std::string& name, const Saved& saved, int copies,
               bool copied, const struct stat& copy, const Identity& kept);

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
              UndoReport& report);

// Rolls back (or, when complete, removes) the journals in `folder` (`text` its Windows path
// text, `native` its path) that nobody holds. `own`: the user's own folder, where everything is
// the user's; otherwise other users' journals are left to them. `safe`: no other user can
// change the folder's entries; in a folder that is not, the user's journals are not acted on.
void rollBackFolder(int folder, const std::u16string& text, const std::string& native, bool own, bool safe,
                    const std::function<bool(const std::u16string&)>& recorded,
                    const CDorvInstallJournal::CommittedTest& committed,
                    std::vector<CDorvInstallJournal::Interrupted>& rolledBack,
                    const std::function<void(const std::u16string&)>& ignore);

// This user's folders in a machine-wide journals' folder of an earlier version: those of the
// user's names ("<uid>", "<uid>-...") that are the user's own, and the names of the others.
struct UserFolders {
    std::vector<std::pair<std::string, Fd>> own;
    std::vector<std::string> foreign;
};

UserFolders userFolders(int journals);

// Whether no user but root and this one can change the entries of a machine-wide folder: it is
// theirs, and others may not write to it or it is sticky.
bool sharedFolderIsSafe(int folder);

}  // namespace kitharbor::journal
