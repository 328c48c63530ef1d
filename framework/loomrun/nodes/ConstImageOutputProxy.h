// The output proxy of a compound filter: the sink of the inner graph. Its input "input" takes
// the inner result; its output connector belongs to the outer compound filter (the outer image
// output), to which each run moves that result. T is ImageGPU or ImageCPU.
#pragma once

#include "framework/loomrun/nodes/ImageFilter.h"
#include "framework/pixelhost/ImageCPU.h"
#include "framework/pixelhost/ImageGPU.h"
#include "framework/tidewire/TypedConnectors.h"

namespace Qor {

template <typename T>
class ConstImageOutputProxy : public ImageFilter {
public:
    // `name` names the outer output, which belongs to `outerNode`; the outer filter makes
    // `proxyOutput()` its image output.
    ConstImageOutputProxy(QorString name, Tidewire::Node* outerNode)
        : ImageFilter("ConstImageOutputProxy", OUTPUT_PRECISION_UNSPECIFIED),
          proxyInput_(QorString("input"), this),
          proxyOutput_(std::move(name), outerNode) {
        addImageInput(&proxyInput_);
    }

    Tidewire::ConstInput<T>& proxyInput() { return proxyInput_; }
    Tidewire::ConstOutput<T>& proxyOutput() { return proxyOutput_; }

protected:
    // Moves the inner result, without a copy, to the outer output.
    void internalProcess() override { proxyOutput_.takeOver(proxyInput_); }

private:
    Tidewire::ConstInput<T> proxyInput_;
    Tidewire::ConstOutput<T> proxyOutput_;
};

extern template class ConstImageOutputProxy<ImageGPU>;
extern template class ConstImageOutputProxy<ImageCPU>;

}  // namespace Qor
