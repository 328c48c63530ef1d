// Channels and buffered streams of kelmcore, and the named pipe. Named pipes are AF_UNIX stream
// sockets: the pipe "\\.\pipe\<leaf>" is the socket "<leaf>" in the per-user pipe folder (see
// PipeFolder). The client end trusts a pipe only when the folder can be written by its owner
// alone and the process at the other end runs as a trusted user (socket peer credentials).
#pragma once

#include "kitharbor/kelmcore/Base.h"

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace kelmcore::io {

class IKCChannel : public IKCType {
public:
    // Reads up to `count` bytes; 0 at the end of the stream.
    virtual int32_t Read(void* buffer, int32_t count) = 0;
    // Writes all `count` bytes.
    virtual void Write(const void* buffer, int32_t count) = 0;
    // Seconds for each later read and write; 0 for none.
    virtual void SetTimeout(double seconds) = 0;
    // Ends the channel; a thread blocked on it fails. Safe from any thread.
    virtual void Close() = 0;
    virtual bool IsOpen() const = 0;
};

// A channel over bytes in memory: reads come from the input, writes collect in the output.
class MemoryChannel final : public IKCChannel {
public:
    explicit MemoryChannel(std::vector<uint8_t> input = {}) : input_(std::move(input)) {}
    int32_t Read(void* buffer, int32_t count) override;
    void Write(const void* buffer, int32_t count) override;
    void SetTimeout(double) override {}
    void Close() override { open_ = false; }
    bool IsOpen() const override { return open_; }
    const std::vector<uint8_t>& Output() const { return output_; }
    const char* ClassName() const override { return "kelmcore::io::MemoryChannel"; }

private:
    std::vector<uint8_t> input_;
    size_t position_ = 0;
    std::vector<uint8_t> output_;
    bool open_ = true;
};

// One end of a named pipe (a connected stream socket).
class WinNamedPipe final : public IKCChannel {
public:
    // Opens the client end of the named pipe; a missing pipe throws KCFileNotFound, an
    // untrusted folder or peer KCAccessDenied. The result is pool-owned.
    static WinNamedPipe* Open(const std::u16string& pipeName);
    // Wraps a connected socket (the server's end); owned.
    explicit WinNamedPipe(int fd, std::string name);
    ~WinNamedPipe() override;

    int32_t Read(void* buffer, int32_t count) override;
    void Write(const void* buffer, int32_t count) override;
    void SetTimeout(double seconds) override;
    void Close() override;
    bool IsOpen() const override;
    // The user id of the process at the other end.
    uid_t PeerUid() const;
    const char* ClassName() const override { return "kelmcore::io::WinNamedPipe"; }

private:
    // Waits until the socket is ready for the events; a time-out closes it and throws KCTimeOut.
    void Wait(short events);
    int fd_;
    std::string name_;
    std::atomic<bool> open_{true};
    std::atomic<int> timeoutMs_{-1};
};

// The folder that holds the pipes: "<runtime folder>/talvo-pipes".
std::filesystem::path PipeFolder();
// The socket path of a pipe name ("\\.\pipe\com.x" → <PipeFolder>/com.x). Separators and ".."
// in the leaf are replaced so that a name cannot leave the folder.
std::filesystem::path PipePath(const std::u16string& pipeName);
// Users trusted at the other end of a pipe and as owners of the pipe folder: by default the
// calling user and root.
void SetTrustedPipeUsers(std::set<uid_t> users);
std::set<uid_t> TrustedPipeUsers();

// The listening end of a named pipe.
class PipeListener {
public:
    // Creates the pipe folder (0700; an existing one must belong to the calling user and be
    // writable by nobody else) and listens on the pipe. Throws KCSysError on failure.
    explicit PipeListener(const std::u16string& pipeName);
    ~PipeListener();
    PipeListener(const PipeListener&) = delete;
    PipeListener& operator=(const PipeListener&) = delete;
    // Waits for the next client; owned channel, or null once Stop ran.
    WinNamedPipe* Accept();
    void Stop();
    const std::filesystem::path& Path() const { return path_; }

private:
    int fd_ = -1;
    std::filesystem::path path_;
    std::atomic<bool> stopped_{false};
};

// Reads a channel through a buffer.
class BufferedReader final : public IKCType {
public:
    BufferedReader(IKCChannel* channel, int32_t size);
    ~BufferedReader() override;
    int32_t Read(void* buffer, int32_t count);
    // Reads exactly `count` bytes; an early end throws KCEndOfFile "<End Of File>".
    void ReadFully(void* buffer, int32_t count);
    const char* ClassName() const override { return "kelmcore::io::BufferedReader"; }

private:
    IKCChannel* channel_;
    std::vector<uint8_t> buffer_;
    size_t start_ = 0, end_ = 0;
};

// Writes a channel through a buffer; nothing leaves before Flush (or a full buffer).
class BufferedWriter final : public IKCType {
public:
    BufferedWriter(IKCChannel* channel, int32_t size);
    ~BufferedWriter() override;
    void Write(const void* data, int32_t count);
    void Flush();
    const char* ClassName() const override { return "kelmcore::io::BufferedWriter"; }

private:
    IKCChannel* channel_;
    std::vector<uint8_t> buffer_;
    size_t used_ = 0;
};

}  // namespace kelmcore::io
