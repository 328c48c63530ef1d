/*
 * Hands each request on to the controller it was built over and keeps nothing but that pointer.
 * The sink and the context live in the controller, so two holders of one controller see the same
 * ones. The forwarding methods check the pointer first, which turns a pointer cleared by a
 * subclass into an exception instead of a null dereference; sleeping alone has a way to work
 * without it.
 */
#include "framework/loomrun/graph/Bedding.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "framework/loomrun/controllers/LoomrunController.h"
#include "framework/loomrun/nodes/ImageFilter.h"
#include "outside/qor_core/Exceptions.h"

namespace Qor {

Bedding::Bedding(const OGL::Context& context, LoomrunController& controller) : pController_(&controller) {
    // This replaces the context for everyone who uses the controller, not just for this holder.
    pController_->setContextGPU(context);
}

Bedding::Bedding(LoomrunController& controller) : pController_(&controller) {}

Bedding::~Bedding() = default;

void Bedding::process() {
    QOR_ENFORCE_NOT_NULL(pController_);
    pController_->process();
}

void Bedding::processAsync() {
    QOR_ENFORCE_NOT_NULL(pController_);
    pController_->processAsync();
}

bool Bedding::wait(double timeout, double interval) {
    QOR_ENFORCE_NOT_NULL(pController_);
    return pController_->wait(timeout, interval);
}

void Bedding::sleep(double seconds) {
    // Without a controller there is no context to hold while sleeping: just sleep.
    if (pController_ == nullptr) {
        // Zero, negative and NaN durations fail the test and return at once. The cap keeps huge or
        // infinite values within a 64-bit nanosecond count: 1e9 seconds are 1e18 ns, and the limit
        // is about 9.2e18.
        if (seconds > 0.0) std::this_thread::sleep_for(std::chrono::duration<double>(std::min(seconds, 1.0e9)));
        return;
    }
    pController_->sleep(seconds);
}

void Bedding::setContextGPU_DEPRECATED_1_0(const OGL::Context& context) {
    QOR_ENFORCE_NOT_NULL(pController_);
    pController_->setContextGPU(context);
}

const OGL::Context* Bedding::contextGPU() const {
    QOR_ENFORCE_NOT_NULL(pController_);
    return pController_->contextGPU();
}

void Bedding::plantMasterTree(ImageFilter& sink) {
    QOR_ENFORCE_NOT_NULL(pController_);
    // Taking a reference means the sink can be replaced through here but not cleared.
    pController_->setImageSink(sink);
}

ImageFilter* Bedding::masterTree() {
    QOR_ENFORCE_NOT_NULL(pController_);
    return pController_->imageSink();
}

const ImageFilter* Bedding::masterTree() const {
    QOR_ENFORCE_NOT_NULL(pController_);
    return pController_->imageSink();
}

void Bedding::computeRegions(const PositionExtentInWorldSpace& region) {
    QOR_ENFORCE_NOT_NULL(pController_);
    pController_->computeRegions(region);
}

void Bedding::propagateROIs(const PositionExtentInWorldSpace& region) {
    QOR_ENFORCE_NOT_NULL(pController_);
    pController_->propagateROIs(region);
}

void Bedding::propagateDODs() {
    QOR_ENFORCE_NOT_NULL(pController_);
    pController_->propagateDODs();
}

void Bedding::propagatePixelExtents() {
    QOR_ENFORCE_NOT_NULL(pController_);
    pController_->propagatePixelExtents();
}

void Bedding::setDirtyState() {
    QOR_ENFORCE_NOT_NULL(pController_);
    pController_->setDirtyState();
}

}  // namespace Qor
