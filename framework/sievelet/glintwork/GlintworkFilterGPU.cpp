/*
 * Draws one compiled kernel through the GLSL runtime. Construction compiles the kernel, refuses it
 * if it would not run in hardware, and then builds connectors and parameters from its interface.
 * Region questions go to the per-frame functions, with dependent parameters re-evaluated first
 * when something has changed. A render collects the input images, works out the output's format
 * and pixel rectangle, and draws either into an image already bound to the output or into a new
 * one that the output then receives.
 */
#include "framework/sievelet/glintwork/GlintworkFilterGPU.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "framework/kernforge/backend_glsl/GLSLPerPixelFunctionsBackEndCompiler.h"
#include "framework/kernforge/glintwork/GlintworkParameter.h"
#include "framework/loomrun/controllers/LoomrunController.h"
#include "framework/pixelhost/ImageGPU.h"
#include "framework/tidewire/TypedConnectors.h"
#include "outside/qor_core/Exceptions.h"
#include "outside/qor_core/Memory.h"
#include "outside/qor_ogl/ExtensionQuery.h"

namespace Qor {

GlintworkFilterGPU::GlintworkFilterGPU(std::shared_ptr<Kernforge::Kernel> kernel)
    : ImageFilter("QuentaFilterGPU", OUTPUT_PRECISION_UNSPECIFIED), spKernel_(std::move(kernel)) {
    eInputTargetPlatform_ = TARGET_PLATFORM_GPU;
    eOutputTargetPlatform_ = TARGET_PLATFORM_GPU;
    QOR_ENFORCE_NOT_NULL(spKernel_);
    initializeWithKernel();
}

// Leaves the node without a kernel; a derived class supplies it through setKernel. Until then
// willRunInHardware returns false, and the region functions and internalProcess stop at their null
// checks.
GlintworkFilterGPU::GlintworkFilterGPU(const char* name) : ImageFilter(name, OUTPUT_PRECISION_UNSPECIFIED) {
    eInputTargetPlatform_ = TARGET_PLATFORM_GPU;
    eOutputTargetPlatform_ = TARGET_PLATFORM_GPU;
}

// Connectors are released from their scoped pointers in initializeWithKernel, so deleting them
// falls to the node.
GlintworkFilterGPU::~GlintworkFilterGPU() {
    for (uint64_t i = 0; i < numberOfImageInputs(); ++i) deleteTagged(imageInput(i));
    deleteTagged(imageOutput());
}

void GlintworkFilterGPU::compile() {
    spPerFrameFunctions_ = compileGlintworkPerFrameFunctions(spKernel_);
    {
        // The block ends the compiler's life as soon as its result has been fetched; the shared
        // pointer keeps the compiled functions.
        Kernforge::GLSLPerPixelFunctionsBackEndCompiler compiler(spKernel_);
        spGLSLFunctions_ = compiler.perPixelCompiledFunctions();
    }
    // The runtime is tied to the functions it was built from, so each compilation needs a new one,
    // made after spGLSLFunctions_ is replaced.
    spGLSLRuntime_ = std::make_shared<Kernforge::GLSLPerPixelRuntime>(spGLSLFunctions_);
}

void GlintworkFilterGPU::initializeWithKernel() {
    // Compiling has to come first: without spGLSLFunctions_ the hardware test below returns false
    // and every kernel would be refused. The test in turn comes before the connectors, so a
    // refused kernel leaves none behind.
    compile();
    setName(QorString(spKernel_->name().c_str()));
    if (!willRunInHardware()) QOR_THROW("willRunInHardware()");

    const Kernforge::KernelInterface& intf = spKernel_->kernelInterface();
    for (const auto& [name, type] : intf.inputMap()) {
        // Owned by the scoped pointer until the node has taken it, so a throw from addImageInput
        // frees the connector.
        ScopedPtr<Tidewire::ConstInput<ImageGPU>> input(QOR_NEW Tidewire::ConstInput<ImageGPU>(QorString(name.c_str()), this));
        addImageInput(input.get());
        input.release();
        spPixelExtentSet()->inputImages[name] = PixelExtentInWorldSpace(1.0f, 1.0f);
    }
    for (const auto& [name, entry] : intf.parameterMap()) {
        // Parameters with metadata become interval parameters built from it; the others are plain
        // ones.
        GlintworkParameter::ParameterPtr parameter =
            entry.metadata().empty()
                ? GlintworkParameter::constructParameter(QorString(name.c_str()), entry.type(), QorString(""))
                : GlintworkParameter::constructIntervalParameter(QorString(name.c_str()), entry.type(), entry.metadata());
        parameters_.insert(parameter);
        registerParameter(parameter.get());
    }
    // Exactly one output is required, since the node has one output connector and takes its name
    // from the first map entry.
    QOR_CHECK(intf.outputMap().size() == 1, "intf.outputMap().size()==1");
    const std::string outputName = intf.outputMap().begin()->first;
    ScopedPtr<Tidewire::ConstOutput<ImageGPU>> output(
        QOR_NEW Tidewire::ConstOutput<ImageGPU>(QorString(outputName.c_str()), this));
    setImageOutput(output.get());
    output.release();
    spPixelExtentSet()->outputImages[outputName] = PixelExtentInWorldSpace(1.0f, 1.0f);
}

// Works only on a node without a kernel, because the set-up adds connectors and parameters and
// would double those already there.
void GlintworkFilterGPU::setKernel(std::shared_ptr<Kernforge::Kernel> kernel) {
    if (spKernel_ != nullptr) throw ParameterException(__FILE__, __LINE__, "Trying to set new kernel on valid QuentaFilterGPU");
    QOR_ENFORCE_NOT_NULL(kernel);
    spKernel_ = std::move(kernel);
    initializeWithKernel();
}

// Recompiles but keeps connectors and parameters, so the new kernel needs the same input, output
// and parameter names. internalProcess looks the output up in the kernel by the connector's name
// and fails its check if it is gone.
void GlintworkFilterGPU::resetKernel(std::shared_ptr<Kernforge::Kernel> kernel) {
    if (spKernel_ == nullptr)
        throw ParameterException(__FILE__, __LINE__, "Trying to reset kernel on invalid QuentaFilterGPU");
    QOR_ENFORCE_NOT_NULL(kernel);
    spKernel_ = std::move(kernel);
    compile();
}

bool GlintworkFilterGPU::willRunInHardware() {
    if (spGLSLFunctions_ == nullptr) return false;
    // Asks a temporary runtime made from the compiled functions, so the answer does not depend on
    // spGLSLRuntime_ being set.
    Kernforge::GLSLPerPixelRuntime runtime(spGLSLFunctions_);
    return runtime.willRunInHardware();
}

// Recomputes the dependents only if a parameter changed or none were computed yet. It is const so
// that the region queries can call it, hence the mutable members. All dirty flags are cleared in
// the one pass, so several changes cost a single evaluation.
void GlintworkFilterGPU::validateDependents() const {
    bool anyDirty = false;
    for (const auto& parameter : parameters_) {
        if (parameter->isDirtyGlintwork()) {
            parameter->setCleanGlintwork();
            anyDirty = true;
        }
    }
    if (!anyDirty && !bDependentsDirty_) return;
    dependents_.clear();
    spPerFrameFunctions_->evaluateDependents(parameters_, dependents_, spPixelExtentSet());
    bDependentsDirty_ = false;
}

PositionExtentInWorldSpace GlintworkFilterGPU::needed(const PositionExtentInWorldSpace& region, std::string inputName,
                                                      const InputDODMap& inputDODs) const {
    QOR_ENFORCE_NOT_NULL(spPerFrameFunctions_);
    validateDependents();
    return spPerFrameFunctions_->needed(region, inputName, inputDODs, parameters_, dependents_, spPixelExtentSet());
}

PositionExtentInWorldSpace GlintworkFilterGPU::changed(const PositionExtentInWorldSpace& region, std::string inputName,
                                                       const InputDODMap& inputDODs) const {
    QOR_ENFORCE_NOT_NULL(spPerFrameFunctions_);
    validateDependents();
    return spPerFrameFunctions_->changed(region, inputName, inputDODs, parameters_, dependents_, spPixelExtentSet());
}

PositionExtentInWorldSpace GlintworkFilterGPU::generated(const InputDODMap& inputDODs) const {
    QOR_ENFORCE_NOT_NULL(spPerFrameFunctions_);
    validateDependents();
    return spPerFrameFunctions_->generated(inputDODs, parameters_, dependents_, spPixelExtentSet());
}

namespace {

// Picks between three and four channels only; the caller has already raised smaller counts to 3.
// Half floats become 32-bit floats where the extension is not supported, and a hint other than the
// two listed gives 8 bits a channel.
ImageGPU::tePixelFormat outputFormat(ImageFilter::teOutputPrecisionHint hint, uint64_t channels) {
    if (channels > 4)
        QOR_THROW(std::string("Not implemented: ") +
                  "Only 1/2/3/4 channels supported in GlintworkFilterGPU::internalProcess()");
    const bool four = channels == 4;
    switch (hint) {
    case ImageFilter::OUTPUT_PRECISION_16:
        return four ? ImageGPU::PIXEL_FORMAT_RGBA16 : ImageGPU::PIXEL_FORMAT_RGB16;
    case ImageFilter::OUTPUT_PRECISION_16F:
        if (OGL::ExtensionQuery::Instance().supports16BitFloat())
            return four ? ImageGPU::PIXEL_FORMAT_RGBA16F : ImageGPU::PIXEL_FORMAT_RGB16F;
        return four ? ImageGPU::PIXEL_FORMAT_RGBA32F : ImageGPU::PIXEL_FORMAT_RGB32F;
    default:
        return four ? ImageGPU::PIXEL_FORMAT_RGBA8 : ImageGPU::PIXEL_FORMAT_RGB8;
    }
}

}  // namespace

void GlintworkFilterGPU::internalProcess() {
    QOR_ENFORCE_NOT_NULL(spKernel_);
    auto imageSet = std::make_shared<Kernforge::GPUInputOutputImageSet>();
    PixelExtentInWorldSpace outputPixelExtent(1.0f, 1.0f);

    for (uint64_t i = 0; i < numberOfImageInputs(); ++i) {
        auto* pImageInput = dynamic_cast<Tidewire::ConstInput<ImageGPU>*>(imageInput(i));
        QOR_ENFORCE_NOT_NULL(pImageInput);
        QOR_CHECK(pImageInput->dataPointer() != nullptr, "Enforce spData_.get() != NULL");
        imageSet->inputImageMap[std::string(pImageInput->name().c_str())] = pImageInput->dataPointer();
    }

    auto* pOutput = dynamic_cast<Tidewire::ConstOutput<ImageGPU>*>(imageOutput());
    QOR_ENFORCE_NOT_NULL(pOutput);
    const std::string outputName(pOutput->name().c_str());
    const Kernforge::KernelInterface& intf = spKernel_->kernelInterface();
    const auto mapEntry = intf.outputMap().find(outputName);
    QOR_CHECK(mapEntry != intf.outputMap().end(), "mapEntry != intf.outputMap().end()");
    // A kernel with one or two output channels is drawn into a three-channel image. Four channels
    // select the RGBA formats, and five make outputFormat throw.
    const uint64_t channels = std::max<uint64_t>(mapEntry->second.nChannels(), 3);
    const ImageGPU::tePixelFormat format = outputFormat(outputPrecisionHintParameter()->value(), channels);

    {
        const auto& outputs = spPixelExtentSet()->outputImages;
        const auto it = outputs.find(outputName);
        if (it != outputs.end()) outputPixelExtent = it->second;
    }
    const PositionExtentInWorldSpace outRect = computeRegionParameter()->value();
    // An infinite region has no pixel size to allocate, so it is rejected before the conversion.
    QOR_CHECK(!outRect.isInfinite(), "!outRect.isInfinite()");
    PositionExtentInPixelSpace pixelRect;
    if (outRect.extent().isDefined()) {
        pixelRect = worldToPixelSpace(outRect, outputPixelExtent);
    } else {
        // A region with a position but no defined extent becomes an empty rectangle at that
        // position. floor rounds towards minus infinity where a bare cast would cut towards zero:
        // (2.7, -0.5) gives (2, -1), not (2, 0).
        pixelRect = PositionExtentInPixelSpace(PositionInPixelSpace(int32_t(std::floor(outRect.position().x)),
                                                                    int32_t(std::floor(outRect.position().y))),
                                               ExtentInPixelSpace(0, 0));
    }

    ImageGPU* pImage = nullptr;
    ScopedPtr<ImageGPU> fresh;
    // A bound output brings its own image, which is drawn into as it is: the format chosen above
    // applies only to a new image. A new one stays owned by fresh, so an exception during the draw
    // frees it.
    if (pOutput->bound()) {
        pImage = static_cast<ImageGPU*>(pOutput->data());
        QOR_ENFORCE_NOT_NULL(pImage);
    } else {
        if (!pixelRect.extent.isDefined()) pixelRect.extent = ExtentInPixelSpace(0, 0);
        fresh.reset(QOR_NEW ImageGPU(pixelRect, format, outputPixelExtent, false));
        pImage = fresh.get();
    }
    imageSet->outputImageMap[outputName] = pImage;

    // An empty rectangle skips the draw and needs no controller or framebuffer, yet the output
    // still receives its empty image below.
    if (pixelRect.extent.isDefined() && pixelRect.extent.width > 0 && pixelRect.extent.height > 0) {
        LoomrunController* controller = loomrunController();
        QOR_ENFORCE_NOT_NULL(controller);
        imageSet->framebuffer = controller->framebuffer();
        // The runtime gets dependents_ as it stands, so it must be current before the run.
        validateDependents();
        spGLSLRuntime_->run(parameters_, dependents_, imageSet);
    }
    // Handed over only after the draw has finished; release() gives up the ownership held here.
    if (!pOutput->bound()) pOutput->setData(fresh.release());
}

}  // namespace Qor
