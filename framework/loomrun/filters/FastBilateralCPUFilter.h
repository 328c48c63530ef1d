// An edge-preserving bilateral filter of the pixels a read accessor offers, written through a
// write accessor, on the calling thread in one call. It approximates the exact filter with a
// bilateral grid: the pixels are scattered into a coarse 3D grid over x, y and a range value
// (the premultiplied luminance, or the L of Lab), the grid is blurred with a 7-tap Gaussian
// along each axis, and every pixel reads its result back by trilinear interpolation. With very
// small sigmas, a grid that would be too large, or range values the grid cannot place (all
// equal outside [0, 1]), it filters directly with a windowed bilateral filter. A pixel with a
// value that is not a number (an infinity, or NaN) takes part in no other pixel's result on
// either path and keeps its own value (limited to [0, 1] by the writer, NaN as 0).
//
// Luminance mode writes gray (the filtered luminance in R, G and B) with each pixel's alpha;
// Lab mode ("colorize") lets only L decide the range distance, smooths a and b with the same
// weights and writes colour.
//
// A processing callback, when registered, is asked after every row (or grid line group)
// whether to go on; a false answer stops the call, which then returns false. One instance
// serves one call at a time.
#pragma once

#include <cstddef>
#include <memory>

#include "framework/pixelhost/ImageAccessor.h"
#include "framework/pixelhost/ImageCPU.h"
#include "outside/qor_core/Exceptions.h"
#include "outside/qor_core/ValueTypes.h"

// Thrown by the filter's stages when the processing callback answers false; caught by
// applyFilter, never seen by its callers.
class HaltBilateralException : public Qor::ExceptionBase {
public:
    HaltBilateralException();
    HaltBilateralException* clone() const override;
};

namespace Qor {

class FastBilateralCPUFilter {
public:
    using ProcessingCallback = bool (*)(void*);

    FastBilateralCPUFilter();
    FastBilateralCPUFilter(const FastBilateralCPUFilter& other) = default;
    virtual ~FastBilateralCPUFilter();

    // Filters the reader's pixels into the writer's region (pixels of the region the reader
    // does not cover count as transparent black). The range sigma is in units of the range
    // value (nominally 0 to 1), the spatial sigmas in pixels. True when it ran to the end
    // (at once for a region without pixels), false when the callback stopped it. Errors of the
    // pixel reader and writer pass through.
    bool applyFilter(ImageReadAccessor* reader, ImageWriteAccessor* writer, float rangeSigma, float spatialSigmaX,
                     float spatialSigmaY, bool colorize);
    // Either may be null.
    void registerProcessingCallback(ProcessingCallback callback, void* data);
    void resetProcessingCallback();

protected:
    using ImagePtr = std::shared_ptr<ImageCPU>;
    using ConstImagePtr = std::shared_ptr<const ImageCPU>;
    // One axis of a blur pass: the number of cells along it and the cell step between them.
    struct GridAxis {
        std::size_t count;
        std::size_t step;
    };

    // Throws HaltBilateralException when the callback answers false.
    void makeCallBackAndHaltIfFalse();
    // Fill the working image (premultiplied luminance and alpha, or L, a, b and alpha) and set
    // lumaMin_ and lumaRange_; they also note whether every range value was finite.
    void convertToLuminance(ImageReadAccessor* reader, const ImagePtr& working);
    void convertToLAB(ImageReadAccessor* reader, const ImagePtr& working);
    // Whether this call filters directly instead of on the grid (sizes, sigmas, range values).
    bool takesDirectPath() const;
    ImagePtr constructDownsampled3DGrid(const ConstImagePtr& working);
    ImagePtr constructDownsampled3DGridLAB(const ConstImagePtr& working);
    ImagePtr blurGrid(const ImagePtr& grid);
    ImagePtr blurGridLAB(const ImagePtr& grid);
    // Blurs every line along `line` of `source` into `destination` with the taps (1 at the
    // centre, kernel[k - 1] at distance k, k = 1..3; taps outside the line left out).
    void blurGridAxis(const ImagePtr& source, const ImagePtr& destination, GridAxis firstOuter, GridAxis secondOuter,
                      GridAxis line, const float3& kernel);
    void blurGridAxisLAB(const ImagePtr& source, const ImagePtr& destination, GridAxis firstOuter,
                         GridAxis secondOuter, GridAxis line, const float3& kernel);
    void sliceGridAndLumaImage(const ImagePtr& working, const ConstImagePtr& blurred);
    void sliceGridAndLABImage(const ImagePtr& working, const ConstImagePtr& blurred);
    void sample3DGrid(const ConstImagePtr& grid, const size3& cell, PixelRGBA32F& value) const;
    void sample3DGrid(const ConstImagePtr& grid, const size3& cell, PixelLuminanceAlpha32F& value) const;
    // The cell with its value channels divided by its weight (0 for a weight of exactly 0).
    void sample3DGridAndDivide(const ConstImagePtr& grid, const size3& cell, PixelRGBA32F& value) const;
    void sample3DGridAndDivide(const ConstImagePtr& grid, const size3& cell, PixelLuminanceAlpha32F& value) const;
    PixelLuminanceAlpha32F sample3DGridAndDivide(const ConstImagePtr& grid, std::size_t x, std::size_t y,
                                                 std::size_t z) const;
    void setResultInGrid(const ImagePtr& grid, const size3& cell, const PixelRGBA32F& value) const;
    void setResultInGrid(const ImagePtr& grid, const size3& cell, const PixelLuminanceAlpha32F& value) const;
    ImagePtr applyBruteForceFilterLuminance(const ConstImagePtr& working);
    ImagePtr applyBruteForceFilterLAB(const ConstImagePtr& working);
    // Luminance / alpha (the luminance itself where alpha is 0) as gray with the pixel's alpha.
    void writeLuminanceImage(const ConstImagePtr& image, ImageWriteAccessor* writer);
    // Lab back to RGB, divided by alpha where alpha is not 0.
    void convertToRGB(const ConstImagePtr& image, ImageWriteAccessor* writer);

    float paddingXY_;
    float paddingZ_;
    float gridOffset_;
    std::size_t gridHeight_ = 0;
    std::size_t gridWidth_ = 0;
    std::size_t gridDepth_ = 0;
    ProcessingCallback pCallback_;
    void* pCallbackData_;
    float rangeSigma_ = 0.0f;
    float spatialSigmaX_ = 0.0f;
    float spatialSigmaY_ = 0.0f;
    bool lab_ = false;
    float lumaMin_ = 0.0f;
    float lumaRange_ = 1.0f;

private:
    template <typename Pixel>
    void convertTo(ImageReadAccessor* reader, const ImagePtr& working);
    template <typename Pixel>
    ImagePtr constructGrid(const ConstImagePtr& working);
    template <typename Pixel>
    ImagePtr blurAllAxes(const ImagePtr& grid);
    template <typename Pixel>
    void blurAxis(const ImagePtr& source, const ImagePtr& destination, GridAxis firstOuter, GridAxis secondOuter,
                  GridAxis line, const float3& kernel);
    template <typename Pixel>
    void slice(const ImagePtr& working, const ConstImagePtr& blurred);
    template <typename Pixel>
    ImagePtr bruteForce(const ConstImagePtr& working);
    // The position of range value v along the range axis, in grid cells before the padding.
    float rangeCoordinate(float v) const;
    ImagePtr newImage(ImageCPU::tePixelFormat format, const PositionExtentInPixelSpace& rect) const;
    std::size_t cellIndex(std::size_t x, std::size_t y, std::size_t z) const;
};

}  // namespace Qor
