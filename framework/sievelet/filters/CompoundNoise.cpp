/*
 * Hashes row, column and frame time into a grid of grey texels and feeds it, beside the input
 * image, to a noise kernel. The constructor wires the inner graph and loads a first table, so the
 * table source holds data before any run. Later, preProcess compares frame time and amount with
 * the cached pair, renews the table on a difference and sets the kernel's flags; internalProcess
 * then runs the graph with them. The cached pair describes the table last uploaded, so table,
 * upload and cache must change together.
 */
#include "framework/sievelet/filters/CompoundNoise.h"

#include <cmath>

#include "framework/sievelet/filters/CompoundScaffolding.h"
#include "framework/tidewire/Connector.h"
#include "framework/tidewire/Parameter.h"
#include "outside/qor_core/Exceptions.h"

namespace Qor {

namespace {

// Each step can be undone modulo 2^32 (a shift-xor or a product with an odd factor), so different
// inputs never share a result. An even factor would lose bits.
uint32_t mix(uint32_t x) {
    x ^= x >> 22;
    x *= 17u;
    x ^= x >> 9;
    x *= 1025u;
    x ^= x >> 2;
    x *= 129u;
    return x;
}

}  // namespace

int generateNoiseTable(CompoundNoise& filter, int frameTime, float amount) {
    // A NaN or huge amount has no integer value (converting it would be undefined): no noise.
    const float scaled = amount * 255.0f;
    // The fraction is cut off: an amount of 0.5 gives 127, and a positive amount below 1/255 gives
    // 0 and so a table of zeros.
    const uint32_t a = std::isfinite(scaled) && std::fabs(scaled) < 2147483648.0f ? uint32_t(int32_t(scaled)) : 0u;
    // The shift leaves the low 20 bits of the frame time, moved to the top of the seed.
    const uint32_t s = uint32_t(frameTime) << 12;
    for (uint32_t i = 0; i < uint32_t(CompoundNoise::kTableSize); ++i) {
        const uint32_t r = mix(572246193u + i * 366119345u);
        for (uint32_t j = 0; j < uint32_t(CompoundNoise::kTableSize); ++j) {
            const uint32_t c = mix(572246193u + j * 1464477380u);
            uint32_t v = ((r >> 12) ^ s ^ r) * 1103515245u + 12345u;
            v ^= (c >> 12) ^ c;
            v = v * 366119345u + 572246193u;
            const uint32_t big = mix(v);
            const uint32_t w = (big ^ (big >> 12)) >> 16;
            // w has 16 bits, so for a from 1 to 255 the product fits 32 bits and the shift yields
            // 0 to a - 1: w = 32768 and a = 127 give 4161536 >> 16 = 63. The amount enters only
            // here, so it changes the strength of the noise and not its pattern.
            const uint8_t texel = uint8_t((w * a) >> 16);
            uint8_t* p = filter.noiseTable_.data() + CompoundNoise::kRowBytes * i + 4 * j;
            p[0] = p[1] = p[2] = p[3] = texel;
        }
    }
    return CompoundNoise::kTableSize;
}

CompoundNoise::CompoundNoise()
    : ImageFilter("CompoundNoise", OUTPUT_PRECISION_UNSPECIFIED),
      inputProxy_(QorString("InputImage"), this),
      outputProxy_(QorString("OutputImage"), this) {
    tableBasedNoiseGlintworkNode_.reset(createInnerFilterGPU("TLVO Qor Table Based Noise"));
    noiseTableInputNode_.reset(QOR_NEW ImageGPUInput());
    cachedFrameTime_ = -1;
    cachedAmount_ = -1.0f;
    // Both nodes are checked before the graph takes or dereferences them.
    QOR_CHECK(tableBasedNoiseGlintworkNode_.get() != nullptr, "tableBasedNoiseGlintworkNode_.get() != NULL");
    QOR_CHECK(noiseTableInputNode_.get() != nullptr, "noiseTableInputNode_.get() != NULL");

    addImageInput(&inputProxy_.proxyInput());
    setImageOutput(&outputProxy_.proxyOutput());
    addNode(&inputProxy_);
    addNode(tableBasedNoiseGlintworkNode_.get());
    addNode(noiseTableInputNode_.get());
    addNode(&outputProxy_);

    spColorNoise_ = Tidewire::IntervalParameter<int>::create(0, 0, 1, QorString("color_noise"));
    spClipNoise_ = Tidewire::IntervalParameter<int>::create(1, 0, 1, QorString("clip_noise"));
    spAmount_ = Tidewire::IntervalParameter<float>::create(0.0f, 0.0f, 1.0f, QorString("amount"));
    spInputFrameTime_ = Tidewire::Parameter<int>::create(0, QorString("input_frame_time"));
    registerParameter(spColorNoise_.get());
    registerParameter(spClipNoise_.get());
    registerParameter(spAmount_.get());
    registerParameter(spInputFrameTime_.get());

    // The defaults 0 and 0.0 make a table of zeros; caching them spares a first run with unchanged
    // values a second upload.
    const int frameTime = spInputFrameTime_->value();
    const float amount = spAmount_->value();
    generateNoiseTable(*this, frameTime, amount);
    upload();
    cachedFrameTime_ = frameTime;
    cachedAmount_ = amount;

    Tidewire::Connect(inputProxy_.proxyOutput(), *tableBasedNoiseGlintworkNode_->imageInput(QorString("inputImage")));
    Tidewire::Connect(*noiseTableInputNode_->imageOutput(), *tableBasedNoiseGlintworkNode_->imageInput(QorString("noiseTexture")));
    Tidewire::Connect(*tableBasedNoiseGlintworkNode_->imageOutput(), outputProxy_.proxyInput());
    eInputTargetPlatform_ = TARGET_PLATFORM_GPU;
    eOutputTargetPlatform_ = TARGET_PLATFORM_GPU;
}

// The scoped pointers own the nodes and are destroyed before the base classes, so the nodes leave
// the graph here while they still exist.
CompoundNoise::~CompoundNoise() {
    if (noiseTableInputNode_.get() != nullptr) removeNode(noiseTableInputNode_.get());
    if (tableBasedNoiseGlintworkNode_.get() != nullptr) removeNode(tableBasedNoiseGlintworkNode_.get());
}

void CompoundNoise::upload() {
    // Rows are packed at 1028 bytes without padding. The four bytes of a texel are equal, so the
    // channel order does not affect the values.
    noiseTableInputNode_->load8BitUnsignedImageData(
        noiseTable_.data(), PositionExtentInPixelSpace(ExtentInPixelSpace(kTableSize, kTableSize)), {1.0f, 1.0f},
        PIXEL_FORMAT_BGRA, 0);
    ++tableUploads_;
}

void CompoundNoise::setController(Tidewire::Controller& controller) {
    // The hand-over comes first: an outer controller of the wrong type throws before this node
    // takes it.
    handOverContextGPU(controller, GetController());
    Node::setController(controller);
    plantMasterTree(outputProxy_);
}

PositionExtentInWorldSpace CompoundNoise::needed(const PositionExtentInWorldSpace& region, std::string,
                                                 const InputDODMap&) const {
    return passThroughRegion(region);
}

PositionExtentInWorldSpace CompoundNoise::changed(const PositionExtentInWorldSpace& region, std::string,
                                                  const InputDODMap&) const {
    return passThroughRegion(region);
}

bool CompoundNoise::willRunInHardware() { return tableBasedNoiseGlintworkNode_->willRunInHardware(); }

void CompoundNoise::preProcess() {
    const int frameTime = spInputFrameTime_->value();
    const float amount = spAmount_->value();
    // A NaN amount never equals the cached one, so it rebuilds (a NaN amount truncates like 0).
    if (frameTime != cachedFrameTime_ || !(amount == cachedAmount_)) {
        generateNoiseTable(*this, frameTime, amount);
        upload();
        // The cache is written after the upload, so an upload that throws leaves the old pair and
        // the next run tries again.
        cachedAmount_ = amount;
        cachedFrameTime_ = frameTime;
    }
    ImageFilter& kernel = *tableBasedNoiseGlintworkNode_;
    setInnerParameter(kernel, "tableSize", kTableSize, "tableSizeParam != NULL");
    // The value's type selects the Parameter<T> looked up, so the int setting is turned into a
    // bool; passing the int would fail the check.
    setInnerParameter(kernel, "colorNoise", spColorNoise_->value() != 0, "noiseParamBool != NULL");
    // Half the amount is the middle of the table's range: at 0.5 the texels reach 126/255, about
    // 0.49, and the offset is 0.25.
    setInnerParameter(kernel, "offset", amount * 0.5f, "noiseParamFloat");
    const teOutputPrecisionHint hint = outputPrecisionHintParameter()->value();
    const bool clip = spClipNoise_->value() == 1;
    // Both flags are written in either branch, so none survives from a run with another hint. With
    // clip_noise 0, a 16-bit hint gives false for both, while an 8-bit hint turns unClipNoise on.
    if (hint != OUTPUT_PRECISION_8 && hint != OUTPUT_PRECISION_UNSPECIFIED) {
        setInnerParameter(kernel, "unClipNoise", false, "noiseParamBool != NULL");
        setInnerParameter(kernel, "clampNoise", clip, "noiseParamBool != NULL");
    } else {
        setInnerParameter(kernel, "unClipNoise", spClipNoise_->value() == 0, "noiseParamBool != NULL");
        setInnerParameter(kernel, "clampNoise", false, "noiseParamBool != NULL");
    }
    Node::preProcess();
    // Must precede the table source's reset below, which would otherwise be overwritten.
    propagatePrecisionHint(hint);
    // The table is 8-bit data: the table source keeps its loaded format whatever the filter's
    // hint (a 16- or 32-bit hint would refuse the 8-bit upload).
    noiseTableInputNode_->outputPrecisionHintParameter()->setValue(OUTPUT_PRECISION_UNSPECIFIED);
}

void CompoundNoise::internalProcess() { CompoundFilterBase::internalProcess(regionOfInterest()); }

}  // namespace Qor
