/*
 * Moves bytes over local sockets, memory and the standard descriptors behind one channel
 * interface, with buffering on top. PipePath turns a pipe name into a socket path; PipeListener
 * binds there and Accept wraps the clients, while NewWinNamedPipe checks the folder, connects and
 * then checks the peer's user. Pipe reads and writes try the socket first and enter Wait only when
 * it is not ready, so the time-out limits a single wait and not the whole call. Buffered streams
 * retain their channel and close it with themselves. Pipes and standard streams keep an atomic
 * closed state, because another thread may close them during a call.
 */
#include "kitharbor/kelmcore/Stream.h"

#include "kitharbor/kelmcore/Memory.h"
#include "kitharbor/kelmcore/SystemError.h"
#include "kitharbor/kelmcore/Values.h"
#include "platform/shell/ShellFolders.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace kelmcore::io {

using base::Format;

namespace {

std::string Narrow(const std::u16string& text) {
    // The temporary string is released by hand once its UTF-8 text has been copied out.
    data::IKCString* string = data::NewString(text);
    std::string narrow = string->Utf8();
    Release(string);
    return narrow;
}

// Guards gTrusted; a null pointer means no set was installed and the default of TrustedPipeUsers
// applies.
std::mutex gTrustLock;
std::set<uid_t>* gTrusted = nullptr;

sockaddr_un SocketAddress(const std::filesystem::path& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string& text = path.native();
    // The terminating null must fit too: with the 108-byte sun_path of Linux, a path of 107 bytes
    // passes and one of 108 throws.
    if (text.size() >= sizeof address.sun_path)
        throw system::KCSysError(Format("pipe path too long: %s", text.c_str()), "Posix", ENAMETOOLONG);
    std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
    return address;
}

// The folder must be a real folder owned by a trusted user that nobody else can write to.
bool FolderIsPrivate(const std::filesystem::path& folder, const std::set<uid_t>& owners) {
    struct stat st{};
    // lstat does not follow links, so a symbolic link to a folder fails the S_ISDIR test.
    if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return false;
    // Mode 0755 passes and 0775 fails, because the group may write; reading by others does not
    // matter here.
    return owners.count(st.st_uid) != 0 && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

}  // namespace

// ---- memory channel ----

int32_t MemoryChannel::Read(void* buffer, int32_t count) {
    base::CheckBuffer(count, buffer);
    if (!open_)
        throw base::KCIllegalState("Channel Closed");
    // With 10 input bytes and position 8, a read of 5 answers 2 and the next one 0, the end of the
    // stream.
    size_t n = std::min(size_t(count), input_.size() - position_);
    if (n > 0)
        std::memcpy(buffer, input_.data() + position_, n);
    position_ += n;
    return int32_t(n);
}

int32_t MemoryChannel::Write(const void* buffer, int32_t count) {
    base::CheckBuffer(count, buffer);
    if (!open_)
        throw base::KCIllegalState("Channel Closed");
    auto* p = static_cast<const uint8_t*>(buffer);
    output_.insert(output_.end(), p, p + count);
    return count;
}

// ---- pipe names ----

std::filesystem::path PipeFolder() {
    return platform::shell::knownFolder(platform::shell::KnownFolder::Runtime) / "talvo-pipes";
}

// The prefix is matched without regard to case and separators become "_", so "\\.\PIPE\a/b" gives
// the leaf "a_b".
std::filesystem::path PipePath(const std::u16string& pipeName) {
    std::string name = Narrow(pipeName);
    static const std::string prefix = "\\\\.\\pipe\\";
    // Only a prefix with something after it is removed; the bare "\\.\pipe\" is kept and becomes
    // the leaf "__._pipe_".
    if (name.size() > prefix.size() && strncasecmp(name.c_str(), prefix.c_str(), prefix.size()) == 0)
        name.erase(0, prefix.size());
    for (char& c : name)
        if (c == '/' || c == '\\' || c == '\0')
            c = '_';
    // These leaves would name the folder itself or its parent; the underscore turns them into "_",
    // "_." and "_..", which are plain file names.
    if (name.empty() || name == "." || name == "..")
        name = "_" + name;
    return PipeFolder() / name;
}

// Replaces the whole set, so the calling user and root stay trusted only if the new set has them.
// Pipes already open are not checked again.
void SetTrustedPipeUsers(std::set<uid_t> users) {
    std::lock_guard<std::mutex> guard(gTrustLock);
    delete gTrusted;
    gTrusted = new std::set<uid_t>(std::move(users));
}

std::set<uid_t> TrustedPipeUsers() {
    std::lock_guard<std::mutex> guard(gTrustLock);
    // Answers a copy, so the caller can use it after the lock is gone while another thread
    // installs a new set.
    if (gTrusted != nullptr)
        return *gTrusted;
    return {::getuid(), 0};
}

// ---- channels ----

void IKCChannel::SetTimeout(double) {}

// ---- named pipe ----

WinNamedPipe* NewWinNamedPipe(const data::IKCString* pipeName, int32_t flags) {
    if (pipeName == nullptr)
        base::ThrowNullPtr();
    std::u16string wide = pipeName->Utf16();
    std::filesystem::path path = PipePath(wide);
    std::string what = Format("CreateFile('%s') failed", pipeName->Utf8().c_str());
    std::set<uid_t> trusted = TrustedPipeUsers();
    struct stat st{};
    // Asked separately from FolderIsPrivate, which answers just false: a missing folder is
    // reported with its own system error and not as denied access.
    if (::lstat(path.parent_path().c_str(), &st) != 0)
        system::ThrowWin32ErrorFormat(system::Win32CodeOfErrno(errno), what);
    // Must come before the connect: in a folder that others can write to, anybody could have put a
    // socket under this name.
    if (!FolderIsPrivate(path.parent_path(), trusted))
        throw system::KCAccessDenied(what + " <the pipe folder is writable by others or owned by an untrusted user>",
                                     "Posix", EACCES);
    sockaddr_un address = SocketAddress(path);
    // Non-blocking, so that a server whose queue of waiting clients is full answers "busy" at
    // once instead of holding the caller: the open is never retried and never waits.
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        system::ThrowWin32ErrorFormat(system::Win32CodeOfErrno(errno), what);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        // Saved first, because close may overwrite errno.
        int error = errno;
        ::close(fd);
        system::ThrowWin32ErrorFormat(system::Win32CodeOfErrno(error), what);
    }
    // The pipe takes over this copy and releases it in its destructor, so the caller's string need
    // not outlive the call.
    auto* name = static_cast<data::IKCString*>(pipeName->Copy());
    auto* pipe = new WinNamedPipe(fd, name, flags);
    // From here the pool owns the pipe, so the throw below leaks neither the object nor its
    // descriptor.
    AutoRelease(pipe);
    uid_t peer = pipe->PeerUid();
    // The folder check says who could create the socket, this one who is serving it. If the
    // credentials cannot be read, PeerUid answers uid_t(-1), which is refused unless the trusted
    // set holds that value.
    if (trusted.count(peer) == 0) {
        pipe->Close();
        throw system::KCAccessDenied(what + Format(" <the pipe's server runs as the untrusted user %u>", unsigned(peer)),
                                     "Posix", EACCES);
    }
    return pipe;
}

