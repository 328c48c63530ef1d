// Decoding frames of an open clip on one VED Odorir card, asynchronously: the caller opens a
// decoder on a card, fills OdorirDecodeJob records and submits them; every accepted job later
// calls its callback exactly once, from a thread of the decoder, with a result code.
#pragma once

#include <cstdint>

#include "reelgate/v3dsdk/clip/VideoDecodeJob.h"
#include "reelgate/v3dsdk/colour/ImageProcessingSettings.h"

namespace V3DSDK {

class Clip;
class OdorirDecoderImpl;

// Result codes of the decoder's operations and of job callbacks.
enum OdorirResult : int32_t {
    RSOk = 0,
    RSResourceNotAvailable = 1,
    RSResourceInUse = 2,
    RSResourceNotOpened = 3,
    RSUnknownError = 4,
    RSOutOfMemory = 5,
    RSInvalidParameter = 6,
    RSClipNotOpen = 7,
    RSOutputBufferInvalid = 8,
    RSInvalidPixelType = 9,
    RSPlatformNotSupported = 10,
    RSCannotReadFromFile = 11,
    RSOldDriverFirmware = 12,
    RSIsDroppedFrame = 13,
    RSCustomSizeNotSupported = 14,
    RSNotHdrvClip = 15,
};

struct OdorirDecodeJob;
using OdorirJobCallback = void (*)(OdorirDecodeJob* job, int32_t result);

struct OdorirDecodeJob {
    Clip* clip = nullptr;
    uint32_t videoTrack = 0;   // 0 the main track, 1 the second track of an HDRv clip
    uint32_t frameNumber = 0;  // 0-based
    OdorirJobCallback callback = nullptr;
    void* privateData = nullptr;
    uint32_t mode = 0;  // "DFRP", "DHRP", "DHRG", "DQRG", "DERG", "DSRG" or "DRCR" (custom)
    uint32_t decodeWidth = 0, decodeHeight = 0;  // custom mode only
    uint32_t outputWidth = 0, outputHeight = 0;  // custom mode only
    uint32_t pixelType = 0;  // "BRA8", "BR8B", "DP0B", "BGR8", "RB6I", "RBHF", "BR12"
    void* outputBuffer = nullptr;  // 512-byte aligned
    uint32_t outputRowBytes = 0;
    uint32_t outputBufferSize = 0;  // a multiple of 512
    ImageProcessingSettings* imageProcessingSettings = nullptr;  // null: the clip's defaults
    HdrBlendSettings* hdrBlendSettings = nullptr;                // set: an HDRv blend
};

struct OdorirCardInfo {
    int32_t driverVersion[4] = {};
    int32_t firmwareVersion[4] = {};
    bool fullSpeedPcie = false;  // eight or more PCI Express lanes
    int32_t requiredDriverVersion[4] = {};
    int32_t requiredFirmwareVersion[4] = {};
};

class OdorirDecoder {
public:
    OdorirDecoder();
    ~OdorirDecoder();
    OdorirDecoder(const OdorirDecoder&) = delete;
    OdorirDecoder& operator=(const OdorirDecoder&) = delete;

    // The number of cards installed (0 when none or when counting fails).
    static int32_t InstalledCardCount();
    // Opens card n: 0; 1 no such card; 2 in use; 4 failure; 12 driver or firmware too old.
    int32_t Open(uint32_t cardIndex, OdorirCardInfo* info);
    // Drains every accepted job (each calls back) and detaches the card; safe when closed.
    void Close();
    // The result of the first job refused (it and those after it are not submitted), or 0.
    int32_t Submit(OdorirDecodeJob* jobs, uint32_t count);
    // The width the card produces for a requested width and pixel type (raised in place).
    int32_t AlignOutputWidth(uint32_t* width, uint32_t pixelType);
    // Operations that do no work on this platform.
    int32_t SetPlaybackOutput(uint32_t, uint32_t) { return RSPlatformNotSupported; }
    int32_t ShowFrame(OdorirDecodeJob*) { return RSPlatformNotSupported; }
    int32_t FlushPlayback() { return RSOk; }

    // The implementation (for the status monitor).
    OdorirDecoderImpl* Impl() const { return impl_; }

private:
    OdorirDecoderImpl* impl_;
};

// The record the decoder's interface offers beside the jobs; no operation reads it.
struct OdorirPlaybackSettings {
    uint32_t words[8];
    OdorirPlaybackSettings() : words{} {}
};

}  // namespace V3DSDK
