// The framework started as a host starts it (core, OpenGL layer on a real headless EGL context,
// node graph library, image runtime, broker stand-in), then the compiler library, for the
// public front ends; torn down again after each test. Plus small helpers for kernel texts.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framework/kernforge/parser/ErrorWarningInfo.h"
#include "outside/qor_ogl/Context.h"

namespace Qor::Kernforge::fetest {

class InitializedLibraryTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

private:
    OGL::Context context_;
};

// "E|id:line: text" / "W|id:line: text", one per diagnostic.
std::vector<std::string> printed(const std::vector<ErrorWarningInfo>& diagnostics);
// The exception text of f (empty when nothing was thrown).
template <class F>
std::string thrownText(F&& f);

// An image kernel named `name` with the three required metadata entries and the body (which
// starts on line 5).
std::string imageKernelText(const std::string& name, const std::string& body);
// The same kernel without the "<languageVersion ...>" line.
std::string imageKernelOnly(const std::string& name, const std::string& body);
// The text written `times` times in a row (the deep and long kernels of the tests).
std::string repeated(int times, const std::string& text);

}  // namespace Qor::Kernforge::fetest

#include "outside/qor_core/Exceptions.h"

template <class F>
std::string Qor::Kernforge::fetest::thrownText(F&& f) {
    try {
        f();
    } catch (const Qor::LocatedException& e) {
        return e.text();
    }
    return "";
}
