// Moves pixel rectangles from main memory into textures. The main path streams the rectangle
// in strips of at most 4 MiB through pixel-unpack buffers of the texture pool: the rows of a
// strip are copied into the mapped buffer on task threads while OpenGL transfers the previous
// strip. Without pixel-buffer objects the rectangle goes up in one direct upload.
#pragma once

#include <epoxy/egl.h>
#include <epoxy/gl.h>

#include <cstdint>
#include <vector>

#include "outside/qor_core/Geometry.h"
#include "outside/qor_ogl/Buffer.h"
#include "outside/qor_ogl/Texture.h"

namespace Qor {

// Copies rows of a strip; a body of tbb::parallel_for over row indices.
struct ArrayMemCopy {
    const uint8_t* source;
    uint8_t* destination;
    uint64_t sourceStride;
    uint64_t destinationStride;
    uint64_t rowBytes;
    // Index of the source row that belongs to destination row 0.
    uint64_t sourceRowOffset;

    template <typename Range>
    void operator()(const Range& rows) const { copyRows(rows.begin(), rows.end()); }
    void copyRows(std::size_t begin, std::size_t end) const;
};

class TextureUpload {
public:
    static constexpr uint64_t nQueryObject_ = 16;
    static constexpr uint64_t kStripBytes = 4194304;

    // Made with an OpenGL context current (InternalException "TextureUpload needs a current
    // OpenGL context" on a thread without one); the query objects belong to that context and
    // are deleted only where it is current (elsewhere they go when the context goes).
    // `stripBytes` bounds the bytes of one strip (4 MiB unless a test asks for less).
    explicit TextureUpload(uint64_t stripBytes = kStripBytes);
    ~TextureUpload();
    TextureUpload(const TextureUpload&) = delete;
    TextureUpload& operator=(const TextureUpload&) = delete;

    // Uploads the rectangle of the level from `data`, which holds the rectangle's first row at
    // its start and rows `rowLength` pixels apart (0: the rectangle's width).
    void asyncUpload(OGL::Texture2* pTexture, int32_t level, PositionExtentInPixelSpace rect,
                     OGL::Texture::Format format, OGL::Texture::Type type, const void* data, uint32_t rowLength);
    // Transfers one strip from a bound or unbound buffer (read at offset 0) into the texture.
    static void bufferUpload(OGL::Texture2* pTexture, OGL::Buffer* pBuffer, int32_t level,
                             const PositionExtentInPixelSpace& rect, OGL::Texture::Format format,
                             OGL::Texture::Type type, uint32_t rowLength);
    // Uploads 8-bit four-channel pixels into a four-channel 32-bit float texture, converting
    // them to floats (x 1/255) on the processor.
    void intelUpload(OGL::Texture2* pTexture, int32_t level, const PositionExtentInPixelSpace& rect,
                     const uint8_t* data, uint64_t rowLength);

    // Strips uploaded so far.
    uint64_t stripsUploaded() const { return nNextQuery_; }
    GLuint queryObject(uint64_t index) const { return aQueryObjects_[index % nQueryObject_]; }

private:
    EGLContext context_;
    GLuint aQueryObjects_[nQueryObject_] = {};
    uint64_t nNextQuery_ = 0;
    std::vector<float> vConversionBuffer_;
    uint64_t stripBytes_;
};

}  // namespace Qor
