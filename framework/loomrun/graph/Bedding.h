// A thin holder over an image-graph controller, through which hosts and facades plant the
// graph's sink (the master tree), compute regions and run the graph. It owns nothing and must
// not outlive its controller.
#pragma once

#include "outside/qor_core/Geometry.h"

namespace Qor {

namespace OGL {
class Context;
}

class ImageFilter;
class LoomrunController;

class Bedding {
public:
    // Remembers the controller and gives it the context.
    Bedding(const OGL::Context& context, LoomrunController& controller);
    // Remembers the controller and leaves its context alone.
    explicit Bedding(LoomrunController& controller);
    // Does nothing to the controller.
    virtual ~Bedding();
    Bedding(const Bedding&) = delete;
    Bedding& operator=(const Bedding&) = delete;

    // Every operation but sleep refuses with InternalException "Enforce pController_ != NULL"
    // when there is no controller; the controller's own exceptions pass through.
    virtual void process();
    virtual void processAsync();
    virtual bool wait(double timeout, double interval);
    void sleep(double seconds);

    void setContextGPU_DEPRECATED_1_0(const OGL::Context& context);
    const OGL::Context* contextGPU() const;
    void plantMasterTree(ImageFilter& sink);
    ImageFilter* masterTree();
    const ImageFilter* masterTree() const;

    void computeRegions(const PositionExtentInWorldSpace& region);
    void propagateROIs(const PositionExtentInWorldSpace& region);
    void propagateDODs();
    void propagatePixelExtents();
    void setDirtyState();

protected:
    LoomrunController* pController_;
};

}  // namespace Qor
