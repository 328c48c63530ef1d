// The output adapter of the video-compositing host: from three flags it builds the chain that
// carries a pipeline's result to where the host wants it (GPU texture or CPU memory), turns a
// CPU pipeline's SIMD-optimised float layout back into an interleaved image, and reorders the
// channels for the host ((r, g, b, a) leaves as (a, r, g, b)).
//
//   gpuPipeline gpuOutput  chain (the pipeline connects to the first node)
//   true        true       [swizzle GPU ->] ImageGPUOutput
//   false       true       [swizzle CPU ->] ConvertFromSIMDOptimized -> CPU2GPU -> ImageGPUOutput
//   true        false      [swizzle GPU ->] GPU2CPU -> ImageCPUOutput
//   false       false      [swizzle CPU ->] ConvertFromSIMDOptimized -> ImageCPUOutput
#pragma once

#include <memory>
#include <ostream>

#include "framework/loomrun/controllers/LoomrunController.h"
#include "framework/loomrun/sources/ImageCPUOutput.h"
#include "framework/loomrun/sources/ImageGPUOutput.h"
#include "framework/sievelet/adapters/ImageOutputAdapter.h"

namespace Qor {

class CwImageOutputAdapter : public ImageOutputAdapter {
public:
    // The name is not used. The swizzle is the kernel node registered under the client id
    // "TLVO LinearColorTransformCw" for the pipeline's platform.
    CwImageOutputAdapter(const char* name, std::shared_ptr<LoomrunController> controller, bool gpuPipeline,
                         bool gpuOutput, bool needTransform);
    CwImageOutputAdapter(const CwImageOutputAdapter&) = default;
    CwImageOutputAdapter& operator=(const CwImageOutputAdapter&) = default;
    ~CwImageOutputAdapter() override;

    const ImageCPU* getImageCPU() const override;
    ImageCPU* releaseImageCPU() override;
    const ImageGPU* getImageGPU() const override;
    ImageGPU* releaseImageGPU() override;
    // The first present of the swizzle, the SIMD converter, the platform converter, the output node.
    ImageFilter* inputNode() override;
    ImageFilter* inputNode() const;
    ImageFilter* outputNode() override;
    void doWrite(std::ostream& os) const override;

private:
    void initialize(bool gpuPipeline, bool gpuOutput, bool needTransform);

    std::shared_ptr<ImageFilter> spOutputNode_;
    std::shared_ptr<ImageFilter> spConverter_;
    std::shared_ptr<ImageFilter> swizzle_;
    std::shared_ptr<ImageFilter> spSIMDConverter_;
    bool gpuPipeline = false;
    bool gpuOutput = false;
    bool needTransform = false;
    ImageGPUOutput* gpuOutputPtr_ = nullptr;
    ImageCPUOutput* cpuOutputPtr_ = nullptr;
    std::shared_ptr<LoomrunController> spController_;
};

}  // namespace Qor
