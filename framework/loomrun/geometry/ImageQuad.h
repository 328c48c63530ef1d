// The rectangle GPU filters draw to render an image: four corner vertices in world space (lower
// left, lower right, upper right, upper left) and, once made, one texture coordinate per vertex,
// which the filters write themselves. The caller sets up the transformation, program and
// textures; drawing changes no other OpenGL state.
#pragma once

#include <cstdint>

#include "outside/qor_core/Geometry.h"
#include "outside/qor_core/Memory.h"
#include "outside/qor_core/ValueTypes.h"

namespace Qor {

class ImageQuad {
public:
    using VertexList = QorVector<PositionInWorldSpace>;
    using TextureCoordinateList = QorVector<float2>;

    // InternalException "0.f <= rSize.width() && 0.f <= rSize.height()" for a negative (or NaN)
    // size.
    ImageQuad(const PositionInWorldSpace& lowerLeft, const ExtentInWorldSpace& size);
    virtual ~ImageQuad();
    ImageQuad(const ImageQuad&) = delete;
    ImageQuad& operator=(const ImageQuad&) = delete;

    // Rewrites the four vertices (the texture coordinates stay); a refused size changes nothing.
    void set(const PositionInWorldSpace& lowerLeft, const ExtentInWorldSpace& size);
    PositionInWorldSpace lowerLeft() const { return vertices_[0]; }
    // The third vertex minus the first.
    ExtentInWorldSpace size() const;
    uint64_t numberOfVertices() const { return 4; }
    VertexList::const_iterator verticesBegin() const { return vertices_.begin(); }
    VertexList::const_iterator verticesEnd() const { return vertices_.end(); }

    bool hasTextureCoordinates() const { return pTextureCoordinates_ != nullptr; }
    // One (0, 0) per vertex; InternalException "!hasTextureCoordinates()" when they exist.
    void createTextureCoordinates();
    // InternalException "hasTextureCoordinates()" before createTextureCoordinates.
    TextureCoordinateList::iterator textureCoordinatesBegin();
    TextureCoordinateList::iterator textureCoordinatesEnd();
    TextureCoordinateList::const_iterator textureCoordinatesBegin() const;
    TextureCoordinateList::const_iterator textureCoordinatesEnd() const;

    // One GL_QUADS primitive of the vertices in order, each with its coordinate on texture unit
    // 0 when there are coordinates.
    virtual void render() const;

private:
    const TextureCoordinateList& coordinates() const;

    VertexList vertices_;
    TextureCoordinateList* pTextureCoordinates_ = nullptr;
};

}  // namespace Qor
