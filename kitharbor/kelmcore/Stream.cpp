#include "kitharbor/kelmcore/Stream.h"

#include "kitharbor/kelmcore/Values.h"
#include "platform/shell/ShellFolders.h"

#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace kelmcore::io {

using base::Format;

namespace {

std::string Narrow(const std::u16string& text) {
    data::IKCString* string = data::NewString(text);
    std::string narrow = string->Utf8();
    Release(string);
    return narrow;
}

std::mutex gTrustLock;
std::set<uid_t>* gTrusted = nullptr;

sockaddr_un SocketAddress(const std::filesystem::path& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string& text = path.native();
    if (text.size() >= sizeof address.sun_path)
        throw system::KCSysError(Format("pipe path too long: %s", text.c_str()), "Posix", ENAMETOOLONG);
    std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
    return address;
}

// The folder must be a real folder owned by a trusted user that nobody else can write to.
bool FolderIsPrivate(const std::filesystem::path& folder, const std::set<uid_t>& owners) {
    struct stat st{};
    if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return false;
    return owners.count(st.st_uid) != 0 && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

}  // namespace

// ---- memory channel ----

int32_t MemoryChannel::Read(void* buffer, int32_t count) {
    base::CheckBuffer(count, buffer);
    if (!open_)
        throw base::KCIllegalState("Channel Closed");
    size_t n = std::min(size_t(count), input_.size() - position_);
    if (n > 0)
        std::memcpy(buffer, input_.data() + position_, n);
    position_ += n;
    return int32_t(n);
}

void MemoryChannel::Write(const void* buffer, int32_t count) {
    base::CheckBuffer(count, buffer);
    if (!open_)
        throw base::KCIllegalState("Channel Closed");
    auto* p = static_cast<const uint8_t*>(buffer);
    output_.insert(output_.end(), p, p + count);
}

// ---- pipe names ----

std::filesystem::path PipeFolder() {
    return platform::shell::knownFolder(platform::shell::KnownFolder::Runtime) / "talvo-pipes";
}

std::filesystem::path PipePath(const std::u16string& pipeName) {
    std::string name = Narrow(pipeName);
    static const std::string prefix = "\\\\.\\pipe\\";
    if (name.size() > prefix.size() && strncasecmp(name.c_str(), prefix.c_str(), prefix.size()) == 0)
        name.erase(0, prefix.size());
    for (char& c : name)
        if (c == '/' || c == '\\' || c == '\0')
            c = '_';
    if (name.empty() || name == "." || name == "..")
        name = "_" + name;
    return PipeFolder() / name;
}

void SetTrustedPipeUsers(std::set<uid_t> users) {
    std::lock_guard<std::mutex> guard(gTrustLock);
    delete gTrusted;
    gTrusted = new std::set<uid_t>(std::move(users));
}

std::set<uid_t> TrustedPipeUsers() {
    std::lock_guard<std::mutex> guard(gTrustLock);
    if (gTrusted != nullptr)
        return *gTrusted;
    return {::getuid(), 0};
}

// ---- named pipe ----

WinNamedPipe* WinNamedPipe::Open(const std::u16string& pipeName) {
    std::filesystem::path path = PipePath(pipeName);
    std::string what = Format("CreateFile('%s') failed", Narrow(pipeName).c_str());
    std::set<uid_t> trusted = TrustedPipeUsers();
    struct stat st{};
    if (::lstat(path.parent_path().c_str(), &st) != 0)
        system::ThrowPosixError(errno, what);
    if (!FolderIsPrivate(path.parent_path(), trusted))
        throw system::KCAccessDenied(what + " <the pipe folder is writable by others or owned by an untrusted user>",
                                     "Posix", EACCES);
    sockaddr_un address = SocketAddress(path);
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        system::ThrowPosixError(errno, what);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        int error = errno;
        ::close(fd);
        system::ThrowPosixError(error, what);
    }
    auto* pipe = new WinNamedPipe(fd, Narrow(pipeName));
    AutoRelease(pipe);
    uid_t peer = pipe->PeerUid();
    if (trusted.count(peer) == 0) {
        pipe->Close();
        throw system::KCAccessDenied(what + Format(" <the pipe's server runs as the untrusted user %u>", unsigned(peer)),
                                     "Posix", EACCES);
    }
    return pipe;
}

WinNamedPipe::WinNamedPipe(int fd, std::string name) : fd_(fd), name_(std::move(name)) {}

WinNamedPipe::~WinNamedPipe() { ::close(fd_); }

