// The image node that runs the grid bilateral filter (FastBilateralCPUFilter) on a CPU image:
// one call per run over the whole output region, on the controller's thread. Parameters
// "spatialSigma" (float2, pixels; default (10, 10), bounds (0.1, 0.1)-(100, 100)), "rangeSigma"
// (default 0.15, bounds 0.01-1) and "colorize" (default false: luminance mode, gray output;
// true: Lab mode, colour output). Bounds are advisory; values are used as they stand.
#pragma once

#include <memory>
#include <string>

#include "framework/loomrun/filters/FastBilateralCPUFilter.h"
#include "framework/loomrun/nodes/ImageFilter.h"
#include "framework/pixelhost/ImageCPU.h"
#include "framework/tidewire/IntervalParameter.h"
#include "framework/tidewire/TypedConnectors.h"

namespace Qor {

class FastBilateralFilterCPUNode : public ImageFilter {
public:
    FastBilateralFilterCPUNode();
    ~FastBilateralFilterCPUNode() override;

    Tidewire::Parameter<float2>* spatialSigma();
    const Tidewire::Parameter<float2>* spatialSigma() const;
    Tidewire::Parameter<float>* rangeSigma();
    const Tidewire::Parameter<float>* rangeSigma() const;

    // Both: the region grown by ceil(2.146 * spatial sigma) on each side (an empty region stays
    // empty).
    PositionExtentInWorldSpace needed(const PositionExtentInWorldSpace& region, std::string inputName,
                                      const InputDODMap& inputDODs) const override;
    PositionExtentInWorldSpace changed(const PositionExtentInWorldSpace& region, std::string inputName,
                                       const InputDODMap& inputDODs) const override;

protected:
    // Allocates a fresh output image, filters the input into it in one call and hands it on.
    void internalProcess() override;

private:
    std::shared_ptr<Tidewire::IntervalParameter<float2>> spSpatialSigma_;
    std::shared_ptr<Tidewire::IntervalParameter<float>> spRangeSigma_;
    std::shared_ptr<Tidewire::Parameter<bool>> spColorize_;
    ScopedPtr<FastBilateralCPUFilter> pFilter_;
    Tidewire::ConstInput<ImageCPU> o_InputImage;
    Tidewire::ConstOutput<ImageCPU> o_OutputImage;
};

}  // namespace Qor
