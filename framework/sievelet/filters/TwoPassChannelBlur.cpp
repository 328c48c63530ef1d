/*
 * Blurs the four channels of an image with separate radii through an inner graph of filter nodes,
 * alpha first and colour after it. The constructor creates, configures and connects the nodes. For
 * a run, preProcess has to come before internalProcess: it copies the outer parameters into the
 * inner passes, while internalProcess sets the nodes' regions and then starts the graph. Region
 * queries use the same support function and boundary limit as the run, so both sides have to be
 * changed together.
 */
#include "framework/sievelet/filters/TwoPassChannelBlur.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "framework/sievelet/filters/CompoundScaffolding.h"
#include "framework/tidewire/Connector.h"
#include "framework/tidewire/Parameter.h"
#include "outside/qor_core/Exceptions.h"

namespace Qor {

namespace {

// The failure texts name the member whose node lacks the parameter.
std::string missingParameter(const char* kind, const char* type, const char* member, const char* clientID) {
    return std::string("(") + kind + " = dynamic_cast<Parameter<GlintworkParameter::" + type + "> *>(" + member +
           "->parameter(" + clientID + "))) != NULL";
}

}  // namespace

// One margin serves the four channels, so the largest component decides. For (1, 4, 0, 2) m is 4
// and the result is 2.5 * (1.082462 + 1.216048), about 5.75. The floor of 2 holds up to m of about
// 0.92, so a zero radius still widens regions by 2. At least one component must be zero or more,
// since std::sqrt of a negative m gives NaN.
float channelBlurSupport(const float4& radius) {
    const float m = std::max(std::max(radius.x, radius.y), std::max(radius.z, radius.w));
    const float support = 2.5f * (0.541231f * std::sqrt(m) + 0.304012f * m);
    return std::max(support, 2.0f);
}

TwoPassChannelBlur::TwoPassChannelBlur()
    : ImageFilter("TwoPassChannelBlur", OUTPUT_PRECISION_UNSPECIFIED),
      inputProxy_(QorString("InputImage"), this),
      outputProxy_(QorString("OutputImage"), this) {
    apHorizBlurAlpha_.reset(createInnerFilterGPU("TLVO Qor SingleChannelBlur"));
    QOR_CHECK(apHorizBlurAlpha_.get() != nullptr, "(pFilter = apHorizBlurAlpha_.get()) != NULL");
    apVertBlurAlpha_.reset(createInnerFilterGPU("TLVO Qor SingleChannelBlur"));
    QOR_CHECK(apVertBlurAlpha_.get() != nullptr, "(pFilter = apVertBlurAlpha_.get()) != NULL");
    apPremultiply_.reset(createInnerFilterGPU("TLVO Premultiply"));
    QOR_CHECK(apPremultiply_.get() != nullptr, "(pFilter = apPremultiply_.get()) != NULL");
    apHorizBlur_.reset(createInnerFilterGPU("TLVO Qor SingleChannelBlur"));
    QOR_CHECK(apHorizBlur_.get() != nullptr, "(pFilter = apHorizBlur_.get()) != NULL");
    apVertBlur_.reset(createInnerFilterGPU("TLVO Qor SingleChannelBlur"));
    QOR_CHECK(apVertBlur_.get() != nullptr, "(pFilter = apVertBlur_.get()) != NULL");

    addImageInput(&inputProxy_.proxyInput());
    addNode(&inputProxy_);
    setImageOutput(&outputProxy_.proxyOutput());
    addNode(&outputProxy_);

    struct Pass {
        ImageFilter* node;
        const char* member;
        int direction;
        bool clampAndUnpremultiply;
    };
    // The pointers were checked above, so a null node can only mark the premultiply entry, which
    // joins in chain order but has no blur parameters to set. Only the last pass unpremultiplies,
    // because the vertical colour pass must still receive premultiplied colour.
    const Pass passes[] = {{apHorizBlurAlpha_.get(), "apHorizBlurAlpha_", 0, false},
                           {apVertBlurAlpha_.get(), "apVertBlurAlpha_", 1, false},
                           {nullptr, "apPremultiply_", 0, false},
                           {apHorizBlur_.get(), "apHorizBlur_", 0, false},
                           {apVertBlur_.get(), "apVertBlur_", 1, true}};
    for (const Pass& p : passes) {
        if (p.node == nullptr) {
            addNode(apPremultiply_.get());
            continue;
        }
        setInnerParameter(*p.node, "direction", p.direction,
                          missingParameter("pIntParam", "TypeINT", p.member, "DirectionClientID_").c_str());
        setInnerParameter(*p.node, "doClampPixels", p.clampAndUnpremultiply,
                          missingParameter("pBoolParam", "TypeBOOL", p.member, "DoClampPixelsClientID_").c_str());
        setInnerParameter(*p.node, "doUnpremultiply", p.clampAndUnpremultiply,
                          missingParameter("pBoolParam", "TypeBOOL", p.member, "DoUnpremultiplyClientID_").c_str());
        addNode(p.node);
    }

    Tidewire::Connect(inputProxy_.proxyOutput(), *apHorizBlurAlpha_->imageInput(0));
    Tidewire::Connect(*apHorizBlurAlpha_->imageOutput(), *apVertBlurAlpha_->imageInput(0));
    Tidewire::Connect(*apVertBlurAlpha_->imageOutput(), *apPremultiply_->imageInput(0));
    Tidewire::Connect(*apPremultiply_->imageOutput(), *apHorizBlur_->imageInput(0));
    Tidewire::Connect(*apHorizBlur_->imageOutput(), *apVertBlur_->imageInput(0));
    Tidewire::Connect(*apVertBlur_->imageOutput(), outputProxy_.proxyInput());

    const float4 zero(0.0f, 0.0f, 0.0f, 0.0f);
    spHorizontalRadius_ =
        Tidewire::IntervalParameter<float4>::create(zero, zero, float4(88.0f, 88.0f, 88.0f, 88.0f), QorString("HorizontalRadius"));
    spVerticalRadius_ =
        Tidewire::IntervalParameter<float4>::create(zero, zero, float4(88.0f, 88.0f, 88.0f, 88.0f), QorString("VerticalRadius"));
    spBoundary_ = Tidewire::IntervalParameter<float4>::create(float4(0.0f, 0.0f, 512.0f, 512.0f), zero,
                                                              float4(1000.0f, 1000.0f, 1000.0f, 1000.0f), QorString("boundary"));
    spRepeatEdgePixels_ = Tidewire::Parameter<bool>::create(false, QorString("repeatEdgePixels"));
    spBlurDimensions_ = Tidewire::IntervalParameter<int>::create(0, 0, 2, QorString("Blur_Dimensions"));
    registerParameter(spHorizontalRadius_.get());
    registerParameter(spVerticalRadius_.get());
    registerParameter(spBoundary_.get());
    registerParameter(spRepeatEdgePixels_.get());
    registerParameter(spBlurDimensions_.get());
    eInputTargetPlatform_ = TARGET_PLATFORM_GPU;
    eOutputTargetPlatform_ = TARGET_PLATFORM_GPU;
}

// The body runs before the ScopedPtr members destroy their filters, so each node is taken out of
// the inner graph while it still exists.
TwoPassChannelBlur::~TwoPassChannelBlur() {
    for (ImageFilter* node :
         {apVertBlur_.get(), apHorizBlur_.get(), apPremultiply_.get(), apVertBlurAlpha_.get(), apHorizBlurAlpha_.get()})
        if (node != nullptr) removeNode(node);
}

// The inner controller receives the host's GPU context before Node::setController runs;
// plantMasterTree comes last and gets the output proxy, the end of the chain.
void TwoPassChannelBlur::setController(Tidewire::Controller& controller) {
    handOverContextGPU(controller, GetController());
    Node::setController(controller);
    plantMasterTree(outputProxy_);
}

// (x, y) and (z, w) of the boundary are opposite corners: with (0, 0, 512, 512), a region from -6
// to 600 on both axes comes back as 0 to 512.
PositionExtentInWorldSpace TwoPassChannelBlur::limited(PositionExtentInWorldSpace r) const {
    if (spRepeatEdgePixels_->value()) {
        const float4 b = spBoundary_->value();
        r.intersect(PositionExtentInWorldSpace(PositionInWorldSpace(b.x, b.y), PositionInWorldSpace(b.z, b.w)));
    }
    return r;
}

// Both supports are added whatever Blur_Dimensions says, so a direction that is switched off still
// widens the region. The name and the domain map are ignored, as the filter has a single image
// input.
PositionExtentInWorldSpace TwoPassChannelBlur::needed(const PositionExtentInWorldSpace& region, std::string,
                                                      const InputDODMap&) const {
    PositionExtentInWorldSpace result = region;
    result.outset(float2(channelBlurSupport(spHorizontalRadius_->value()), channelBlurSupport(spVerticalRadius_->value())));
    return limited(result);
}

// The supports widen a region equally on opposite sides, so the output touched by a changed input
// region is found by the same widening as the input needed for an output region.
PositionExtentInWorldSpace TwoPassChannelBlur::changed(const PositionExtentInWorldSpace& region, std::string inputName,
                                                       const InputDODMap& inputDODs) const {
    return needed(region, std::move(inputName), inputDODs);
}

bool TwoPassChannelBlur::willRunInHardware() {
    return apHorizBlur_->willRunInHardware() && apVertBlur_->willRunInHardware();
}

// The outer values are read after Node::preProcess, so they include what that call brings in. A
// direction that is switched off keeps its nodes in the chain and gets a zero radius.
void TwoPassChannelBlur::preProcess() {
    Node::preProcess();
    const int dimensions = spBlurDimensions_->value();
    const float4 zero(0.0f, 0.0f, 0.0f, 0.0f);
    const float4 h = dimensions == 2 ? zero : spHorizontalRadius_->value();
    const float4 v = dimensions == 1 ? zero : spVerticalRadius_->value();
    const float4 boundary = spBoundary_->value();
    const bool repeat = spRepeatEdgePixels_->value();
    // Each pass blurs only its own channels. With Blur_Dimensions 1 and a horizontal radius of (3,
    // 4, 5, 6), the horizontal alpha pass gets (0, 0, 0, 6), the horizontal colour pass (3, 4, 5,
    // 0) and both vertical passes zero. A non-zero w in a colour pass would blur alpha again.
    const struct {
        ImageFilter* node;
        const char* member;
        float4 radius;
    } passes[] = {{apHorizBlurAlpha_.get(), "apHorizBlurAlpha_", float4(0.0f, 0.0f, 0.0f, h.w)},
                  {apVertBlurAlpha_.get(), "apVertBlurAlpha_", float4(0.0f, 0.0f, 0.0f, v.w)},
                  {apHorizBlur_.get(), "apHorizBlur_", float4(h.x, h.y, h.z, 0.0f)},
                  {apVertBlur_.get(), "apVertBlur_", float4(v.x, v.y, v.z, 0.0f)}};
    for (const auto& p : passes) {
        setInnerParameter(*p.node, "radius", p.radius,
                          missingParameter("pFloat4", "TypeFLOAT4", p.member, "RadiusClientID_").c_str());
        setInnerParameter(*p.node, "boundary", boundary,
                          missingParameter("pFloat4", "TypeFLOAT4", p.member, "BoundaryClientID_").c_str());
        setInnerParameter(*p.node, "repeatEdgePixels", repeat,
                          missingParameter("pBool", "TypeBOOL", p.member, "RepeatEdgeClientID_").c_str());
    }
    propagatePrecisionHint(outputPrecisionHintParameter()->value());
}

void TwoPassChannelBlur::internalProcess() {
    const PositionExtentInWorldSpace roi = regionOfInterest();
    computeRegionsandProcess(roi);
}

void TwoPassChannelBlur::computeRegionsandProcess(const PositionExtentInWorldSpace& roi) {
    const float c = channelBlurSupport(spHorizontalRadius_->value());
    const float e = channelBlurSupport(spVerticalRadius_->value());

    // Domains grow from input to output. With c = 5.75, e = 2 and no edge repeat, an input of 0 to
    // 100 on both axes gives the first pass -5.75 to 105.75 in x, and the later nodes also -2 to
    // 102 in y. Limiting after each widening keeps every stored domain inside the boundary when
    // edges repeat.
    inputProxy_.setDomainOfDefinition(inputProxy_.computeDomainOfDefinition());
    PositionExtentInWorldSpace d = inputProxy_.domainOfDefinition();
    d.outset(float2(c, 0.0f));
    d = limited(d);
    apHorizBlurAlpha_->setDomainOfDefinition(d);
    d.outset(float2(0.0f, e));
    d = limited(d);
    for (ImageFilter* node : {apVertBlurAlpha_.get(), apPremultiply_.get(), apHorizBlur_.get(), apVertBlur_.get()})
        node->setDomainOfDefinition(d);
    outputProxy_.setDomainOfDefinition(d);

    // Regions of interest grow the other way, from output to input: the last pass writes just roi
    // but reads e more above and below. Without edge repeat, the input proxy ends up with the
    // region that needed() reports for roi.
    PositionExtentInWorldSpace r = roi;
    outputProxy_.setRegionOfInterest(r);
    apVertBlur_->setRegionOfInterest(r);
    r.outset(float2(0.0f, e));
    r = limited(r);
    apHorizBlur_->setRegionOfInterest(r);
    r.outset(float2(c, 0.0f));
    r = limited(r);
    for (ImageFilter* node : {apPremultiply_.get(), apVertBlurAlpha_.get(), apHorizBlurAlpha_.get()})
        node->setRegionOfInterest(r);
    inputProxy_.setRegionOfInterest(r);

    // This is the inherited method, spelled with a capital A in And, not a recursive call. The
    // regions above must be set before it runs.
    computeRegionsAndProcess();
}

}  // namespace Qor
