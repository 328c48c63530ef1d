/*
 * Creates, binds, maps and deletes OpenGL buffer objects and translates the layer's type and usage
 * numbers. map() and unmap() act on whatever is bound to the target, so bind() has to come first.
 */
#include "outside/qor_ogl/Buffer.h"

#include <string>

#include "outside/qor_core/Exceptions.h"

namespace Qor::OGL {

GLenum Buffer::Type2GL(Type type) {
    switch (type) {
    case PIXEL_UNPACK: return GL_PIXEL_UNPACK_BUFFER;
    case PIXEL_PACK: return GL_PIXEL_PACK_BUFFER;
    case ARRAY: return GL_ARRAY_BUFFER;
    }
    throw ParameterException(__FILE__, __LINE__, "invalid buffer type " + std::to_string(type));
}

GLenum Buffer::Usage2GL(Usage usage) {
    switch (usage) {
    case STREAM_DRAW: return GL_STREAM_DRAW;
    case STREAM_READ: return GL_STREAM_READ;
    case STATIC_DRAW: return GL_STATIC_DRAW;
    case DYNAMIC_DRAW: return GL_DYNAMIC_DRAW;
    }
    throw ParameterException(__FILE__, __LINE__, "invalid buffer usage " + std::to_string(usage));
}

Buffer::Buffer(uint64_t size, Type type, Usage usage, const void* data)
    : Object(Type2GL(type)), size_(size) {
    // Translated before a name is generated, so an invalid usage throws with nothing to clean up.
    const GLenum glUsage = Usage2GL(usage);
    glGenBuffers(1, &id_);
    QOR_CHECK(id_ != 0, "glGenBuffers gave no buffer");
    const GLuint previous = getBoundID();
    glBindBuffer(target_, id_);
    // Errors left by earlier calls are drained, so that the check below reports glBufferData
    // alone.
    while (glGetError() != GL_NO_ERROR) {
    }
    glBufferData(target_, static_cast<GLsizeiptr>(size), data, glUsage);
    const GLenum error = glGetError();
    // Restored before the error check, so the old binding is back on the failure path too.
    glBindBuffer(target_, previous);
    if (error != GL_NO_ERROR) {
        // The destructor does not run when a constructor throws, so the name is deleted here.
        glDeleteBuffers(1, &id_);
        throw ResourceException(__FILE__, __LINE__,
                                "glBufferData of " + std::to_string(size) + " bytes failed");
    }
}

Buffer::~Buffer() {
    // Outside its share group the name is left alone; the group releases it when it ends.
    if (id_ != 0 && mayDeleteHere()) glDeleteBuffers(1, &id_);
}

void Buffer::bind() const { glBindBuffer(target_, id_); }

void* Buffer::map(GLenum access) { return glMapBuffer(target_, access); }

// False means that the buffer's contents were lost while mapped and must be written again.
bool Buffer::unmap() { return glUnmapBuffer(target_) == GL_TRUE; }

void Buffer::bindDefaultUnpackBuffer() { glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0); }

}  // namespace Qor::OGL
