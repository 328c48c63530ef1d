// Users whom the user database knows, for tests of saves by the members of a group: a child of a
// test (run as root) sees /etc/passwd and /etc/group with the test's users added, bound over the
// machine's in a mount namespace of the child's own (nothing of the machine's changes), and
// becomes one of them with the groups the database gives it, so that what the system lets the
// process do and what the database says of its groups agree, as after a login. A user taken out
// of a group is a list without that group for the children that follow.
#pragma once

#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/testsupport/InChild.h"
#include "platform/testsupport/TempDir.h"

namespace reelgate_test {

// A user of a test: "user<uid>", of its own group "user<uid>" (the same number) and of the
// further groups "group<gid>" listed.
struct KnownUser {
    uid_t uid;
    std::vector<gid_t> groups;
};

// In the calling process (a child of a test, as root): a mount namespace of its own in which
// /etc/passwd and /etc/group are the machine's with `users` and their groups in place of any
// entry of the same number. Empty, or what went wrong.
inline std::string SeeUsers(const std::vector<KnownUser>& users) {
    std::set<unsigned> ids;
    std::ostringstream passwd, group;
    for (const KnownUser& u : users) {
        ids.insert(u.uid);
        ids.insert(u.groups.begin(), u.groups.end());
    }
    const auto machine = [&](const char* file, std::ostringstream& out) {
        std::ifstream in(file);
        for (std::string line; std::getline(in, line);) {
            std::istringstream fields(line);
            std::string name, password, id;
            std::getline(fields, name, ':');
            std::getline(fields, password, ':');
            std::getline(fields, id, ':');
            if (id.empty() || id.find_first_not_of("0123456789") != std::string::npos || !ids.count(unsigned(std::stoul(id))))
                out << line << '\n';
        }
    };
    machine("/etc/passwd", passwd);
    machine("/etc/group", group);
    std::set<gid_t> groups;
    for (const KnownUser& u : users) {
        passwd << "user" << u.uid << ":x:" << u.uid << ':' << u.uid << "::/nonexistent:/usr/sbin/nologin\n";
        group << "user" << u.uid << ":x:" << u.uid << ":\n";
        groups.insert(u.groups.begin(), u.groups.end());
    }
    for (const gid_t gid : groups) {
        group << "group" << gid << ":x:" << gid << ':';
        const char* comma = "";
        for (const KnownUser& u : users) {
            if (std::find(u.groups.begin(), u.groups.end(), gid) == u.groups.end()) continue;
            group << comma << "user" << u.uid;
            comma = ",";
        }
        group << '\n';
    }
    const std::filesystem::path folder = suite::test::testFolder() / (".users-" + std::to_string(::getpid()));
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    suite::test::writeFile(folder / "passwd", passwd.str());
    suite::test::writeFile(folder / "group", group.str());
    if (::chmod(folder.c_str(), 0755) != 0 || ::chmod((folder / "passwd").c_str(), 0644) != 0 ||
        ::chmod((folder / "group").c_str(), 0644) != 0)
        return "the user database's files cannot be opened to others";
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return std::string("a mount namespace of its own needs root: ") + std::strerror(errno);
    for (const char* file : {"passwd", "group"})
        if (::mount((folder / file).c_str(), (std::string("/etc/") + file).c_str(), nullptr, MS_BIND, nullptr) != 0)
            return std::string("cannot bind /etc/") + file + ": " + std::strerror(errno);
    return {};
}

// Runs `piece` in a child process that sees `users` in the user database, as the user `uid` of
// them with its groups. Answers what the piece answered, or what went wrong.
inline std::string AsKnownUser(const std::vector<KnownUser>& users, uid_t uid, const std::function<std::string()>& piece) {
    // The test's folder is open to the other users' children (they are not root).
    if (::chmod(suite::test::testFolder().c_str(), 0755) != 0) return "the test folder cannot be opened to others";
    return suite::test::inChild([&] {
        const auto user = std::find_if(users.begin(), users.end(), [&](const KnownUser& u) { return u.uid == uid; });
        if (user == users.end()) return "user " + std::to_string(uid) + " is not one of the test's";
        if (std::string why = SeeUsers(users); !why.empty()) return why;
        std::vector<gid_t> groups = user->groups;
        groups.push_back(uid);
        if (::setgroups(groups.size(), groups.data()) != 0 || ::setgid(uid) != 0 || ::setuid(uid) != 0)
            return "cannot become user " + std::to_string(uid) + ": " + std::strerror(errno);
        return piece();
    });
}

// What the user `uid` of `users` may open `file` for, trying it from outside: "rw", "r-", "-w" or
// "--" (reading, writing).
inline std::string Opens(const std::vector<KnownUser>& users, uid_t uid, const std::filesystem::path& file) {
    return AsKnownUser(users, uid, [&] {
        std::string may;
        for (const int how : {O_RDONLY, O_WRONLY}) {
            const int fd = ::open(file.c_str(), how | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
            may += fd >= 0 ? (how == O_RDONLY ? "r" : "w") : "-";
            if (fd >= 0) ::close(fd);
        }
        return may;
    });
}

}  // namespace reelgate_test
