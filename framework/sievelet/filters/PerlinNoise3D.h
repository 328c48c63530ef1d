// The Perlin (evolving fractal) noise filter: gradient noise over x, y and an evolution axis,
// summed over octaves, blended over the input. Its inner graph holds two table sources (1024
// random bytes and 1024 unit gradients, made from "seed"), one kernel node compiled from the
// fractal-noise kernel over three interchangeable function libraries (fractal, noise and
// overflow type) and an inner blend-mode filter. A type change swaps in another compiled variant;
// variants stay in a cache of ten, the least recently used one deleted by an eleventh.
//
// The texts come in a FractalNoiseTexts; the registered filter takes the evolving set of the
// kernel library (B-spline noise, the fractal-noise kernel, the overflow, noise and fractal type
// tables).
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "framework/loomrun/nodes/CompoundFilterBase.h"
#include "framework/loomrun/nodes/ConstImageInputProxy.h"
#include "framework/loomrun/nodes/ConstImageOutputProxy.h"
#include "framework/loomrun/nodes/ImageFilter.h"
#include "framework/loomrun/sources/ImageCPUInput.h"
#include "framework/loomrun/sources/ImageGPUInput.h"
#include "framework/sievelet/filters/BlendModeFilter.h"
#include "framework/sievelet/filters/GlintworkFilterCache.h"
#include "framework/sievelet/filters/PerlinLookupTables.h"
#include "framework/tidewire/IntervalParameter.h"
#include "framework/tidewire/Parameter.h"
#include "outside/qor_core/Memory.h"

namespace Qor {

// The texts one fractal-noise variant is compiled from.
struct FractalNoiseTexts {
    std::string bsplineNoise;       // library BSplineNoise
    std::string fractalNoiseRedux;  // the kernel
    std::vector<std::string> overflowTypes;
    std::vector<std::string> noiseTypes;
    std::vector<std::string> fractalTypes;
};

// The 17-entry list of the inner blend ("Blending_Mode" indexes it).
BlendModeVector perlinBlendModeList();

// The evolving set of the kernel library: BSplineNoise3D, FractalNoiseRedux3D and the set's
// overflow, noise and fractal type tables.
FractalNoiseTexts evolvingFractalNoiseTexts();

template <typename KernelNode, typename Image, typename SourceNode, typename BlendFilter, TargetPlatform ePlatform>
class PerlinNoise3D : public ImageFilter, public CompoundFilterBase {
public:
    explicit PerlinNoise3D(FractalNoiseTexts texts);
    ~PerlinNoise3D() override;

    void setController(Tidewire::Controller& controller) override;
    PositionExtentInWorldSpace needed(const PositionExtentInWorldSpace& region, std::string inputName,
                                      const InputDODMap& inputDODs) const override;
    PositionExtentInWorldSpace changed(const PositionExtentInWorldSpace& region, std::string inputName,
                                       const InputDODMap& inputDODs) const override;
    bool willRunInHardware() override;

    // The inner nodes, for inspection.
    ImageFilter* currentVariant() const { return fractalNoiseGlintworkNode_; }
    SourceNode& randomTableNode() { return *apRandTableInputNode; }
    SourceNode& gradientTableNode() { return *apGradientTableInputNode; }
    BlendFilter& blendFilter() { return *blendNode; }
    std::size_t numberOfVariants() const { return cache_.size(); }

protected:
    void preProcess() override;
    // The inner graph's run (internalProcess of a region) stays in view beside the override.
    using CompoundFilterBase::internalProcess;
    void internalProcess() override;

private:
    // Compiles the variant (fractal type f, noise type n, overflow type o) into a kernel node.
    ImageFilter* newVariant(int f, int n, int o);
    // Fills both tables from the seed and loads them; the random table `width` pixels wide.
    void loadTables(int width);
    void connectVariant();

    std::array<float, 3 * kPerlinTableSize> gradientTable_{};
    std::array<uint8_t, kPerlinTableSize> randomTable_{};
    // The CPU instance loads the random table as float (byte / 255), as the GPU reads it.
    std::array<float, kPerlinTableSize> randomTableFloat_{};
    FractalNoiseTexts texts_;
    ConstImageInputProxy<Image> inputProxy_;
    ConstImageOutputProxy<Image> outputProxy_;
    std::unique_ptr<BlendFilter, QorDeleter> blendNode;
    bool bBlendAdded_ = false;
    ImageFilter* fractalNoiseGlintworkNode_ = nullptr;
    std::unique_ptr<SourceNode, QorDeleter> apRandTableInputNode;
    std::unique_ptr<SourceNode, QorDeleter> apGradientTableInputNode;
    GlintworkFilterCache cache_{10};

    std::shared_ptr<Tidewire::IntervalParameter<float>> spBrightness_, spComplexity_, spContrast_, spSubInfluence_,
        spEvolution_, spTurbulence_, spSubScale_, spMajorRotation_;
    std::shared_ptr<Tidewire::IntervalParameter<float2>> spScale_, spMajorOffset_;
    std::shared_ptr<Tidewire::Parameter<bool>> spInvert_;
    std::shared_ptr<Tidewire::IntervalParameter<int>> spFractalType_, spOverflow_, spNoiseType_, spBlendingMode_;
    std::shared_ptr<Tidewire::Parameter<bool>> spDeep32_;
    std::shared_ptr<Tidewire::Parameter<float>> spOpacity_;
    std::shared_ptr<Tidewire::Parameter<int>> spSeed_;

    int lastFractalType_ = -1, lastNoiseType_ = -1, lastOverflow_ = -1, lastSeed_ = -1;
};

using PerlinNoise3DGPU = PerlinNoise3D<GlintworkFilterGPU, ImageGPU, ImageGPUInput, BlendModeFilterGPU, TARGET_PLATFORM_GPU>;
using PerlinNoise3DCPU =
    PerlinNoise3D<GlintworkFilterCPU, ImageCPU, ImageCPUInput, BlendModeFilterCPUPlatform0, TARGET_PLATFORM_CPU>;

extern template class PerlinNoise3D<GlintworkFilterGPU, ImageGPU, ImageGPUInput, BlendModeFilterGPU, TARGET_PLATFORM_GPU>;
extern template class PerlinNoise3D<GlintworkFilterCPU, ImageCPU, ImageCPUInput, BlendModeFilterCPUPlatform0,
                                    TARGET_PLATFORM_CPU>;

// The node factory of the registry: the GPU instance over the evolving set for target GPU, the
// CPU instance for any other.
Tidewire::Node* createPerlinNoise3D(Tidewire::NodeTargetType target);

}  // namespace Qor
