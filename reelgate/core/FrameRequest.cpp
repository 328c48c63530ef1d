/*
 * Builds a complete frame request from a clip record and the host's description of the wanted
 * frame. The host's time becomes a frame number, its format list a pixel format and size, and the
 * width then selects the decode mode.
 */
#include "reelgate/core/FrameRequest.h"

#include <cstring>

#include "outside/mediahost/HostCore.h"
#include "reelgate/core/LittleEndian.h"

namespace reelgate {

// Widths are compared after integer division, so a 4095-wide clip matches half at 2047. A width
// that fits no step decodes in full.
int32_t DecodeModeForWidth(bool floatOutput, int32_t clipWidth, int32_t width) {
    if (width == clipWidth) return kDecodeFull;
    if (width == clipWidth / 2) return floatOutput ? kDecodeHalfPremium : kDecodeHalfGood;
    if (width == clipWidth / 4) return kDecodeQuarter;
    if (width == clipWidth / 8) return kDecodeEighth;
    if (width == clipWidth / 16) return kDecodeSixteenth;
    return kDecodeFull;
}

RequestKey FrameRequest::Key() const {
    return RequestKey{fileId, frameNumber, width, height, pixelFormat, settings.HdrTrack()};
}

bool MakeFrameRequest(FrameRequest& out, const ClipRecord& clip, const HostSourceVideoRec& host) {
    // Built in a local, so `out` is untouched when the request is refused.
    FrameRequest r;
    if (host.inPrefs) std::memcpy(r.settings.bytes.data(), host.inPrefs, SourceSettings::kSize);
    const int64_t duration = clip.FrameDuration();
    // A clip record without a frame duration cannot place a time; frame 0 is not assumed.
    if (duration == 0) return false;
    // Truncates: time 2500 with duration 1000 is frame 2.
    r.frameNumber = static_cast<int32_t>(host.inFrameTime / duration);

    if (host.inFrameFormats) {
        bool found = false;
        const int32_t n = host.inNumFrameFormats;
        for (int32_t i = 0; i < n; ++i)
            if (host.inFrameFormats[i].pixelFormat == kHostPixelFormatBGRX32f) {
                r.pixelFormat = kHostPixelFormatBGRX32f;
                r.width = host.inFrameFormats[i].width, r.height = host.inFrameFormats[i].height;
                found = true;
                break;
            }
        // Runs even after a float match and overwrites it, so 8-bit wins when both are offered.
        for (int32_t i = 0; i < n; ++i)
            if (host.inFrameFormats[i].pixelFormat == kHostPixelFormatBGRX8u) {
                r.pixelFormat = kHostPixelFormatBGRX8u;
                r.width = host.inFrameFormats[i].width, r.height = host.inFrameFormats[i].height;
                found = true;
                break;
            }
        if (!found) {
            // A first entry with format 0 leaves the choice open, as a null list does; an empty
            // list is refused.
            if (n > 0 && host.inFrameFormats[0].pixelFormat == 0) {
                r.pixelFormat = kHostPixelFormatBGRX32f;
                r.width = r.height = 0;
            } else {
                return false;
            }
        }
    } else {
        r.pixelFormat = kHostPixelFormatBGRX32f;
        r.width = r.height = 0;
    }
    // Each zero dimension is filled from the clip separately, before the mode is derived from the
    // width.
    if (r.width == 0) r.width = clip.Width();
    if (r.height == 0) r.height = clip.Height();

    const bool floatOutput = r.pixelFormat != kHostPixelFormatBGRX8u;
    le::PutI32(&r.render[render::kMode], DecodeModeForWidth(floatOutput, clip.Width(), r.width));
    le::PutI32(&r.render[render::kPixelType], floatOutput ? kKitPixelFloat : kKitPixel8);
    std::memcpy(&r.render[render::kImage], r.settings.Image(), image::kSize);

    r.path = Qbx::MakeString(clip.Path());
    r.fileId = clip.FileId();
    r.aspectNumerator = static_cast<int32_t>(clip.AspectNumerator());
    r.aspectDenominator = static_cast<int32_t>(clip.AspectDenominator());
    r.modeWord = 0;
    out = std::move(r);
    return true;
}

}  // namespace reelgate
