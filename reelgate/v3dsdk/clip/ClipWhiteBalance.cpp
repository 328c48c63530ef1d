// Clip::WhiteBalanceAt: a quarter-size decode in linear camera RGB, averaged over a 9 × 9
// window (cut at the picture's edges) around the point, brought back to the sensor's level above
// black, turned into Kelvin and tint.
#include <cmath>
#include <cstdlib>
#include <memory>

#include "reelgate/v3dsdk/clip/Clip.h"
#include "reelgate/v3dsdk/clip/ClipReader.h"
#include "reelgate/v3dsdk/colour/ColorScience.h"

namespace V3DSDK {

namespace {
constexpr uint32_t kWhiteBalancePedestal = 50 << 4;
}  // namespace

int Clip::WhiteBalanceAt(WhiteBalanceRequest& request, uint32_t frame, float x, float y) {
    if (!Loaded()) return 9;
    ClipReader& r = *Reader();
    if (frame >= r.FrameCount() || !(x >= 0.0f && x <= 1.0f) || !(y >= 0.0f && y <= 1.0f)) return 3;
    const uint32_t w = r.Width() / 4, h = r.Height() / 4;
    if (w == 0 || h == 0) return 6;
    const uint64_t bytes = 2 * (3 * uint64_t{w} * h) + 16;
    std::unique_ptr<uint8_t, void (*)(void*)> buffer(
        static_cast<uint8_t*>(std::aligned_alloc(16, (bytes + 15) / 16 * 16)), std::free);
    if (!buffer) return 7;

    const ClipHeaderRecord& header = *r.Header();
    const ImageProcessingSettings defaults;
    DecodeParams p;
    p.width = w, p.height = h;
    p.bytesPerRow = 2 * w;
    p.outputBuffer = buffer.get();
    p.outputFormat = 10;
    p.qualityMode = 0;
    p.detail = 2, p.denoise = 0, p.sharpness = 0;
    p.curveCode = -1;
    p.colourCode = 9;
    p.flag = 0;
    p.pipelineVersion = PipelineVersionFor(request.version, header.colourVersion);
    p.blacklevel = defaults.blacklevel;
    p.whitelevel = defaults.whitelevel;
    p.tonegamma = defaults.tonegamma;
    DecodeSettingsBlock block{};
    block.kelvin = 5600;
    block.iso = 320;
    block.gain[0] = block.gain[1] = block.gain[2] = 1;
    block.saturation = 1;
    ToneCurve identity;
    identity.SetIdentity();
    for (float* curve : {block.lumacurve, block.redcurve, block.greencurve, block.bluecurve})
        for (int i = 0; i < 10; ++i) curve[i] = identity.Values()[i];
    for (int c = 0; c < 3; ++c) {
        block.liftgammagain[3 * c] = 0;
        block.liftgammagain[3 * c + 1] = 1;
        block.liftgammagain[3 * c + 2] = 1;
    }
    if (!r.Decode(1, frame, p, false, &block)) return 6;

    const int64_t cx = static_cast<int64_t>(x * static_cast<float>(w - 1) + 0.5f);
    const int64_t cy = static_cast<int64_t>(y * static_cast<float>(h - 1) + 0.5f);
    const int64_t x0 = std::max<int64_t>(0, cx - 4), x1 = std::min<int64_t>(w, cx + 5);
    const int64_t y0 = std::max<int64_t>(0, cy - 4), y1 = std::min<int64_t>(h, cy + 5);
    const uint16_t* planes = reinterpret_cast<const uint16_t*>(buffer.get());
    // The decode has already taken the clip's black offset (tag-23 value × 16) off and put its
    // pedestal (50 × 16) in its place, so the level above black is the decoded value less the
    // pedestal. Taking the black offset off a second time, as the measurement once did, was
    // right only for the usual offset of 50 and biased the colour of clips with any other.
    const float black = static_cast<float>(kWhiteBalancePedestal);
    float v[3];
    for (int k = 0; k < 3; ++k) {
        double sum = 0;
        for (int64_t yy = y0; yy < y1; ++yy)
            for (int64_t xx = x0; xx < x1; ++xx) sum += planes[uint64_t(k) * w * h + uint64_t(yy) * w + xx];
        const float mean = static_cast<float>(sum / static_cast<double>((x1 - x0) * (y1 - y0)));
        v[k] = std::max(0.0f, mean - black);
    }
    uint32_t newScience = 1;
    int32_t decodeType = 0, minPipeline = 0;
    r.ColorScienceInfo(newScience, decodeType, minPipeline);
    KelvinTintFromRgb(v[0], v[1], v[2], request.kelvin, request.tint, decodeType,
                      PipelineVersionFor(request.version, header.colourVersion));
    return 0;
}

}  // namespace V3DSDK
