// A real llvmpipe context with the image runtime initialised on it, for the tests that need
// OpenGL.
#pragma once

#include <gtest/gtest.h>

#include <epoxy/gl.h>

#include <memory>

#include "framework/pixelhost/Library.h"
#include "outside/qor_core/Library.h"
#include "outside/qor_ogl/Context.h"
#include "outside/qor_ogl/Library.h"

namespace pixelhost_test {

class GlFixture : public ::testing::Test {
protected:
    void SetUp() override {
        Qor::Core::Library::initialize();
        Qor::OGL::Library::initialize();
        context_ = std::make_unique<Qor::OGL::Context>();
        context_->makeCurrent();
        Qor::Pixelhost::Library::initialize(context_.get(), configuration());
    }
    void TearDown() override {
        context_->makeCurrent();
        EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
        Qor::Pixelhost::Library::terminate();
        context_.reset();
    }
    virtual Qor::VideoMemory::Configuration configuration() { return {}; }

    std::unique_ptr<Qor::OGL::Context> context_;
};

}  // namespace pixelhost_test
