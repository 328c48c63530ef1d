// Copying a clip's files into a folder as one: every file is written under a hidden name of its
// own beside the name it is to take (".NAME.copy-" and random digits), and the files take their
// names only when all of them are whole. A copy that fails (a full disk, an unreadable source, a
// host that stops it) or is killed leaves no file of the clip under the clip's names, and the
// files that had those names as they were.
//
// A hidden file is locked (flock) by the process that writes it for as long as it exists, so
// the hidden files of a copy that was killed are told from those of a copy still running: the
// next copy into that folder, or the next question where to copy into it, removes them
// (`RemoveCopyLeftovers`): only files of that naming, of our user, that nobody holds locked.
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

// Removes from `folder` the files a copy left under hidden names when it was killed: regular
// files of that naming, owned by this process's user, that no copy holds locked. The number
// removed.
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

// Copies `files` into `folder` under their own names, all or none. `progress` is told the file's
// index and the fraction of it done; false from it stops the copy. 0, 21 when a source cannot
// be read, 22 when the folder cannot take the files or the copy was stopped.
int32_t CopyFilesInto(const std::vector<std::filesystem::path>& files, const std::filesystem::path& folder,
                      const std::function<bool(size_t file, double fraction)>& progress);

}  // namespace reelgate
