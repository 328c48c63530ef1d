/*
 * Smooths an image while keeping edges: each output pixel is a mean of its neighbours, weighted by
 * their distance in space and in colour. The constructor registers the three parameters, needed
 * and changed report how far a region's influence spreads, and prepareForRender checks both sigmas
 * before processSlice uses them. Each slice reads the parameters once, derives the window and the
 * weight denominators, and then handles its rows pixel by pixel. The sums are local to a pixel, so
 * slices share no running state.
 */
#include "framework/loomrun/filters/SimpleBilateralFilterCPU.h"

#include <algorithm>
#include <cmath>

#include "framework/loomrun/filters/IntervalCheck.h"
#include "framework/pixelhost/ImageAccessor.h"
#include "outside/qor_core/Exceptions.h"

namespace Qor {

namespace {

// A window wider than this many pixels would take forever; the cap only keeps the radius a
// valid integer.
constexpr float kMaximumWindow = 65536.0f;

bool covers(const ImageBase& image, int32_t x, int32_t y) {
    const PositionInPixelSpace& p = image.position();
    const ExtentInPixelSpace& e = image.extent();
    return x >= p.x && y >= p.y && int64_t(x) < int64_t(p.x) + e.width && int64_t(y) < int64_t(p.y) + e.height;
}

// The last valid index is first + count - 1: with first = 10 and count = 5, a value of 20 becomes
// 14. The count must be above 0, since std::clamp is undefined when the upper bound lies below the
// lower one.
int32_t clampInto(int64_t v, int32_t first, int32_t count) {
    return int32_t(std::clamp<int64_t>(v, first, int64_t(first) + count - 1));
}

}  // namespace

SimpleBilateralFilterCPU::SimpleBilateralFilterCPU()
    : ImageFilter("Qor::SimpleBilateralFilterCPU", OUTPUT_PRECISION_UNSPECIFIED),
      o_InputImage(QorString("InputImage"), this), o_OutputImage(QorString("OutputImage"), this) {
    addImageInput(&o_InputImage);
    setImageOutput(&o_OutputImage);
    spSpatialSigma_ = Tidewire::IntervalParameter<float>::create(0.1f, 0.0f, 100.0f, QorString("spatialSigma"));
    registerParameter(spSpatialSigma_.get());
    spRangeSigma_ = Tidewire::IntervalParameter<float>::create(0.1f, 0.0f, 1.0f, QorString("rangeSigma"));
    registerParameter(spRangeSigma_.get());
    spColorize_ = Tidewire::Parameter<bool>::create(false, QorString("colorize"));
    registerParameter(spColorize_.get());
    eOutputTargetPlatform_ = TARGET_PLATFORM_CPU;
    eInputTargetPlatform_ = TARGET_PLATFORM_CPU;
}

SimpleBilateralFilterCPU::~SimpleBilateralFilterCPU() = default;

// The accessors lend pointers to parameters the filter holds through shared pointers; callers must
// not delete them.
Tidewire::Parameter<float>* SimpleBilateralFilterCPU::spatialSigma() { return spSpatialSigma_.get(); }
const Tidewire::Parameter<float>* SimpleBilateralFilterCPU::spatialSigma() const { return spSpatialSigma_.get(); }
Tidewire::Parameter<float>* SimpleBilateralFilterCPU::rangeSigma() { return spRangeSigma_.get(); }
const Tidewire::Parameter<float>* SimpleBilateralFilterCPU::rangeSigma() const { return spRangeSigma_.get(); }

PositionExtentInWorldSpace SimpleBilateralFilterCPU::needed(const PositionExtentInWorldSpace& region, std::string,
                                                            const InputDODMap&) const {
    // Only the spatial sigma affects the size of the region, so the range sigma is not checked
    // here.
    refuseOutsideInterval(*spSpatialSigma_);
    PositionExtentInWorldSpace result = region;
    // Growing an empty region would invent pixels where nothing is defined or needed.
    if (result.isEmpty()) return result;
    const float s = spSpatialSigma_->value();
    result.outset(float2(s, s));
    return result;
}

PositionExtentInWorldSpace SimpleBilateralFilterCPU::changed(const PositionExtentInWorldSpace& region,
                                                             std::string inputName,
                                                             const InputDODMap& inputDODs) const {
    // The window is symmetric, so an input pixel influences outputs as far away as an output pixel
    // reads inputs.
    return needed(region, std::move(inputName), inputDODs);
}

void SimpleBilateralFilterCPU::prepareForRender() {
    refuseOutsideInterval(*spSpatialSigma_);
    refuseOutsideInterval(*spRangeSigma_);
    ImageFilter::prepareForRender();
}

void SimpleBilateralFilterCPU::processSlice(uint64_t begin, uint64_t end) {
    const ImageCPU& input = o_InputImage.dataReference();
    QOR_CHECK(resultCPU_ != nullptr, "Enforce spData_.get() != NULL");
    ImageCPU& output = *resultCPU_;
    const float s = spSpatialSigma_->value();
    const float r = spRangeSigma_->value();
    const bool colour = spColorize_->value();

    // The window spans 2h + 1 pixels, so it always has a centre. A sigma of 2 gives ceil(4.292) =
    // 5 and h = 2, a 5 by 5 window; the default 0.1 gives ceil(0.2146) = 1 and h = 0, the centre
    // pixel alone.
    const float window = std::ceil(s * 2.146f);
    // A NaN fails the comparison and yields 0, and the cap is applied before the conversion
    // because casting an out-of-range float to int32_t is undefined.
    const int32_t c = window >= 0.0f ? int32_t(std::min(window, kMaximumWindow)) : 0;
    const int32_t h = c / 2;
    const float spatialDenominator = s * 2.0f * s;
    const float rangeDenominator = r * 2.0f * r;

    const ImageCPUReadAccessor reader(input);
    ImageCPUWriteAccessor writer(output);
    const PositionInPixelSpace in = input.position();
    const ExtentInPixelSpace inExtent = input.extent();
    const bool inputHasPixels = inExtent.width > 0 && inExtent.height > 0;
    // The input pixel nearest to (x, y): every read stays inside the input.
    auto read = [&](int64_t x, int64_t y) {
        // An empty input has no nearest pixel and would break clampInto's precondition, so it
        // reads as transparent black.
        if (!inputHasPixels) return float4(0.0f);
        return reader.getRGBAFloat4PixelAt(clampInto(x, in.x, inExtent.width), clampInto(y, in.y, inExtent.height));
    };
    const PositionExtentInPixelSpace& region = outputPixelRegion_;
    for (uint64_t row = begin; row < end; ++row) {
        const int32_t y = region.position.y + int32_t(row);
        for (int32_t column = 0; column < region.extent.width; ++column) {
            const int32_t x = region.position.x + column;
            const float4 centre = read(x, y);
            float4 acc(0.0f);
            float sum = 0.0f;
            // The cost grows with the square of the window: a spatial sigma of 100 gives h = 107
            // and 215 x 215 = 46225 reads per output pixel.
            for (int32_t dx = -h; dx <= h; ++dx) {
                for (int32_t dy = -h; dy <= h; ++dy) {
                    float4 n = read(int64_t(x) + dx, int64_t(y) + dy);
                    float4 d = n - centre;
                    for (int i = 0; i < 4; ++i) d[i] = std::fabs(d[i]);
                    float dist;
                    if (colour) {
                        d[3] = 0.0f;
                        // This is already a squared distance and is squared again below. With a
                        // range sigma of 0.1, a difference of 0.1 in red alone gives 0.01, then
                        // 0.0001 / 0.02 = 0.005 and a weight of about 0.995.
                        dist = dot(d, d);
                    } else {
                        // Absolute differences keep opposite changes in two channels from
                        // cancelling. A difference of 0.1 in all three gives 0.1, then 0.01 / 0.02
                        // = 0.5 and a weight of about 0.61 at a range sigma of 0.1.
                        dist = 0.39f * d[0] + 0.5f * d[1] + 0.11f * d[2];
                        const float luminance = 0.39f * n[0] + 0.5f * n[1] + 0.11f * n[2];
                        // The neighbour turns grey only after its distance was taken from the
                        // original colours, so only the accumulated value changes.
                        n[0] = n[1] = n[2] = luminance;
                    }
                    const float d2 = float(dx) * float(dx) + float(dy) * float(dy);
                    // The test avoids 0 / 0 at the centre, whose NaN would spread through the
                    // whole sum.
                    const float ws = spatialDenominator > 0.0f
                                         ? float(std::exp(double(d2) * -1.0 / double(spatialDenominator)))
                                         : (d2 == 0.0f ? 1.0f : 0.0f);
                    const float distSquared = dist * dist;
                    const float wr = rangeDenominator > 0.0f ? std::exp(distSquared * -1.0f / rangeDenominator)
                                                             : (distSquared == 0.0f ? 1.0f : 0.0f);
                    const float w = wr * ws;
                    acc += n * w;
                    // For finite colours the centre contributes a weight of 1, so the sum is at
                    // least 1 and the division below cannot be by zero.
                    sum += w;
                }
            }
            if (covers(output, x, y))
                writer.writeRGBAFloatPixel4At(float4(acc[0] / sum, acc[1] / sum, acc[2] / sum, centre[3]), x, y);
        }
    }
}

}  // namespace Qor
