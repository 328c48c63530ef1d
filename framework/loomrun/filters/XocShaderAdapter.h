// One colour-engine shader made for a transform and its options, and what it consists of: the
// name and code of a GLSL function, and the lookup tables and matrices the code declares as
// uniforms. Immutable once made; made and used on the thread with the graph's context current.
#pragma once

#include <cstdint>

#include "framework/loomrun/filters/XocInterface.h"
#include "outside/qor_core/Memory.h"
#include "outside/xoc/XocTypes.h"

namespace Qor {

class XocShaderAdapter {
public:
    // No shader, no transform.
    XocShaderAdapter();
    // Takes a reference on the transform and makes its shader of family 'safs'; any failure
    // (the engine cannot be bound, it makes no shader, ...) leaves the adapter without a
    // shader, silently. A null transform makes nothing.
    XocShaderAdapter(XocTransform* transform, const _t_Xoc_Options* options);
    // Gives back the transform reference when one is held, then the shader.
    virtual ~XocShaderAdapter();
    XocShaderAdapter(const XocShaderAdapter&) = delete;
    XocShaderAdapter& operator=(const XocShaderAdapter&) = delete;

    virtual bool isValid() const { return xocShader_ != nullptr; }
    // The GLSL function's name and code. Without a shader every operation raises
    // InternalException "xocShader_ != NULL"; engine errors raise the broker error kind.
    virtual void getShaderInfo(QorString& functionName, QorString& code) const;
    // The record of parameter `index`; its name goes into `name` (the record's name string is
    // given back, so the record's name field must not be used).
    virtual _t_Xoc_ShaderParameterData getParameter(uint32_t index, QorString& name) const;
    // Copies the data of matrix parameter `index` into `buffer`, whose capacity in bytes
    // `size` gives on entry, and reports the parameter's size in bytes in `size`.
    virtual void copyMatrixData(float* buffer, uint32_t index, uint32_t& size) const;
    virtual uint32_t numParameters() const;

    XocTransform* transform() const { return pTransform_; }

private:
    void checkShader() const;

    XocShaderHolder* xocShader_ = nullptr;
    XocTransform* pTransform_ = nullptr;
    bool bTransformReferenced_ = false;
};

}  // namespace Qor
