/*
 * Makes a glow by picking out the parts of the input that pass a threshold, blurring them along
 * one or both axes, colouring the result and blending it with the input. The constructor links the
 * chain, preProcess() hands the parameters to its filters, and computeRegionsandProcess() gives
 * each node its domain and region before the run. The axes to blur are kept in dimensionScale_,
 * which changed() sets and which offsets(), needed() and preProcess() only read. A new
 * Glow_Dimensions value therefore takes effect once changed() has been called.
 */
#include "framework/sievelet/filters/CompoundGlow2.h"

#include "framework/sievelet/filters/CompoundScaffolding.h"
#include "framework/sievelet/filters/GaussSupport.h"
#include "framework/tidewire/Connector.h"
#include "framework/tidewire/Parameter.h"
#include "outside/qor_core/Exceptions.h"

namespace Qor {

// Glow_Operation is a position in this list, so its range of 0 to 24 must match the 25 entries: 1
// selects normal, 2 add and 24 alphaAdd. Reordering the list would change what stored parameter
// values mean, and a new entry needs a higher upper limit.
BlendModeVector CompoundGlow2::glowBlendModes() {
    using B = BlendMode;
    return {B::none,       B::normal,         B::add,        B::multiply,    B::dissolve,     B::screen,
            B::overlay,    B::softLight,      B::hardLight,  B::darken,      B::lighten,      B::cwDifference,
            B::hue,        B::saturation,     B::color,      B::luminosity,  B::colorDodge,   B::colorBurn,
            B::exclusion,  B::stencilAlpha,   B::stencilLuma, B::silhouetteAlpha, B::silhouetteLuma,
            B::luminescentPremultiply, B::alphaAdd};
}

CompoundGlow2::CompoundGlow2()
    : ImageFilter("CompoundGlow2", OUTPUT_PRECISION_UNSPECIFIED),
      dimensionScale_(0.0f, 0.0f),
      inputProxy_(QorString("InputImage"), this),
      outputProxy_(QorString("OutputImage"), this) {
    // Seven inner filters are created first and checked together below, before any of them is
    // added to the graph or linked.
    pPremultiply_.reset(createInnerFilterGPU("TLVO Premultiply"));
    pUnpremultiply_.reset(createInnerFilterGPU("TLVO Unpremultiply"));
    pHorizGauss_.reset(createInnerFilterGPU("TLVO Qor SingleBlur"));
    pVertGauss_.reset(createInnerFilterGPU("TLVO Qor SingleBlur"));
    pCompositeGlow_.reset(createInnerFilterGPU("TLVO Qor CompositeGlow2"));
    pChannelThreshold_.reset(createInnerFilterGPU("TLVO Qor ChannelThreshold"));
    pBlendNode_.reset(createInnerFilterGPU("TLVO Qor BlendMode"));
    // The blend node is linked below but joins the graph only at the first preProcess(). This flag
    // records whether that has happened, so it is added once and the destructor removes it only if
    // it was added.
    blendNodeAdded_ = false;
    QOR_CHECK(pHorizGauss_.get() != nullptr, "pHorizGauss_.get()");
    QOR_CHECK(pVertGauss_.get() != nullptr, "pVertGauss_.get()");
    QOR_CHECK(pCompositeGlow_.get() != nullptr, "pCompositeGlow_.get()");
    QOR_CHECK(pChannelThreshold_.get() != nullptr, "pChannelThreshold_.get()");
    QOR_CHECK(pBlendNode_.get() != nullptr, "pBlendNode_.get()");
    QOR_CHECK(pPremultiply_.get() != nullptr, "pPremultiply_.get()");
    QOR_CHECK(pUnpremultiply_.get() != nullptr, "pUnpremultiply_.get()");

    addImageInput(&inputProxy_.proxyInput());
    setImageOutput(&outputProxy_.proxyOutput());
    addNode(&inputProxy_);
    addNode(&outputProxy_);
    addNode(pPremultiply_.get());
    addNode(pUnpremultiply_.get());
    addNode(pHorizGauss_.get());
    addNode(pVertGauss_.get());
    addNode(pCompositeGlow_.get());
    addNode(pChannelThreshold_.get());
    addNode(&teeJoint_);

    // The tee splits the input: its own output goes through the glow chain, and its clone goes
    // straight to the blend as the backdrop.
    Tidewire::Connect(inputProxy_.proxyOutput(), *teeJoint_.imageInput(QorString("InputImage")));
    Tidewire::Connect(*teeJoint_.imageOutput(), *pChannelThreshold_->imageInput(0));
    // Colours are multiplied by alpha before the blur and divided again after it. Otherwise the
    // colour of fully transparent pixels would bleed into the glow around the edges.
    Tidewire::Connect(*pChannelThreshold_->imageOutput(), *pPremultiply_->imageInput(0));
    Tidewire::Connect(*pPremultiply_->imageOutput(), *pHorizGauss_->imageInput(0));
    Tidewire::Connect(*pHorizGauss_->imageOutput(), *pVertGauss_->imageInput(0));
    Tidewire::Connect(*pVertGauss_->imageOutput(), *pUnpremultiply_->imageInput(0));
    Tidewire::Connect(*pUnpremultiply_->imageOutput(), *pCompositeGlow_->imageInput(QorString("src1")));
    Tidewire::Connect(*pCompositeGlow_->imageOutput(), *pBlendNode_->imageInput(QorString("SourceImage")));
    Tidewire::Connect(*teeJoint_.clonedImageOutput(0), *pBlendNode_->imageInput(QorString("BackdropImage")));
    Tidewire::Connect(*pBlendNode_->imageOutput(), outputProxy_.proxyInput());

    setInnerParameter(*pBlendNode_, "blendModeConfig", glowBlendModes());
    // Direction 0 is the horizontal pass and 1 the vertical one. Neither pass undoes the alpha
    // multiplication itself, because pUnpremultiply_ does so once after both.
    setInnerParameter(*pHorizGauss_, "direction", 0);
    setInnerParameter(*pHorizGauss_, "doUnpremultiply", false);
    setInnerParameter(*pVertGauss_, "direction", 1);
    setInnerParameter(*pVertGauss_, "doUnpremultiply", false);

    using FloatParam = Tidewire::IntervalParameter<float>;
    using IntParam = Tidewire::IntervalParameter<int>;
    // The arguments are the starting value, the lowest, the highest and the name.
    spGlowIntensity_ = FloatParam::create(1.0f, 0.0f, 100.0f, QorString("Glow_Intensity"));
    spGlowThreshold_ = FloatParam::create(0.6f, 0.0f, 1.0f, QorString("Glow_Threshold"));
    spGlowRadius_ = FloatParam::create(10.0f, 0.0f, 100.0f, QorString("Glow_radius"));
    spGlowBasedOn_ = IntParam::create(1, 0, 1, QorString("Glow_Based_On"));
    spMidpoint_ = FloatParam::create(0.5f, 0.0f, 1.0f, QorString("A_&_B_Midpoint"));
    spColorPhase_ = FloatParam::create(0.0f, 0.0f, 360.0f, QorString("Color_Phase"));
    spColorLoops_ = FloatParam::create(1.0f, 1.0f, 127.0f, QorString("Color_Loops"));
    spColorA_ = Tidewire::IntervalParameter<float3>::create(float3(1.0f, 1.0f, 1.0f), float3(0.0f, 0.0f, 0.0f),
                                                            float3(1.0f, 1.0f, 1.0f), QorString("Color_A"));
    spColorB_ = Tidewire::IntervalParameter<float3>::create(float3(0.0f, 0.0f, 0.0f), float3(0.0f, 0.0f, 0.0f),
                                                            float3(1.0f, 1.0f, 1.0f), QorString("Color_B"));
    spColorLooping_ = IntParam::create(2, 0, 3, QorString("Color_Looping"));
    spGlowColors_ = IntParam::create(0, 0, 2, QorString("Glow_Colors"));
    // 0 blurs along both axes, 1 only horizontally and 2 only vertically; changed() turns this
    // into a factor per axis.
    spGlowDimensions_ = IntParam::create(0, 0, 2, QorString("Glow_Dimensions"));
    spCompositeOriginal_ = IntParam::create(1, 0, 2, QorString("Composite_Original"));
    spGlowOperation_ = IntParam::create(1, 0, 24, QorString("Glow_Operation"));
    spDeep32_ = Tidewire::Parameter<bool>::create(false, QorString("deep32"));
    // Hosts see the parameters in this order.
    for (Tidewire::ParameterBase* p :
         std::initializer_list<Tidewire::ParameterBase*>{spGlowIntensity_.get(), spMidpoint_.get(), spColorPhase_.get(),
                                                         spColorLoops_.get(), spColorA_.get(), spColorB_.get(),
                                                         spColorLooping_.get(), spGlowColors_.get(), spGlowThreshold_.get(),
                                                         spGlowBasedOn_.get(), spGlowRadius_.get(), spGlowDimensions_.get(),
                                                         spCompositeOriginal_.get(), spGlowOperation_.get(), spDeep32_.get()})
        registerParameter(p);
    eInputTargetPlatform_ = TARGET_PLATFORM_GPU;
    eOutputTargetPlatform_ = TARGET_PLATFORM_GPU;
}

CompoundGlow2::~CompoundGlow2() {
    // The nodes leave the graph here while they still exist; the ScopedPtr members delete them
    // after this body.
    if (blendNodeAdded_) removeNode(pBlendNode_.get());
    for (ImageFilter* node : {pChannelThreshold_.get(), pCompositeGlow_.get(), pVertGauss_.get(), pHorizGauss_.get(),
                              pUnpremultiply_.get(), pPremultiply_.get()})
        if (node != nullptr) removeNode(node);
}

void CompoundGlow2::setController(Tidewire::Controller& controller) {
    handOverContextGPU(controller, GetController());
    Node::setController(controller);
    plantMasterTree(outputProxy_);
}

// How far the glow reaches on each side, per axis. With a support of 20 and Glow_Dimensions 1, the
// scale is (1, 0) and the result (20, 0). Before the first changed() the scale is (0, 0), and so
// is the result.
float2 CompoundGlow2::offsets() const {
    float sigma = 0.0f;
    const float s = float(computeGaussSupport(spGlowRadius_->value(), sigma));
    return float2(s * dimensionScale_.x, s * dimensionScale_.y);
}

// Besides answering the question, this stores the axis factors that the rest of the class reads,
// even though it is a const method. The factors must be set before offsets() is called a few lines
// down.
PositionExtentInWorldSpace CompoundGlow2::changed(const PositionExtentInWorldSpace& region, std::string,
                                                  const InputDODMap&) const {
    const int dimensions = spGlowDimensions_->value();
    // Both factors start from zero, so going from both axes to a single one clears the axis that
    // is no longer used.
    dimensionScale_ = float2(0.0f, 0.0f);
    if (dimensions == 0 || dimensions == 1) dimensionScale_.x = 1.0f;
    if (dimensions == 0 || dimensions == 2) dimensionScale_.y = 1.0f;
    PositionExtentInWorldSpace result = region;
    result.outset(offsets());
    return result;
}

// Grows the region by the same amount as changed(), because the blur reaches equally far to both
// sides and nothing is shifted. It uses the factors from the last changed() and does not look at
// Glow_Dimensions itself.
PositionExtentInWorldSpace CompoundGlow2::needed(const PositionExtentInWorldSpace& region, std::string,
                                                 const InputDODMap&) const {
    PositionExtentInWorldSpace result = region;
    result.outset(offsets());
    return result;
}

bool CompoundGlow2::willRunInHardware() {
    return pHorizGauss_->willRunInHardware() && pVertGauss_->willRunInHardware() && pCompositeGlow_->willRunInHardware() &&
           pChannelThreshold_->willRunInHardware() && pBlendNode_->willRunInHardware();
}

void CompoundGlow2::preProcess() {
    if (!blendNodeAdded_) {
        // Added before Node::preProcess(), so the blend node is part of the graph by the time the
        // base class does its work.
        addNode(pBlendNode_.get());
        blendNodeAdded_ = true;
    }
    Node::preProcess();
    // An axis that is switched off gets radius 0. With Glow_radius 10 and Glow_Dimensions 2, the
    // horizontal pass gets 0 and the vertical one 10.
    setInnerParameter(*pHorizGauss_, "radius", dimensionScale_.x * spGlowRadius_->value());
    setInnerParameter(*pVertGauss_, "radius", dimensionScale_.y * spGlowRadius_->value());

    ImageFilter& glow = *pCompositeGlow_;
    setInnerParameter(glow, "scale", spGlowIntensity_->value());
    setInnerParameter(glow, "glowMidpoint", spMidpoint_->value());
    setInnerParameter(glow, "glowPhase", spColorPhase_->value());
    setInnerParameter(glow, "glowCycles", spColorLoops_->value());
    setInnerParameter(glow, "colorA", spColorA_->value());
    setInnerParameter(glow, "colorB", spColorB_->value());
    setInnerParameter(glow, "glowRepeat", spColorLooping_->value());
    setInnerParameter(glow, "glowColor", spGlowColors_->value());
    setInnerParameter(glow, "deep32", spDeep32_->value());

    ImageFilter& threshold = *pChannelThreshold_;
    setInnerParameter(threshold, "deep32", spDeep32_->value());
    setInnerParameter(threshold, "threshold", spGlowThreshold_->value());
    setInnerParameter(threshold, "channel", spGlowBasedOn_->value());
    // The colour choice goes to the threshold as well as to the glow step, so both have to be
    // given the same value.
    setInnerParameter(threshold, "glowColor", spGlowColors_->value());

    setInnerParameter(*pBlendNode_, "compositeResult", spCompositeOriginal_->value());
    setInnerParameter(*pBlendNode_, "blendModeType", spGlowOperation_->value());
    propagatePrecisionHint(outputPrecisionHintParameter()->value());
}

void CompoundGlow2::internalProcess() {
    const PositionExtentInWorldSpace roi = regionOfInterest();
    computeRegionsandProcess(roi);
}

// Domains are passed forward from the input and grow with each blur; regions of interest are
// passed backward from the output and grow the same way. The name differs from the base class
// method called at the end only in the case of one letter.
void CompoundGlow2::computeRegionsandProcess(const PositionExtentInWorldSpace& roi) {
    const float2 o = offsets();

    inputProxy_.setDomainOfDefinition(inputProxy_.computeDomainOfDefinition());
    PositionExtentInWorldSpace d = inputProxy_.domainOfDefinition();
    // Threshold and premultiply work pixel by pixel, so their domain is that of the input.
    pPremultiply_->setDomainOfDefinition(d);
    teeJoint_.setDomainOfDefinition(d);
    pChannelThreshold_->setDomainOfDefinition(d);
    // Each blur spreads the image along its own axis. With an input of 0 to 100 in both axes and
    // offsets (20, 20), the horizontal pass covers x -20 to 120 and y 0 to 100, and the vertical
    // pass -20 to 120 in both.
    d.outset(float2(o.x, 0.0f));
    pHorizGauss_->setDomainOfDefinition(d);
    d.outset(float2(0.0f, o.y));
    pVertGauss_->setDomainOfDefinition(d);
    PositionExtentInWorldSpace u = d;
    // The blend shows the unblurred input as well as the glow, so its domain has to cover both.
    u.include(teeJoint_.domainOfDefinition());
    pCompositeGlow_->setDomainOfDefinition(u);
    pUnpremultiply_->setDomainOfDefinition(u);
    pBlendNode_->setDomainOfDefinition(u);
    outputProxy_.setDomainOfDefinition(u);

    outputProxy_.setRegionOfInterest(roi);
    // From the output back to the vertical blur, each node only has to deliver the requested
    // region.
    pBlendNode_->setRegionOfInterest(roi);
    pUnpremultiply_->setRegionOfInterest(roi);
    pCompositeGlow_->setRegionOfInterest(roi);
    pVertGauss_->setRegionOfInterest(roi);
    PositionExtentInWorldSpace r = roi;
    // The vertical pass reads o.y rows above and below what it writes, so the horizontal pass must
    // deliver those as well. For roi 0 to 50 and offsets (20, 20), that is x 0 to 50 and y -20 to
    // 70.
    r.outset(float2(0.0f, o.y));
    pHorizGauss_->setRegionOfInterest(r);
    // The horizontal pass in turn reads o.x columns to each side, so everything before it covers
    // -20 to 70 in both axes in the same example.
    r.outset(float2(o.x, 0.0f));
    pChannelThreshold_->setRegionOfInterest(r);
    teeJoint_.setRegionOfInterest(r);
    pPremultiply_->setRegionOfInterest(r);
    inputProxy_.setRegionOfInterest(r);

    // This is the base class method with a capital A in "And", not a recursive call. It has to
    // come last, because it works from the domains and regions set above.
    computeRegionsAndProcess();
}

}  // namespace Qor
