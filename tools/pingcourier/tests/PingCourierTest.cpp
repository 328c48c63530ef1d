#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <thread>

#include "platform/process/Process.h"
#include "platform/testsupport/InChild.h"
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

// Without the service manager's folder, or with one that is refused, no dispatcher is created,
// and the folder is named with why it was refused.
TEST_F(PingCourier, WithoutTheServiceManagerTheDispatcherCannotBeCreated) {
    const std::string failed = "pingcourier Failed: Is Nv ServiceManager installed? IKerrelMessageDispatcher creation failed. ";
    const std::string named = "The service folder \"" + folder().string() + "\" is refused: \"" + folder().string() + "\" ";
    struct Case {
        const char* what;
        std::function<void()> plant;
        std::string said;
    };
    const Case cases[] = {
        {"no folder", [] {}, named + "is missing."},
        {"another user's folder", [] { installServiceManager(), ::chown(folder().c_str(), 65534, 65534); },
         named + "belongs to user 65534."},
        {"a folder open to others", [] { installServiceManager(), ::chmod(folder().c_str(), 0755); },
         named + "is open to other users."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(folder());
        c.plant();
        Courier courier({"appA"});
        EXPECT_EQ(courier.finish(), 1);
        EXPECT_EQ(courier.errors, failed + c.said);
        EXPECT_EQ(courier.output, "");
    }
}

// The user runs pingcourier in a user namespace that maps only the user (as `unshare --user
// --map-current-user`), with its service folder at /tmp/talvo-<uid>/kerrel (no XDG_RUNTIME_DIR):
// a folder or a link that another real user made in /tmp on the way is refused and named, as
// outside the namespace (another user who could move the service folder away could stop it);
// the user's own folders serve.
TEST_F(PingCourier, InAUserNamespaceAnotherRealUsersFolderOnTheWayIsRefused) {
    constexpr uid_t user = 4242, nobody = 65534;
    const std::string refused = "pingcourier Failed: Is Nv ServiceManager installed? IKerrelMessageDispatcher creation "
                                "failed. The service folder \"/tmp/talvo-4242/kerrel\" is refused: \"/tmp/talvo-4242\" on "
                                "the way belongs to user 65534.";
    auto folder = [](const char* path, mode_t mode, uid_t owner) {
        return ::mkdir(path, mode) == 0 && ::chmod(path, mode) == 0 && ::lchown(path, owner, owner) == 0;
    };
    struct Case {
        const char* what;
        std::function<bool()> plant;  // as root, before the namespace is entered
        std::string said;
    };
    const Case cases[] = {
        {"another user's folder on the way",
         [&] { return folder("/tmp/talvo-4242", 01777, nobody) && folder("/tmp/talvo-4242/kerrel", 0700, user); }, refused},
        {"another user's link on the way",
         [&] {
             return folder("/tmp/own", 0700, user) && folder("/tmp/own/kerrel", 0700, user) &&
                    ::symlink("/tmp/own", "/tmp/talvo-4242") == 0 && ::lchown("/tmp/talvo-4242", nobody, nobody) == 0;
         },
         refused},
        {"the user's own folders",
         [&] { return folder("/tmp/talvo-4242", 0700, user) && folder("/tmp/talvo-4242/kerrel", 0700, user); }, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string answer = suite::test::inChild(
            [&] {
                ::unsetenv("XDG_RUNTIME_DIR");
                ::unsetenv("TMPDIR");
                if (!c.plant()) return std::string("cannot plant: ") + std::strerror(errno);
                if (std::string problem = suite::test::enterUserNamespaceAs(user); !problem.empty()) return problem;
                Courier courier({"appA"});
                const int code = courier.finish();
                return "exit " + std::to_string(code) + ": " + courier.errors;
            },
            {.seconds = 60, .freshFolders = true});
        EXPECT_EQ(answer, "exit " + std::string(c.said.empty() ? "0" : "1") + ": " + c.said);
    }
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

// Started with its standard streams closed, pingcourier reads the null device in their place:
// its input ends at once, as an empty input does, and it ends with 0 after its second's wait,
// never reading its own socket (which would otherwise take descriptor 0).
TEST_F(PingCourier, WithItsStandardStreamsClosedItEndsAsAtTheEndOfItsInput) {
    installServiceManager();
    for (const std::string closing : {"<&-", "<&- >&- 2>&-"}) {
        const auto pid = platform::process::spawn("/bin/sh", {"-c", "exec \"$0\" appA " + closing, PINGCOURIER_PROGRAM});
        ASSERT_TRUE(pid);
        // It ends within seconds (a bound against a hang only).
        int code = -1;
        for (int waited = 0; waited < 3000 && code == -1; ++waited) {
            siginfo_t info{};
            if (::waitid(P_PID, id_t(*pid), &info, WEXITED | WNOHANG) == 0 && info.si_pid == *pid)
                code = info.si_code == CLD_EXITED ? info.si_status : 128 + info.si_status;
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (code == -1) {
            ::kill(*pid, SIGKILL);
            platform::process::waitForExit(*pid);
        }
        EXPECT_EQ(code, 0) << closing;
        EXPECT_TRUE(fs::is_empty(folder())) << closing;
    }
}

// A read is one text: two messages read at once, and the parts of a message longer than one
// read, make no message and are not sent; nor is a message that no end point takes. Each is
// named on standard error with its length, why, and its first bytes; the rest goes on.
TEST_F(PingCourier, EachTextThatIsNotSentIsNamed) {
    installServiceManager();
    Courier b({"appB"});
    waitForEndPoint(b.pid());
    Courier a({"appA"});
    const std::string one = "<kerrelMessage type=\"app.One\" appId=\"appB\">1</kerrelMessage>";
    const std::string two = "<kerrelMessage type=\"app.Two\" appId=\"appB\">2</kerrelMessage>";
    const std::string long_ = "<kerrelMessage type=\"app.Long\" appId=\"appB\">" + std::string(20000, 'w') +
                              "</kerrelMessage>";
    const std::string lost = "<kerrelMessage type=\"x\" appId=\"c\">\n\t\\</kerrelMessage>";
    a.send(one + two);
    a.send(long_);
    a.send(lost);
    a.send(one);
    EXPECT_EQ(b.readUntil(one), one);
    EXPECT_EQ(a.finish(), 0);
    EXPECT_EQ(b.finish(), 0);
    EXPECT_EQ(b.output, one);
    const std::string shown = long_.substr(0, 60) + "...";
    EXPECT_EQ(a.errors,
              "pingcourier: a text of " + std::to_string((one + two).size()) +
                  " bytes was not sent: it holds a second message: " + (one + two).substr(0, 60) + "...\n" +
                  "pingcourier: a text of 8191 bytes was not sent: it ends before its end tag: " + shown + "\n" +
                  "pingcourier: a text of 8191 bytes was not sent: it does not begin with a kerrelMessage start "
                  "tag: " + std::string(60, 'w') + "...\n" +
                  "pingcourier: a text of " + std::to_string(long_.size() - 2 * 8191) +
                  " bytes was not sent: it does not begin with a kerrelMessage start tag: " + std::string(60, 'w') +
                  "...\n" +
                  "pingcourier: a text of " + std::to_string(lost.size()) +
                  " bytes was not sent: no end point took the message: " +
                  "<kerrelMessage type=\"x\" appId=\"c\">\\x0A\\x09\\x5C</kerrelMessage>\n");
    EXPECT_EQ(a.output, "");
}
