// The message server program. It refuses to run as root, starts the server thread (the
// acceptor and the message server) and the uninstall observer, and then waits until it is
// told to quit: by SIGTERM, SIGINT or SIGHUP from any program of the user, or by the server
// thread once its acceptor has stopped for good (a STOP command, a failed start, or the
// program file removed).
#include <pthread.h>
#include <fcntl.h>
#include <malloc.h>
#include <pwd.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/mailslot/Mailslot.h"
#include "platform/registry/Registry.h"
#include "wirrow/Acceptor.h"
#include "wirrow/FileObserver.h"
#include "wirrow/Message.h"
#include "wirrow/ProcessLog.h"
#include "wirrow/SettingsFile.h"
#include "wirrow/StandAlone.h"
#include "wirrow/TextFile.h"
#include "wirrow/ThreadName.h"
#include "wirrow/UserIdentity.h"

namespace talvo::wirrow {
namespace {

using WirrowAcceptor = Acceptor<StandAlone>;

// The server thread: runs the acceptor and, once it has ended, tells the main thread to quit.
class WirrowMain {
public:
    WirrowMain(pthread_t mainThread, ProcessLog& log, const std::string& commandLine)
        : mainThread_(mainThread),
          acceptor_(
              commandLine, [&log](const std::string& s, const std::string& t) { log.info(s, t); },
              [&log](const std::string& s, const std::string& t) { log.error(s, t); }) {}

    void run() {
        setThreadName("WirrowMain");
        acceptor_.main();
        failure_ = acceptor_.failure();
        pthread_kill(mainThread_, SIGUSR1);
    }

    WirrowAcceptor& acceptor() { return acceptor_; }
    // Why the acceptor ended on a failure; read after the server thread has been joined.
    const std::string& failure() const { return failure_; }

private:
    pthread_t mainThread_;
    WirrowAcceptor acceptor_;
    std::string failure_;
};

// Every failure to start ends the program with this one line on the standard error stream
// (and in the process log) and a non-zero exit status.
int startFailure(ProcessLog& log, const std::string& cause) {
    log.error("MAIN", cause);
    const std::string line = "wirrow: " + cause + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
    return 1;
}

// The folders and files the server needs before it starts: the data folder (created when
// missing) and the settings file in it, writable; the runtime folder of the mailslots and the
// instance lock. Answers the first problem found as one line, or nothing.
std::string folderProblem() {
    std::filesystem::path data;
    try {
        dataFolder(data);
    } catch (const std::filesystem::filesystem_error& e) {
        if (e.path1().empty()) return e.what();
        return "cannot create the folder " + e.path1().string() + ": " + e.code().message();
    }
    if (data.empty()) return "cannot tell the user's configuration folder (neither HOME nor XDG_CONFIG_HOME is set)";
    if (::access(data.c_str(), W_OK | X_OK) != 0)
        return "cannot write the folder " + data.string() + ": " + std::strerror(errno);
    // Only a regular file of a settings file's size is read: a FIFO would keep the start
    // waiting, and a huge file would take as much memory.
    const auto ini = data / "wirrow.ini";
    switch (const int error = textFileError(ini, kMaxSettingsFileBytes)) {
        case 0:
            break;
        case EINVAL:
            return "the settings file " + ini.string() + " is not a regular file";
        case EFBIG:
            return "the settings file " + ini.string() + " is larger than " +
                   std::to_string(kMaxSettingsFileBytes >> 20) + " MiB";
        default:
            return "cannot read and write the settings file " + ini.string() + ": " + std::strerror(error);
    }
    std::filesystem::path runtime;
    try {
        runtime = platform::mailslot::runtimeFolder();
    } catch (const std::exception& e) {
        return std::string("cannot use the runtime folder: ") + e.what();
    }
    if (::access(runtime.c_str(), W_OK | X_OK) != 0)
        return "cannot write the runtime folder " + runtime.string() + ": " + std::strerror(errno);
    return {};
}

std::string quoted(const std::string& word) {
    if (!word.empty() && word.find_first_of(" \t\"") == std::string::npos) return word;
    std::string out = "\"";
    for (char c : word) {
        if (c == '"') out += '\\';
        out += c;
    }
    return out + "\"";
}

// Every client takes a descriptor: the soft limit goes up to the hard one, so the server serves
// as many clients as the system lets this user have.
void raiseDescriptorLimit() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return;
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
}

// A client's message of up to 16 MiB is held in a few large strings that grow by doubling.
// Allocations from kMappedBlockBytes (256 KiB) up are mapped on their own, always (a fixed
// threshold; the default one rises after such a block is freed), so each goes back to the
// system when it is freed rather than staying in the heap after the client has gone.
void returnLargeBlocksToTheSystem() { mallopt(M_MMAP_THRESHOLD, static_cast<int>(kMappedBlockBytes)); }

// Root by its user id. An id without an account in the user database (containers run programs
// under arbitrary ids) is an ordinary user; see accountProblem.
bool runningAsRoot() { return ::getuid() == 0 || ::geteuid() == 0; }

// A user id without an account has no home folder but the one its environment names: without
// HOME or XDG_CONFIG_HOME there is no folder for its settings and keys, and the server refuses.
// Answers that as one line, or nothing.
std::string accountProblem() {
    passwd pw{};
    passwd* found = nullptr;
    std::vector<char> buffer(16384);
    if (getpwuid_r(::getuid(), &pw, buffer.data(), buffer.size(), &found) == 0 && found != nullptr) return {};
    for (const char* name : {"HOME", "XDG_CONFIG_HOME"})
        if (const char* value = std::getenv(name); value != nullptr && *value == '/') return {};
    return "user id " + std::to_string(::getuid()) +
           " has no account and neither HOME nor XDG_CONFIG_HOME names a folder for its settings";
}

int run(int argc, char** argv) {
    ProcessLog log;
    if (runningAsRoot()) {
        log.info("MAIN", "Wirrow refuses to run as root (terminating)");
        return 0;
    }
    // The program's own file: watched for removal, and the server path in the settings.
    std::error_code ec;
    const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec || !std::filesystem::exists(program, ec)) return 0;
    std::string commandLine = quoted(program.string());
    for (int i = 1; i < argc; ++i) commandLine += " " + quoted(argv[i]);