WinNamedPipe* WinNamedPipe::Open(const std::u16string& pipeName) {
    return NewWinNamedPipe(data::StringOf(pipeName), kPipeRead | kPipeWrite);
}

// Takes over both the descriptor and the name reference; the name is not retained again, so
// callers must pass an owned one.
WinNamedPipe::WinNamedPipe(int fd, data::IKCString* name, int32_t flags) : name_(name), flags_(flags), fd_(fd) {}

namespace {
// An owned string of UTF-8 text, also on a thread without a pool of its own.
data::IKCString* OwnedStringFromUtf8(const std::string& text) {
    // The retain must happen before the scope ends, as the scope drops the pool's own reference to
    // the new string.
    base::PoolScope pool;
    return RetainT(data::StringFromUtf8(text));
}
}  // namespace

WinNamedPipe::WinNamedPipe(int fd, std::string name)
    : WinNamedPipe(fd, OwnedStringFromUtf8(name), kPipeRead | kPipeWrite) {}

WinNamedPipe::~WinNamedPipe() {
    ::close(fd_);
    Release(name_);
}

uid_t WinNamedPipe::PeerUid() const {
    ucred credentials{};
    socklen_t size = sizeof credentials;
    // The kernel recorded these credentials when the connection was set up; they are not sent by
    // the peer and do not follow a later change of its user.
    if (::getsockopt(fd_, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0)
        return uid_t(-1);
    return credentials.uid;
}

bool WinNamedPipe::IsOpen() const { return open_.load(); }

// Answers -1 after Close although the descriptor stays allocated until the destructor runs.
int WinNamedPipe::Handle() const { return open_.load() ? fd_ : -1; }

void WinNamedPipe::Close() {
    // shutdown, not close: a thread blocked on the socket wakes up, and the descriptor number
    // cannot be reused while another thread may still use it. The destructor closes it.
    if (open_.exchange(false))
        ::shutdown(fd_, SHUT_RDWR);
}

void WinNamedPipe::SetTimeout(double seconds) {
    if (!(seconds >= 0))  // a NaN is no time-out either
        throw base::KCIllegalArgument("timeout < 0");
    double ms = seconds * 1000.0;
    timeout_.store(seconds);
    // poll takes -1 as "no limit": 1.5 gives 1500, while 0 and anything above 2147483647 ms (about
    // 24.8 days) give -1. Fractions of a millisecond are cut off, so 0.0004 gives 0 and a wait
    // does not block at all.
    timeoutMs_.store(seconds == 0 || ms > 2147483647.0 ? -1 : int(ms));
}

int32_t WinNamedPipe::BufferSize(int option) const {
    if (!open_.load())
        system::ThrowWin32Error("GetNamedPipeInfo", 6);
    int size = 0;
    socklen_t length = sizeof size;
    if (::getsockopt(fd_, SOL_SOCKET, option, &size, &length) != 0)
        system::ThrowWin32Error("GetNamedPipeInfo", system::Win32CodeOfErrno(errno));
    return int32_t(size);
}

int32_t WinNamedPipe::OutBufferSize() const { return BufferSize(SO_SNDBUF); }
int32_t WinNamedPipe::InBufferSize() const { return BufferSize(SO_RCVBUF); }

void WinNamedPipe::Wait(short events) {
    int timeoutMs = timeoutMs_.load();
    // Fixed once before the loop, so that repeated signals cannot stretch the wait: if a signal
    // arrives after 300 of 1000 ms, the next poll gets about 700.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
    pollfd p{fd_, events, 0};
    for (;;) {
        int r = ::poll(&p, 1, timeoutMs);
        // An error or hang-up also ends the poll; the caller's next recv or send then finds out
        // which it was.
        if (r > 0)
            return;
        if (r == 0) {
            // The pipe is not usable after a time-out: later reads and writes fail as on a closed
            // pipe and cannot resume in the middle of a message.
            Close();
            throw KCTimeOut("Pipe operation timed out");
        }
        if (errno != EINTR)
            system::ThrowWin32Error("WaitForSingleObject", system::Win32CodeOfErrno(errno));
        if (timeoutMs >= 0) {  // a signal: wait for the rest of the time only
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            timeoutMs = int(std::max<int64_t>(0, left.count()));
        }
    }
}

int32_t WinNamedPipe::Read(void* buffer, int32_t count) {
    if (!open_.load())
        system::ThrowWin32Error("ReadFile", 6);
    if ((flags_ & kPipeRead) == 0)
        system::ThrowWin32Error("ReadFile", 5);
    base::CheckBuffer(count, buffer);
    // Here 0 does not mean the end of the stream; the socket is not asked.
    if (count == 0)
        return 0;
    for (;;) {
        ssize_t n = ::recv(fd_, buffer, size_t(count), MSG_DONTWAIT);
        if (n > 0)
            return int32_t(n);
        // recv sets no errno when it answers 0, so an old value must not be looked at.
        int error = n == 0 ? 0 : errno;
        // Tested before the end of the stream, because the shutdown in Close also makes recv
        // answer 0; only the flag tells a local close from one by the peer.
        if (!open_.load())  // closed by another thread while this one read
            system::ThrowWin32Error("ReadFile", 6);
        if (n == 0 || error == ECONNRESET || error == EPIPE)
            return 0;  // a broken pipe ends the stream
        if (error == EAGAIN || error == EWOULDBLOCK)
            Wait(POLLIN);
        else if (error != EINTR)
            system::ThrowWin32Error("ReadFile", system::Win32CodeOfErrno(error));
    }
}

int32_t WinNamedPipe::Write(const void* buffer, int32_t count) {
    if (!open_.load())
        system::ThrowWin32Error("WriteFile", 6);
    if ((flags_ & kPipeWrite) == 0)
        system::ThrowWin32Error("WriteFile", 5);
    base::CheckBuffer(count, buffer);
    auto* p = static_cast<const uint8_t*>(buffer);
    int32_t left = count;
    // Unlike Read, a connection broken by the peer is an error here; MSG_NOSIGNAL makes it arrive
    // as EPIPE and not as a signal that could end the process.
    while (left > 0) {
        // Non-blocking sends in steps, so that every wait for room keeps the time-out.
        ssize_t n = ::send(fd_, p, size_t(left), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            p += n;
            left -= int32_t(n);
            continue;
        }
        // A send that took nothing is handled like a full socket buffer: wait for room and try
        // again.
        int error = n == 0 ? EAGAIN : errno;
        if (!open_.load())
            system::ThrowWin32Error("WriteFile", 6);
        if (error == EAGAIN || error == EWOULDBLOCK)
            Wait(POLLOUT);
        else if (error != EINTR)
            system::ThrowWin32Error("WriteFile", system::Win32CodeOfErrno(error));
    }
    return count;
}

// ---- listener ----

PipeListener::PipeListener(const std::u16string& pipeName) : path_(PipePath(pipeName)) {
    std::filesystem::path folder = path_.parent_path();
    // An existing folder is accepted at this point and judged by the next check, which also covers
    // one made by somebody else in the meantime.
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        system::ThrowPosixError(errno, "CreateNamedPipe() failed");
    // Stricter than the client's check: only the effective user may own the folder, even if other
    // users are trusted. It must pass before the old socket is removed and the new one bound.
    if (!FolderIsPrivate(folder, {::geteuid()}))
        throw system::KCAccessDenied("CreateNamedPipe() failed <the pipe folder is not private>", "Posix",
                                     EACCES);
    ::unlink(path_.c_str());  // a socket left behind by an ended server
    sockaddr_un address = SocketAddress(path_);
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0)
        system::ThrowPosixError(errno, "CreateNamedPipe() failed");
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd_, 16) != 0) {
        // The destructor does not run when a constructor throws, so the descriptor is closed here,
        // with errno saved before close can change it.
        int error = errno;
        ::close(fd_);
        fd_ = -1;
        system::ThrowPosixError(error, "CreateNamedPipe() failed");
    }
}

