/*
 * Runs an image graph that ends in one sink, wrapping the base controller's runs in context set-up
 * and OpenGL error checks. It also walks the graph backwards from the sink with visitors to work
 * out extents, domains and regions before a run. Both searches share pVisitor_ and the node
 * colours, so one must end before another begins. For an asynchronous run the GPU context moves to
 * the task thread, and wait brings it back to the caller.
 */
#include "framework/loomrun/controllers/LoomrunController.h"

#include <epoxy/egl.h>
#include <epoxy/gl.h>

#include <deque>
#include <exception>

#include "framework/loomrun/graph/Visitor.h"
#include "framework/loomrun/nodes/ImageFilter.h"
#include "framework/pixelhost/ImageGPU.h"
#include "framework/tidewire/TypedConnectors.h"
#include "outside/qor_core/Exceptions.h"
#include "outside/qor_ogl/Context.h"
#include "outside/qor_ogl/ExceptionOGL.h"
#include "outside/qor_ogl/Framebuffer.h"
#include "outside/qor_ogl/Texture.h"

namespace Qor {

namespace {

// The hint follows the bits per channel and ignores the channel layout: RGB8 and LUMINANCE_ALPHA8
// both give the 8-bit hint. A format not listed throws.
ImageFilter::teOutputPrecisionHint precisionHintOfCPUFormat(ImageCPU::tePixelFormat format) {
    switch (format) {
    case ImageCPU::PIXEL_FORMAT_RGB8:
    case ImageCPU::PIXEL_FORMAT_RGBA8:
    case ImageCPU::PIXEL_FORMAT_LUMINANCE8:
    case ImageCPU::PIXEL_FORMAT_LUMINANCE_ALPHA8: return ImageFilter::OUTPUT_PRECISION_8;
    case ImageCPU::PIXEL_FORMAT_RGB16:
    case ImageCPU::PIXEL_FORMAT_RGBA16:
    case ImageCPU::PIXEL_FORMAT_LUMINANCE16:
    case ImageCPU::PIXEL_FORMAT_LUMINANCE_ALPHA16: return ImageFilter::OUTPUT_PRECISION_16;
    case ImageCPU::PIXEL_FORMAT_RGB32F:
    case ImageCPU::PIXEL_FORMAT_RGBA32F:
    case ImageCPU::PIXEL_FORMAT_LUMINANCE32F:
    case ImageCPU::PIXEL_FORMAT_LUMINANCE_ALPHA32F: return ImageFilter::OUTPUT_PRECISION_32F;
    default: break;
    }
    QOR_THROW("Not implemented: ImageCPU Pixel format not supported");
}

// The GPU formats come in groups of four per channel layout, each in the order 8, 16, 16F, 32F.
ImageFilter::teOutputPrecisionHint precisionHintOfGPUFormat(ImageGPU::tePixelFormat format) {
    // The remainder is a valid hint only while the hint values count from 0 in the same order and
    // the first group starts at a multiple of four: format value 6 gives 6 % 4 = 2, the third
    // hint. A new format has to keep this layout.
    if (format > ImageGPU::PIXEL_FORMAT_LUMINANCE_ALPHA32F) QOR_THROW("Not implemented: ImageGPU Pixel format not supported");
    return static_cast<ImageFilter::teOutputPrecisionHint>(format % 4);
}

// Resets the controller's visitor when a search ends, also by an exception.
class VisitorScope {
public:
    explicit VisitorScope(Visitor*& slot) : slot_(slot) {}
    ~VisitorScope() { slot_ = nullptr; }
    VisitorScope(const VisitorScope&) = delete;
    VisitorScope& operator=(const VisitorScope&) = delete;

private:
    Visitor*& slot_;
};

}  // namespace

LoomrunController::LoomrunController() = default;

LoomrunController::~LoomrunController() {
    // A run still going, also a cancelled one, uses this controller's members and calls its
    // virtual operations: let it end first.
    waitForRunsToEnd();
    try {
        if (pContextGPU_ != nullptr && pFramebuffer_ != nullptr) {
            OGL::ScopedContextWrapper guard;
            pContextGPU_->makeCurrent();
            deleteTagged(pFramebuffer_);
            pFramebuffer_ = nullptr;
        }
    } catch (...) {
        // The framebuffer name is left to its context, which frees it when it goes.
    }
    // Still set if the context could not be made current above; the object itself is then deleted
    // here.
    if (pFramebuffer_ != nullptr) deleteTagged(pFramebuffer_);
}

// --- context ----------------------------------------------------------------------------------

void LoomrunController::setContextGPU(const OGL::Context& context) {
    OGL::ScopedContextWrapper guard;
    // A framebuffer object belongs to the context it was made in: delete it there, before its
    // name could be taken for another context's object.
    if (pFramebuffer_ != nullptr) {
        if (pContextGPU_ != nullptr) pContextGPU_->makeCurrent();
        deleteTagged(pFramebuffer_);
        // Cleared at once, so that a failure in the steps below leaves no pointer to a deleted
        // framebuffer.
        pFramebuffer_ = nullptr;
    }
    // Keeps the address and not a copy, so the context must outlive this controller or be replaced
    // first.
    pContextGPU_ = &context;
    context.makeCurrent();
    pFramebuffer_ = QOR_NEW OGL::Framebuffer();
}

void LoomrunController::prepareOGLForProcess() {
    // Without a GPU context this does nothing, which lets a graph of CPU nodes run without OpenGL.
    if (pContextGPU_ == nullptr) return;
    pContextGPU_->makeCurrent();
    const OGL::TextureUnit::Unit unit0(0);
    OGL::TextureState::setActiveTextureUnit(unit0);
    unit0.enable2D();
}

namespace {

// Empties the current context's error queue; the first error it held, or GL_NO_ERROR.
GLenum takeOpenGLErrors() {
    const GLenum first = glGetError();
    if (first == GL_NO_ERROR) return first;
    // Each call takes one recorded error; a lost context may answer with an error forever.
    for (int i = 0; i < 1024 && glGetError() != GL_NO_ERROR; ++i) {
    }
    return first;
}

}  // namespace

// Empties the queue before it throws, so the errors behind the first one are not reported again by
// the next check.
void LoomrunController::checkOpenGLError(const char* file, int line) {
    const GLenum first = takeOpenGLErrors();
    if (first != GL_NO_ERROR) throw OGL::ExceptionOGL(file, line, "Processing failure due to OpenGL error", first);
}

// Errors left over from a failed run would make the first check of the next process call throw,
// although that run did nothing wrong.
void LoomrunController::dropOpenGLErrorsOfAFailedRun() {
    if (pContextGPU_ == nullptr) return;
    try {
        OGL::ScopedContextWrapper guard;
        pContextGPU_->makeCurrent();
        takeOpenGLErrors();
    } catch (...) {
        // The run's own failure is the one the caller hears.
    }
}

// --- runs -------------------------------------------------------------------------------------

void LoomrunController::process() {
    OGL::ScopedContextWrapper guard;
    if (pContextGPU_ != nullptr) {
        prepareOGLForProcess();
        // Reports errors that were pending before the run, so that an error found by the check at
        // the end comes from the run itself.
        checkOpenGLError(__FILE__, __LINE__);
    }
    // Throws when there is no image sink. It stands outside the try block because no node has run
    // yet.
    setNodeImageDescriptorInfo(false);
    try {
        Tidewire::Controller::process();
    } catch (...) {
        dropOpenGLErrorsOfAFailedRun();
        throw;
    }
    if (pContextGPU_ != nullptr) checkOpenGLError(__FILE__, __LINE__);
}

void LoomrunController::processAsync() {
    // Done on the calling thread before the task starts, so a missing sink is reported straight to
    // the caller and the nodes are not modified while the run uses them.
    setNodeImageDescriptorInfo(false);
    // A context is current on one thread at a time; the task thread takes it for the run.
    if (pContextGPU_ != nullptr && pContextGPU_->isCurrent())
        eglMakeCurrent(pContextGPU_->display(), EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    Tidewire::Controller::processAsync();
}

// Makes the context current on the thread that does the run. A set-up failure is stored instead of
// thrown, and completion is still signalled, since otherwise a waiting caller would not learn that
// the run is over.
void LoomrunController::processFrameFunction() {
    OGL::ScopedContextWrapper guard;
    try {
        prepareOGLForProcess();
    } catch (const ExceptionBase& e) {
        // The caught object ends with this handler, so a clone is stored.
        saveException(e.clone());
        notifyOfCompletion();
        return;
    } catch (const std::exception& e) {
        // A standard exception is wrapped, which keeps its text but not its type.
        saveException(QOR_NEW InternalException(__FILE__, __LINE__, e.what()));
        notifyOfCompletion();
        return;
    }
    Tidewire::Controller::processFrameFunction();
}

// Returns false when the run has not ended in time; the context is then left to the task thread
// and no errors are checked.
bool LoomrunController::wait(double timeout, double interval) {
    bool ended;
    try {
        OGL::ScopedContextWrapper guard;
        ended = Tidewire::Controller::wait(timeout, interval);
    } catch (...) {
        dropOpenGLErrorsOfAFailedRun();
        throw;
    }
    // While the run goes on its task thread holds the context.
    if (ended && pContextGPU_ != nullptr) {
        // The guard above has already gone out of scope, so the context stays current on the
        // calling thread after a finished run. This reverses the release in processAsync.
        pContextGPU_->makeCurrent();
        checkOpenGLError(__FILE__, __LINE__);
    }
    return ended;
}

void LoomrunController::sleep(double seconds) {
    OGL::ScopedContextWrapper guard;
    Tidewire::Controller::sleep(seconds);
}

// --- sink and searches ------------------------------------------------------------------------

void LoomrunController::setImageSink(ImageFilter& sink) { setSinkNode(&sink); }

// Null both when no sink is set and when the sink is not an ImageFilter.
ImageFilter* LoomrunController::imageSink() const { return dynamic_cast<ImageFilter*>(getSinkNode()); }

// Visits the nodes that can be reached from the sink through image inputs. White means not yet
// reached; other nodes of the controller stay white and are not shown to the visitor.
void LoomrunController::depthFirstSearch(Visitor& visitor) {
    pVisitor_ = &visitor;
    VisitorScope scope(pVisitor_);
    for (auto it = nodesBegin(); it != nodesEnd(); ++it) (*it)->setColor(Tidewire::Node::eWhite);
    QOR_ENFORCE_NOT_NULL(pVisitor_);
    QOR_ENFORCE_NOT_NULL(imageSink());
    depthFirstVisit(imageSink());
}

// Calls preVisitImageNode when a node is first reached and postVisitImageNode once its inputs are
// done, so producers are post-visited before their consumers. If the sink reads A and B and both
// read S, the post-order is S, A, B, sink, with S visited once.
void LoomrunController::depthFirstVisit(Tidewire::Node* node) {
    // The search keeps its own stack of nodes and the next image input of each to look at, so
    // a graph's depth is bounded by memory, not by the stack of the calling thread.
    struct Frame {
        Tidewire::Node* node;
        ImageFilter* pImageFilter;
        uint64_t nextInput;
    };
    QorVector<Frame> stack;
    const auto visit = [&](Tidewire::Node* visited) {
        // Null for a node that is not an ImageFilter. The visitor receives that null, and the
        // search does not follow the node's inputs.
        ImageFilter* pImageFilter = dynamic_cast<ImageFilter*>(visited);
        QOR_ENFORCE_NOT_NULL(pVisitor_);
        pVisitor_->preVisitImageNode(pImageFilter);
        visited->setColor(Tidewire::Node::eGray);
        stack.push_back(Frame{visited, pImageFilter, 0});
    };
    visit(node);
    while (!stack.empty()) {
        // This reference dies when visit pushes a frame, because the vector may move its storage.
        // That is why the loop continues straight after the push and does not touch frame again.
        Frame& frame = stack.back();
        Tidewire::Node* next = nullptr;
        if (ImageFilter* pImageFilter = frame.pImageFilter) {
            while (next == nullptr && frame.nextInput < pImageFilter->numberOfImageInputs()) {
                // The index advances before the descent, so the search resumes at the next input
                // when it returns to this frame. An unconnected input ends the search with an
                // exception.
                Tidewire::OutputConnector* pOutput = pImageFilter->imageInput(frame.nextInput++)->connectedOutput();
                QOR_ENFORCE_NOT_NULL(pOutput);
                Tidewire::Node* pSource = pOutput->node();
                QOR_ENFORCE_NOT_NULL(pSource);
                if (pSource->color() == Tidewire::Node::eWhite) next = pSource;
            }
        }
        if (next != nullptr) {
            visit(next);
            continue;
        }
        // Copied out first, since pop_back destroys the frame.
        ImageFilter* done = frame.pImageFilter;
        stack.pop_back();
        pVisitor_->postVisitImageNode(done);
    }
}

// Visits level by level from the sink. If the sink reads A and B and both read S, the order is
// sink, A, B, S. A node's post-visit comes right after its inputs are queued, so unlike in the
// depth-first search its producers are still to come.
void LoomrunController::breadthFirstSearch(Visitor& visitor) {
    pVisitor_ = &visitor;
    VisitorScope scope(pVisitor_);
    QOR_ENFORCE_NOT_NULL(pVisitor_);
    for (auto it = nodesBegin(); it != nodesEnd(); ++it) (*it)->setColor(Tidewire::Node::eWhite);
    QOR_ENFORCE_NOT_NULL(imageSink());
    std::deque<Tidewire::Node*> queue;
    queue.push_back(imageSink());
    imageSink()->setColor(Tidewire::Node::eGray);
    while (!queue.empty()) {
        Tidewire::Node* node = queue.front();
        ImageFilter* pImageFilter = dynamic_cast<ImageFilter*>(node);
        pVisitor_->preVisitImageNode(pImageFilter);
        if (pImageFilter != nullptr) {
            for (uint64_t i = 0; i < pImageFilter->numberOfImageInputs(); ++i) {
                Tidewire::OutputConnector* pOutput = pImageFilter->imageInput(i)->connectedOutput();
                QOR_ENFORCE_NOT_NULL(pOutput);
                Tidewire::Node* pSource = pOutput->node();
                QOR_ENFORCE_NOT_NULL(pSource);
                if (pSource->color() != Tidewire::Node::eWhite) continue;
                // Coloured when queued and not when visited; otherwise S in the example above
                // would be queued by both A and B.
                pSource->setColor(Tidewire::Node::eGray);
                queue.push_back(pSource);
            }
        }
        queue.pop_front();
        node->setColor(Tidewire::Node::eBlack);
        pVisitor_->postVisitImageNode(pImageFilter);
    }
}

// --- region passes ----------------------------------------------------------------------------

void LoomrunController::propagatePixelExtents() {
    PropagatePixelExtentVisitor visitor;
    depthFirstSearch(visitor);
}

void LoomrunController::propagateDODs() {
    PropagateDODVisitor visitor;
    depthFirstSearch(visitor);
}

void LoomrunController::propagateROIs(const PositionExtentInWorldSpace& region) {
    ImageFilter* sink = imageSink();
    QOR_CHECK(sink != nullptr, "Enforce imageSink() != NULL");
    // Parent ROIs a failed pass left behind would be taken for this pass's.
    for (auto it = nodesBegin(); it != nodesEnd(); ++it)
        if (auto* filter = dynamic_cast<ImageFilter*>(*it)) filter->clearParentROIs();
    // The requested region enters at the sink and is passed from there to the producers.
    sink->setRegionOfInterest(region);
    DFSPostStackVisitor visitor;
    depthFirstSearch(visitor);
    const auto& stack = *visitor.stack();
    // Relies on the stack holding the post-order, so that its reverse puts consumers before
    // producers. A filter read by two others then forms its union after both have handed down
    // their regions; in another order a region would be missing.
    for (auto it = stack.rbegin(); it != stack.rend(); ++it) {
        ImageFilter* filter = *it;
        if (filter == nullptr) continue;
        filter->computeUnionOfParentROIs();
        filter->computeAndSetChildROIs();
    }
    determineComputeRegions();
}

// A filter computes the part of its domain that is asked for: a domain of 64 x 64 and a region of
// interest of 48 x 48 at the same origin give 48 x 48. This covers the controller's image filters,
// also those the sink does not reach.
void LoomrunController::determineComputeRegions() {
    for (auto it = nodesBegin(); it != nodesEnd(); ++it) {
        auto* filter = dynamic_cast<ImageFilter*>(*it);
        if (filter == nullptr) continue;
        PositionExtentInWorldSpace region = filter->domainOfDefinition();
        region.intersect(filter->regionOfInterest());
        filter->computeRegionParameter()->setValue(region);
        // An unbounded domain is fine as long as the region of interest bounds it; what is still
        // infinite after the intersection cannot be allocated.
        if (region.extent().isInfinite()) QOR_THROW("Output region can't be infinite.");
    }
}

void LoomrunController::computeRegions(const PositionExtentInWorldSpace& region) {
    // The order matters: the region pass ends by intersecting regions of interest with the domains
    // that propagateDODs has set.
    propagatePixelExtents();
    propagateDODs();
    propagateROIs(region);
}

void LoomrunController::setDirtyState() {
    SetDirtyStateVisitor visitor;
    depthFirstSearch(visitor);
}

// --- descriptor info --------------------------------------------------------------------------

void LoomrunController::setNodeImageDescriptorInfo(bool fromSink) {
    // With fromSink the nodes take their precision from the image the sink already holds; without
    // it they take their descriptor info from the source side.
    ImageFilter* pSink = imageSink();
    QOR_ENFORCE_NOT_NULL(pSink);
    const Tidewire::OutputConnector* sinkOutput = pSink->imageOutput();
    // A sink may have no output connector at all, which counts as holding no image.
    const bool sinkHoldsImage = sinkOutput != nullptr && sinkOutput->hasData();
    for (auto it = nodesBegin(); it != nodesEnd(); ++it) {
        ImageFilter* iff = dynamic_cast<ImageFilter*>(*it);
        // Stricter than the region passes, which skip nodes that are not image filters: here such
        // a node is an error.
        QOR_CHECK(iff != nullptr, "iff!=0");
        if (fromSink) {
            QOR_CHECK(sinkHoldsImage, "(pSink->imageOutput()->hasData()) == true");
            // The connector's type tells whether the image lives on the CPU or the GPU, and so
            // which format table applies.
            if (const auto* cpu = dynamic_cast<const Tidewire::OutputTemplate<ImageCPU>*>(sinkOutput)) {
                iff->computeImageDescriptorInfo(precisionHintOfCPUFormat(cpu->dataHolder()->pixelFormat()));
            } else {
                const auto* gpu = dynamic_cast<const Tidewire::OutputTemplate<ImageGPU>*>(sinkOutput);
                QOR_CHECK(gpu != nullptr, "imGPU != NULL");
                iff->computeImageDescriptorInfo(precisionHintOfGPUFormat(gpu->dataHolder()->pixelFormat()));
            }
        } else {
            // The sink already has its image, so the nodes keep the info they have. The condition
            // does not change inside the loop, so this leaves at the first node.
            if (sinkHoldsImage) return;
            iff->setImageDescInfoFromSource(true);
        }
    }
}

}  // namespace Qor
