// Paths walked from their root one folder at a time, without following a link.
//
// The installer writes, removes and reads below folders that other users may change: a host's
// folders, the machine-wide store and flag folders (open to a group), the journals of cut-off
// installations. A link planted in place of one of those folders must not lead a write, a
// removal or a read somewhere else, and a pipe planted in place of a file must not hold the
// process. So a path is opened from its root (the shell root of the drives, or the known folder
// it lies in, such as the home or the temporary folder, whose own paths are taken as the
// environment gives them) one part at a time with O_NOFOLLOW, and every change is made with the
// *at calls on the folder reached that way. A part that is a link, and a file that is not a
// regular file or folder (a pipe, a device, a socket), are refused; the refusal names the part
// and what it is (LastRefusal). A file where a folder belongs only fails the walk (ENOTDIR).
//
// Within a FolderScope the folders reached last are kept open and reused (so walking costs once
// per folder, not once per file). A kept folder is used only while its path still leads to it
// (the same device and inode, checked at each use, the path opened again without following a
// link): one removed since is walked to again; one moved since (renamed, a link or another
// folder put in its place) is refused, and so is every path through it for the rest of the
// scope: what the command did in it no longer lies where its paths say. A scope keeps a bounded number
// of folders (the ones used last), and a walk holds two descriptors at a time and takes one step
// per part of its path, whatever the number and depth of the folders: a path longer than the
// system takes (PATH_MAX) is refused.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <climits>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace kitharbor::safe {

// The longest path the system takes (PATH_MAX with its terminating NUL): no path of a command's
// is longer, so a longer one (in a journal written by hand, in a package) is refused before it
// is walked.
constexpr size_t kLongestPath = PATH_MAX - 1;

// A descriptor closed when it goes; or one shared with the folders a FolderScope keeps open,
// which stays open while the scope or any Fd sharing it holds it.
class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    // `fd`, kept open by `holder` (which closes it when the last sharer lets go).
    static Fd Shared(std::shared_ptr<const void> holder, int fd) {
        Fd shared(fd);
        shared.holder_ = std::move(holder);
        return shared;
    }
    ~Fd() { reset(); }
    Fd(Fd&& other) noexcept : fd_(other.fd_), holder_(std::move(other.holder_)) { other.fd_ = -1; }
    Fd& operator=(Fd&& other) noexcept {
        if (this != &other) {
            reset();
            fd_ = other.fd_;
            holder_ = std::move(other.holder_);
            other.fd_ = -1;
        }
        return *this;
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    // The descriptor, now the caller's to close (a shared one is duplicated first).
    int release();
    void reset(int fd = -1);
    explicit operator bool() const { return fd_ >= 0; }

private:
    int fd_;
    std::shared_ptr<const void> holder_;  // set: fd_ is shared, not this object's to close
};

// The folder that holds the last part of `native` (an absolute path), reached from its root
// (an O_PATH descriptor, good for the *at calls), and that part in `name`. Invalid, with errno
// set, when a part on the way is missing (ENOENT), a link (ELOOP) or not a folder (ENOTDIR), or
// when the path is longer than a path can be (ENAMETOOLONG, a refusal).
Fd OpenParent(const std::filesystem::path& native, std::string& name);
Fd OpenParent(const std::string& native, std::string& name);
// The folder `native` itself (O_PATH), reached the same way.
Fd OpenFolder(const std::filesystem::path& native);
// The folder `native` opened for listing (O_RDONLY).
Fd OpenFolderForListing(const std::filesystem::path& native);
// The names in the folder `native` (a link to one is not followed), without "." and "..", added
// to `names`. Listed with readdir, so that memory running out throws std::bad_alloc (a step of a
// directory_iterator that runs out ends the program). False, errno set, when the folder cannot
// be opened or listed whole.
bool ListNames(const std::filesystem::path& native, std::vector<std::string>& names);
// `native` opened with `flags` (O_NOFOLLOW and O_CLOEXEC are added; the open never waits on a
// pipe): only a regular file, or a folder when `folderToo` (else EISDIR). Anything else is
// refused (errno EINVAL, or ENXIO for a pipe opened for writing).
Fd OpenFile(const std::filesystem::path& native, int flags, mode_t mode = 0, bool folderToo = false);

