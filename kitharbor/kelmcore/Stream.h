// Channels and buffered streams of kelmcore, the named pipe and the standard streams. Named
// pipes are AF_UNIX stream sockets: the pipe "\\.\pipe\<leaf>" is the socket "<leaf>" in the
// per-user pipe folder (see PipeFolder). The client end trusts a pipe only when the folder can
// be written by its owner alone and the process at the other end runs as a trusted user (socket
// peer credentials). System failures are thrown as the mapped Win32 errors (SystemError.h) with
// the name of the system call the operation stands for ("ReadFile", "WriteFile", ...).
#pragma once

#include "kitharbor/kelmcore/Base.h"
#include "kitharbor/kelmcore/Values.h"

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace kelmcore::base {
class IKCAllocator;
}
namespace kelmcore::data {
class DataWrapper;
}

namespace kelmcore::io {

class IKCChannel : public IKCType {
public:
    // Reads up to `count` bytes and answers how many; 0 at the end of the stream.
    virtual int32_t Read(void* buffer, int32_t count) = 0;
    // Writes the `count` bytes and answers how many were written.
    virtual int32_t Write(const void* buffer, int32_t count) = 0;
    // Hands bytes held back by the channel on.
    virtual void Flush() = 0;
    // Ends the channel; a thread blocked on a pipe fails. Safe from any thread for a pipe.
    virtual void Close() = 0;
    // The file descriptor under the channel; -1 for none (buffers, memory, a closed channel).
    virtual int Handle() const = 0;
    // False once the channel was closed.
    virtual bool IsOpen() const = 0;
    // Seconds for each later wait of the channel; 0 for none. Channels without a time-out
    // (everything but a pipe) ignore it; IKCTimeoutChannel is the interface that has one.
    virtual void SetTimeout(double seconds);
};

// A channel whose waits are limited in time.
class IKCTimeoutChannel : public IKCChannel {
public:
    // The time-out in seconds; 0 means wait without limit.
    virtual double Timeout() const = 0;
    // A negative value throws KCIllegalArgument "timeout < 0"; 0 removes the limit.
    void SetTimeout(double seconds) override = 0;
};

// A named pipe: one channel for both directions, with the system's buffer sizes.
class IKCNamedPipe : public IKCTimeoutChannel {
public:
    // The pipe itself.
    virtual IKCChannel* OutputChannel() = 0;
    // The bytes the system buffers for writes (GetNamedPipeInfo).
    virtual int32_t OutBufferSize() const = 0;
    // The pipe itself.
    virtual IKCChannel* InputChannel() = 0;
    // The bytes the system buffers for reads (GetNamedPipeInfo).
    virtual int32_t InBufferSize() const = 0;
    // The name the pipe was opened with.
    virtual data::IKCString* Name() const = 0;
};

// A reading buffer over a channel.
class IKCBufferedReader : public IKCChannel {};
// A writing buffer over a channel.
class IKCBufferedWriter : public IKCChannel {};

// A channel over bytes in memory: reads come from the input, writes collect in the output.
class MemoryChannel final : public IKCChannel {
public:
    explicit MemoryChannel(std::vector<uint8_t> input = {}) : input_(std::move(input)) {}
    int32_t Read(void* buffer, int32_t count) override;
    int32_t Write(const void* buffer, int32_t count) override;
    void Flush() override {}
    void Close() override { open_ = false; }
    int Handle() const override { return -1; }
    bool IsOpen() const override { return open_; }
    const std::vector<uint8_t>& Output() const { return output_; }
    const char* ClassName() const override { return "kelmcore::io::MemoryChannel"; }

private:
    std::vector<uint8_t> input_;
    size_t position_ = 0;
    std::vector<uint8_t> output_;
    bool open_ = true;
};

// Access flags of NewWinNamedPipe.
constexpr int32_t kPipeRead = 1;
constexpr int32_t kPipeWrite = 2;

// One end of a named pipe (a connected stream socket).
//
// Reads and writes wait for the socket with the time-out (poll); when a wait times out the
// pipe is closed and KCTimeOut "Pipe operation timed out" is thrown. A pipe the other end has
// closed reads as the end of the stream; writing to it throws the Win32 error of "WriteFile".
// Operations on a closed pipe, and a read or write another thread's Close interrupted, throw
// the invalid-handle error (KCSysError of "ReadFile" or "WriteFile").
class WinNamedPipe final : public IKCNamedPipe {
public:
    // Opens the client end of the named pipe with both access flags; the result is pool-owned
    // (see NewWinNamedPipe).
    static WinNamedPipe* Open(const std::u16string& pipeName);
    // Wraps a connected socket (the server's end) with both access flags; owned.
    explicit WinNamedPipe(int fd, std::string name);
    ~WinNamedPipe() override;

