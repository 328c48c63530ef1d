// The controller of an image graph. Beyond the data-flow controller it knows its sink as an
// image filter, searches the graph from there along image inputs (depth first and breadth
// first), runs the region passes over those searches (pixel extents, domains of definition,
// regions of interest, compute regions), hands the sink's precision to every node, and keeps an
// OpenGL context with a framebuffer object for the GPU filters of the graph.
//
// Every run, wait and sleep makes the controller's context current inside a guard that makes
// the previously current context current again (also when an exception leaves). An
// asynchronous run holds the context on its task thread: the context must not be current on
// any other thread until `wait` returns true, which leaves it current on the waiting thread.
#pragma once

#include <cstdint>

#include "framework/tidewire/Controller.h"
#include "outside/qor_core/Geometry.h"

namespace Qor {

namespace OGL {
class Context;
class Framebuffer;
}  // namespace OGL

class ImageFilter;
class Visitor;

class LoomrunController : public Tidewire::Controller {
public:
    LoomrunController();
    // Waits for an asynchronous run still going, also a cancelled one, then deletes the
    // framebuffer object in its context. The nodes stay.
    ~LoomrunController() override;

    // Runs the graph on the calling thread with the context current; OpenGL errors pending
    // before (left by the caller) or after the run fail it with OGL::ExceptionOGL
    // "Processing failure due to OpenGL error", leaving no error pending. A run that fails of
    // itself raises its own failure and drops the errors it left, so that they fail no later run.
    void process() override;
    // Starts the run on a task thread; the context, when current on the calling thread, is
    // released from it so the task can take it.
    void processAsync() override;
    // False while the run goes on after `timeout` seconds; true once it ended, with the context
    // current on the calling thread and OpenGL errors checked as after `process`. A run that
    // failed raises its failure here, and the errors it left are dropped as after `process`.
    bool wait(double timeout, double interval) override;
    void sleep(double seconds) override;
    void processFrameFunction() override;

    // Makes `context` the graph's context (not owned; it must outlive its use here) and creates
    // a framebuffer object in it; a framebuffer object of an earlier context is deleted in that
    // context.
    void setContextGPU(const OGL::Context& context);
    const OGL::Context* contextGPU() const { return pContextGPU_; }
    OGL::Framebuffer* framebuffer() { return pFramebuffer_; }
    const OGL::Framebuffer* framebuffer() const { return pFramebuffer_; }

    void setImageSink(ImageFilter& sink);
    // The sink node as an image filter; null without a sink or when it is not one.
    ImageFilter* imageSink() const;

    // Searches from the sink along image inputs; each node is visited once.
    // Depth first: post-visits come producers before consumers, the sink last.
    void depthFirstSearch(Visitor& visitor);
    // Breadth first: pre- and post-visit of a node follow each other, consumers before producers.
    void breadthFirstSearch(Visitor& visitor);

    void propagatePixelExtents();
    void propagateDODs();
    // The sink's ROI becomes `region`; every other ROI is the union of what its consumers need;
    // then every filter's "ComputeRegion" is set to its DOD intersected with its ROI.
    void propagateROIs(const PositionExtentInWorldSpace& region);
    // Pixel extents, domains of definition, then regions of interest for `region`.
    void computeRegions(const PositionExtentInWorldSpace& region);
    void setDirtyState();

    // With `fromSink`: every node gets the precision of the image the sink's output holds.
    // Without: unless the sink's output holds an image (a bound destination), every node makes
    // its CPU output like its first input image.
    void setNodeImageDescriptorInfo(bool fromSink);

protected:
    // The depth-first search from `node` (pre-visit, its white image producers in input order,
    // post-visit), walked with a stack of its own rather than one call per level.
    void depthFirstVisit(Tidewire::Node* node);
    // Makes the context current with texture unit 0 active and 2D texturing on (no context: nothing).
    void prepareOGLForProcess();

private:
    void determineComputeRegions();
    // Throws OGL::ExceptionOGL after emptying the error queue when an OpenGL error is pending.
    void checkOpenGLError(const char* file, int line);
    // Empties the error queue of the graph's context (when it has one), restoring the current
    // context.
    void dropOpenGLErrorsOfAFailedRun();

    Visitor* pVisitor_ = nullptr;
    const OGL::Context* pContextGPU_ = nullptr;
    OGL::Framebuffer* pFramebuffer_ = nullptr;
};

}  // namespace Qor
