#include "outside/qor_ogl/Program.h"

#include <string>

#include "outside/qor_core/Exceptions.h"

namespace Qor::OGL {

Program::Program() {
    id_ = glCreateProgram();
    QOR_CHECK(id_ != 0, "glCreateProgram gave no program");
}

Program::~Program() {
    for (GLuint shader : shaders_) glDeleteShader(shader);
    glDeleteProgram(id_);
}

void Program::load(GLenum kind, GLsizei count, const char* const* texts, const GLint* lengths) {
    GLuint shader = glCreateShader(kind);
    QOR_CHECK(shader != 0, "glCreateShader gave no shader");
    glShaderSource(shader, count, texts, lengths);
    glCompileShader(shader);
    GLint ok = GL_FALSE;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    if (ok != GL_TRUE) {
        GLint length = 0;
        glGetShaderiv(shader, GL_INFO_LOG_LENGTH, &length);
        std::string log(length > 0 ? length : 0, '\0');
        if (length > 0) glGetShaderInfoLog(shader, length, nullptr, log.data());
        glDeleteShader(shader);
        QOR_THROW(std::string(kind == GL_VERTEX_SHADER ? "vertex" : "fragment") +
                  " shader does not compile: " + log.c_str());
    }
    glAttachShader(id_, shader);
    shaders_.push_back(shader);
}

void Program::loadVertexShader(GLsizei count, const char* const* texts, const GLint* lengths) {
    load(GL_VERTEX_SHADER, count, texts, lengths);
}

void Program::loadFragmentShader(GLsizei count, const char* const* texts, const GLint* lengths) {
    load(GL_FRAGMENT_SHADER, count, texts, lengths);
}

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

}  // namespace Qor::OGL
