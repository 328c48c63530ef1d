/*
 * Blurs an image in two directions through an inner graph, with Blur_Dimensions able to switch
 * either direction off. The switch is held as a factor of 1 or 0 per axis in dimensionScale_,
 * which validateDeps refreshes and which both the radii and the region margins are multiplied by.
 * needed and preProcess refresh it themselves, but internalProcess only reads it, so preProcess
 * has to come first in a run. After that the regions are set node by node and the inner graph is
 * started.
 */
#include "framework/sievelet/filters/TwoPassGaussBlur.h"

#include "framework/loomrun/controllers/LoomrunController.h"
#include "framework/sievelet/filters/CompoundScaffolding.h"
#include "framework/sievelet/filters/GaussSupport.h"
#include "framework/tidewire/Connector.h"
#include "framework/tidewire/Parameter.h"
#include "outside/qor_core/Exceptions.h"

namespace Qor {

TwoPassGaussBlur::TwoPassGaussBlur()
    : ImageFilter("TwoPassGaussBlur", OUTPUT_PRECISION_UNSPECIFIED),
      inputProxy_(QorString("InputImage"), this),
      outputProxy_(QorString("OutputImage"), this) {
    apPremultiply_.reset(createInnerFilterGPU("TLVO Premultiply"));
    apHorizBlur_.reset(createInnerFilterGPU("TLVO Qor SingleBlur"));
    apVertBlur_.reset(createInnerFilterGPU("TLVO Qor SingleBlur"));

    addImageInput(&inputProxy_.proxyInput());
    setImageOutput(&outputProxy_.proxyOutput());

    ImageFilter* pFilter = nullptr;
    // The checks come before the pointers are dereferenced for setUpBlurPass. Only the pass with
    // direction 1, the last one, unpremultiplies; the pass before it has to hand on premultiplied
    // colour.
    QOR_CHECK((pFilter = apPremultiply_.get()) != nullptr, "(pFilter = apPremultiply_.get()) != NULL");

    QOR_CHECK((pFilter = apHorizBlur_.get()) != nullptr, "(pFilter = apHorizBlur_.get()) != NULL");
    setUpBlurPass(*apHorizBlur_, 0, false,
                  "(pIntParam = dynamic_cast<Parameter<GlintworkParameter::TypeINT> *>(apHorizBlur_->parameter(DirectionClientID_))) != NULL",
                  "(pBoolParam = dynamic_cast<Parameter<GlintworkParameter::TypeBOOL> *>(apHorizBlur_->parameter(DoUnpremultiplyClientID_))) != NULL");

    QOR_CHECK((pFilter = apVertBlur_.get()) != nullptr, "(pFilter = apVertBlur_.get()) != NULL");
    setUpBlurPass(*apVertBlur_, 1, true,
                  "(pIntParam = dynamic_cast<Parameter<GlintworkParameter::TypeINT> *>(apVertBlur_->parameter(DirectionClientID_))) != NULL",
                  "(pBoolParam = dynamic_cast<Parameter<GlintworkParameter::TypeBOOL> *>(apVertBlur_->parameter(DoUnpremultiplyClientID_))) != NULL");

    // Only a complete set of inner nodes joins the inner graph: a constructor that fails
    // leaves the inner controller without nodes that are about to go.
    addNode(&inputProxy_);
    addNode(&outputProxy_);
    addNode(apPremultiply_.get());
    addNode(apHorizBlur_.get());
    addNode(apVertBlur_.get());

    Tidewire::Connect(inputProxy_.proxyOutput(), *apPremultiply_->imageInput(0));
    Tidewire::Connect(*apPremultiply_->imageOutput(), *apHorizBlur_->imageInput(0));
    Tidewire::Connect(*apHorizBlur_->imageOutput(), *apVertBlur_->imageInput(0));
    Tidewire::Connect(*apVertBlur_->imageOutput(), outputProxy_.proxyInput());

    spRadiusX_ = Tidewire::IntervalParameter<float>::create(0.0f, 0.0f, 100.0f, QorString("RadiusX"));
    spRadiusY_ = Tidewire::IntervalParameter<float>::create(0.0f, 0.0f, 100.0f, QorString("RadiusY"));
    spBlurDimensions_ = Tidewire::IntervalParameter<int>::create(0, 0, 2, QorString("Blur_Dimensions"));
    registerParameter(spRadiusX_.get());
    registerParameter(spRadiusY_.get());
    registerParameter(spBlurDimensions_.get());
    // Agrees with the start value 0 of Blur_Dimensions, which leaves both directions on.
    dimensionScale_ = float2(1.0f, 1.0f);
    eInputTargetPlatform_ = TARGET_PLATFORM_GPU;
    eOutputTargetPlatform_ = TARGET_PLATFORM_GPU;
}

TwoPassGaussBlur::~TwoPassGaussBlur() {
    // The inner controller forgets the kernel nodes before they go.
    for (ImageFilter* node : {apVertBlur_.get(), apHorizBlur_.get(), apPremultiply_.get()})
        if (node != nullptr) removeNode(node);
}

// Both controllers must be LoomrunControllers, the host's and the one of the inner graph, or a
// check fails before anything is changed. A host that has no GPU context yet is accepted: the
// inner controller then keeps what it had, and the rest of the setup still runs.
void TwoPassGaussBlur::setController(Tidewire::Controller& controller) {
    auto* pControllerGPU = dynamic_cast<LoomrunController*>(&controller);
    QOR_CHECK(pControllerGPU != nullptr, "pControllerGPU");
    auto* pCompoundControllerGPU = dynamic_cast<LoomrunController*>(GetController());
    QOR_CHECK(pCompoundControllerGPU != nullptr, "pCompoundControllerGPU");
    if (pControllerGPU->contextGPU() != nullptr) pCompoundControllerGPU->setContextGPU(*pControllerGPU->contextGPU());
    Node::setController(controller);
    plantMasterTree(outputProxy_);
}

// Turns Blur_Dimensions into factors: 0 gives (1, 1), 1 gives (1, 0) and 2 gives (0, 1). The
// member is mutable because the const method needed() also has to refresh it. Code that reads
// dimensionScale_ after the parameter may have changed must call this first.
void TwoPassGaussBlur::validateDeps() const {
    const int dimensions = spBlurDimensions_->value();
    dimensionScale_ = float2(0.0f, 0.0f);
    if (dimensions == 0 || dimensions == 1) dimensionScale_.x = 1.0f;
    if (dimensions == 0 || dimensions >= 2) dimensionScale_.y = 1.0f;
}

// Relies on dimensionScale_ being current. With supports of 6 and 9 and Blur_Dimensions 1, the
// region grows by 6 on the left and right and by 0 above and below. sigma only receives the second
// result of computeGaussSupport and is not used here.
PositionExtentInWorldSpace TwoPassGaussBlur::grown(const PositionExtentInWorldSpace& region) const {
    float sigma = 0.0f;
    const int sX = computeGaussSupport(spRadiusX_->value(), sigma);
    const int sY = computeGaussSupport(spRadiusY_->value(), sigma);
    PositionExtentInWorldSpace result = region;
    result.outset(float2(float(sX) * dimensionScale_.x, float(sY) * dimensionScale_.y));
    return result;
}

PositionExtentInWorldSpace TwoPassGaussBlur::needed(const PositionExtentInWorldSpace& region, std::string,
                                                    const InputDODMap&) const {
    validateDeps();
    return grown(region);
}

// Growth is equal on opposite sides, so the output affected by an input change is the same
// widening that needed() computes.
PositionExtentInWorldSpace TwoPassGaussBlur::changed(const PositionExtentInWorldSpace& region, std::string inputName,
                                                     const InputDODMap& inputDODs) const {
    return needed(region, std::move(inputName), inputDODs);
}

bool TwoPassGaussBlur::willRunInHardware() {
    return apHorizBlur_->willRunInHardware() && apVertBlur_->willRunInHardware();
}

void TwoPassGaussBlur::preProcess() {
    Node::preProcess();
    validateDeps();
    // The cast yields null if the parameter is absent or not a float. Both pointers are checked
    // before either value is written, so a failed check leaves neither radius updated. A factor of
    // 0 turns the pass's radius to 0, while the pass itself stays in the chain.
    auto* pHorizRadius = dynamic_cast<Tidewire::Parameter<float>*>(apHorizBlur_->parameter(QorString("radius")));
    auto* pVertRadius = dynamic_cast<Tidewire::Parameter<float>*>(apVertBlur_->parameter(QorString("radius")));
    QOR_CHECK(pHorizRadius != nullptr, "pHorizRadius != NULL");
    QOR_CHECK(pVertRadius != nullptr, "pVertRadius != NULL");
    pHorizRadius->setValue(spRadiusX_->value() * dimensionScale_.x);
    pVertRadius->setValue(spRadiusY_->value() * dimensionScale_.y);
    propagatePrecisionHint(outputPrecisionHintParameter()->value());
}

void TwoPassGaussBlur::internalProcess() {
    const PositionExtentInWorldSpace roi = regionOfInterest();
    computeRegionsandProcess(roi);
}

// Uses dimensionScale_ as preProcess left it, so the margins here match the radii given to the
// passes. A margin from a different setting would make regions too small or needlessly large.
void TwoPassGaussBlur::computeRegionsandProcess(const PositionExtentInWorldSpace& roi) {
    float sigma = 0.0f;
    const float oX = float(computeGaussSupport(spRadiusX_->value(), sigma)) * dimensionScale_.x;
    const float oY = float(computeGaussSupport(spRadiusY_->value(), sigma)) * dimensionScale_.y;

    // With oX = 6 and oY = 9, an input domain of 0 to 100 on both axes becomes -6 to 106 in x
    // after the horizontal pass, and also -9 to 109 in y after the vertical one.
    inputProxy_.setDomainOfDefinition(inputProxy_.computeDomainOfDefinition());
    PositionExtentInWorldSpace d = inputProxy_.domainOfDefinition();
    apPremultiply_->setDomainOfDefinition(d);
    d.outset(float2(oX, 0.0f));
    apHorizBlur_->setDomainOfDefinition(d);
    d = apHorizBlur_->domainOfDefinition();
    d.outset(float2(0.0f, oY));
    apVertBlur_->setDomainOfDefinition(d);
    outputProxy_.setDomainOfDefinition(apVertBlur_->domainOfDefinition());

    // Worked backwards, as each pass reads further than it writes. With the same margins, a roi of
    // 20 to 40 on both axes needs 11 to 49 in y from the horizontal pass, and also 14 to 46 in x
    // from premultiply. Each step starts from the region the node reports after it was set.
    outputProxy_.setRegionOfInterest(roi);
    apVertBlur_->setRegionOfInterest(outputProxy_.regionOfInterest());
    PositionExtentInWorldSpace r = apVertBlur_->regionOfInterest();
    r.outset(float2(0.0f, oY));
    apHorizBlur_->setRegionOfInterest(r);
    r = apHorizBlur_->regionOfInterest();
    r.outset(float2(oX, 0.0f));
    apPremultiply_->setRegionOfInterest(r);
    inputProxy_.setRegionOfInterest(r);

    // The inherited method with the capital A in And, which takes over once the domains and
    // regions of interest are in place.
    computeRegionsAndProcess();
}

}  // namespace Qor
