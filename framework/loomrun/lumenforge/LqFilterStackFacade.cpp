/*
 * Keeps an ordered list of filter nodes and turns it into a linked graph that a Bedding runs with
 * an offscreen context and a controller of its own. Adding or clearing nodes registers or
 * unregisters them with the controller and marks the links stale; process then relinks the list,
 * plants the tree at the last node, computes regions and runs it. Each list wrapper knows whether
 * it must delete its node, so callers can lend theirs. removeFilterFromGraph and insertIntoGraph
 * instead change live links, leaving the list and the stale flag alone.
 */
#include "framework/loomrun/lumenforge/LqFilterStackFacade.h"

#include <cstring>

#include "framework/loomrun/controllers/LoomrunController.h"
#include "framework/loomrun/graph/Bedding.h"
#include "framework/tidewire/Connector.h"
#include "framework/tidewire/NodeLibrarian.h"
#include "outside/qor_core/Exceptions.h"
#include "outside/qor_ogl/Context.h"

namespace Qor {

namespace {

// Null both when nothing is connected to the input and when the node at the other end is not an
// ImageFilter, so callers cannot tell these cases apart.
ImageFilter* producerOf(ImageFilter* filter, uint64_t input) {
    Tidewire::OutputConnector* output = filter->imageInput(input)->connectedOutput();
    return output != nullptr ? dynamic_cast<ImageFilter*>(output->node()) : nullptr;
}

// A sink has no image output, so that is tested before the connection is followed.
ImageFilter* consumerOf(ImageFilter* filter) {
    Tidewire::InputConnector* input = filter->imageOutput() != nullptr ? filter->imageOutput()->connectedInput() : nullptr;
    return input != nullptr ? dynamic_cast<ImageFilter*>(input->node()) : nullptr;
}

// Takes the input first, the reverse of Tidewire::Connect.
void link(Tidewire::InputConnector* input, Tidewire::OutputConnector* output) {
    Tidewire::Connect(*output, *input);
}

}  // namespace

// Deletes only nodes the facade created itself; a node lent through the ImageFilter overload of
// pushBack outlives its wrapper.
LqFilterStackFacade::FacadeNode::~FacadeNode() {
    if (bOwnsNode_ && pNode_ != nullptr) deleteTagged(pNode_);
}

const char* LqFilterStackFacade::gamutCompositeClientID() { return "Lumenforge Gamut Test Result Composite"; }

bool LqFilterStackFacade::isGamutComposite(const Tidewire::NodeMetaData* entry) {
    return entry != nullptr && entry->clientID() == gamutCompositeClientID();
}

// The scoped pointers own the context and the controller until the last two lines, so both are
// freed if the Bedding constructor throws. Nothing that can fail should come between the creation
// of the Bedding and the releases, as the destructor would not run to delete it.
LqFilterStackFacade::LqFilterStackFacade(OGL::Context* context) {
    OGL::ScopedContextWrapper keep;
    QOR_ENFORCE_NOT_NULL(context);
    ScopedPtr<OGL::ContextOffscreen> apPipelineContext(QOR_NEW OGL::ContextOffscreen(*context));
    QOR_CHECK(apPipelineContext.get() != nullptr, "Enforce apPipelineContext.get() != NULL");
    ScopedPtr<LoomrunController> apPipelineController(QOR_NEW LoomrunController());
    QOR_CHECK(apPipelineController.get() != nullptr, "Enforce apPipelineController.get() != NULL");
    apPipelineController->setContextGPU(*apPipelineContext);
    pBedding_ = QOR_NEW Bedding(*apPipelineContext, *apPipelineController);
    pPipelineController_ = apPipelineController.release();
    pPipelineContext_ = apPipelineContext.release();
}

LqFilterStackFacade::~LqFilterStackFacade() {
    {
        // Nodes and the controller give their GL objects back in the pipeline's context.
        OGL::ScopedContextWrapper keep;
        pPipelineContext_->makeCurrent();
        deleteTagged(pPipelineController_);
        for (FacadeNode* node : aFilters_) deleteTagged(node);
        aFilters_.clear();
        deleteTagged(pBedding_);
    }
    // The context goes last, outside the block, because the deletions above need it to be current.
    deleteTagged(pPipelineContext_);
}

// Accepts a node with exactly one image input, with or without an output, which lets filters and
// sinks through. A node without inputs passes only as a source: it needs an output and must have
// no cloned outputs yet. Two or more inputs are refused.
bool LqFilterStackFacade::canAddFilter(Tidewire::Node* node) {
    auto* filter = dynamic_cast<ImageFilter*>(node);
    if (filter == nullptr) return false;
    if (filter->numberOfImageInputs() == 1) return true;
    return filter->numberOfImageInputs() == 0 && filter->imageOutput() != nullptr &&
           filter->numberOfClonedImageOutputs() == 0;
}

// Only records the node; the caller must have added it to the controller already and must remove
// it again if this throws.
void LqFilterStackFacade::append(Tidewire::Node* node, const Tidewire::NodeMetaData* entry, bool owns) {
    aFilters_.push_back(QOR_NEW FacadeNode(node, entry, owns));
    bRebuildPipeline_ = true;
}

// Creates the node itself and owns it. The scoped pointer holds it until the list has it, so each
// failure on the way frees it. The gamut composite gets no exemption from the input count here,
// unlike in the overload below.
void LqFilterStackFacade::pushBack(const Tidewire::NodeMetaData* entry) {
    Tidewire::NodeLibrarian* pLibrarian = nullptr;
    try {
        pLibrarian = &Tidewire::NodeLibrarian::Instance();
    } catch (const InternalException&) {
        // An unavailable librarian is turned into null so that it fails in the check below like a
        // missing one.
        pLibrarian = nullptr;
    }
    QOR_ENFORCE_NOT_NULL(pLibrarian);
    Tidewire::Node* created = entry != nullptr ? pLibrarian->createNodeByMetadata(entry, Tidewire::eNodeTargetGPU) : nullptr;
    if (created == nullptr) throw ParameterException(__FILE__, __LINE__, "metadata does not match any library node");
    ScopedPtr<Tidewire::Node> node(created);
    if (!canAddFilter(node.get()))
        throw ParameterException(__FILE__, __LINE__, "filter does not have the correct number of inputs and outputs");
    const bool bAdded = pPipelineController_->addNode(node.get());
    QOR_ASSERT(bAdded);
    try {
        append(node.get(), entry, true);
    } catch (...) {
        // The controller must forget the node before the rethrow, because the scoped pointer
        // deletes it while the stack unwinds.
        pPipelineController_->removeNode(node.get());
        throw;
    }
    node.release();
}

// Lends a node that the caller keeps owning and must keep alive while it is in the list. The gamut
// composite is recognised by its entry and let past canAddFilter, which would refuse it for its
// second image input.
void LqFilterStackFacade::pushBack(ImageFilter* filter, const Tidewire::NodeMetaData* entry) {
    QOR_ENFORCE_NOT_NULL(filter);
    if (!isGamutComposite(entry) && !canAddFilter(filter))
        throw ParameterException(__FILE__, __LINE__, "filter does not have the correct number of inputs and outputs");
    const bool bAdded = pPipelineController_->addNode(filter);
    QOR_ASSERT(bAdded);
    try {
        append(filter, entry, false);
    } catch (...) {
        pPipelineController_->removeNode(filter);
        throw;
    }
}

// The steps depend on each other: the graph is flushed first, links are cut while the wrappers
// still lead to the nodes, and the controller drops the nodes before the wrappers delete the owned
// ones. Deleting earlier would leave the controller with dead pointers.
void LqFilterStackFacade::removeAllFilters() {
    const bool bGraphFlushed = pPipelineController_->flushGraph();
    QOR_ASSERT(bGraphFlushed);
    disconnectAllFilters();
    const bool bSuccess = pPipelineController_->removeAllNodes();
    QOR_ASSERT(bSuccess);
    for (FacadeNode* node : aFilters_) deleteTagged(node);
    aFilters_.clear();
    bRebuildPipeline_ = true;
}

void LqFilterStackFacade::reset() {
    const bool bGraphFlushed = pPipelineController_->flushGraph();
    QOR_ASSERT(bGraphFlushed);
}

void LqFilterStackFacade::setPrecisionHint(ImageFilter::teOutputPrecisionHint hint) {
    if (aFilters_.empty()) return;
    // Stops before the last node, so the sink keeps its own hint: a chain of four sets nodes 0 to
    // 2, a chain of one sets none. Writing i + 1 < size() also avoids the unsigned wrap of size()
    // - 1.
    for (size_t i = 0; i + 1 < aFilters_.size(); ++i) {
        auto* pSource = dynamic_cast<ImageFilter*>(aFilters_[i]->pNode());
        QOR_ASSERT(pSource);
        ImageFilter::OutputPrecisionParameter* pParmPrecisionHint = pSource->outputPrecisionHintParameter();
        QOR_ASSERT(pParmPrecisionHint);
        pParmPrecisionHint->setValue(hint);
    }
}

void LqFilterStackFacade::insert(ImageFilter*, ImageFilter*) { bRebuildPipeline_ = true; }
void LqFilterStackFacade::remove(ImageFilter*) { bRebuildPipeline_ = true; }

void LqFilterStackFacade::disconnectAllFilters() {
    for (FacadeNode* node : aFilters_) node->pNode()->disconnect();
}

// Links each node's output to input 0 of the next, except at the gamut composite, which needs a
// fork. Expects disconnected nodes, as process leaves them, and does nothing for fewer than two.
void LqFilterStackFacade::buildPipeline() {
    if (aFilters_.size() < 2) return;
    for (size_t i = 0; i + 1 < aFilters_.size(); ++i) {
        auto* pFilter = dynamic_cast<ImageFilter*>(aFilters_[i]->pNode());
        QOR_ASSERT(pFilter);
        auto* pNextFilter = dynamic_cast<ImageFilter*>(aFilters_[i + 1]->pNode());
        QOR_ASSERT(pNextFilter);
        if (!isGamutComposite(aFilters_[i + 1]->pMetaData())) {
            QOR_ASSERT(pNextFilter->imageInput(0)->canConnect(pFilter->imageOutput()));
            QOR_ASSERT(pNextFilter->imageInput(0)->connectedOutput() == 0);
            link(pNextFilter->imageInput(0), pFilter->imageOutput());
            continue;
        }
        // pFilter is the gamut test, linked a moment ago to the last colour transform.
        ImageFilter* pGamutTest = pFilter;
        ImageFilter* pComposite = pNextFilter;
        // Take source, final transform, test, composite, sink. So far source feeds the transform
        // and the transform feeds the test, so pXoc is the transform and pBefore the source.
        // Afterwards the transform feeds composite input 0, and a clone of the source's output
        // feeds the test, which feeds composite input 1. The next pass links composite to sink.
        // With a pre-composite transform in the chain, pBefore is that transform instead.
        ImageFilter* pXoc = producerOf(pGamutTest, 0);
        QOR_ASSERT(pXoc);
        ImageFilter* pBefore = producerOf(pXoc, 0);
        QOR_CHECK(pBefore != nullptr, "producer of the last colour transform's input");
        // Frees the last transform's output, which the composite takes over below, and the test's
        // input, which gets a new producer.
        pGamutTest->disconnect();
        // The regular output of pBefore already feeds pXoc, so the test reads from a clone. An
        // existing clone is used again, so rebuilding does not pile up more of them.
        Tidewire::OutputConnector* pOutput =
            pBefore->numberOfClonedImageOutputs() > 0 ? pBefore->clonedImageOutput(0) : pBefore->cloneImageOutput();
        QOR_ASSERT(pOutput);
        QOR_ASSERT(pGamutTest->imageInput(0)->canConnect(pOutput));
        link(pGamutTest->imageInput(0), pOutput);
        QOR_ASSERT(pComposite->imageInput(0)->canConnect(pXoc->imageOutput()));
        link(pComposite->imageInput(0), pXoc->imageOutput());
        QOR_ASSERT(pComposite->imageInput(1)->canConnect(pGamutTest->imageOutput()));
        link(pComposite->imageInput(1), pGamutTest->imageOutput());
    }
}

void LqFilterStackFacade::process(const PositionExtentInWorldSpace& region) {
    QOR_ENFORCE_NOT_NULL(pPipelineController_);
    if (bRebuildPipeline_) {
        // Old links are cut first because buildPipeline asserts that an input is free before
        // linking it.
        disconnectAllFilters();
        buildPipeline();
        bRebuildPipeline_ = false;
    }
    // The tree is planted from the end of the list, so the last node must be a real sink without
    // an image output. An empty list gives null here and fails the assertion.
    auto* pSink = aFilters_.empty() ? nullptr : dynamic_cast<ImageFilter*>(aFilters_.back()->pNode());
    QOR_ASSERT(pSink);
    QOR_ASSERT(pSink->imageOutput() == 0);
    pBedding_->plantMasterTree(*pSink);
    auto* pSource = dynamic_cast<ImageFilter*>(aFilters_.front()->pNode());
    QOR_ASSERT(pSource);
    QOR_ASSERT(pSource->numberOfImageInputs() == 0);
    // Regions are computed only once the tree is planted, and before the source emits and the
    // bedding runs.
    pBedding_->computeRegions(region);
    Tidewire::Node* pEmitter = aFilters_.front()->pNode();
    QOR_ENFORCE_NOT_NULL(pEmitter);
    pEmitter->emit();
    OGL::ScopedContextWrapper keep;
    pBedding_->process();
}

// Takes a filter out of the live graph by joining its neighbours: A, B, C becomes A, C. It must be
// linked on both sides, and its consumer must take it on input 0. The list still holds the filter,
// so the next rebuild links it in again.
void LqFilterStackFacade::removeFilterFromGraph(ImageFilter* pFilterToRemove) {
    QOR_ENFORCE_NOT_NULL(pFilterToRemove);
    QOR_ASSERT(pFilterToRemove->imageInput(0)->connectedOutput() != 0);
    QOR_ASSERT(pFilterToRemove->imageOutput()->connectedInput() != 0);
    ImageFilter* pBefore = producerOf(pFilterToRemove, 0);
    QOR_ENFORCE_NOT_NULL(pBefore);
    ImageFilter* pAfter = consumerOf(pFilterToRemove);
    QOR_ENFORCE_NOT_NULL(pAfter);
    // Fetched before any link is cut, since it can only be reached through the connection itself.
    Tidewire::InputConnector* afterInput = pFilterToRemove->imageOutput()->connectedInput();
    pFilterToRemove->imageInput(0)->disconnect();
    afterInput->disconnect();
    QOR_ASSERT(pBefore->imageOutput()->connectedInput() == 0);
    QOR_ASSERT(pAfter->imageInput(0)->connectedOutput() == 0);
    QOR_ASSERT(pAfter->imageInput(0)->canConnect(pBefore->imageOutput()));
    link(pAfter->imageInput(0), pBefore->imageOutput());
}

// The reverse step: A, C becomes A, B, C, with C given as pFilterAfterInsert. C must already have
// a producer on input 0, and the new filter must be unconnected on both sides.
void LqFilterStackFacade::insertIntoGraph(ImageFilter* pFilterToInsert, ImageFilter* pFilterAfterInsert) {
    QOR_ENFORCE_NOT_NULL(pFilterToInsert);
    QOR_ENFORCE_NOT_NULL(pFilterAfterInsert);
    ImageFilter* pBefore = producerOf(pFilterAfterInsert, 0);
    QOR_ENFORCE_NOT_NULL(pBefore);
    // The producer was looked up above because this cut removes the only path to it. It also frees
    // the producer's output for the inserted filter.
    pFilterAfterInsert->imageInput(0)->disconnect();
    QOR_ASSERT(pFilterToInsert->imageInput(0)->connectedOutput() == 0);
    QOR_ASSERT(pBefore->imageOutput()->connectedInput() == 0);
    QOR_ASSERT(pFilterToInsert->imageInput(0)->canConnect(pBefore->imageOutput()));
    link(pFilterToInsert->imageInput(0), pBefore->imageOutput());
    QOR_ASSERT(pFilterAfterInsert->imageInput(0)->connectedOutput() == 0);
    QOR_ASSERT(pFilterToInsert->imageOutput()->connectedInput() == 0);
    QOR_ASSERT(pFilterAfterInsert->imageInput(0)->canConnect(pFilterToInsert->imageOutput()));
    link(pFilterAfterInsert->imageInput(0), pFilterToInsert->imageOutput());
}

}  // namespace Qor
