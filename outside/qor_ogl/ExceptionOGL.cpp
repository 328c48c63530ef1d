/*
 * Adds the OpenGL error's token name to the located message, and copies and throws the exception
 * as its own type.
 */
#include "outside/qor_ogl/ExceptionOGL.h"

#include "outside/qor_core/Memory.h"
#include "outside/qor_ogl/TokenName.h"

namespace Qor::OGL {

ExceptionOGL::ExceptionOGL(const char* file, int line, std::string text, GLenum code)
    : LocatedException("ExceptionOGL", file, line, std::move(text)), code_(code) {
    setWhat(std::string(what()) + " (" + TokenName(code) + ")");
}

ExceptionOGL* ExceptionOGL::clone() const { return QOR_NEW ExceptionOGL(*this); }

// Throwing copies the static type, so without this override a base class's raise() would slice off
// the code.
void ExceptionOGL::raise() const { throw *this; }

}  // namespace Qor::OGL
