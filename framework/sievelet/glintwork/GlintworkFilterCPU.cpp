/*
 * Runs one compiled kernel on the CPU, slice by slice. Construction turns the kernel's interface
 * into connectors and parameters and compiles it into per-frame functions, which answer region
 * questions, and per-pixel functions, which compute pixels. In a render, internalProcess has
 * prepareForRender gather the images and make the run set-up, then fills the four-channel copies
 * if there are some, then computes the output. Both loops of slices come in through processSlice,
 * and bCopyingOpaqueInputs_ tells it and rangeToProcess which of the two is under way. Dependent
 * parameters are recomputed lazily, before the region functions or the set-up use them.
 */
#include "framework/sievelet/glintwork/GlintworkFilterCPU.h"

#include <emmintrin.h>

#include <algorithm>
#include <cstring>

#include "framework/kernforge/glintwork/GlintworkParameter.h"
#include "framework/pixelhost/SIMDOptimizedFormat.h"
#include "framework/tidewire/Controller.h"
#include "framework/tidewire/TypedConnectors.h"
#include "outside/qor_core/Exceptions.h"
#include "outside/qor_core/Memory.h"

namespace Qor {

namespace {

// The channels of an image without alpha in a layout the CPU runtime reads (bytes or floats),
// 0 for any other image.
int channelsWithoutAlpha(ImageCPU::tePixelFormat format) {
    // Formats with alpha fall to the default too, so 0 tells prepareForRender to hand the image to
    // the kernel as it is.
    switch (format) {
    case ImageCPU::PIXEL_FORMAT_RGB8:
    case ImageCPU::PIXEL_FORMAT_RGB32F: return 3;
    case ImageCPU::PIXEL_FORMAT_LUMINANCE8:
    case ImageCPU::PIXEL_FORMAT_LUMINANCE32F: return 1;
    default: return 0;
    }
}

// One row of an image without alpha as four floats a pixel, in a copy in the SIMD layout:
// red, green and blue (luminance in all three) and alpha 1. Floats are copied as bits (the
// lanes are only moved and masked); bytes become b times the float nearest 1/255, as the
// runtime reads them. Destinations of the streaming size take streaming stores.
void opaqueRow(float* out, const uint8_t* in, int32_t width, int channels, bool bytes, bool stream) {
    constexpr float kByteScale = 0.003921569f;
    // _mm_set_epi32 and _mm_set_ps list the lanes from the highest down, so the zero here and the
    // 1.0 below both sit in lane 3, the alpha. The mask leaves that lane all zero bits, which lets
    // the later OR produce exactly 1.0.
    const __m128 rgb = _mm_castsi128_ps(_mm_set_epi32(0, -1, -1, -1));
    const __m128 alpha = _mm_set_ps(1.0f, 0.0f, 0.0f, 0.0f);
    const uint64_t pixelSize = uint64_t(channels) * (bytes ? 1 : 4);
    for (int32_t x = 0; x < width; ++x, in += pixelSize, out += 4) {
        __m128 p;
        if (bytes) {
            uint32_t b = 0;
            // Copies just the pixel's one or three bytes, so nothing is read beyond the row. On
            // little-endian x86 the first byte becomes the lowest and ends in lane 0.
            std::memcpy(&b, in, uint64_t(channels));
            // Repeats the luminance byte in the three low bytes: 0x40 becomes 0x404040. No byte
            // carries into the next, as each product is at most 0xFF.
            if (channels == 1) b *= 0x010101u;
            const __m128i zero = _mm_setzero_si128();
            // Interleaving with zero twice widens the bytes to 16 and then to 32 bits, which gives
            // the non-negative integers that the signed conversion to float expects.
            const __m128i v = _mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(int(b)), zero), zero);
            p = _mm_mul_ps(_mm_cvtepi32_ps(v), _mm_set1_ps(kByteScale));
        } else if (channels == 1) {
            p = _mm_load1_ps(reinterpret_cast<const float*>(in));
        } else if (x + 1 < width) {
            p = _mm_loadu_ps(reinterpret_cast<const float*>(in));  // the fourth float is the next pixel's
        } else {
            // No pixel follows the last one, so a 16-byte load could run past the end of the row.
            // Its 12 bytes go through a local array instead.
            float last[4] = {0.0f, 0.0f, 0.0f, 0.0f};
            std::memcpy(last, in, 12);
            p = _mm_loadu_ps(last);
        }
        p = _mm_or_ps(_mm_and_ps(p, rgb), alpha);
        // Both stores need a 16-byte aligned address. Each pixel advances out by 16 bytes, so it
        // is enough that the row starts aligned. Streaming stores are weakly ordered, and the
        // fence that orders them is in copyOpaqueRows.
        if (stream)
            _mm_stream_ps(out, p);
        else
            _mm_store_ps(out, p);
    }
}

}  // namespace

