#include "framework/sievelet/glintwork/GlintworkFilterCPU.h"

#include <cstring>

#include "framework/kernforge/glintwork/GlintworkParameter.h"
#include "framework/pixelhost/SIMDOptimizedFormat.h"
#include "framework/tidewire/TypedConnectors.h"
#include "outside/qor_core/Exceptions.h"
#include "outside/qor_core/Memory.h"

namespace Qor {

namespace {

// The channels of an image without alpha in a layout the CPU runtime reads (bytes or floats),
// 0 for any other image.
int channelsWithoutAlpha(ImageCPU::tePixelFormat format) {
    switch (format) {
    case ImageCPU::PIXEL_FORMAT_RGB8:
    case ImageCPU::PIXEL_FORMAT_RGB32F: return 3;
    case ImageCPU::PIXEL_FORMAT_LUMINANCE8:
    case ImageCPU::PIXEL_FORMAT_LUMINANCE32F: return 1;
    default: return 0;
    }
}

// A four-channel float copy in the SIMD layout of an image without alpha: red, green and blue
// (luminance in all three) and alpha 1. Bytes become b times the float nearest 1/255, as the
// runtime reads them.
std::shared_ptr<const ImageCPU> opaqueCopy(const ImageCPU& image) {
    const int channels = channelsWithoutAlpha(image.pixelFormat());
    const bool bytes = channelSizeBits(image.pixelFormat()) == 8;
    const uint64_t pixelSize = pixelSizeBytes(image.pixelFormat());
    const ExtentInPixelSpace extent = image.extent();
    std::shared_ptr<ImageCPU> copy(
        Pixelhost::getBlankSIMDOptimized32FFormat(4, extent, image.pixelExtent(), image.position()), QorDeleter(),
        QorAllocator<int>());
    constexpr float kByteScale = 0.003921569f;
    for (int32_t y = 0; y < extent.height; ++y) {
        const uint8_t* in = image.pixels() + uint64_t(y) * image.rowStride();
        auto* out = reinterpret_cast<float*>(copy->pixels() + uint64_t(y) * copy->rowStride());
        for (int32_t x = 0; x < extent.width; ++x, in += pixelSize, out += 4) {
            for (int c = 0; c < 3; ++c) {
                const int from = channels == 1 ? 0 : c;
                if (bytes) {
                    out[c] = float(in[from]) * kByteScale;
                } else {
                    std::memcpy(&out[c], in + 4 * from, sizeof(float));
                }
            }
            out[3] = 1.0f;
        }
    }
    return copy;
}

}  // namespace

GlintworkFilterCPU::GlintworkFilterCPU(std::shared_ptr<Kernforge::Kernel> kernel, BackendType backendType)
    : ImageFilter("GlintworkFilterCPU", OUTPUT_PRECISION_8), backendType_(backendType), spKernel_(std::move(kernel)) {
    QOR_CHECK(backendType == BACKEND_VDX, "backendType == BACKEND_VDX");
    QOR_ENFORCE_NOT_NULL(spKernel_);
    initializeWithKernel();
    eInputTargetPlatform_ = TARGET_PLATFORM_CPU;
    eOutputTargetPlatform_ = TARGET_PLATFORM_CPU;
    outputPrecisionHintParameter()->setValue(OUTPUT_PRECISION_32F);
}

GlintworkFilterCPU::~GlintworkFilterCPU() {
    for (uint64_t i = 0; i < numberOfImageInputs(); ++i) deleteTagged(imageInput(i));
    deleteTagged(imageOutput());
}

void GlintworkFilterCPU::compile() {
    QOR_CHECK(backendType_ == BACKEND_VDX, "backendType_ == BACKEND_VDX");
    spPerFrameFunctions_ = compileGlintworkPerFrameFunctions(spKernel_);
    spPerPixelFunctions_ = compileGlintworkCPUPerPixelFunctions(spKernel_);
}

void GlintworkFilterCPU::initializeWithKernel() {
    setName(QorString(spKernel_->name().c_str()));
    const Kernforge::KernelInterface& intf = spKernel_->kernelInterface();
    for (const auto& [name, type] : intf.inputMap()) {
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
        parameters_.insert(parameter);
        registerParameter(parameter.get());
    }
    QOR_CHECK(intf.outputMap().size() == 1, "intf.outputMap().size()==1");
    const std::string outputName = intf.outputMap().begin()->first;
    ScopedPtr<Tidewire::ConstOutput<ImageCPU>> output(
        QOR_NEW Tidewire::ConstOutput<ImageCPU>(QorString(outputName.c_str()), this));
    setImageOutput(output.get());
    output.release();
    spPixelExtentSet()->outputImages[outputName] = PixelExtentInWorldSpace(1.0f, 1.0f);
    compile();
}

void GlintworkFilterCPU::setKernel(std::shared_ptr<Kernforge::Kernel> kernel) {
    if (spKernel_ != nullptr) throw ParameterException(__FILE__, __LINE__, "Trying to set new kernel on valid GlintworkFilterCPU");
    QOR_ENFORCE_NOT_NULL(kernel);
    spKernel_ = std::move(kernel);
    initializeWithKernel();
}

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
    for (const auto& parameter : parameters_) {
        if (parameter->isDirtyGlintwork()) {
            parameter->setCleanGlintwork();
            anyDirty = true;
        }
    }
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
        if (without != 0 && declared != intf.inputMap().end() && int(declared->second.nChannels()) > without) {
            vOpaqueInputs_.push_back(opaqueCopy(*image));
            image = vOpaqueInputs_.back().get();
        }
        imageSet->inputImages[name] = image;
    }
    QOR_CHECK(resultCPU_ != nullptr, "resultImage");
    imageSet->outputImages[std::string(imageOutput()->name().c_str())] = resultCPU_.get();
    spImageSet_ = imageSet;
    spRuntimeInit_.reset();

    const ExtentInPixelSpace extent = outputPixelRegion_.extent;
    if (extent.isDefined() && extent.width > 0 && extent.height > 0) {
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
    struct DropCopies {
        GlintworkFilterCPU& filter;
        ~DropCopies() { filter.vOpaqueInputs_.clear(); }
    } dropCopies{*this};
    ImageFilter::internalProcess();
}

void GlintworkFilterCPU::processSlice(uint64_t begin, uint64_t end) {
    const PositionExtentInImageSpace region(PositionInImageSpace(0, int32_t(begin)),
                                            ExtentInImageSpace(outputPixelRegion_.extent.width, int32_t(end - begin)));
    QOR_CHECK(backendType_ == BACKEND_VDX, "backendType_ == BACKEND_VDX");
    // An output without columns has no run set-up and nothing to compute.
    if (region.extent.width <= 0 || region.extent.height <= 0) return;
    QOR_ENFORCE_NOT_NULL(spRuntimeInit_);
    spRuntimeInit_->run(spImageSet_, region);
}

}  // namespace Qor
