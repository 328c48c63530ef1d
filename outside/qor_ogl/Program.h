// GLSL programs: vertex and fragment shaders compiled from texts and linked.
#pragma once

#include <epoxy/gl.h>

#include <vector>

namespace Qor::OGL {

class Program {
public:
    // Creates the program object in the current context.
    Program();
    virtual ~Program();
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    // Compiles `count` texts (lengths null: each text ends at its NUL) into one shader and
    // attaches it. A compile error raises InternalException with the compiler's log.
    void loadVertexShader(GLsizei count, const char* const* texts, const GLint* lengths);
    void loadFragmentShader(GLsizei count, const char* const* texts, const GLint* lengths);
    // Links the attached shaders; with `validate` a failed link raises InternalException with
    // the linker's log.
    void link(bool validate);
    bool isLinked() const { return linked_; }
    GLuint objectID() const { return id_; }

private:
    void load(GLenum kind, GLsizei count, const char* const* texts, const GLint* lengths);

    GLuint id_ = 0;
    std::vector<GLuint> shaders_;
    bool linked_ = false;
};

}  // namespace Qor::OGL

namespace OGL = Qor::OGL;
