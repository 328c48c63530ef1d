/*
 * Builds a GLSL program and feeds it uniforms. Shaders are compiled and attached one by one
 * through load, then link joins them, and uniform locations can be looked up only after a
 * successful link. The _Unsafe setters write straight to the program in use; the plain setters
 * wrap them in a ScopedUse, which switches programs for the length of the call. Shader names are
 * kept in shaders_ until the destructor, so a program can be linked again with further shaders
 * attached.
 */
#include "outside/qor_ogl/Program.h"

#include <string>

#include "outside/qor_core/Exceptions.h"
#include "outside/qor_ogl/Context.h"

namespace Qor::OGL {

// The share group is stored before the checks, while the context that will own the names is
// current; the destructor compares against it later.
Program::Program() : shareGroup_(Context::currentShareGroup()) {
    QOR_CHECK(Context::currentHandle() != EGL_NO_CONTEXT, "a program object needs a current context");
    id_ = glCreateProgram();
    QOR_CHECK(id_ != 0, "glCreateProgram gave no program");
}

Program::~Program() {
    if (!Context::mayDeleteObjectsOf(shareGroup_)) return;
    // Deleting a shader that is still attached only marks it; OpenGL frees it once the program
    // below is gone. A program still in use is likewise kept until it is replaced.
    for (GLuint shader : shaders_) glDeleteShader(shader);
    glDeleteProgram(id_);
}

// Both public loaders end here. The shader joins shaders_ only after it has compiled and been
// attached, so a failed compile leaves the program as it was.
void Program::load(GLenum kind, GLsizei count, const char* const* texts, const GLint* lengths) {
    GLuint shader = glCreateShader(kind);
    QOR_CHECK(shader != 0, "glCreateShader gave no shader");
    glShaderSource(shader, count, texts, lengths);
    glCompileShader(shader);
    GLint ok = GL_FALSE;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    if (ok != GL_TRUE) {
        // The reported length counts the closing NUL: a log of 11 characters gives 12. The string
        // is sized for that, and c_str() in the message then stops at the NUL. A length of 0 means
        // no log, and the fetch is skipped.
        GLint length = 0;
        glGetShaderiv(shader, GL_INFO_LOG_LENGTH, &length);
        std::string log(length > 0 ? length : 0, '\0');
        if (length > 0) glGetShaderInfoLog(shader, length, nullptr, log.data());
        // The shader is not yet in shaders_, so the destructor would not find it; it has to go
        // before the throw.
        glDeleteShader(shader);
        QOR_THROW(std::string(kind == GL_VERTEX_SHADER ? "vertex" : "fragment") +
                  " shader does not compile: " + log.c_str());
    }
    // Attaching has no effect on an already linked program until link runs again.
    glAttachShader(id_, shader);
    shaders_.push_back(shader);
}

void Program::loadVertexShader(GLsizei count, const char* const* texts, const GLint* lengths) {
    load(GL_VERTEX_SHADER, count, texts, lengths);
}

void Program::loadFragmentShader(GLsizei count, const char* const* texts, const GLint* lengths) {
    load(GL_FRAGMENT_SHADER, count, texts, lengths);
}

// The result is stored on each call, so a failed relink turns isLinked false again. Without
// `validate` a failure is silent and callers have to ask isLinked.
void Program::link(bool validate) {
    glLinkProgram(id_);
    GLint ok = GL_FALSE;
    glGetProgramiv(id_, GL_LINK_STATUS, &ok);
    linked_ = ok == GL_TRUE;
    if (!linked_ && validate) {
        GLint length = 0;
        glGetProgramiv(id_, GL_INFO_LOG_LENGTH, &length);
        std::string log(length > 0 ? length : 0, '\0');
        if (length > 0) glGetProgramInfoLog(id_, length, nullptr, log.data());
        QOR_THROW("program does not link: " + std::string(log.c_str()));
    }
}

void Program::enable() const { glUseProgram(id_); }

void Program::disable() const { glUseProgram(0); }

// The answer holds for the OpenGL state at the time of the call, such as the textures bound to the
// sampler units, so call it with the state set up for drawing.
bool Program::validate() const {
    glValidateProgram(id_);
    GLint ok = GL_FALSE;
    glGetProgramiv(id_, GL_VALIDATE_STATUS, &ok);
    return ok == GL_TRUE;
}

GLint Program::getUniformLocation(const char* name) const { return location(name); }

bool Program::isSupported() {
    if (Context::currentHandle() == EGL_NO_CONTEXT) return false;
    return epoxy_gl_version() >= 20 || epoxy_has_gl_extension("GL_ARB_shader_objects");
}

// Looked up by name on each call rather than cached, because a relink may move uniforms to other
// locations. The -1 for an unknown name is passed on to glUniform, which ignores it.
GLint Program::location(const char* name) const { return glGetUniformLocation(id_, name); }

namespace {
// Uses the program for one call and puts the previous program back.
class ScopedUse {
public:
    explicit ScopedUse(GLuint id) {
        glGetIntegerv(GL_CURRENT_PROGRAM, &previous_);
        // Switching is skipped when the program is already in use, here and in the destructor, so
        // nested or repeated calls cost one query.
        if (GLuint(previous_) != id) glUseProgram(id);
        id_ = id;
    }
    ~ScopedUse() {
        if (GLuint(previous_) != id_) glUseProgram(GLuint(previous_));
    }
    ScopedUse(const ScopedUse&) = delete;
    ScopedUse& operator=(const ScopedUse&) = delete;

private:
    GLint previous_ = 0;
    GLuint id_ = 0;
};
}  // namespace

void Program::setUniform_Unsafe(const char* name, float x) const { glUniform1f(location(name), x); }
void Program::setUniform_Unsafe(const char* name, float x, float y) const { glUniform2f(location(name), x, y); }
void Program::setUniform_Unsafe(const char* name, float x, float y, float z) const {
    glUniform3f(location(name), x, y, z);
}
void Program::setUniform_Unsafe(const char* name, float x, float y, float z, float w) const {
    glUniform4f(location(name), x, y, z, w);
}
// GLSL bool uniforms are set through the integer calls: true arrives as 1, false as 0. The forms
// with two to four bools rely on the same conversion.
void Program::setUniform_Unsafe(const char* name, bool value) const { glUniform1i(location(name), value ? 1 : 0); }
void Program::setUniform_Unsafe(const char* name, bool x, bool y) const { glUniform2i(location(name), x, y); }
void Program::setUniform_Unsafe(const char* name, bool x, bool y, bool z) const {
    glUniform3i(location(name), x, y, z);
}
void Program::setUniform_Unsafe(const char* name, bool x, bool y, bool z, bool w) const {
    glUniform4i(location(name), x, y, z, w);
}
void Program::setUniform_Unsafe(const char* name, GLint x) const { glUniform1i(location(name), x); }
void Program::setUniform_Unsafe(const char* name, GLint x, GLint y) const { glUniform2i(location(name), x, y); }
void Program::setUniform_Unsafe(const char* name, GLint x, GLint y, GLint z) const {
    glUniform3i(location(name), x, y, z);
}
void Program::setUniform_Unsafe(const char* name, GLint x, GLint y, GLint z, GLint w) const {
    glUniform4i(location(name), x, y, z, w);
}
void Program::setUniformMatrix2_Unsafe(const char* name, const float* values, bool transpose) const {
    glUniformMatrix2fv(location(name), 1, transpose ? GL_TRUE : GL_FALSE, values);
}
void Program::setUniformMatrix3_Unsafe(const char* name, const float* values, bool transpose) const {
    glUniformMatrix3fv(location(name), 1, transpose ? GL_TRUE : GL_FALSE, values);
}
void Program::setUniformMatrix4_Unsafe(const char* name, const float* values, bool transpose) const {
    glUniformMatrix4fv(location(name), 1, transpose ? GL_TRUE : GL_FALSE, values);
}
// The value is the unit's plain index: 2 for the texture bound on GL_TEXTURE2, not the GL_TEXTURE2
// token.
void Program::setUniformSampler1D_Unsafe(const char* name, GLint unit) const { glUniform1i(location(name), unit); }
void Program::setUniformSampler2D_Unsafe(const char* name, GLint unit) const { glUniform1i(location(name), unit); }
void Program::setUniformSampler3D_Unsafe(const char* name, GLint unit) const { glUniform1i(location(name), unit); }
void Program::setUniformMatrix3_Unsafe(const char* name, const float* values) const {
    glUniformMatrix3fv(location(name), 1, GL_FALSE, values);
}
void Program::setUniformMatrix4_Unsafe(const char* name, const float* values) const {
    glUniformMatrix4fv(location(name), 1, GL_FALSE, values);
}

// Expands to two statements, so it has to stand alone in a function body. `use` lives until the
// closing brace, after the setter has run, and its destructor then puts the previous program back.
#define QOR_OGL_SAFE_UNIFORM(call) \
    ScopedUse use(id_);            \
    call
void Program::setUniform(const char* name, float x) const { QOR_OGL_SAFE_UNIFORM(setUniform_Unsafe(name, x)); }
void Program::setUniform(const char* name, float x, float y) const {
    QOR_OGL_SAFE_UNIFORM(setUniform_Unsafe(name, x, y));
}
void Program::setUniform(const char* name, float x, float y, float z) const {
    QOR_OGL_SAFE_UNIFORM(setUniform_Unsafe(name, x, y, z));
}
void Program::setUniform(const char* name, float x, float y, float z, float w) const {
    QOR_OGL_SAFE_UNIFORM(setUniform_Unsafe(name, x, y, z, w));
}
void Program::setUniform(const char* name, bool value) const { QOR_OGL_SAFE_UNIFORM(setUniform_Unsafe(name, value)); }
void Program::setUniformSampler1D(const char* name, GLint unit) const {
    QOR_OGL_SAFE_UNIFORM(setUniformSampler1D_Unsafe(name, unit));
}
void Program::setUniformSampler2D(const char* name, GLint unit) const {
    QOR_OGL_SAFE_UNIFORM(setUniformSampler2D_Unsafe(name, unit));
}
void Program::setUniformSampler3D(const char* name, GLint unit) const {
    QOR_OGL_SAFE_UNIFORM(setUniformSampler3D_Unsafe(name, unit));
}
void Program::setUniformMatrix3(const char* name, const float* values) const {
    QOR_OGL_SAFE_UNIFORM(setUniformMatrix3_Unsafe(name, values));
}
void Program::setUniformMatrix4(const char* name, const float* values) const {
    QOR_OGL_SAFE_UNIFORM(setUniformMatrix4_Unsafe(name, values));
}
#undef QOR_OGL_SAFE_UNIFORM

}  // namespace Qor::OGL
