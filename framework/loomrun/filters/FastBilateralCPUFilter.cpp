/*
 * Smooths an image while keeping its edges: pixels are averaged with neighbours that are close
 * both in place and in value. The input becomes a working image of premultiplied luminance or Lab
 * values plus alpha. Its pixels are then summed into a coarse grid over column, row and value,
 * which is blurred and read back by interpolation; where such a grid does not suit the sigmas or
 * the value span, neighbours are weighted one by one instead. applyFilter stores sigmas, grid
 * sizes and value span in members that the later steps read, so the steps depend on their order
 * and one object serves one call at a time.
 */
#include "framework/loomrun/filters/FastBilateralCPUFilter.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>

#include "framework/loomrun/filters/LabColor.h"
#include "outside/qor_core/Memory.h"

// Carries a halt out of the nested loops without a status passed through each level. applyFilter
// catches it and returns false.
HaltBilateralException::HaltBilateralException()
    : ExceptionBase("HaltBilateralException exception.  This should not be exposed to any clients") {}

HaltBilateralException* HaltBilateralException::clone() const { return QOR_NEW HaltBilateralException(*this); }

namespace Qor {

namespace {

// Grid sizes larger than any grid the filter makes; keeps products of two sizes within 64 bits.
constexpr std::size_t kSizeLimit = std::size_t(1) << 30;
// The largest grid image, in cells per row and in rows.
constexpr std::size_t kMaximumGridExtent = 8192;
// exp(-0.5), exp(-2), exp(-4.5): a Gaussian of sigma one cell, cut at three cells.
constexpr float kBlurKernel[3] = {0.60653067f, 0.13533528f, 0.011108996f};

// A float truncated toward zero into a size; what is not a number or below 0 gives 0, and huge
// values saturate (the size tests then send the call to the direct path).
std::size_t toSize(float value) {
    // Written as a negated test so that NaN, which fails any ordering comparison, is caught here
    // too. Both tests must come before the cast, which is undefined for NaN and for values outside
    // the range of the target type.
    if (!(value >= 0.0f)) return 0;
    if (value >= float(kSizeLimit)) return kSizeLimit;
    return std::size_t(value);
}

// The window radius of a spatial sigma: ceil(sigma * 2.146), 1 for anything that is not above
// 1 (also not a number), saturating for huge sigmas.
int64_t radiusOf(float sigma) {
    // Sigma 2 gives ceil(4.292) = 5, a window of 11 pixels across. Sigma 0.4 gives ceil(0.858) =
    // 1, which bruteForce takes as nothing to smooth.
    const float c = std::ceil(sigma * 2.146f);
    if (!(c >= 2.0f)) return 1;
    if (c >= float(kSizeLimit)) return int64_t(kSizeLimit);
    return int64_t(c);
}

// Floats per pixel: 2 for luminance and alpha, 4 for the RGBA layout. The templates below treat
// the last float as alpha in a working image and as accumulated weight in a grid; the floats
// before it are the values being filtered.
template <typename Pixel>
constexpr int kChannels = int(sizeof(Pixel) / sizeof(float));

template <typename Pixel>
constexpr ImageCPU::tePixelFormat kFormat =
    kChannels<Pixel> == 2 ? ImageCPU::PIXEL_FORMAT_LUMINANCE_ALPHA32F : ImageCPU::PIXEL_FORMAT_RGBA32F;

// Callers walk these floats by pixel count, not by a row stride, so they rely on rows that follow
// each other without gaps.
float* floatsOf(const std::shared_ptr<ImageCPU>& image) { return reinterpret_cast<float*>(image->pixels()); }
const float* floatsOf(const std::shared_ptr<const ImageCPU>& image) {
    return reinterpret_cast<const float*>(image->pixels());
}

// Whether a pixel of the working image (value channels, then alpha) has a place on the grid:
// every value channel a number. One that has none takes part in no other pixel's result and
// keeps its own value.
template <int C>
bool placeable(const float* pixel) {
    // The last channel, alpha, is left out of the test.
    for (int c = 0; c < C - 1; ++c)
        if (!std::isfinite(pixel[c])) return false;
    return true;
}

// The far edges are summed in 64 bits, so a rectangle that ends near the largest int32_t does not
// overflow.
bool covers(const ImageAccessorBase& accessor, int32_t x, int32_t y) {
    const PositionInPixelSpace p = accessor.position();
    const ExtentInPixelSpace e = accessor.extent();
    return x >= p.x && y >= p.y && int64_t(x) < int64_t(p.x) + e.width && int64_t(y) < int64_t(p.y) + e.height;
}

}  // namespace

FastBilateralCPUFilter::FastBilateralCPUFilter()
    : paddingXY_(4.0f), paddingZ_(4.0f), gridOffset_(0.0f), pCallback_(nullptr), pCallbackData_(nullptr) {}

FastBilateralCPUFilter::~FastBilateralCPUFilter() = default;

// The data pointer is kept as given and passed back at each poll, so it must stay usable until the
// callback is replaced or reset.
void FastBilateralCPUFilter::registerProcessingCallback(ProcessingCallback callback, void* data) {
    pCallback_ = callback;
    pCallbackData_ = data;
}

void FastBilateralCPUFilter::resetProcessingCallback() { registerProcessingCallback(nullptr, nullptr); }

// Polled after each finished image row, and after each step of the outermost axis while blurring,
// so a halt takes effect only at those points. Without a callback the work runs to its end.
void FastBilateralCPUFilter::makeCallBackAndHaltIfFalse() {
    if (pCallback_ != nullptr && !pCallback_(pCallbackData_)) throw HaltBilateralException();
}

FastBilateralCPUFilter::ImagePtr FastBilateralCPUFilter::newImage(ImageCPU::tePixelFormat format,
                                                                  const PositionExtentInPixelSpace& rect) const {
    return makeShared<ImageCPU>(format, rect, PixelExtentInWorldSpace(1.0f, 1.0f));
}

// The three-dimensional grid lies in a flat image: one image row per y, and within it gridDepth_
// runs of gridWidth_ cells. With width 10 and depth 9, cell x 2, y 1, z 3 is at (9 * 1 + 3) * 10 +
// 2 = 122. The steps in blurAllAxes repeat this layout and must change together with it.
std::size_t FastBilateralCPUFilter::cellIndex(std::size_t x, std::size_t y, std::size_t z) const {
    return (gridDepth_ * y + z) * gridWidth_ + x;
}

// The span cancels out, leaving the distance from the minimum in units of the range sigma: minimum
// 10, span 40, sigma 5 and value 30 give 0.5 / 0.125 = 4. A span of zero would divide by zero,
// which is why takesDirectPath is asked before the grid is built.
float FastBilateralCPUFilter::rangeCoordinate(float v) const {
    return (v - lumaMin_) / lumaRange_ / (rangeSigma_ / lumaRange_);
}

// --- the call -----------------------------------------------------------------------------------

bool FastBilateralCPUFilter::applyFilter(ImageReadAccessor* reader, ImageWriteAccessor* writer, float rangeSigma,
                                         float spatialSigmaX, float spatialSigmaY, bool colorize) {
    spatialSigmaX_ = spatialSigmaX;
    spatialSigmaY_ = spatialSigmaY;
    lab_ = colorize;
    const PositionExtentInPixelSpace region = writer->positionExtent();
    // Nothing to write; the grid sizes would not mean anything.
    if (!(region.extent.width > 0 && region.extent.height > 0)) return true;
    // With the paddings at 4 and no offset this is 8 cells, four on either side of the data. The
    // blur reaches three cells and the slicing reads one cell further up, so both stay inside.
    const std::size_t padding = toSize(2.0f * paddingXY_ + gridOffset_);
    // Counts from the last row index, not the row count: 101 rows at sigma 4 give 100 / 4 + 8 = 33
    // cells. A sigma of zero saturates in toSize or gives 0 there, and takesDirectPath then turns
    // the grid down.
    gridHeight_ = toSize(float(region.extent.height - 1) / spatialSigmaY_) + padding;
    gridWidth_ = toSize(float(region.extent.width - 1) / spatialSigmaX_) + padding;
    try {
        const ImagePtr working =
            newImage(lab_ ? ImageCPU::PIXEL_FORMAT_RGBA32F : ImageCPU::PIXEL_FORMAT_LUMINANCE_ALPHA32F, region);
        if (lab_) {
            convertToLAB(reader, working);
        } else {
            convertToLuminance(reader, working);
        }
        // The depth below needs lumaRange_, which the conversion has just set, so it cannot be
        // worked out earlier with the width and height. A span of 1 and a sigma of 0.25 give 4 + 8
        // = 12 levels.
        rangeSigma_ = rangeSigma;
        // The spatial padding on purpose: both paddings are 4.
        gridDepth_ = toSize(1.0f / (rangeSigma_ / lumaRange_)) + padding;

        if (takesDirectPath()) {
            if (lab_) {
                convertToRGB(applyBruteForceFilterLAB(working), writer);
            } else {
                writeLuminanceImage(applyBruteForceFilterLuminance(working), writer);
            }
        } else if (lab_) {
            // The working image is needed again after the grid is built: each pixel's own value
            // decides at which depth the blurred grid is read, and the result then overwrites that
            // pixel.
            const ImagePtr blurred = blurGridLAB(constructDownsampled3DGridLAB(working));
            sliceGridAndLABImage(working, blurred);
            convertToRGB(working, writer);
        } else {
            const ImagePtr blurred = blurGrid(constructDownsampled3DGrid(working));
            sliceGridAndLumaImage(working, blurred);
            writeLuminanceImage(working, writer);
        }
    } catch (const HaltBilateralException&) {
        // A halt during the conversion out comes after some rows have already been handed to the
        // writer. Other exceptions pass through to the caller.
        return false;
    }
    return true;
}

bool FastBilateralCPUFilter::takesDirectPath() const {
    // A span the grid cannot divide by: every range coordinate would not be a number.
    if (!(lumaRange_ > 0.0f) || !std::isfinite(lumaRange_)) return true;
    // NaN has to be tested by name: it fails the <= tests below, and toSize turns it into a small,
    // valid-looking grid size.
    if (std::isnan(rangeSigma_) || std::isnan(spatialSigmaX_) || std::isnan(spatialSigmaY_)) return true;
    // Depth and width share one image row, so their product is what the limit applies to. A region
    // 1921 pixels wide at spatial sigma 4 needs 488 cells; with 18 levels that is 8784, above
    // 8192, so the direct path runs, while 12 levels need 5856 and fit.
    return gridDepth_ * gridWidth_ > kMaximumGridExtent || gridHeight_ > kMaximumGridExtent ||
           rangeSigma_ <= 0.05f || spatialSigmaX_ <= 0.05f || spatialSigmaY_ <= 0.05f;
}

// --- conversion in ------------------------------------------------------------------------------

template <typename Pixel>
void FastBilateralCPUFilter::convertTo(ImageReadAccessor* reader, const ImagePtr& working) {
    constexpr int C = kChannels<Pixel>;
    const PositionExtentInPixelSpace r = working->positionExtent();
    float* out = floatsOf(working);
    float minimum = FLT_MAX, maximum = -FLT_MAX;
    // The last colour that is a number but whose Lab value is not one (beyond about 1e16).
    bool tooBright = false;
    PositionInPixelSpace brightest{0, 0};
    for (int32_t y = r.position.y; y < r.position.y + r.extent.height; ++y) {
        for (int32_t x = r.position.x; x < r.position.x + r.extent.width; ++x, out += C) {
            // The region comes from the writer and may reach beyond the reader's image; pixels out
            // there count as transparent black.
            float4 c = covers(*reader, x, y) ? reader->getRGBAFloat4PixelAt(x, y) : float4(0.0f);
            // Filtering works on colour times alpha, so that faint pixels weigh less in the
            // averages. The conversions out divide by alpha again.
            c[0] *= c[3];
            c[1] *= c[3];
            c[2] *= c[3];
            float v;
            if constexpr (C == 2) {
                // The weights add up to 1, so opaque white gives 1 and white at alpha 0.5 gives
                // 0.5. Alpha has weight 0 because it is already in the colour.
                v = dot(c, float4(0.39f, 0.5f, 0.11f, 0.0f));
                out[0] = v;
                out[1] = c[3];
            } else {
                const float4 lab = convertRGBToLAB(c);
                for (int i = 0; i < 4; ++i) out[i] = lab[i];
                v = lab[0];
                if (!placeable<C>(out) && std::isfinite(c[0]) && std::isfinite(c[1]) && std::isfinite(c[2])) {
                    tooBright = true;
                    brightest = {x, y};
                }
            }
            // A pixel without a place must not widen the span, which sets the grid depth for the
            // whole image.
            if (!placeable<C>(out)) continue;
            minimum = std::min(minimum, v);
            maximum = std::max(maximum, v);
        }
        makeCallBackAndHaltIfFalse();
    }
    // Raised after the loop, so a halt requested meanwhile wins, and the position reported is the
    // last such pixel in row order.
    if (tooBright) throw InternalException(__FILE__, __LINE__, tooBrightForLabText(brightest));
    // Without a pixel that has a place, as within 0 to 1.
    if (minimum > maximum || (minimum >= 0.0f && maximum <= 1.0f)) {
        // For content within 0 to 1 the span is fixed, so the grid depth depends on the range
        // sigma and not on the image. The starting values leave minimum above maximum when no
        // pixel was counted.
        lumaMin_ = 0.0f;
        lumaRange_ = 1.0f;
    } else {
        // Values from -1 to 3 give minimum -1 and span 4. A uniform image of value 5 gives span 0,
        // which sends the call to the direct path.
        lumaMin_ = minimum;
        lumaRange_ = maximum - minimum;
    }
}

void FastBilateralCPUFilter::convertToLuminance(ImageReadAccessor* reader, const ImagePtr& working) {
    convertTo<PixelLuminanceAlpha32F>(reader, working);
}

void FastBilateralCPUFilter::convertToLAB(ImageReadAccessor* reader, const ImagePtr& working) {
    convertTo<PixelRGBA32F>(reader, working);
}

// --- the grid -----------------------------------------------------------------------------------

template <typename Pixel>
FastBilateralCPUFilter::ImagePtr FastBilateralCPUFilter::constructGrid(const ConstImagePtr& working) {
    constexpr int C = kChannels<Pixel>;
    const ImagePtr grid = newImage(kFormat<Pixel>, PositionExtentInPixelSpace(ExtentInPixelSpace(
                                                       int32_t(gridDepth_ * gridWidth_), int32_t(gridHeight_))));
    // Pixels are added onto the cells below, so these must start at zero.
    grid->initializeToTransparentBlack();
    float* cells = floatsOf(grid);
    const float* in = floatsOf(working);
    const PositionExtentInPixelSpace r = working->positionExtent();
    for (int32_t row = 0; row < r.extent.height; ++row) {
        // Rounds to the nearest cell, then shifts past the padding: row 6 at sigma 4 gives
        // floor(1.5 + 0.5) + 4 = 6. The upper bound keeps the index inside the grid whatever the
        // rounding does.
        const std::size_t gy = std::min(
            toSize(std::floor(float(row) / spatialSigmaY_ + 0.5f) + gridOffset_ + paddingXY_), gridHeight_ - 1);
        for (int32_t column = 0; column < r.extent.width; ++column, in += C) {
            if (!placeable<C>(in)) continue;
            const std::size_t gx = std::min(
                toSize(std::floor(float(column) / spatialSigmaX_ + 0.5f) + gridOffset_ + paddingXY_), gridWidth_ - 1);
            const std::size_t gz = std::min(
                toSize(std::floor(rangeCoordinate(in[0]) + 0.5f) + gridOffset_ + paddingZ_), gridDepth_ - 1);
            float* cell = cells + cellIndex(gx, gy, gz) * C;
            // A cell holds the sum of its values and, in the last float, the number of pixels, not
            // their alpha. Luminances 0.2 and 0.4 in one cell leave (0.6, 2), which later divides
            // to the mean 0.3.
            for (int i = 0; i < C - 1; ++i) cell[i] += in[i];
            cell[C - 1] += 1.0f;
        }
        makeCallBackAndHaltIfFalse();
    }
    return grid;
}

FastBilateralCPUFilter::ImagePtr FastBilateralCPUFilter::constructDownsampled3DGrid(const ConstImagePtr& working) {
    return constructGrid<PixelLuminanceAlpha32F>(working);
}

FastBilateralCPUFilter::ImagePtr FastBilateralCPUFilter::constructDownsampled3DGridLAB(const ConstImagePtr& working) {
    return constructGrid<PixelRGBA32F>(working);
}

// Convolves each line of cells along one axis; the two outer axes choose the line and the steps
// turn axis positions into cell offsets. Source and destination must be different images, because
// a cell reads up to three cells before it that would already be overwritten. The taps add up to
// about 2.506, not 1: values and weight are scaled alike, so the later division cancels it.
template <typename Pixel>
void FastBilateralCPUFilter::blurAxis(const ImagePtr& source, const ImagePtr& destination, GridAxis firstOuter,
                                      GridAxis secondOuter, GridAxis line, const float3& kernel) {
    constexpr int C = kChannels<Pixel>;
    const float taps[4] = {1.0f, kernel[0], kernel[1], kernel[2]};
    const float* in = floatsOf(source);
    float* out = floatsOf(destination);
    const std::size_t n = line.count;
    for (std::size_t a = 0; a < firstOuter.count; ++a) {
        for (std::size_t b = 0; b < secondOuter.count; ++b) {
            const std::size_t base = a * firstOuter.step + b * secondOuter.step;
            for (std::size_t i = 0; i < n; ++i) {
                float sum[C] = {};
                // Tested before subtracting because the index is unsigned and would wrap. Taps cut
                // off at an end are missing from values and weight alike, so no edge correction is
                // needed.
                const std::size_t first = i >= 3 ? i - 3 : 0;
                const std::size_t last = std::min(n - 1, i + 3);
                // In order of increasing cell index; the centre unscaled.
                for (std::size_t j = first; j <= last; ++j) {
                    const float* cell = in + (base + j * line.step) * C;
                    if (j == i) {
                        for (int c = 0; c < C; ++c) sum[c] += cell[c];
                    } else {
                        const float w = taps[j > i ? j - i : i - j];
                        for (int c = 0; c < C; ++c) sum[c] += w * cell[c];
                    }
                }
                float* target = out + (base + i * line.step) * C;
                for (int c = 0; c < C; ++c) target[c] = sum[c];
            }
        }
        makeCallBackAndHaltIfFalse();
    }
}

void FastBilateralCPUFilter::blurGridAxis(const ImagePtr& source, const ImagePtr& destination, GridAxis firstOuter,
                                          GridAxis secondOuter, GridAxis line, const float3& kernel) {
    blurAxis<PixelLuminanceAlpha32F>(source, destination, firstOuter, secondOuter, line, kernel);
}

void FastBilateralCPUFilter::blurGridAxisLAB(const ImagePtr& source, const ImagePtr& destination,
                                             GridAxis firstOuter, GridAxis secondOuter, GridAxis line,
                                             const float3& kernel) {
    blurAxis<PixelRGBA32F>(source, destination, firstOuter, secondOuter, line, kernel);
}

template <typename Pixel>
FastBilateralCPUFilter::ImagePtr FastBilateralCPUFilter::blurAllAxes(const ImagePtr& grid) {
    const ImagePtr blurred = newImage(grid->pixelFormat(), grid->positionExtent());
    const float3 kernel(kBlurKernel[0], kBlurKernel[1], kBlurKernel[2]);
    // Each axis pairs its cell count with the distance between neighbours along it, as laid out by
    // cellIndex.
    const GridAxis x{gridWidth_, 1}, y{gridHeight_, gridDepth_ * gridWidth_}, z{gridDepth_, gridWidth_};
    // Three passes swap between two images, and the odd count makes the last one end in the image
    // that is returned. The caller's grid no longer holds its sums afterwards.
    blurAxis<Pixel>(grid, blurred, y, z, x, kernel);
    // The grid is scratch space from here on.
    blurAxis<Pixel>(blurred, grid, x, z, y, kernel);
    blurAxis<Pixel>(grid, blurred, x, y, z, kernel);
    return blurred;
}

FastBilateralCPUFilter::ImagePtr FastBilateralCPUFilter::blurGrid(const ImagePtr& grid) {
    return blurAllAxes<PixelLuminanceAlpha32F>(grid);
}

FastBilateralCPUFilter::ImagePtr FastBilateralCPUFilter::blurGridLAB(const ImagePtr& grid) {
    return blurAllAxes<PixelRGBA32F>(grid);
}

// --- cells --------------------------------------------------------------------------------------

void FastBilateralCPUFilter::sample3DGrid(const ConstImagePtr& grid, const size3& cell, PixelRGBA32F& value) const {
    value = grid->pixels_RGBA32F()[cellIndex(cell[0], cell[1], cell[2])];
}

void FastBilateralCPUFilter::sample3DGrid(const ConstImagePtr& grid, const size3& cell,
                                          PixelLuminanceAlpha32F& value) const {
    value = grid->pixels_LuminanceAlpha32F()[cellIndex(cell[0], cell[1], cell[2])];
}

void FastBilateralCPUFilter::sample3DGridAndDivide(const ConstImagePtr& grid, const size3& cell,
                                                   PixelRGBA32F& value) const {
    sample3DGrid(grid, cell, value);
    // A weight that is not a number counts as not zero.
    if (value.a != 0.0f) {
        value.r /= value.a;
        value.g /= value.a;
        value.b /= value.a;
    } else {
        // A cell that nothing reached has weight 0; it reads as value 0 instead of the NaN that 0
        // / 0 would give.
        value.r = value.g = value.b = 0.0f;
    }
}

void FastBilateralCPUFilter::sample3DGridAndDivide(const ConstImagePtr& grid, const size3& cell,
                                                   PixelLuminanceAlpha32F& value) const {
    sample3DGrid(grid, cell, value);
    value.l = value.a != 0.0f ? value.l / value.a : 0.0f;
}

PixelLuminanceAlpha32F FastBilateralCPUFilter::sample3DGridAndDivide(const ConstImagePtr& grid, std::size_t x,
                                                                     std::size_t y, std::size_t z) const {
    PixelLuminanceAlpha32F value;
    sample3DGridAndDivide(grid, size3(x, y, z), value);
    return value;
}

void FastBilateralCPUFilter::setResultInGrid(const ImagePtr& grid, const size3& cell, const PixelRGBA32F& value) const {
    grid->pixels_RGBA32F()[cellIndex(cell[0], cell[1], cell[2])] = value;
}

void FastBilateralCPUFilter::setResultInGrid(const ImagePtr& grid, const size3& cell,
                                             const PixelLuminanceAlpha32F& value) const {
    grid->pixels_LuminanceAlpha32F()[cellIndex(cell[0], cell[1], cell[2])] = value;
}

// --- slicing ------------------------------------------------------------------------------------

template <typename Pixel>
void FastBilateralCPUFilter::slice(const ImagePtr& working, const ConstImagePtr& blurred) {
    constexpr int C = kChannels<Pixel>;
    float* px = floatsOf(working);
    const PositionExtentInPixelSpace r = working->positionExtent();
    // The cell below a coordinate and the fraction above it; the cell is kept one below the
    // last, so that its upper neighbour is inside the grid too.
    auto split = [](float coordinate, std::size_t size, float& fraction) {
        // Coordinate 6.5 gives cell 6 and fraction 0.5. At the top of 12 cells, coordinate 11
        // gives cell 10 and fraction 1, so the upper neighbour counts in full. The size must be at
        // least 2, which the padding ensures.
        const std::size_t cell = std::min(toSize(std::floor(coordinate)), size - 2);
        fraction = coordinate - float(cell);
        return cell;
    };
    for (int32_t row = 0; row < r.extent.height; ++row) {
        float fy;
        const std::size_t gy = split(float(row) / spatialSigmaY_ + gridOffset_ + paddingXY_, gridHeight_, fy);
        for (int32_t column = 0; column < r.extent.width; ++column, px += C) {
            if (!placeable<C>(px)) continue;
            float fx, fz;
            const std::size_t gx = split(float(column) / spatialSigmaX_ + gridOffset_ + paddingXY_, gridWidth_, fx);
            // Reading at the depth of the pixel's own value is what keeps edges. With span 1 from
            // 0 and range sigma 0.25, a pixel of 0.9 reads near level 7.6 and its neighbour of 0.1
            // near 4.4, so they draw on mostly separate cells.
            const std::size_t gz = split(rangeCoordinate(px[0]) + gridOffset_ + paddingZ_, gridDepth_, fz);
            float result[C - 1] = {};
            for (int level = 0; level < 2; ++level) {
                Pixel s[2][2];
                // Each of the eight surrounding cells is divided by its own weight before
                // interpolating, so a crowded cell does not outweigh a sparse one. The pixel was
                // added at most one cell away from them and the blur reaches three, so they have
                // received weight.
                for (int dy = 0; dy < 2; ++dy)
                    for (int dx = 0; dx < 2; ++dx)
                        sample3DGridAndDivide(blurred, size3(gx + dx, gy + dy, gz + level), s[dy][dx]);
                const float levelWeight = level == 0 ? 1.0f - fz : fz;
                for (int c = 0; c < C - 1; ++c) {
                    auto channel = [&](const Pixel& p) { return reinterpret_cast<const float*>(&p)[c]; };
                    const float p = (1.0f - fy) * ((1.0f - fx) * channel(s[0][0]) + fx * channel(s[0][1])) +
                                    fy * ((1.0f - fx) * channel(s[1][0]) + fx * channel(s[1][1]));
                    result[c] += levelWeight * p;
                }
            }
            // Alpha stays as converted, since the write-out needs it to undo the
            // premultiplication.
            for (int c = 0; c < C - 1; ++c) px[c] = result[c];
        }
        makeCallBackAndHaltIfFalse();
    }
}

void FastBilateralCPUFilter::sliceGridAndLumaImage(const ImagePtr& working, const ConstImagePtr& blurred) {
    slice<PixelLuminanceAlpha32F>(working, blurred);
}

void FastBilateralCPUFilter::sliceGridAndLABImage(const ImagePtr& working, const ConstImagePtr& blurred) {
    slice<PixelRGBA32F>(working, blurred);
}

// --- the direct path ----------------------------------------------------------------------------

template <typename Pixel>
FastBilateralCPUFilter::ImagePtr FastBilateralCPUFilter::bruteForce(const ConstImagePtr& working) {
    constexpr int C = kChannels<Pixel>;
    const ImagePtr result = newImage(working->pixelFormat(), working->positionExtent());
    int64_t rx = radiusOf(spatialSigmaX_), ry = radiusOf(spatialSigmaY_);
    // A radius of 1 on either axis returns the values unfiltered, which happens for a spatial
    // sigma up to about 0.466 and for NaN. The result is still a new image, so the caller handles
    // both outcomes alike.
    if (rangeSigma_ <= 0.05f || std::isnan(rangeSigma_) || ry <= 1 || rx <= 1) {
        std::memcpy(result->pixels(), working->pixels(), working->byteSize());
        return result;
    }
    const int64_t width = working->extent().width, height = working->extent().height;
    // Offsets beyond the image reach no neighbour.
    rx = std::min(rx, width);
    // Without this bound, a saturated radius would make the loops below step through about two
    // billion offsets per axis for each pixel.
    ry = std::min(ry, height);
    // Both axes share one falloff built from the product of the sigmas; their difference shows
    // only in the window radii. Sigmas of 2 and 2 give 1 / 8.
    const float spatialFactor =
        spatialSigmaX_ > 0.0f && spatialSigmaY_ > 0.0f ? 1.0f / (spatialSigmaX_ * 2.0f * spatialSigmaY_) : 1.0f;
    const float rangeFactor = rangeSigma_ > 0.0f ? 1.0f / (rangeSigma_ * 2.0f * rangeSigma_) : 1.0f;
    const float* in = floatsOf(working);
    float* out = floatsOf(result);
    for (int64_t y = 0; y < height; ++y) {
        for (int64_t x = 0; x < width; ++x) {
            const float* p = in + (y * width + x) * C;
            float* target = out + (y * width + x) * C;
            // A pixel without a place is copied as it is; as the centre, its value would turn all
            // weights into NaN or zero.
            if (!placeable<C>(p)) {
                std::memcpy(target, p, sizeof(float) * C);
                continue;
            }
            const float centre = p[0];
            float acc[C - 1] = {};
            float total = 0.0f;
            for (int64_t dy = -ry; dy <= ry; ++dy) {
                const int64_t ny = y + dy;
                if (ny < 0 || ny >= height) continue;
                for (int64_t dx = -rx; dx <= rx; ++dx) {
                    const int64_t nx = x + dx;
                    if (nx < 0 || nx >= width) continue;
                    const float* q = in + (ny * width + nx) * C;
                    if (!placeable<C>(q)) continue;
                    const float u = q[0];
                    // Closeness in place times closeness in value. At spatial sigmas 2 and range
                    // sigma 0.1, a neighbour two columns away that differs by 0.1 weighs exp(-0.5)
                    // * exp(-0.5), about 0.37. In Lab mode the first channel alone decides the
                    // second factor.
                    const float w = std::exp(-float(dx * dx + dy * dy) * spatialFactor) *
                                    std::exp(-(centre - u) * rangeFactor * (centre - u));
                    for (int c = 0; c < C - 1; ++c) acc[c] += q[c] * w;
                    total += w;
                }
            }
            if constexpr (C == 2) {
                // The total cannot be zero: the window includes the centre itself, whose weight is
                // exp(0) * exp(0) = 1.
                target[0] = acc[0] / total;
            } else {
                const float inverse = 1.0f / total;
                for (int c = 0; c < C - 1; ++c) target[c] = acc[c] * inverse;
            }
            target[C - 1] = p[C - 1];
        }
        makeCallBackAndHaltIfFalse();
    }
    return result;
}

FastBilateralCPUFilter::ImagePtr FastBilateralCPUFilter::applyBruteForceFilterLuminance(const ConstImagePtr& working) {
    return bruteForce<PixelLuminanceAlpha32F>(working);
}

FastBilateralCPUFilter::ImagePtr FastBilateralCPUFilter::applyBruteForceFilterLAB(const ConstImagePtr& working) {
    return bruteForce<PixelRGBA32F>(working);
}

// --- conversion out -----------------------------------------------------------------------------

void FastBilateralCPUFilter::writeLuminanceImage(const ConstImagePtr& image, ImageWriteAccessor* writer) {
    const PositionExtentInPixelSpace r = writer->positionExtent();
    const PositionInPixelSpace origin = image->position();
    // Rows are addressed by the allocated width, which may exceed the visible one, and relative to
    // the image's own origin.
    const int32_t stride = image->capacityExtent().width;
    const PixelLuminanceAlpha32F* pixels = image->pixels_LuminanceAlpha32F();
    for (int32_t y = r.position.y; y < r.position.y + r.extent.height; ++y) {
        for (int32_t x = r.position.x; x < r.position.x + r.extent.width; ++x) {
            const PixelLuminanceAlpha32F& p = pixels[int64_t(y - origin.y) * stride + (x - origin.x)];
            // An alpha that is not a number counts as not zero.
            const float g = p.a != 0.0f ? p.l / p.a : p.l;
            // White at alpha 0.5 was stored as 0.5 and comes out as 1 again, with its alpha
            // unchanged. At alpha 0 there is nothing to divide by, so the filtered value is
            // written as it stands.
            writer->writeRGBAFloatPixel4At(float4(g, g, g, p.a), x, y);
        }
        makeCallBackAndHaltIfFalse();
    }
}

void FastBilateralCPUFilter::convertToRGB(const ConstImagePtr& image, ImageWriteAccessor* writer) {
    const PositionExtentInPixelSpace r = writer->positionExtent();
    const PositionInPixelSpace origin = image->position();
    const int32_t stride = image->capacityExtent().width;
    const PixelRGBA32F* pixels = image->pixels_RGBA32F();
    for (int32_t y = r.position.y; y < r.position.y + r.extent.height; ++y) {
        for (int32_t x = r.position.x; x < r.position.x + r.extent.width; ++x) {
            const PixelRGBA32F& p = pixels[int64_t(y - origin.y) * stride + (x - origin.x)];
            // Back to RGB first, then the division by alpha: the colour was multiplied by alpha
            // before it became Lab, and Lab is not linear in RGB, so dividing the Lab values would
            // give a different colour.
            float4 rgb = convertLABToRGB(float4(p.r, p.g, p.b, p.a));
            if (p.a != 0.0f) {
                rgb[0] /= p.a;
                rgb[1] /= p.a;
                rgb[2] /= p.a;
            }
            writer->writeRGBAFloatPixel4At(rgb, x, y);
        }
        makeCallBackAndHaltIfFalse();
    }
}

}  // namespace Qor
