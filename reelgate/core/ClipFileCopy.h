// Copying a clip's files into a folder as one: every file is written under a hidden name of its
// own beside the name it is to take, and the files take their names only when all of them are
// whole. A copy replaces the clip of the same name that the folder held before whole: that
// clip's files beyond the new one's go too.
//
// Every hidden name of one copy holds the copy's token (random digits): ".NAME.copy-TOKEN" is
// the copy's record while it is written (made first, held locked while the copy lives),
// ".NAME.copy-TOKEN.new" each file written, ".NAME.copy-TOKEN.aside" where an earlier file of
// the clip is put aside, ".NAME.copy-TOKEN.clip" the record standing.
//
// Naming the files takes one call a name, so it is journalled: before the first name changes, a
// record of every change it is about to make (which name each new file takes, which earlier file
// it replaces, and each file's identity: device, inode, size, modification time, owner) is
// written whole, owner-only and synced, and linked to its own name; its name in writing goes just
// before the first name of the clip changes, so other users, who may not read the record, can
// tell that the names are still the earlier clip's. The record standing means the names are not
// yet settled:
// a copy that cannot finish (a refused rename) undoes the changes from it, and a copy that is
// killed leaves it to the next copy into that folder, the next question where to copy into it,
// or the next open of a clip there, which undo them the same way (`RemoveCopyLeftovers`).
// Removing the record is the moment the new clip has its names; only then do the earlier files
// put aside go. So whatever moment a copy stops, the clip's names hold the earlier clip whole or
// the new one whole once that folder is next passed, and a file put aside is never removed while
// its copy's record stands.
//
// A record names only plain names of its own folder, reached from the folder's descriptor without
// following a link, and only regular files that are what it says (their identity); a pass settles
// only this user's records that no other user may write; another user's record, and a record that
// names anything else, is left, and said. A record of the earlier format (hidden names of their
// own, files told by inode alone) is settled where that is safe, and keeps the hidden files it
// names while it stands. The folder is locked (flock) while names change, so an open never sees
// a copy under way; a lock another user holds delays a copy (once) or an open only a short while.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace reelgate {

// Whether a file name is one a copy gives what it writes or puts aside (a dot, a name, ".copy-",
// digits, and ".new", ".aside", ".clip" or nothing).
bool IsCopyName(const std::string& name);

// Whether a file name is that of a copy's record of the names it changes (".clip" at its end).
bool IsCopyRecordName(const std::string& name);

// What a pass, a copy or an open had to leave as it was, or waited for, in words for the user:
// each a sentence naming the file or lock and why.
using Said = std::vector<std::string>;

// Settles what copies killed in `folder` left: the names a killed copy of this user's was
// changing are put back as its record says (the earlier clip whole again), and the files left
// under hidden names are removed: regular files of a copy's naming, owned by this process's
// user, that no copy holds locked and no standing record needs. The number of files removed;
// what it left, and why, goes to `said`.
size_t RemoveCopyLeftovers(const std::filesystem::path& folder, Said* said = nullptr);

// The hosts that choose a copy destination in a folder (selector 56) choose one at a time: each
// holds the folder locked (flock) while it chooses. `Held` is false where it cannot be locked.
class ChoosingLock {
public:
    explicit ChoosingLock(const std::filesystem::path& folder);
    ~ChoosingLock();
    ChoosingLock(const ChoosingLock&) = delete;
    ChoosingLock& operator=(const ChoosingLock&) = delete;
    bool Held() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

// Whether the name of `folder`, a folder that a copy killed while it wrote left, is free again:
// the hidden files that copy left go (RemoveCopyLeftovers), and a folder that held nothing else
// goes too while `lock` of its parent is held (so no other host made it a moment ago).
bool ReclaimLeftFolder(const std::filesystem::path& folder, const ChoosingLock& lock, Said* said = nullptr);

// The results of a failed copy (selector 51): a source that cannot be read; a folder that
// cannot take the files, or a copy that was stopped.
inline constexpr int32_t kResultCopyFailed = 21;
inline constexpr int32_t kResultCopyRefused = 22;

// Copies `files` into `folder` under their own names, all or none, in place of the clip that
// held those names: the files of the folder for which `replaced` is true (given a name) go too
// when the copy goes through. `progress` is told the file's index and the fraction of it done;
// false from it stops the copy. 0, 21 when a source cannot be read, 22 when the folder cannot
// take the files or the copy was stopped; why, and what it waited for, goes to `said`.
int32_t CopyFilesInto(const std::vector<std::filesystem::path>& files, const std::filesystem::path& folder,
                      const std::function<bool(size_t file, double fraction)>& progress,
                      const std::function<bool(const std::string& name)>& replaced = {}, Said* said = nullptr);

// Whether `name` is one of the names a clip whose file is named `clip` has: its numbered parts
// (A001_C002_0101XY_001.V3D has A001_C002_0101XY_002.V3D and so on: the same name but for a part
// number of the same width), or that name alone where it has no part number.
bool IsPartOfClip(const std::string& name, const std::string& clip);

// Held while a clip is opened: the names of the clip's folder held still (no copy names its files
// there meanwhile), after what a killed copy of this user's left there was settled. `Ready` is
// false, with `Why`, where a record still stands on the clip's names that this user cannot
// settle (another user's, or a damaged one) and the clip may be half-copied: another user's
// record that still has its name in writing too (its copy changed none of the clip's names yet)
// leaves the clip under its names whole, and the clip is opened.
class ClipOpening {
public:
    explicit ClipOpening(const std::filesystem::path& clip);
    ~ClipOpening();
    ClipOpening(const ClipOpening&) = delete;
    ClipOpening& operator=(const ClipOpening&) = delete;
    bool Ready() const { return why_.empty(); }
    const std::string& Why() const { return why_; }

private:
    int fd_ = -1;
    std::string why_;
};

// Tests only: a function called before each change of a name while a copy names its files
// (the record's link into place, each exchange or rename, each removal), with what it is
// about to do; false from it makes that call fail as a file system that refuses it would
// (EINVAL), so the fallback for file systems without exchanging renames, and a rename refused
// half-way, can be reached. Null for none.
enum class NameChange { kRename, kExchange, kRemove, kLink };
void SetNameChangeSeamForTesting(std::function<bool(NameChange, const std::string& from, const std::string& to)> seam);

}  // namespace reelgate
