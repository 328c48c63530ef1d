// Small files written whole or not at all, and read only when they are regular files.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace V3DSDK {

// Makes `bytes` the whole content of the file `path`, all or nothing: they are written into a
// new hidden file beside it (".NAME.saving-" and digits), synced, and that file is renamed over
// the name, after which the folder is synced. A failure (a full disk, a folder that takes no new
// file, a name that is not a regular file: a folder, a FIFO, a device) leaves what the name
// had as it was and no hidden file; false then, and `WholeFileText` says why. The new file is
// held locked until it has the name; such hidden files of this user's that no save holds locked
// (left by saves that were killed) are removed by the next save of the same file. A content of
// more than `most` bytes (the most its readers take) is refused before anything is written.
//
// The new file has its rights before anything is written into it, and never more: a file new
// under its name is made with those of any new file of the user's there (0666 less the umask, or
// the folder's default ACL); a file saved again is made the saver's alone (0600, the ACL its
// folder gives new files limited to that), so that no other user opens it, and is then given
// what of the earlier one the saver may give it: the owner (root gives any), the group (where
// the saver may give that group), the permission bits, the access ACL (system.posix_acl_access)
// entry by entry as it was, and the user's extended attributes (user.*). What it cannot keep it
// gives up without letting more users in than before, and `WholeFileText` says it once: another
// user's file becomes the saver's, other links of the file keep the earlier content, a group
// that cannot be given takes its rights along, an ACL that cannot be set takes the group's rights
// along. No entry is made up and no mask widened: another user's file that becomes the saver's
// is saved only where the saver had its owner's rights already and the file, the saver's now,
// still gives its earlier owner the rights it had, through a group of the file that a login of
// it is given (its own group and those getgrouplist gives its name), an entry it had, or what
// others are given, so that what it keeps ends as they do (its leaving the group, a change of
// the group); else, on every file system, it is not saved: false (root's file aside, whose
// owner's rights hang on no file's). A look-up of the user database that fails (no descriptor
// left, a source that answers with an error) refuses the save with what was asked and its error;
// only an answer that there is no such user or group is taken as one, and a group the database
// knows nothing of is not taken for one the owner is not of where its rights hang on it. A file
// its owner made read-only (no write bit), or that this user may not write, is never written:
// false; nor is another user's file in a folder with the sticky bit, whose name only its owner
// (or the folder's) may replace. A symbolic link at `path` is followed (the file it leads to is written,
// the link stays) only where the system's rule for links in shared folders would follow it: the
// link is this user's, or its folder's owner's, or its folder is not one that all users may
// write with the sticky bit set.
bool WriteFileWhole(const std::string& path, const void* bytes, size_t size, size_t most = SIZE_MAX);

// What the calling thread's last WriteFileWhole said, with the path: why it did not write, or,
// when it wrote, what of the earlier file it could not keep (empty when it kept everything).
const std::string& WholeFileText();

// For a save refused before it reaches WriteFileWhole (an earlier file that cannot be read to be
// updated): `WholeFileText` is then `path` and `why`, not what an earlier save said; false.
bool RefuseWholeFile(const std::string& path, const std::string& why);

// A new file `name` in the folder `dir`, made exclusively with `mode` (less the umask), opened for
// writing and held locked (flock) for as long as the descriptor is open, so that a remover of
// what killed writers left (files of their naming that no one holds locked) tells it from a
// file still being written. -1 when it cannot be made (EEXIST: the name is taken).
int CreateLockedAt(int dir, const std::string& name, mode_t mode);

// A new hidden file in the folder `dir` beside the name `name`: "." NAME "." KIND "-" and random
// digits, made as CreateLockedAt makes it (`mode` 0600 keeps it the user's alone). `made` gets
// its name. -1 when none can be made.
int CreateHiddenBeside(int dir, const std::string& name, const std::string& kind, std::string& made, mode_t mode);

// Writes all `size` bytes to `fd`, going on after interrupted or short writes: false on an error
// (a full disk among them).
bool WriteAll(int fd, const char* data, size_t size);

// Reads up to `size` bytes from `fd`, going on after interrupted or short reads: the bytes that
// came (fewer only at the end of the file or on an error).
size_t ReadUpTo(int fd, void* data, size_t size);

// Opens `path` for reading when it is a regular file (a link to one included), never waiting on
// a FIFO or a device: the descriptor (blocking reads), or -1.
int OpenRegularFileForReading(const std::string& path);

// A descriptor (such as those above give) closed when it goes; -1 for none.
struct Descriptor {
    int fd = -1;
    explicit Descriptor(int f = -1) : fd(f) {}
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor();
};

}  // namespace V3DSDK
