// Runs of the real replace program on files in the test folder, for the tests of what a run
// leaves and says.
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/fs.h>
#include <pwd.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "platform/process/Process.h"
#include "platform/testsupport/TempDir.h"

namespace replace_test {

namespace fs = std::filesystem;
using suite::test::readFile;
using suite::test::testFolder;
using suite::test::writeFile;

constexpr int kKilled = 128 + 9;
// The new copy's mode, which a new target takes.
constexpr mode_t kSourceMode = 0604;

inline std::string quoted(const fs::path& path) { return "\"" + path.string() + "\""; }

inline struct stat infoOf(const fs::path& path) {
    struct stat info {};
    ::lstat(path.c_str(), &info);
    return info;
}

// The names in a folder, hidden ones too.
inline std::set<std::string> namesIn(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
    return names;
}

// Whether what a run wrote on standard error holds `part`.
inline bool says(const std::string& errors, const std::string& part) { return errors.find(part) != std::string::npos; }

inline std::string contentOf(const fs::path& file) {
    std::error_code error;
    if (!fs::is_regular_file(fs::symlink_status(file, error))) return "<none>";
    return readFile(file);
}

// Runs a command (searched in PATH) with its standard error read into `errors`; answers its
// exit status.
inline int runCapturingErrors(const std::vector<std::string>& command, std::string& errors) {
    int pipe[2];
    if (::pipe2(pipe, O_CLOEXEC) != 0) return -1;
    platform::process::SpawnOptions options;
    options.searchPath = true;
    options.standardError = pipe[1];
    const auto pid = platform::process::spawn(command.front(), {command.begin() + 1, command.end()}, options);
    ::close(pipe[1]);
    errors.clear();
    char buffer[512];
    for (ssize_t n; (n = ::read(pipe[0], buffer, sizeof buffer)) > 0;) errors.append(buffer, size_t(n));
    ::close(pipe[0]);
    EXPECT_TRUE(pid);
    return pid ? platform::process::waitForExit(*pid) : -1;
}

// Runs a shell command line as root or, with `uid`, as that user with the group `gid` (and no
// other); answers its exit status.
inline int shellAs(const std::string& line, uid_t uid = 0, gid_t gid = 0) {
    std::vector<std::string> command;
    if (uid != 0)
        command = {"setpriv", "--reuid=" + std::to_string(uid), "--regid=" + std::to_string(gid), "--groups=" + std::to_string(gid)};
    command.insert(command.end(), {"/bin/sh", "-c", line});
    std::string errors;
    return runCapturingErrors(command, errors);
}

// An ACL in the form of its extended attribute: version 2, then entries of a 16-bit tag,
// 16-bit permissions and 32-bit id, sorted by tag and id.
inline std::string Acl(const std::vector<std::array<uint32_t, 3>>& entries) {
    std::string bytes;
    auto put = [&](uint32_t value, int size) {
        for (int i = 0; i < size; ++i) bytes += char((value >> (8 * i)) & 0xFF);
    };
    put(2, 4);
    for (const auto& [tag, permissions, id] : entries) {
        put(tag, 2);
        put(permissions, 2);
        put(id, 4);
    }
    return bytes;
}

inline std::string attributeOf(const fs::path& file, const std::string& name) {
    std::string value(4096, '\0');
    const ssize_t n = ::getxattr(file.c_str(), name.c_str(), value.data(), value.size());
    return n < 0 ? "<none>" : value.substr(0, size_t(n));
}

// Sets or clears the immutable flag of a folder: while it is set, nothing in the folder can be
// made, renamed or removed, by root neither, while its files can still be written.
inline bool setImmutable(const fs::path& folder, bool immutable) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    int flags = 0;
    bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    flags = immutable ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
    done = done && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    ::close(fd);
    return done;
}

// One replacement: the target (old content or none) and the new copy, in a folder of its own;
// run by root or, with `user`, by that user (the folder and its files then are that user's).
struct Replacement {
    fs::path folder, target, source, temporary;
    std::string oldContent, newContent;
    mode_t mode = 0640;
    std::string user;
    mode_t folderMode = 0;  // of the target's folder, when set
    bool immutableFolder = false;  // the target's folder is made immutable last (see setImmutable)
    bool noUnnamedFiles = false;  // as on a file system that cannot make a file without a name
    bool noExchange = false;      // as on a file system that cannot exchange two names
    bool noAttributes = false;    // as where no extended attribute can be set
    bool noAttributeList = false;  // as where the target's extended attributes cannot be read
    gid_t group = 0;               // a group the user is in besides nogroup, when set
    int descriptors = 0;           // the run's limit of open descriptors, when set
    std::function<void()> alsoSetUp;  // more of the state a run starts from, made last
    mutable std::string errors;   // what the last run wrote on standard error

