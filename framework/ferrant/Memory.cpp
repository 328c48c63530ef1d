/*
 * Translates the layer's small enums into OpenCL constants and creates buffers and images through
 * the entry-point table. Each constructor combines access and host-pointer flags, calls a create
 * helper in its base initializer, and hands the resulting handle to the base class. The helpers
 * turn an error code into an exception before a handle reaches the wrapper, so a failed creation
 * never yields an object. Queries follow the same pattern: map the enum, call OpenCL, check the
 * code.
 */
#include "framework/ferrant/Memory.h"

#include "framework/ferrant/ExceptionOCL.h"

namespace Qor::OCL {

namespace {

// Creation: the handle, or ExceptionOCL with OpenCL's code.
cl_mem checked(cl_mem object, cl_int error) {
    // The error code alone decides; the handle is not tested for null.
    if (error != CL_SUCCESS) FERRANT_THROW_CL(error);
    return object;
}

// Zero adds nothing when OR-ed into the access flags.
cl_mem_flags hostFlag(bool allocateOnHost) { return allocateOnHost ? CL_MEM_ALLOC_HOST_PTR : 0; }

}  // namespace

// The enum values are not OpenCL bits: ReadOnly is 0 here, while CL_MEM_READ_ONLY is a nonzero
// bit, so a cast would not do. An unlisted value gives 0, which OpenCL treats as read-write.
cl_mem_flags Memory::accessFlags(MemoryAccessFlags flags) {
    switch (flags) {
        case ReadOnly: return CL_MEM_READ_ONLY;
        case WriteOnly: return CL_MEM_WRITE_ONLY;
        case ReadWrite: return CL_MEM_READ_WRITE;
        default: return 0;
    }
}

cl_mem_info Memory::memoryInfo(MemoryInfo info) {
    // Relies on OpenCL numbering these queries consecutively: InfoSize (2) gives CL_MEM_TYPE + 2,
    // which is CL_MEM_SIZE. Out of range gives 0, no valid query name, so OpenCL reports an error.
    if (info < InfoType || info > InfoContext) return 0;
    return CL_MEM_TYPE + static_cast<cl_mem_info>(info);
}

cl_mem_object_type Memory::memoryObjectType(MemoryObjectType type) {
    switch (type) {
        case TypeBuffer: return CL_MEM_OBJECT_BUFFER;
        case TypeImage2D: return CL_MEM_OBJECT_IMAGE2D;
        case TypeImage3D: return CL_MEM_OBJECT_IMAGE3D;
        default: return 0;
    }
}

void Memory::getInfo(MemoryInfo info, std::size_t size, void* value, std::size_t* sizeRet) const {
    FERRANT_CHECK_CL(functions().clGetMemObjectInfo(id(), memoryInfo(info), size, value, sizeRet));
}

Memory::MemoryObjectType Memory::memType() const {
    cl_mem_object_type type = 0;
    getInfo(InfoType, sizeof(type), &type, nullptr);
    // Inverts memoryObjectType by trying each known type, so the mapping is kept in one place. A
    // type outside these three ends as TypeOther.
    for (MemoryObjectType t : {TypeBuffer, TypeImage2D, TypeImage3D})
        if (memoryObjectType(t) == type) return t;
    return TypeOther;
}

// ---- buffers ----

namespace {
cl_mem createBuffer(const Context& context, cl_mem_flags flags, uint64_t size, void* host) {
    cl_int error = CL_SUCCESS;
    cl_mem m = functions().clCreateBuffer(context.id(), flags, size, host, &error);
    return checked(m, error);
}
}  // namespace

Buffer::Buffer(const Context& context, MemoryAccessFlags flags, bool allocateOnHost, uint64_t size)
    : Memory(createBuffer(context, accessFlags(flags) | hostFlag(allocateOnHost), size, nullptr)) {}

namespace {
// Returns its argument so the check can run inside a base initializer; a null pointer throws
// before OpenCL is called.
const void* requireHost(const void* host, const char* sentence) {
    QOR_CHECK(host != nullptr, sentence);
    return host;
}
}  // namespace

// The const_cast only satisfies the C signature: with CL_MEM_COPY_HOST_PTR OpenCL reads the bytes
// during creation, so the caller may free them afterwards.
Buffer::Buffer(const Context& context, MemoryAccessFlags flags, bool allocateOnHost, uint64_t size,
               const void* hostMemory)
    : Memory(createBuffer(context, accessFlags(flags) | CL_MEM_COPY_HOST_PTR | hostFlag(allocateOnHost), size,
                          const_cast<void*>(requireHost(hostMemory,
                                                        "Must allocate host memory passed to Buffer constructor.")))) {}

// There is no allocateOnHost choice because OpenCL forbids combining CL_MEM_USE_HOST_PTR with
// CL_MEM_ALLOC_HOST_PTR.
Buffer::Buffer(const Context& context, MemoryAccessFlags flags, uint64_t size, void* hostMemory)
    : Memory(createBuffer(context, accessFlags(flags) | CL_MEM_USE_HOST_PTR, size,
                          const_cast<void*>(requireHost(hostMemory,
                                                        "NULL host memory pointer passed to Buffer constructor.")))) {}

// Only access flags are passed, since OpenCL accepts no host-pointer flags here. The size comes
// from the OpenGL buffer. A queue must acquire the object before commands use it, and release it
// before OpenGL does again.
cl_mem Buffer::fromGLBuffer(const Context& context, MemoryAccessFlags flags, cl_GLuint object) {
    cl_int error = CL_SUCCESS;
    cl_mem m = functions().clCreateFromGLBuffer(context.id(), accessFlags(flags), object, &error);
    return checked(m, error);
}

// ---- images ----

cl_image_info Image::imageInfo(ImageInfo info) {
    // Same offset scheme as memoryInfo: InfoWidth (4) gives CL_IMAGE_FORMAT + 4, which is
    // CL_IMAGE_WIDTH.
    if (info < InfoFormat || info > InfoDepth) return 0;
    return CL_IMAGE_FORMAT + static_cast<cl_image_info>(info);
}

void Image::getInfo(ImageInfo info, std::size_t size, void* value, std::size_t* sizeRet) const {
    FERRANT_CHECK_CL(functions().clGetImageInfo(id(), imageInfo(info), size, value, sizeRet));
}

namespace {
constexpr const char* kImage2DSentence = "NULL host memory pointer passed to Image2D constructor.";
constexpr const char* kImage3DSentence = "NULL host memory pointer passed to Image3D constructor.";

// Pitches are in bytes, width and height in pixels. With host memory, a row pitch of 0 means
// tightly packed rows: 640 pixels of 4 bytes give 2560.
cl_mem createImage2D(const Context& context, cl_mem_flags flags, const cl_image_format& format, uint64_t width,
                     uint64_t height, uint64_t rowPitch, const void* host) {
    cl_int error = CL_SUCCESS;
    cl_mem m = functions().clCreateImage2D(context.id(), flags, &format, width, height, rowPitch,
                                           const_cast<void*>(host), &error);
    return checked(m, error);
}

// A slice pitch of 0 with host memory means row pitch times height: 2560 bytes by 480 rows give
// 1228800 per slice.
cl_mem createImage3D(const Context& context, cl_mem_flags flags, const cl_image_format& format, uint64_t width,
                     uint64_t height, uint64_t depth, uint64_t rowPitch, uint64_t slicePitch, const void* host) {
    cl_int error = CL_SUCCESS;
    cl_mem m = functions().clCreateImage3D(context.id(), flags, &format, width, height, depth, rowPitch,
                                           slicePitch, const_cast<void*>(host), &error);
    return checked(m, error);
}
}  // namespace

// Without host memory OpenCL requires rowPitch to be 0 and reports an error otherwise.
Image2D::Image2D(const Context& context, MemoryAccessFlags flags, bool allocateOnHost, const cl_image_format& format,
                 uint64_t width, uint64_t height, uint64_t rowPitch)
    : Image(createImage2D(context, accessFlags(flags) | hostFlag(allocateOnHost), format, width, height, rowPitch,
                          nullptr)) {}

Image2D::Image2D(const Context& context, MemoryAccessFlags flags, bool allocateOnHost, const cl_image_format& format,
                 uint64_t width, uint64_t height, uint64_t rowPitch, const void* hostMemory)
    : Image(createImage2D(context, accessFlags(flags) | CL_MEM_COPY_HOST_PTR | hostFlag(allocateOnHost), format,
                          width, height, rowPitch, requireHost(hostMemory, kImage2DSentence))) {}

// The image may keep using this memory, so it has to stay valid for the image's lifetime.
Image2D::Image2D(const Context& context, MemoryAccessFlags flags, const cl_image_format& format, uint64_t width,
                 uint64_t height, uint64_t rowPitch, void* hostMemory)
    : Image(createImage2D(context, accessFlags(flags) | CL_MEM_USE_HOST_PTR, format, width, height, rowPitch,
                          requireHost(hostMemory, kImage2DSentence))) {}

// The target tells OpenCL which kind of texture the name belongs to; mipLevel 0 is the base level,
// and the image takes its dimensions from the chosen level.
cl_mem Image2D::fromGLTexture(const Context& context, MemoryAccessFlags flags, cl_GLenum target, uint32_t mipLevel,
                              cl_GLuint object) {
    cl_int error = CL_SUCCESS;
    cl_mem m = functions().clCreateFromGLTexture2D(context.id(), accessFlags(flags), target,
                                                   static_cast<cl_GLint>(mipLevel), object, &error);
    return checked(m, error);
}

// A renderbuffer has neither target nor levels, so its name is enough. The acquire and release
// rule of fromGLBuffer applies to images too.
cl_mem Image2D::fromGLRenderbuffer(const Context& context, MemoryAccessFlags flags, cl_GLuint object) {
    cl_int error = CL_SUCCESS;
    cl_mem m = functions().clCreateFromGLRenderbuffer(context.id(), accessFlags(flags), object, &error);
    return checked(m, error);
}

// Both pitches must be 0 here, as there is no host memory to describe.
Image3D::Image3D(const Context& context, MemoryAccessFlags flags, bool allocateOnHost, const cl_image_format& format,
                 uint64_t width, uint64_t height, uint64_t depth, uint64_t rowPitch, uint64_t slicePitch)
    : Image(createImage3D(context, accessFlags(flags) | hostFlag(allocateOnHost), format, width, height, depth,
                          rowPitch, slicePitch, nullptr)) {}

// The host block must cover slice pitch times depth bytes, all read before the constructor
// returns.
Image3D::Image3D(const Context& context, MemoryAccessFlags flags, bool allocateOnHost, const cl_image_format& format,
                 uint64_t width, uint64_t height, uint64_t depth, uint64_t rowPitch, uint64_t slicePitch,
                 const void* hostMemory)
    : Image(createImage3D(context, accessFlags(flags) | CL_MEM_COPY_HOST_PTR | hostFlag(allocateOnHost), format,
                          width, height, depth, rowPitch, slicePitch, requireHost(hostMemory, kImage3DSentence))) {}

Image3D::Image3D(const Context& context, MemoryAccessFlags flags, const cl_image_format& format, uint64_t width,
                 uint64_t height, uint64_t depth, uint64_t rowPitch, uint64_t slicePitch, void* hostMemory)
    : Image(createImage3D(context, accessFlags(flags) | CL_MEM_USE_HOST_PTR, format, width, height, depth, rowPitch,
                          slicePitch, requireHost(hostMemory, kImage3DSentence))) {}

// Differs from the Image2D version in the entry point called, which expects a three-dimensional
// target.
cl_mem Image3D::fromGLTexture(const Context& context, MemoryAccessFlags flags, cl_GLenum target, uint32_t mipLevel,
                              cl_GLuint object) {
    cl_int error = CL_SUCCESS;
    cl_mem m = functions().clCreateFromGLTexture3D(context.id(), accessFlags(flags), target,
                                                   static_cast<cl_GLint>(mipLevel), object, &error);
    return checked(m, error);
}

}  // namespace Qor::OCL
