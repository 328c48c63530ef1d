/*
 * Runs a linear filter stack and starts from a cached intermediate image when that saves work. A
 * run rewires the chain if the stack changed, places the buffer node, computes the regions, and
 * then lets either the buffer or the source emit before the tree is processed. The facade owns the
 * buffer through pBufferGPU_, while the controller and the wired chain merely refer to it, so it
 * has to leave both before it is deleted.
 */
#include "framework/loomrun/cinderwave/CwFilterStackFacade.h"

#include "framework/loomrun/controllers/LoomrunController.h"
#include "framework/loomrun/filters/BufferGPU.h"
#include "framework/loomrun/graph/Bedding.h"
#include "framework/tidewire/Connector.h"
#include "outside/qor_core/Exceptions.h"
#include "outside/qor_core/Memory.h"
#include "outside/qor_ogl/Context.h"

namespace Qor {

namespace {

// Finds the node wired to the filter's first image input, or null when that input is unlinked.
Tidewire::Node* producerNode(ImageFilter* filter) {
    Tidewire::OutputConnector* output = filter->imageInput(0)->connectedOutput();
    return output != nullptr ? output->node() : nullptr;
}

}  // namespace

CwFilterStackFacade::CwFilterStackFacade(OGL::Context* context) : LqFilterStackFacade(context) {}

CwFilterStackFacade::~CwFilterStackFacade() {
    // The buffer is no entry of the stack: it goes here, in the pipeline's context, after the
    // base's controller would have been the last to see it.
    if (pBufferGPU_ != nullptr) {
        OGL::ScopedContextWrapper keep;
        pPipelineContext_->makeCurrent();
        pPipelineController_->removeNode(pBufferGPU_);
        pBufferGPU_->disconnect();
        deleteTagged(pBufferGPU_);
        pBufferGPU_ = nullptr;
    }
}

void CwFilterStackFacade::discardBuffer(BufferGPU* buffer) {
    if (buffer == nullptr) return;
    // Splicing out needs a neighbour on both sides, so a half-linked buffer is just disconnected
    // below.
    if (buffer->imageInput(0)->connectedOutput() != nullptr && buffer->imageOutput()->connectedInput() != nullptr)
        removeFilterFromGraph(buffer);
    pPipelineController_->removeNode(buffer);
    buffer->disconnect();
    // During a replacement the discarded buffer is the old one, and pBufferGPU_ must go on
    // pointing to its successor.
    if (buffer == pBufferGPU_) pBufferGPU_ = nullptr;
    deleteTagged(buffer);
}

void CwFilterStackFacade::removeAllFilters() {
    BufferGPU* buffer = pBufferGPU_;
    LqFilterStackFacade::removeAllFilters();
    // Emptying the stack unlinked and removed the buffer too: nothing is left to cache.
    if (buffer != nullptr) {
        buffer->disconnect();
        pBufferGPU_ = nullptr;
        deleteTagged(buffer);
    }
}

void CwFilterStackFacade::reset() {
    OGL::ScopedContextWrapper keep;
    pPipelineContext_->makeCurrent();
    const bool bGraphFlushed = pPipelineController_->flushGraph();
    QOR_ASSERT(bGraphFlushed);
    discardBuffer(pBufferGPU_);
}

// Returns the node a run may start from, which need not be pBufferGPU_: after a replacement it is
// the old buffer, while the member already holds the new one. Null means start at the source.
BufferGPU* CwFilterStackFacade::findBufferNodeInGraph() {
    Tidewire::Node* pEmitter = aFilters_.empty() ? nullptr : aFilters_.front()->pNode();
    QOR_ENFORCE_NOT_NULL(pEmitter);
    BufferGPU* B = pBufferGPU_;
    if (pEmitter->hasBufferChanged()) {
        discardBuffer(B);
        return nullptr;
    }
    // n is the index of the sink, so the loop leaves out both ends. With source, A, B, C and sink,
    // n is 4 and k runs from 1 to 3.
    const size_t n = aFilters_.size() - 1;
    bool upstream = false;
    ImageFilter* D = nullptr;
    for (size_t k = 1; k < n; ++k) {
        auto* pFilter = dynamic_cast<ImageFilter*>(aFilters_[k]->pNode());
        QOR_ENFORCE_NOT_NULL(pFilter);
        // Tested before the dirty check, so that a buffer directly in front of the changed filter
        // also counts as upstream.
        if (auto* pCheck = dynamic_cast<BufferGPU*>(producerNode(pFilter))) {
            QOR_ASSERT(pCheck == pBufferGPU_);
            upstream = true;
        }
        if (pFilter->hasDirtyParameters()) {
            D = pFilter;
            break;
        }
    }
    // Nothing changed: the run starts at the source, and an existing buffer stays in the chain.
    if (D == nullptr) return nullptr;

    auto* pFilter = D;
    QOR_ENFORCE_NOT_NULL(pFilter);
    if (auto* pCheck = dynamic_cast<BufferGPU*>(producerNode(pFilter))) {
        const bool canReuseOldBuffer = upstream;
        QOR_ASSERT(canReuseOldBuffer);
        QOR_ASSERT(pCheck == pBufferGPU_);
        QOR_ASSERT(pBufferGPU_->hasData());
        return pBufferGPU_;
    }
    // The buffer sits behind the changed filter, so its image was made with the old parameters.
    // With the buffer in front of C, a change of B ends up here.
    if (B != nullptr && !upstream) {
        discardBuffer(B);
        B = nullptr;
    }
    if (D == aFilters_[1]->pNode()) return nullptr;
    // Still set if the old buffer lies further upstream. With it in front of B and a change of C,
    // the run starts there, runs B, and fills the new buffer in front of C.
    BufferGPU* old = pBufferGPU_;
    ScopedPtr<BufferGPU> buffer(QOR_NEW BufferGPU());
    ImageFilter* pFilterAfter = D;
    QOR_ENFORCE_NOT_NULL(pFilterAfter);
    insertIntoGraph(buffer.get(), pFilterAfter);
    const bool wasAdded = pPipelineController_->addNode(buffer.get());
    // Undo the splice before the assertion throws, or the chain would keep a link to a buffer that
    // ScopedPtr deletes.
    if (!wasAdded) removeFilterFromGraph(buffer.get());
    QOR_ASSERT(wasAdded);
    pBufferGPU_ = buffer.release();
    return old;
}

void CwFilterStackFacade::process(const PositionExtentInWorldSpace& region) {
    QOR_ENFORCE_NOT_NULL(pPipelineController_);
    if (bRebuildPipeline_) {
        // A changed stack invalidates what the buffer holds.
        if (pBufferGPU_ != nullptr) {
            BufferGPU* buffer = pBufferGPU_;
            pBufferGPU_ = nullptr;
            pPipelineController_->removeNode(buffer);
            buffer->disconnect();
            deleteTagged(buffer);
        }
        disconnectAllFilters();
        buildPipeline();
        bRebuildPipeline_ = false;
    }
    auto* pSink = aFilters_.empty() ? nullptr : dynamic_cast<ImageFilter*>(aFilters_.back()->pNode());
    QOR_ASSERT(pSink);
    QOR_ASSERT(pSink->imageOutput() == 0);
    pBedding_->plantMasterTree(*pSink);
    auto* pSource = dynamic_cast<ImageFilter*>(aFilters_.front()->pNode());
    QOR_ASSERT(pSource);
    QOR_ASSERT(pSource->numberOfImageInputs() == 0);

    // Has to precede computeRegions: a buffer inserted here needs a compute region of its own,
    // which is read below.
    BufferGPU* R = findBufferNodeInGraph();
    pBedding_->computeRegions(region);
    for (FacadeNode* node : aFilters_) node->pNode()->hasDirtyParameters();

    Tidewire::Node* pEmitter = aFilters_.front()->pNode();
    if (R != nullptr && R->hasData()) {
        const PositionExtentInPixelSpace buffered = R->bufferDOD();
        const PositionExtentInWorldSpace bufferedWorld(
            PositionInWorldSpace(float(buffered.position.x), float(buffered.position.y)),
            ExtentInWorldSpace(float(buffered.extent.width), float(buffered.extent.height)));
        const PositionExtentInWorldSpace needed = R->computeRegionParameter()->value();
        // The buffered image must cover the whole needed region. A 32 x 32 buffer does not serve a
        // 48 x 48 request, so that run starts at the source.
        if (bufferedWorld.contains(needed)) pEmitter = R;
    }
    // An old buffer replaced by a new one leaves the chain after the run, also after a failed
    // one (nothing else refers to it any more).
    struct RetireOldBuffer {
        CwFilterStackFacade& facade;
        BufferGPU* old;
        ~RetireOldBuffer() {
            // A reused buffer is still the current one and must survive the run.
            if (old == nullptr || old == facade.pBufferGPU_) return;
            try {
                facade.discardBuffer(old);
            } catch (...) {
                facade.pPipelineController_->removeNode(old);
                old->disconnect();
                deleteTagged(old);
            }
        }
    } retire{*this, R};
    QOR_ENFORCE_NOT_NULL(pEmitter);
    pEmitter->emit();
    OGL::ScopedContextWrapper keep;
    pBedding_->process();
}

}  // namespace Qor
