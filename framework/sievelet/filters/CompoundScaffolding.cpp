/*
 * Helpers for building compound filters: they create inner kernel nodes, set blur passes and pass
 * the OpenGL context inward.
 */
#include "framework/sievelet/filters/CompoundScaffolding.h"

#include "framework/tidewire/NodeLibrarian.h"
#include "outside/qor_core/Memory.h"

namespace Qor {

void handOverContextGPU(Tidewire::Controller& outer, Tidewire::Controller* inner) {
    auto* pControllerGPU = dynamic_cast<LoomrunController*>(&outer);
    QOR_CHECK(pControllerGPU != nullptr, "pControllerGPU");
    // A null inner pointer also ends in the check below, since the cast of null gives null. Both
    // casts are checked before anything is changed.
    auto* pCompoundControllerGPU = dynamic_cast<LoomrunController*>(inner);
    QOR_CHECK(pCompoundControllerGPU != nullptr, "pCompoundControllerGPU");
    if (pControllerGPU->contextGPU() != nullptr) pCompoundControllerGPU->setContextGPU(*pControllerGPU->contextGPU());
}

void setUpBlurPass(ImageFilter& pass, int direction, bool unpremultiply, const char* directionFailure,
                   const char* unpremultiplyFailure) {
    setInnerParameter(pass, "direction", direction, directionFailure);
    setInnerParameter(pass, "doUnpremultiply", unpremultiply, unpremultiplyFailure);
}

ImageFilter* createInnerFilterGPU(const char* clientID) {
    Tidewire::Node* node =
        Tidewire::NodeLibrarian::Instance().createNodeByClientID(QorString(clientID), Tidewire::eNodeTargetGPU);
    auto* filter = dynamic_cast<ImageFilter*>(node);
    // A node of another type is deleted here because the caller only sees null and could not free
    // it. On success the caller owns the filter.
    if (filter == nullptr && node != nullptr) deleteTagged(node);
    return filter;
}

}  // namespace Qor