// What the last refused walk or open of this thread refused, as a sentence part naming the path:
// "\"/x/Ext\" is a link", "\"/x/a.js\" is not a regular file or folder"; empty when the last
// failure was no refusal (a missing file, a denied access).
const std::string& LastRefusal();
// Clears it (before an operation whose refusal is to be reported).
void ClearRefusal();
// Whether the last failed call was such a refusal: an elevated helper must not be asked to do
// it instead.
inline bool WasRefused() { return !LastRefusal().empty(); }

// Whether `native` is absolute and in normal form already (no empty, "." or ".." part, no
// trailing slash, no NUL): lexically_normal would give it back unchanged. The walks refuse a
// path with a NUL (EINVAL).
bool IsNormalAbsolute(std::string_view native);

// Writes all `size` bytes to `fd` (again after an interruption); false on a write error.
bool WriteAll(int fd, const void* data, size_t size);
// Copies what `in` holds from its current position to its end into `out`.
bool CopyData(int in, int out);

// Six letters or digits for a fresh name (from getrandom; a mix of the clock and the process id
// where that fails).
std::string RandomName();

// ---- within a folder reached (any descriptor of it), never following a link ----
// Whether `name` names an entry of a folder: not empty, ".", "..", and without "/" or NUL (a
// NUL would end the name the system sees). The calls below refuse any other (EINVAL).
bool IsPlainName(std::string_view name);
// The names in `folder`, without "." and "..".
std::vector<std::string> NamesIn(int folder);
// Removes `name` of `folder` with everything below it: nothing a link points to is touched.
// What kept an entry from going is the cause (errno; for want of descriptors or memory also
// ResourceFailure, naming the folder), not the "not empty" of the folders above it; the other
// entries still go.
//
// RemoveAt and CopyAt walk a tree depth first and hold a few descriptors (the deepest folders
// entered) whatever its depth. A folder above them is opened again from the one below it when the
// walk comes back up, and used only while it is the folder the walk entered (the same device and
// inode); one that is not (the tree was moved under the walk, by another user) stops the walk,
// which fails with ESTALE, refusing that folder by its path (LastRefusal).
bool RemoveAt(int folder, const std::string& name);
// Writes the file `name` in `folder` whole or not at all: `fill` writes the content into a file
// of no name in that folder (O_TMPFILE; where the file system has none, one of a fresh name
// beside), which is made durable (fsync) when `durable` and only then named `name` - replacing
// what stands there in one step when `replace`, else failing with EEXIST. A failure or a kill
// part-way leaves nothing under `name` and what stood there as it was. errno tells why it failed.
bool WriteFileAt(int folder, const std::string& name, const std::function<bool(int out)>& fill, bool replace,
                 bool durable);
// How CopyAt copies. `keep`: into a folder of this user's that keeps it (any owner's entry is
// copied, the owner keeps reading it, every file and folder made is durable). `keepUnsynced`: the
// same, but nothing is made durable (the caller makes many copies durable at once, syncfs).
// Otherwise a copy back out of such a folder: only entries this user owns, with their modes as
// they are.
enum class CopyKind { keep, keepUnsynced, restore };
// Copies `name` of `from` (a file, a folder tree or a symbolic link) as `to` in `into`, with
// its modes and modification times; devices, pipes and sockets are not copied. What it answers
// true for is there whole under `to` (a file through WriteFileAt; a tree under a name of its own
// until it is complete); on failure nothing is left under `to`.
bool CopyAt(int from, const std::string& name, int into, const std::string& to, CopyKind kind);
// Puts the folder tree `name` of `from` (a kept copy of this user's) back as `to` in `into`
// around what stands there, so that the tree holds the kept one whole and nothing there is lost:
// a folder of this user's there is kept (given the kept folder's mode and times) and what it
// lacks of the kept one is copied into it (as CopyAt restores); an entry there that the kept one
// holds alike (a file of the same content, a link to the same place) stays as it is. Any other
// entry there (one the kept folder does not hold, or holds otherwise, or a folder not this user's)
// stays too, and its path below `to` is added to `stays` (empty: `to` itself). Where nothing
// stands at `to` the tree is copied whole. False when something could not be copied (errno).
bool RestoreAround(int from, const std::string& name, int into, const std::string& to, std::vector<std::string>& stays);
// Whether the open files `a` and `b` hold the same bytes.
bool SameContent(int a, int b);