GlintworkFilterCPU::GlintworkFilterCPU(std::shared_ptr<Kernforge::Kernel> kernel, BackendType backendType)
    : ImageFilter("GlintworkFilterCPU", OUTPUT_PRECISION_8), backendType_(backendType), spKernel_(std::move(kernel)) {
    QOR_CHECK(backendType == BACKEND_VDX, "backendType == BACKEND_VDX");
    QOR_ENFORCE_NOT_NULL(spKernel_);
    initializeWithKernel();
    eInputTargetPlatform_ = TARGET_PLATFORM_CPU;
    eOutputTargetPlatform_ = TARGET_PLATFORM_CPU;
    // The base is constructed with the 8-bit hint. Setting the parameter here makes it agree with
    // outputPrecisionHint(), which returns 32-bit float.
    outputPrecisionHintParameter()->setValue(OUTPUT_PRECISION_32F);
}

// The connectors were created in initializeWithKernel and released from their scoped pointers
// there, so the node deletes them itself.
GlintworkFilterCPU::~GlintworkFilterCPU() {
    for (uint64_t i = 0; i < numberOfImageInputs(); ++i) deleteTagged(imageInput(i));
    deleteTagged(imageOutput());
}

// Builds both sets of functions from spKernel_ and touches neither connectors nor parameters,
// which is why resetKernel can call it alone.
void GlintworkFilterCPU::compile() {
    QOR_CHECK(backendType_ == BACKEND_VDX, "backendType_ == BACKEND_VDX");
    spPerFrameFunctions_ = compileGlintworkPerFrameFunctions(spKernel_);
    spPerPixelFunctions_ = compileGlintworkCPUPerPixelFunctions(spKernel_);
}

void GlintworkFilterCPU::initializeWithKernel() {
    setName(QorString(spKernel_->name().c_str()));
    const Kernforge::KernelInterface& intf = spKernel_->kernelInterface();
    for (const auto& [name, type] : intf.inputMap()) {
        // The scoped pointer owns the connector until addImageInput has returned, so an exception
        // in between does not leak it. The output below is handled the same way.
        ScopedPtr<Tidewire::ConstInput<ImageCPU>> input(QOR_NEW Tidewire::ConstInput<ImageCPU>(QorString(name.c_str()), this));
        addImageInput(input.get());
        input.release();
        spPixelExtentSet()->inputImages[name] = PixelExtentInWorldSpace(1.0f, 1.0f);
    }
    for (const auto& [name, entry] : intf.parameterMap()) {
        GlintworkParameter::ParameterPtr parameter =
            entry.metadata().empty()
                ? GlintworkParameter::constructParameter(QorString(name.c_str()), entry.type(), QorString(""))
                : GlintworkParameter::constructIntervalParameter(QorString(name.c_str()), entry.type(), entry.metadata());
        // The same parameter object goes into two places: parameters_, which is handed to the
        // compiled functions, and the node's own registration.
        parameters_.insert(parameter);
        registerParameter(parameter.get());
    }
    // The node has a single image output, and begin() on the next line may be dereferenced only if
    // the map is not empty.
    QOR_CHECK(intf.outputMap().size() == 1, "intf.outputMap().size()==1");
    const std::string outputName = intf.outputMap().begin()->first;
    ScopedPtr<Tidewire::ConstOutput<ImageCPU>> output(
        QOR_NEW Tidewire::ConstOutput<ImageCPU>(QorString(outputName.c_str()), this));
    setImageOutput(output.get());
    output.release();
    spPixelExtentSet()->outputImages[outputName] = PixelExtentInWorldSpace(1.0f, 1.0f);
    compile();
}

// Refuses a node that already holds a kernel, because initializeWithKernel would add a second set
// of connectors and parameters to the first.
void GlintworkFilterCPU::setKernel(std::shared_ptr<Kernforge::Kernel> kernel) {
    if (spKernel_ != nullptr) throw ParameterException(__FILE__, __LINE__, "Trying to set new kernel on valid GlintworkFilterCPU");
    QOR_ENFORCE_NOT_NULL(kernel);
    spKernel_ = std::move(kernel);
    initializeWithKernel();
}

// Connectors and parameters stay those of the earlier kernel, so the new one must use the same
// names. With another output name, for example, the lookup in getNumChannelsOutput would fail its
// check.
void GlintworkFilterCPU::resetKernel(std::shared_ptr<Kernforge::Kernel> kernel) {
    if (spKernel_ == nullptr)
        throw ParameterException(__FILE__, __LINE__, "Trying to reset kernel on invalid GlintworkFilterCPU");
    QOR_ENFORCE_NOT_NULL(kernel);
    spKernel_ = std::move(kernel);
    compile();
}

