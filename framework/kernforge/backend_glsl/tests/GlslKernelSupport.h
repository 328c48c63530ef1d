// Image kernels compiled from text the way the public image front end makes them (split,
// semantic analysis, kernel data, interface, required metadata, the continue rewrite of both
// function trees), for the tests of the GLSL back end; and the framework started on a real
// headless EGL context for the tests that render.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "framework/kernforge/Kernel.h"
#include "outside/qor_ogl/Context.h"

namespace Qor::Kernforge::test {

// "<languageVersion : 1.0;>", "kernel K" with the required metadata, "{", then the body from
// line 5 on, "}".
std::string gpuKernelText(const std::string& body);
// The one kernel of the text; valid or not, as the front end would hand it out.
std::shared_ptr<Kernel> imageKernelFromText(const std::string& text);

// Core, OpenGL layer (a real llvmpipe context, current), node graph library, image runtime,
// broker stand-in and the compiler library, started in the framework's order.
class GpuFixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    OGL::Context context_;
};

}  // namespace Qor::Kernforge::test
