/*
 * Adjusts hue, saturation and lightness by running an inner graph of GPU kernels that can take two
 * shapes. In the normal shape a tee sends the input both into a chain of entry and six repeat
 * kernels and straight to the exit kernel, which needs the chain's result and the original image.
 * In the colourise shape a single kernel sits between the input and output proxies. On each run
 * preProcess first lets reconfigure bring the graph in line with the parameters, then writes the
 * values into the nodes in use, and last sets the precisions. The members bDeep32_, bColorize_ and
 * pCurrentExit_ record the present wiring and must change together with it.
 */
#include "framework/sievelet/filters/ChainHueSat.h"

#include <algorithm>
#include <string>

#include "framework/sievelet/filters/CompoundScaffolding.h"
#include "framework/tidewire/Connector.h"
#include "outside/qor_core/Exceptions.h"

namespace Qor {

namespace {

// The position links a name to its entry in kDefaultRanges, to its two parameters and to its
// repeat node.
const char* const kRangeNames[6] = {"Reds", "Yellows", "Greens", "Cyans", "Blues", "Magentas"};
// Each entry holds four hue positions on a scale of 0 to 360. Neighbours overlap: the last two
// values of one range are the first two of the next, such as 15 and 45 for Reds and Yellows. Reds
// passes through 0, so its values are not ascending.
const float4 kDefaultRanges[6] = {float4(315, 345, 15, 45),   float4(15, 45, 75, 105),    float4(75, 105, 135, 165),
                                  float4(135, 165, 195, 225), float4(195, 225, 255, 285), float4(255, 285, 315, 345)};

}  // namespace

// Maps -100 to 0, 0 to 1 and 50 to 255 / 128, about 1.99, and the two branches meet at 1. Near the
// top the quotient grows steeply: at 100 it would be 255 / 1, which the cap reduces to 127. The
// divisor stays positive for inputs up to 100, the upper bound of the master level parameter.
float hueSatMasterFactor(float saturationPercent) {
    const float s = saturationPercent * 0.01f;
    if (s > 0.0f) return std::min(255.0f / (255.0f - 254.0f * s), 127.0f);
    return s + 1.0f;
}

ChainHueSat::ChainHueSat()
    : ImageFilter("ChainHueSat", OUTPUT_PRECISION_UNSPECIFIED),
      inputProxy_(QorString("InputImage"), this),
      outputProxy_(QorString("OutputImage"), this) {
    apEntry_.reset(createInnerFilterGPU("TLVO HUE SAT ENTRY NODE"));
    apColEntry_.reset(createInnerFilterGPU("TLVO HUE SAT COL ENTRY NODE"));
    // All six repeats come from the same kernel and differ only in the parameter values they
    // receive.
    for (auto& repeat : apRepeat_) repeat.reset(createInnerFilterGPU("TLVO HUE SAT REPEAT NODE"));
    apExit_.reset(createInnerFilterGPU("TLVO HUE SAT EXIT NODE"));
    apExitDeep32_.reset(createInnerFilterGPU("TLVO HUE SAT EXIT NODE DEEP32"));

    addImageInput(&inputProxy_.proxyInput());
    setImageOutput(&outputProxy_.proxyOutput());

    ImageFilter* pFilter = nullptr;
    QOR_CHECK((pFilter = apColEntry_.get()) != nullptr, "(pFilter = apColEntry_.get()) != NULL");
    // These first writes give each kernel neutral zeros and exercise the parameter names before
    // any run depends on them.
    setInnerParameter(*apColEntry_, "ColLevel", float3(0, 0, 0), "level");
    QOR_CHECK((pFilter = apEntry_.get()) != nullptr, "(pFilter = apEntry_.get()) != NULL");
    setInnerParameter(*apEntry_, "masterLevel", float3(0, 0, 0), "level");
    for (auto& repeat : apRepeat_) {
        QOR_CHECK((pFilter = repeat.get()) != nullptr, "(pFilter = apRepeat_[i].get()) != NULL");
        setInnerParameter(*repeat, "Level", float3(0, 0, 0), "level");
        setInnerParameter(*repeat, "Range", float4(0, 0, 0, 0), "range");
        setInnerParameter(*repeat, "masterSat", 0.0f, "masterSat");
    }
    QOR_CHECK(apExitDeep32_.get() != nullptr, "apExitDeep32_.get()");
    QOR_CHECK((pFilter = apExit_.get()) != nullptr, "(pFilter = apExit_.get()) != NULL");
    setInnerParameter(*apExit_, "masterLevel", float3(0, 0, 0), "level");
    // Written every run, so checked once here too.
    setInnerParameter(*apExitDeep32_, "masterLevel", float3(0, 0, 0), "level");

    // The inner graph of normal mode; the colourise entry and the 32-bit exit join on a switch.
    addNode(&inputProxy_);
    addNode(&outputProxy_);
    addNode(&teeJoint_);
    addNode(apEntry_.get());
    for (auto& repeat : apRepeat_) addNode(repeat.get());
    addNode(apExit_.get());
    // Must agree with bDeep32_, which starts as false; reconfigure acts only on a difference
    // between that flag and the parameter.
    pCurrentExit_ = apExit_.get();

    // The tee's main output feeds the chain and its clone carries the unchanged input to the exit,
    // where "oImageRamp" takes the chain's result and "oImage" the original.
    Tidewire::Connect(inputProxy_.proxyOutput(), *teeJoint_.imageInput(QorString("InputImage")));
    Tidewire::Connect(*teeJoint_.imageOutput(), *apEntry_->imageInput(0));
    Tidewire::Connect(*apEntry_->imageOutput(), *apRepeat_[0]->imageInput(0));
    for (std::size_t i = 1; i < apRepeat_.size(); ++i)
        Tidewire::Connect(*apRepeat_[i - 1]->imageOutput(), *apRepeat_[i]->imageInput(0));
    Tidewire::Connect(*apRepeat_[5]->imageOutput(), *apExit_->imageInput(QorString("oImageRamp")));
    Tidewire::Connect(*teeJoint_.clonedImageOutput(0), *apExit_->imageInput(QorString("oImage")));
    Tidewire::Connect(*apExit_->imageOutput(), outputProxy_.proxyInput());

    // The bounds apply per component: x runs from 0 to 360, y and z from -100 to 100. For the
    // master level, y is the saturation percentage that preProcess passes to hueSatMasterFactor.
    const float3 levelLow(0, -100, -100), levelHigh(360, 100, 100);
    spDeep32_ = Tidewire::Parameter<bool>::create(false, QorString("deep32"));
    spColorize_ = Tidewire::Parameter<bool>::create(false, QorString("colorize"));
    spColLevel_ = Tidewire::IntervalParameter<float3>::create(float3(0, 0, 0), levelLow, levelHigh, QorString("ColLevel"));
    spMasterLevel_ = Tidewire::IntervalParameter<float3>::create(float3(0, 0, 0), levelLow, levelHigh, QorString("MasterLevel"));
    registerParameter(spDeep32_.get());
    registerParameter(spColorize_.get());
    registerParameter(spColLevel_.get());
    registerParameter(spMasterLevel_.get());
    for (std::size_t i = 0; i < 6; ++i) {
        // The outside parameter names are built from the range name, for example "RedsLevel" and
        // "RedsRange".
        const std::string name(kRangeNames[i]);
        spLevels_[i] = Tidewire::IntervalParameter<float3>::create(float3(0, 0, 0), levelLow, levelHigh,
                                                                   QorString((name + "Level").c_str()));
        spRanges_[i] = Tidewire::IntervalParameter<float4>::create(kDefaultRanges[i], float4(0, 0, 0, 0),
                                                                   float4(360, 360, 360, 360), QorString((name + "Range").c_str()));
        registerParameter(spLevels_[i].get());
        registerParameter(spRanges_[i].get());
    }
    bColorize_ = false;
    eInputTargetPlatform_ = TARGET_PLATFORM_GPU;
    eOutputTargetPlatform_ = TARGET_PLATFORM_GPU;
}

// The nodes belong to members, which are destroyed before the base classes, so they must be
// removed in this body while they are still alive.
ChainHueSat::~ChainHueSat() {
    // The inner controller forgets every kernel node (in the graph or not) before it goes.
    for (ImageFilter* node : {apExitDeep32_.get(), apExit_.get(), apColEntry_.get(), apEntry_.get()})
        if (node != nullptr) removeNode(node);
    for (auto& repeat : apRepeat_)
        if (repeat) removeNode(repeat.get());
}

// The inner controller gets the outer context first. The inner tree is planted here and not in the
// constructor, so this call has to come before the first run.
void ChainHueSat::setController(Tidewire::Controller& controller) {
    handOverContextGPU(controller, GetController());
    Node::setController(controller);
    plantMasterTree(outputProxy_);
}

// The region is returned without regard to the input name or the input extents.
PositionExtentInWorldSpace ChainHueSat::needed(const PositionExtentInWorldSpace& region, std::string,
                                               const InputDODMap&) const {
    return passThroughRegion(region);
}

PositionExtentInWorldSpace ChainHueSat::changed(const PositionExtentInWorldSpace& region, std::string,
                                                const InputDODMap&) const {
    return passThroughRegion(region);
}

// Asking one repeat is enough because all six share a kernel. Both exits and the colourise node
// are asked even when they are not in the graph, so the answer does not depend on the current
// mode.
bool ChainHueSat::willRunInHardware() {
    return apEntry_->willRunInHardware() && apColEntry_->willRunInHardware() && apRepeat_[0]->willRunInHardware() &&
           apExit_->willRunInHardware() && apExitDeep32_->willRunInHardware();
}

// Compares the parameters with the recorded wiring and does nothing when both agree. The exit is
// exchanged first, so that the colourise step already works with the right pCurrentExit_.
void ChainHueSat::reconfigure() {
    const bool deep32 = spDeep32_->value();
    if (deep32 != bDeep32_) {
        // Both inputs of the old exit are released before pCurrentExit_ moves on, since afterwards
        // nothing here would refer to that node's links.
        pCurrentExit_->imageInput(0)->disconnect();
        pCurrentExit_->imageInput(1)->disconnect();
        removeNode(pCurrentExit_);
        pCurrentExit_ = deep32 ? apExitDeep32_.get() : apExit_.get();
        Tidewire::Connect(*apRepeat_[5]->imageOutput(), *pCurrentExit_->imageInput(QorString("oImageRamp")));
        Tidewire::Connect(*teeJoint_.clonedImageOutput(0), *pCurrentExit_->imageInput(QorString("oImage")));
        // With colourise on, the new exit is linked on its input side only, because the output
        // belongs to the colourise node. If "deep32" is switched on in that state, apExitDeep32_
        // waits outside the graph, and the run that turns colourise off links it to the output.
        if (!spColorize_->value()) {
            outputProxy_.proxyInput().disconnect();
            addNode(pCurrentExit_);
            Tidewire::Connect(*pCurrentExit_->imageOutput(), outputProxy_.proxyInput());
        }
        bDeep32_ = deep32;
    }
    const bool colorize = spColorize_->value();
    if (colorize != bColorize_) {
        if (colorize) {
            // Only the two ends of the chain are cut. The links from the tee through the repeats
            // to the exit remain, so the way back has to restore just the ends.
            teeJoint_.imageInput(QorString("InputImage"))->disconnect();
            outputProxy_.proxyInput().disconnect();
            Tidewire::Connect(inputProxy_.proxyOutput(), *apColEntry_->imageInput(0));
            Tidewire::Connect(*apColEntry_->imageOutput(), outputProxy_.proxyInput());
            addNode(apColEntry_.get());
            removeNode(apEntry_.get());
            // The chain's nodes leave the graph but stay owned by this object, ready to be added
            // again.
            for (auto& repeat : apRepeat_) removeNode(repeat.get());
            removeNode(pCurrentExit_);
        } else {
            // Mirrors the other branch: the proxies are released from the colourise node before
            // they are tied to the tee and the current exit.
            apColEntry_->imageInput(0)->disconnect();
            outputProxy_.proxyInput().disconnect();
            Tidewire::Connect(inputProxy_.proxyOutput(), *teeJoint_.imageInput(QorString("InputImage")));
            Tidewire::Connect(*pCurrentExit_->imageOutput(), outputProxy_.proxyInput());
            addNode(apEntry_.get());
            for (auto& repeat : apRepeat_) addNode(repeat.get());
            addNode(pCurrentExit_);
            removeNode(apColEntry_.get());
        }
        bColorize_ = colorize;
    }
}

// Rewiring must precede the parameter writes, because pCurrentExit_ may change in it and the
// master level has to reach the exit that will run.
void ChainHueSat::preProcess() {
    Node::preProcess();
    reconfigure();
    if (spColorize_->value()) {
        QOR_CHECK(apColEntry_.get() != nullptr, "apColEntry_.get()");
        // The chain's values are not updated in this mode; the first run after colourise is turned
        // off writes them all again.
        setInnerParameter(*apColEntry_, "ColLevel", spColLevel_->value(), "level");
    } else {
        const float3 master = spMasterLevel_->value();
        setInnerParameter(*apEntry_, "masterLevel", master, "level");
        // Every repeat gets the same factor, taken from the master saturation alone: a master y of
        // -100 gives 0, and 0 gives 1.
        const float m = hueSatMasterFactor(master.y);
        for (std::size_t i = 0; i < 6; ++i) {
            setInnerParameter(*apRepeat_[i], "Level", spLevels_[i]->value(), "level");
            setInnerParameter(*apRepeat_[i], "Range", spRanges_[i]->value(), "range");
            setInnerParameter(*apRepeat_[i], "masterSat", m, "masterSat");
        }
        setInnerParameter(*pCurrentExit_, "masterLevel", master, "level");
    }
    // The chain carries its encoded values in half floats; the stages that make the result take
    // this filter's own precision.
    propagatePrecisionHint(OUTPUT_PRECISION_16F);
    const teOutputPrecisionHint own = outputPrecisionHintParameter()->value();
    pCurrentExit_->outputPrecisionHintParameter()->setValue(own);
    // Set in both modes, so the colourise node needs no separate case.
    apColEntry_->outputPrecisionHintParameter()->setValue(own);
}

// The region argument selects the base class overload, which runs the graph as preProcess left it.
void ChainHueSat::internalProcess() { CompoundFilterBase::internalProcess(regionOfInterest()); }

}  // namespace Qor
