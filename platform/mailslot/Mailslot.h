// Mailslots: one-way message boxes addressed by name, read by one owner and written by anyone
// of the same user.
//
// Each mailslot is an AF_UNIX datagram socket in the user's runtime folder (mode 0700, owned by
// the user), so only the user's own processes reach it. A mailslot name (for example
// "\\.\mailslot\talvo\<user>\<application>") maps to the socket file "ms-" followed by 32
// hexadecimal digits of the name's SHA-256 digest: names of any length fit the socket address
// limit. Names ignore ASCII letter case, as mailslot names do; a name whose last part (after
// the last backslash or "/") is empty, "." or "..", or that holds a zero byte, is no mailslot's
// and is refused by readers and writers (EINVAL). One datagram
// is one mailslot message and arrives whole. The runtime folder may lie anywhere: a socket
// file whose whole path is longer than a socket address holds is reached through its open
// folder (SocketAddress).
#pragma once

#include <sys/socket.h>
#include <sys/types.h>
#include <sys/un.h>

#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace platform::privatefolder {
class Folder;
}

namespace platform::mailslot {

// The per-user runtime folder: $XDG_RUNTIME_DIR/talvo-mailslots when that variable holds an
// absolute path (a relative one is ignored), else /tmp/talvo-mailslots-<uid>. In a runtime folder
// private to the user it is made when missing and used with nothing to choose, as no other user
// can make or free a name there; elsewhere, when it is not private to the user, a private folder
// of the user's own in /tmp is used instead (platform::privatefolder::userFolder,
// choosePrivate), which the process that chooses it first names on its standard error.
// setRuntimeFolder replaces it for the whole process; an empty path restores the default.
void setRuntimeFolder(const std::filesystem::path& folder);
// The folder, created with mode 0700 when missing, held open as it was checked
// (platform::privatefolder) and used through that descriptor; looked for again when it is no
// longer at its place. Throws std::runtime_error, naming the folder and why, when the folder that
// setRuntimeFolder named, or the one in the session's runtime folder, is not private to the user
// (after what is missing was made and a folder of the user's own was closed to others) or no
// folder can be had; std::system_error when the
// folder cannot be looked at for a want of the process's own (descriptors, memory), and then no
// other folder is chosen. Readers and writers fail then with that errno (EMFILE, ENOMEM, ...).
std::filesystem::path runtimeFolder();
// The socket file that stands for a mailslot name; empty for a name no mailslot can have.
std::filesystem::path socketPath(std::string_view name);
// Why `folder` is not a folder private to this user; empty when it is: a folder the user owns
// that no one else may enter (mode 0700), on a way no other user can change
// (platform::privatefolder::privateProblem, which says what that is).
std::string privateFolderProblem(const std::filesystem::path& folder);
// Why another user could change what the way to `path` leads to; empty when no one can
// (platform::privatefolder::wayProblem). A part that does not exist ends the look (what is made
// there is made on that way).
std::string wayProblem(const std::filesystem::path& path);

// The address of a socket file for bind and connect. A path that fits a socket address is used
// as it is; a longer one is named through its folder, which the object holds open
// ("/proc/self/fd/<n>/<file name>"), so the socket is still the file in that folder and the
// folder's owner and mode still guard it. Valid only while the object lives.
class SocketAddress {
public:
    explicit SocketAddress(const std::filesystem::path& file);
    ~SocketAddress();
    SocketAddress(const SocketAddress&) = delete;
    SocketAddress& operator=(const SocketAddress&) = delete;

    // False when the folder cannot be opened or the file name alone is too long.
    bool valid() const { return length_ > 0; }
    const sockaddr* get() const { return reinterpret_cast<const sockaddr*>(&address_); }
    socklen_t length() const { return length_; }

private:
    sockaddr_un address_{};
    socklen_t length_ = 0;
    int folder_ = -1;
};

// Whole transfers over a connected stream socket (other sockets of the folder): false when the
// peer is gone, or a time-out set on the socket ran out, before all bytes went or came.
bool sendAll(int fd, const void* data, size_t size);
bool receiveAll(int fd, void* data, size_t size);

// The reading end. Creating fails while another live owner holds the name; a socket file left
// by an owner that died is taken over, under a lock of the folder: of readers that take one name
// over at once, one holds it and the others are refused.
class Mailslot {
public:
    Mailslot() = default;
    ~Mailslot();
    Mailslot(Mailslot&& other) noexcept;
    Mailslot& operator=(Mailslot&& other) noexcept;
    Mailslot(const Mailslot&) = delete;
    Mailslot& operator=(const Mailslot&) = delete;

    bool create(std::string_view name);
    bool isOpen() const { return fd_ >= 0; }
    // Waits for the next message and copies it into the buffer. Answers its size, or -1 when
    // the read fails; a message longer than the buffer is consumed and fails with EMSGSIZE.
    ssize_t read(void* buffer, size_t size);
    // The size of the next waiting message, without waiting and without taking it; -1 when
    // none waits.
    ssize_t nextSize() const;
    // Closes the socket and removes its file.
    void close();

private:
    int fd_ = -1;
    std::shared_ptr<const privatefolder::Folder> folder_;  // the folder the socket lies in
    std::string file_;
};

// The writing end of a mailslot that exists.
class MailslotWriter {
public:
    MailslotWriter() = default;
    ~MailslotWriter();
    MailslotWriter(MailslotWriter&& other) noexcept;
    MailslotWriter& operator=(MailslotWriter&& other) noexcept;
    MailslotWriter(const MailslotWriter&) = delete;
    MailslotWriter& operator=(const MailslotWriter&) = delete;

    // Fails when no mailslot of that name is being read.
    bool open(std::string_view name);
    bool isOpen() const { return fd_ >= 0; }
    // Sends one message; false when it could not be delivered whole. Waits at most a few
    // seconds for room when the reader's queue is full.
    bool write(const void* data, size_t size);
    void close();

private:
    int fd_ = -1;
};

}  // namespace platform::mailslot
