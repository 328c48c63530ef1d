/*
 * Blurs in two passes, x and then y, through a fixed chain: input proxy, premultiply, horizontal
 * pass, vertical pass, output proxy. The chain is built once in the constructor; each run copies
 * the outer parameters into both passes in `preProcess`, then sets the regions of every node by
 * hand before the graph runs. `setSupport` turns a radius and the iteration count into the reach
 * of a pass, and both the region queries and the run rely on it, so a change to it affects both.
 */
#include "framework/sievelet/filters/TwoPassBoxBlur.h"

#include <algorithm>
#include <cmath>

#include "framework/loomrun/controllers/LoomrunController.h"
#include "framework/tidewire/Connector.h"
#include "framework/tidewire/NodeLibrarian.h"
#include "framework/tidewire/Parameter.h"
#include "outside/qor_core/Exceptions.h"

namespace Qor {

namespace {

// Returns a raw pointer that the caller has to take over; an ID for which no GPU node can be made
// fails here.
Tidewire::Node* createInnerNode(const char* clientID) {
    Tidewire::Node* pNode =
        Tidewire::NodeLibrarian::Instance().createNodeByClientID(QorString(clientID), Tidewire::eNodeTargetGPU);
    QOR_ENFORCE_NOT_NULL(pNode);
    return pNode;
}

// Takes the node over as an image filter; a node that is not one is deleted.
ImageFilter* asImageFilter(Tidewire::Node* node) {
    auto* filter = dynamic_cast<ImageFilter*>(node);
    if (filter == nullptr) deleteTagged(node);
    return filter;
}

}  // namespace

TwoPassBoxBlur::TwoPassBoxBlur()
    : ImageFilter("TwoPassBoxBlur", OUTPUT_PRECISION_UNSPECIFIED),
      inputProxy_(QorString("InputImage"), this),
      outputProxy_(QorString("OutputImage"), this) {
    // `asImageFilter` gives null for a node of another kind, which the enforce after each reset
    // catches before the node is used.
    apPremultiply.reset(asImageFilter(createInnerNode("TLVO Premultiply")));
    QOR_ENFORCE_NOT_NULL(apPremultiply.get());
    apHorizontalBlur.reset(asImageFilter(createInnerNode("TLVO Qor SingleBoxBlur")));
    QOR_ENFORCE_NOT_NULL(apHorizontalBlur.get());
    apVerticalBlur.reset(asImageFilter(createInnerNode("TLVO Qor SingleBoxBlur")));
    QOR_ENFORCE_NOT_NULL(apVerticalBlur.get());

    addImageInput(&inputProxy_.proxyInput());
    setImageOutput(&outputProxy_.proxyOutput());

    // Both passes are the same kernel and differ only in these two settings. Colour stays
    // premultiplied between them, so transparent pixels do not bleed their colour into the blur,
    // and it is divided by alpha once, after the last pass.
    BlurDirection(apHorizontalBlur.get())->setValue(0);
    DoUnpremultiply(apHorizontalBlur.get())->setValue(false);
    BlurDirection(apVerticalBlur.get())->setValue(1);
    DoUnpremultiply(apVerticalBlur.get())->setValue(true);
    // Every inner parameter the runs set is there before the graph is made.
    for (ImageFilter* pass : {apHorizontalBlur.get(), apVerticalBlur.get()}) {
        // Called for their checks alone, the results are dropped: a kernel that lacks one of these
        // parameters, or has it with another type, fails at construction and not in the middle of
        // a run.
        BlurRadius(pass);
        Iterations(pass);
        Boundary(pass);
        RepeatEdgePixels(pass);
    }

    addNode(apPremultiply.get());
    addNode(apHorizontalBlur.get());
    addNode(apVerticalBlur.get());
    addNode(&inputProxy_);
    addNode(&outputProxy_);
    Tidewire::Connect(inputProxy_.proxyOutput(), *apPremultiply->imageInput(0));
    Tidewire::Connect(*apPremultiply->imageOutput(), *apHorizontalBlur->imageInput(0));
    Tidewire::Connect(*apHorizontalBlur->imageOutput(), *apVerticalBlur->imageInput(0));
    Tidewire::Connect(*apVerticalBlur->imageOutput(), outputProxy_.proxyInput());

    spHorizontalRadius_ = Tidewire::IntervalParameter<float>::create(0.0f, 0.0f, 100.0f, QorString("HorizontalRadius"));
    spVerticalRadius_ = Tidewire::IntervalParameter<float>::create(0.0f, 0.0f, 100.0f, QorString("VerticalRadius"));
    spIterations_ = Tidewire::IntervalParameter<int>::create(1, 1, 25, QorString("Iterations"));
    // 0 blurs in both directions, 1 only horizontally, 2 only vertically.
    spBlurDimensions_ = Tidewire::IntervalParameter<int>::create(0, 0, 2, QorString("Blur_Dimensions"));
    // Two opposite corners, (x, y) and (z, w), not a position and a size.
    spBoundary_ = Tidewire::IntervalParameter<float4>::create(float4(0.0f, 0.0f, 512.0f, 512.0f), float4(0.0f, 0.0f, 0.0f, 0.0f),
                                                              float4(0.0f, 0.0f, 1000.0f, 1000.0f), QorString("boundary"));
    spRepeatEdgePixels_ = Tidewire::Parameter<bool>::create(false, QorString("repeatEdgePixels"));
    registerParameter(spHorizontalRadius_.get());
    registerParameter(spVerticalRadius_.get());
    registerParameter(spIterations_.get());
    registerParameter(spBlurDimensions_.get());
    registerParameter(spBoundary_.get());
    registerParameter(spRepeatEdgePixels_.get());
    eInputTargetPlatform_ = TARGET_PLATFORM_GPU;
    eOutputTargetPlatform_ = TARGET_PLATFORM_GPU;
}

// The nodes must leave the inner graph here: the scoped pointers delete them right after this
// body, while the base class that holds the graph is destroyed later still.
TwoPassBoxBlur::~TwoPassBoxBlur() {
    for (ImageFilter* node : {apVerticalBlur.get(), apHorizontalBlur.get(), apPremultiply.get()})
        if (node != nullptr) removeNode(node);
}

// This and the five lookups below find a kernel parameter by name and cast it to its type. A
// missing name and a wrong type both end as null and fail the enforce, so callers use the result
// unchecked.
Tidewire::IntervalParameter<int>* TwoPassBoxBlur::BlurDirection(ImageFilter* node) {
    auto* pBlurDirection = dynamic_cast<Tidewire::IntervalParameter<int>*>(node->parameter(QorString("direction")));
    QOR_ENFORCE_NOT_NULL(pBlurDirection);
    return pBlurDirection;
}

Tidewire::IntervalParameter<float>* TwoPassBoxBlur::BlurRadius(ImageFilter* node) {
    auto* pBlurRadius = dynamic_cast<Tidewire::IntervalParameter<float>*>(node->parameter(QorString("radius")));
    QOR_ENFORCE_NOT_NULL(pBlurRadius);
    return pBlurRadius;
}

Tidewire::Parameter<bool>* TwoPassBoxBlur::DoUnpremultiply(ImageFilter* node) {
    auto* pDoUnpremultiply = dynamic_cast<Tidewire::Parameter<bool>*>(node->parameter(QorString("doUnpremultiply")));
    QOR_ENFORCE_NOT_NULL(pDoUnpremultiply);
    return pDoUnpremultiply;
}

// The kernel's name is "iteration", while the outer parameter is "Iterations".
Tidewire::IntervalParameter<int>* TwoPassBoxBlur::Iterations(ImageFilter* node) {
    auto* pIterations = dynamic_cast<Tidewire::IntervalParameter<int>*>(node->parameter(QorString("iteration")));
    QOR_ENFORCE_NOT_NULL(pIterations);
    return pIterations;
}

// Asks for the plain parameter type, although the outer "boundary" is an interval parameter.
Tidewire::Parameter<float4>* TwoPassBoxBlur::Boundary(ImageFilter* node) {
    auto* pBoundary = dynamic_cast<Tidewire::Parameter<float4>*>(node->parameter(QorString("boundary")));
    QOR_ENFORCE_NOT_NULL(pBoundary);
    return pBoundary;
}

Tidewire::Parameter<bool>* TwoPassBoxBlur::RepeatEdgePixels(ImageFilter* node) {
    auto* pRepeatEdgePixels = dynamic_cast<Tidewire::Parameter<bool>*>(node->parameter(QorString("repeatEdgePixels")));
    QOR_ENFORCE_NOT_NULL(pRepeatEdgePixels);
    return pRepeatEdgePixels;
}

// Both the host's controller and the inner one must be a `LoomrunController`. The inner one takes
// the host's context before the tree is planted; a host without a context leaves the inner one's
// as it was.
void TwoPassBoxBlur::setController(Tidewire::Controller& controller) {
    auto* pControllerGPU = dynamic_cast<LoomrunController*>(&controller);
    QOR_CHECK(pControllerGPU != nullptr, "pControllerGPU");
    auto* pCompoundControllerGPU = dynamic_cast<LoomrunController*>(GetController());
    QOR_CHECK(pCompoundControllerGPU != nullptr, "pCompoundControllerGPU");
    if (pControllerGPU->contextGPU() != nullptr) pCompoundControllerGPU->setContextGPU(*pControllerGPU->contextGPU());
    Node::setController(controller);
    plantMasterTree(outputProxy_);
}

// Up to four iterations the reach is the capped radius times the count: radius 60 at two
// iterations gives min(60, 50) * 2 = 100. From five on it comes from a sigma: radius 9.5 at twelve
// gives sqrt(12 / 3) * 10 = 20, times 2.146 is 42.92, rounded up to 43. There a zero radius still
// has a reach, 3 at twelve iterations, whereas up to four it gives 0.
float TwoPassBoxBlur::setSupport(float radius) const {
    const int n = spIterations_->value();
    if (n <= 1) return std::min(radius, 100.0f);
    if (n == 2) return std::min(radius, 50.0f) * 2.0f;
    if (n == 3) return std::min(radius, 25.0f) * 3.0f;
    if (n == 4) return std::min(radius, 25.0f) * 4.0f;
    float sigma = std::sqrt(float(n) / 3.0f) * (radius + 0.5f);
    if (sigma > 46.598324f) sigma = 46.598324f;
    return float(int(std::ceil(sigma * 2.146f)));
}

// Grows the region by the reach of each pass, then clips it. "Blur_Dimensions" is not read, so
// with one direction switched off the answer may be larger than the blur needs.
PositionExtentInWorldSpace TwoPassBoxBlur::needed(const PositionExtentInWorldSpace& region, std::string,
                                                  const InputDODMap&) const {
    PositionExtentInWorldSpace bounds;
    if (spRepeatEdgePixels_->value()) {
        const float4 b = spBoundary_->value();
        bounds = PositionExtentInWorldSpace(PositionInWorldSpace(b.x, b.y), PositionInWorldSpace(b.z, b.w));
    } else {
        // An infinite extent makes the intersection below a no-op when edges are not repeated.
        bounds = PositionExtentInWorldSpace(ExtentInWorldSpace(InfiniteExtent()));
    }
    PositionExtentInWorldSpace result = region;
    result.outset(float2(setSupport(spHorizontalRadius_->value()), setSupport(spVerticalRadius_->value())));
    result.intersect(bounds);
    return result;
}

// A box is symmetric, so a changed pixel spreads as far as an output pixel reads, and the same
// growth serves both questions.
PositionExtentInWorldSpace TwoPassBoxBlur::changed(const PositionExtentInWorldSpace& region, std::string inputName,
                                                   const InputDODMap& inputDODs) const {
    return needed(region, std::move(inputName), inputDODs);
}

bool TwoPassBoxBlur::willRunInHardware() {
    return apHorizontalBlur->willRunInHardware() && apVerticalBlur->willRunInHardware();
}

void TwoPassBoxBlur::propagateExternalToInternalParameters() {
    const int dimensions = spBlurDimensions_->value();
    // A direction is switched off by a zero radius, not by unlinking its node. The vertical pass
    // must stay in the chain in any case, as it does the unpremultiply.
    BlurRadius(apHorizontalBlur.get())->setValue(dimensions == 2 ? 0.0f : spHorizontalRadius_->value());
    BlurRadius(apVerticalBlur.get())->setValue(dimensions == 1 ? 0.0f : spVerticalRadius_->value());
    Iterations(apHorizontalBlur.get())->setValue(spIterations_->value());
    Iterations(apVerticalBlur.get())->setValue(spIterations_->value());
    Boundary(apHorizontalBlur.get())->setValue(spBoundary_->value());
    RepeatEdgePixels(apHorizontalBlur.get())->setValue(spRepeatEdgePixels_->value());
    Boundary(apVerticalBlur.get())->setValue(spBoundary_->value());
    RepeatEdgePixels(apVerticalBlur.get())->setValue(spRepeatEdgePixels_->value());
}

void TwoPassBoxBlur::preProcess() {
    Node::preProcess();
    // The passes hold their own copies of the parameters, so a value set on the outer filter has
    // no effect on them until this copy.
    propagateExternalToInternalParameters();
    propagatePrecisionHint(outputPrecisionHintParameter()->value());
}

void TwoPassBoxBlur::internalProcess() {
    const PositionExtentInWorldSpace roi = regionOfInterest();
    computeRegionsandProcess(roi);
}

void TwoPassBoxBlur::computeRegionsandProcess(const PositionExtentInWorldSpace& roi) {
    // With repeated edges both reaches are 0, and all nodes share one domain and one region.
    const bool grow = !spRepeatEdgePixels_->value();
    const float sH = grow ? setSupport(spHorizontalRadius_->value()) : 0.0f;
    const float sV = grow ? setSupport(spVerticalRadius_->value()) : 0.0f;

    // Domains run forwards from the input, each pass widening its own axis. With one iteration and
    // radii 10 and 5, the horizontal pass adds 10 in x and the vertical pass then 5 in y; `d`
    // accumulates, so the order of these steps matters.
    inputProxy_.setDomainOfDefinition(inputProxy_.computeDomainOfDefinition());
    PositionExtentInWorldSpace d = inputProxy_.domainOfDefinition();
    apPremultiply->setDomainOfDefinition(d);
    d.outset(float2(sH, 0.0f));
    apHorizontalBlur->setDomainOfDefinition(d);
    d.outset(float2(0.0f, sV));
    apVerticalBlur->setDomainOfDefinition(d);
    outputProxy_.setDomainOfDefinition(d);

    // Regions run backwards from the output, as each node must supply what the next one reads. The
    // vertical pass produces just `roi`, the horizontal pass that plus `sV` in y, and the
    // premultiply node and the input also `sH` in x.
    PositionExtentInWorldSpace r = roi;
    outputProxy_.setRegionOfInterest(r);
    apVerticalBlur->setRegionOfInterest(r);
    r.outset(float2(0.0f, sV));
    apHorizontalBlur->setRegionOfInterest(r);
    r.outset(float2(sH, 0.0f));
    apPremultiply->setRegionOfInterest(r);
    inputProxy_.setRegionOfInterest(r);

    // The base class's function, a different one from this method: the names differ only in the
    // capital A.
    computeRegionsAndProcess();
}

}  // namespace Qor
