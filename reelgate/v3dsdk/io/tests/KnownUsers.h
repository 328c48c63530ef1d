// Users whom the user database knows, for tests of saves by the members of a group: a child of a
// test (run as root) sees /etc/passwd and /etc/group with the test's entries in place of the
// machine's of the same numbers, bound over the machine's in a mount namespace of the child's own
// (nothing of the machine's changes), and becomes one of the users as a login does (its group,
// then the groups initgroups gives its name), so that the groups the process has are the ones
// the system gives it from that database. A user taken out of a group is a database without it
// for the children that follow; a database in which a look-up fails (an nsswitch.conf of its own,
// a group file the users may not read) is one a saver sees, while the others log in with one
// that answers.
#pragma once

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sched.h>
#include <stdlib.h>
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

// A user database of a test's own: lines as /etc/passwd and /etc/group hold them, which take the
// place of the machine's entries of the same numbers; where given, an nsswitch.conf of its own
// (a source "hesiod" named there is given no configuration, so it answers every look-up with an
// error, as a directory service that cannot be reached does); and the mode of its group file
// (0600: only root may read it, so that a user's look-up of a group fails).
struct UserDatabase {
    std::vector<std::string> passwd, group;
    std::string nsswitch;
    mode_t groupMode = 0644;
};

// The database of `users`: each user's entry and its own group's, then each group "group<gid>"
// with the users of it as its members.
inline UserDatabase DatabaseOf(const std::vector<KnownUser>& users) {
    UserDatabase db;
    std::set<gid_t> groups;
    for (const KnownUser& u : users) {
        const std::string name = "user" + std::to_string(u.uid);
        db.passwd.push_back(name + ":x:" + std::to_string(u.uid) + ':' + std::to_string(u.uid) + "::/nonexistent:/usr/sbin/nologin");
        db.group.push_back(name + ":x:" + std::to_string(u.uid) + ':');
        groups.insert(u.groups.begin(), u.groups.end());
    }
    for (const gid_t gid : groups) {
        std::string line = "group" + std::to_string(gid) + ":x:" + std::to_string(gid) + ':';
        const char* comma = "";
        for (const KnownUser& u : users) {
            if (std::find(u.groups.begin(), u.groups.end(), gid) == u.groups.end()) continue;
            line += comma + ("user" + std::to_string(u.uid));
            comma = ",";
        }
        db.group.push_back(line);
    }
    return db;
}

// In the calling process (a child of a test, as root): a mount namespace of its own in which
// /etc/passwd and /etc/group are the machine's with the entries of `db` in place of any of the
// same number, and /etc/nsswitch.conf is the database's where it has one (a database the process
// saw before is taken off first). Empty, or what went wrong.
inline std::string SeeDatabase(const UserDatabase& db) {
    static std::vector<std::string> bound;
    for (; !bound.empty(); bound.pop_back())
        if (::umount2(bound.back().c_str(), MNT_DETACH) != 0) return "cannot take off " + bound.back() + ": " + std::strerror(errno);
    // The number of an entry: its third field.
    const auto idOf = [](const std::string& line) {
        std::istringstream fields(line);
        std::string field;
        for (int i = 0; i < 3; ++i) std::getline(fields, field, ':');
        return field;
    };
    const auto merged = [&](const char* file, const std::vector<std::string>& lines) {
        std::set<std::string> taken;
        for (const std::string& line : lines) taken.insert(idOf(line));
        std::ostringstream out;
        std::ifstream in(file);
        for (std::string line; std::getline(in, line);)
            if (!taken.count(idOf(line))) out << line << '\n';
        for (const std::string& line : lines) out << line << '\n';
        return out.str();
    };
    static int seen = 0;
    const std::filesystem::path folder =
        suite::test::testFolder() / (".users-" + std::to_string(::getpid()) + "-" + std::to_string(++seen));
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    suite::test::writeFile(folder / "passwd", merged("/etc/passwd", db.passwd));
    suite::test::writeFile(folder / "group", merged("/etc/group", db.group));
    if (!db.nsswitch.empty()) {
        suite::test::writeFile(folder / "nsswitch.conf", db.nsswitch);
        ::setenv("HESIOD_CONFIG", (folder / "no-hesiod.conf").c_str(), 1);
    }
    if (::chmod(folder.c_str(), 0755) != 0 || ::chmod((folder / "passwd").c_str(), 0644) != 0 ||
        ::chmod((folder / "group").c_str(), db.groupMode) != 0 ||
        (!db.nsswitch.empty() && ::chmod((folder / "nsswitch.conf").c_str(), 0644) != 0))
        return "the user database's files cannot be opened to others";
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return std::string("a mount namespace of its own needs root: ") + std::strerror(errno);
    std::vector<std::string> files{"passwd", "group"};
    if (!db.nsswitch.empty()) files.push_back("nsswitch.conf");
    for (const std::string& file : files)
        if (::mount((folder / file).c_str(), ("/etc/" + file).c_str(), nullptr, MS_BIND, nullptr) == 0)
            bound.push_back("/etc/" + file);
        else
            return "cannot bind /etc/" + file + ": " + std::strerror(errno);
    return {};
}

