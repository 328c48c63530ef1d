// A software decode of one frame as a caller asks for it (resolution, output format, buffer,
// optional settings and HDRv blend), its validation into the decode parameters, and the
// settings block that carries the caller's settings to the reader.
#pragma once

#include <cstdint>
#include <memory>

#include "reelgate/v3dsdk/colour/ImageProcessingSettings.h"

namespace V3DSDK {

// Four-character codes: the first character is the most significant byte.
constexpr uint32_t FourCc(const char (&s)[5]) {
    return uint32_t(uint8_t(s[0])) << 24 | uint32_t(uint8_t(s[1])) << 16 |
           uint32_t(uint8_t(s[2])) << 8 | uint32_t(uint8_t(s[3]));
}

struct VideoDecodeJob {
    uint32_t mode = 0;       // "DFRP", "DHRP", "DHRG", "DQRG", "DERG", "DSRG"
    uint32_t pixelType = 0;  // the output format's public code
    void* outputBuffer = nullptr;  // 16-byte aligned
    uint32_t bytesPerRow = 0;
    uint32_t outputBufferSize = 0;
    ImageProcessingSettings* settings = nullptr;  // null: the clip's loaded settings
    HdrBlendSettings* hdrSettings = nullptr;      // non-null: an HDRv blend
};

struct DecodeParams {
    uint32_t width = 0, height = 0;
    uint32_t bytesPerRow = 0;
    uint8_t* outputBuffer = nullptr;
    int32_t outputFormat = 0;  // the internal OutputFormat value
    int32_t qualityMode = 0;
    int32_t detail = 0;
    int32_t denoise = 0;
    int32_t sharpness = 0;  // 0, 1, 3 or 5
    int32_t curveCode = 0;
    int32_t colourCode = 0;
    int32_t flag = 1;
    int32_t pipelineVersion = 0;
    uint32_t blacklevel = 0;
    uint32_t whitelevel = 0;
    float tonegamma = 0;
};

// The caller's settings as the reader takes them into the colour record.
struct DecodeSettingsBlock {
    float kelvin, tint, exposurecompensation;
    float gain[3];
    float saturation, contrast, brightness, drx;
    int32_t iso;
    float lumacurve[10], redcurve[10], greencurve[10], bluecurve[10];
    float shadow, flut;
    float liftgammagain[9];
};

// Result codes of the software decodes.
namespace DecodeResult {
inline constexpr int kDecoded = 0;
inline constexpr int kBadBuffer = 1;
inline constexpr int kBadStride = 2;
inline constexpr int kBadFrame = 3;
inline constexpr int kInvalid = 4;
inline constexpr int kFailed = 6;
inline constexpr int kNotLoaded = 9;
inline constexpr int kNotHdr = 12;
}  // namespace DecodeResult

// Checks the job against a clip of the given size and as-shot gamma and colour spaces (settings
// values) and fills the parameters; with settings, bounds the caller's record in place and
// makes a new settings block into `block`, which must be given and empty. A result code.
int ValidateDecodeJob(const VideoDecodeJob& job, uint32_t clipWidth, uint32_t clipHeight,
                      int32_t asShotGammaSpace, int32_t asShotColorSpace, DecodeParams& params,
                      std::unique_ptr<DecodeSettingsBlock>* block, int settingsVersion);

}  // namespace V3DSDK
