// Kernels run on the CPU by the front-end and concatenation tests: small RGBA float images (the
// input values of vdxtest::TestImage) and one call that evaluates a kernel's dependents and runs
// its per-pixel code over the whole output.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "framework/kernforge/Kernel.h"
#include "framework/kernforge/backend_vdx/IR2VdxPerFrameFunctionsBackEndCompiler.h"
#include "framework/kernforge/backend_vdx/IR2VdxPerPixelFunctionsBackEndCompiler.h"
#include "framework/kernforge/backend_vdx/VdxPerFrameRuntime.h"
#include "framework/kernforge/backend_vdx/VdxPerPixelRuntime.h"
#include "framework/kernforge/backend_vdx/VdxPerPixelRuntimeInit.h"
#include "framework/kernforge/backend_vdx/tests/VdxRuntimeTestSupport.h"
#include "framework/tidewire/ParameterSet.h"

namespace Qor::Kernforge::cputest {

using vdxtest::TestImage;

inline constexpr int kWidth = 9;
inline constexpr int kHeight = 4;

// kWidth x kHeight RGBA32F at the origin, pixels 1 x 1.
inline std::unique_ptr<TestImage> image() {
    return std::make_unique<TestImage>(ImageCPU::tePixelFormat::PIXEL_FORMAT_RGBA32F, PositionInPixelSpace{0, 0},
                                       ExtentInPixelSpace{kWidth, kHeight}, PixelExtentInWorldSpace{1.0f, 1.0f}, 0);
}

// Evaluates the kernel's dependents on the CPU (when it has any), then runs its per-pixel code
// over the whole output.
inline void run(const std::shared_ptr<Kernel>& kernel, const Tidewire::ParameterSet& parameters, const TestImage& in,
                const std::string& inName, TestImage& out, const std::string& outName) {
    ASSERT_TRUE(kernel);
    Tidewire::ParameterSet dependents;
    if (!kernel->kernelInterface().dependentMap().empty()) {
        auto perFrame = IR2VdxPerFrameFunctionsBackEndCompiler(kernel).perFrameCompiledFunctions();
        std::shared_ptr<VdxRuntimeConstantsBase> frameConstants;
        VdxPerFrameRuntime runtime(perFrame, frameConstants, false);
        runtime.evaluateDependents(parameters, dependents, nullptr);
    }
    auto compiled =
        IR2VdxPerPixelFunctionsBackEndCompiler(kernel, IR2VdxPerPixelFunctionsBackEndCompiler::kNoImageOptimization)
            .perPixelCompiledFunctions();
    auto images = std::make_shared<CPUInputOutputImageSet>();
    images->inputImages[inName] = in.image.get();
    images->outputImages[outName] = out.image.get();
    std::shared_ptr<VdxRuntimeConstantsBase> constants;
    VdxPerPixelRuntimeInit init(compiled, parameters, dependents, images, {}, constants);
    VdxPerPixelRuntime runtime(init);
    runtime.run(images, PositionExtentInImageSpace({0, 0}, {kWidth, kHeight}));
}

}  // namespace Qor::Kernforge::cputest
