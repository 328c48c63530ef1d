// A plain windowed bilateral filter of a CPU image, pixel by pixel over a square window, in row
// slices on the controller's task threads. It filters the straight (not premultiplied) colour;
// neighbours beyond the input's edges read the nearest edge pixel. Parameters "spatialSigma"
// (pixels; default 0.1, bounds 0-100), "rangeSigma" (colour units; default 0.1, bounds 0-1) and
// "colorize" (default false). Colour mode smooths R, G and B with a range weight that falls
// with the fourth power of the colour distance; gray mode writes the luminance of the smoothed
// neighbours. Every output pixel keeps its own alpha.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "framework/loomrun/nodes/ImageFilter.h"
#include "framework/pixelhost/ImageCPU.h"
#include "framework/tidewire/IntervalParameter.h"
#include "framework/tidewire/TypedConnectors.h"

namespace Qor {

class SimpleBilateralFilterCPU : public ImageFilter {
public:
    SimpleBilateralFilterCPU();
    ~SimpleBilateralFilterCPU() override;

    Tidewire::Parameter<float>* spatialSigma();
    const Tidewire::Parameter<float>* spatialSigma() const;
    Tidewire::Parameter<float>* rangeSigma();
    const Tidewire::Parameter<float>* rangeSigma() const;

    // The region grown by the spatial sigma on each side, unrounded (an empty region stays
    // empty); `changed` is `needed`.
    PositionExtentInWorldSpace needed(const PositionExtentInWorldSpace& region, std::string inputName,
                                      const InputDODMap& inputDODs) const override;
    PositionExtentInWorldSpace changed(const PositionExtentInWorldSpace& region, std::string inputName,
                                       const InputDODMap& inputDODs) const override;
    // Filters the rows [begin, end) of the compute region. A sigma of 0 (or one whose weight
    // denominator is not above 0) gives weight 1 to neighbours at distance 0 and 0 to all others.
    // Refuses sigmas outside their intervals (or not numbers) before the output is made.
    void prepareForRender() override;
    void processSlice(uint64_t begin, uint64_t end) override;

private:
    std::shared_ptr<Tidewire::IntervalParameter<float>> spSpatialSigma_;
    std::shared_ptr<Tidewire::IntervalParameter<float>> spRangeSigma_;
    std::shared_ptr<Tidewire::Parameter<bool>> spColorize_;
    Tidewire::ConstInput<ImageCPU> o_InputImage;
    Tidewire::ConstOutput<ImageCPU> o_OutputImage;
};

}  // namespace Qor
