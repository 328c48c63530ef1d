/*
 * Blends a source image over a backdrop by routing both through one kernel node picked from a
 * prebuilt list. The constructor does the expensive work once: it compiles a shared function
 * library, then one kernel per mode name, and puts the resulting nodes into the inner graph
 * without links. Before each run preProcess turns the two parameters "blendModeType" and
 * "blendModeConfig" into a list position and relinks the proxies around that node, and
 * internalProcess then runs the inner graph. The name list, the enum values and the node list
 * share one numbering, so they must change together.
 */
#include "framework/sievelet/filters/BlendModeFilter.h"

#include <type_traits>

#include "framework/kernforge/KernelFrontEndCompiler.h"
#include "framework/kernforge/LibraryFrontEndCompiler.h"
#include "framework/sievelet/filters/CompoundScaffolding.h"
#include "framework/sievelet/kernels/BlendModeHarness.h"
#include "framework/sievelet/kernels/KernelTexts.h"
#include "framework/tidewire/Connector.h"
#include "framework/tidewire/ParameterInput.h"
#include "outside/qor_core/Exceptions.h"

namespace Qor::Tidewire {
// These definitions match the extern template declarations in the header. Without them, code that
// includes the header would refer to members that no object file provides.
template class Parameter<BlendModeVector>;
template class InputTemplate<BlendModeVector>;
template class ConstInput<BlendModeVector>;
template class ParameterInput<BlendModeVector>;
}  // namespace Qor::Tidewire

