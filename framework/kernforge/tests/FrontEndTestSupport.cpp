/*
 * Starts the framework's libraries before each test, stops them after it, and builds the strings
 * that tests compile and compare. SetUp makes the context current before it starts the libraries
 * that come after OpenGL, and TearDown stops them in reverse order. The text helpers stack:
 * imageKernelText puts a version line before imageKernelOnly, which moves a body's first line from
 * 4 to 5.
 */
#include "framework/kernforge/tests/FrontEndTestSupport.h"

#include "framework/kernforge/api/Library.h"
#include "framework/pixelhost/Library.h"
#include "framework/tidewire/Library.h"
#include "outside/nuk/Nuk.h"
#include "outside/qor_core/Library.h"
#include "outside/qor_ogl/Library.h"

namespace Qor::Kernforge::fetest {

void InitializedLibraryTest::SetUp() {
    Core::Library::initialize();
    OGL::Library::initialize();
    context_.makeCurrent();
    Tidewire::Library::initialize();
    Pixelhost::Library::initialize(&context_, VideoMemory::Configuration());
    Nuk::install();
    Library::initialize();
}

void InitializedLibraryTest::TearDown() {
    // A test may have terminated the library itself, so it is terminated here only while it is
    // still initialized.
    if (Library::isInitialized()) Library::terminate();
    Pixelhost::Library::terminate();
    Tidewire::Library::terminate();
    OGL::Library::terminate();
}

std::vector<std::string> printed(const std::vector<ErrorWarningInfo>& diagnostics) {
    std::vector<std::string> out;
    for (const auto& d : diagnostics)
        out.push_back(std::string(d.kind == kInfoError ? "E|" : "W|") + std::to_string(d.id) + ":" +
                      std::to_string(d.line) + ": " + d.text);
    return out;
}

std::string imageKernelOnly(const std::string& name, const std::string& body) {
    return "kernel " + name + "\n<namespace : \"test\"; vendor : \"test\"; version : 1;>\n{\n" + body + "\n}\n";
}

std::string imageKernelText(const std::string& name, const std::string& body) {
    return "<languageVersion : 1.0;>\n" + imageKernelOnly(name, body);
}

std::string repeated(int times, const std::string& text) {
    std::string all;
    for (int k = 0; k < times; ++k) all += text;
    return all;
}

}  // namespace Qor::Kernforge::fetest
