/*
 * Keeps a rectangle as four world-space corners and draws it in immediate mode. The corners exist
 * from construction on and are rewritten in place; the texture coordinates are a separate list,
 * made on request, owned by the quad and released in the destructor. Both lists use the same
 * order, so coordinate i belongs to vertex i, and drawing relies on that pairing.
 */
#include "framework/loomrun/geometry/ImageQuad.h"

#include <epoxy/gl.h>

#include "outside/qor_core/Exceptions.h"
#include "outside/qor_ogl/ExtensionQuery.h"

namespace Qor {

// The list gets its four entries before set() runs, since set() writes them by index.
ImageQuad::ImageQuad(const PositionInWorldSpace& lowerLeft, const ExtentInWorldSpace& size) : vertices_(4) {
    set(lowerLeft, size);
}

ImageQuad::~ImageQuad() { deleteTagged(pTextureCoordinates_); }

void ImageQuad::set(const PositionInWorldSpace& lowerLeft, const ExtentInWorldSpace& size) {
    // Written as "0 <= size" so that NaN, which fails every such comparison, is refused too. It
    // stands before the first write, which keeps the old corners intact on refusal; zero passes.
    QOR_CHECK(0.f <= size.width && 0.f <= size.height, "0.f <= rSize.width() && 0.f <= rSize.height()");
    const float right = lowerLeft.x + size.width;
    const float top = lowerLeft.y + size.height;
    vertices_[0] = lowerLeft;
    vertices_[1] = PositionInWorldSpace(right, lowerLeft.y);
    vertices_[2] = PositionInWorldSpace(right, top);
    vertices_[3] = PositionInWorldSpace(lowerLeft.x, top);
}

ExtentInWorldSpace ImageQuad::size() const {
    // Recomputed from the corners, so float rounding at large positions can make it differ
    // slightly from the size passed in.
    return ExtentInWorldSpace(vertices_[2].x - vertices_[0].x, vertices_[2].y - vertices_[0].y);
}

void ImageQuad::createTextureCoordinates() {
    // A second list would overwrite the only pointer to the first and leak it.
    QOR_CHECK(!hasTextureCoordinates(), "!hasTextureCoordinates()");
    pTextureCoordinates_ = QOR_NEW TextureCoordinateList(numberOfVertices(), float2(0.0f, 0.0f));
}

const ImageQuad::TextureCoordinateList& ImageQuad::coordinates() const {
    QOR_CHECK(hasTextureCoordinates(), "hasTextureCoordinates()");
    return *pTextureCoordinates_;
}

ImageQuad::TextureCoordinateList::iterator ImageQuad::textureCoordinatesBegin() {
    // Called only for its check; the iterator must come from the non-const list.
    coordinates();
    return pTextureCoordinates_->begin();
}

ImageQuad::TextureCoordinateList::iterator ImageQuad::textureCoordinatesEnd() {
    coordinates();
    return pTextureCoordinates_->end();
}

ImageQuad::TextureCoordinateList::const_iterator ImageQuad::textureCoordinatesBegin() const {
    return coordinates().begin();
}

ImageQuad::TextureCoordinateList::const_iterator ImageQuad::textureCoordinatesEnd() const {
    return coordinates().end();
}

void ImageQuad::render() const {
    const auto multiTexCoord2fv = OGL::ExtensionQuery::Instance().table().glMultiTexCoord2fv;
    glBegin(GL_QUADS);
    for (std::size_t i = 0; i < vertices_.size(); ++i) {
        if (pTextureCoordinates_ != nullptr) {
            const float2& c = (*pTextureCoordinates_)[i];
            const GLfloat coordinate[2] = {c.x, c.y};
            // The coordinate has to precede the vertex, because glVertex takes the coordinate
            // current at that moment.
            multiTexCoord2fv(GL_TEXTURE0, coordinate);
        }
        const GLfloat vertex[2] = {vertices_[i].x, vertices_[i].y};
        glVertex2fv(vertex);
    }
    glEnd();
}

}  // namespace Qor
