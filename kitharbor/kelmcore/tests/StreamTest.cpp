#include "kitharbor/kelmcore/Stream.h"

#include "kitharbor/kelmcore/SystemError.h"
#include "kitharbor/kelmcore/tests/ChildProcess.h"
#include "kitharbor/kelmcore/tests/PipeServerFixture.h"
#include "platform/testsupport/TempDir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace kelmcore;

const std::u16string kPipe = u"\\\\.\\pipe\\kelmcore.stream";

// Runs the operation and answers "<class> <message>" of what it threw, or "nothing".
std::string Thrown(const std::function<void()>& operation) {
    try {
        operation();
    } catch (const base::KCException& e) {
        return std::string(e.ClassName()) + " " + e.Message();
    }
    return "nothing";
}

// A channel over a memory channel that hands out at most `chunk` bytes per read (as a pipe
// does) and records the sizes asked for and the flushes.
class RecordingChannel final : public io::IKCChannel {
public:
    RecordingChannel(std::vector<uint8_t> input, int32_t chunk)
        : memory_(new io::MemoryChannel(std::move(input))), chunk_(chunk) {}
    ~RecordingChannel() override { Release(memory_); }
    int32_t Read(void* buffer, int32_t count) override {
        reads.push_back(count);
        return memory_->Read(buffer, std::min(count, chunk_));
    }
    int32_t Write(const void* buffer, int32_t count) override {
        writes.push_back(count);
        return memory_->Write(buffer, count);
    }
    void Flush() override { ++flushes; }
    void Close() override { memory_->Close(); }
    int Handle() const override { return -1; }
    bool IsOpen() const override { return memory_->IsOpen(); }
    const std::vector<uint8_t>& Output() const { return memory_->Output(); }
    const char* ClassName() const override { return "RecordingChannel"; }

    std::vector<int32_t> reads;
    std::vector<int32_t> writes;
    int flushes = 0;

private:
    io::MemoryChannel* memory_;
    int32_t chunk_;
};

std::vector<uint8_t> Counting(size_t count) {
    std::vector<uint8_t> bytes(count);
    for (size_t i = 0; i < count; ++i)
        bytes[i] = uint8_t(i * 7 + 1);
    return bytes;
}

// ---- named pipe ----

class KelmcorePipe : public ::testing::Test {
protected:
    void SetUp() override {
        kelmcore_test::UseTestRuntimeFolder();
        listener_ = std::make_unique<io::PipeListener>(kPipe);
    }
    // A connected pair: the client end (pool-owned) and the server's end (owned by the test).
    io::WinNamedPipe* Connect(int32_t flags = io::kPipeRead | io::kPipeWrite) {
        io::WinNamedPipe* client = io::NewWinNamedPipe(data::StringOf(kPipe), flags);
        server_.reset(listener_->Accept());
        return client;
    }
    struct ReleaseDeleter {
        void operator()(IKCType* object) const { Release(object); }
    };
    base::PoolScope pool_;
    std::unique_ptr<io::PipeListener> listener_;
    std::unique_ptr<io::WinNamedPipe, ReleaseDeleter> server_;
};

TEST_F(KelmcorePipe, OpenPipeCarriesBytesBothWaysAndDescribesItself) {
    io::WinNamedPipe* client = Connect();
    EXPECT_EQ(client->Name()->Utf16(), kPipe);
    EXPECT_GE(client->Handle(), 0);
    EXPECT_EQ(client->Timeout(), 0.0);
    EXPECT_EQ(client->InputChannel(), client);
    EXPECT_EQ(client->OutputChannel(), client);
    EXPECT_GT(client->InBufferSize(), 0);
    EXPECT_GT(client->OutBufferSize(), 0);

    EXPECT_EQ(client->Write("ping", 4), 4);
    char got[8] = {};
    EXPECT_EQ(server_->Read(got, 8), 4);
    EXPECT_STREQ(got, "ping");
    EXPECT_EQ(server_->Write("pong!", 5), 5);
    io::BufferedReader* reader = io::NewBufferedReader(client, 64);
    reader->ReadFully(got, 5);
    EXPECT_EQ(std::string(got, 5), "pong!");
}

