// The message server program. It refuses to run as root, starts the server thread (the
// acceptor and the message server) and the uninstall observer, and then waits until it is
// told to quit: by SIGTERM, SIGINT or SIGHUP from any program of the user, or by the server
// thread once its acceptor has stopped for good (a STOP command, a failed start, or the
// program file removed).
#include <pthread.h>
#include <pwd.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "wirrow/Acceptor.h"
#include "wirrow/FileObserver.h"
#include "wirrow/ProcessLog.h"
#include "wirrow/StandAlone.h"
#include "wirrow/ThreadName.h"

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
        pthread_kill(mainThread_, SIGUSR1);
    }

    WirrowAcceptor& acceptor() { return acceptor_; }

private:
    pthread_t mainThread_;
    WirrowAcceptor acceptor_;
};

std::string quoted(const std::string& word) {
    if (!word.empty() && word.find_first_of(" \t\"") == std::string::npos) return word;
    std::string out = "\"";
    for (char c : word) {
        if (c == '"') out += '\\';
        out += c;
    }
    return out + "\"";
}

bool runningAsRoot() {
    if (::getuid() == 0 || ::geteuid() == 0) return true;
    passwd pw{};
    passwd* found = nullptr;
    char buffer[4096];
    return getpwuid_r(::getuid(), &pw, buffer, sizeof buffer, &found) != 0 || found == nullptr;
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

    auto main = std::make_unique<WirrowMain>(pthread_self(), log, commandLine);
    auto observer = std::make_unique<FileObserver>(
        program, [&main](const std::filesystem::path& p) { main->acceptor().uninstalled(p); });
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
    main.reset();
    return 0;
}

}  // namespace
}  // namespace talvo::wirrow

int main(int argc, char** argv) {
    (void)argv;
    return talvo::wirrow::run(argc, argv);
}
