// The base of the image filters that turn one GPU image into another in a single render pass:
// a quad textured with the input image is drawn with the subclass's program into a pooled
// texture, through the controller's framebuffer object.
//
// A subclass binds its input on texture unit 0, enables its program and sets its uniforms in
// preProcess; its internalProcess calls preRender, then renderAndTearDown (abortRender when
// anything between them fails); its postProcess disables and releases the program.
#pragma once

#include "framework/loomrun/geometry/ImageQuad.h"
#include "framework/loomrun/nodes/ImageFilter.h"
#include "framework/pixelhost/ImageGPU.h"
#include "framework/tidewire/TypedConnectors.h"

namespace Qor {

namespace OGL {
class Framebuffer;
}

class SimpleFilterGPU : public ImageFilter {
public:
    explicit SimpleFilterGPU(const char* name = "SimpleFilterGPU");
    // The output image belongs to the output connector (or to the caller who bound it); an
    // image made by a run that failed before publishing it is deleted here.
    ~SimpleFilterGPU() override;

    // The format of a new output image for an input of format `input` under `hint`:
    // RGBA8, RGBA16 or RGBA16F for the hints 8, 16 and 16F, the input's format (RGBA8 when
    // undefined) while unspecified; InternalException "Not implemented: Unknown
    // outputPrecisionHint" for 32F and any other value.
    static ImageGPU::tePixelFormat outputPixelFormat(ImageGPU::tePixelFormat input, teOutputPrecisionHint hint);
    // The text of the exception for an incomplete framebuffer with status `status` whose
    // attachment is `texture`.
    static std::string framebufferStatusText(GLenum status, const OGL::Texture& texture);

protected:
    // Chooses the output image (the bound one, a new pooled one of the compute region's pixel
    // rectangle, or an empty one for an undefined region) and, when it has pixels, binds the
    // controller's framebuffer with it attached, clears texture slack, sets projection, viewport
    // and the quad with texture coordinates mapping each output pixel onto the input pixel at
    // the same position.
    void preRender();
    // Draws the quad into the output (ExceptionOGL with the status as code when the framebuffer
    // is incomplete), detaches and unbinds, publishes a new output image on the output, and
    // unbinds the input texture on unit 0.
    void renderAndTearDown();
    // Undoes what preRender and renderAndTearDown left after a failure: detaches the output
    // texture, unbinds the framebuffer and the input texture, deletes an unpublished output
    // image. Never throws.
    void abortRender() noexcept;

    ImageGPU* outputImage() const { return pOutputImage_; }
    const ImageQuad& quad() const { return o_Rectangle; }

    Tidewire::ConstInput<ImageGPU> o_InputImage;
    Tidewire::ConstOutput<ImageGPU> o_OutputImage;

private:
    OGL::Framebuffer* pFramebuffer_ = nullptr;
    ImageGPU* pOutputImage_ = nullptr;
    // The output image made by this run while not yet handed to the output.
    ImageGPU* pUnpublished_ = nullptr;
    ImageQuad o_Rectangle;
};

}  // namespace Qor
