// Feeds arbitrary bytes to a decode server as the command block the host side sends it (cut or
// zero-filled to the block's 23968 bytes) and checks the answer as the client reads it. The
// clips are the harness's own, written once into a folder of its own: the path field never
// names another file. Its first byte picks the clip (0 none, an empty path; 1 one whose frames
// decode; 2 one with two audio channels); the rest of the field is replaced by that clip's
// path. Every answer must carry the data section's size, a decoded frame must lie inside the
// section at the row bytes its reply gives, and audio samples must lie inside it too.
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>

#include "reelgate/core/FrameRequest.h"
#include "reelgate/core/LittleEndian.h"
#include "reelgate/core/ServerProtocol.h"
#include "reelgate/server/DecodeService.h"
#include "reelgate/v3dsdk/clip/tests/ClipFiles.h"
#include "reelgate/v3dsdk/decode/tests/FramePictures.h"

using namespace reelgate;

namespace {

struct Harness {
    std::filesystem::path folder;
    std::string clips[3];
    std::unique_ptr<server::DecodeService> service;

    Harness() {
        char name[] = "/tmp/reelgate-command-fuzz-XXXXXX";
        if (!mkdtemp(name)) std::abort();
        folder = name;
        // 128 x 64 of flat strip pictures in the camera's coding (small, so that decodes stay
        // quick under the sanitizers), and first-generation frames with two channels of audio.
        static const uint32_t flat[4] = {2600, 2100, 1990, 2600};
        reelgate_test::ClipPlan plan;
        plan.frames = 2;
        plan.width = 128, plan.height = 64;
        plan.aPicture = reelgate_test::FlatStripPicture(plan.width, plan.height, flat, 4, 600).Bytes();
        clips[1] = (folder / "A001_C001_0101FZ_001.V3D").string();
        reelgate_test::WriteClip(clips[1], plan);
        clips[2] = (folder / "A001_C002_0101FZ_001.V3D").string();
        reelgate_test::WriteFirstGenerationClip(clips[2], 2, {4800, 4800}, {});
        service = std::make_unique<server::DecodeService>(1, uint32_t(getpid()));
    }
    ~Harness() {
        service.reset();
        std::error_code ec;
        std::filesystem::remove_all(folder, ec);
    }
};

Harness& TheHarness() {
    static Harness h;
    return h;
}

[[noreturn]] void Fail() { std::abort(); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Harness& h = TheHarness();
    ServerCommand c;
    std::memcpy(c.bytes.data(), data, std::min(size, cmd::kSize));
    if (c.Code() == kServerQuit) return 0;  // the server ends: there is no answer
    const std::string& clip = h.clips[c.bytes[cmd::kPath] % 3];
    std::memset(&c.bytes[cmd::kPath], 0, cmd::kPathSize);
    std::memcpy(&c.bytes[cmd::kPath], clip.data(), clip.size());
    if (!h.service->Answer(c)) Fail();

    const uint8_t* r = h.service->ReplyData();
    const size_t n = h.service->ReplySize();
    if (!r || n < reply::kFixedSize || le::U64(r + reply::kTotalSize) != n) Fail();
    if (le::I32(r + reply::kStatus) != 0) return 0;
    const int64_t start = int64_t(reply::kPayloadBase) + le::I32(r + reply::kPayloadOffset);
    if (c.Code() == kServerDecodeFrame) {
        const int64_t width = le::I32(&c.bytes[cmd::kWidth]), height = le::I32(&c.bytes[cmd::kHeight]);
        const uint32_t type = le::U32(&c.bytes[cmd::kRender + render::kPixelType]);
        const int64_t bpp = type == uint32_t(kKitPixelFloat) ? 16 : 4;
        const int64_t rowBytes = le::I32(r + reply::kRowBytes);
        if (width <= 0 || height <= 0 || rowBytes < width * bpp || start < int64_t(reply::kFixedSize) ||
            start + rowBytes * (height - 1) + width * bpp > int64_t(n))
            Fail();
    } else if (c.Code() == kServerReadAudio) {
        const int64_t count = le::I32(r + reply::kSampleCount);
        if (count < 0 || count > le::I32(&c.bytes[cmd::kAudioCount]) || start < int64_t(reply::kFixedSize) ||
            start + count * 4 > int64_t(n))
            Fail();
    }
    return 0;
}
