/*
 * Draws part of an image's texture into a host texture, pixel for pixel, with a quad and the
 * fixed-function matrices. The input is bound through a state stack, the target is attached to a
 * local framebuffer, and the orthographic projection makes one unit equal one target pixel. An
 * undefined region still leaves the target cleared.
 */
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
        // The input's pixels that lie at the region: the whole image when the image is the
        // region's (the chains' last filters make it so), the region's part of a larger image
        // (a source feeding the sink directly).
        const ExtentInPixelSpace capacity = input.capacityExtent();
        const float cw = float(capacity.width), ch = float(capacity.height);
        // With the input at (10, 20), a capacity of 100 x 50 and a region of 50 x 25 at (30, 30),
        // dx is 20 and dy is 10, so s and t both run from 0.2 to 0.7.
        const float dx = region.position().x - float(input.position().x);
        const float dy = region.position().y - float(input.position().y);
        const float s0 = dx / cw, s1 = (dx + region.extent().width) / cw;
        const float t0 = dy / ch, t1 = (dy + region.extent().height) / ch;
        const float2 coordinates[4] = {float2(s0, t0), float2(s1, t0), float2(s1, t1), float2(s0, t1)};
        std::copy(coordinates, coordinates + 4, quad.textureCoordinatesBegin());
        quad.render();
    }
    // The detach comes before the unbind because OpenGL changes attachments on the framebuffer
    // that is bound.
    framebuffer.detach();
    framebuffer.unbind();
}

}  // namespace Qor::detail
