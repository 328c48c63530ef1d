/*
 * Mixes the two exposures of one frame into the caller's buffer. DecodeHdrvBlend runs its checks,
 * picks a 16-bit intermediate format and validates a copy of the job in that format. It then has
 * the ClipReader decode track 1 and track 0 with the same parameters, and hands both pictures to
 * the simple or the Zadev Oruviv blend, which writes the format the caller asked for.
 */
#include "reelgate/v3dsdk/clip/ClipHdrv.h"

#include <cmath>
#include <cstdlib>
#include <memory>

#include "reelgate/v3dsdk/clip/Clip.h"
#include "reelgate/v3dsdk/clip/ClipReader.h"
#include "reelgate/v3dsdk/colour/HdrBlend.h"
#include "reelgate/v3dsdk/decode/OutputFormat.h"
#include "reelgate/v3dsdk/decode/ZadevOruvivTableCache.h"
#include "reelgate/v3dsdk/metadata/MetadataItems.h"
#include "reelgate/v3dsdk/odorir/OdorirDecoderImpl.h"

namespace V3DSDK {

namespace {

// The buffers come from std::aligned_alloc, so they must go back through std::free; the default
// delete would not match.
struct Freed {
    void operator()(uint8_t* p) const { std::free(p); }
};
using Buffer = std::unique_ptr<uint8_t, Freed>;

int32_t BlendIndex(uint32_t pixelType) {
    switch (pixelType) {
    case FourCc("RBHF"): return kBlendRgbHalf;
    case FourCc("RB6I"): return kBlendRgb16;
    case FourCc("BGR8"): return kBlendBgr8;
    case FourCc("BRA8"): return kBlendBgra8;
    case FourCc("DP0B"): return kBlendRgb10;
    case FourCc("BR12"): return kBlendBgr12;
    default: return -1;
    }
}

// Works for any non-zero a, not just powers of two: 100 rounded to 16 is (100 + 15) / 16 * 16 =
// 112.
uint64_t AlignUp(uint64_t v, uint64_t a) { return (v + a - 1) / a * a; }

// Of the curves the reader sets for a loaded clip, 8 has no case here and takes the default 2.
int32_t GammaSpaceOfCurve(int32_t curve) {
    switch (curve) {
    case 1: return 1;
    case 11: return 7;
    case 30: return 9;
    case 34: return 10;
    default: return 2;
    }
}

// Colour 11, which the reader pairs with curve 8, likewise falls to the default 2.
int32_t ColorSpaceOfColor(int32_t color) {
    switch (color) {
    case 3: return 1;
    case 9: return 0;
    case 14: return 3;
    case 19: return 6;
    default: return 2;
    }
}

}  // namespace

int DecodeHdrvBlend(Clip& clip, uint32_t frame, VideoDecodeJob& job) {
    using namespace DecodeResult;
    ClipReader* r = clip.Status() == Clip::kLoaded ? clip.Reader() : nullptr;
    if (!r) return kNotLoaded;
    HdrBlendSettings& blend = *job.hdrSettings;
    if (blend.bias < -1) blend.bias = -1;
    if (blend.bias > 1) blend.bias = 1;
    if (r->MetadataInt(Items::kHdrMode) != 2) return kNotHdr;
    const int32_t index = BlendIndex(job.pixelType);
    if (index < 0) return kInvalid;
    if (job.settings && job.settings->version == 1) return kInvalid;
    if (frame >= r->FrameCount()) return kBadFrame;
    const float stops = r->MetadataFloat(Items::kHdrStopsOver);
    // Written as a negated comparison so that a NaN is refused too.
    if (!(stops > 0.99f)) return kNotLoaded;

    ImageProcessingSettings loaded;
    if (!job.settings) clip.GetLoadedImageProcessingSettings(loaded);
    ImageProcessingSettings& s = job.settings ? *job.settings : loaded;
    const bool zadev = blend.blendAlgorithm == HdrBlendSettings::kZadevOruviv;
    const uint32_t intermediate =
        job.pixelType == FourCc("RBHF") || zadev ? FourCc("RBHF") : FourCc("RB6I");

    // Intermediate buffers (16-byte alignment in the software path).
    const uint64_t S = job.outputBufferSize, R = job.bytesPerRow;
    // size stays 0 for the half-float and 16-bit formats, whose pixels are as large as the
    // intermediate's, so the job copy keeps the caller's buffer. The others need a larger one: a
    // 7680-byte BGRA8 row grows by half to 11520, and an 8640-byte 12-bit row becomes 8640 / 9 *
    // 12 = 11520.
    uint64_t size = 0, stride = R;
    switch (index) {
    case kBlendBgr8: size = 2 * S, stride = 2 * R; break;
    case kBlendBgra8: case kBlendRgb10: size = AlignUp(S + S / 2, 16), stride = R + R / 2; break;
    case kBlendBgr12:
        size = AlignUp(static_cast<uint64_t>(std::llround(S / 9.0 * 12)), 16), stride = R / 9 * 12;
        break;
    default: break;
    }
    // Both values are narrowed to 32 bits below, so larger ones must stop here.
    if (size > 0xFFFFFFF0u || stride > 0xFFFFFFFFu) return kBadBuffer;
    VideoDecodeJob copy = job;
    copy.settings = &s;
    copy.hdrSettings = nullptr;
    copy.pixelType = intermediate;
    Buffer a;
    if (size) {
        a.reset(static_cast<uint8_t*>(std::aligned_alloc(16, size)));
        if (!a) return kFailed;
        copy.outputBuffer = a.get();
        copy.outputBufferSize = static_cast<uint32_t>(size);
        copy.bytesPerRow = static_cast<uint32_t>(stride);
    }
    DecodeParams params;
    std::unique_ptr<DecodeSettingsBlock> block;
    const int valid = ValidateDecodeJob(copy, r->Width(), r->Height(), GammaSpaceOfCurve(r->AsShotCurve()),
                                        ColorSpaceOfColor(r->AsShotColor()), params, &block, s.version);
    if (valid != kDecoded) return valid;
    // The blends read both exposures as packed rows of the intermediate format.
    params.bytesPerRow = static_cast<uint32_t>(PackedRowBytes(params.outputFormat, params.width));
    // Both exposures are decoded at ISO 800 with no exposure compensation and flut 0, whatever the
    // settings say. The blend's tables are built from s, which keeps its own values.
    if (zadev && block) {
        block->iso = 800;
        block->exposurecompensation = 0;
        block->flut = 0;
    }
    const uint64_t xSize = size ? size : S;
    Buffer x(static_cast<uint8_t*>(std::aligned_alloc(16, AlignUp(xSize, 16))));
    if (!x) return kFailed;
    if (!r->Decode(1, frame, params, job.mode == FourCc("DHRP"), block.get())) return kFailed;
    // Only the destination differs, so both pictures have the same size, stride and format, as the
    // blends need.
    DecodeParams xParams = params;
    xParams.outputBuffer = x.get();
    if (!r->Decode(0, frame, xParams, job.mode == FourCc("DHRP"), block.get())) return kFailed;

    const uint16_t* av = reinterpret_cast<const uint16_t*>(params.outputBuffer);
    const uint16_t* xv = reinterpret_cast<const uint16_t*>(x.get());
    if (zadev) {
        ColorPipelineParams record;
        if (!OdorirPipelineRecord(s, *r, job.pixelType, record)) return kInvalid;
        record.hdrBias = blend.bias;
        record.hdrStopsOver = stops;
        // The tables belong to the cache: they are released only after the blend has finished
        // reading them, and each successful Acquire needs its Release.
        ZadevOruvivTables* t = ZadevOruvivTableCache::Acquire(record);
        if (!t) return kFailed;
        BlendZadevOruviv(job.outputBuffer, av, xv, params.width, params.height, index, blend.bias, ViewOf(*t));
        ZadevOruvivTableCache::Release(t);
    } else {
        BlendSimple(job.outputBuffer, av, xv, params.width, params.height, index, blend.bias);
    }
    return kDecoded;
}

}  // namespace V3DSDK