uint64_t GlintworkFilterCPU::getNumChannelsOutput() const {
    const Kernforge::KernelInterface& intf = spKernel_->kernelInterface();
    const auto mapEntry = imageOutput() != nullptr ? intf.outputMap().find(std::string(imageOutput()->name().c_str()))
                                                   : intf.outputMap().end();
    QOR_CHECK(mapEntry != intf.outputMap().end(), "mapEntry != intf.outputMap().end()");
    return uint64_t(mapEntry->second.nChannels());
}

void GlintworkFilterCPU::validateDependents() const {
    bool anyDirty = false;
    // The loop goes on after the first dirty parameter because every flag has to be cleared. One
    // left set would cause another evaluation at the next call.
    for (const auto& parameter : parameters_) {
        if (parameter->isDirtyGlintwork()) {
            parameter->setCleanGlintwork();
            anyDirty = true;
        }
    }
    // bDependentsDirty_ starts as true, so the first call evaluates the dependents even when no
    // parameter is dirty.
    if (!anyDirty && !bDependentsDirty_) return;
    QOR_CHECK(backendType_ == BACKEND_VDX, "backendType_ == BACKEND_VDX");
    dependents_.clear();
    spPerFrameFunctions_->evaluateDependents(parameters_, dependents_, spPixelExtentSet());
    bDependentsDirty_ = false;
}

PositionExtentInWorldSpace GlintworkFilterCPU::needed(const PositionExtentInWorldSpace& region, std::string inputName,
                                                      const InputDODMap& inputDODs) const {
    validateDependents();
    QOR_CHECK(backendType_ == BACKEND_VDX, "backendType_ == BACKEND_VDX");
    return spPerFrameFunctions_->needed(region, inputName, inputDODs, parameters_, dependents_, spPixelExtentSet());
}

PositionExtentInWorldSpace GlintworkFilterCPU::changed(const PositionExtentInWorldSpace& region, std::string inputName,
                                                       const InputDODMap& inputDODs) const {
    validateDependents();
    QOR_CHECK(backendType_ == BACKEND_VDX, "backendType_ == BACKEND_VDX");
    return spPerFrameFunctions_->changed(region, inputName, inputDODs, parameters_, dependents_, spPixelExtentSet());
}

PositionExtentInWorldSpace GlintworkFilterCPU::generated(const InputDODMap& inputDODs) const {
    validateDependents();
    QOR_CHECK(backendType_ == BACKEND_VDX, "backendType_ == BACKEND_VDX");
    return spPerFrameFunctions_->generated(inputDODs, parameters_, dependents_, spPixelExtentSet());
}

void GlintworkFilterCPU::prepareForRender() {
    if (preparedForRender()) return;
    // The channel count is stored before the base's set-up runs. After that set-up resultCPU_ must
    // exist, which is checked further down.
    nOutputChannels_ = getNumChannelsOutput();
    ImageFilter::prepareForRender();

    auto imageSet = std::make_shared<Kernforge::CPUInputOutputImageSet>();
    vOpaqueInputs_.clear();
    const Kernforge::KernelInterface& intf = spKernel_->kernelInterface();
    for (uint64_t i = 0; i < numberOfImageInputs(); ++i) {
        auto* pImageInput = dynamic_cast<Tidewire::ConstInput<ImageCPU>*>(imageInput(i));
        QOR_ENFORCE_NOT_NULL(pImageInput);
        QOR_CHECK(pImageInput->dataPointer() != nullptr, "Enforce spData_.get() != NULL");
        const std::string name(pImageInput->name().c_str());
        const ImageCPU* image = pImageInput->dataPointer();
        const auto declared = intf.inputMap().find(name);
        const int without = channelsWithoutAlpha(image->pixelFormat());
        // A copy is made only if the kernel declares more channels than the image has. An RGB8
        // image for a four-channel input is copied (4 > 3), and so is luminance for a
        // three-channel one (3 > 1), but RGB8 for a three-channel input is read directly.
        if (without != 0 && declared != intf.inputMap().end() && int(declared->second.nChannels()) > without) {
            std::shared_ptr<ImageCPU> copy(
                Pixelhost::getBlankSIMDOptimized32FFormat(4, image->extent(), image->pixelExtent(), image->position()),
                QorDeleter(), QorAllocator<int>());
            // The copy has no pixels of the source yet; internalProcess fills it before the output
            // is computed. The image set gets a plain pointer to it, and this entry is what keeps
            // it alive.
            vOpaqueInputs_.push_back({image, copy});
            image = copy.get();
        }
        imageSet->inputImages[name] = image;
    }
    QOR_CHECK(resultCPU_ != nullptr, "resultImage");
    imageSet->outputImages[std::string(imageOutput()->name().c_str())] = resultCPU_.get();
    spImageSet_ = imageSet;
    // Dropping the former set-up first means that an empty output leaves a null pointer here, not
    // the set-up of an earlier run.
    spRuntimeInit_.reset();

    const ExtentInPixelSpace extent = outputPixelRegion_.extent;
    if (extent.isDefined() && extent.width > 0 && extent.height > 0) {
        // Dependents are brought up to date here, before the slices start, since processSlice does
        // not do it and validateDependents changes shared members.
        validateDependents();
        QOR_CHECK(backendType_ == BACKEND_VDX, "backendType_ == BACKEND_VDX");
        spRuntimeInit_ = spPerPixelFunctions_->prepare(
            parameters_, dependents_, spImageSet_,
            PositionExtentInImageSpace(PositionInImageSpace(0, 0), ExtentInImageSpace(extent.width, extent.height)),
            spPerPixelConstants_);
    }
    bPreparedForRender_ = true;
}