// Moves the file `name` of `from` to `to` in `into`: renamed where both lie on one file system;
// else (a regular file only) copied whole under `to` through WriteFileAt, made durable first when
// `durable`, and only then removed from `from` (a move that cannot remove it takes the copy
// back and fails). `replace`: what stands at `to` is replaced in one step, else EEXIST.
bool MoveFileAt(int from, const std::string& name, int into, const std::string& to, bool replace, bool durable);
// Writes a copy of the regular file `source` (open, of status `st`) as `to` in `into` through
// WriteFileAt, with its mode and modification time: the one way a file crosses file systems,
// for a move and for putting a kept copy back.
bool CopyFileWhole(int source, const struct stat& st, int into, const std::string& to, bool replace, bool durable);

// ---- what will stand at a name, told before it stands there ----
// Told just before a file takes `name` in `folder` (WriteFileAt, MoveFileAt) or is given another
// modification time (`file` is its status as it will be then, but for its change time), so that a
// journal can record what will stand there before it does. `unsynced`: the file is a copy from
// another file system that is not yet on the disk, and its source is about to go (the observer
// makes its file system durable before it lets the change go). A folder (CDorvOS::CreateDirectory)
// is told twice: before it is made, with its type alone (`file.st_ino` 0), and once made, with
// its status. False stops the change, which fails. One observer per process (the install journal
// while a command runs); null: none.
using NamingObserver = bool (*)(int folder, const std::string& name, const struct stat& file, bool unsynced);
void SetNamingObserver(NamingObserver observer);
bool HasNamingObserver();
// Tells the observer (true when there is none).
bool TellNaming(int folder, const std::string& name, const struct stat& file, bool unsynced);

// ---- a change that failed for want of room, descriptors or memory ----
// Notes that a write or an open at `path` (a native path) failed with `error` when that is want of
// what a command cannot get more of while it runs: room (ENOSPC, EDQUOT), descriptors (EMFILE,
// ENFILE) or memory (ENOMEM). ResourceFailure then names it: "\"/x/Ext\" has no room left (No space
// left on device)", "\"/x/Ext/a/b\" cannot be opened (Too many open files)"; empty when the last
// failure of this thread noted was no such failure. ResourceError is its errno (0 when none).
// ClearResourceFailure forgets it (before an operation whose failure is to be reported).
void NoteResourceFailure(const std::string& path, int error);
// Notes that an allocation failed on this thread (the program's new handler calls it; it allocates
// nothing): ResourceFailure then says "the installer has run out of memory" when it names nothing
// else, even where the failed step swallowed the exception.
void NoteAllocationFailure() noexcept;
// Whether an allocation failed on this thread since ClearResourceFailure.
bool AllocationFailed() noexcept;
const std::string& ResourceFailure();
int ResourceError();
// The native path that ResourceFailure names (empty when it names none).
const std::string& ResourcePath();
void ClearResourceFailure();
// The native path of an open folder (through /proc), for ResourceFailure; empty when unknown.
std::string PathOf(int folder);

// While one lives on this thread, the folders reached last are kept open for reuse.
class FolderScope {
public:
    FolderScope();
    ~FolderScope();
    FolderScope(const FolderScope&) = delete;
    FolderScope& operator=(const FolderScope&) = delete;
};
// Forgets the kept folders at or below `native` (it was removed or renamed), and every path
// translation remembered (a name's letter case may be another now).
void ForgetFolder(const std::filesystem::path& native);
// The translation of a Windows path text remembered within the scope (kitharbor::os_detail::
// Native), or null; RememberNative keeps one (as long as the ones kept take less than a bound).
// Outside a scope nothing is remembered.
const std::string* RememberedNative(const std::u16string& text);
void RememberNative(const std::u16string& text, const std::filesystem::path& native);
void ForgetNatives();
// Forgets the folders found moved (an undo acts on what the paths lead to now).
void ForgetMoved();
// Whether translations are remembered now (a scope lives on this thread).
bool RemembersNatives();

}  // namespace kitharbor::safe
