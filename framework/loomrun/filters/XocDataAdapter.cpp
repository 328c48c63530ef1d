/*
 * Builds the GL side of a colour transform from the engine's parameter records.
 * canCreateGLObjectsAsRequested is a dry run over the records; buildAndPopulateGLObjects walks
 * them in the same order, turns tables into textures and matrices into map entries, and registers
 * the program last. Both walks count texture units alike, from 1 with one more for each 1D or 3D
 * table, so a change to one count needs the same change in the other.
 */
#include "framework/loomrun/filters/XocDataAdapter.h"

#include <epoxy/gl.h>

#include "framework/loomrun/filters/XocShaderAdapter.h"
#include "outside/qor_core/Exceptions.h"
#include "outside/qor_ogl/ExtensionQuery.h"
#include "outside/qor_ogl/Program.h"

namespace Qor {

namespace {

using T = OGL::Texture;

// Makes the unit active again when the scope ends, also by an exception.
class ActiveUnitGuard {
public:
    ActiveUnitGuard() : unit_(OGL::TextureState::activeTextureUnit()) {}
    ~ActiveUnitGuard() { OGL::TextureState::setActiveTextureUnit(unit_); }
    // A copy would set the unit a second time when it ends, so copying is ruled out.
    ActiveUnitGuard(const ActiveUnitGuard&) = delete;
    ActiveUnitGuard& operator=(const ActiveUnitGuard&) = delete;

private:
    OGL::TextureUnit::Unit unit_;
};

}  // namespace

XocDataAdapter::XocDataAdapter(XocShaderAdapter* xocAdapter) : xocAdapter_(xocAdapter), inputSamplerName_("inputTexture") {
    QOR_CHECK(xocAdapter != nullptr, "Enforce xocAdapter != NULL");
}

XocDataAdapter::~XocDataAdapter() {
    // The maps hold plain pointers that this object owns, so dropping the entries alone would not
    // free the textures.
    for (auto& entry : textures1D_) deleteTagged(entry.second.first);
    for (auto& entry : textures3D_) deleteTagged(entry.second.first);
}

bool XocDataAdapter::canCreateGLObject(const _t_Xoc_ShaderParameterData& record) {
    const OGL::ExtensionQuery& query = OGL::ExtensionQuery::Instance();
    if (record.kind == kXocParameterTable3D && !query.supportsTexture3D()) return false;
    if (record.type == GL_FLOAT && !query.supportsFloatingPointTextures()) return false;
    if (record.wrapS == GL_CLAMP_TO_EDGE && !query.supportsClampToEdge()) return false;
    return true;
}

bool XocDataAdapter::canCreateGLObjectsAsRequested(const XocShaderAdapter& xocAdapter) {
    bool answer = OGL::Program::isSupported();
    // Without an engine shader only the fallback program is built. It needs GLSL but no table, so
    // program support alone decides.
    if (!xocAdapter.isValid()) return answer;
    uint32_t units = 1;  // unit 0 carries the input image
    const uint32_t count = xocAdapter.numParameters();
    for (uint32_t i = 0; i < count; ++i) {
        QorString name;
        const _t_Xoc_ShaderParameterData record = xocAdapter.getParameter(i, name);
        if (answer) answer = canCreateGLObject(record);
        if (record.kind == kXocParameterTable1D || record.kind == kXocParameterTable3D) ++units;
    }
    // The comparison is strict: three tables bring units to 4, which passes on a device with 5
    // units and fails on one with 4. Widening to signed 64 bits keeps a negative device count from
    // turning into a large unsigned one.
    return answer && int64_t(units) < int64_t(OGL::ExtensionQuery::Instance().numberOfTextureUnits());
}

void XocDataAdapter::buildAndPopulateGLObjects() {
    std::ostringstream os;
    if (xocAdapter_->isValid()) {
        buildShaderString(os, *xocAdapter_);
        ActiveUnitGuard activeUnit;
        // For a 1D table, a matrix and a 3D table in that order, the tables get units 1 and 2 and
        // the matrix takes none.
        uint32_t unit = 1;
        const uint32_t count = xocAdapter_->numParameters();
        for (uint32_t i = 0; i < count; ++i) {
            QorString name;
            const _t_Xoc_ShaderParameterData record = xocAdapter_->getParameter(i, name);
            switch (record.kind) {
            case kXocParameterMatrix3: {
                QorVector<float> values(9, 0.0f);
                // The size goes in as the room in bytes, 9 * 4 = 36, and is checked again after
                // the call, before the matrix is stored. The 4 by 4 case does the same with 64
                // bytes.
                uint32_t size = uint32_t(values.size() * sizeof(float));
                xocAdapter_->copyMatrixData(values.data(), i, size);
                QOR_CHECK(size == 9 * sizeof(float), "matSize == 9 * sizeof(float)");
                matrix3s_[name] = values;
                break;
            }
            case kXocParameterMatrix4: {
                QorVector<float> values(16, 0.0f);
                uint32_t size = uint32_t(values.size() * sizeof(float));
                xocAdapter_->copyMatrixData(values.data(), i, size);
                QOR_CHECK(size == 16 * sizeof(float), "matSize == 16 * sizeof(float)");
                matrix4s_[name] = values;
                break;
            }
            case kXocParameterTable1D: {
                // The new texture is made before the old one of that name is deleted, so a failed
                // construction leaves the old entry whole. The unit still advances for a repeated
                // name, as in canCreateGLObjectsAsRequested.
                ScopedTexture1D* texture = constructTexture1DFromData(record, unit);
                auto& slot = textures1D_[name];
                deleteTagged(slot.first);  // a second parameter of one name replaces the first
                slot = {texture, unit};
                ++unit;
                break;
            }
            case kXocParameterTable2D: QOR_THROW("0");
            case kXocParameterTable3D: {
                ScopedTexture3D* texture = constructTexture3DFromData(record, unit);
                auto& slot = textures3D_[name];
                deleteTagged(slot.first);
                slot = {texture, unit};
                ++unit;
                break;
            }
            default: QOR_THROW("Parameter interface not implemented");
            }
        }
    } else {
        buildDefaultShaderString(os);
    }
    // An exception while handling a record skips this part, so no program is registered for a
    // half-filled set of tables.
    shaderText_ = QorString(os.str().c_str());
    programProxy_.add(FragmentShaderSourceOGL(shaderText_));
    ShaderManagerOGL* manager = ShaderManagerOGL::Instance();
    QOR_ENFORCE_NOT_NULL(manager);
    manager->RegisterShaderProgram(&programProxy_);
}

void XocDataAdapter::buildShaderString(std::ostringstream& os, const XocShaderAdapter& xocAdapter) const {
    QorString function, code;
    xocAdapter.getShaderInfo(function, code);
    const QorString& s = inputSamplerName_;
    // The engine's code comes first because GLSL needs a function declared before main calls it.
    // The call's return value is dropped, so the function has to write its result into inputColor,
    // which main then outputs.
    os << code;
    os << "uniform sampler2D " << s << ";\n";
    os << "void main(void)\n";
    os << "{\n";
    os << "   vec4 inputColor = texture2D(" << s << ", vec2(gl_TexCoord[0]));\n";
    os << "   " << function << "(inputColor);\n";
    os << "   gl_FragColor = inputColor;\n";
    os << "}\n";
}

void XocDataAdapter::buildDefaultShaderString(std::ostringstream& os) const {
    const QorString& s = inputSamplerName_;
    os << "uniform sampler2D " << s << ";\n";
    os << "const float Epsilon = 0.05;\n";
    os << "const vec4 Red = vec4(1, 0, 0, 1);\n";
    os << "void main(void)\n";
    os << "{\n";
    os << "    vec4 bg = texture2D(" << s << ", vec2(gl_TexCoord[0]));\n";
    // step gives 0 below Epsilon and 1 from there on, so mix picks Red or the input without
    // blending them. Coordinates 0.50 and 0.52 differ by 0.02 and give red; 0.50 and 0.60 differ
    // by 0.10 and give the input.
    os << "    gl_FragColor = mix(Red, bg, step(Epsilon, abs(gl_TexCoord[0].x - gl_TexCoord[0].y)));\n";
    os << "}\n";
}

ScopedTexture1D* XocDataAdapter::constructTexture1DFromData(const _t_Xoc_ShaderParameterData& record, uint32_t unit) {
    QOR_CHECK(record.target == T::Target2GL(T::TARGET_1D),
              "Xoc is requesting an unsupported texture target for 1D textures");
    const T::Type type = T::GL2Type(record.type);
    // The filters passed here must agree with those set on the texture below, since they decide
    // between 16-bit and 32-bit float.
    const T::InternalFormat format = escalateInternalFormat1D(T::GL2InternalFormat(record.internalFormat), type,
                                                              T::GL2Filter(GL_LINEAR), T::GL2Filter(GL_LINEAR));
    // The holder owns the texture until release, so an exception during the upload does not leak
    // it; afterwards the caller owns it.
    ScopedPtr<ScopedTexture1D> holder(QOR_NEW ScopedTexture1D(record.width, format));
    OGL::Texture1D* texture = holder->get();
    QOR_ENFORCE_NOT_NULL(texture);
    // GL's filter, wrap and upload calls act on the texture bound to the active unit, so the unit
    // is switched before the bind.
    OGL::TextureState::setActiveTextureUnit(OGL::TextureUnit::Unit(unit));
    {
        GLStateStack stack;
        stack.push(QOR_NEW ScopedTexture1DEnablerNoActivation(unit));
        stack.push(QOR_NEW ScopedTexture1DBind(unit, *texture));
        texture->setFilter(T::FILTER_LINEAR, T::FILTER_LINEAR);
        texture->setWrap(T::GL2WrapMode(record.wrapS));
        texture->subImage(record.level, 0, GLsizei(record.width), T::GL2Format(record.format), type, record.data);
    }
    return holder.release();
}

// Follows the same steps as the 1D version, but with a wrap mode for each of the three axes and a
// format that does not depend on the texel type.
ScopedTexture3D* XocDataAdapter::constructTexture3DFromData(const _t_Xoc_ShaderParameterData& record, uint32_t unit) {
    QOR_CHECK(record.target == T::Target2GL(T::TARGET_3D),
              "Xoc is requesting an unsupported texture target for 3D textures");
    const T::Type type = T::GL2Type(record.type);
    const T::InternalFormat format = escalateInternalFormat3D(T::GL2InternalFormat(record.internalFormat), type);
    ScopedPtr<ScopedTexture3DFromPool> holder(
        QOR_NEW ScopedTexture3DFromPool(record.width, record.height, record.depth, format));
    OGL::Texture3D* texture = holder->get();
    QOR_ENFORCE_NOT_NULL(texture);
    OGL::TextureState::setActiveTextureUnit(OGL::TextureUnit::Unit(unit));
    {
        GLStateStack stack;
        stack.push(QOR_NEW ScopedTexture3DEnablerNoActivation(unit));
        stack.push(QOR_NEW ScopedTexture3DBind(unit, *texture));
        texture->setFilter(T::FILTER_LINEAR, T::FILTER_LINEAR);
        texture->setWrap(T::GL2WrapMode(record.wrapS), T::GL2WrapMode(record.wrapT), T::GL2WrapMode(record.wrapR));
        texture->subImage(record.level, 0, 0, 0, GLsizei(record.width), GLsizei(record.height), GLsizei(record.depth),
                          T::GL2Format(record.format), type, record.data);
    }
    return holder.release();
}

T::InternalFormat XocDataAdapter::escalateInternalFormat1D(T::InternalFormat format, T::Type type,
                                                           T::Filter minification, T::Filter magnification) {
    if (type != T::TYPE_FLOAT || !OGL::ExtensionQuery::Instance().supportsFloatingPointTextures()) return format;
    // One linear filter is enough to choose 16 bits. RGB32F with a linear filter therefore comes
    // back as RGB16F, while RGB8 with two nearest filters becomes RGB32F.
    const bool half = minification == T::FILTER_LINEAR || magnification == T::FILTER_LINEAR;
    switch (format) {
    case T::INTERNALFORMAT_ALPHA: case T::INTERNALFORMAT_ALPHA8: case T::INTERNALFORMAT_ALPHA32F_ARB:
    case T::INTERNALFORMAT_ALPHA16F_ARB:
        return half ? T::INTERNALFORMAT_ALPHA16F_ARB : T::INTERNALFORMAT_ALPHA32F_ARB;
    case T::INTERNALFORMAT_LUMINANCE: case T::INTERNALFORMAT_LUMINANCE8: case T::INTERNALFORMAT_LUMINANCE32F_ARB:
    case T::INTERNALFORMAT_LUMINANCE16F_ARB:
        return half ? T::INTERNALFORMAT_LUMINANCE16F_ARB : T::INTERNALFORMAT_LUMINANCE32F_ARB;
    case T::INTERNALFORMAT_INTENSITY: case T::INTERNALFORMAT_INTENSITY8: case T::INTERNALFORMAT_INTENSITY32F_ARB:
    case T::INTERNALFORMAT_INTENSITY16F_ARB:
        return half ? T::INTERNALFORMAT_INTENSITY16F_ARB : T::INTERNALFORMAT_INTENSITY32F_ARB;
    case T::INTERNALFORMAT_RGB: case T::INTERNALFORMAT_RGB8: case T::INTERNALFORMAT_RGB32F_ARB:
    case T::INTERNALFORMAT_RGB16F_ARB:
        return half ? T::INTERNALFORMAT_RGB16F_ARB : T::INTERNALFORMAT_RGB32F_ARB;
    case T::INTERNALFORMAT_RGBA: case T::INTERNALFORMAT_RGBA8: case T::INTERNALFORMAT_RGBA32F_ARB:
    case T::INTERNALFORMAT_RGBA16F_ARB:
        return half ? T::INTERNALFORMAT_RGBA16F_ARB : T::INTERNALFORMAT_RGBA32F_ARB;
    default: QOR_THROW("Requested internal format not supported");
    }
}

// The type is ignored: a GL_FLOAT 3D table keeps the internal format the engine asked for, unlike
// a 1D one.
T::InternalFormat XocDataAdapter::escalateInternalFormat3D(T::InternalFormat format, T::Type) { return format; }

}  // namespace Qor