void GlintworkFilterCPU::internalProcess() {
    // The destructor does the clean-up on a normal return and on an exception alike. spImageSet_
    // holds plain pointers to the copies, so after this it must not be used until prepareForRender
    // has built a new one.
    struct DropCopies {
        GlintworkFilterCPU& filter;
        ~DropCopies() {
            filter.vOpaqueInputs_.clear();
            filter.bCopyingOpaqueInputs_ = false;
            // A run that stopped in the copies' loop sets up the next one anew.
            filter.bPreparedForRender_ = false;
        }
    } dropCopies{*this};
    prepareForRender();
    if (!vOpaqueInputs_.empty()) {
        QOR_ENFORCE_NOT_NULL(controller());
        bCopyingOpaqueInputs_ = true;
        controller()->processSlices(this);
        // Lowered before the base's processing, or the output's slices would be taken for rows of
        // the copies.
        bCopyingOpaqueInputs_ = false;
    }
    ImageFilter::internalProcess();
}

Tidewire::Node::BlockedRange GlintworkFilterCPU::rangeToProcess() const {
    if (!bCopyingOpaqueInputs_) return ImageFilter::rangeToProcess();
    BlockedRange range{0, 0, 0};
    // The rows of the copies are stacked: copies of 640 by 480 and 320 by 200 give a range of
    // width 640 and height 680.
    for (const OpaqueInput& input : vOpaqueInputs_) {
        range.width = std::max(range.width, uint64_t(input.copy->extent().width));
        range.height += uint64_t(input.copy->extent().height);
    }
    return range;
}

void GlintworkFilterCPU::copyOpaqueRows(uint64_t begin, uint64_t end) {
    uint64_t first = 0;
    for (const OpaqueInput& input : vOpaqueInputs_) {
        const ImageCPU& source = *input.source;
        ImageCPU& copy = *input.copy;
        const uint64_t rows = uint64_t(copy.extent().height);
        // Cuts the slice down to the rows of this copy, where first is the copy's first row in the
        // common count. With copies of 480 and 200 rows, slice 400 to 600 takes rows 400 to 479 of
        // the first copy and then, with first at 480, rows 0 to 119 of the second. For a copy
        // outside the slice, from is not below to and the loop does nothing.
        const uint64_t from = std::max(begin, first), to = std::min(end, first + rows);
        const int channels = channelsWithoutAlpha(source.pixelFormat());
        const bool bytes = channelSizeBits(source.pixelFormat()) == 8;
        // The size of the whole copy decides, not that of the slice, so every slice of one copy
        // uses the same kind of store.
        const bool stream = copy.byteSize() >= Pixelhost::streamingStoreBytes();
        for (uint64_t row = from; row < to; ++row) {
            const uint64_t y = row - first;
            opaqueRow(reinterpret_cast<float*>(copy.pixels() + y * copy.rowStride()),
                      source.pixels() + y * source.rowStride(), copy.extent().width, channels, bytes, stream);
        }
        // Streamed rows are seen by the threads that read them in the next loop.
        if (stream && from < to) _mm_sfence();
        first += rows;
    }
}

void GlintworkFilterCPU::processSlice(uint64_t begin, uint64_t end) {
    if (bCopyingOpaqueInputs_) {
        copyOpaqueRows(begin, end);
        return;
    }
    // Rows count from the top of the output, as in the region given to prepare, and a slice spans
    // the full width.
    const PositionExtentInImageSpace region(PositionInImageSpace(0, int32_t(begin)),
                                            ExtentInImageSpace(outputPixelRegion_.extent.width, int32_t(end - begin)));
    QOR_CHECK(backendType_ == BACKEND_VDX, "backendType_ == BACKEND_VDX");
    // An output without columns has no run set-up and nothing to compute.
    if (region.extent.width <= 0 || region.extent.height <= 0) return;
    // The set-up is null only for an empty output, and slices of such an output have already
    // returned.
    QOR_ENFORCE_NOT_NULL(spRuntimeInit_);
    spRuntimeInit_->run(spImageSet_, region);
}

}  // namespace Qor
