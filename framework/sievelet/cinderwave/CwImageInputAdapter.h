// The input adapter of the video-compositing host: from three flags it builds the chain that
// takes the host's image (pixels in main memory or a texture) to the kind of image the pipeline
// runs on, and reorders the host's channels ((a, r, g, b) enters as (r, g, b, a); the output
// adapter of the same host applies the inverse).
//
//   input   pipeline  chain (the pipeline connects to the last node)
//   GPU     GPU       ImageGPUInput [-> swizzle GPU]
//   GPU     CPU       ImageGPUInput -> GPU2CPU -> ConvertToSIMDOptimized [-> swizzle CPU]
//   CPU     GPU       ImageCPUInput -> CPU2GPU [-> swizzle GPU]
//   CPU     CPU       ImageCPUInput -> ConvertToSIMDOptimized [-> swizzle CPU]
//
// The adapter owns its nodes; copies share them. The controller only refers to them.
#pragma once

#include <memory>

#include "framework/loomrun/controllers/LoomrunController.h"
#include "framework/loomrun/sources/ImageCPUInput.h"
#include "framework/loomrun/sources/ImageGPUInput.h"
#include "framework/sievelet/adapters/ImageInputAdapter.h"

namespace Qor {

class CwImageInputAdapter : public ImageInputAdapter {
public:
    // GPU input, GPU pipeline, swizzle; no controller.
    CwImageInputAdapter();
    // The name is not used. With a controller, the nodes are added to it as by setController.
    // The swizzle is the kernel node registered under "TLVO LinearColorTransformCw" for the
    // pipeline's platform: InternalException "swizzle_.get() != NULL" when there is none.
    CwImageInputAdapter(const char* name, LoomrunController* controller, bool gpuOutput, bool gpuInput, bool swizzle);
    CwImageInputAdapter(const CwImageInputAdapter&) = default;
    CwImageInputAdapter& operator=(const CwImageInputAdapter&) = default;
    ~CwImageInputAdapter() override;

    ImageFilter* inputNode() const override { return spInputNode_.get(); }
    ImageFilter* outputNode() const override { return pOutputNode_; }

    // Forwarded to the CPU input node; InternalException "cpuInputPtr_" without one.
    ImageCPU* releaseImageCPU() override;
    ImageCPU* getImageCPU() override;
    const ImageCPU* getImageCPU() const override;
    // Forwarded to the GPU input node; InternalException "gpuInputPtr_" without one.
    ImageGPU* releaseImageGPU() override;
    ImageGPU* getImageGPU() override;
    const ImageGPU* getImageGPU() const override;

    // Adds the input node, then the converter, the swizzle node and the SIMD converter (those
    // present) to the controller.
    void setController(LoomrunController& controller) override;

    // To the GPU input node's load when there is one, else to the CPU input node's.
    void load8BitUnsignedImageData(const uint8_t* data, const PositionExtentInPixelSpace& region,
                                   const PixelExtentInWorldSpace& pixelExtent, tePixelFormat format,
                                   std::size_t rowLength) override;
    void load16BitUnsignedImageData(const uint16_t* data, const PositionExtentInPixelSpace& region,
                                    const PixelExtentInWorldSpace& pixelExtent, tePixelFormat format,
                                    std::size_t rowLength) override;
    void load16BitFloatImageData(const uint16_t* data, const PositionExtentInPixelSpace& region,
                                 const PixelExtentInWorldSpace& pixelExtent, tePixelFormat format,
                                 std::size_t rowLength) override;
    void load32BitFloatImageData(const float* data, const PositionExtentInPixelSpace& region,
                                 const PixelExtentInWorldSpace& pixelExtent, tePixelFormat format,
                                 std::size_t rowLength) override;
    // The GPU input node's synchronous loads; the CPU input node's ordinary ones.
    void load8BitUnsignedImageData_DEPRECATED_2_0(const uint8_t* data, const PositionExtentInPixelSpace& region,
                                                  const PixelExtentInWorldSpace& pixelExtent, tePixelFormat format,
                                                  std::size_t rowLength);
    void load16BitUnsignedImageData_DEPRECATED_2_0(const uint16_t* data, const PositionExtentInPixelSpace& region,
                                                   const PixelExtentInWorldSpace& pixelExtent, tePixelFormat format,
                                                   std::size_t rowLength);
    void load16BitFloatImageData_DEPRECATED_2_0(const uint16_t* data, const PositionExtentInPixelSpace& region,
                                                const PixelExtentInWorldSpace& pixelExtent, tePixelFormat format,
                                                std::size_t rowLength);
    void load32BitFloatImageData_DEPRECATED_2_0(const float* data, const PositionExtentInPixelSpace& region,
                                                const PixelExtentInWorldSpace& pixelExtent, tePixelFormat format,
                                                std::size_t rowLength);

    // The chain's nodes (null where absent), for inspection.
    ImageFilter* converter() const { return spConverter_.get(); }
    ImageFilter* swizzleNode() const { return swizzle_.get(); }
    ImageFilter* simdConverter() const { return spSIMDConverter_.get(); }

private:
    void initialize(bool gpuOutput, bool gpuInput, bool swizzle);
    template <typename Pixel, typename GpuLoad, typename CpuLoad>
    void load(GpuLoad gpuLoad, CpuLoad cpuLoad, const Pixel* data, const PositionExtentInPixelSpace& region,
              const PixelExtentInWorldSpace& pixelExtent, tePixelFormat format, std::size_t rowLength);

    std::shared_ptr<ImageFilter> spInputNode_;
    ImageFilter* pOutputNode_ = nullptr;
    std::shared_ptr<ImageFilter> spConverter_;
    std::shared_ptr<ImageFilter> swizzle_;
    std::shared_ptr<ImageFilter> spSIMDConverter_;
    bool gpuOutput_ = true;
    bool gpuInput_ = true;
    bool swizzle_enabled_ = true;
    ImageGPUInput* gpuInputPtr_ = nullptr;
    ImageCPUInput* cpuInputPtr_ = nullptr;
    LoomrunController* pController_ = nullptr;
};

}  // namespace Qor
