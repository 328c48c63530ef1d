/*
 * Brings host pixels into a processing graph through a short chain: a CPU or GPU input node, the
 * converters needed to reach the requested output side, and an optional channel swizzle. Both
 * constructors build and link the chain through initialize; setController then adds its nodes to a
 * controller, and pOutputNode_ points at the tail. The load methods and image accessors act on the
 * input node at the head, through whichever of cpuInputPtr_ and gpuInputPtr_ initialize has set.
 */
#include "framework/sievelet/cinderwave/CwImageInputAdapter.h"

#include "framework/sievelet/cinderwave/CwChain.h"
#include "framework/loomrun/filters/CPU2GPU.h"
#include "framework/loomrun/filters/ConvertToSIMDOptimized.h"
#include "framework/loomrun/filters/GPU2CPU.h"
#include "framework/tidewire/Connector.h"
#include "framework/tidewire/NodeLibrarian.h"
#include "framework/tidewire/Parameter.h"
#include "outside/qor_core/Exceptions.h"
#include "outside/qor_core/Memory.h"
#include "outside/qor_core/ValueTypes.h"

namespace Qor {

using Cinderwave::owned;

// Builds a GPU input, GPU output chain with the swizzle. No controller is involved yet, so
// setController must be called before one knows these nodes.
CwImageInputAdapter::CwImageInputAdapter() { initialize(true, true, true); }

// The string argument is ignored. The chain has to be built before setController runs, because
// that method only adds nodes that already exist. With a null controller the caller makes that
// call later.
CwImageInputAdapter::CwImageInputAdapter(const char*, LoomrunController* controller, bool gpuOutput, bool gpuInput,
                                         bool swizzle) {
    initialize(gpuOutput, gpuInput, swizzle);
    if (controller != nullptr) setController(*controller);
}

// The explicit resets fix the release order whatever order the members are declared in: the input
// node goes last, after the nodes that are fed from it. The raw pointers into the chain own
// nothing and need no cleanup.
CwImageInputAdapter::~CwImageInputAdapter() {
    spSIMDConverter_.reset();
    swizzle_.reset();
    spConverter_.reset();
    spInputNode_.reset();
}

// Picks the converters from the two sides. GPU to GPU needs none, GPU to CPU needs GPU2CPU and
// then the SIMD converter, CPU to GPU needs CPU2GPU, and CPU to CPU needs only the SIMD converter.
// Members for absent nodes stay null, which connectChain and setController both rely on.
void CwImageInputAdapter::initialize(bool gpuOutput, bool gpuInput, bool swizzle) {
    gpuOutput_ = gpuOutput;
    gpuInput_ = gpuInput;
    swizzle_enabled_ = swizzle;

    if (gpuInput) {
        auto* node = QOR_NEW ImageGPUInput();
        spInputNode_ = owned(node);
        // The typed pointer is kept because spInputNode_ holds the node only as an ImageFilter,
        // which would hide the load and image methods. It stays valid as long as spInputNode_
        // holds the node.
        gpuInputPtr_ = node;
        if (!gpuOutput) {
            spConverter_ = owned(QOR_NEW GPU2CPU());
            spSIMDConverter_ = owned(QOR_NEW ConvertToSIMDOptimized());
        }
    } else {
        auto* node = QOR_NEW ImageCPUInput();
        spInputNode_ = owned(node);
        cpuInputPtr_ = node;
        if (gpuOutput) spConverter_ = owned(QOR_NEW CPU2GPU());
        else spSIMDConverter_ = owned(QOR_NEW ConvertToSIMDOptimized());
    }

    if (swizzle) {
        // The kernel computes M * colour: output channel r takes input channel r + 1 and alpha
        // the first, so the host's (a, r, g, b) enters as (r, g, b, a), the inverse of the output
        // adapter's matrix.
        float4x4 matrix(0.0f);
        // Indices are (row, column), that is (output, input). A host pixel (a, r, g, b) = (0.5,
        // 0.1, 0.2, 0.3) becomes (0.1, 0.2, 0.3, 0.5): row 3 picks input 0 for alpha, and rows 0
        // to 2 pick inputs 1 to 3.
        matrix(3, 0) = 1.0f;
        matrix(0, 1) = 1.0f;
        matrix(1, 2) = 1.0f;
        matrix(2, 3) = 1.0f;
        // The swizzle comes after the converters, so it must run on the output side, not the input
        // side.
        swizzle_ = Cinderwave::makeSwizzleNode(gpuOutput, matrix);
    }

    // Input node, converter, SIMD converter, swizzle: each present one feeds the next.
    pOutputNode_ = Cinderwave::connectChain({&spInputNode_, &spConverter_, &spSIMDConverter_, &swizzle_});
}

// Adds the chain's nodes as raw pointers while this adapter's shared pointers go on holding them.
// The links were already made in initialize, so the order of adding here does not follow the data
// flow.
void CwImageInputAdapter::setController(LoomrunController& controller) {
    pController_ = &controller;
    for (const auto* node : {&spInputNode_, &spConverter_, &swizzle_, &spSIMDConverter_})
        if (*node != nullptr) controller.addNode(node->get());
}

// The CPU image methods need an adapter built with gpuInput false; otherwise cpuInputPtr_ is null
// and the check fails.
ImageCPU* CwImageInputAdapter::releaseImageCPU() {
    QOR_CHECK(cpuInputPtr_ != nullptr, "cpuInputPtr_");
    return cpuInputPtr_->releaseImageCPU();
}

ImageCPU* CwImageInputAdapter::getImageCPU() {
    QOR_CHECK(cpuInputPtr_ != nullptr, "cpuInputPtr_");
    return cpuInputPtr_->getImageCPU();
}

const ImageCPU* CwImageInputAdapter::getImageCPU() const {
    QOR_CHECK(cpuInputPtr_ != nullptr, "cpuInputPtr_");
    // In a const method the pointer itself is const but not the node it points to, so the cast is
    // what selects the const getImageCPU.
    return static_cast<const ImageCPUInput*>(cpuInputPtr_)->getImageCPU();
}

// The GPU image methods need gpuInput true, whatever the output side is.
ImageGPU* CwImageInputAdapter::releaseImageGPU() {
    QOR_CHECK(gpuInputPtr_ != nullptr, "gpuInputPtr_");
    return gpuInputPtr_->releaseImageGPU();
}

ImageGPU* CwImageInputAdapter::getImageGPU() {
    QOR_CHECK(gpuInputPtr_ != nullptr, "gpuInputPtr_");
    return gpuInputPtr_->getImageGPU();
}

const ImageGPU* CwImageInputAdapter::getImageGPU() const {
    QOR_CHECK(gpuInputPtr_ != nullptr, "gpuInputPtr_");
    return gpuInputPtr_->getImageGPU();
}

// Shared body of the load methods. Each passes one member function for either kind of input node,
// and the node that exists decides which is called. Pixel is deduced from data, and the arguments
// are forwarded unchanged.
template <typename Pixel, typename GpuLoad, typename CpuLoad>
void CwImageInputAdapter::load(GpuLoad gpuLoad, CpuLoad cpuLoad, const Pixel* data,
                               const PositionExtentInPixelSpace& region, const PixelExtentInWorldSpace& pixelExtent,
                               tePixelFormat format, std::size_t rowLength) {
    if (gpuInputPtr_ != nullptr) (gpuInputPtr_->*gpuLoad)(data, region, pixelExtent, format, rowLength);
    else if (cpuInputPtr_ != nullptr) (cpuInputPtr_->*cpuLoad)(data, region, pixelExtent, format, rowLength);
}

void CwImageInputAdapter::load8BitUnsignedImageData(const uint8_t* data, const PositionExtentInPixelSpace& region,
                                                    const PixelExtentInWorldSpace& pixelExtent, tePixelFormat format,
                                                    std::size_t rowLength) {
    load(&ImageGPUInput::load8BitUnsignedImageData, &ImageCPUInput::load8BitUnsignedImageData, data, region,
         pixelExtent, format, rowLength);
}

void CwImageInputAdapter::load16BitUnsignedImageData(const uint16_t* data, const PositionExtentInPixelSpace& region,
                                                     const PixelExtentInWorldSpace& pixelExtent, tePixelFormat format,
                                                     std::size_t rowLength) {
    load(&ImageGPUInput::load16BitUnsignedImageData, &ImageCPUInput::load16BitUnsignedImageData, data, region,
         pixelExtent, format, rowLength);
}

// Half floats travel as uint16_t, the same type as 16-bit integers, so only the choice of method
// tells the two apart. Calling the unsigned variant with this data would compile as well.
void CwImageInputAdapter::load16BitFloatImageData(const uint16_t* data, const PositionExtentInPixelSpace& region,
                                                  const PixelExtentInWorldSpace& pixelExtent, tePixelFormat format,
                                                  std::size_t rowLength) {
    load(&ImageGPUInput::load16BitFloatImageData, &ImageCPUInput::load16BitFloatImageData, data, region, pixelExtent,
         format, rowLength);
}

void CwImageInputAdapter::load32BitFloatImageData(const float* data, const PositionExtentInPixelSpace& region,
                                                  const PixelExtentInWorldSpace& pixelExtent, tePixelFormat format,
                                                  std::size_t rowLength) {
    load(&ImageGPUInput::load32BitFloatImageData, &ImageCPUInput::load32BitFloatImageData, data, region, pixelExtent,
         format, rowLength);
}

void CwImageInputAdapter::load8BitUnsignedImageData_DEPRECATED_2_0(const uint8_t* data,
                                                                   const PositionExtentInPixelSpace& region,
                                                                   const PixelExtentInWorldSpace& pixelExtent,
                                                                   tePixelFormat format, std::size_t rowLength) {
    // Only the GPU input gets a separate _DEPRECATED_2_0 loader. With a CPU input this does the
    // same as load8BitUnsignedImageData, and the three variants below follow the same pattern.
    load(&ImageGPUInput::load8BitUnsignedImageData_DEPRECATED_2_0, &ImageCPUInput::load8BitUnsignedImageData, data,
         region, pixelExtent, format, rowLength);
}

void CwImageInputAdapter::load16BitUnsignedImageData_DEPRECATED_2_0(const uint16_t* data,
                                                                    const PositionExtentInPixelSpace& region,
                                                                    const PixelExtentInWorldSpace& pixelExtent,
                                                                    tePixelFormat format, std::size_t rowLength) {
    load(&ImageGPUInput::load16BitUnsignedImageData_DEPRECATED_2_0, &ImageCPUInput::load16BitUnsignedImageData, data,
         region, pixelExtent, format, rowLength);
}

void CwImageInputAdapter::load16BitFloatImageData_DEPRECATED_2_0(const uint16_t* data,
                                                                 const PositionExtentInPixelSpace& region,
                                                                 const PixelExtentInWorldSpace& pixelExtent,
                                                                 tePixelFormat format, std::size_t rowLength) {
    // The CPU side must name the half-float loader here, since the unsigned one takes the same
    // arguments.
    load(&ImageGPUInput::load16BitFloatImageData_DEPRECATED_2_0, &ImageCPUInput::load16BitFloatImageData, data,
         region, pixelExtent, format, rowLength);
}

void CwImageInputAdapter::load32BitFloatImageData_DEPRECATED_2_0(const float* data,
                                                                 const PositionExtentInPixelSpace& region,
                                                                 const PixelExtentInWorldSpace& pixelExtent,
                                                                 tePixelFormat format, std::size_t rowLength) {
    load(&ImageGPUInput::load32BitFloatImageData_DEPRECATED_2_0, &ImageCPUInput::load32BitFloatImageData, data,
         region, pixelExtent, format, rowLength);
}

}  // namespace Qor