PipeListener::~PipeListener() {
    // Stopping first removes the socket file, so new clients no longer find the name when the
    // descriptor goes.
    Stop();
    if (fd_ >= 0)
        ::close(fd_);
}

void PipeListener::Stop() {
    // Runs once: a second call must not unlink a socket that a newer listener has bound to the
    // same path. The descriptor stays open, because Accept may still be polling it.
    if (!stopped_.exchange(true)) {
        ::shutdown(fd_, SHUT_RDWR);
        ::unlink(path_.c_str());
    }
}

WinNamedPipe* PipeListener::Accept() {
    while (!stopped_.load()) {
        pollfd p{fd_, POLLIN, 0};
        // The limit of 200 ms makes the loop look at stopped_ again even if no client comes; a
        // time-out and a failed poll both just go round.
        int r = ::poll(&p, 1, 200);
        if (r <= 0)
            continue;
        int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        // A failed accept is skipped and the loop goes on. The pipe's name is the leaf alone, such
        // as "com.x", while the client end keeps the full name it was opened with.
        if (client >= 0)
            return new WinNamedPipe(client, path_.filename().string());
    }
    return nullptr;
}

// ---- buffered streams ----

namespace {

void CheckChannelAndSize(IKCChannel* channel, int32_t size) {
    if (channel == nullptr)
        base::ThrowNullPtr();
    if (size < 0)
        throw base::KCIllegalArgument("size < 0");
}

}  // namespace

