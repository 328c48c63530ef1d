#include "framework/kernforge/jit/encoder/JitProfiler.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace WGFShaderCompilerEncoder {

namespace {
std::atomic<uint32_t> gMethodIds{0};
std::mutex gMapLock;
}  // namespace

int32_t JitProfilerIsActive() {
    const char* v = std::getenv("VDX_ENABLE_PROFILING");
    return v && std::strcmp(v, "1") == 0 ? 1 : 0;
}

uint32_t JitProfilerNewMethodId() { return gMethodIds.fetch_add(1) + 1; }

std::string JitProfilerMapPath() {
    return "/tmp/perf-" + std::to_string(static_cast<long long>(getpid())) + ".map";
}

void JitProfilerNotifyMethodLoad(uint32_t, const char* name, const void* address, uint32_t size) {
    char line[256];
    const int n = std::snprintf(line, sizeof line, "%" PRIxPTR " %" PRIx32 " %s\n",
                                reinterpret_cast<uintptr_t>(address), size, name ? name : "");
    if (n <= 0) return;
    const size_t length = std::min(static_cast<size_t>(n), sizeof line - 1);
    std::lock_guard<std::mutex> lock(gMapLock);
    // The name is predictable and /tmp is shared: never follow a link, and write only into a
    // regular file of our own.
    const std::string path = JitProfilerMapPath();
    const int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return;
    struct stat st;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid()) {
        [[maybe_unused]] ssize_t written = write(fd, line, length);
    }
    close(fd);
}

}  // namespace WGFShaderCompilerEncoder