uid_t WinNamedPipe::PeerUid() const {
    ucred credentials{};
    socklen_t size = sizeof credentials;
    if (::getsockopt(fd_, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0)
        return uid_t(-1);
    return credentials.uid;
}

bool WinNamedPipe::IsOpen() const { return open_.load(); }

void WinNamedPipe::Close() {
    // shutdown, not close: a thread blocked on the socket wakes up, and the descriptor number
    // cannot be reused while another thread may still use it.
    if (open_.exchange(false))
        ::shutdown(fd_, SHUT_RDWR);
}

void WinNamedPipe::SetTimeout(double seconds) {
    if (seconds < 0)
        throw base::KCIllegalArgument("timeout < 0");
    timeoutMs_.store(seconds == 0 ? -1 : int(std::min(seconds * 1000.0 + 0.5, 2.0e9)));
}

void WinNamedPipe::Wait(short events) {
    pollfd p{fd_, events, 0};
    for (;;) {
        int r = ::poll(&p, 1, timeoutMs_.load());
        if (r > 0)
            return;
        if (r == 0) {
            Close();
            throw KCTimeOut("Pipe operation timed out");
        }
        if (errno != EINTR)
            system::ThrowPosixError(errno, "poll() failed");
    }
}

int32_t WinNamedPipe::Read(void* buffer, int32_t count) {
    base::CheckBuffer(count, buffer);
    if (!open_.load())
        throw base::KCIllegalState("Channel Closed");
    if (count == 0)
        return 0;
    for (;;) {
        Wait(POLLIN);
        ssize_t n = ::recv(fd_, buffer, size_t(count), 0);
        if (n >= 0)
            return int32_t(n);
        if (errno == EINTR || errno == EAGAIN)
            continue;
        if (errno == ECONNRESET || errno == EPIPE)
            return 0;  // a broken pipe ends the stream
        system::ThrowPosixError(errno, "ReadFile() failed");
    }
}

void WinNamedPipe::Write(const void* buffer, int32_t count) {
    base::CheckBuffer(count, buffer);
    if (!open_.load())
        throw base::KCIllegalState("Channel Closed");
    auto* p = static_cast<const uint8_t*>(buffer);
    while (count > 0) {
        Wait(POLLOUT);
        ssize_t n = ::send(fd_, p, size_t(count), MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN)
                continue;
            int error = errno;
            Close();
            system::ThrowPosixError(error, "WriteFile() failed");
        }
        p += n;
        count -= int32_t(n);
    }
}

// ---- listener ----

PipeListener::PipeListener(const std::u16string& pipeName) : path_(PipePath(pipeName)) {
    std::filesystem::path folder = path_.parent_path();
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        system::ThrowPosixError(errno, "CreateNamedPipe() failed");
    if (!FolderIsPrivate(folder, {::geteuid()}))
        throw system::KCAccessDenied("CreateNamedPipe() failed <the pipe folder is not private>", "Posix",
                                     EACCES);
    ::unlink(path_.c_str());  // a socket left behind by an ended server
    sockaddr_un address = SocketAddress(path_);
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0)
        system::ThrowPosixError(errno, "CreateNamedPipe() failed");
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd_, 16) != 0) {
        int error = errno;
        ::close(fd_);
        fd_ = -1;
        system::ThrowPosixError(error, "CreateNamedPipe() failed");
    }
}

PipeListener::~PipeListener() {
    Stop();
    if (fd_ >= 0)
        ::close(fd_);
}

void PipeListener::Stop() {
    if (!stopped_.exchange(true)) {
        ::shutdown(fd_, SHUT_RDWR);
        ::unlink(path_.c_str());
    }
}

WinNamedPipe* PipeListener::Accept() {
    while (!stopped_.load()) {
        pollfd p{fd_, POLLIN, 0};
        int r = ::poll(&p, 1, 200);
        if (r <= 0)
            continue;
        int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client >= 0)
            return new WinNamedPipe(client, path_.filename().string());
    }
    return nullptr;
}

// ---- buffered streams ----

BufferedReader::BufferedReader(IKCChannel* channel, int32_t size)
    : channel_(RetainT(channel)), buffer_(size_t(size > 0 ? size : 1)) {
    if (channel == nullptr)
        base::ThrowNullPtr();
}
BufferedReader::~BufferedReader() { Release(channel_); }

int32_t BufferedReader::Read(void* buffer, int32_t count) {
    base::CheckBuffer(count, buffer);
    if (start_ == end_) {
        if (size_t(count) >= buffer_.size())
            return channel_->Read(buffer, count);
        start_ = 0;
        end_ = size_t(channel_->Read(buffer_.data(), int32_t(buffer_.size())));
        if (end_ == 0)
            return 0;
    }
    size_t n = std::min(size_t(count), end_ - start_);
    std::memcpy(buffer, buffer_.data() + start_, n);
    start_ += n;
    return int32_t(n);
}

void BufferedReader::ReadFully(void* buffer, int32_t count) {
    base::CheckBuffer(count, buffer);
    auto* p = static_cast<uint8_t*>(buffer);
    while (count > 0) {
        int32_t n = Read(p, count);
        if (n <= 0)
            throw KCEndOfFile("<End Of File>");
        p += n;
        count -= n;
    }
}

BufferedWriter::BufferedWriter(IKCChannel* channel, int32_t size)
    : channel_(RetainT(channel)), buffer_(size_t(size > 0 ? size : 1)) {
    if (channel == nullptr)
        base::ThrowNullPtr();
}
BufferedWriter::~BufferedWriter() { Release(channel_); }

void BufferedWriter::Write(const void* data, int32_t count) {
    base::CheckBuffer(count, data);
    auto* p = static_cast<const uint8_t*>(data);
    while (count > 0) {
        if (used_ == buffer_.size())
            Flush();
        size_t n = std::min(size_t(count), buffer_.size() - used_);
        std::memcpy(buffer_.data() + used_, p, n);
        used_ += n;
        p += n;
        count -= int32_t(n);
    }
}

void BufferedWriter::Flush() {
    if (used_ == 0)
        return;
    size_t n = used_;
    used_ = 0;  // a failed write drops the bytes: the connection is not used any more
    channel_->Write(buffer_.data(), int32_t(n));
}

}  // namespace kelmcore::io
