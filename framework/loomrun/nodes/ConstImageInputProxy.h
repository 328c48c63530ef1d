// The input proxy of a compound filter: an image filter of the inner graph whose input
// connector belongs to the outer compound filter (one of its image inputs). Each time it is
// emitted and run it moves the image that arrived at the outer input to its own output
// "output", which feeds the inner graph. T is ImageGPU or ImageCPU.
#pragma once

#include "framework/loomrun/nodes/ImageFilter.h"
#include "framework/pixelhost/ImageCPU.h"
#include "framework/pixelhost/ImageGPU.h"
#include "framework/tidewire/TypedConnectors.h"

namespace Qor {

template <typename T>
class ConstImageInputProxy : public ImageFilter {
public:
    // `name` names the outer input, which belongs to `outerNode`; the outer filter registers
    // `proxyInput()` as one of its image inputs.
    ConstImageInputProxy(QorString name, Tidewire::Node* outerNode)
        : ImageFilter("ConstImageInputProxy", OUTPUT_PRECISION_UNSPECIFIED),
          proxyInput_(std::move(name), outerNode),
          proxyOutput_(QorString("output"), this) {
        setImageOutput(&proxyOutput_);
    }

    Tidewire::ConstInput<T>& proxyInput() { return proxyInput_; }
    Tidewire::ConstOutput<T>& proxyOutput() { return proxyOutput_; }

    // Ready for one run.
    void emit() override { bAwaitingEmit_ = false; }
    bool canEmit() const override { return true; }
    bool isReady() const override { return Node::isReady() && !bAwaitingEmit_; }
    // The pixel rectangle of the image at the outer input, taken as world coordinates;
    // InternalException "Enforce spData_.get() != NULL" while the outer input holds no image.
    PositionExtentInWorldSpace generated(const InputDODMap&) const override {
        const T& image = proxyInput_.dataReference();
        return PositionExtentInWorldSpace(PositionInWorldSpace(float(image.position().x), float(image.position().y)),
                                          ExtentInWorldSpace(float(image.extent().width), float(image.extent().height)));
    }

protected:
    // Moves the image, without a copy, from the outer input to the inner graph.
    void internalProcess() override {
        proxyOutput_.takeOver(proxyInput_);
        bAwaitingEmit_ = true;
    }

private:
    Tidewire::ConstInput<T> proxyInput_;
    Tidewire::ConstOutput<T> proxyOutput_;
    bool bAwaitingEmit_ = true;
};

extern template class ConstImageInputProxy<ImageGPU>;
extern template class ConstImageInputProxy<ImageCPU>;

}  // namespace Qor
