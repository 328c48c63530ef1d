/*
 * Turns a caller's decode job into decode parameters and, when the job carries settings, a
 * settings block. The checks run in a fixed order: buffer, pixel type, mode, stride, buffer size,
 * gamma and colour codes, then the settings' own ranges. The first failure returns its code, and
 * by then the parameters may be partly filled. The block is handed over only after the last check,
 * so a refused job leaves it empty.
 */
#include "reelgate/v3dsdk/clip/VideoDecodeJob.h"

#include <cstring>

namespace V3DSDK {

namespace {

// For most formats e × f is the bytes per pixel. For format 18 it is the bytes per pair of pixels,
// and format 10 has its own size rule and doesn't use it.
struct FormatInfo {
    uint32_t code;
    int32_t format;
    uint32_t e, f;
};

constexpr FormatInfo kFormats[] = {
    {FourCc("BGR8"), 16, 3, 1}, {FourCc("BR12"), 18, 3, 3}, {FourCc("BR8B"), 8, 4, 1},
    {FourCc("BRA8"), 13, 4, 1}, {FourCc("BRFB"), 9, 4, 4},  {FourCc("DP0B"), 17, 4, 1},
    {FourCc("RB6I"), 14, 3, 2}, {FourCc("RB6P"), 10, 0, 2}, {FourCc("RBHF"), 15, 3, 2},
};

// Gives the power of two by which both sides shrink: a shift of 2 takes 4096 to 1024. An unknown
// mode leaves the shift untouched.
bool ModeShift(uint32_t mode, uint32_t& shift) {
    if (mode == FourCc("DFRP")) shift = 0;
    else if (mode == FourCc("DHRP") || mode == FourCc("DHRG")) shift = 1;
    else if (mode == FourCc("DQRG")) shift = 2;
    else if (mode == FourCc("DERG")) shift = 3;
    else if (mode == FourCc("DSRG")) shift = 4;
    else return false;
    return true;
}

}  // namespace

int ValidateDecodeJob(const VideoDecodeJob& job, uint32_t clipWidth, uint32_t clipHeight,
                      int32_t asShotGammaSpace, int32_t asShotColorSpace, DecodeParams& p,
                      std::unique_ptr<DecodeSettingsBlock>* block, int settingsVersion) {
    using namespace DecodeResult;
    if (!block || *block) return kInvalid;
    if (!job.outputBuffer || (reinterpret_cast<uintptr_t>(job.outputBuffer) & 15) != 0)
        return kBadBuffer;
    // Clears whatever an earlier call left; fields not set below, such as flag at 1, keep their
    // defaults.
    p = DecodeParams();
    p.outputBuffer = static_cast<uint8_t*>(job.outputBuffer);
    p.pipelineVersion = settingsVersion == 1 ? 2 : settingsVersion == 2 ? 3 : 0;

    const FormatInfo* info = nullptr;
    for (const FormatInfo& f : kFormats)
        if (f.code == job.pixelType) info = &f;
    if (!info) return kInvalid;
    p.outputFormat = info->format;

    uint32_t shift = 0;
    if (!ModeShift(job.mode, shift)) return kInvalid;
    p.width = clipWidth >> shift;
    p.height = clipHeight >> shift;
    p.bytesPerRow = job.bytesPerRow;

    uint64_t rowBytes;
    // Three planes of 16-bit samples, with bytesPerRow covering one plane. At width 1920 the
    // stride is at least 3840, and a picture row then takes 11520 bytes over the planes.
    if (info->format == 10) {
        if (uint64_t{job.bytesPerRow} < 2 * uint64_t{p.width}) return kBadStride;
        rowBytes = 3 * uint64_t{job.bytesPerRow};
    } else {
        // At width 1920, format 18 needs 9 × 960 = 8640 bytes.
        const uint64_t need = info->format == 18 ? uint64_t{info->e} * info->f * (p.width / 2)
                                                 : uint64_t{info->e} * info->f * p.width;
        if (job.bytesPerRow < need) return kBadStride;
        rowBytes = job.bytesPerRow;
    }
    // The product is taken in 64 bits so that a large stride times the height can't wrap and pass.
    if (uint64_t{job.outputBufferSize} < rowBytes * p.height) return kBadBuffer;

    int32_t gamma = asShotGammaSpace, colour = asShotColorSpace;
    p.blacklevel = 95, p.whitelevel = 685, p.tonegamma = 0.6f;
    if (ImageProcessingSettings* s = job.settings) {
        gamma = s->gammaspace, colour = s->colorspace;
        p.blacklevel = s->blacklevel, p.whitelevel = s->whitelevel, p.tonegamma = s->tonegamma;
    }
    if (!CurveCodeOfGammaSpace(gamma, p.curveCode)) return kInvalid;
    if (!ColorCodeOfColorSpace(colour, p.colourCode)) return kInvalid;

    if (ImageProcessingSettings* s = job.settings) {
        s->CheckBounds();
        if (s->detail < 0 || s->detail > 2) return kInvalid;
        p.detail = s->detail;
        // The range check comes before the lookup and keeps the index inside the table; level 2
        // gives 3.
        static constexpr int32_t kSharpness[4] = {0, 1, 3, 5};
        if (s->sharpness < 0 || s->sharpness > 3) return kInvalid;
        p.sharpness = kSharpness[s->sharpness];
        if (s->denoise < 0 || s->denoise > 6) return kInvalid;
        p.denoise = s->denoise;
        auto b = std::make_unique<DecodeSettingsBlock>();
        b->kelvin = s->kelvin;
        b->tint = s->tint;
        b->exposurecompensation = s->exposurecompensation;
        b->gain[0] = s->gain.red, b->gain[1] = s->gain.green, b->gain[2] = s->gain.blue;
        b->saturation = s->saturation;
        b->contrast = s->contrast;
        b->brightness = s->brightness;
        b->drx = s->drx;
        b->iso = static_cast<int32_t>(s->iso);
        std::memcpy(b->lumacurve, s->lumacurve.Values(), sizeof b->lumacurve);
        std::memcpy(b->redcurve, s->redcurve.Values(), sizeof b->redcurve);
        std::memcpy(b->greencurve, s->greencurve.Values(), sizeof b->greencurve);
        std::memcpy(b->bluecurve, s->bluecurve.Values(), sizeof b->bluecurve);
        b->shadow = s->shadow;
        b->flut = s->flut;
        // Channel c fills slots 3c to 3c + 2, so channel 1 takes 3, 4 and 5.
        for (int c = 0; c < 3; ++c) {
            b->liftgammagain[3 * c] = s->liftgammagain[c].lift;
            b->liftgammagain[3 * c + 1] = s->liftgammagain[c].gamma;
            b->liftgammagain[3 * c + 2] = s->liftgammagain[c].gain;
        }
        *block = std::move(b);
    } else {
        p.detail = 2, p.sharpness = 0, p.denoise = 0;
    }
    // Must follow the curve lookup, whose result it replaces; an invalid gamma space is still
    // refused for this format.
    if (info->format == 15) {
        p.curveCode = 254;
        p.pipelineVersion = 3;
    }
    return kDecoded;
}

}  // namespace V3DSDK
