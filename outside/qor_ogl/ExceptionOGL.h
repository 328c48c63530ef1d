// The exception of the OpenGL layer: a located framework exception that also carries the
// OpenGL error code that caused it.
#pragma once

#include <epoxy/gl.h>

#include <string>

#include "outside/qor_core/Exceptions.h"

namespace Qor::OGL {

class ExceptionOGL : public LocatedException {
public:
    // `what` reads "ExceptionOGL in <file>(<line>): <text> (<code name>)".
    ExceptionOGL(const char* file, int line, std::string text, GLenum code);
    GLenum code() const noexcept { return code_; }
    ExceptionOGL* clone() const override;
    [[noreturn]] void raise() const override;

private:
    GLenum code_;
};

}  // namespace Qor::OGL

namespace OGL = Qor::OGL;
