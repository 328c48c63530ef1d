/*
 * Assembles a blur from three inner nodes and keeps their regions in step with the reach of the
 * kernel. fastBlurMargin turns a radius into that reach and widened applies it; the region queries
 * and internalProcess both rely on these two, so what the host is told and what the graph reads
 * follow one rule. In a run, preProcess first pushes the outer parameters into the inner passes,
 * then internalProcess sets domains and regions of interest and starts the graph.
 */
#include "framework/sievelet/filters/TwoPassFastBlur.h"

#include <algorithm>

#include "framework/sievelet/filters/CompoundScaffolding.h"
#include "framework/tidewire/Connector.h"
#include "framework/tidewire/Parameter.h"
#include "outside/qor_core/Exceptions.h"

namespace Qor {

// The two linear pieces meet at 1.7114047, where both give a sigma of about 1.0835, so the margin
// has no jump there. It does jump at zero: radius 0 gives 0, while the smallest positive radius
// gives about 1.98. Radius 10 gives sigma 4.181278 and a margin of about 12.54. From a radius of
// about 49.65 the cap holds, so 100 gives 57 as well.
float fastBlurMargin(float radius) {
    float sigma = 0.0f;
    if (radius <= 0.0f)
        sigma = 0.0f;
    else if (radius <= 1.7114047f)
        sigma = 0.247394f * radius + 0.660132f;
    else
        sigma = 0.373737f * radius + 0.443908f;
    return std::min(3.0f * sigma, 57.0f);
}

TwoPassFastBlur::TwoPassFastBlur()
    : ImageFilter("TwoPassFastBlur", OUTPUT_PRECISION_UNSPECIFIED),
      inputProxy_(QorString("InputImage"), this),
      outputProxy_(QorString("OutputImage"), this) {
    apPremultiply_.reset(createInnerFilterGPU("TLVO Premultiply"));
    apHorizBlur_.reset(createInnerFilterGPU("TLVO Qor SinglePassFastBlur"));
    apVertBlur_.reset(createInnerFilterGPU("TLVO Qor SinglePassFastBlur"));

    addImageInput(&inputProxy_.proxyInput());
    setImageOutput(&outputProxy_.proxyOutput());

    // Each blur pointer must pass its check before setUpBlurPass receives it dereferenced.
    // Direction 0 is horizontal and 1 vertical. The horizontal pass must not unpremultiply, since
    // its result feeds another blur that works on premultiplied colour.
    ImageFilter* pFilter = nullptr;
    QOR_CHECK((pFilter = apPremultiply_.get()) != nullptr, "(pFilter = apPremultiply_.get()) != NULL");
    QOR_CHECK((pFilter = apHorizBlur_.get()) != nullptr, "(pFilter = apHorizBlur_.get()) != NULL");
    setUpBlurPass(*apHorizBlur_, 0, false,
                  "(pIntParam = dynamic_cast<Parameter<GlintworkParameter::TypeINT> *>(apHorizBlur_->parameter(DirectionClientID_))) != NULL",
                  "(pBoolParam = dynamic_cast<Parameter<GlintworkParameter::TypeBOOL> *>(apHorizBlur_->parameter(DoUnpremultiplyClientID_))) != NULL");
    QOR_CHECK((pFilter = apVertBlur_.get()) != nullptr, "(pFilter = apVertBlur_.get()) != NULL");
    setUpBlurPass(*apVertBlur_, 1, true,
                  "(pIntParam = dynamic_cast<Parameter<GlintworkParameter::TypeINT> *>(apVertBlur_->parameter(DirectionClientID_))) != NULL",
                  "(pBoolParam = dynamic_cast<Parameter<GlintworkParameter::TypeBOOL> *>(apVertBlur_->parameter(DoUnpremultiplyClientID_))) != NULL");

    // Only a complete set of inner nodes joins the inner graph: a constructor that fails leaves
    // the inner controller without nodes that are about to go.
    addNode(&inputProxy_);
    addNode(&outputProxy_);
    addNode(apPremultiply_.get());
    addNode(apHorizBlur_.get());
    addNode(apVertBlur_.get());

    // Premultiplying ahead of the blur weights each colour by its alpha; without it, the colour of
    // transparent pixels would bleed into visible neighbours.
    Tidewire::Connect(inputProxy_.proxyOutput(), *apPremultiply_->imageInput(0));
    Tidewire::Connect(*apPremultiply_->imageOutput(), *apHorizBlur_->imageInput(0));
    Tidewire::Connect(*apHorizBlur_->imageOutput(), *apVertBlur_->imageInput(0));
    Tidewire::Connect(*apVertBlur_->imageOutput(), outputProxy_.proxyInput());

    spHorizontalRadius_ = Tidewire::IntervalParameter<float>::create(0.0f, 0.0f, 100.0f, QorString("HorizontalRadius"));
    spVerticalRadius_ = Tidewire::IntervalParameter<float>::create(0.0f, 0.0f, 100.0f, QorString("VerticalRadius"));
    spBlurDimensions_ = Tidewire::IntervalParameter<int>::create(0, 0, 2, QorString("Blur_Dimensions"));
    spBoundary_ = Tidewire::IntervalParameter<float4>::create(float4(0.0f, 0.0f, 512.0f, 512.0f), float4(0.0f, 0.0f, 0.0f, 0.0f),
                                                              float4(1000.0f, 1000.0f, 1000.0f, 1000.0f), QorString("boundary"));
    spRepeatEdgePixels_ = Tidewire::Parameter<bool>::create(false, QorString("repeatEdgePixels"));
    registerParameter(spHorizontalRadius_.get());
    registerParameter(spVerticalRadius_.get());
    registerParameter(spBlurDimensions_.get());
    registerParameter(spBoundary_.get());
    registerParameter(spRepeatEdgePixels_.get());
    eInputTargetPlatform_ = TARGET_PLATFORM_GPU;
    eOutputTargetPlatform_ = TARGET_PLATFORM_GPU;
}

TwoPassFastBlur::~TwoPassFastBlur() {
    // The inner controller forgets the kernel nodes before they go.
    for (ImageFilter* node : {apVertBlur_.get(), apHorizBlur_.get(), apPremultiply_.get()})
        if (node != nullptr) removeNode(node);
}

// The inner controller gets the host's GPU context before this node itself moves to the host
// controller.
void TwoPassFastBlur::setController(Tidewire::Controller& controller) {
    handOverContextGPU(controller, GetController());
    Node::setController(controller);
    plantMasterTree(outputProxy_);
}

// Limiting follows widening and also applies when dx and dy are 0. With edges repeated, a boundary
// of (0, 0, 512, 512) and dx = 12.5, a region from 10 to 110 in x grows to -2.5 to 122.5 and is
// cut to 0 to 122.5.
PositionExtentInWorldSpace TwoPassFastBlur::widened(PositionExtentInWorldSpace region, float dx, float dy) const {
    region.outset(float2(dx, dy));
    if (spRepeatEdgePixels_->value()) {
        const float4 b = spBoundary_->value();
        region.intersect(PositionExtentInWorldSpace(PositionInWorldSpace(b.x, b.y), PositionInWorldSpace(b.z, b.w)));
    }
    return region;
}

// Blur_Dimensions is not consulted, so a direction that is switched off still adds the margin of
// its radius.
PositionExtentInWorldSpace TwoPassFastBlur::needed(const PositionExtentInWorldSpace& region, std::string,
                                                   const InputDODMap&) const {
    return widened(region, fastBlurMargin(spHorizontalRadius_->value()), fastBlurMargin(spVerticalRadius_->value()));
}

// The margins are the same on opposite sides, so one widening answers both which input an output
// region needs and which output an input change touches.
PositionExtentInWorldSpace TwoPassFastBlur::changed(const PositionExtentInWorldSpace& region, std::string inputName,
                                                    const InputDODMap& inputDODs) const {
    return needed(region, std::move(inputName), inputDODs);
}

bool TwoPassFastBlur::willRunInHardware() {
    return apHorizBlur_->willRunInHardware() && apVertBlur_->willRunInHardware();
}

void TwoPassFastBlur::preProcess() {
    // The dimensions as they stood before this run's parameter inputs arrive.
    const int d = spBlurDimensions_->value();
    Node::preProcess();
    // A direction that is switched off runs with radius 0 instead of leaving the chain. With radii
    // 10 and 20, the passes get 10 and 20 for d = 0, 10 and 0 for d = 1, and 0 and 20 for d = 2.
    setInnerParameter<float>(*apHorizBlur_, "radius", (d == 0 || d == 1) ? spHorizontalRadius_->value() : 0.0f,
                             "pHorizRadius != NULL");
    setInnerParameter<float>(*apVertBlur_, "radius", (d == 0 || d >= 2) ? spVerticalRadius_->value() : 0.0f,
                             "pVertRadius != NULL");
    for (ImageFilter* pass : {apHorizBlur_.get(), apVertBlur_.get()}) {
        setInnerParameter<float4>(*pass, "boundary", spBoundary_->value(), "pBoundary != NULL");
        setInnerParameter<bool>(*pass, "repeatEdgePixels", spRepeatEdgePixels_->value(), "pRepeatEdgePixels != NULL");
    }
    propagatePrecisionHint(outputPrecisionHintParameter()->value());
}

void TwoPassFastBlur::internalProcess() {
    const PositionExtentInWorldSpace roi = regionOfInterest();
    const float mh = fastBlurMargin(spHorizontalRadius_->value());
    const float mv = fastBlurMargin(spVerticalRadius_->value());

    // Domains run from input to output. Premultiply works pixel by pixel and keeps the input's
    // domain; each blur pass then adds its margin in its own direction only.
    inputProxy_.setDomainOfDefinition(inputProxy_.computeDomainOfDefinition());
    const PositionExtentInWorldSpace d = inputProxy_.domainOfDefinition();
    apPremultiply_->setDomainOfDefinition(d);
    const PositionExtentInWorldSpace dh = widened(d, mh, 0.0f);
    apHorizBlur_->setDomainOfDefinition(dh);
    const PositionExtentInWorldSpace dv = widened(dh, 0.0f, mv);
    apVertBlur_->setDomainOfDefinition(dv);
    outputProxy_.setDomainOfDefinition(dv);

    // Regions of interest run backwards from the output. With radii 10 and 1, mh is about 12.54
    // and mv about 2.72. Without edge repeat, a roi of 0 to 100 on both axes makes the horizontal
    // pass cover -2.72 to 102.72 in y, and premultiply also -12.54 to 112.54 in x. Smaller regions
    // would leave the passes short of pixels at the rim.
    outputProxy_.setRegionOfInterest(roi);
    apVertBlur_->setRegionOfInterest(roi);
    const PositionExtentInWorldSpace rh = widened(roi, 0.0f, mv);
    apHorizBlur_->setRegionOfInterest(rh);
    const PositionExtentInWorldSpace rp = widened(rh, mh, 0.0f);
    apPremultiply_->setRegionOfInterest(rp);
    inputProxy_.setRegionOfInterest(rp);

    computeRegionsAndProcess();
}

}  // namespace Qor
