// A small disk for a piece of a test run in a child process (suite::test::inChild): a tmpfs of
// a given size over a folder, in a mount namespace of the child's own (root, as CI has), so
// that writes fail as on a full disk for root too; and filling it up.
#pragma once

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

namespace reelgate_test {

// Empty when the tmpfs covers `folder`, else why not.
inline std::string MountSmallDisk(const std::filesystem::path& folder, const std::string& size) {
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return std::string("a mount namespace of its own needs root: ") + std::strerror(errno);
    if (::mount("tmpfs", folder.c_str(), "tmpfs", 0, ("size=" + size).c_str()) != 0)
        return "mount " + folder.string() + ": " + std::strerror(errno);
    return {};
}

// Fills the disk that holds `folder` with the file `name` there, until it takes no byte more.
inline void FillDisk(const std::filesystem::path& folder, const std::string& name = "filler") {
    const int fd = ::open((folder / name).c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) return;
    static const char block[4096] = {};
    for (size_t size = sizeof block; size > 0;)
        if (::write(fd, block, size) <= 0) size /= 2;
    ::close(fd);
}

}  // namespace reelgate_test
