// The second base class of a compound filter: an image filter whose work is done by an inner
// graph of other nodes. It owns the inner graph's controller and a Bedding over it, keeps the
// inner image filters and the inner nodes that emit (the input proxies), and runs the inner
// graph for a world region inside the outer run.
//
// A compound filter derives from ImageFilter first and CompoundFilterBase second, holds one
// ConstImageInputProxy per image input and one ConstImageOutputProxy as members, adds the
// inner nodes and proxies with addNode, links the inner graph, plants the output proxy as the
// inner sink when the outer controller is given to it (and gives the inner controller the outer
// context), runs `internalProcess(region)` from its own internalProcess and hands its precision
// down with `propagatePrecisionHint` in preProcess.
#pragma once

#include "framework/loomrun/nodes/ImageFilter.h"
#include "outside/qor_core/Geometry.h"
#include "outside/qor_core/Memory.h"

namespace Qor {

class Bedding;
class LoomrunController;

namespace Tidewire {
class Controller;
class Node;
}  // namespace Tidewire

class CompoundFilterBase {
public:
    // A new inner controller without a context, and a Bedding over it.
    CompoundFilterBase();
    // Deletes the Bedding and the inner controller; the inner nodes belong to the subclass.
    virtual ~CompoundFilterBase();
    CompoundFilterBase(const CompoundFilterBase&) = delete;
    CompoundFilterBase& operator=(const CompoundFilterBase&) = delete;

    // Adds the node to the inner controller (and to the emitter and filter lists as it fits).
    virtual void addNode(Tidewire::Node* node);
    // Removes every occurrence of the node from the lists and the node from the controller.
    virtual void removeNode(Tidewire::Node* node);
    bool canEmit() const { return true; }

protected:
    // Computes the inner regions for `region` (the inner sink's ROI), then emits and processes;
    // InternalException "pController_->getSinkNode()" without an inner sink.
    virtual void internalProcess(const PositionExtentInWorldSpace& region);
    // Sets every inner filter's "OutputPrecisionHint" to `hint` when it differs from the last
    // hint handed down (and there are inner filters); remembers the hint in any case.
    virtual void propagatePrecisionHint(ImageFilter::teOutputPrecisionHint hint);

    void plantMasterTree(ImageFilter& sink);
    Tidewire::Controller* GetController();
    Bedding* bedding() { return pBedding_; }
    // Emits every emitter, then runs the inner controller.
    void emitAndProcess();
    // Sets every inner filter's compute region from its own DOD and ROI (no propagation), then
    // emits and processes.
    void computeRegionsAndProcess();

    LoomrunController* pController_ = nullptr;
    Bedding* pBedding_ = nullptr;
    QorVector<ImageFilter*> aInnerFilters_;
    QorVector<Tidewire::Node*> aEmitters_;
    ImageFilter::teOutputPrecisionHint ePrecisionHint_ = ImageFilter::OUTPUT_PRECISION_UNSPECIFIED;

private:
    static void computeNodeRegions(ImageFilter* filter);
};

}  // namespace Qor
