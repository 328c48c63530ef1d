// Copying a clip's files into a folder as one: every file is written under a hidden name of its
// own beside the name it is to take (".NAME.copy-" and random digits), and the files take their
// names only when all of them are whole. A copy replaces the clip of the same name that the
// folder held before whole: that clip's files beyond the new one's go too.
//
// Naming the files takes one call a name, so it is journalled: before the first name changes, a
// record of every change it is about to make (which hidden file takes which name, where each
// earlier file of the clip is put aside, and each file's identity) is written whole under a
// hidden name (".NAME.copy-DIGITS.clip") and synced. The record standing means the names are
// not yet settled: a copy that cannot finish (a refused rename) undoes the changes from it, and
// a copy that is killed leaves it to the next copy into that folder, or the next question where
// to copy into it, which undoes them the same way (`RemoveCopyLeftovers`). Removing the record
// is the moment the new clip has its names; only then do the earlier files put aside go. So
// whatever moment a copy stops, the clip's names hold the earlier clip whole or the new one
// whole once that folder is next passed, and a file put aside is never removed while its clip
// is not whole at its names.
//
// A hidden file is locked (flock) by the process that writes it for as long as it exists, and
// the folder is locked while names change, so the hidden files of a copy that was killed are
// told from those of a copy still running: the next pass removes only files of that naming, of
// our user, that nobody holds locked and no standing record names.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace reelgate {

// The hidden name beside `final` that a copy writes to: ".NAME.copy-" and the digits of `token`.
std::filesystem::path CopyingName(const std::filesystem::path& final, uint64_t token);

// Whether a file name is of that form (a dot, a name, ".copy-" and digits only).
bool IsCopyingName(const std::string& name);

// Whether a file name is that of a copy's record of the names it changes (a copying name and
// ".clip").
bool IsCopyRecordName(const std::string& name);

// Settles what copies killed in `folder` left: the names a killed copy was changing are put
// back as its record says (the earlier clip whole again), and the files left under hidden names
// are removed: regular files of that naming, owned by this process's user, that no copy holds
// locked and no standing record names. The number of files removed.
size_t RemoveCopyLeftovers(const std::filesystem::path& folder);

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
bool ReclaimLeftFolder(const std::filesystem::path& folder, const ChoosingLock& lock);

// The results of a failed copy (selector 51): a source that cannot be read; a folder that
// cannot take the files, or a copy that was stopped.
inline constexpr int32_t kResultCopyFailed = 21;
inline constexpr int32_t kResultCopyRefused = 22;

// Copies `files` into `folder` under their own names, all or none, in place of the clip that
// held those names: the files of the folder for which `replaced` is true (given a name) go too
// when the copy goes through. `progress` is told the file's index and the fraction of it done;
// false from it stops the copy. 0, 21 when a source cannot be read, 22 when the folder cannot
// take the files or the copy was stopped.
int32_t CopyFilesInto(const std::vector<std::filesystem::path>& files, const std::filesystem::path& folder,
                      const std::function<bool(size_t file, double fraction)>& progress,
                      const std::function<bool(const std::string& name)>& replaced = {});

// Tests only: a function called before each change of a name while a copy names its files
// (the record's rename into place, each exchange or rename, each removal), with what it is
// about to do; false from it makes that call fail as a file system that refuses it would
// (EINVAL), so the fallback for file systems without exchanging renames, and a rename refused
// half-way, can be reached. Null for none.
enum class NameChange { kRename, kExchange, kRemove };
void SetNameChangeSeamForTesting(std::function<bool(NameChange, const std::string& from, const std::string& to)> seam);

}  // namespace reelgate