    int32_t Read(void* buffer, int32_t count) override;
    int32_t Write(const void* buffer, int32_t count) override;
    void Flush() override {}
    void Close() override;
    int Handle() const override;
    bool IsOpen() const override;
    double Timeout() const override { return timeout_.load(); }
    void SetTimeout(double seconds) override;
    IKCChannel* OutputChannel() override { return this; }
    int32_t OutBufferSize() const override;
    IKCChannel* InputChannel() override { return this; }
    int32_t InBufferSize() const override;
    data::IKCString* Name() const override { return name_; }
    // The user id of the process at the other end.
    uid_t PeerUid() const;
    const char* ClassName() const override { return "kelmcore::io::WinNamedPipe"; }

private:
    friend WinNamedPipe* NewWinNamedPipe(const data::IKCString*, int32_t);
    WinNamedPipe(int fd, data::IKCString* name, int32_t flags);
    // Waits until the socket is ready for the events; a time-out closes it and throws KCTimeOut.
    void Wait(short events);
    int32_t BufferSize(int option) const;

    data::IKCString* name_;  // owned copy
    std::atomic<double> timeout_{0};
    std::atomic<int> timeoutMs_{-1};
    int32_t flags_;
    int fd_;
    std::atomic<bool> open_{true};
};

// Opens the client end of the named pipe ("\\.\pipe\<leaf>") for reading (flag bit 0,
// kPipeRead) and writing (bit 1, kPipeWrite); the result is pool-owned. A null name throws
// KCNullPtr. A failure throws the mapped Win32 error "CreateFile('<name>') failed <code: text>":
// a pipe no server offers gives KCFileNotFound, a busy pipe (its queue of waiting clients is
// full) a plain KCSysError; the open is not retried. An untrusted folder or peer gives
// KCAccessDenied.
WinNamedPipe* NewWinNamedPipe(const data::IKCString* pipeName, int32_t flags);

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

// Reads a channel through a buffer. Reads smaller than the buffer go through it, larger ones go
// straight to the channel; a read answers fewer bytes than asked only at the end of the stream.
// Buffers of up to kInlineLimit bytes made by NewBufferedReader follow the object in its own
// allocation; larger ones come from WinVMAlloc.
class BufferedReader final : public IKCBufferedReader {
public:
    static constexpr int32_t kInlineLimit = 8191;

    // An owned reader whose buffer never sits inside the object (NewBufferedReader is the
    // usual way to make one). Same checks as NewBufferedReader.
    BufferedReader(IKCChannel* channel, int32_t size);
    ~BufferedReader() override;
    // Objects come from the global heap, either alone or with their buffer behind them.
    static void* operator new(size_t size);
    static void* operator new(size_t, void* place) noexcept { return place; }
    static void operator delete(void* block);
    static void operator delete(void*, void*) noexcept {}

    // A closed reader throws KCIllegalState "Channel Closed".
    int32_t Read(void* buffer, int32_t count) override;
    // Throws KCUnsupportedOperation "Write() not supported".
    int32_t Write(const void* buffer, int32_t count) override;
    void Flush() override {}
    // Marks the reader closed and closes the channel.
    void Close() override;
    int Handle() const override { return -1; }
    bool IsOpen() const override { return position_ >= 0; }
    // Reads exactly `count` bytes (see the free ReadFully).
    void ReadFully(void* buffer, int32_t count);

