#include "framework/loomrun/lumenforge/HostTextureDraw.h"

#include <epoxy/gl.h>

#include "framework/loomrun/filters/GLStateUtils.h"
#include "framework/loomrun/geometry/ImageQuad.h"
#include "outside/qor_core/Exceptions.h"
#include "outside/qor_ogl/Framebuffer.h"

namespace Qor::detail {

void drawIntoHostTexture(ImageGPU& input, const PositionExtentInWorldSpace& region, const OGL::Texture2& target) {
    OGL::Texture2D* texture = input.texture();
    QOR_ENFORCE_NOT_NULL(texture);
    GLStateStack stack;
    stack.push(QOR_NEW ScopedTexture2DEnabler(0));
    stack.push(QOR_NEW ScopedTexture2DBind(0, *texture));
    texture->setFilter(OGL::Texture::FILTER_NEAREST, OGL::Texture::FILTER_NEAREST);
    texture->setWrap(OGL::Texture::WRAP_CLAMP_TO_EDGE, OGL::Texture::WRAP_CLAMP_TO_EDGE);
    const float border[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    texture->setBorderColor(border);

    OGL::Framebuffer framebuffer;
    framebuffer.bind();
    framebuffer.attach(target);
    const GLsizei w = target.width(0), h = target.height(0);
    glViewport(0, 0, w, h);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glOrtho(0.0, double(w), 0.0, double(h), -1.0, 1.0);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
    glClear(GL_COLOR_BUFFER_BIT);

    if (region.extent().isDefined()) {
        ImageQuad quad(region.position(), region.extent());
        quad.createTextureCoordinates();
        const ExtentInPixelSpace capacity = input.capacityExtent();
        const float s = float(input.extent().width) / float(capacity.width);
        const float t = float(input.extent().height) / float(capacity.height);
        const float2 coordinates[4] = {float2(0.0f, 0.0f), float2(s, 0.0f), float2(s, t), float2(0.0f, t)};
        std::copy(coordinates, coordinates + 4, quad.textureCoordinatesBegin());
        quad.render();
    }
    framebuffer.detach();
    framebuffer.unbind();
}

}  // namespace Qor::detail
