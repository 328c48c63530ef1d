// Turns what a colour-engine shader consists of into GL objects: the text of a fragment
// program (the engine's function wrapped around a read of the input image, or the fallback
// program when there is no shader) registered with the shader manager, pooled 1D and 3D lookup
// textures filled from the engine's tables, each on its own texture unit from 1 upward, and the
// matrices kept for the draw. It also tells, before anything is made, whether the current device
// can create all of it. XocGLStateSetup binds what it holds for one draw.
//
// Made, filled and destroyed on the thread with the graph's context current.
#pragma once

#include <cstdint>
#include <sstream>
#include <utility>

#include "framework/loomrun/filters/GLStateUtils.h"
#include "framework/pixelhost/ShaderManagerOGL.h"
#include "outside/qor_core/Memory.h"
#include "outside/qor_ogl/Texture.h"
#include "outside/xoc/XocTypes.h"

namespace Qor {

class XocShaderAdapter;

class XocDataAdapter {
public:
    using Texture1DMap = QorMap<QorString, std::pair<ScopedTexture1D*, uint32_t>>;
    using Texture3DMap = QorMap<QorString, std::pair<ScopedTexture3D*, uint32_t>>;
    using MatrixMap = QorMap<QorString, QorVector<float>>;

    // InternalException "Enforce xocAdapter != NULL" for a null adapter (not owned).
    explicit XocDataAdapter(XocShaderAdapter* xocAdapter);
    // Gives every lookup texture back to its pool.
    virtual ~XocDataAdapter();
    XocDataAdapter(const XocDataAdapter&) = delete;
    XocDataAdapter& operator=(const XocDataAdapter&) = delete;

    // Builds the program text and the lookup objects (once per adapter). A failure leaves what
    // was made before it in the maps; the active texture unit is the one before in any case.
    void buildAndPopulateGLObjects();
    // GLSL programs are supported, every table can be made on this device, and the units the
    // tables take together with the input's unit 0 are fewer than the device's texture units.
    static bool canCreateGLObjectsAsRequested(const XocShaderAdapter& xocAdapter);

    QorString getInputSamplerName() const { return inputSamplerName_; }
    // The linked program (locked against eviction) and its release; see ShaderProgramProxyOGL.
    OGL::Program* lockProgramObject() { return programProxy_.LockOglProgram(); }
    void unlockProgramObject() { programProxy_.UnlockOglProgram(); }
    const QorString& shaderText() const { return shaderText_; }

    Texture1DMap::const_iterator begin1DTextures() const { return textures1D_.begin(); }
    Texture1DMap::const_iterator end1DTextures() const { return textures1D_.end(); }
    Texture3DMap::const_iterator begin3DTextures() const { return textures3D_.begin(); }
    Texture3DMap::const_iterator end3DTextures() const { return textures3D_.end(); }
    MatrixMap::const_iterator beginMatrix3s() const { return matrix3s_.begin(); }
    MatrixMap::const_iterator endMatrix3s() const { return matrix3s_.end(); }
    MatrixMap::const_iterator beginMatrix4s() const { return matrix4s_.begin(); }
    MatrixMap::const_iterator endMatrix4s() const { return matrix4s_.end(); }

    // The float format of the same channel layout when the table's texels are GL_FLOAT and the
    // device has float textures: 16-bit float when either filter is linear, else 32-bit;
    // otherwise `format` unchanged. InternalException "Requested internal format not
    // supported" for a layout without float formats.
    static OGL::Texture::InternalFormat escalateInternalFormat1D(OGL::Texture::InternalFormat format,
                                                                 OGL::Texture::Type type,
                                                                 OGL::Texture::Filter minification,
                                                                 OGL::Texture::Filter magnification);
    static OGL::Texture::InternalFormat escalateInternalFormat3D(OGL::Texture::InternalFormat format,
                                                                 OGL::Texture::Type type);

private:
    void buildShaderString(std::ostringstream& os, const XocShaderAdapter& xocAdapter) const;
    void buildDefaultShaderString(std::ostringstream& os) const;
    ScopedTexture1D* constructTexture1DFromData(const _t_Xoc_ShaderParameterData& record, uint32_t unit);
    ScopedTexture3D* constructTexture3DFromData(const _t_Xoc_ShaderParameterData& record, uint32_t unit);
    static bool canCreateGLObject(const _t_Xoc_ShaderParameterData& record);

    XocShaderAdapter* xocAdapter_;
    ShaderProgramProxyOGL programProxy_;
    QorString shaderText_;
    Texture1DMap textures1D_;
    Texture3DMap textures3D_;
    MatrixMap matrix3s_;
    MatrixMap matrix4s_;
    QorString inputSamplerName_;
};

}  // namespace Qor