TEST_F(KelmcorePipe, AccessFlagsLimitTheDirections) {
    io::WinNamedPipe* readOnly = Connect(io::kPipeRead);
    EXPECT_EQ(Thrown([&] { readOnly->Write("x", 1); }),
              "kelmcore::system::KCAccessDenied WriteFile() failed <5: Access is denied.>");
    io::WinNamedPipe* writeOnly = Connect(io::kPipeWrite);
    char byte = 0;
    EXPECT_EQ(Thrown([&] { writeOnly->Read(&byte, 1); }),
              "kelmcore::system::KCAccessDenied ReadFile() failed <5: Access is denied.>");
}

TEST_F(KelmcorePipe, ClosedPipeFailsWithTheInvalidHandleError) {
    io::WinNamedPipe* client = Connect();
    client->Close();
    client->Close();  // once only
    EXPECT_FALSE(client->IsOpen());
    EXPECT_EQ(client->Handle(), -1);
    char byte = 0;
    const std::pair<const char*, std::function<void()>> cases[] = {
        {"ReadFile", [&] { client->Read(&byte, 1); }},
        {"WriteFile", [&] { client->Write(&byte, 1); }},
        {"GetNamedPipeInfo", [&] { client->InBufferSize(); }},
        {"GetNamedPipeInfo", [&] { client->OutBufferSize(); }},
    };
    for (const auto& [name, operation] : cases)
        EXPECT_EQ(Thrown(operation),
                  std::string("kelmcore::system::KCSysError ") + name + "() failed <6: The handle is invalid.>");
}

TEST_F(KelmcorePipe, TimeOutRules) {
    io::WinNamedPipe* client = Connect();
    for (double bad : {-1.0, -0.001, std::nan("")})
        EXPECT_EQ(Thrown([&] { client->SetTimeout(bad); }), "kelmcore::base::KCIllegalArgument timeout < 0");
    client->SetTimeout(1e12);  // beyond the longest finite wait: no limit
    EXPECT_EQ(client->Timeout(), 1e12);
    client->SetTimeout(0);
    EXPECT_EQ(client->Timeout(), 0.0);

    // Nothing arrives: the read times out and the pipe is closed.
    client->SetTimeout(0.05);
    char byte = 0;
    EXPECT_EQ(Thrown([&] { client->Read(&byte, 1); }), "kelmcore::io::KCTimeOut Pipe operation timed out");
    EXPECT_FALSE(client->IsOpen());
}

TEST_F(KelmcorePipe, LargeWriteNobodyReadsTimesOutInsteadOfBlocking) {
    io::WinNamedPipe* client = Connect();
    client->SetTimeout(0.1);
    std::vector<uint8_t> big(16 << 20);  // far more than the socket buffers hold
    EXPECT_EQ(Thrown([&] { client->Write(big.data(), int32_t(big.size())); }),
              "kelmcore::io::KCTimeOut Pipe operation timed out");
    EXPECT_FALSE(client->IsOpen());
}

TEST_F(KelmcorePipe, ServerClosingEndsTheStream) {
    io::WinNamedPipe* client = Connect();
    server_->Write("ab", 2);
    server_.reset();
    char got[4] = {};
    io::BufferedReader* reader = io::NewBufferedReader(client, 8192);
    EXPECT_EQ(Thrown([&] { reader->ReadFully(got, 4); }), "kelmcore::io::KCEndOfFile <End Of File>");
    EXPECT_EQ(std::string(got, 2), "ab");
    EXPECT_EQ(client->Read(got, 4), 0);
    // Writing to the ended pipe fails with a system error ("The pipe has been ended").
    EXPECT_EQ(Thrown([&] { client->Write("x", 1); }),
              "kelmcore::system::KCSysError WriteFile() failed <109: The pipe has been ended.>");
}

TEST_F(KelmcorePipe, CloseFromAnotherThreadFailsABlockedRead) {
    io::WinNamedPipe* client = Connect();
    std::string outcome;
    std::thread reading([&] {
        char byte = 0;
        outcome = Thrown([&] { client->Read(&byte, 1); });  // no time-out: waits until closed
    });
    client->Close();
    reading.join();
    EXPECT_EQ(outcome, "kelmcore::system::KCSysError ReadFile() failed <6: The handle is invalid.>");
}

