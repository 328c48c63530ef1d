// A controller destroyed while its asynchronous run still goes, cancelled or not: the destruction
// waits for the run to end before it lets go of the framebuffer object the run draws with. Built
// into the image-graph tests and, alone, into a program under AddressSanitizer, where a run that
// touches the freed framebuffer object fails the test however the timing falls.
#include <gtest/gtest.h>

#include <epoxy/egl.h>

#include <atomic>
#include <chrono>
#include <latch>
#include <memory>
#include <thread>

#include "framework/loomrun/controllers/LoomrunController.h"
#include "framework/loomrun/tests/LoomrunTestSupport.h"
#include "outside/qor_ogl/Framebuffer.h"

using namespace loomrun_test;
using Qor::LoomrunController;

namespace {

class ControllerLifetimeTest : public LoomrunGlTest {};

// Takes the controller's framebuffer object when it starts, as the GPU filters do, holds until
// the test releases it, then binds it, reads it and unbinds it.
class FramebufferHolder : public ImageFilter {
public:
    FramebufferHolder() : ImageFilter("FramebufferHolder") {}
    std::latch started{1};
    std::latch release{1};
    std::atomic<bool> drew{false};

protected:
    void internalProcess() override {
        LoomrunController* controller = loomrunController();
        QOR_ENFORCE_NOT_NULL(controller);
        Qor::OGL::Framebuffer* framebuffer = controller->framebuffer();
        QOR_ENFORCE_NOT_NULL(framebuffer);
        started.count_down();
        release.wait();
        framebuffer->bind();
        EXPECT_EQ(framebuffer->context(), eglGetCurrentContext());
        framebuffer->unbind();
        drew = true;
    }
};

}  // namespace

TEST_F(ControllerLifetimeTest, ADestroyedControllerWaitsForItsRunAlsoACancelledOne) {
    for (const bool cancel : {true, false}) {
        SCOPED_TRACE(cancel ? "a cancelled run" : "a run");
        FramebufferHolder node;
        auto controller = std::make_unique<LoomrunController>();
        controller->addNode(&node);
        controller->setImageSink(node);
        controller->setContextGPU(*context_);
        controller->computeRegions(rect(0, 0, 4, 4));
        controller->processAsync();
        node.started.wait();
        if (cancel) controller->cancelProcess();
        std::atomic<bool> destroyed{false};
        std::thread host([&] {
            controller.reset();
            destroyed = true;
        });
        // However long the run takes, the destruction ends after it.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_FALSE(destroyed.load());
        node.release.count_down();
        host.join();
        EXPECT_TRUE(node.drew.load());
        context_->makeCurrent();
    }
}
