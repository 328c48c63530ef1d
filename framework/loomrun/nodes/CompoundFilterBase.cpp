/*
 * Runs an inner graph of nodes as the body of one outer filter. addNode sorts each node into the
 * emitter and filter lists and hands it to the inner controller; a run then sets the compute
 * regions, emits the emitters and processes the controller, in that order. Regions come either
 * from the Bedding, starting at the inner sink, or from each filter's own DOD and ROI.
 */
#include "framework/loomrun/nodes/CompoundFilterBase.h"

#include <algorithm>

#include "framework/loomrun/controllers/LoomrunController.h"
#include "framework/loomrun/graph/Bedding.h"
#include "outside/qor_core/Exceptions.h"

namespace Qor {

CompoundFilterBase::CompoundFilterBase() {
    // Held by a scoped pointer until the Bedding exists, so the controller is freed if that
    // construction throws.
    ScopedPtr<LoomrunController> controller(QOR_NEW LoomrunController());
    pBedding_ = QOR_NEW Bedding(*controller);
    pController_ = controller.release();
}

CompoundFilterBase::~CompoundFilterBase() {
    // The Bedding was built on the controller and goes first.
    deleteTagged(pBedding_);
    deleteTagged(pController_);
}

void CompoundFilterBase::addNode(Tidewire::Node* node) {
    if (node != nullptr && node->canEmit()) aEmitters_.push_back(node);
    if (auto* filter = dynamic_cast<ImageFilter*>(node)) aInnerFilters_.push_back(filter);
    pController_->addNode(node);
}

void CompoundFilterBase::removeNode(Tidewire::Node* node) {
    if (auto* filter = dynamic_cast<ImageFilter*>(node))
        aInnerFilters_.erase(std::remove(aInnerFilters_.begin(), aInnerFilters_.end(), filter), aInnerFilters_.end());
    if (node != nullptr && node->canEmit())
        aEmitters_.erase(std::remove(aEmitters_.begin(), aEmitters_.end(), node), aEmitters_.end());
    pController_->removeNode(node);
}

void CompoundFilterBase::plantMasterTree(ImageFilter& sink) { pBedding_->plantMasterTree(sink); }

Tidewire::Controller* CompoundFilterBase::GetController() { return pController_; }

void CompoundFilterBase::internalProcess(const PositionExtentInWorldSpace& region) {
    QOR_CHECK(pController_ != nullptr && pController_->getSinkNode() != nullptr, "pController_->getSinkNode()");
    pBedding_->computeRegions(region);
    emitAndProcess();
}

void CompoundFilterBase::emitAndProcess() {
    // Emitting must come before processing: an input proxy is ready only between its emit and the
    // end of its own run.
    for (Tidewire::Node* emitter : aEmitters_) emitter->emit();
    QOR_CHECK(pController_ != nullptr, "pController_");
    pController_->process();
}

void CompoundFilterBase::computeRegionsAndProcess() {
    for (ImageFilter* filter : aInnerFilters_) computeNodeRegions(filter);
    emitAndProcess();
}

void CompoundFilterBase::computeNodeRegions(ImageFilter* filter) {
    if (filter->numberOfOutputs() == 0) return;
    // A DOD of (0, 0, 8, 8) and an ROI of (2, 2, 4, 4) give the compute region (2, 2, 4, 4).
    PositionExtentInWorldSpace region = filter->domainOfDefinition();
    region.intersect(filter->regionOfInterest());
    filter->computeRegionParameter()->setValue(region);
}

void CompoundFilterBase::propagatePrecisionHint(ImageFilter::teOutputPrecisionHint hint) {
    if (hint != ePrecisionHint_ && !aInnerFilters_.empty())
        for (ImageFilter* filter : aInnerFilters_) filter->outputPrecisionHintParameter()->setValue(hint);
    ePrecisionHint_ = hint;
}

}  // namespace Qor
