/*
 * Premultiplies the image and blurs it along a direction, with both steps as nodes of an inner
 * graph. The filter's own Direction and Blur_Length are the source of truth; forwardParameters
 * copies them to the blur node before a region is asked of it and again in preProcess. The region
 * and hardware questions are answered by the blur node.
 */
#include "framework/sievelet/filters/DirectionalBlur.h"

#include "framework/sievelet/filters/CompoundScaffolding.h"
#include "framework/tidewire/Connector.h"
#include "outside/qor_core/Exceptions.h"

namespace Qor {

DirectionalBlur::DirectionalBlur()
    : ImageFilter("CompoundDirectionalBlur", OUTPUT_PRECISION_UNSPECIFIED),
      inputProxy_(QorString("src"), this),
      outputProxy_(QorString("dst"), this) {
    apPremultiply_.reset(createInnerFilterGPU("TLVO Premultiply"));
    apDirectionalBlur_.reset(createInnerFilterGPU("TLVO Qor Motion Blur"));

    addImageInput(&inputProxy_.proxyInput());
    setImageOutput(&outputProxy_.proxyOutput());

    ImageFilter* pFilter = nullptr;
    // Both nodes must exist before the parameter test and the connections below dereference them.
    QOR_CHECK((pFilter = apPremultiply_.get()) != nullptr, "(pFilter = apPremultiply_.get()) != NULL");
    QOR_CHECK((pFilter = apDirectionalBlur_.get()) != nullptr, "(pFilter = apDirectionalBlur_.get()) != NULL");
    // The blur node must take both values each run.
    for (const char* name : {"Direction", "Blur_Length"})
        QOR_CHECK(dynamic_cast<Tidewire::Parameter<float>*>(apDirectionalBlur_->parameter(QorString(name))) != nullptr,
                  "pParam != NULL");

    addNode(&inputProxy_);
    addNode(&outputProxy_);
    addNode(apPremultiply_.get());
    addNode(apDirectionalBlur_.get());
    Tidewire::Connect(inputProxy_.proxyOutput(), *apPremultiply_->imageInput(0));
    Tidewire::Connect(*apPremultiply_->imageOutput(), *apDirectionalBlur_->imageInput(0));
    Tidewire::Connect(*apDirectionalBlur_->imageOutput(), outputProxy_.proxyInput());

    // Created without a range, unlike an IntervalParameter, so the values go to the blur node as
    // they are set, with no limit applied here.
    spDirection_ = Tidewire::Parameter<float>::create(0.0f, QorString("Direction"));
    spBlurLength_ = Tidewire::Parameter<float>::create(0.0f, QorString("Blur_Length"));
    registerParameter(spDirection_.get());
    registerParameter(spBlurLength_.get());
    eInputTargetPlatform_ = TARGET_PLATFORM_GPU;
    eOutputTargetPlatform_ = TARGET_PLATFORM_GPU;
}

DirectionalBlur::~DirectionalBlur() {
    // The graph holds plain pointers to nodes this class owns, so they are taken out before the
    // scoped pointers delete them.
    for (ImageFilter* node : {apDirectionalBlur_.get(), apPremultiply_.get()})
        if (node != nullptr) removeNode(node);
}

void DirectionalBlur::setController(Tidewire::Controller& controller) {
    handOverContextGPU(controller, GetController());
    Node::setController(controller);
    plantMasterTree(outputProxy_);
}

// Const because the region queries call it: it changes the inner node, not this object's members.
// Repeating it with equal values does not mark the parameters as changed.
void DirectionalBlur::forwardParameters() const {
    setInnerParameter<float>(*apDirectionalBlur_, "Direction", spDirection_->value());
    setInnerParameter<float>(*apDirectionalBlur_, "Blur_Length", spBlurLength_->value());
}

// The regions are asked before the run's pre-process: the blur node gets the current values
// first, so that a new length or direction widens the regions of the run that uses it.
PositionExtentInWorldSpace DirectionalBlur::needed(const PositionExtentInWorldSpace& region, std::string inputName,
                                                   const InputDODMap& inputDODs) const {
    forwardParameters();
    // Premultiplying works on each pixel alone, so the blur's answer covers the whole chain. A
    // fixed margin here would go wrong as soon as the length changes.
    return apDirectionalBlur_->needed(region, std::move(inputName), inputDODs);
}

PositionExtentInWorldSpace DirectionalBlur::changed(const PositionExtentInWorldSpace& region, std::string inputName,
                                                    const InputDODMap& inputDODs) const {
    forwardParameters();
    return apDirectionalBlur_->changed(region, std::move(inputName), inputDODs);
}

bool DirectionalBlur::willRunInHardware() { return apDirectionalBlur_->willRunInHardware(); }

void DirectionalBlur::preProcess() {
    Node::preProcess();
    // Forwarded again so that the run does not depend on a region query having come before it.
    forwardParameters();
    propagatePrecisionHint(outputPrecisionHintParameter()->value());
}

// Runs the inner graph for the region of interest, with the values and precision hint that
// preProcess has put on the nodes.
void DirectionalBlur::internalProcess() { CompoundFilterBase::internalProcess(regionOfInterest()); }

}  // namespace Qor
