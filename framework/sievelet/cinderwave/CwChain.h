#pragma once

// What the compositing host's input and output adapters share: owning a chain's nodes, the
// channel swizzle node and connecting the nodes that are present one after another.

#include <initializer_list>
#include <memory>

#include "framework/loomrun/nodes/ImageFilter.h"
#include "outside/qor_core/Memory.h"
#include "outside/qor_core/ValueTypes.h"

namespace Qor::Cinderwave {

// Nodes made with tagged new, deleted with the framework's tagged delete through their virtual
// destructor.
template <typename T>
std::shared_ptr<ImageFilter> owned(T* node) {
    return std::shared_ptr<ImageFilter>(static_cast<ImageFilter*>(node), QorDeleter());
}

// A "TLVO LinearColorTransformCw" node on the GPU or the CPU whose matrix `M` (indexed (row,
// column); the kernel computes M * colour) is `matrix`.
std::shared_ptr<ImageFilter> makeSwizzleNode(bool gpu, const float4x4& matrix);

// Connects each present node's output to the next present node's first input, in order, and
// answers the last present node (null when none is).
ImageFilter* connectChain(std::initializer_list<const std::shared_ptr<ImageFilter>*> nodes);

}  // namespace Qor::Cinderwave
