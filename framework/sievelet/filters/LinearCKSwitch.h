// The linear colour key as a GPU kernel node whose kernel is compiled per combination of three
// switches baked into the text as definitions: the colour space of the key distance (the
// kernel's own "color_space": RGB, hue or YIQ), "view_mode" (final output, source, matte) and
// "keyOperation" (key or inverted key). Every combination met is compiled once, on the run that
// first needs it, and kept for the node's life.
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <tuple>

#include "framework/kernforge/Kernel.h"
#include "framework/sievelet/glintwork/GlintworkFilterGPU.h"
#include "framework/tidewire/IntervalParameter.h"

namespace Qor {

class LinearCKSwitch : public GlintworkFilterGPU {
public:
    // The node with the variant of colour space 0, view mode 0 and key operation 0.
    explicit LinearCKSwitch(const char* name);
    ~LinearCKSwitch() override;

    // The number of variants compiled so far.
    std::size_t numberOfVariants() const { return variants_.size(); }

    // The variant's text: "#define COLORSPACE c", "#define VIEWMODE v", "#define KEYOPERATION k"
    // (one line each), then the linear colour-key kernel.
    static std::string variantText(int colorSpace, int viewMode, int keyOperation);

protected:
    void internalProcess() override;

private:
    // A combination of the three values themselves (so that no two combinations share a key).
    using VariantKey = std::tuple<int, int, int>;

    // The current combination; InternalException "pColorSpace" without an int "color_space".
    VariantKey computeKey();
    // The cached variant of the key, compiled on first use.
    std::shared_ptr<Kernforge::Kernel> variant(const VariantKey& key);

    std::shared_ptr<Tidewire::Parameter<int>> spViewMode_;
    std::shared_ptr<Tidewire::IntervalParameter<int>> spKeyOperation_;
    std::map<VariantKey, std::shared_ptr<Kernforge::Kernel>> variants_;
    VariantKey currentKey_{0, 0, 0};
};

}  // namespace Qor
