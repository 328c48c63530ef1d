// One frame of one clip to be decoded: file, frame, host pixel format and size, the source
// settings, and the 300-byte render description the decode server gets with it.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "outside/mediahost/HostApi.h"
#include "reelgate/core/ClipRecord.h"
#include "reelgate/core/SourceSettings.h"

namespace reelgate {

// Decode modes (the letters read from the most significant byte).
inline constexpr int32_t kDecodeFull = 0x44465250;           // "DFRP"
inline constexpr int32_t kDecodeHalfPremium = 0x44485250;    // "DHRP"
inline constexpr int32_t kDecodeHalfGood = 0x44485247;       // "DHRG"
inline constexpr int32_t kDecodeQuarter = 0x44515247;        // "DQRG"
inline constexpr int32_t kDecodeEighth = 0x44455247;         // "DERG"
inline constexpr int32_t kDecodeSixteenth = 0x44535247;      // "DSRG"
// The kit's pixel types for the two host formats.
inline constexpr int32_t kKitPixelFloat = 0x42524642;  // for "BGrx" frames, 16 bytes a pixel
inline constexpr int32_t kKitPixel8 = 0x42523842;      // for "bgrx" frames, 4 bytes a pixel

// The decode mode for a requested width: full, half, quarter, eighth or sixteenth when the
// width is the clip's divided by 1, 2, 4, 8 or 16 (truncated), else full.
int32_t DecodeModeForWidth(bool floatOutput, int32_t clipWidth, int32_t width);

// Render description fields.
namespace render {
inline constexpr size_t kMode = 0, kPixelType = 4, kRowBytes = 8, kBufferSize = 12, kImage = 16,
                        kSize = 300;
static_assert(kImage + image::kSize == kSize);
}  // namespace render

// What makes two requests the same request.
struct RequestKey {
    int64_t fileId;
    int32_t frameNumber, width, height, pixelFormat, hdrTrack;
    bool operator==(const RequestKey&) const = default;
};

struct FrameRequest {
    std::u16string path;
    int64_t fileId = 0;
    int32_t frameNumber = 0;
    int32_t pixelFormat = kHostPixelFormatBGRX32f;
    std::array<uint8_t, render::kSize> render{};
    int32_t modeWord = 0;
    int32_t width = 0, height = 0;
    int32_t aspectNumerator = 1, aspectDenominator = 1;
    SourceSettings settings;

    RequestKey Key() const;
    bool SameRequest(const FrameRequest& other) const { return Key() == other.Key(); }
};

// Builds the request for one frame from the clip record and the host's frame request. False
// when the host's format list names neither host format (and does not start with format 0):
// no request can be built then.
bool MakeFrameRequest(FrameRequest& out, const ClipRecord& clip, const HostSourceVideoRec& host);

}  // namespace reelgate
