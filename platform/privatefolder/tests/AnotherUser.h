// Another user of the machine (nobody) who holds the names of a user's private folder in a shared
// folder, and frees one of them while processes of the user that started at one moment choose
// their folder: for the tests of the private folders and of the things kept in them. The tests run
// as root, as CI does, and plant as nobody.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/testsupport/InChild.h"

namespace suite::test {

constexpr uid_t kAnotherUser = 65534;  // nobody

// Makes `folder` (0755) as the other user's; answers what went wrong.
inline std::string plantAnotherUsersFolder(const std::filesystem::path& folder) {
    if (::mkdir(folder.c_str(), 0755) != 0 || ::chown(folder.c_str(), kAnotherUser, kAnotherUser) != 0)
        return "cannot plant " + folder.string() + ": " + std::strerror(errno) + "; ";
    return {};
}

// The other user's folders in `base`: `wanted` and the fallback names `prefix`-1 to -`count`.
inline std::string squat(const std::filesystem::path& base, const std::string& wanted, const std::string& prefix, int count) {
    std::string problems = plantAnotherUsersFolder(base / wanted);
    for (int n = 1; n <= count && problems.empty(); ++n) problems += plantAnotherUsersFolder(base / (prefix + "-" + std::to_string(n)));
    return problems;
}

// Puts `base` back as `squat` left it: what the user made there goes, and `freed` is the other
// user's again.
inline std::string squatAgain(const std::filesystem::path& base, const std::string& freed) {
    std::error_code failed;
    for (const auto& entry : std::filesystem::directory_iterator(base)) {
        struct stat st {};
        if (::lstat(entry.path().c_str(), &st) == 0 && st.st_uid != kAnotherUser) std::filesystem::remove_all(entry.path(), failed);
        if (failed) return "cannot remove " + entry.path().string() + ": " + failed.message() + "; ";
    }
    return std::filesystem::exists(base / freed) ? std::string() : plantAnotherUsersFolder(base / freed);
}

// Processes that started at one moment, each held alive after it answered (HeldChild): the
// user's, and the other user's, who removes `freed` (a name in `base`) `microseconds` after they
// were let go. The pause only spreads the moment of the removal over the time the user's
// processes take to choose; nothing waits on it, and no outcome depends on how long it was.
struct Meeting {
    std::vector<std::unique_ptr<HeldChild>> processes;
    std::vector<std::string> answers;  // the user's processes', in the order of `pieces`
    std::string freed;                 // what the other user's process said; empty when it freed the name
};

inline Meeting meetWhileAnotherUserFrees(const std::vector<std::function<std::string()>>& pieces,
                                         const std::filesystem::path& freed, long microseconds) {
    Meeting meeting;
    int go[2];
    if (::pipe2(go, O_CLOEXEC) != 0) {
        meeting.freed = std::string("pipe: ") + std::strerror(errno);
        return meeting;
    }
    auto waitForAll = [go] {
        ::close(go[1]);
        char byte;
        while (::read(go[0], &byte, 1) < 0 && errno == EINTR) {}
    };
    for (const auto& piece : pieces)
        meeting.processes.push_back(std::make_unique<HeldChild>([waitForAll, piece] {
            waitForAll();
            return piece();
        }));
    meeting.processes.push_back(std::make_unique<HeldChild>([waitForAll, freed, microseconds] {
        if (std::string problem = becomeUser(kAnotherUser); !problem.empty()) return problem;
        waitForAll();
        const timespec pause{0, microseconds * 1000};
        ::nanosleep(&pause, nullptr);
        return std::string(::rmdir(freed.c_str()) == 0 ? "" : "cannot free " + freed.string() + ": " + std::strerror(errno));
    }));
    ::close(go[0]);
    ::close(go[1]);  // they all begin
    for (size_t i = 0; i < pieces.size(); ++i) meeting.answers.push_back(meeting.processes[i]->answer());
    meeting.freed = meeting.processes.back()->answer();
    return meeting;
}

}  // namespace suite::test
