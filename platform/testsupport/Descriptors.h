// A process at its descriptor limit, for tests of what a call does when it has too few
// descriptors: run it in a child of the test (inChild, HeldChild), which keeps the limit.
#pragma once

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

namespace suite::test {

// Lowers the calling process's descriptor limit and takes every free descriptor below it but
// `left` (opened on /dev/null and kept open); the next calls of the process have `left` to use.
// Answers what went wrong; empty when all went well.
inline std::string leaveDescriptors(int left) {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return std::string("getrlimit: ") + std::strerror(errno);
    limit.rlim_cur = limit.rlim_max < 64 ? limit.rlim_max : 64;
    if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) return std::string("setrlimit: ") + std::strerror(errno);
    std::vector<int> taken;
    for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) taken.push_back(fd);
    if (errno != EMFILE) return std::string("open /dev/null: ") + std::strerror(errno);
    for (int i = 0; i < left && !taken.empty(); ++i) {
        ::close(taken.back());
        taken.pop_back();
    }
    return {};
}

}  // namespace suite::test
