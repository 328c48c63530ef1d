#include "tools/harborcli/HarborCli.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <iterator>
#include <stdexcept>

#include "kitharbor/zrfc/Unicode.h"
#include "platform/process/Process.h"

namespace harborcli {
namespace {

constexpr const char* kProgramName = "kitharbor.exe";

// harborcli's own messages: one line each on the standard output.
void Message(const char* text) {
    std::fputs(text, stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

// Relays what kitharbor wrote so far: the text RelayChildOutput makes of the bytes read, beyond
// what was relayed before. The text of a part of kitharbor's output is the beginning of the
// text of the whole (a character cut by the end of a read comes with the next read), so
// relaying as the bytes come shows what relaying once at the end would; a console sees what
// kitharbor says while it works (that it waits for another installer, say).
class Relay {
public:
    void Take(const char* bytes, size_t count) {
        if (head_.size() >= kRelaySize)
            return;
        head_.append(bytes, std::min(count, kRelaySize - head_.size()));
        const std::string text = RelayChildOutput(head_);
        if (text.size() <= shown_)
            return;
        std::fwrite(text.data() + shown_, 1, text.size() - shown_, stdout);
        std::fflush(stdout);
        shown_ = text.size();
    }

private:
    std::string head_;
    size_t shown_ = 0;
};

// Relays the first kRelaySize bytes that kitharbor writes and drains the rest, while kitharbor
// runs, so that a kitharbor writing more than the pipe holds never waits for a reader. Reading
// stops at the end of the pipe, or, when something kitharbor started keeps the pipe open, once
// kitharbor has ended and what it left in the pipe is read.
void RelayWhileWaiting(int readEnd, pid_t pid) {
    Relay relay;
    char buffer[4096];
    bool ended = false;
    long leftAfterEnd = 0;
    for (;;) {
        pollfd p{readEnd, POLLIN, 0};
        const int ready = ::poll(&p, 1, ended ? 0 : 100);
        if (ready < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (ready > 0) {
            const ssize_t n = ::read(readEnd, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            relay.Take(buffer, size_t(n));
            if (ended && (leftAfterEnd -= n) <= 0) break;
            continue;
        }
        if (ended) break;
        siginfo_t info{};
        if (::waitid(P_PID, id_t(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid) {
            ended = true;
            // What kitharbor wrote before it ended is at most what the pipe holds.
            leftAfterEnd = std::max(1L, long(::fcntl(readEnd, F_GETPIPE_SZ)));
        }
    }
}

}  // namespace

std::string QuoteArgument(const std::string& argument) {
    const size_t equals = argument.find('=');
    const std::string prefix = equals == std::string::npos ? argument : argument.substr(0, equals + 1);
    const std::string value = equals == std::string::npos ? std::string() : argument.substr(equals + 1);
    std::string out = prefix;
    if (!value.empty() && value.front() != '"') out += '"';
    out += value;
    if (!value.empty() && argument.back() != '"') out += '"';
    return out;
}

std::optional<std::vector<std::string>> BuildCommandLine(const std::vector<std::string>& arguments) {
    std::vector<std::string> out;
    size_t length = std::char_traits<char>::length(kProgramName);
    for (const std::string& argument : arguments) {
        out.push_back(QuoteArgument(argument));
        length += 1 + out.back().size();
        if (length > kMaxCommandLine) return std::nullopt;
    }
    return out;
}

std::string RelayChildOutput(const std::string& bytes) {
    const std::string text = bytes.substr(0, bytes.find('\0'));
    std::u16string units;
    try {
        talvo::copy_utf8_to_utf16(text.begin(), text.end(), std::back_inserter(units));
    } catch (const std::runtime_error&) {
        // Ill-formed UTF-8: what was converted before it is shown.
    }
    units.resize(std::min(units.size(), units.find(u'\0')));
    std::string out;
    for (auto pos = units.begin(); pos != units.end();) {
        uint32_t codePoint = 0;
        try {
            pos = talvo::read_utf16_code_point(pos, units.end(), codePoint);
        } catch (const std::runtime_error&) {
            break;
        }
        talvo::append_utf8_code_point(codePoint, out);
    }
    return out;
}

std::string FindKitharbor() {
    std::error_code error;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
    if (!error) {
        const auto beside = self.parent_path() / "kitharbor";
        if (::access(beside.c_str(), X_OK) == 0 && std::filesystem::is_regular_file(beside, error))
            return beside.string();
    }
    return "kitharbor";
}

int32_t Run(const std::vector<std::string>& arguments) {
    const auto commandLine = BuildCommandLine(arguments);
    if (!commandLine) {
        Message("The arguments for kitharbor are longer than 999 characters");
        return -1;
    }
    int pipeEnds[2];
    if (::pipe2(pipeEnds, O_CLOEXEC) != 0) {
        Message("System error, chid's output pipe creation failed");
        return -1;
    }
    const int readEnd = pipeEnds[0];
    const int writeEnd = pipeEnds[1];
    const int input = ::open("/dev/null", O_RDONLY | O_CLOEXEC);

    platform::process::SpawnOptions options;
    options.searchPath = true;
    options.standardInput = input;
    options.standardOutput = writeEnd;
    options.standardError = writeEnd;
    const auto pid = input < 0 ? std::nullopt : platform::process::spawn(FindKitharbor(), *commandLine, options);
    if (input >= 0) ::close(input);
    if (!pid) {
        ::close(readEnd);
        ::close(writeEnd);
        Message("System error, can't create kitharbor child process");
        return -1;
    }
    // Only kitharbor holds the write end now, so the pipe ends when kitharbor does.
    if (::close(writeEnd) != 0) {
        Message("System error, close handle for chid process' write pipe failed");
        ::close(readEnd);
        platform::process::waitForExit(*pid);
        return -1;
    }
    RelayWhileWaiting(readEnd, *pid);
    const int32_t exitCode = platform::process::waitForExit(*pid);
    if (::close(readEnd) != 0) {
        Message("System error, close handle for chid process's read pipe failed");
        return -1;
    }
    // kitharbor ran already: this run's command went to it, and its outcome could not be learned.
    if (exitCode == kHandedOverCode)
        Message(kHandedOverMessage);
    return exitCode;
}

}  // namespace harborcli