BufferedReader* NewBufferedReader(IKCChannel* channel, int32_t size) {
    CheckChannelAndSize(channel, size);
    // A size of 8191 still shares the object's block; 8192 takes the other constructor and gets
    // its own memory.
    if (size > BufferedReader::kInlineLimit)
        return AutoReleaseT(new BufferedReader(channel, size));
    // The buffer follows the object in the same block (freed by operator delete).
    void* block = ::operator new(sizeof(BufferedReader) + size_t(size));
    auto* inlineBuffer = static_cast<uint8_t*>(block) + sizeof(BufferedReader);
    // Built in place at the start of the block, so the operator delete of the class gives back
    // object and buffer together.
    return AutoReleaseT(new (block) BufferedReader(channel, size, inlineBuffer));
}

BufferedReader::BufferedReader(IKCChannel* channel, int32_t size, uint8_t* inlineBuffer)
    : capacity_(size), buffer_(inlineBuffer), channel_(RetainT(channel)), storage_(Storage::kInline) {}

BufferedReader::BufferedReader(IKCChannel* channel, int32_t size)
    : capacity_(size), buffer_(nullptr), channel_(nullptr), storage_(Storage::kHeap) {
    // Repeated here because this constructor is public and can be reached without
    // NewBufferedReader.
    CheckChannelAndSize(channel, size);
    if (size > kInlineLimit) {
        buffer_ = static_cast<uint8_t*>(base::WinVMAlloc::Instance()->Allocate(size_t(size)));
        storage_ = Storage::kVirtual;
    } else {
        buffer_ = static_cast<uint8_t*>(base::Malloc::Instance()->Allocate(size_t(size)));
    }
    // Retained last: if an allocation above throws, no destructor runs and a reference taken
    // earlier would be lost.
    channel_ = RetainT(channel);
}

