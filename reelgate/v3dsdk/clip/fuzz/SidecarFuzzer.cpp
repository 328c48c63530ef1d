// Feeds arbitrary bytes to the sidecar readers (look, HDRv choice, user information), then to
// each writer, which updates the same bytes in place; and takes them as a clip path for the
// sidecar path rule.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include <tinyxml.h>

#include <cstdlib>
#include <vector>

#include "reelgate/v3dsdk/clip/VmdSidecar.h"
#include "reelgate/v3dsdk/clip/tests/LibraryDepth.h"

using namespace V3DSDK;

namespace {

bool Refill(int fd, const uint8_t* data, size_t size) {
    if (ftruncate(fd, 0) != 0 || lseek(fd, 0, SEEK_SET) != 0) return false;
    size_t written = 0;
    while (written < size) {
        const ssize_t w = write(fd, data + written, size - written);
        if (w <= 0) return false;
        written += static_cast<size_t>(w);
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 20)) return 0;
    const std::string text(reinterpret_cast<const char*>(data), size);
    SidecarPath(text.c_str());
    // The nesting bound never falls below what the XML library builds.
    const int bound = SidecarElementDepth(text);
    if (bound <= 200 && test::LibraryDepth(text) > bound) std::abort();
    const int fd = memfd_create("vmd-fuzz", MFD_CLOEXEC);
    if (fd < 0) return 0;
    char path[64];
    std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
    if (Refill(fd, data, size)) {
        ImageProcessingSettings settings;
        ReadVmdLook(path, settings);
        HdrBlendSettings blend;
        ReadVmdHdrLook(path, blend);
        std::string text;
        ReadVmdUserInfo(path, "XMP", text);
        WriteVmdLook(path, settings);
        ReadVmdLook(path, settings);
    }
    if (Refill(fd, data, size)) {
        HdrBlendSettings blend;
        WriteVmdHdrLook(path, blend, -1);
        ReadVmdHdrLook(path, blend);
    }
    if (Refill(fd, data, size)) {
        WriteVmdUserInfo(path, "XMP", "text");
        std::string text;
        ReadVmdUserInfo(path, "XMP", text);
    }
    close(fd);
    return 0;
}
