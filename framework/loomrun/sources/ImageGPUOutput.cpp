/*
 * Each run moves the input's image into one result slot, which the accessors read or empty; a run
 * without an image clears the slot.
 */
#include "framework/loomrun/sources/ImageGPUOutput.h"

#include "framework/loomrun/nodes/InputData.h"

namespace Qor {

ImageGPUOutput::ImageGPUOutput() : ImageGPUOutput("ImageGPUOutput", "InputImage") {}

ImageGPUOutput::ImageGPUOutput(const char* name, const char* inputName)
    : ImageFilter(name), o_InputImage(QorString(inputName), this) {
    addImageInput(&o_InputImage);
}

ImageGPUOutput::~ImageGPUOutput() = default;

void ImageGPUOutput::internalProcess() {
    if (!o_InputImage.hasData()) {
        resultDataPtr_.clear();
        return;
    }
    resultDataPtr_.reset(releaseInputData(o_InputImage));
}

ImageGPU* ImageGPUOutput::getImageGPU() const { return resultDataPtr_.empty() ? nullptr : resultDataPtr_.get(); }

ImageGPU* ImageGPUOutput::releaseImageGPU() {
    // Read first: release() empties the slot, so the pointer could not be fetched afterwards.
    ImageGPU* image = getImageGPU();
    resultDataPtr_.release();
    return image;
}

}  // namespace Qor