BufferedReader::~BufferedReader() {
    // An inline buffer needs no step of its own, as it goes with the object's block; the other two
    // must return to the allocator they came from.
    if (storage_ == Storage::kVirtual)
        base::WinVMAlloc::Instance()->Free(buffer_);
    else if (storage_ == Storage::kHeap)
        base::Malloc::Instance()->Free(buffer_);
    Release(channel_);
}

// The placement form declared in the class hides the global operator new, so the plain form has to
// be declared as well.
void* BufferedReader::operator new(size_t size) { return ::operator new(size); }
void BufferedReader::operator delete(void* block) { ::operator delete(block); }

int32_t BufferedReader::Read(void* buffer, int32_t count) {
    if (position_ < 0)
        throw base::KCIllegalState("Channel Closed");
    base::CheckBuffer(count, buffer);
    auto* out = static_cast<uint8_t*>(buffer);
    int32_t done = 0;
    // Example with capacity 4, 3 bytes buffered and a read of 10: the 3 are copied, the missing 7
    // are asked of the channel directly, and if 5 arrive the last 2 come through a refill of up to
    // 4, whose rest waits for the next read.
    while (done < count) {
        int32_t wanted = count - done;
        if (position_ < filled_) {
            int32_t n = std::min(wanted, filled_ - position_);
            std::memcpy(out + done, buffer_ + position_, size_t(n));
            position_ += n;
            done += n;
        } else if (wanted >= capacity_) {
            int32_t n = channel_->Read(out + done, wanted);
            if (n <= 0)
                break;
            // The cap keeps done within count even if a channel answers more than it was asked
            // for.
            done += std::min(n, wanted);
        } else {
            // Emptied before the channel is read, so that a read that throws leaves an empty
            // buffer and no old bytes to be delivered twice.
            position_ = 0;
            filled_ = 0;
            int32_t n = channel_->Read(buffer_, capacity_);
            if (n <= 0)
                break;
            filled_ = std::min(n, capacity_);
        }
    }
    return done;
}

