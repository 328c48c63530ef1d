// An image graph seen as an ordered stack of image filters: the first produces the image (and
// emits it), the last consumes it, each other one takes its one image input from the filter
// before it. The facade owns an offscreen context sharing with the host's, an image-graph
// controller and a Bedding over them; it wires the stack into a graph when the stack changed
// and runs it, with the caller's current context restored afterwards.
//
// A gamut-test composite (client id "Lumenforge Gamut Test Result Composite") is wired
// specially: the gamut test before it reads the image as it was before the last colour
// transform (through a cloned output of the node before that transform), and the composite
// takes the transform's result on input 0 and the test's on input 1.
#pragma once

#include "framework/loomrun/nodes/ImageFilter.h"
#include "framework/tidewire/NodeMetaData.h"
#include "outside/qor_core/Geometry.h"
#include "outside/qor_core/Memory.h"

namespace Qor {

namespace OGL {
class Context;
class ContextOffscreen;
}  // namespace OGL

class Bedding;
class LoomrunController;

class LqFilterStackFacade {
public:
    // One entry of the stack: the node, the registry entry it came (or was pushed) with, and
    // whether the facade deletes the node.
    class FacadeNode {
    public:
        FacadeNode(Tidewire::Node* node, const Tidewire::NodeMetaData* metaData, bool ownsNode)
            : pNode_(node), pMetaData_(metaData), bOwnsNode_(ownsNode) {}
        ~FacadeNode();
        FacadeNode(const FacadeNode&) = delete;
        FacadeNode& operator=(const FacadeNode&) = delete;
        Tidewire::Node* pNode() const { return pNode_; }
        const Tidewire::NodeMetaData* pMetaData() const { return pMetaData_; }

    private:
        Tidewire::Node* pNode_;
        const Tidewire::NodeMetaData* pMetaData_;
        bool bOwnsNode_;
    };
    using FilterList = QorVector<FacadeNode*>;

    // An offscreen context made from `context`, a controller on it and a Bedding over both;
    // the caller's current context is current again afterwards.
    explicit LqFilterStackFacade(OGL::Context* context);
    // Deletes the controller, the stack (with the nodes it owns), the Bedding and the context.
    virtual ~LqFilterStackFacade();
    LqFilterStackFacade(const LqFilterStackFacade&) = delete;
    LqFilterStackFacade& operator=(const LqFilterStackFacade&) = delete;

    // Appends a GPU node made from the registry entry, owned by the facade. ParameterException
    // "metadata does not match any library node" when the registry makes none, "filter does not
    // have the correct number of inputs and outputs" for a node of the wrong shape. A failure
    // leaves the stack as it was.
    void pushBack(const Tidewire::NodeMetaData* entry);
    // Appends the caller's filter (the caller keeps it and empties the stack before deleting it);
    // the shape check is skipped for the gamut-test composite's entry.
    void pushBack(ImageFilter* filter, const Tidewire::NodeMetaData* entry);
    // Flushes the graph, unlinks and removes every node, empties the stack.
    void removeAllFilters();
    // Flushes the graph's data; the stack stays. InternalException "bGraphFlushed" on failure.
    void reset();
    // Sets the "OutputPrecisionHint" of every node but the last.
    void setPrecisionHint(ImageFilter::teOutputPrecisionHint hint);
    // One run for `region`: wires the stack when it changed, plants the sink, computes the
    // regions, emits the source and runs the graph.
    void process(const PositionExtentInWorldSpace& region);

    bool isEmpty() const { return aFilters_.empty(); }
    FilterList::iterator beginFilters() { return aFilters_.begin(); }
    FilterList::iterator endFilters() { return aFilters_.end(); }
    FilterList::const_iterator beginFilters() const { return aFilters_.begin(); }
    FilterList::const_iterator endFilters() const { return aFilters_.end(); }
    FilterList::reverse_iterator rbeginFilters() { return aFilters_.rbegin(); }
    FilterList::reverse_iterator rendFilters() { return aFilters_.rend(); }
    FilterList::const_reverse_iterator rbeginFilters() const { return aFilters_.rbegin(); }
    FilterList::const_reverse_iterator rendFilters() const { return aFilters_.rend(); }

    LoomrunController* controller() const { return pPipelineController_; }
    OGL::ContextOffscreen* pipelineContext() const { return pPipelineContext_; }

    // The client id of the gamut-test composite's registry entry.
    static const char* gamutCompositeClientID();

protected:
    // An image filter with exactly one image input, or a source: no image input, an image
    // output and no cloned outputs.
    static bool canAddFilter(Tidewire::Node* node);
    // Mark the stack for rewiring at the next run.
    void insert(ImageFilter* filter, ImageFilter* after);
    void remove(ImageFilter* filter);
    void buildPipeline();
    void disconnectAllFilters();
    // Splices `filter` out of a wired chain, or in before `after`; the stack is not touched.
    void removeFilterFromGraph(ImageFilter* pFilterToRemove);
    void insertIntoGraph(ImageFilter* pFilterToInsert, ImageFilter* pFilterAfterInsert);
    // Appends an entry; the node is already a node of the controller.
    void append(Tidewire::Node* node, const Tidewire::NodeMetaData* entry, bool owns);
    static bool isGamutComposite(const Tidewire::NodeMetaData* entry);

    bool bRebuildPipeline_ = false;
    FilterList aFilters_;
    OGL::ContextOffscreen* pPipelineContext_ = nullptr;
    LoomrunController* pPipelineController_ = nullptr;
    Bedding* pBedding_ = nullptr;
};

}  // namespace Qor
