/*
 * Sends pixel rectangles to textures after checking them against the level they go to. The
 * streaming path cuts a rectangle into strips, and for each one takes a pool buffer, maps it,
 * fills it with parallel row copies, unmaps it, uploads from it and gives it back. A ring of query
 * objects, made once per uploader in its own context, serves as the strips' fences, so an uploader
 * is tied to the context it was made in. Byte images bound for float textures take a separate
 * path, converted on the calling thread and uploaded directly.
 */
#include "framework/pixelhost/TextureUpload.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/partitioner.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "framework/pixelhost/ImageGPU.h"
#include "framework/pixelhost/TexturePool.h"
#include "outside/qor_core/Exceptions.h"
#include "outside/qor_ogl/Context.h"
#include "outside/qor_ogl/ExtensionQuery.h"

namespace Qor {

namespace {

// A rectangle that does not lie within the level of the texture (as the texture was made) is
// refused before anything is sent; OpenGL would upload nothing and leave GL_INVALID_VALUE in the
// caller's context.
void refuseRectangleOutsideLevel(const OGL::Texture2& texture, int32_t level, const PositionExtentInPixelSpace& rect) {
    const bool rectangleTarget = texture.target() == GL_TEXTURE_RECTANGLE;
    // Rectangle textures have no mipmaps, so level 0 is the only one accepted for them.
    QOR_CHECK(level >= 0 && (level == 0 || !rectangleTarget) && level < 32,
              "the texture has no level " + std::to_string(level));
    const int64_t width = texture.width(level), height = texture.height(level);
    // Widened to 64 bits so that the sums below cannot wrap: x = 2147483647 with width 1 gives
    // 2147483648 and is refused, where 32-bit arithmetic would overflow.
    const int64_t x = rect.position.x, y = rect.position.y;
    if (x < 0 || y < 0 || x + rect.extent.width > width || y + rect.extent.height > height)
        QOR_THROW("the rectangle of " + std::to_string(rect.extent.width) + "x" + std::to_string(rect.extent.height) +
                  " at (" + std::to_string(x) + ", " + std::to_string(y) + ") lies outside level " +
                  std::to_string(level) + " of the texture, " + std::to_string(width) + "x" +
                  std::to_string(height));
}

}  // namespace

void ArrayMemCopy::copyRows(std::size_t begin, std::size_t end) const {
    if (begin >= end) return;
    // With no padding on either side the rows are contiguous, so one copy covers the whole range.
    // Any padding needs the loop below, which leaves the gaps alone.
    if (sourceStride == rowBytes && destinationStride == rowBytes) {
        std::memcpy(destination + begin * destinationStride, source + (sourceRowOffset + begin) * sourceStride,
                    (end - begin) * rowBytes);
        return;
    }
    // Only the source index is shifted: in a strip that starts at row 64 of the rectangle, row 0
    // of the buffer comes from source row 64. Task ranges do not overlap, so they write without
    // locking.
    for (std::size_t i = begin; i < end; ++i)
        std::memcpy(destination + i * destinationStride, source + (sourceRowOffset + i) * sourceStride, rowBytes);
}

TextureUpload::TextureUpload(uint64_t stripBytes)
    : context_(OGL::Context::currentHandle()), stripBytes_(stripBytes == 0 ? kStripBytes : stripBytes) {
    // Without a context every OpenGL call below would end the process inside the dispatcher.
    QOR_CHECK(context_ != EGL_NO_CONTEXT, "TextureUpload needs a current OpenGL context");
    const auto& gl = OGL::ExtensionQuery::Instance().table();
    gl.glGenQueries(GLsizei(nQueryObject_), aQueryObjects_);
    // Every query gets a result, so the first strips find their fences finished.
    for (GLuint query : aQueryObjects_) {
        gl.glBeginQuery(GL_SAMPLES_PASSED, query);
        gl.glEndQuery(GL_SAMPLES_PASSED);
    }
    glFinish();
}

TextureUpload::~TextureUpload() {
    // Query objects are not shared between contexts: another context would delete its own.
    if (OGL::Context::currentHandle() == context_)
        OGL::ExtensionQuery::Instance().table().glDeleteQueries(GLsizei(nQueryObject_), aQueryObjects_);
}

void TextureUpload::bufferUpload(OGL::Texture2* pTexture, OGL::Buffer* pBuffer, int32_t level,
                                 const PositionExtentInPixelSpace& rect, OGL::Texture::Format format,
                                 OGL::Texture::Type type, uint32_t rowLength) {
    QOR_ENFORCE_NOT_NULL(pTexture);
    QOR_ENFORCE_NOT_NULL(pBuffer);
    // The caller's texture binding comes back when this goes out of scope, also if the upload
    // throws.
    ScopedTextureBindRestore<OGL::Texture2> bound(*pTexture);
    OGL::PixelUnpackParameters unpack;
    unpack.setRowLength(GLint(rowLength));
    // With a pixel-unpack buffer as the source, the 0 is a byte offset into that buffer, not a
    // null pointer.
    pTexture->subImage(level, rect.position.x, rect.position.y, rect.extent.width, rect.extent.height, format,
                       type, *pBuffer, 0, unpack);
}

void TextureUpload::asyncUpload(OGL::Texture2* pTexture, int32_t level, PositionExtentInPixelSpace rect,
                                OGL::Texture::Format format, OGL::Texture::Type type, const void* data,
                                uint32_t rowLength) {
    QOR_ENFORCE_NOT_NULL(pTexture);
    QOR_CHECK(rect.extent.width >= 0 && rect.extent.height >= 0, "rect.extent().isDefined()");
    // An empty rectangle is a no-op before the level and data checks, so null data is accepted
    // with it.
    if (uint64_t(rect.extent.width) * uint64_t(rect.extent.height) == 0) return;
    refuseRectangleOutsideLevel(*pTexture, level, rect);
    QOR_ENFORCE_NOT_NULL(data);
    const uint64_t bytesPerPixel = uint64_t(OGL::Texture::Channels(format)) * pixelDataSize(type);
    const uint64_t rowPixels = rowLength != 0 ? rowLength : uint64_t(rect.extent.width);
    const uint64_t imageWidth = uint64_t(rect.extent.width) * bytesPerPixel;
    const uint64_t dstWidth = imageWidth;
    const uint64_t srcWidth = rowPixels * bytesPerPixel;
    // Checked before any buffer is taken or any row read, on both paths: rows shorter than the
    // rectangle would make the upload read past the caller's last row.
    QOR_CHECK(dstWidth >= imageWidth, "dstWidth >= imageWidth");
    QOR_CHECK(srcWidth >= imageWidth, "srcWidth >= imageWidth");

    const auto& extensions = OGL::ExtensionQuery::Instance();
    // Either extension is enough for streaming; the direct upload runs only when both are absent.
    if (!extensions.isSupported(OGL::ExtensionQuery::EXT_pixel_buffer_object) &&
        !extensions.isSupported(OGL::ExtensionQuery::ARB_pixel_buffer_object)) {
        ScopedTextureBindRestore<OGL::Texture2> bound(*pTexture);
        OGL::PixelUnpackParameters unpack;
        unpack.setRowLength(GLint(rowLength));
        pTexture->subImage(level, rect.position.x, rect.position.y, rect.extent.width, rect.extent.height, format,
                           type, data, unpack);
        return;
    }

    TexturePool* pool = TexturePool::Instance();
    QOR_CHECK(pool != nullptr, "the current context has no texture pool");

    // A row wider than a strip still goes up, one row per strip.
    const uint64_t rowsPerStrip = std::max<uint64_t>(1, stripBytes_ / imageWidth);
    // Kept because rect.position.y moves on with every strip, while the caller's data starts at
    // this row.
    const int32_t firstRow = rect.position.y;
    // For example, 4096 pixels of 16 bytes make 65536 bytes a row, so a 4194304-byte strip holds
    // 64 rows, and 100 rows go up as strips of 64 and 36.
    while (rect.extent.height > 0) {
        const uint64_t t = std::min<uint64_t>(rowsPerStrip, uint64_t(rect.extent.height));
        // Taking the buffer also begins the query, and giving it back ends it. OpenGL allows one
        // active query per target, so each take needs its return before the next one. Strip 16
        // uses query 0 again.
        OGL::Buffer* buffer = pool->getPBOFromQueue(t * imageWidth, aQueryObjects_[nNextQuery_ % nQueryObject_]);
        ++nNextQuery_;
        buffer->bind();
        auto* mapped = static_cast<uint8_t*>(buffer->map(GL_WRITE_ONLY));
        if (mapped == nullptr) {
            OGL::Buffer::bindDefaultUnpackBuffer();
            // Given back before the throw, or the query would stay active and the buffer would
            // stay marked as taken.
            pool->returnPBOToQueue(buffer);
            QOR_THROW("the pixel buffer could not be mapped");
        }
        {
            // While it waits for the row copies, this thread may run other tasks of the arena, and
            // one of them may leave another context current; the strip is finished in the
            // caller's context, where its buffer, query and texture live.
            OGL::ScopedContextWrapper keepContext;
            ArrayMemCopy copy{static_cast<const uint8_t*>(data), mapped, srcWidth, dstWidth, imageWidth,
                              uint64_t(rect.position.y - firstRow)};
            tbb::affinity_partitioner partitioner;
            // Returns only when every row is copied, so no task still writes to the mapping when
            // it is unmapped.
            tbb::parallel_for(tbb::blocked_range<std::size_t>(0, std::size_t(t), 1), copy, partitioner);
        }
        // OpenGL refuses to read from a buffer that is still mapped, so this comes before the
        // upload.
        buffer->unmap();
        // The row copies have already dropped the caller's padding, hence row length 0 whatever
        // rowLength was.
        bufferUpload(pTexture, buffer, level,
                     PositionExtentInPixelSpace({rect.position.x, rect.position.y},
                                                {rect.extent.width, int32_t(t)}),
                     format, type, 0);
        // While an unpack buffer is bound, OpenGL takes the data pointer of any upload as an
        // offset, which would break later direct uploads in this context.
        OGL::Buffer::bindDefaultUnpackBuffer();
        pool->returnPBOToQueue(buffer);
        rect.position.y += int32_t(t);
        rect.extent.height -= int32_t(t);
    }
}

void TextureUpload::intelUpload(OGL::Texture2* pTexture, int32_t level, const PositionExtentInPixelSpace& rect,
                                const uint8_t* data, uint64_t rowLength) {
    QOR_ENFORCE_NOT_NULL(pTexture);
    QOR_CHECK(pTexture->format() == OGL::Texture::INTERNALFORMAT_RGBA32F_ARB,
              "pTexture->format() == OGL::Texture::INTERNALFORMAT_RGBA32F_ARB");
    QOR_CHECK(rect.extent.width >= 0 && rect.extent.height >= 0, "rect.extent().isDefined()");
    const uint64_t channels = OGL::Texture::Channels(OGL::Texture::FORMAT_RGBA);
    const uint64_t rowPixels = rowLength != 0 ? rowLength : uint64_t(rect.extent.width);
    QOR_CHECK(rowPixels >= uint64_t(rect.extent.width), "rowLength >= width");
    const uint64_t pixels = rowPixels * uint64_t(rect.extent.height);
    if (pixels == 0) return;
    refuseRectangleOutsideLevel(*pTexture, level, rect);
    QOR_ENFORCE_NOT_NULL(data);
    // Grows but never shrinks, so repeated uploads reuse the memory; calls on one uploader must
    // therefore not overlap.
    if (vConversionBuffer_.size() < pixels * channels) vConversionBuffer_.resize(pixels * channels);
    constexpr float kOneOver255 = 1.0f / 255.0f;
    float* out = vConversionBuffer_.data();
    // Padding pixels are converted too, which keeps the row spacing and lets the same rowLength
    // describe the floats. A byte of 255 becomes 1.0 and 51 about 0.2.
    for (uint64_t i = 0; i < pixels; ++i)
        for (uint64_t c = 0; c < 4; ++c) out[i * channels + c] = float(data[i * channels + c]) * kOneOver255;
    ScopedTextureBindRestore<OGL::Texture2> bound(*pTexture);
    OGL::PixelUnpackParameters unpack;
    unpack.setRowLength(GLint(rowLength));
    // OpenGL has read client memory by the time this returns, so the next call may overwrite the
    // floats.
    pTexture->subImage(level, rect.position.x, rect.position.y, rect.extent.width, rect.extent.height,
                       OGL::Texture::FORMAT_RGBA, OGL::Texture::TYPE_FLOAT, out, unpack);
}

}  // namespace Qor
