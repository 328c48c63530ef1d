// OpenGL buffer objects; the framework streams pixels through pixel-unpack buffers.
#pragma once

#include <cstdint>

#include "outside/qor_ogl/Object.h"

namespace Qor::OGL {

class Buffer : public Object {
public:
    // Buffer types (targets) and usages by the layer's numbers.
    enum Type : uint32_t { PIXEL_UNPACK = 0, PIXEL_PACK = 1, ARRAY = 2 };
    enum Usage : uint32_t { STREAM_DRAW = 0, STREAM_READ = 1, STATIC_DRAW = 2, DYNAMIC_DRAW = 3 };

    // Creates a buffer of `size` bytes in the current context, filled from `data` when given.
    // The binding of the type's target is left as it was.
    Buffer(uint64_t size, Type type, Usage usage, const void* data = nullptr);
    ~Buffer() override;

    uint64_t size() const { return size_; }
    void bind() const;
    // Maps the bound buffer; gives the address (null when OpenGL refuses).
    void* map(GLenum access = GL_WRITE_ONLY);
    bool unmap();
    // Binds no buffer to the pixel-unpack target: uploads read client memory again.
    static void bindDefaultUnpackBuffer();

    static GLenum Type2GL(Type type);
    static GLenum Usage2GL(Usage usage);

private:
    uint64_t size_;
};

}  // namespace Qor::OGL

namespace OGL = Qor::OGL;
