// Folders private to this user in places that other users share (/tmp, /dev/shm, a runtime
// folder): looked at from the root down on what was opened, one descriptor a step, and used
// afterwards through the descriptor of the folder that was checked, never by its path again.
//
// A folder is private to this user when the user owns it, no one else may enter it (no group or
// other bits), it is no link, and the way to it cannot be changed by another user: every folder
// from the root down is root's or the user's, and one that others may write to is sticky. A
// folder that only its owner's own group may write to counts as its owner's (the owner's primary
// group, of which no other user is a member, as umask 002 with a group per user makes it). In a
// user namespace, a folder on the way whose owner the namespace does not map (the system's own
// folders when only the user is mapped) counts as root's while no folder above it may be written
// to by other users: who owns it cannot be told from inside, and no user inside can act as its
// owner. Below a shared folder such as /tmp, what the walk meets must be root's or the user's, in
// a namespace or not (an unmapped owner there may be another real user); and a shared folder
// itself whose owner is unmapped counts as root's only when it is one of the system's own (/tmp,
// /var/tmp, /dev/shm): elsewhere its owner may be another real user, who as its owner may move
// away what others keep in it, sticky or not. As every unmapped owner shows as the overflow id,
// a user whose own id is that id (nobody, mapped as itself) cannot tell its folders from others'
// there, and none counts as its own. The system follows no link on the way: a link that is root's
// or the user's, in a folder no other user may change, is read by the walk, which goes on along its
// target with the same checks; any other link is refused. A look that cannot be made for a want of
// the process's own (descriptors, memory) is said with that cause, never as a refusal of the
// folder, and what the walk made then goes again.
#pragma once

#include <sys/socket.h>
#include <sys/types.h>
#include <sys/un.h>

#include <cerrno>
#include <filesystem>
#include <string>

namespace platform::privatefolder {

// Whether a call failed for want of something of the process's own (descriptors, memory), which
// says nothing of the folder or the peer it was made on.
inline bool ownLack(int error) { return error == EMFILE || error == ENFILE || error == ENOMEM || error == ENOBUFS; }

// An open folder (a descriptor opened for reading, close-on-exec), closed when the object goes.
class Folder {
public:
    Folder() = default;
    explicit Folder(int fd) : fd_(fd) {}
    ~Folder();
    Folder(Folder&& other) noexcept;
    Folder& operator=(Folder&& other) noexcept;
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;

    int fd() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    // Another descriptor of the same folder, with a position and locks of its own (invalid when
    // the system refuses one).
    Folder reopen() const;
    // Gives the descriptor up to the caller, who closes it.
    int release();

private:
    int fd_ = -1;
};

// The folder at `path` when it is private to this user; else an invalid Folder, and `problem`
// says why (the path named, then the cause). With `make`, what is missing is made (folders on the
// way as the umask allows, the folder itself 0700) and a folder of the user's own that is merely
// open to others is closed to them first; without it a missing folder is refused. When the look
// could not be made for a want of the process's own, `lack` (when given) gets its errno.
Folder openPrivate(const std::filesystem::path& path, bool make, std::string& problem, int* lack = nullptr);

// Why `path` is not a folder private to this user; empty when it is. Changes nothing.
std::string privateProblem(const std::filesystem::path& path);

// Why another user could change what the way to `path` leads to; empty when no one can. The
// folders from the root down to `path` itself are looked at; a part that does not exist ends the
// look (what is made there is made on that way).
std::string wayProblem(const std::filesystem::path& path);

// A private folder of this user for things that every process of the user must find at one
// place, whenever each began: `wanted` when it is private and in use (looked at before anything
// else); else the fallback of the user's own in use in the shared folder `base`, once there is one
// (a folder named `prefix`, "-" and a number from 1 up: the first by number of those in use); else
// the one that the processes of the user that meet here settle on, with no lock and none waiting
// for another. A process that finds none of the user's folders being chosen among makes one,
// closed to everyone else and marked by its mode as being chosen among (01700): `wanted` when it
// is missing (or closed to others when it is the user's), else a fallback under the first number
// that no name there has. It decides only on a listing (`wanted` looked at, then `base` listed)
// that finds none in use and only folders it held open from before that listing began (else it
// opens those it did not and lists again): it removes all of them but the first (`wanted`, then by
// number) itself, then marks the first as chosen (a folder ".talvo-chosen" made in it, which stays)
// and puts it in use (0700). A folder that holds the mark cannot be removed and none can be marked
// once removed, so of two processes that decide at once one finds the other's work and takes the
// folder it marked or looks again; no two folders are ever put in use, whatever another user takes
// or frees meanwhile (`wanted` among them) and whatever a listing finds of what was made while it
// went on, and none takes `wanted` once a fallback is in use. A process stopped midway holds up no
// other: what it made is removed by the others, or put in use by them when it holds the mark.
// Other users can make folders of such names but none that is the user's own, so they cannot take
// the user's place; a name they took is passed over. Throws std::system_error when a look cannot be
// made for a want of the process's own (descriptors, memory; "<wanted> cannot be looked at:
// <cause>"), and then nothing it made is left and no folder is chosen; std::runtime_error when
// `wanted` is missing and cannot be made where it is not refused (a folder this user may not write
// to: "cannot make the folder <path>: <cause>"), or when no private folder can be had.
struct Chosen {
    std::filesystem::path path;
    Folder folder;
    std::string refused;  // why `wanted` was not used; empty when it was
    bool made = false;    // this call marked the fallback as chosen (the others found it so)
};
Chosen choosePrivate(const std::filesystem::path& wanted, const std::filesystem::path& base,
                     const std::string& prefix);

// The session's runtime folder: $XDG_RUNTIME_DIR when that variable holds an absolute path (a
// relative one is ignored) to a folder private to this user; else empty. Throws std::system_error
// when it cannot be looked at for a want of the process's own ("<folder> cannot be looked at").
std::filesystem::path sessionRuntimeFolder();

// The folder of the user's own for things that every process of the user must find at one place
// and that take no room there (the mailslots' sockets):
// `name` in the session's runtime folder when there is one (sessionRuntimeFolder), made when
// missing (0700) and used, with nothing to choose, since no other user can make or free a name
// there; else the folder that the processes of the user choose in the shared folder `base`
// (choosePrivate of `wanted`, its fallbacks named `prefix`-<number>). Throws as choosePrivate
// does, and std::runtime_error ("no private folder: " and why) when the folder in the runtime
// folder cannot be used.
Chosen userFolder(const std::string& name, const std::filesystem::path& wanted, const std::filesystem::path& base,
                  const std::string& prefix);

// The folder at `path` when no other user can change what it holds nor where its way leads: root's
// or the user's, writable by no other user (the owner's own group aside), on a way no other user
// can change; else an invalid Folder, and `problem` says why. With `make`, the folders missing are
// made with `mode` (as the umask allows). For folders that others may read, such as a store
// whose machine-wide part is readable by all.
Folder openGuarded(const std::filesystem::path& path, bool make, mode_t mode, std::string& problem);

// The AF_UNIX address of the file `name` in an open folder, named through the descriptor
// ("/proc/self/fd/<n>/<name>"), so that bind and connect reach the file in that very folder
// whatever its path is. False when the name does not fit an address.
bool socketAddressIn(int folder, const std::string& name, sockaddr_un& address, socklen_t& length);

}  // namespace platform::privatefolder
