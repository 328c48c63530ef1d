#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <thread>

#include "platform/process/Process.h"
#include "platform/testsupport/TempDir.h"

namespace fs = std::filesystem;
using suite::test::testFolder;

namespace {

// One running pingcourier with pipes on its three standard streams. The test keeps a copy of
// the read end of its input, to see when pingcourier has taken in what was written.
class Courier {
public:
    explicit Courier(const std::vector<std::string>& arguments) {
        int in[2], out[2], err[2];
        EXPECT_EQ(::pipe2(in, O_CLOEXEC), 0);
        EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
        EXPECT_EQ(::pipe2(err, O_CLOEXEC), 0);
        platform::process::SpawnOptions options;
        options.standardInput = in[0];
        options.standardOutput = out[1];
        options.standardError = err[1];
        pid_ = platform::process::spawn(PINGCOURIER_PROGRAM, arguments, options);
        inputCopy_ = in[0];
        input_ = in[1];
        output_ = out[0];
        error_ = err[0];
        ::close(out[1]);
        ::close(err[1]);
    }
    ~Courier() {
        closeInput();
        for (int fd : {inputCopy_, output_, error_}) ::close(fd);
        if (pid_) platform::process::waitForExit(*pid_);
    }

    pid_t pid() const { return pid_.value_or(0); }

    // Writes one text and waits until pingcourier has read it, so the next text comes in a read
    // of its own.
    void send(const std::string& text) {
        ASSERT_EQ(::write(input_, text.data(), text.size()), ssize_t(text.size()));
        for (int waited = 0;; ++waited) {
            int unread = 0;
            ASSERT_EQ(::ioctl(inputCopy_, FIONREAD, &unread), 0);
            if (unread == 0) return;
            ASSERT_LT(waited, 3000) << "pingcourier does not read its input";
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    void closeInput() {
        if (input_ >= 0) ::close(input_);
        input_ = -1;
    }

    // Reads the standard output until it holds `expected`; gives what was read.
    std::string readUntil(const std::string& expected) {
        char buffer[4096];
        while (output.find(expected) == std::string::npos) {
            pollfd p{output_, POLLIN, 0};
            if (::poll(&p, 1, 30000) <= 0) break;  // guards against a hang only
            const ssize_t n = ::read(output_, buffer, sizeof buffer);
            if (n <= 0) break;
            output.append(buffer, size_t(n));
        }
        return output;
    }

    // Ends pingcourier's input and gives its exit code; the rest of both outputs is read.
    int finish() {
        closeInput();
        readUntil(std::string(1, '\0'));
        char buffer[4096];
        for (ssize_t n; (n = ::read(error_, buffer, sizeof buffer)) > 0;) errors.append(buffer, size_t(n));
        const int code = pid_ ? platform::process::waitForExit(*pid_) : -1;
        pid_.reset();
        return code;
    }

    std::string output;
    std::string errors;

private:
    std::optional<pid_t> pid_;
    int input_ = -1, inputCopy_ = -1, output_ = -1, error_ = -1;
};

// The user's runtime folder of the test; the service manager counts as installed when its
// folder is there.
class PingCourier : public ::testing::Test {
protected:
    void SetUp() override {
        const char* old = std::getenv("XDG_RUNTIME_DIR");
        saved_ = old ? std::optional<std::string>(old) : std::nullopt;
        ::setenv("XDG_RUNTIME_DIR", testFolder().c_str(), 1);
    }
    void TearDown() override { saved_ ? ::setenv("XDG_RUNTIME_DIR", saved_->c_str(), 1) : ::unsetenv("XDG_RUNTIME_DIR"); }

    static void installServiceManager() {
        fs::create_directory(folder());
        ::chmod(folder().c_str(), 0700);
    }
    static fs::path folder() { return testFolder() / "kerrel"; }
    static std::string endPoint(const std::string& appId, pid_t pid) {
        return "<endPoint appId=\"" + appId + "\" processId=\"" + std::to_string(pid) + "\" instance=\"0\"/>";
    }
    static void waitForEndPoint(pid_t pid) {
        for (int waited = 0; !fs::exists(folder() / (std::to_string(pid) + "-0.endpoint")); ++waited) {
            ASSERT_LT(waited, 3000) << "pingcourier did not register";
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }

private:
    std::optional<std::string> saved_;
};

const std::string kQuery = "<kerrelMessage type=\"kerrel.GetEndPoints\" appId=\"\"></kerrelMessage>";

std::string reply(const std::string& source, const std::string& endPoints) {
    return "<kerrelMessage type=\"kerrel.GetEndPoints\" appId=\"\"><data><result><source>" + source +
           "</source><endPoints>" + endPoints + "</endPoints></result></data></kerrelMessage>";
}

}  // namespace

TEST_F(PingCourier, WithoutAnArgumentItShowsItsUsage) {
    Courier courier({});
    EXPECT_EQ(courier.finish(), 1);
    EXPECT_EQ(courier.errors, "pingcourier Failed: Usage pingcourier appId");
    EXPECT_EQ(courier.output, "");
}

TEST_F(PingCourier, WithoutTheServiceManagerTheDispatcherCannotBeCreated) {
    Courier courier({"appA"});
    EXPECT_EQ(courier.finish(), 1);
    EXPECT_EQ(courier.errors,
              "pingcourier Failed: Is Nv ServiceManager installed? IKerrelMessageDispatcher creation failed.");
    EXPECT_EQ(courier.output, "");
}

TEST_F(PingCourier, AloneItAnswersTheQueryWithNoEndPoints) {
    installServiceManager();
    Courier courier({"solo", "ignored"});
    const pid_t pid = courier.pid();
    courier.send(kQuery);
    EXPECT_EQ(courier.finish(), 0);
    EXPECT_EQ(courier.output, reply(endPoint("solo", pid), ""));
    EXPECT_EQ(courier.errors, "");
    EXPECT_TRUE(fs::is_empty(folder()));
}

TEST_F(PingCourier, TwoInstancesTalkAndTheQueryIsAnsweredNotSent) {
    installServiceManager();
    Courier b({"appB"});
    waitForEndPoint(b.pid());
    Courier a({"appA"});

    const std::string hello = "<kerrelMessage type=\"app.Hello\" appId=\"appB\"><text>hi &amp; bye</text></kerrelMessage>";
    a.send("this is no message");
    a.send(hello + "\n");
    EXPECT_EQ(b.readUntil(hello), hello);

    a.send(kQuery);
    const std::string expected = reply(endPoint("appA", a.pid()), endPoint("appB", b.pid()));
    EXPECT_EQ(a.readUntil(expected), expected);

    EXPECT_EQ(a.finish(), 0);
    EXPECT_EQ(b.finish(), 0);
    EXPECT_EQ(a.output, expected);
    EXPECT_EQ(b.output, hello);  // neither the query nor the text that is no message reached appB
}