TEST_F(KelmcorePipe, OpenFailures) {
    // A socket file nobody listens on any more, as an ended server leaves it.
    std::filesystem::path stale = io::PipePath(u"\\\\.\\pipe\\kelmcore.stale");
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, stale.c_str());
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::close(fd);

    struct Case {
        const char16_t* name;
        const char* thrown;
    } cases[] = {
        {u"\\\\.\\pipe\\kelmcore.nothing",
         "kelmcore::io::KCFileNotFound CreateFile('\\\\.\\pipe\\kelmcore.nothing') failed <2: The system cannot find "
         "the file specified.>"},
        {u"\\\\.\\pipe\\kelmcore.stale",
         "kelmcore::io::KCFileNotFound CreateFile('\\\\.\\pipe\\kelmcore.stale') failed <2: The system cannot find "
         "the file specified.>"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Thrown([&] { io::NewWinNamedPipe(data::StringOf(c.name), 3); }), c.thrown);
    EXPECT_THROW(io::NewWinNamedPipe(nullptr, 3), base::KCNullPtr);
}

TEST_F(KelmcorePipe, BusyPipeIsRefusedAtOnce) {
    // Nobody accepts: once the server's queue of waiting clients is full, an open fails with
    // "busy" instead of waiting.
    std::string thrown;
    for (int i = 0; i < 256 && thrown.empty(); ++i) {
        try {
            io::NewWinNamedPipe(data::StringOf(kPipe), 3);
        } catch (const system::KCSysError& e) {
            thrown = std::string(e.ClassName()) + " " + e.Message();
        }
    }
    EXPECT_EQ(thrown, "kelmcore::system::KCSysError CreateFile('\\\\.\\pipe\\kelmcore.stream') failed <231: All "
                      "pipe instances are busy.>");
}

// ---- buffered reader and writer ----

TEST(KelmcoreBuffers, CreationChecks) {
    base::PoolScope pool;
    auto* channel = AutoReleaseT(new io::MemoryChannel);
    const std::pair<std::function<void()>, const char*> cases[] = {
        {[&] { io::NewBufferedReader(nullptr, 8); }, "kelmcore::base::KCNullPtr "},
        {[&] { io::NewBufferedWriter(nullptr, 8); }, "kelmcore::base::KCNullPtr "},
        {[&] { io::NewBufferedReader(channel, -1); }, "kelmcore::base::KCIllegalArgument size < 0"},
        {[&] { io::NewBufferedWriter(channel, -1); }, "kelmcore::base::KCIllegalArgument size < 0"},
    };
    for (const auto& [operation, thrown] : cases)
        EXPECT_EQ(Thrown(operation).rfind(thrown, 0), 0u) << thrown;
    EXPECT_EQ(channel->RetainCount(), 1);  // nothing kept hold of it
}

TEST(KelmcoreBuffers, SmallReaderBufferSitsInTheObjectLargeOneInVirtualMemory) {
    base::PoolScope pool;
    auto* channel = AutoReleaseT(new io::MemoryChannel);
    io::BufferedReader* small = io::NewBufferedReader(channel, 8191);
    EXPECT_EQ(small->Buffer(), reinterpret_cast<const uint8_t*>(small) + sizeof(io::BufferedReader));
    io::BufferedReader* large = io::NewBufferedReader(channel, 8192);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(large->Buffer()) % uintptr_t(::sysconf(_SC_PAGESIZE)), 0u);
    EXPECT_EQ(small->Capacity(), 8191);
    EXPECT_EQ(large->Capacity(), 8192);
}

