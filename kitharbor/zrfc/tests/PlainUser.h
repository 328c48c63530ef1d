// Part of a test run as a user whom file modes bind, whoever runs the tests. Root may write any
// file and delete from any folder, so a test that needs a write or a delete to fail runs that
// part in a child process: under root the child becomes the user "nobody", after the test's
// folder was handed to that user so the child can work in it as its owner; under any other user
// the child keeps its user. A file of mode 0444 or a folder of mode 0555 then refuses the child
// as it refuses a plain user, and the part behaves the same in both cases.
//
// The child reports its own failed assertions as they happen; the parent adds one failure when
// the part did not run or an assertion in it failed. What the part changes in memory stays in
// the child: the parent sees its files.
#pragma once

#include "platform/testsupport/TempDir.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <functional>

namespace zrfc_test {

inline void RunAsPlainUser(const std::function<void()>& part) {
    const bool root = ::geteuid() == 0;
    uid_t uid = 65534;
    gid_t gid = 65534;
    if (const passwd* nobody = ::getpwnam("nobody")) {
        uid = nobody->pw_uid;
        gid = nobody->pw_gid;
    }
    const std::filesystem::path& folder = suite::test::testFolder();
    if (root) {
        std::error_code ec;
        bool handed = ::lchown(folder.c_str(), uid, gid) == 0;
        for (auto it = std::filesystem::recursive_directory_iterator(folder, ec);
             !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
            handed = ::lchown(it->path().c_str(), uid, gid) == 0 && handed;
        if (ec || !handed) {
            ADD_FAILURE() << "the test folder could not be handed to the user nobody";
            return;
        }
    }
    std::fflush(nullptr);
    const pid_t child = ::fork();
    if (child < 0) {
        ADD_FAILURE() << "no child process: " << std::strerror(errno);
        return;
    }
    if (child == 0) {
        if (root && (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0)) {
            std::fprintf(stderr, "the child could not become the user nobody\n");
            ::_exit(2);
        }
        if (::access(folder.c_str(), R_OK | W_OK | X_OK) != 0) {
            std::fprintf(stderr, "the test folder %s is out of the child's reach\n", folder.c_str());
            ::_exit(2);
        }
        try {
            part();
        } catch (const std::exception& e) {
            ADD_FAILURE() << "the part threw: " << e.what();
        }
        std::fflush(nullptr);
        ::_exit(::testing::Test::HasFailure() ? 1 : 0);
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        ADD_FAILURE() << "the part run as a plain user failed (its own report is above)";
}

}  // namespace zrfc_test