    // Quit requests are taken by this thread alone; every thread started below inherits the
    // blocked set.
    sigset_t quitSignals;
    sigemptyset(&quitSignals);
    for (int s : {SIGTERM, SIGINT, SIGHUP, SIGUSR1}) sigaddset(&quitSignals, s);
    pthread_sigmask(SIG_BLOCK, &quitSignals, nullptr);
    signal(SIGPIPE, SIG_IGN);
    raiseDescriptorLimit();
    returnLargeBlocksToTheSystem();

    if (const std::string problem = accountProblem(); !problem.empty()) return startFailure(log, problem);
    if (const std::string problem = folderProblem(); !problem.empty()) return startFailure(log, problem);
    // The settings are read (and written when missing) here, before any thread starts.
    std::unique_ptr<WirrowMain> main;
    std::unique_ptr<FileObserver> observer;
    try {
        main = std::make_unique<WirrowMain>(pthread_self(), log, commandLine);
        observer = std::make_unique<FileObserver>(
            program, [&main](const std::filesystem::path& p) { main->acceptor().uninstalled(p); });
    } catch (const std::exception& e) {
        return startFailure(log, std::string("cannot start: ") + e.what());
    }
    {
        Settings& settings = main->acceptor().standAlone().settings();
        std::lock_guard<std::mutex> guard(settings.lock);
        if (settings.key.empty() || settings.userId.empty()) {
            const std::string cause = iacKeyProblem();
            return startFailure(log, "cannot read or create the user's identifiers in the key store " +
                                         platform::registry::root().string() + (cause.empty() ? "" : ": " + cause));
        }
    }
    // The settings file is where clients find the server's port and the user's keys: a start that
    // could not write it (a full disk) would run without anyone able to use it.
    if (const std::string problem = main->acceptor().standAlone().settings().saveProblem(); !problem.empty())
        return startFailure(log, problem);
    std::thread observerThread([&observer] { observer->run(); });
    std::thread serverThread([&main] { main->run(); });

    int signalNumber = 0;
    while (sigwait(&quitSignals, &signalNumber) != 0) {
    }
    if (signalNumber != SIGUSR1) log.info("MAIN", "received signal " + std::to_string(signalNumber));

    if (!observer->isStopped()) observer->stop();
    observerThread.join();
    main->acceptor().stop();
    serverThread.join();
    observer.reset();
    const std::string failure = main->failure();
    main.reset();
    return failure.empty() ? 0 : startFailure(log, failure);
}

}  // namespace
}  // namespace talvo::wirrow

int main(int argc, char** argv) {
    (void)argv;
    return talvo::wirrow::run(argc, argv);
}
