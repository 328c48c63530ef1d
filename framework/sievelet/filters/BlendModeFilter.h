// The blend-mode filter: blends "SourceImage" over "BackdropImage" with one of 34 blend modes.
// At construction it compiles the blend-mode function library (the later LqBlendModes) and one
// harness kernel per mode, and keeps one kernel node per mode in its inner graph; before every
// run it links the node of the selected mode between the input proxies and the output proxy.
// "blendModeType" indexes "blendModeConfig", a list of BlendMode values (by default the
// 25-entry list of getBlendModeVector). Three instances: GPU, CPU (images on the CPU, target
// platform 1) and CPU with target platform 0 (the inner blend of the CPU Perlin noise filter).
// The CPU instances keep the compound base of the image graph; their inner controller has no
// OpenGL context and makes no GL call.
#pragma once

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "framework/loomrun/nodes/CompoundFilterBase.h"
#include "framework/loomrun/nodes/ConstImageInputProxy.h"
#include "framework/loomrun/nodes/ConstImageOutputProxy.h"
#include "framework/loomrun/nodes/ImageFilter.h"
#include "framework/pixelhost/ImageCPU.h"
#include "framework/pixelhost/ImageGPU.h"
#include "framework/sievelet/glintwork/GlintworkFilterCPU.h"
#include "framework/sievelet/glintwork/GlintworkFilterGPU.h"
#include "framework/tidewire/IntervalParameter.h"
#include "framework/tidewire/Parameter.h"
#include "outside/qor_core/Memory.h"

namespace Qor {

// The blend modes; a value is the position of the mode's name in getBlendModeStringVector, and
// the name is that of the library function the harness calls.
enum class BlendMode : int32_t {
    none = 0,
    normal,
    dissolve,
    darken,
    multiply,
    colorBurn,
    linearBurn,
    darkerColor,
    lighten,
    screen,
    colorDodge,
    linearDodge,
    lighterColor,
    overlay,
    softLight,
    hardLight,
    difference,
    exclusion,
    hue,
    saturation,
    color,
    luminosity,
    vividLight,
    linearLight,
    pinLight,
    hardMix,
    add,
    stencilAlpha,
    stencilLuma,
    silhouetteAlpha,
    silhouetteLuma,
    luminescentPremultiply,
    alphaAdd,
    cwDifference,
};
constexpr std::size_t kNumberOfBlendModes = 34;

// A blend-mode list as parameters hold it.
using BlendModeVector = QorVector<BlendMode>;

// The mode as its integer value.
std::ostream& operator<<(std::ostream& os, BlendMode mode);

// The 34 mode names in value order.
std::vector<std::string> getBlendModeStringVector();
// The default configuration list (25 entries): none, normal, add, multiply, dissolve, screen,
// overlay, softLight, hardLight, darken, lighten, difference, hue, saturation, color,
// luminosity, colorDodge, colorBurn, exclusion, stencilAlpha, stencilLuma, silhouetteAlpha,
// silhouetteLuma, luminescentPremultiply, alphaAdd.
BlendModeVector getBlendModeVector();

// The filter over a kernel-node class, an image class and the target platform of its connectors.
template <typename KernelNode, typename Image, TargetPlatform ePlatform>
class BlendModeFilter : public ImageFilter, public CompoundFilterBase {
public:
    BlendModeFilter();
    ~BlendModeFilter() override;

    // GPU: the outer context goes to the inner controller ("pControllerGPU",
    // "pCompoundControllerGPU"); CPU: only remembered.
    void setController(Tidewire::Controller& controller) override;
    PositionExtentInWorldSpace needed(const PositionExtentInWorldSpace& region, std::string inputName,
                                      const InputDODMap& inputDODs) const override;
    PositionExtentInWorldSpace changed(const PositionExtentInWorldSpace& region, std::string inputName,
                                       const InputDODMap& inputDODs) const override;
    bool willRunInHardware() override { return true; }

    // The kernel node of a mode (null for a value outside the 34), and the node the last
    // pre-process linked (null before the first).
    ImageFilter* modeNode(BlendMode mode) const;
    ImageFilter* selectedNode() const { return pSelected_; }

protected:
    // Checks "blendModeType" against "blendModeConfig" and the mode against the 34 before
    // anything is unlinked, then links the selected mode's node.
    void preProcess() override;
    // The inner graph's run (internalProcess of a region) stays in view beside the override.
    using CompoundFilterBase::internalProcess;
    void internalProcess() override;

private:
    ConstImageInputProxy<Image> backdropProxy_;
    ConstImageInputProxy<Image> sourceProxy_;
    ConstImageOutputProxy<Image> outputProxy_;
    std::shared_ptr<Tidewire::Parameter<BlendModeVector>> spBlendModeConfig_;
    std::shared_ptr<Tidewire::Parameter<int>> spBlendModeType_;
    std::shared_ptr<Tidewire::IntervalParameter<int>> spCompositeResult_;
    std::vector<std::unique_ptr<ImageFilter, QorDeleter>> blendModeList_;
    ImageFilter* pSelected_ = nullptr;
};

using BlendModeFilterGPU = BlendModeFilter<GlintworkFilterGPU, ImageGPU, TARGET_PLATFORM_GPU>;
using BlendModeFilterCPU = BlendModeFilter<GlintworkFilterCPU, ImageCPU, TARGET_PLATFORM_CPU>;
using BlendModeFilterCPUPlatform0 = BlendModeFilter<GlintworkFilterCPU, ImageCPU, TARGET_PLATFORM_GPU>;

extern template class BlendModeFilter<GlintworkFilterGPU, ImageGPU, TARGET_PLATFORM_GPU>;
extern template class BlendModeFilter<GlintworkFilterCPU, ImageCPU, TARGET_PLATFORM_CPU>;
extern template class BlendModeFilter<GlintworkFilterCPU, ImageCPU, TARGET_PLATFORM_GPU>;

// The node factory of the registry: the GPU instance for target GPU, the CPU instance
// (target platform 1) for any other.
Tidewire::Node* createBlendModeFilter(Tidewire::NodeTargetType target);

}  // namespace Qor

namespace Qor::Tidewire {
extern template class Parameter<BlendModeVector>;
extern template class InputTemplate<BlendModeVector>;
extern template class ConstInput<BlendModeVector>;
extern template class ParameterInput<BlendModeVector>;
}  // namespace Qor::Tidewire