int32_t BufferedReader::Write(const void*, int32_t) {
    throw base::KCUnsupportedOperation("Write() not supported");
}

void BufferedReader::Close() {
    if (position_ < 0)
        return;
    // Marked before the channel is closed, so a second Close does nothing even if the first one
    // threw.
    position_ = -1;
    filled_ = -1;
    channel_->Close();
}

void BufferedReader::ReadFully(void* buffer, int32_t count) { io::ReadFully(this, buffer, count); }

void ReadFully(IKCBufferedReader* reader, void* buffer, int32_t count) {
    // Comes before the null check, so a null reader is accepted when nothing is to be read.
    if (count == 0)
        return;
    if (reader == nullptr)
        base::ThrowNullPtr();
    base::CheckBuffer(count, buffer);
    auto* p = static_cast<uint8_t*>(buffer);
    while (count > 0) {
        // The loop serves readers that answer in pieces. When the stream ends early, the bytes
        // that did arrive are already in the caller's buffer.
        int32_t n = reader->Read(p, count);
        if (n <= 0)
            throw KCEndOfFile("<End Of File>");
        p += n;
        count -= n;
    }
}

BufferedWriter* NewBufferedWriter(IKCChannel* channel, int32_t size) {
    CheckChannelAndSize(channel, size);
    return AutoReleaseT(new BufferedWriter(channel, size));
}

BufferedWriter::BufferedWriter(IKCChannel* channel, int32_t size)
    : capacity_(size), buffer_(nullptr), channel_(nullptr), owner_(nullptr) {
    CheckChannelAndSize(channel, size);
    base::WinVMAlloc* allocator = base::WinVMAlloc::Instance();
    void* memory = allocator->Allocate(size_t(size));
    // Until the wrapper exists nobody else owns the memory, so a failure has to free it here;
    // afterwards releasing owner_ does that.
    try {
        owner_ = data::NewDataWrapper(memory, size, allocator);
    } catch (...) {
        allocator->Free(memory);
        throw;
    }
    buffer_ = static_cast<uint8_t*>(memory);
    channel_ = RetainT(channel);
}

BufferedWriter::~BufferedWriter() {
    Release(owner_);
    Release(channel_);
}

int32_t BufferedWriter::Read(void*, int32_t) {
    throw base::KCUnsupportedOperation("Read() not supported");
}

void BufferedWriter::WriteWaiting() {
    if (used_ == 0)
        return;
    int32_t n = used_;
    used_ = 0;  // a failed write drops the bytes: the connection is not used any more
    channel_->Write(buffer_, n);
}

int32_t BufferedWriter::Write(const void* data, int32_t count) {
    if (buffer_ == nullptr)
        throw base::KCIllegalState("Channel Closed");
    base::CheckBuffer(count, data);
    // Example with capacity 8 and 6 bytes waiting: 2 more fit exactly and stay, 3 first send the 6
    // and then wait alone, and 8 go straight to the channel after the 6. The waiting bytes go
    // first in both cases, which keeps the order.
    if (count < capacity_) {
        if (capacity_ - used_ < count)
            WriteWaiting();
        if (count > 0)
            std::memcpy(buffer_ + used_, data, size_t(count));
        used_ += count;
    } else {
        WriteWaiting();
        channel_->Write(data, count);
    }
    return count;
}

void BufferedWriter::Flush() {
    if (buffer_ == nullptr)
        throw base::KCIllegalState("Channel Closed");
    WriteWaiting();
    channel_->Flush();
}

void BufferedWriter::Close() {
    if (buffer_ == nullptr)
        return;
    try {
        Flush();
    } catch (...) {
        // A failed flush still ends the writer: it is marked closed before the channel is closed,
        // and the caller gets the flush error.
        buffer_ = nullptr;
        used_ = 0;
        channel_->Close();
        throw;
    }
    buffer_ = nullptr;
    channel_->Close();
}