TEST(KelmcoreBuffers, ReaderFillsItsBufferAndPassesLargeReadsStraightOn) {
    base::PoolScope pool;
    std::vector<uint8_t> input = Counting(20000);
    auto* channel = AutoReleaseT(new RecordingChannel(input, 1 << 30));
    io::BufferedReader* reader = io::NewBufferedReader(channel, 8192);
    std::vector<uint8_t> got(20000);
    reader->ReadFully(got.data(), 8);  // one read of a whole buffer
    EXPECT_EQ(channel->reads, (std::vector<int32_t>{8192}));
    reader->ReadFully(got.data() + 8, 8184);  // the rest of the buffer, no channel read
    EXPECT_EQ(channel->reads.size(), 1u);
    EXPECT_EQ(reader->Read(got.data() + 8192, 9000), 9000);  // straight into the caller's buffer
    EXPECT_EQ(channel->reads, (std::vector<int32_t>{8192, 9000}));
    // More than remains: the bytes up to the end of the stream.
    EXPECT_EQ(reader->Read(got.data() + 17192, 5000), 2808);
    EXPECT_EQ(got, input);
    EXPECT_EQ(reader->Read(got.data(), 1), 0);
    EXPECT_EQ(Thrown([&] { reader->ReadFully(got.data(), 1); }), "kelmcore::io::KCEndOfFile <End Of File>");
    reader->ReadFully(nullptr, 0);  // nothing for nothing
}

TEST(KelmcoreBuffers, ReaderCollectsPiecesUntilTheCountIsReached) {
    base::PoolScope pool;
    std::vector<uint8_t> input = Counting(100);
    auto* channel = AutoReleaseT(new RecordingChannel(input, 3));  // a pipe handing out 3 bytes
    io::BufferedReader* reader = io::NewBufferedReader(channel, 16);
    std::vector<uint8_t> got(40);
    EXPECT_EQ(reader->Read(got.data(), 10), 10);
    EXPECT_EQ(std::vector<uint8_t>(got.begin(), got.begin() + 10), std::vector<uint8_t>(input.begin(), input.begin() + 10));
    EXPECT_EQ(reader->Read(got.data(), 40), 40);
    EXPECT_EQ(std::vector<uint8_t>(got.begin(), got.end()), std::vector<uint8_t>(input.begin() + 10, input.begin() + 50));
}

TEST(KelmcoreBuffers, ClosedReaderAndTheWrongDirection) {
    base::PoolScope pool;
    auto* channel = AutoReleaseT(new io::MemoryChannel(Counting(4)));
    io::BufferedReader* reader = io::NewBufferedReader(channel, 16);
    EXPECT_EQ(reader->Handle(), -1);
    EXPECT_EQ(Thrown([&] { reader->Write("x", 1); }), "kelmcore::base::KCUnsupportedOperation Write() not supported");
    reader->Close();
    EXPECT_FALSE(reader->IsOpen());
    EXPECT_FALSE(channel->IsOpen());
    char byte = 0;
    EXPECT_EQ(Thrown([&] { reader->Read(&byte, 1); }), "kelmcore::base::KCIllegalState Channel Closed");
}

TEST(KelmcoreBuffers, WriterSendsWaitingBytesBeforeWhatDoesNotFit) {
    base::PoolScope pool;
    std::vector<uint8_t> bytes = Counting(8192 + 8500);
    auto* channel = AutoReleaseT(new RecordingChannel({}, 1));
    io::BufferedWriter* writer = io::NewBufferedWriter(channel, 8192);
    EXPECT_EQ(writer->Write(bytes.data(), 8000), 8000);
    EXPECT_TRUE(channel->writes.empty());
    EXPECT_EQ(writer->Write(bytes.data() + 8000, 500), 500);
    EXPECT_EQ(channel->writes, (std::vector<int32_t>{8000}));
    writer->Flush();
    EXPECT_EQ(channel->writes, (std::vector<int32_t>{8000, 500}));
    EXPECT_EQ(channel->flushes, 1);
    // A write as large as the buffer goes straight to the channel.
    EXPECT_EQ(writer->Write(bytes.data() + 8500, 8192), 8192);
    EXPECT_EQ(channel->writes, (std::vector<int32_t>{8000, 500, 8192}));
    EXPECT_EQ(channel->Output(), bytes);
}

