/*
 * Wraps the CPU bilateral filter as an image node with three parameters, one input image and one
 * output image. The constructor makes the filter and registers connectors and parameters;
 * internalProcess() reads the parameter values at run time and passes them to the filter along
 * with accessors on the input and the fresh output. The two region methods grow a region by one
 * shared margin, which depends on the spatial sigma alone.
 */
#include "framework/loomrun/filters/FastBilateralFilterCPUNode.h"

#include <cmath>

#include "framework/loomrun/filters/IntervalCheck.h"
#include "framework/pixelhost/ImageAccessor.h"
#include "outside/qor_core/Exceptions.h"

namespace Qor {

FastBilateralFilterCPUNode::FastBilateralFilterCPUNode()
    : ImageFilter("Qor::FastBilateralFilterCPU", OUTPUT_PRECISION_UNSPECIFIED),
      o_InputImage(QorString("InputImage"), this), o_OutputImage(QorString("OutputImage"), this) {
    pFilter_.reset(QOR_NEW FastBilateralCPUFilter());
    addImageInput(&o_InputImage);
    setImageOutput(&o_OutputImage);
    eOutputTargetPlatform_ = TARGET_PLATFORM_CPU;
    eInputTargetPlatform_ = TARGET_PLATFORM_CPU;
    spSpatialSigma_ = Tidewire::IntervalParameter<float2>::create(float2(10.0f, 10.0f), float2(0.1f, 0.1f),
                                                                   float2(100.0f, 100.0f), QorString("spatialSigma"));
    registerParameter(spSpatialSigma_.get());
    spRangeSigma_ = Tidewire::IntervalParameter<float>::create(0.15f, 0.01f, 1.0f, QorString("rangeSigma"));
    registerParameter(spRangeSigma_.get());
    spColorize_ = Tidewire::Parameter<bool>::create(false, QorString("colorize"));
    registerParameter(spColorize_.get());
}

FastBilateralFilterCPUNode::~FastBilateralFilterCPUNode() = default;

Tidewire::Parameter<float2>* FastBilateralFilterCPUNode::spatialSigma() { return spSpatialSigma_.get(); }
const Tidewire::Parameter<float2>* FastBilateralFilterCPUNode::spatialSigma() const { return spSpatialSigma_.get(); }
Tidewire::Parameter<float>* FastBilateralFilterCPUNode::rangeSigma() { return spRangeSigma_.get(); }
const Tidewire::Parameter<float>* FastBilateralFilterCPUNode::rangeSigma() const { return spRangeSigma_.get(); }

// The margin is rounded up to whole pixels for each axis: the default sigma of 10 gives
// ceil(21.46) = 22 on every side, a sigma of 0.1 gives ceil(0.2146) = 1.
PositionExtentInWorldSpace FastBilateralFilterCPUNode::needed(const PositionExtentInWorldSpace& region, std::string,
                                                              const InputDODMap&) const {
    refuseOutsideInterval(*spSpatialSigma_);
    PositionExtentInWorldSpace result = region;
    // Growing an empty region would invent pixels where nothing is defined or needed.
    if (result.isEmpty()) return result;
    const float2 sigma = spSpatialSigma_->value();
    result.outset(float2(std::ceil(2.146f * sigma[0]), std::ceil(2.146f * sigma[1])));
    return result;
}

// The margin is the same in all directions, so a changed input pixel reaches exactly as far as an
// output pixel looks for its input.
PositionExtentInWorldSpace FastBilateralFilterCPUNode::changed(const PositionExtentInWorldSpace& region,
                                                               std::string inputName,
                                                               const InputDODMap& inputDODs) const {
    return needed(region, std::move(inputName), inputDODs);
}

void FastBilateralFilterCPUNode::internalProcess() {
    // The GPU node refuses the same values.
    refuseOutsideInterval(*spSpatialSigma_);
    refuseOutsideInterval(*spRangeSigma_);
    prepareForRender();
    bPreparedForRender_ = false;
    const ImageCPU& input = o_InputImage.dataReference();
    QOR_CHECK(resultCPU_ != nullptr, "Enforce spData_.get() != NULL");
    ImageCPUReadAccessor reader(input);
    ImageCPUWriteAccessor writer(*resultCPU_);
    const float2 sigma = spSpatialSigma_->value();
    pFilter_->applyFilter(&reader, &writer, spRangeSigma_->value(), sigma[0], sigma[1], spColorize_->value());
    // The image is handed on only when something is connected. The node then drops its own
    // reference, so it does not keep the pixels alive between runs.
    if (o_OutputImage.connectedInput() != nullptr) o_OutputImage.setData(resultCPU_);
    resultCPU_.reset();
}

}  // namespace Qor
