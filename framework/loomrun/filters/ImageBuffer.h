// The common part of BufferGPU and BufferCPU: a filter that remembers the last image that passed
// through it and, armed with `emit`, hands that image on in the next run without anything
// upstream running. Nothing is copied: producer, buffer and consumers share one image, which
// consumers read through const inputs.
//
// Pass-through mode is the default and returns after every run; `emit` switches to replay mode
// for one run. An emitted buffer that holds nothing is never ready (only its own run ends
// replay mode): callers emit a buffer only while `hasData` is true.
#pragma once

#include "framework/loomrun/nodes/ImageFilter.h"
#include "framework/loomrun/nodes/InputData.h"
#include "framework/tidewire/TypedConnectors.h"

namespace Qor {

template <typename T>
class ImageBuffer : public ImageFilter {
public:
    void emit() override { bRefreshFromInput_ = false; }
    bool canEmit() const override { return true; }
    // Pass-through: ready as any node (input data, free output). Replay: ready exactly while an
    // image is buffered and no output holds data; the inputs are not looked at, so the
    // controller does not run the producers.
    bool isReady() const override {
        if (bRefreshFromInput_) return Node::isReady();
        if (bufferDataPtr_.empty()) return false;
        for (uint64_t i = 0; i < numberOfOutputs(); ++i)
            if (output(i)->hasData()) return false;
        return true;
    }

    bool hasData() const { return !bufferDataPtr_.empty(); }
    // The buffered image's pixel rectangle; the default (empty) one when nothing is buffered.
    virtual PositionExtentInPixelSpace bufferDOD() {
        return bufferDataPtr_.empty() ? PositionExtentInPixelSpace() : bufferDataPtr_->positionExtent();
    }

protected:
    ImageBuffer(const char* name, TargetPlatform platform)
        : ImageFilter(name), o_InputImage(QorString("InputImage"), this), o_OutputImage(QorString("OutputImage"), this) {
        eInputTargetPlatform_ = platform;
        eOutputTargetPlatform_ = platform;
        addImageInput(&o_InputImage);
        setImageOutput(&o_OutputImage);
    }

    void internalProcess() override {
        if (bRefreshFromInput_) {
            bufferDataPtr_.share(sharedInputData(o_InputImage));
        } else if (bufferDataPtr_.empty()) {
            bRefreshFromInput_ = true;
            return;
        }
        o_OutputImage.setData(bufferDataPtr_.sharedPointer());
        bRefreshFromInput_ = true;
    }

private:
    bool bRefreshFromInput_ = true;
    Tidewire::ConstDataPointer<T> bufferDataPtr_;
    Tidewire::ConstInput<T> o_InputImage;
    Tidewire::ConstOutput<T> o_OutputImage;
};

}  // namespace Qor