TEST(KelmcoreBuffers, WriterCloseFlushesAndTheDestructorDoesNot) {
    base::PoolScope pool;
    auto* channel = AutoReleaseT(new io::MemoryChannel);
    {
        base::PoolScope inner;
        io::BufferedWriter* dropped = io::NewBufferedWriter(channel, 64);
        dropped->Write("lost", 4);
    }
    EXPECT_TRUE(channel->Output().empty());

    io::BufferedWriter* writer = io::NewBufferedWriter(channel, 64);
    EXPECT_EQ(writer->Handle(), -1);
    EXPECT_EQ(Thrown([&] {
                  char byte;
                  writer->Read(&byte, 1);
              }),
              "kelmcore::base::KCUnsupportedOperation Read() not supported");
    writer->Write("kept", 4);
    writer->Close();
    EXPECT_EQ(std::string(channel->Output().begin(), channel->Output().end()), "kept");
    EXPECT_FALSE(channel->IsOpen());
    EXPECT_FALSE(writer->IsOpen());
    EXPECT_EQ(Thrown([&] { writer->Write("x", 1); }), "kelmcore::base::KCIllegalState Channel Closed");
    EXPECT_EQ(Thrown([&] { writer->Flush(); }), "kelmcore::base::KCIllegalState Channel Closed");
}

// ---- standard streams ----

// Points the descriptor at a file of the test folder (opened without O_APPEND).
int Redirect(int fd, const std::filesystem::path& file, int flags) {
    int opened = ::open(file.c_str(), flags, 0600);
    if (opened < 0 || ::dup2(opened, fd) < 0)
        return -1;
    ::close(opened);
    return 0;
}

TEST(KelmcoreStdStream, SingletonsOnTheThreeDescriptors) {
    struct Case {
        io::StdStream* stream;
        int32_t which;
        int fd;
    } cases[] = {
        {io::InputChannel(), io::StdStream::kStdInputHandle, 0},
        {io::OutputChannel(), io::StdStream::kStdOutputHandle, 1},
        {io::ErrorChannel(), io::StdStream::kStdErrorHandle, 2},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.stream->StandardHandle(), c.which);
        EXPECT_EQ(c.stream->Handle(), c.fd);
        EXPECT_TRUE(c.stream->IsImmortal());
    }
    EXPECT_EQ(io::ErrorChannel(), io::ErrorChannel());
}

TEST(KelmcoreStdStream, ReadsTheInputAndWritesAtTheEndOfTheOutput) {
    std::filesystem::path in = suite::test::testFolder() / "in.txt";
    std::filesystem::path out = suite::test::testFolder() / "out.txt";
    suite::test::writeFile(in, "typed");
    suite::test::writeFile(out, "before|");
    int status = kelmcore::test::InChild([&] {
        if (Redirect(0, in, O_RDONLY) != 0 || Redirect(1, out, O_WRONLY) != 0)
            return 2;
        char got[16] = {};
        if (io::InputChannel()->Read(got, 16) != 5 || std::string(got) != "typed")
            return 3;
        if (io::OutputChannel()->Write("after", 5) != 5)
            return 4;
        return 0;
    });
    EXPECT_EQ(status, 0);
    EXPECT_EQ(suite::test::readFile(out), "before|after");
}

TEST(KelmcoreStdStream, MissingOrClosedDescriptorReadsAndWritesNothing) {
    int status = kelmcore::test::InChild([] {
        ::close(0);
        char byte = 0;
        if (io::InputChannel()->Read(&byte, 1) != 0 || io::InputChannel()->Handle() != -1)
            return 2;
        io::ErrorChannel()->Close();
        if (io::ErrorChannel()->Write("x", 1) != 0 || io::ErrorChannel()->IsOpen())
            return 3;
        return 0;
    });
    EXPECT_EQ(status, 0);
}

TEST(KelmcoreStdStream, WritingToAPipeNobodyReadsFailsWithoutEndingTheProcess) {
    int status = kelmcore::test::InChild([] {
        int ends[2];
        if (::pipe(ends) != 0 || ::dup2(ends[1], 1) < 0)
            return 2;
        ::close(ends[0]);
        ::close(ends[1]);
        std::string thrown = Thrown([] { io::OutputChannel()->Write("x", 1); });
        return thrown == "kelmcore::system::KCSysError WriteFile() failed <109: The pipe has been ended.>" ? 0 : 3;
    });
    EXPECT_EQ(status, 0);
}

}  // namespace
