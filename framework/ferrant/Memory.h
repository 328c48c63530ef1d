// OpenCL memory objects: buffers and two- and three-dimensional images, made in OpenCL memory
// (empty, copied from host memory or using host memory in place) or over an OpenGL buffer,
// texture or renderbuffer of the shared context.
//
// The OpenGL objects are taken as any object with `objectID()` (the OpenGL name) and, for
// textures, `target()`: the classes of the OpenGL layer (Qor::OGL::Buffer, Texture2D,
// TextureRECT, Texture3D, Renderbuffer) fit, and this layer need not link against it.
#pragma once

#include <concepts>
#include <cstdint>

#include "framework/ferrant/Context.h"
#include "framework/ferrant/OpenCLObjectWrapper.h"

namespace Qor::OCL {

template <typename T>
concept GLObject = requires(const T& object) {
    { object.objectID() } -> std::convertible_to<cl_GLuint>;
};
template <typename T>
concept GLTexture = GLObject<T> && requires(const T& object) {
    { object.target() } -> std::convertible_to<cl_GLenum>;
};

class Memory : public OpenCLObjectWrapper<cl_mem> {
public:
    // How kernels use the object.
    enum MemoryAccessFlags : int32_t {
        ReadOnly = 0,   // CL_MEM_READ_ONLY
        WriteOnly = 1,  // CL_MEM_WRITE_ONLY
        ReadWrite = 2,  // CL_MEM_READ_WRITE
    };
    // CL_MEM_TYPE ... CL_MEM_CONTEXT, in order.
    enum MemoryInfo : int32_t {
        InfoType = 0,
        InfoFlags = 1,
        InfoSize = 2,
        InfoHostPtr = 3,
        InfoMapCount = 4,
        InfoReferenceCount = 5,
        InfoContext = 6,
    };
    enum MemoryObjectType : int32_t {
        TypeBuffer = 0,
        TypeImage2D = 1,
        TypeImage3D = 2,
        TypeOther = 3,
    };

    Memory() = default;

    // One clGetMemObjectInfo; a failure throws ExceptionOCL.
    void getInfo(MemoryInfo info, std::size_t size, void* value, std::size_t* sizeRet) const;
    MemoryObjectType memType() const;

protected:
    explicit Memory(cl_mem adopted) : OpenCLObjectWrapper(adopted) {}

    static cl_mem_flags accessFlags(MemoryAccessFlags flags);
    static cl_mem_info memoryInfo(MemoryInfo info);
    static cl_mem_object_type memoryObjectType(MemoryObjectType type);
};

class Buffer : public Memory {
public:
    // Empty; on host-accessible memory when allocateOnHost is set.
    Buffer(const Context& context, MemoryAccessFlags flags, bool allocateOnHost, uint64_t size);
    // Copied from host memory (not null).
    Buffer(const Context& context, MemoryAccessFlags flags, bool allocateOnHost, uint64_t size,
           const void* hostMemory);
    // Using host memory (not null) in place; it must outlive the buffer.
    Buffer(const Context& context, MemoryAccessFlags flags, uint64_t size, void* hostMemory);
    // Over an OpenGL buffer of the shared context.
    template <GLObject GLBuffer>
    Buffer(const Context& context, MemoryAccessFlags flags, const GLBuffer& glBuffer)
        : Memory(fromGLBuffer(context, flags, glBuffer.objectID())) {}

protected:
    static cl_mem fromGLBuffer(const Context& context, MemoryAccessFlags flags, cl_GLuint object);
};

class Image : public Memory {
public:
    // CL_IMAGE_FORMAT ... CL_IMAGE_DEPTH, in order.
    enum ImageInfo : int32_t {
        InfoFormat = 0,
        InfoElementSize = 1,
        InfoRowPitch = 2,
        InfoSlicePitch = 3,
        InfoWidth = 4,
        InfoHeight = 5,
        InfoDepth = 6,
    };

    Image() = default;

    // One clGetImageInfo; a failure throws ExceptionOCL.
    void getInfo(ImageInfo info, std::size_t size, void* value, std::size_t* sizeRet) const;
    using Memory::getInfo;

protected:
    explicit Image(cl_mem adopted) : Memory(adopted) {}
    static cl_image_info imageInfo(ImageInfo info);
};

class Image2D : public Image {
public:
    Image2D(const Context& context, MemoryAccessFlags flags, bool allocateOnHost, const cl_image_format& format,
            uint64_t width, uint64_t height, uint64_t rowPitch);
    Image2D(const Context& context, MemoryAccessFlags flags, bool allocateOnHost, const cl_image_format& format,
            uint64_t width, uint64_t height, uint64_t rowPitch, const void* hostMemory);
    Image2D(const Context& context, MemoryAccessFlags flags, const cl_image_format& format, uint64_t width,
            uint64_t height, uint64_t rowPitch, void* hostMemory);
    // Over a level of an OpenGL two-dimensional or rectangle texture.
    template <GLTexture Texture>
    Image2D(const Context& context, MemoryAccessFlags flags, const Texture& texture, uint32_t mipLevel)
        : Image(fromGLTexture(context, flags, texture.target(), mipLevel, texture.objectID())) {}
    // Over an OpenGL renderbuffer.
    template <GLObject Renderbuffer>
    Image2D(const Context& context, MemoryAccessFlags flags, const Renderbuffer& renderbuffer)
        : Image(fromGLRenderbuffer(context, flags, renderbuffer.objectID())) {}

protected:
    static cl_mem fromGLTexture(const Context& context, MemoryAccessFlags flags, cl_GLenum target,
                                uint32_t mipLevel, cl_GLuint object);
    static cl_mem fromGLRenderbuffer(const Context& context, MemoryAccessFlags flags, cl_GLuint object);
};

class Image3D : public Image {
public:
    Image3D(const Context& context, MemoryAccessFlags flags, bool allocateOnHost, const cl_image_format& format,
            uint64_t width, uint64_t height, uint64_t depth, uint64_t rowPitch, uint64_t slicePitch);
    Image3D(const Context& context, MemoryAccessFlags flags, bool allocateOnHost, const cl_image_format& format,
            uint64_t width, uint64_t height, uint64_t depth, uint64_t rowPitch, uint64_t slicePitch,
            const void* hostMemory);
    Image3D(const Context& context, MemoryAccessFlags flags, const cl_image_format& format, uint64_t width,
            uint64_t height, uint64_t depth, uint64_t rowPitch, uint64_t slicePitch, void* hostMemory);
    // Over a level of an OpenGL three-dimensional texture.
    template <GLTexture Texture>
    Image3D(const Context& context, MemoryAccessFlags flags, const Texture& texture, uint32_t mipLevel)
        : Image(fromGLTexture(context, flags, texture.target(), mipLevel, texture.objectID())) {}

protected:
    static cl_mem fromGLTexture(const Context& context, MemoryAccessFlags flags, cl_GLenum target,
                                uint32_t mipLevel, cl_GLuint object);
};

}  // namespace Qor::OCL
