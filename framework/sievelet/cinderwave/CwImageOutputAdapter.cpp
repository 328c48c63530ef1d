/*
 * Builds the chain behind a pipeline once, in the constructor, and later answers every call from
 * the pointers recorded there. Nodes are created from the host side backwards, with unneeded ones
 * left null, and are then linked in the direction the data flows. After construction exactly one
 * of the two typed output pointers is set, and it decides which image calls work and which throw.
 * The controller receives the nodes last, when the whole chain stands.
 */
#include "framework/sievelet/cinderwave/CwImageOutputAdapter.h"

#include "framework/sievelet/cinderwave/CwChain.h"
#include "framework/loomrun/filters/CPU2GPU.h"
#include "framework/loomrun/filters/ConvertFromSIMDOptimized.h"
#include "framework/loomrun/filters/GPU2CPU.h"
#include "framework/tidewire/Connector.h"
#include "framework/tidewire/NodeLibrarian.h"
#include "framework/tidewire/Parameter.h"
#include "outside/qor_core/Exceptions.h"
#include "outside/qor_core/Memory.h"
#include "outside/qor_core/ValueTypes.h"

namespace Qor {

using Cinderwave::owned;

CwImageOutputAdapter::CwImageOutputAdapter(const char*, std::shared_ptr<LoomrunController> controller,
                                           bool gpuPipeline_, bool gpuOutput_, bool needTransform_)
    : spController_(std::move(controller)) {
    // Checked before any node is made, because initialize calls the controller without a further
    // test.
    QOR_ENFORCE_NOT_NULL(spController_);
    initialize(gpuPipeline_, gpuOutput_, needTransform_);
}

CwImageOutputAdapter::~CwImageOutputAdapter() = default;

void CwImageOutputAdapter::initialize(bool gpuPipeline_, bool gpuOutput_, bool needTransform_) {
    gpuPipeline = gpuPipeline_;
    gpuOutput = gpuOutput_;
    needTransform = needTransform_;

    if (gpuOutput) {
        auto* node = QOR_NEW ImageGPUOutput();
        spOutputNode_ = owned(node);
        gpuOutputPtr_ = node;
        if (!gpuPipeline) spConverter_ = owned(QOR_NEW CPU2GPU());
    } else {
        auto* node = QOR_NEW ImageCPUOutput();
        spOutputNode_ = owned(node);
        cpuOutputPtr_ = node;
        if (gpuPipeline) spConverter_ = owned(QOR_NEW GPU2CPU());
    }
    if (!gpuPipeline) spSIMDConverter_ = owned(QOR_NEW ConvertFromSIMDOptimized());

    if (needTransform) {
        // The kernel computes M * colour, so (r, g, b, a) leaves as (a, r, g, b).
        float4x4 swizzle(0.0f);
        // Rows are output channels and columns are input channels, so (0, 3) puts the fourth input
        // first: (0.1, 0.2, 0.3, 1.0) leaves as (1.0, 0.1, 0.2, 0.3).
        swizzle(0, 3) = 1.0f;
        swizzle(1, 0) = 1.0f;
        swizzle(2, 1) = 1.0f;
        swizzle(3, 2) = 1.0f;
        swizzle_ = Cinderwave::makeSwizzleNode(gpuPipeline, swizzle);
    }

    Cinderwave::connectChain({&swizzle_, &spSIMDConverter_, &spConverter_, &spOutputNode_});
    // Adding comes after everything that can fail for want of a kernel, so a missing swizzle
    // leaves the controller without any node of this adapter.
    for (const auto* node : {&spOutputNode_, &spConverter_, &swizzle_, &spSIMDConverter_})
        if (*node != nullptr) spController_->addNode(node->get());
}

const ImageCPU* CwImageOutputAdapter::getImageCPU() const {
    QOR_CHECK(cpuOutputPtr_ != nullptr, "cpuOutputPtr_");
    return cpuOutputPtr_->getImageCPU();
}

ImageCPU* CwImageOutputAdapter::releaseImageCPU() {
    QOR_CHECK(cpuOutputPtr_ != nullptr, "cpuOutputPtr_");
    return cpuOutputPtr_->releaseImageCPU();
}

const ImageGPU* CwImageOutputAdapter::getImageGPU() const {
    QOR_CHECK(gpuOutputPtr_ != nullptr, "gpuOutputPtr_");
    return gpuOutputPtr_->getImageGPU();
}

ImageGPU* CwImageOutputAdapter::releaseImageGPU() {
    QOR_CHECK(gpuOutputPtr_ != nullptr, "gpuOutputPtr_");
    return gpuOutputPtr_->releaseImageGPU();
}

ImageFilter* CwImageOutputAdapter::inputNode() const {
    // This order must match the one given to connectChain, or the pipeline would be linked into
    // the middle of the chain.
    for (const auto* node : {&swizzle_, &spSIMDConverter_, &spConverter_, &spOutputNode_})
        if (*node != nullptr) return node->get();
    return nullptr;
}

// The cast selects the const overload; without it this method would call itself without end.
ImageFilter* CwImageOutputAdapter::inputNode() { return static_cast<const CwImageOutputAdapter*>(this)->inputNode(); }

ImageFilter* CwImageOutputAdapter::outputNode() { return spOutputNode_.get(); }

void CwImageOutputAdapter::doWrite(std::ostream& os) const {
    os << "CwImageOutputAdapter\n";
    // The output node exists before a run but holds no image yet, so both the pointer and its
    // image are tested.
    if (cpuOutputPtr_ != nullptr && cpuOutputPtr_->getImageCPU() != nullptr) os << *cpuOutputPtr_->getImageCPU();
    if (gpuOutputPtr_ != nullptr && gpuOutputPtr_->getImageGPU() != nullptr) os << *gpuOutputPtr_->getImageGPU();
    if (ImageFilter* input = inputNode()) os << *input;
    if (spOutputNode_ != nullptr) os << *spOutputNode_;
    os << "gpuPipeline : " << gpuPipeline << "\n";
    os << "gpuOutput : " << gpuOutput << "\n";
    os << "needTransform : " << needTransform << "\n";
}

}  // namespace Qor