    void setUp() const {
        if (fs::exists(target.parent_path())) setImmutable(target.parent_path(), false);
        fs::remove_all(folder);
        fs::create_directories(target.parent_path());
        if (!oldContent.empty()) {
            writeFile(target, oldContent);
            ::chmod(target.c_str(), mode);
        }
        writeFile(source, newContent);
        ::chmod(source.c_str(), kSourceMode);
        if (!user.empty()) {
            const passwd* account = ::getpwnam(user.c_str());
            ASSERT_NE(account, nullptr);
            for (const auto& entry : fs::recursive_directory_iterator(folder))
                ASSERT_EQ(::lchown(entry.path().c_str(), account->pw_uid, account->pw_gid), 0);
            ASSERT_EQ(::chown(folder.c_str(), account->pw_uid, account->pw_gid), 0);
        }
        if (folderMode != 0) {
            ASSERT_EQ(::chmod(target.parent_path().c_str(), folderMode), 0);
        }
        if (alsoSetUp) alsoSetUp();
        if (immutableFolder) {
            ASSERT_TRUE(setImmutable(target.parent_path(), true));
        }
    }

    // Runs replace; with a step, the shim acts just before that change of the file system
    // (`action` as FILE_STEP_ACTION). Answers the exit status; what it wrote on standard error
    // is in `errors`.
    int run(long step = 0, const std::string& action = "kill") const { return runCapturingErrors(command(step, action), errors); }

    // The command line of a run (see run).
    std::vector<std::string> command(long step = 0, const std::string& action = "kill") const {
        std::vector<std::string> command;
        if (!user.empty())
            command = {"setpriv", "--reuid=" + user, "--regid=nogroup",
                       group != 0 ? "--groups=" + std::to_string(group) : std::string("--clear-groups")};
        if (descriptors > 0)
            command.insert(command.end(), {"/bin/sh", "-c", "ulimit -n " + std::to_string(descriptors) + " && exec \"$@\"", "sh"});
        command.push_back("/usr/bin/env");
        if (step > 0 || noUnnamedFiles || noExchange || noAttributes || noAttributeList)
            command.push_back("LD_PRELOAD=" FILE_STEP_SHIM);
        if (step > 0) command.insert(command.end(), {"FILE_STEP_AT=" + std::to_string(step), "FILE_STEP_ACTION=" + action});
        if (noUnnamedFiles) command.push_back("FILE_STEP_NO_TMPFILE=1");
        if (noExchange) command.push_back("FILE_STEP_NO_EXCHANGE=1");
        if (noAttributes) command.push_back("FILE_STEP_NO_XATTR=1");
        if (noAttributeList) command.push_back("FILE_STEP_NO_XATTR_LIST=1");
        command.insert(command.end(), {REPLACE_PROGRAM, quoted(target), quoted(source)});
        return command;
    }

    // The new copy is in place with the old target's mode, and nothing else is left.
    void expectReplaced(const std::string& context) const {
        EXPECT_EQ(contentOf(target), newContent) << context;
        EXPECT_EQ(infoOf(target).st_mode & 07777, oldContent.empty() ? kSourceMode : mode) << context;
        EXPECT_EQ(namesIn(target.parent_path()), std::set<std::string>{target.filename().string()}) << context;
        EXPECT_FALSE(fs::exists(fs::symlink_status(source))) << context;
        EXPECT_FALSE(fs::exists(fs::symlink_status(temporary))) << context;
    }
};

inline Replacement inFolder(const fs::path& folder, const std::string& target, const std::string& temporary,
                     const std::string& oldContent) {
    Replacement r;
    r.folder = folder;
    r.target = folder / target;
    r.source = folder / "Data" / "rpl1A.tmp";
    r.temporary = folder / temporary;
    r.oldContent = oldContent;
    r.newContent = std::string(300000, 'n') + "end of the new copy";
    return r;
}

// The number of changes of the file system an uninterrupted run makes.
inline long stepsOf(const Replacement& r) {
    long steps = 0;
    for (long step = 1; step < 200; ++step) {
        r.setUp();
        if (r.run(step) != kKilled) break;
        steps = step;
    }
    return steps;
}

}  // namespace replace_test
