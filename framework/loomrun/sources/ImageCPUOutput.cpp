/*
 * Builds a filter node around one image input, where a finished image arrives and waits:
 * getImageCPU looks at it in place, while releaseImageCPU takes it out of the input for the
 * caller.
 */
#include "framework/loomrun/sources/ImageCPUOutput.h"

#include "framework/loomrun/nodes/InputData.h"

namespace Qor {

ImageCPUOutput::ImageCPUOutput() : ImageCPUOutput("ImageCPUOutput", "InputImage") {}

ImageCPUOutput::ImageCPUOutput(const char* name, const char* inputName)
    : ImageFilter(name), o_InputImage(QorString(inputName), this) {
    addImageInput(&o_InputImage);
}

ImageCPUOutput::~ImageCPUOutput() = default;

ImageCPU* ImageCPUOutput::getImageCPU() const {
    return o_InputImage.hasData() ? o_InputImage.dataPointer() : nullptr;
}

ImageCPU* ImageCPUOutput::releaseImageCPU() { return releaseInputData(o_InputImage); }

}  // namespace Qor
