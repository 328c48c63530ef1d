/*
 * Runs premultiplied pixels through one of two radial kernels, picked by "blur_type". Both kernels
 * exist from construction on, but one at a time is linked between the premultiply node and the
 * output proxy. The parameter holds the type asked for and `currentBlurType_` the type linked;
 * they may differ until `preProcess` relinks the chain. Region queries go to the kernel of the
 * type asked for, after the outer values have been copied into it.
 */
#include "framework/sievelet/filters/RadialBlur.h"

#include "framework/sievelet/filters/CompoundScaffolding.h"
#include "framework/tidewire/Connector.h"
#include "framework/tidewire/Parameter.h"
#include "outside/qor_core/Exceptions.h"

namespace Qor {

RadialBlur::RadialBlur()
    : ImageFilter("CompoundRadialBlur", OUTPUT_PRECISION_UNSPECIFIED),
      inputProxy_(QorString("src"), this),
      outputProxy_(QorString("dst"), this) {
    apPremultiply_.reset(createInnerFilterGPU("TLVO Premultiply"));
    apSpin_.reset(createInnerFilterGPU("TLVO Qor Radial Blur Spin"));
    apZoom_.reset(createInnerFilterGPU("TLVO Qor Radial Blur Zoom"));

    addImageInput(&inputProxy_.proxyInput());
    addNode(&inputProxy_);
    setImageOutput(&outputProxy_.proxyOutput());
    addNode(&outputProxy_);

    // The premultiply node stays in the graph for the filter's whole life; the radial node is
    // added by `connectGraph`.
    QOR_CHECK(apPremultiply_.get() != nullptr, "(pFilter = apPremultiply_.get()) != NULL");
    addNode(apPremultiply_.get());

    spAmount_ = Tidewire::IntervalParameter<float>::create(0.0f, 0.0f, 1000.0f, QorString("amount"));
    spCenter_ = Tidewire::IntervalParameter<float2>::create(float2(0.0f, 0.0f), float2(-2048.0f, -2048.0f),
                                                            float2(2048.0f, 2048.0f), QorString("center"));
    pBlurType_ = Tidewire::IntervalParameter<int>::create(0, 0, 1, QorString("blur_type"));
    pBlurType_->setValue(0);
    spBoundary_ = Tidewire::IntervalParameter<float4>::create(
        float4(0.0f, 0.0f, 512.0f, 512.0f), float4(-1000.0f, -1000.0f, -1000.0f, -1000.0f),
        float4(1000.0f, 1000.0f, 1000.0f, 1000.0f), QorString("boundary"));
    registerParameter(spAmount_.get());
    registerParameter(spCenter_.get());
    registerParameter(pBlurType_.get());
    registerParameter(spBoundary_.get());

    // Needs `pBlurType_` to exist, since the first radial node is chosen from its value.
    connectGraph();
    eInputTargetPlatform_ = TARGET_PLATFORM_GPU;
    eOutputTargetPlatform_ = TARGET_PLATFORM_GPU;
}

RadialBlur::~RadialBlur() {
    // Only the premultiply node and the active radial node are in the inner graph.
    if (ImageFilter* active = currentBlurType_ == 0 ? apSpin_.get() : apZoom_.get(); active != nullptr) removeNode(active);
    if (apPremultiply_.get() != nullptr) removeNode(apPremultiply_.get());
}

// The check fails for an unknown type and also for a known type whose node could not be created.
ImageFilter* RadialBlur::blurFilter(int blurType) const {
    ImageFilter* pFilter = blurType == 0 ? apSpin_.get() : blurType == 1 ? apZoom_.get() : nullptr;
    QOR_CHECK(pFilter != nullptr, "pFilter");
    return pFilter;
}

void RadialBlur::connectGraph() {
    ImageFilter* node = blurFilter(pBlurType_->value());
    addNode(node);
    Tidewire::Connect(inputProxy_.proxyOutput(), *apPremultiply_->imageInput(0));
    Tidewire::Connect(*apPremultiply_->imageOutput(), *node->imageInput(0));
    Tidewire::Connect(*node->imageOutput(), outputProxy_.proxyInput());
    // Recorded last, once the links stand, because `disconnectGraph` and the destructor use it to
    // find the node to remove.
    currentBlurType_ = pBlurType_->value();
}

// Goes by `currentBlurType_`, not the parameter, which has already moved on: in a change from 0 to
// 1 the spin node must be taken out. The premultiply node is unlinked too, as `connectGraph` makes
// all three links anew.
void RadialBlur::disconnectGraph() {
    ImageFilter* node = blurFilter(currentBlurType_);
    node->disconnect();
    apPremultiply_->disconnect();
    removeNode(node);
}

// Const for the outer filter only: it writes to the inner node. The region functions can be called
// before a run, so they must copy the values themselves.
void RadialBlur::validateDependents() const {
    ImageFilter* node = blurFilter(pBlurType_->value());
    setInnerParameter(*node, "amount", spAmount_->value());
    setInnerParameter(*node, "center", spCenter_->value());
}

PositionExtentInWorldSpace RadialBlur::needed(const PositionExtentInWorldSpace& region, std::string inputName,
                                              const InputDODMap& inputDODs) const {
    validateDependents();
    return blurFilter(pBlurType_->value())->needed(region, std::move(inputName), inputDODs);
}

PositionExtentInWorldSpace RadialBlur::changed(const PositionExtentInWorldSpace& region, std::string inputName,
                                               const InputDODMap& inputDODs) const {
    // The kernel gets the region as two corners: one from (10, 20) to (110, 70) becomes the
    // boundary (10, 20, 110, 70). It has to be set before the kernel is asked for its changed
    // region.
    const PositionInWorldSpace corner = region.bottomRightPosition();
    const float4 b(region.position().x, region.position().y, corner.x, corner.y);
    validateDependents();
    ImageFilter* node = blurFilter(pBlurType_->value());
    setInnerParameter(*node, "boundary", b);
    return node->changed(region, std::move(inputName), inputDODs);
}

// Asks both kernels, whichever is linked, because the type can change between runs.
bool RadialBlur::willRunInHardware() { return apSpin_->willRunInHardware() && apZoom_->willRunInHardware(); }

void RadialBlur::setController(Tidewire::Controller& controller) {
    handOverContextGPU(controller, GetController());
    Node::setController(controller);
    plantMasterTree(outputProxy_);
}

void RadialBlur::preProcess() {
    Node::preProcess();
    if (currentBlurType_ != pBlurType_->value()) {
        // The new type's node first: a type without one leaves the linked chain as it was.
        blurFilter(pBlurType_->value());
        disconnectGraph();
        connectGraph();
        QOR_CHECK(currentBlurType_ == pBlurType_->value(), "currentBlurType_ == pBlurType_->value()");
    }
    // After the relink the type asked for is the linked one, so the values reach the node that is
    // about to run.
    validateDependents();
    propagatePrecisionHint(outputPrecisionHintParameter()->value());
}

void RadialBlur::internalProcess() { CompoundFilterBase::internalProcess(regionOfInterest()); }

}  // namespace Qor
