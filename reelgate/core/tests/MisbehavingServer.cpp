// Decode servers for tests that speak the protocol's start and then misbehave or answer in a
// way the test fixes: the hanging one takes every later command and never answers; the hostile
// one answers the decode command with a reply announcing a size far beyond its section, and
// the frame-text command with a reply of 37383 bytes, and opens its section to others at the
// dialog-options command; the pattern one answers the decode
// command with a known picture (pixel x, y holds the bytes x, y, x ^ y, 0xFF, repeated to the
// pixel's size) and both orientation bytes set, with rows 8 bytes longer than a pixel row — or,
// when the request's mode word says so, with row bytes too small (7) or a payload before the
// reply's payload base (8). The pattern one also opens every clip as 64 x 32 at 24000/1001
// frames per second, keeping the clip record it is sent; answers the settings command with
// layout-17 settings whose kelvin is 4321; and answers an audio request for n sample frames
// with n + 5 samples of the clip record's selected stream s (sample i holds the float
// channels x i + s - 1). All end when their client is gone.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>

#include "platform/sharedmem/SharedMemory.h"
#include "reelgate/core/LittleEndian.h"
#include "reelgate/core/ServerProtocol.h"

using namespace platform::sharedmem;
using namespace reelgate;

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    const std::string a = argv[1];
    const size_t us = a.find('_');
    if (us == std::string::npos) return 2;
    const int32_t id = std::stoi(a.substr(0, us));
    const uint32_t pid = uint32_t(std::stoul(a.substr(us + 1)));
    NamedEvent client, server;
    SharedSection command, data;
    if (!NamedEvent::open(MakeObjectName("Rglt_CEvent_", pid, id), client) ||
        !NamedEvent::open(MakeObjectName("Rglt_SEvent_", pid, id), server) ||
        !SharedSection::open(MakeObjectName("Rglt_CmdMap_", pid, id), false, cmd::kSize, command) ||
        !SharedSection::create(MakeObjectName("Rglt_DMap_", pid, id), reply::kFixedSize, data))
        return 1;
    for (;;) {
        if (!client.wait(std::chrono::milliseconds(200))) {
            if (getppid() != pid_t(pid) && kill(pid_t(pid), 0) != 0) return 0;
            continue;
        }
        client.reset();
        const int32_t code = le::I32(command.data());
        if (code == kServerQuit) return 0;
        std::memset(data.data(), 0, reply::kFixedSize);
        le::PutU64(data.data() + reply::kTotalSize, reply::kFixedSize);
        if (code != kServerHello) {
#if defined(MISBEHAVIOUR_pattern)
            if (code == kServerOpenClip) {
                uint8_t* r = data.data() + reply::kClipRecord;
                std::memcpy(r, command.data() + cmd::kClipRecord, ClipRecord::kSize);
                le::PutI32(r + ClipRecord::kWidth, 64);
                le::PutI32(r + ClipRecord::kHeight, 32);
                le::PutU32(r + ClipRecord::kRateNumerator, 24000);
                le::PutU32(r + ClipRecord::kRateDenominator, 1001);
            } else if (code == kServerGetSettings) {
                uint8_t* s = data.data() + reply::kSettings;
                le::PutI32(s + SourceSettings::kVersionOffset, SourceSettings::kCurrentVersion);
                le::PutF32(s + SourceSettings::kImage + image::kKelvin, 4321.0f);
            } else if (code == kServerReadAudio) {
                // The selected stream's samples, 5 more than asked for: sample i of stream s
                // holds channels x i + s - 1, its place among whole sample frames.
                const int32_t n = le::I32(command.data() + cmd::kAudioCount) + 5;
                const uint8_t* record = command.data() + cmd::kClipRecord;
                const int32_t channels = std::max(1, __builtin_popcount(le::U32(record + ClipRecord::kChannelMask)));
                const int64_t stream = le::I64(record + ClipRecord::kAudioStream);
                const size_t start = 37392;
                if (n <= 5 || n > 4096 || !data.grow(start + size_t(n) * 4)) return 1;
                for (int32_t i = 0; i < n; ++i)
                    le::PutF32(data.data() + start + size_t(i) * 4, float(int64_t(channels) * i + stream - 1));
                le::PutI32(data.data() + reply::kPayloadOffset, int32_t(start - reply::kPayloadBase));
                le::PutI32(data.data() + reply::kSampleCount, n);
                le::PutU64(data.data() + reply::kTotalSize, data.size());
                if (stream < 1 || stream > channels) le::PutI32(data.data() + reply::kStatus, 1);
            } else if (code == kServerDecodeFrame) {
                const uint8_t* c = command.data();
                const int32_t w = le::I32(c + cmd::kWidth), h = le::I32(c + cmd::kHeight);
                const int32_t bpp = le::I32(c + cmd::kRender + render::kPixelType) == kKitPixelFloat ? 16 : 4;
                const int32_t mode = le::I32(c + cmd::kModeWord);
                const int32_t rowBytes = w * bpp + 8;
                const size_t start = 37392;
                if (w <= 0 || h <= 0 || w > 64 || h > 64 || !data.grow(start + size_t(rowBytes) * h)) return 1;
                for (int32_t y = 0; y < h; ++y)
                    for (int32_t x = 0; x < w; ++x)
                        for (int32_t b = 0; b < bpp; ++b) {
                            const uint8_t v[4] = {uint8_t(x), uint8_t(y), uint8_t(x ^ y), 0xFF};
                            data.data()[start + size_t(y) * rowBytes + size_t(x) * bpp + b] = v[b % 4];
                        }
                le::PutI32(data.data() + reply::kRowBytes, mode == 7 ? w * bpp - 1 : rowBytes);
                le::PutI32(data.data() + reply::kPayloadOffset, mode == 8 ? -100 : int32_t(start - reply::kPayloadBase));
                data.data()[reply::kMirror] = 1;
                data.data()[reply::kFlip] = 1;
                le::PutU64(data.data() + reply::kTotalSize, data.size());
            }
#elif defined(MISBEHAVIOUR_hanging)
            continue;  // never answers
#else
            if (code == kServerGetDialogOptions) {
                // A section others may read: the client must not take it.
                chmod(platform::sharedmem::objectPath(data.name()).c_str(), 0644);
            } else if (code == kServerGetFrameText) {
                // One byte more than the fixed part, and a section that really holds it.
                if (!data.grow(reply::kFixedSize + 1)) return 1;
                data.data()[reply::kFixedSize] = 0x5A;
                le::PutU64(data.data() + reply::kTotalSize, reply::kFixedSize + 1);
            } else {
                le::PutU64(data.data() + reply::kTotalSize, uint64_t(1) << 30);
            }
#endif
        }
        server.set();
    }
}
