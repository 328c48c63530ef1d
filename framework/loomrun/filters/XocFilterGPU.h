// Applies a colour-engine transform to a GPU image in one render pass. The shader adapter and
// the data adapter turn the engine's description of the transform (a GLSL function with lookup
// tables and matrices) into a program, pooled lookup textures and matrix uniforms, bound for
// each draw by XocGLStateSetup. Without a transform, or when the engine makes no shader for it,
// the filter draws the fallback program: the input with an opaque red band where the texture
// coordinates s and t differ by less than 0.05, so that a missing transform is visible.
//
// Construction, preProcess and isCompatible need the graph's context current (the texture pool,
// the shader manager and the device queries are the current context's).
#pragma once

#include <memory>

#include "framework/loomrun/filters/SimpleFilterGPU.h"
#include "framework/tidewire/Parameter.h"
#include "outside/qor_core/Exceptions.h"
#include "outside/xoc/XocTypes.h"

namespace Qor {

class XocDataAdapter;
class XocShaderAdapter;

// Raised by users of the filter when isCompatible refuses a transform.
class XocGPUCompatibilityException : public ParameterException {
public:
    XocGPUCompatibilityException();
};

class XocFilterGPU : public SimpleFilterGPU {
public:
    using TransformParameter = Tidewire::Parameter<XocTransform*>;
    using OptionsParameter = Tidewire::Parameter<_t_Xoc_Options*>;

    // No transform: the fallback program until "Transform" is set.
    XocFilterGPU();
    // Adapters made for `transform` at once, with no options; "Transform" stays null, and the
    // transform stays in use while it does.
    explicit XocFilterGPU(XocTransform* transform);
    ~XocFilterGPU() override;

    // Whether a filter for `transform` would run on this device with the engine's shader (not
    // the fallback). Makes no GL object; false for a null transform or an unbound engine.
    static bool isCompatible(XocTransform* transform);

    // The caller owns the transform and the options record; the filter never frees them.
    std::shared_ptr<TransformParameter> transform() { return xocTransform_; }
    std::shared_ptr<const TransformParameter> transform() const { return xocTransform_; }
    std::shared_ptr<OptionsParameter> options() { return xocOptions_; }
    std::shared_ptr<const OptionsParameter> options() const { return xocOptions_; }

    bool willRunInHardware() override { return bRunsInHardware_; }

    // The adapters built last (for tests and hosts that inspect the program).
    const XocDataAdapter* dataAdapter() const { return spXocDataAdapter_.get(); }
    const XocShaderAdapter* shaderAdapter() const { return spXocShaderAdapter_.get(); }

protected:
    // Rebuilds the adapters when the "Transform" value differs from the one built last.
    void preProcess() override;
    // Renders the input through the program into the output.
    void internalProcess() override;

private:
    void buildAdapters(XocTransform* transform, const _t_Xoc_Options* options);

    std::shared_ptr<TransformParameter> xocTransform_;
    std::shared_ptr<OptionsParameter> xocOptions_;
    std::shared_ptr<XocDataAdapter> spXocDataAdapter_;
    std::shared_ptr<XocShaderAdapter> spXocShaderAdapter_;
    XocTransform* pLastTransform_ = nullptr;
    bool bRunsInHardware_ = false;
};

}  // namespace Qor

namespace Qor::Tidewire {
extern template class Parameter<XocTransform*>;
extern template class Parameter<_t_Xoc_Options*>;
}  // namespace Qor::Tidewire
