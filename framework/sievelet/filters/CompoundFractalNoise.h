// Animated fractal noise over the area of the input image, blended with it, as a compound
// filter. The inner graph: a GPU source holding a 64 x 64 table of random values made on the
// CPU from "Evolution", "Evolution_cycles" and "seed" (recomputed only when one of them
// changes); a kernel node compiled from the 2-D fractal-noise kernel over the three function
// libraries "Fractal_Type", "Noise_Type" and "Overflow" select (compiled variants kept in a
// cache of ten); and the blend-mode filter, which blends the input (source) with the fractal
// image (backdrop) by the position "Blending_Mode" takes in its 17-entry list.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "framework/loomrun/nodes/CompoundFilterBase.h"
#include "framework/loomrun/nodes/ConstImageInputProxy.h"
#include "framework/loomrun/nodes/ConstImageOutputProxy.h"
#include "framework/loomrun/nodes/ImageFilter.h"
#include "framework/loomrun/sources/ImageGPUInput.h"
#include "framework/pixelhost/ImageGPU.h"
#include "framework/sievelet/filters/GlintworkFilterCache.h"
#include "framework/tidewire/IntervalParameter.h"
#include "framework/tidewire/Parameter.h"
#include "outside/qor_core/Memory.h"
#include "outside/qor_core/ValueTypes.h"

namespace Qor {

// The keys of the noise table for an evolution (degrees), a loop length in turns and a seed:
// the key a, its step b and modulus c (all computed in 64 bits, so no evolution or loop length
// wraps; a NaN evolution keys as 0) and the phase d within the current quarter turn.
struct FractalNoiseKeys {
    int64_t a = 0, b = 0, c = 0;
    double d = 0;
};
FractalNoiseKeys fractalNoiseKeys(float evolution, int cycles, int seed);

// Fills the 64 x 64 table (row-major) for the keys: six key streams and a phase stream of a
// 32-bit linear congruential generator; each cell interpolates four consecutive key frames with
// the cubic B-spline weights times 0.19.
void computeNoiseTable(std::array<float, 64 * 64>& table, const FractalNoiseKeys& keys);

class CompoundFractalNoise : public ImageFilter, public CompoundFilterBase {
public:
    CompoundFractalNoise();
    ~CompoundFractalNoise() override;

    void setController(Tidewire::Controller& controller) override;
    PositionExtentInWorldSpace needed(const PositionExtentInWorldSpace& region, std::string inputName,
                                      const InputDODMap& inputDODs) const override;
    PositionExtentInWorldSpace changed(const PositionExtentInWorldSpace& region, std::string inputName,
                                       const InputDODMap& inputDODs) const override;
    bool willRunInHardware() override;

    // For inspection: the table now uploaded, how often a table was computed, the kernel node
    // in use, how many kernel nodes were compiled and how many the cache holds.
    const std::array<float, 64 * 64>& noiseTable() const { return noiseTable_; }
    uint64_t tableComputations() const { return tableComputations_; }
    ImageFilter* currentKernelNode() const { return fractalNoiseGlintworkNode_; }
    uint64_t kernelCompilations() const { return kernelCompilations_; }
    std::size_t cachedKernelNodes() const { return cache_.size(); }
    ImageFilter& blendNode() const { return *pBlendNode_; }
    ImageGPUInput& noiseTableNode() const { return *noiseTableInputNode_; }

protected:
    void preProcess() override;
    // The inner graph's run (internalProcess of a region) stays in view beside the override.
    using CompoundFilterBase::internalProcess;
    void internalProcess() override;

private:
    ImageFilter* createFractalNoiseFilter(int fractalType, int noiseType, int overflowType);
    void computeAndUploadTable();
    void connectKernel();

    std::array<float, 64 * 64> noiseTable_{};
    ConstImageInputProxy<ImageGPU> inputProxy_;
    ConstImageOutputProxy<ImageGPU> outputProxy_;
    ScopedPtr<ImageFilter> pBlendNode_;
    bool blendNodeAdded_ = false;
    ImageFilter* fractalNoiseGlintworkNode_ = nullptr;
    ScopedPtr<ImageGPUInput> noiseTableInputNode_;
    GlintworkFilterCache cache_{10};

    std::shared_ptr<Tidewire::IntervalParameter<float>> spBrightness_, spComplexity_, spContrast_, spSubInfluence_,
        spSubScale_, spSubRotation_, spMajorRotation_;
    std::shared_ptr<Tidewire::IntervalParameter<float2>> spScale_, spMajorOffset_, spSubOffset_;
    std::shared_ptr<Tidewire::Parameter<bool>> spInvert_, spSubCenter_;
    std::shared_ptr<Tidewire::IntervalParameter<int>> spFractalType_, spOverflow_, spNoiseType_, spBlendingMode_;
    std::shared_ptr<Tidewire::Parameter<bool>> spDeep32_;
    std::shared_ptr<Tidewire::Parameter<float>> spOpacity_;
    std::shared_ptr<Tidewire::IntervalParameter<float>> spEvolution_;
    std::shared_ptr<Tidewire::Parameter<int>> spEvolutionCycles_, spSeed_;

    int lastCycles_ = -1, lastSeed_ = -1;
    float lastEvolution_ = -1.0f;
    int lastFractalType_ = -1, lastNoiseType_ = -1, lastOverflow_ = -1;
    uint64_t tableComputations_ = 0;
    uint64_t kernelCompilations_ = 0;
};

}  // namespace Qor