// Makes the calling process (as root, in a database it sees) the user `name` as a login does:
// its group, the groups initgroups gives its name, then its user id. Where `then` is given, the
// process sees that database from the moment it has its groups on (a login at a time its
// database answered, whose later look-ups meet another).
inline std::string LogIn(const std::string& name, const UserDatabase* then = nullptr) {
    struct passwd entry{}, *found = nullptr;
    std::vector<char> text(1 << 16);
    if (const int failed = ::getpwnam_r(name.c_str(), &entry, text.data(), text.size(), &found); failed != 0 || !found)
        return "no user " + name + ": " + std::strerror(failed);
    if (::setresgid(found->pw_gid, found->pw_gid, found->pw_gid) != 0 || ::initgroups(name.c_str(), found->pw_gid) != 0)
        return "cannot log in as " + name + ": " + std::strerror(errno);
    const uid_t uid = found->pw_uid;
    if (then)
        if (std::string why = SeeDatabase(*then); !why.empty()) return why;
    if (::setresuid(uid, uid, uid) != 0) return "cannot log in as " + name + ": " + std::strerror(errno);
    return {};
}

// Runs `piece` in a child process that sees `db`, logged in as `name` in it (seeing `then` from
// then on, where given). Answers what the piece answered, or what went wrong.
inline std::string AsLogin(const UserDatabase& db, const std::string& name, const std::function<std::string()>& piece,
                           const UserDatabase* then = nullptr) {
    // The test's folder is open to the other users' children (they are not root).
    if (::chmod(suite::test::testFolder().c_str(), 0755) != 0) return "the test folder cannot be opened to others";
    return suite::test::inChild([&] {
        if (std::string why = SeeDatabase(db); !why.empty()) return why;
        if (std::string why = LogIn(name, then); !why.empty()) return why;
        return piece();
    });
}

// Runs `piece` in a child process that sees `users` in the user database, as the user `uid` of
// them, logged in. Answers what the piece answered, or what went wrong.
inline std::string AsKnownUser(const std::vector<KnownUser>& users, uid_t uid, const std::function<std::string()>& piece) {
    if (std::none_of(users.begin(), users.end(), [&](const KnownUser& u) { return u.uid == uid; }))
        return "user " + std::to_string(uid) + " is not one of the test's";
    return AsLogin(DatabaseOf(users), "user" + std::to_string(uid), piece);
}

// What `name`, logged in with `db`, may open `file` for, trying it from outside: "rw", "r-", "-w"
// or "--" (reading, writing).
inline std::string OpensAs(const UserDatabase& db, const std::string& name, const std::filesystem::path& file) {
    return AsLogin(db, name, [&] {
        std::string may;
        for (const int how : {O_RDONLY, O_WRONLY}) {
            const int fd = ::open(file.c_str(), how | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
            may += fd >= 0 ? (how == O_RDONLY ? "r" : "w") : "-";
            if (fd >= 0) ::close(fd);
        }
        return may;
    });
}

// What the user `uid` of `users` may open `file` for (see OpensAs).
inline std::string Opens(const std::vector<KnownUser>& users, uid_t uid, const std::filesystem::path& file) {
    return OpensAs(DatabaseOf(users), "user" + std::to_string(uid), file);
}

}  // namespace reelgate_test
