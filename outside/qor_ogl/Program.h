// GLSL programs: vertex and fragment shaders compiled from texts and linked, put to use, and
// given uniform values.
//
// The uniform setters come in two forms. The plain form makes the program the one in use for
// the call and puts the previous program back. The _Unsafe form sets the value on the program
// in use and expects that to be this one (the caller enabled it). Both ignore a name the linked
// program has no active uniform for, as OpenGL does.
#pragma once

#include <epoxy/gl.h>

#include <cstdint>
#include <vector>

namespace Qor::OGL {

class Program {
public:
    // Creates the program object in the current context (InternalException "a program object
    // needs a current context" without one). Deleted only where its share group is current;
    // elsewhere the names go with the share group.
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

    // Puts the program to use; disable leaves no program in use.
    void enable() const;
    void disable() const;
    // Whether the program can run in the current state (glValidateProgram).
    bool validate() const;
    // The location of an active uniform, or -1 when the linked program has none of that name.
    GLint getUniformLocation(const char* name) const;

    void setUniform(const char* name, float x) const;
    void setUniform(const char* name, float x, float y) const;
    void setUniform(const char* name, float x, float y, float z) const;
    void setUniform(const char* name, float x, float y, float z, float w) const;
    void setUniform(const char* name, bool value) const;
    // The sampler reads the texture unit `unit`.
    void setUniformSampler1D(const char* name, GLint unit) const;
    void setUniformSampler2D(const char* name, GLint unit) const;
    void setUniformSampler3D(const char* name, GLint unit) const;
    // 9 or 16 floats, column after column (not transposed).
    void setUniformMatrix3(const char* name, const float* values) const;
    void setUniformMatrix4(const char* name, const float* values) const;

    void setUniform_Unsafe(const char* name, float x) const;
    void setUniform_Unsafe(const char* name, float x, float y) const;
    void setUniform_Unsafe(const char* name, float x, float y, float z) const;
    void setUniform_Unsafe(const char* name, float x, float y, float z, float w) const;
    void setUniform_Unsafe(const char* name, bool value) const;
    void setUniform_Unsafe(const char* name, bool x, bool y) const;
    void setUniform_Unsafe(const char* name, bool x, bool y, bool z) const;
    void setUniform_Unsafe(const char* name, bool x, bool y, bool z, bool w) const;
    void setUniform_Unsafe(const char* name, GLint x) const;
    void setUniform_Unsafe(const char* name, GLint x, GLint y) const;
    void setUniform_Unsafe(const char* name, GLint x, GLint y, GLint z) const;
    void setUniform_Unsafe(const char* name, GLint x, GLint y, GLint z, GLint w) const;
    // 4, 9 or 16 floats, column after column unless `transpose`.
    void setUniformMatrix2_Unsafe(const char* name, const float* values, bool transpose) const;
    void setUniformMatrix3_Unsafe(const char* name, const float* values, bool transpose) const;
    void setUniformMatrix4_Unsafe(const char* name, const float* values, bool transpose) const;
    void setUniformSampler1D_Unsafe(const char* name, GLint unit) const;
    void setUniformSampler2D_Unsafe(const char* name, GLint unit) const;
    void setUniformSampler3D_Unsafe(const char* name, GLint unit) const;
    void setUniformMatrix3_Unsafe(const char* name, const float* values) const;
    void setUniformMatrix4_Unsafe(const char* name, const float* values) const;

    // True when the current context runs GLSL programs.
    static bool isSupported();

private:
    GLint location(const char* name) const;
    void load(GLenum kind, GLsizei count, const char* const* texts, const GLint* lengths);

    GLuint id_ = 0;
    uint64_t shareGroup_;
    std::vector<GLuint> shaders_;
    bool linked_ = false;
};

}  // namespace Qor::OGL

namespace OGL = Qor::OGL;
