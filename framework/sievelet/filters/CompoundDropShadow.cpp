/*
 * Builds a soft shadow by running the input through two one-direction blurs and a composite step,
 * and works out the regions those steps must cover. The constructor wires the inner graph once,
 * preProcess() copies the current parameter values into the inner filters, and internalProcess()
 * sets a compute region on each of them before running the graph. The region methods share
 * shadowOffset() and blurMargin(), so what is asked of the input, what is reported as changed and
 * what is computed follow from the same two numbers. A change to either helper therefore moves all
 * of these regions together.
 */
#include "framework/sievelet/filters/CompoundDropShadow.h"

#include <cmath>

#include "framework/sievelet/filters/CompoundScaffolding.h"
#include "framework/sievelet/filters/GaussSupport.h"
#include "framework/tidewire/Connector.h"
#include "outside/qor_core/Exceptions.h"

namespace Qor {

namespace {

// Shifts the position and keeps the extent. An infinite region is returned as it is, because it
// already covers every place it could be moved to.
PositionExtentInWorldSpace moved(const PositionExtentInWorldSpace& region, const float2& by) {
    if (region.isInfinite()) return region;
    return PositionExtentInWorldSpace(PositionInWorldSpace(region.position().x + by.x, region.position().y + by.y),
                                      region.extent());
}

// The region is taken by value because outset() changes it in place. Callers keep their own copy
// intact, which internalProcess() relies on when it uses d for a, b and c.
PositionExtentInWorldSpace widened(PositionExtentInWorldSpace region, float dx, float dy) {
    region.outset(float2(dx, dy));
    return region;
}

PositionExtentInWorldSpace united(PositionExtentInWorldSpace a, const PositionExtentInWorldSpace& b) {
    a.include(b);
    return a;
}

PositionExtentInWorldSpace intersected(PositionExtentInWorldSpace a, const PositionExtentInWorldSpace& b) {
    a.intersect(b);
    return a;
}

}  // namespace

CompoundDropShadow::CompoundDropShadow()
    : ImageFilter("CompoundDropShadow", OUTPUT_PRECISION_UNSPECIFIED),
      inputProxy_(QorString("InputImage"), this),
      outputProxy_(QorString("OutputImage"), this) {
    // Both blur passes are the same kind of filter; only the direction set below, 0 for the first
    // and 1 for the second, tells them apart.
    apHorizGauss_.reset(createInnerFilterGPU("TLVO Qor SingleBlur"));
    apVertGauss_.reset(createInnerFilterGPU("TLVO Qor SingleBlur"));
    apCompositeShadow_.reset(createInnerFilterGPU("TLVO Qor CompositeShadow"));

    addImageInput(&inputProxy_.proxyInput());
    setImageOutput(&outputProxy_.proxyOutput());

    ImageFilter* pFilter = nullptr;
    // Each node is checked for null before setUpBlurPass() dereferences it.
    QOR_CHECK((pFilter = apHorizGauss_.get()) != nullptr, "(pFilter = apHorizGauss_.get()) != NULL");
    setUpBlurPass(*apHorizGauss_, 0, false,
                  "(pIntParam = dynamic_cast<Parameter<GlintworkParameter::TypeINT> *>(apHorizGauss_->parameter(DirectionClientID_))) != NULL",
                  "(pBoolParam = dynamic_cast<Parameter<GlintworkParameter::TypeBOOL> *>(apHorizGauss_->parameter(DoUnpremultiplyClientID_))) != NULL");
    QOR_CHECK((pFilter = apVertGauss_.get()) != nullptr, "(pFilter = apVertGauss_.get()) != NULL");
    setUpBlurPass(*apVertGauss_, 1, false,
                  "(pIntParam = dynamic_cast<Parameter<GlintworkParameter::TypeINT> *>(apVertGauss_->parameter(DirectionClientID_))) != NULL",
                  "(pBoolParam = dynamic_cast<Parameter<GlintworkParameter::TypeBOOL> *>(apVertGauss_->parameter(DoUnpremultiplyClientID_))) != NULL");
    QOR_CHECK((pFilter = apCompositeShadow_.get()) != nullptr, "(pFilter = apCompositeShadow_.get()) != NULL");

    addNode(&inputProxy_);
    addNode(&outputProxy_);
    addNode(&teeJoint_);
    addNode(apHorizGauss_.get());
    addNode(apVertGauss_.get());
    addNode(apCompositeShadow_.get());

    // The tee's own output feeds the blur chain, and its cloned output 0 carries the untouched
    // input to "src1" of the composite. The blurred image arrives at "src2", so swapping the two
    // names would swap shadow and picture.
    Tidewire::Connect(inputProxy_.proxyOutput(), *teeJoint_.imageInput(QorString("InputImage")));
    Tidewire::Connect(*teeJoint_.imageOutput(), *apHorizGauss_->imageInput(0));
    Tidewire::Connect(*apHorizGauss_->imageOutput(), *apVertGauss_->imageInput(0));
    Tidewire::Connect(*apVertGauss_->imageOutput(), *apCompositeShadow_->imageInput(QorString("src2")));
    Tidewire::Connect(*teeJoint_.clonedImageOutput(0), *apCompositeShadow_->imageInput(QorString("src1")));
    Tidewire::Connect(*apCompositeShadow_->imageOutput(), outputProxy_.proxyInput());

    // The arguments are the starting value, the lowest value, the highest value and the name.
    // Shadow_Only is a plain parameter without a range.
    spShadowColor_ = Tidewire::IntervalParameter<float3>::create(float3(0, 0, 0), float3(0, 0, 0), float3(1, 1, 1),
                                                                 QorString("Shadow_Color"));
    spOpacity_ = Tidewire::IntervalParameter<float>::create(0.0f, 0.0f, 1.0f, QorString("Opacity"));
    spDirection_ = Tidewire::IntervalParameter<float>::create(0.0f, 0.0f, 360.0f, QorString("Direction"));
    spDistance_ = Tidewire::IntervalParameter<float>::create(0.0f, 0.0f, 100.0f, QorString("Distance"));
    spSoftness_ = Tidewire::IntervalParameter<float>::create(0.0f, 0.0f, 100.0f, QorString("Softness"));
    spShadowOnly_ = Tidewire::Parameter<bool>::create(false, QorString("Shadow_Only"));
    registerParameter(spShadowColor_.get());
    registerParameter(spOpacity_.get());
    registerParameter(spDirection_.get());
    registerParameter(spDistance_.get());
    registerParameter(spSoftness_.get());
    registerParameter(spShadowOnly_.get());
    eInputTargetPlatform_ = TARGET_PLATFORM_GPU;
    eOutputTargetPlatform_ = TARGET_PLATFORM_GPU;
}

CompoundDropShadow::~CompoundDropShadow() {
    // The ScopedPtr members delete these filters only after this body has run, so the graph lets
    // go of them while they still exist.
    for (ImageFilter* node : {apCompositeShadow_.get(), apVertGauss_.get(), apHorizGauss_.get()})
        if (node != nullptr) removeNode(node);
}

void CompoundDropShadow::setController(Tidewire::Controller& controller) {
    handOverContextGPU(controller, GetController());
    Node::setController(controller);
    plantMasterTree(outputProxy_);
}

float2 CompoundDropShadow::shadowOffset() const {
    const float theta = (90.0f - spDirection_->value()) * 0.017453292f;
    return float2(spDistance_->value() * std::cos(theta), -spDistance_->value() * std::sin(theta));
}

int CompoundDropShadow::blurMargin() const {
    float sigma = 0.0f;
    // The call also takes a sigma variable, but only the returned support matters here.
    return computeGaussSupport(spSoftness_->value(), sigma);
}

PositionExtentInWorldSpace CompoundDropShadow::needed(const PositionExtentInWorldSpace& region, std::string,
                                                      const InputDODMap&) const {
    const float n = float(blurMargin());
    const float2 offset = shadowOffset();
    // The shadow at a point comes from input lying one offset back, hence the minus signs. With a
    // region of 0 to 100 in x, a margin of 5 and an offset of (10, 0), the widened -5 to 105 moves
    // to -15 to 95, and joining the region gives -15 to 100. The join is needed because the
    // unblurred input is drawn too.
    return united(moved(widened(region, n, n), float2(-offset.x, -offset.y)), region);
}

PositionExtentInWorldSpace CompoundDropShadow::changed(const PositionExtentInWorldSpace& region, std::string,
                                                       const InputDODMap&) const {
    const float n = float(blurMargin());
    // The opposite direction to needed(): the same numbers move -5 to 105 forward to 5 to 115, and
    // joined with the region this gives 0 to 115.
    return united(moved(widened(region, n, n), shadowOffset()), region);
}

bool CompoundDropShadow::willRunInHardware() {
    return apHorizGauss_->willRunInHardware() && apVertGauss_->willRunInHardware() &&
           apCompositeShadow_->willRunInHardware();
}

void CompoundDropShadow::preProcess() {
    Node::preProcess();
    auto* pHorizRadius = dynamic_cast<Tidewire::Parameter<float>*>(apHorizGauss_->parameter(QorString("radius")));
    auto* pVertRadius = dynamic_cast<Tidewire::Parameter<float>*>(apVertGauss_->parameter(QorString("radius")));
    // Both radius parameters are looked up and checked before either is set, so a missing one
    // cannot leave the two passes with different radii.
    QOR_CHECK(pHorizRadius != nullptr, "pHorizRadius != NULL");
    QOR_CHECK(pVertRadius != nullptr, "pVertRadius != NULL");
    pHorizRadius->setValue(spSoftness_->value());
    pVertRadius->setValue(spSoftness_->value());
    // The composite receives distance and angle, not the result of shadowOffset(). The offset it
    // applies has to agree with shadowOffset(), or the regions set in internalProcess() will not
    // fit the shadow.
    setInnerParameter<float>(*apCompositeShadow_, "distance", spDistance_->value(), "pFloatParam != NULL");
    setInnerParameter<float>(*apCompositeShadow_, "angle", spDirection_->value(), "pFloatParam != NULL");
    setInnerParameter<float>(*apCompositeShadow_, "opacity", spOpacity_->value(), "pFloatParam != NULL");
    setInnerParameter<float3>(*apCompositeShadow_, "shadowColor", spShadowColor_->value(), "pFloat3Param != NULL");
    setInnerParameter<bool>(*apCompositeShadow_, "shadowOnly", spShadowOnly_->value(), "pBoolParam != NULL");
    propagatePrecisionHint(outputPrecisionHintParameter()->value());
}

void CompoundDropShadow::internalProcess() {
    const PositionExtentInWorldSpace roi = regionOfInterest();
    const float n = float(blurMargin());
    const float2 offset = shadowOffset();

    // The proxy's domain has to be refreshed first, because all the output domains below are built
    // from d.
    inputProxy_.setDomainOfDefinition(inputProxy_.computeDomainOfDefinition());
    const PositionExtentInWorldSpace d = inputProxy_.domainOfDefinition();
    // These are the areas where each step can have output: a after the horizontal blur, b after
    // both blurs, and c for the shifted shadow joined with the input.
    const PositionExtentInWorldSpace a = widened(d, n, 0.0f);
    const PositionExtentInWorldSpace b = widened(d, n, n);
    const PositionExtentInWorldSpace c = united(moved(b, offset), d);
    // These run backwards from the request: rBack is the part of the blurred image that lands in
    // roi, and f adds the n rows above and below that the vertical pass reads.
    const PositionExtentInWorldSpace rBack = moved(roi, float2(-offset.x, -offset.y));
    const PositionExtentInWorldSpace f = widened(rBack, 0.0f, n);

    // Each step computes only where it has output and that output is wanted. Take an input of 0 to
    // 100 in both axes, n = 6, offset (10, 0) and roi 0 to 50. The horizontal pass covers x -6 to
    // 40 and y 0 to 56, the vertical pass x -6 to 40 and y 0 to 50, and the composite 0 to 50 in
    // both.
    apHorizGauss_->computeRegionParameter()->setValue(intersected(a, f));
    apVertGauss_->computeRegionParameter()->setValue(intersected(b, rBack));
    apCompositeShadow_->computeRegionParameter()->setValue(intersected(c, roi));
    emitAndProcess();
}

}  // namespace Qor