    int32_t Capacity() const { return capacity_; }
    const uint8_t* Buffer() const { return buffer_; }
    IKCChannel* Channel() const { return channel_; }
    const char* ClassName() const override { return "kelmcore::io::BufferedReader"; }

private:
    friend BufferedReader* NewBufferedReader(IKCChannel*, int32_t);
    enum class Storage : uint8_t { kInline, kVirtual, kHeap };
    BufferedReader(IKCChannel* channel, int32_t size, uint8_t* inlineBuffer);

    int32_t capacity_;
    uint8_t* buffer_;
    int32_t position_ = 0;  // -1 once closed
    int32_t filled_ = 0;    // -1 once closed
    IKCChannel* channel_;
    Storage storage_;
};

// Writes a channel through a buffer from WinVMAlloc; nothing leaves before Flush, a write that
// does not fit the free room, or one at least as large as the buffer (which goes straight to
// the channel after the waiting bytes). The destructor does not flush.
class BufferedWriter final : public IKCBufferedWriter {
public:
    // An owned writer (NewBufferedWriter is the usual way to make one); same checks.
    BufferedWriter(IKCChannel* channel, int32_t size);
    ~BufferedWriter() override;

    // Throws KCUnsupportedOperation "Read() not supported".
    int32_t Read(void* buffer, int32_t count) override;
    // A closed writer throws KCIllegalState "Channel Closed".
    int32_t Write(const void* data, int32_t count) override;
    // Writes the waiting bytes, then flushes the channel; a closed writer throws KCIllegalState.
    void Flush() override;
    // Flushes, closes the channel and drops the buffer (its memory is given back when the
    // writer dies). The channel is closed even when the flush fails.
    void Close() override;
    int Handle() const override { return -1; }
    bool IsOpen() const override { return buffer_ != nullptr; }

    int32_t Capacity() const { return capacity_; }
    IKCChannel* Channel() const { return channel_; }
    const char* ClassName() const override { return "kelmcore::io::BufferedWriter"; }

private:
    void WriteWaiting();

    int32_t capacity_;
    uint8_t* buffer_;  // null once closed
    int32_t used_ = 0;
    IKCChannel* channel_;
    data::DataWrapper* owner_;  // gives the buffer back to WinVMAlloc
};

// A pool-owned reader or writer with a buffer of the size on the channel (retained). A null
// channel throws KCNullPtr, a negative size KCIllegalArgument "size < 0".
BufferedReader* NewBufferedReader(IKCChannel* channel, int32_t size);
BufferedWriter* NewBufferedWriter(IKCChannel* channel, int32_t size);
// Reads exactly `count` bytes: nothing for 0; CheckBuffer; then reads until all arrived. An
// early end of the stream throws KCEndOfFile "<End Of File>".
void ReadFully(IKCBufferedReader* reader, void* buffer, int32_t count);

// A standard stream of the process (file descriptor 0, 1 or 2). A process without that
// descriptor reads and writes nothing (0). Writes go to the end of the file. Writing to a pipe
// nobody reads fails with the Win32 error of "WriteFile" rather than ending the process.
class StdStream final : public IKCChannel {
public:
    // The standard-handle numbers of the system.
    static constexpr int32_t kStdInputHandle = -10;
    static constexpr int32_t kStdOutputHandle = -11;
    static constexpr int32_t kStdErrorHandle = -12;

    int32_t Read(void* buffer, int32_t count) override;
    int32_t Write(const void* buffer, int32_t count) override;
    void Flush() override {}
    // Closes the descriptor (once); the stream then behaves as if the process had none.
    void Close() override;
    // The descriptor, or -1 when the process has none.
    int Handle() const override;
    bool IsOpen() const override { return Handle() >= 0; }
    // kStdInputHandle, kStdOutputHandle or kStdErrorHandle.
    int32_t StandardHandle() const { return which_; }
    const char* ClassName() const override { return "kelmcore::io::StdStream"; }

private:
    friend StdStream* InputChannel();
    friend StdStream* OutputChannel();
    friend StdStream* ErrorChannel();
    explicit StdStream(int32_t which);

    int32_t which_;
    int fd_;
    std::atomic<bool> closed_{false};
};

// The standard input, output and error streams: immortal singletons made on first use.
StdStream* InputChannel();
StdStream* OutputChannel();
StdStream* ErrorChannel();

}  // namespace kelmcore::io