// ---- standard streams ----

namespace {

// Only EBADF proves that the descriptor is missing; any other failure counts as open.
bool DescriptorIsOpen(int fd) { return ::fcntl(fd, F_GETFD) != -1 || errno != EBADF; }

// Writes with SIGPIPE held back on this thread, so that a closed pipe is an error (EPIPE) and
// not the end of the process; a SIGPIPE the write raised is taken back before the mask returns.
ssize_t WriteWithoutSigpipe(int fd, const void* bytes, size_t count) {
    sigset_t pipeSignal, previous, pending;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeSignal, &previous);
    sigpending(&pending);
    // A SIGPIPE that was already waiting did not come from this write and must stay pending for
    // its receiver.
    bool wasPending = sigismember(&pending, SIGPIPE) == 1;
    ssize_t n = ::write(fd, bytes, count);
    // The calls below may change errno, yet callers judge the write by it, so it is put back
    // before the return.
    int error = errno;
    if (n < 0 && error == EPIPE && !wasPending) {
        // A zero time-out takes the pending signal without waiting for one; the loop repeats only
        // after an interruption.
        timespec none{0, 0};
        while (sigtimedwait(&pipeSignal, nullptr, &none) == -1 && errno == EINTR) {
        }
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    errno = error;
    return n;
}

}  // namespace

StdStream::StdStream(int32_t which)
    : which_(which), fd_(which == kStdInputHandle ? 0 : which == kStdOutputHandle ? 1 : 2) {
    MakeImmortal();
}

StdStream* InputChannel() {
    // The static is just a pointer and the object is not destroyed at exit, so destructors that
    // run late can still use the stream.
    static StdStream* const stream = new StdStream(StdStream::kStdInputHandle);
    return stream;
}

StdStream* OutputChannel() {
    static StdStream* const stream = new StdStream(StdStream::kStdOutputHandle);
    return stream;
}

StdStream* ErrorChannel() {
    static StdStream* const stream = new StdStream(StdStream::kStdErrorHandle);
    return stream;
}

int StdStream::Handle() const { return !closed_.load() && DescriptorIsOpen(fd_) ? fd_ : -1; }

int32_t StdStream::Read(void* buffer, int32_t count) {
    base::CheckBuffer(count, buffer);
    // A missing or closed descriptor reads as the end of the stream, where a pipe would throw.
    if (Handle() < 0 || count == 0)
        return 0;
    for (;;) {
        ssize_t n = ::read(fd_, buffer, size_t(count));
        if (n >= 0)
            return int32_t(n);
        // The descriptor can vanish between the check above and the read; that counts as not
        // having one.
        if (errno == EBADF)
            return 0;
        if (errno != EINTR)
            system::ThrowWin32Error("ReadFile", system::Win32CodeOfErrno(errno));
    }
}

int32_t StdStream::Write(const void* buffer, int32_t count) {
    base::CheckBuffer(count, buffer);
    if (Handle() < 0)
        return 0;
    ::lseek(fd_, 0, SEEK_END);  // fails harmlessly on terminals and pipes
    auto* p = static_cast<const uint8_t*>(buffer);
    int32_t left = count;
    while (left > 0) {
        ssize_t n = WriteWithoutSigpipe(fd_, p, size_t(left));
        if (n > 0) {
            p += n;
            left -= int32_t(n);
        } else if (n < 0 && errno == EBADF) {
            // Answers 0 as for a missing descriptor, even when earlier rounds already wrote a
            // part.
            return 0;
        } else if (n == 0 || errno != EINTR) {
            // A write that answers 0 sets no errno, so EIO is reported in its place.
            system::ThrowWin32Error("WriteFile", system::Win32CodeOfErrno(n == 0 ? EIO : errno));
        }
    }
    return count;
}

void StdStream::Close() {
    // Closing the number twice could hit a file opened in between that was given the same
    // descriptor.
    if (!closed_.exchange(true))
        ::close(fd_);
}

}  // namespace kelmcore::io
