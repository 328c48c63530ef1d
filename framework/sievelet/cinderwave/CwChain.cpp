/*
 * Makes the matrix node that reorders colour channels and links optional nodes output to input, so
 * an adapter can create only the nodes it needs, pass them in flow order and keep the returned
 * tail.
 */
#include "framework/sievelet/cinderwave/CwChain.h"

#include "framework/tidewire/Connector.h"
#include "framework/tidewire/NodeLibrarian.h"
#include "framework/tidewire/Parameter.h"
#include "outside/qor_core/Exceptions.h"

namespace Qor::Cinderwave {

std::shared_ptr<ImageFilter> makeSwizzleNode(bool gpu, const float4x4& matrix) {
    Tidewire::Node* node = Tidewire::NodeLibrarian::Instance().createNodeByClientID(
        QorString("TLVO LinearColorTransformCw"), gpu ? Tidewire::eNodeTargetGPU : Tidewire::eNodeTargetCPU);
    std::shared_ptr<ImageFilter> swizzle;
    auto* filter = dynamic_cast<ImageFilter*>(node);
    // A node that is not an ImageFilter has no shared_ptr owning it, so it is freed here before
    // the check below fails.
    if (filter == nullptr) deleteTagged(node);
    else swizzle = owned(filter);
    QOR_CHECK(swizzle.get() != nullptr, "swizzle_.get() != NULL");
    auto* m = dynamic_cast<Tidewire::Parameter<float4x4>*>(swizzle->parameter(QorString("M")));
    QOR_CHECK(m != nullptr, "Enforce pM != NULL");
    m->setValue(matrix);
    return swizzle;
}

ImageFilter* connectChain(std::initializer_list<const std::shared_ptr<ImageFilter>*> nodes) {
    ImageFilter* previous = nullptr;
    for (const auto* node : nodes) {
        // A null entry leaves previous as it was, so {A, null, C} connects A straight to C.
        if (*node == nullptr) continue;
        if (previous != nullptr) Tidewire::Connect(*previous->imageOutput(), *(*node)->imageInput(0));
        previous = node->get();
    }
    return previous;
}

}  // namespace Qor::Cinderwave
