/*
 * Takes one shared pointer to the input's image and sets it on both outputs, so neither consumer
 * depends on the other for the image's lifetime.
 */
#include "framework/loomrun/filters/ConstTeeJointGPU.h"

#include "framework/loomrun/nodes/InputData.h"
#include "outside/qor_core/Exceptions.h"

namespace Qor {

ConstTeeJointGPU::ConstTeeJointGPU()
    : ImageFilter("TeeJointGPU"), o_InputImage(QorString("InputImage"), this),
      o_OutputImageA(QorString("OutputImageA"), this) {
    eInputTargetPlatform_ = TARGET_PLATFORM_GPU;
    eOutputTargetPlatform_ = TARGET_PLATFORM_GPU;
    addImageInput(&o_InputImage);
    setImageOutput(&o_OutputImageA);
    // Cloned after setImageOutput, because the main output is what gets cloned; a clone of another
    // type would cast to null and fail the check.
    pOutputB_ = dynamic_cast<Tidewire::ConstOutput<ImageGPU>*>(cloneImageOutput());
    QOR_ENFORCE_NOT_NULL(pOutputB_);
}

ConstTeeJointGPU::~ConstTeeJointGPU() = default;

void ConstTeeJointGPU::internalProcess() {
    const std::shared_ptr<ImageGPU> image = sharedInputData(o_InputImage);
    o_OutputImageA.setData(image);
    pOutputB_->setData(image);
}

}  // namespace Qor