namespace Qor {

// A scoped enum has no implicit conversion to an integer, so the cast is what lets a mode be
// streamed; multiply prints as 4.
std::ostream& operator<<(std::ostream& os, BlendMode mode) { return os << static_cast<int32_t>(mode); }

// The order is binding: position n must hold the name of the BlendMode with value n, because the
// constructor builds the nodes in this order and preProcess picks them by enum value. Each name is
// also pasted into kernel text, so its spelling must match a library function.
std::vector<std::string> getBlendModeStringVector() {
    return {"none",       "normal",       "dissolve",  "darken",    "multiply",  "colorBurn",   "linearBurn",
            "darkerColor", "lighten",     "screen",    "colorDodge", "linearDodge", "lighterColor", "overlay",
            "softLight",  "hardLight",    "difference", "exclusion", "hue",       "saturation",  "color",
            "luminosity", "vividLight",   "linearLight", "pinLight", "hardMix",   "add",         "stencilAlpha",
            "stencilLuma", "silhouetteAlpha", "silhouetteLuma", "luminescentPremultiply", "alphaAdd", "cwDifference"};
}

// This order differs from the enum order and gives "blendModeType" its default meaning. Type 2
// selects add, whose enum value is 26, while type 4 selects dissolve, whose value is 2. Nine
// modes, linearBurn and hardMix among them, are not in this list and can be reached only through
// another "blendModeConfig".
BlendModeVector getBlendModeVector() {
    using B = BlendMode;
    return {B::none,       B::normal,      B::add,        B::multiply,        B::dissolve,
            B::screen,     B::overlay,     B::softLight,  B::hardLight,       B::darken,
            B::lighten,    B::difference,  B::hue,        B::saturation,      B::color,
            B::luminosity, B::colorDodge,  B::colorBurn,  B::exclusion,       B::stencilAlpha,
            B::stencilLuma, B::silhouetteAlpha, B::silhouetteLuma, B::luminescentPremultiply, B::alphaAdd};
}

namespace {

// The test is resolved at compile time and the branch not taken is discarded, so the backend
// argument concerns the CPU class alone. The result is a raw pointer that the caller has to take
// over; the constructor puts it straight into an owning pointer.
template <typename KernelNode>
ImageFilter* newKernelNode(std::shared_ptr<Kernforge::Kernel> kernel) {
    if constexpr (std::is_same_v<KernelNode, GlintworkFilterCPU>)
        return QOR_NEW GlintworkFilterCPU(std::move(kernel), GlintworkFilterCPU::BACKEND_VDX);
    else
        return QOR_NEW KernelNode(std::move(kernel));
}

}  // namespace

template <typename KernelNode, typename Image, TargetPlatform ePlatform>
BlendModeFilter<KernelNode, Image, ePlatform>::BlendModeFilter()
    : ImageFilter("CompoundBlendMode", OUTPUT_PRECISION_UNSPECIFIED),
      backdropProxy_(QorString("BackdropImage"), this),
      sourceProxy_(QorString("SourceImage"), this),
      outputProxy_(QorString("BlendedImage"), this) {
    // The filter's outer connectors are the proxies' own connectors, so outside links end directly
    // at the edge of the inner graph and stay untouched by the choice of mode.
    addImageInput(&sourceProxy_.proxyInput());
    addImageInput(&backdropProxy_.proxyInput());
    setImageOutput(&outputProxy_.proxyOutput());

    // Type 0 with the default list gives none.
    spBlendModeType_ = Tidewire::Parameter<int>::create(0, QorString("blendModeType"));
    spCompositeResult_ = Tidewire::IntervalParameter<int>::create(2, 0, 2, QorString("compositeResult"));
    spBlendModeConfig_ = Tidewire::Parameter<BlendModeVector>::create(getBlendModeVector(), QorString("blendModeConfig"));
    registerParameter(spBlendModeType_.get());
    registerParameter(spCompositeResult_.get());
    registerParameter(spBlendModeConfig_.get());

    // The library is compiled once and shared by every harness compilation below.
    Kernforge::LibraryFrontEndCompiler libraryCompiler({std::string(Sievelet::KernelTexts::LqBlendModes)}, {});
    std::shared_ptr<Kernforge::FunctionLibrary> pFunctionLibrary = libraryCompiler.functionLibrary();
    QOR_CHECK(pFunctionLibrary != nullptr && pFunctionLibrary->errorsAndWarnings().size() == 0,
              "pFunctionLibrary->errorsAndWarnings().size() == 0");

    for (const std::string& name : getBlendModeStringVector()) {
        // The mode name is the only part that differs between the harness texts, so each kernel
        // has the same inputs and parameters, which preProcess relies on when it links and sets
        // them by name.
        const std::string text = std::string(blendModeHarnessPrefix_) + name + blendModeHarnessPostfix_;
        Kernforge::KernelFrontEndCompiler compiler(text, pFunctionLibrary, {});
        // Exactly one kernel is required, which also makes the front() call below valid.
        QOR_CHECK(compiler.kernels().size() == 1, "compiler.kernels().size() == 1");
        std::shared_ptr<Kernforge::Kernel> pKernel = compiler.kernels().front();
        // Warnings count as failures here, just as they do for the library.
        QOR_CHECK(pKernel->errorsAndWarnings().size() == 0, "pKernel->errorsAndWarnings().size() == 0");
        blendModeList_.emplace_back(newKernelNode<KernelNode>(std::move(pKernel)));
    }
    QOR_CHECK(!blendModeList_.empty(), "!blendModeList_.empty()");

    // The inner graph once every node exists: a failed compile leaves no node behind in it.
    addNode(&sourceProxy_);
    addNode(&backdropProxy_);
    addNode(&outputProxy_);
    // The nodes join the graph unlinked; the first preProcess makes the first links.
    for (auto& node : blendModeList_) addNode(node.get());
    plantMasterTree(outputProxy_);

    eInputTargetPlatform_ = ePlatform;
    eOutputTargetPlatform_ = ePlatform;
}

// The nodes are members and so are destroyed before the base classes. They have to be taken out of
// the inner graph here, while they still exist.
template <typename KernelNode, typename Image, TargetPlatform ePlatform>
BlendModeFilter<KernelNode, Image, ePlatform>::~BlendModeFilter() {
    for (auto& node : blendModeList_)
        if (node) removeNode(node.get());
}

// For the GPU image class the inner controller receives the outer context before the base class
// stores the controller. In the CPU instances the condition is false at compile time and the
// hand-over is not generated.
template <typename KernelNode, typename Image, TargetPlatform ePlatform>
void BlendModeFilter<KernelNode, Image, ePlatform>::setController(Tidewire::Controller& controller) {
    if constexpr (std::is_same_v<Image, ImageGPU>) handOverContextGPU(controller, GetController());
    Node::setController(controller);
}

// The input name is ignored, so source and backdrop are asked for the same region.
template <typename KernelNode, typename Image, TargetPlatform ePlatform>
PositionExtentInWorldSpace BlendModeFilter<KernelNode, Image, ePlatform>::needed(const PositionExtentInWorldSpace& region,
                                                                                 std::string, const InputDODMap&) const {
    return passThroughRegion(region);
}

template <typename KernelNode, typename Image, TargetPlatform ePlatform>
PositionExtentInWorldSpace BlendModeFilter<KernelNode, Image, ePlatform>::changed(const PositionExtentInWorldSpace& region,
                                                                                  std::string, const InputDODMap&) const {
    return passThroughRegion(region);
}

// A negative value becomes a very large unsigned number and fails the same bound check as one that
// is too high. The returned pointer stays owned by the list.
template <typename KernelNode, typename Image, TargetPlatform ePlatform>
ImageFilter* BlendModeFilter<KernelNode, Image, ePlatform>::modeNode(BlendMode mode) const {
    const auto code = static_cast<uint32_t>(mode);
    return code < blendModeList_.size() ? blendModeList_[code].get() : nullptr;
}

// Two lookups lead to the node: type 3 gives config[3], which is multiply by default, and its
// value 4 gives blendModeList_[4].
template <typename KernelNode, typename Image, TargetPlatform ePlatform>
void BlendModeFilter<KernelNode, Image, ePlatform>::preProcess() {
    Node::preProcess();
    // Both indices are checked before the previous node loses its links.
    const BlendModeVector& config = spBlendModeConfig_->value();
    const int type = spBlendModeType_->value();
    // The unsigned cast lets one comparison reject negative types too, since -1 turns into
    // 4294967295. An empty list rejects every type.
    QOR_CHECK(static_cast<unsigned int>(type) < config.size(),
              "static_cast<unsigned int>(blendModeType) < blendModeConfig.size()");
    const auto code = static_cast<uint32_t>(config[static_cast<std::size_t>(type)]);
    // The list is a parameter and may hold values outside the enum, so its entry needs a check of
    // its own.
    QOR_CHECK(code < blendModeList_.size(), "static_cast<unsigned int>(blendMode) < blendModeList_.size()");
    ImageFilter& node = *blendModeList_[code];
    // The parameter exists on every harness kernel; checked before the relink as well.
    setInnerParameter<int>(node, "compositeResult", spCompositeResult_->value());

    // The relink happens on every run, even when the mode is unchanged, so no record of the
    // earlier links is needed.
    sourceProxy_.disconnect();
    backdropProxy_.disconnect();
    outputProxy_.disconnect();
    pSelected_ = &node;
    Tidewire::Connect(sourceProxy_.proxyOutput(), *node.imageInput(QorString("source")));
    Tidewire::Connect(backdropProxy_.proxyOutput(), *node.imageInput(QorString("backDrop")));
    Tidewire::Connect(*node.imageOutput(), outputProxy_.proxyInput());
}

// The qualified call with a region selects the base class overload that runs the inner graph, not
// this override.
template <typename KernelNode, typename Image, TargetPlatform ePlatform>
void BlendModeFilter<KernelNode, Image, ePlatform>::internalProcess() {
    CompoundFilterBase::internalProcess(regionOfInterest());
}

template class BlendModeFilter<GlintworkFilterGPU, ImageGPU, TARGET_PLATFORM_GPU>;
template class BlendModeFilter<GlintworkFilterCPU, ImageCPU, TARGET_PLATFORM_CPU>;
// Differs from the instance above only in the target platform given to the connectors; the factory
// below does not create it.
template class BlendModeFilter<GlintworkFilterCPU, ImageCPU, TARGET_PLATFORM_GPU>;

// The node is created with QOR_NEW and not kept here, so the caller takes it over.
Tidewire::Node* createBlendModeFilter(Tidewire::NodeTargetType target) {
    if (target == Tidewire::eNodeTargetGPU) return QOR_NEW BlendModeFilterGPU();
    return QOR_NEW BlendModeFilterCPU();
}

}  // namespace Qor
