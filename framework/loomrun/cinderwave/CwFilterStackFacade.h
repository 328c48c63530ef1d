// The compositing application's filter stack: the photo editor's facade (LqFilterStackFacade)
// with a cache. A GPU buffer node is kept in front of the earliest filter whose parameters
// changed, so the next run starts from the buffered image instead of from the source. The
// buffer is a node of the controller and a link of the wired chain, never an entry of the stack.
//
// The buffer is made in front of the earliest changed filter (unless that filter directly
// follows the source), reused while the earliest change stays directly behind it, replaced when
// the earliest change moves, and discarded with a new source image, a change of the first
// filter, `reset`, a change of the stack (rewiring or emptying) and the destructor.
#pragma once

#include "framework/loomrun/lumenforge/LqFilterStackFacade.h"

namespace Qor {

class BufferGPU;

class CwFilterStackFacade : protected LqFilterStackFacade {
public:
    using LqFilterStackFacade::FacadeNode;
    using LqFilterStackFacade::FilterList;

    explicit CwFilterStackFacade(OGL::Context* context);
    ~CwFilterStackFacade() override;

    // Only nodes made from registry entries, each owned by the facade (see LqFilterStackFacade).
    void pushBack(const Tidewire::NodeMetaData* entry) { LqFilterStackFacade::pushBack(entry); }
    // Empties the stack; the buffer goes with it.
    void removeAllFilters();
    using LqFilterStackFacade::setPrecisionHint;
    using LqFilterStackFacade::isEmpty;
    using LqFilterStackFacade::beginFilters;
    using LqFilterStackFacade::endFilters;
    using LqFilterStackFacade::rbeginFilters;
    using LqFilterStackFacade::rendFilters;
    using LqFilterStackFacade::controller;

    // Flushes the graph's data in the facade's context (InternalException "bGraphFlushed" on
    // failure) and discards the buffer.
    void reset();
    // One run for `region`, started from the buffer when it holds the image the changed filters
    // need, else from the source.
    void process(const PositionExtentInWorldSpace& region);

    // The buffer node now in the chain, or null.
    BufferGPU* bufferNode() const { return pBufferGPU_; }

protected:
    using LqFilterStackFacade::buildPipeline;
    using LqFilterStackFacade::canAddFilter;
    using LqFilterStackFacade::disconnectAllFilters;
    using LqFilterStackFacade::insert;
    using LqFilterStackFacade::remove;

private:
    // The buffer to run from, or null; makes, keeps or discards the buffer (see the header).
    BufferGPU* findBufferNodeInGraph();
    // Splices `buffer` out when it is linked, removes it from the controller and deletes it.
    void discardBuffer(BufferGPU* buffer);

    BufferGPU* pBufferGPU_ = nullptr;
};

}  // namespace Qor
