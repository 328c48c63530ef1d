/*
 * Runs a compiled per-pixel program by drawing one quad into the output image through a
 * framebuffer. Texture units are handed out as from a stack: run gives them first to the input
 * images, then to one 1D texture for each array parameter or dependent, and takes them back
 * afterwards until the count is at its start again. Scalars, vectors and matrices travel as plain
 * uniforms instead. The OpenGL calls act on the current context and on whichever unit or program
 * is active, so the order of the steps in run matters. willRunInHardware answers beforehand
 * whether there are enough units, and remembers its answer.
 */
#include "framework/kernforge/backend_glsl/GLSLPerPixelRuntime.h"

#include <vector>

#include "framework/kernforge/glintwork/GlintworkParameter.h"
#include "framework/pixelhost/TexturePool.h"
#include "framework/tidewire/Parameter.h"
#include "outside/qor_core/Exceptions.h"
#include "outside/qor_ogl/ExceptionOGL.h"
#include "outside/qor_ogl/ExtensionQuery.h"
#include "outside/qor_ogl/Texture.h"
#include "outside/qor_ogl/TokenName.h"

namespace Qor::Kernforge {

namespace {

// Unit 0 is left out of the count: images and arrays start at 1, and run makes unit 0 active again
// when it ends.
constexpr uint32_t kFirstTexUnit = 1;

void activate(uint32_t unit) { OGL::TextureState::setActiveTextureUnit(OGL::TextureUnit::Unit(unit)); }

// A name the kernel's interface lists but the host's set lacks fails the check here, so callers
// can use the result without testing it.
std::shared_ptr<Tidewire::ParameterBase> parameterOf(const Tidewire::ParameterSet& set, const std::string& name) {
    auto parameter = set.getParameter(QorString(name.c_str(), name.size()));
    QOR_CHECK(parameter != nullptr, "pParam != 0");
    return parameter;
}

}  // namespace

// One array parameter's elements in a pooled 1D texture of exactly their count; the texture
// goes back to the pool with the array.
class GLSLPerPixelRuntime::UniformArray {
public:
    // Needs a current OpenGL context and a unit that nothing else in this run uses. values must
    // hold count floats, or 4 * count with fourComponents: 5 elements of float4 are read as 20
    // floats.
    UniformArray(const OGL::Program& program, const std::string& name, uint32_t unit, const float* values,
                 uint32_t count, bool fourComponents) {
        TexturePool* pool = TexturePool::Instance();
        QOR_CHECK(pool != nullptr, "pTexturePool");
        texture_ = pool->getTexture1DFromPool(
            count, fourComponents ? OGL::Texture::INTERNALFORMAT_RGBA32F_ARB : OGL::Texture::INTERNALFORMAT_LUMINANCE32F_ARB,
            true);
        QOR_CHECK(texture_ != nullptr, "pTexture");
        const OGL::TextureUnit::Unit u(unit);
        // Enabling and binding a texture act on the active unit in OpenGL, so this has to come
        // before both.
        activate(unit);
        u.enable1D();
        u.bind(*texture_);
        texture_->subImage(0, 0, GLsizei(count), fourComponents ? OGL::Texture::FORMAT_RGBA : OGL::Texture::FORMAT_LUMINANCE,
                           OGL::Texture::TYPE_FLOAT, values);
        // The shader reads texel centres only.
        texture_->setFilter(OGL::Texture::FILTER_NEAREST, OGL::Texture::FILTER_NEAREST);
        texture_->setWrap(OGL::Texture::WRAP_CLAMP_TO_EDGE);
        const std::string sampler = name + "_sampler";
        const std::string delta = name + "_delta";
        // A GLSL compiler may drop a uniform the program does not use, and its location is then
        // -1; the sampler and the delta are each set only if they are still there.
        if (program.getUniformLocation(sampler.c_str()) != -1) program.setUniformSampler1D_Unsafe(sampler.c_str(), GLint(unit));
        // The delta is the width of one texel in normalized coordinates: for 5 elements it is 0.2,
        // which puts the centre of element 3 at 3.5 * 0.2 = 0.7.
        if (program.getUniformLocation(delta.c_str()) != -1)
            program.setUniform_Unsafe(delta.c_str(), 1.0f / float(texture_->width(0)));
    }
    // Tolerates a pool that no longer exists, since a destructor should not throw. The unit should
    // be unbound by now; run does that just before it drops the array.
    ~UniformArray() {
        if (TexturePool* pool = TexturePool::Instance()) pool->returnTexture1DToPool(texture_);
    }
    UniformArray(const UniformArray&) = delete;
    UniformArray& operator=(const UniformArray&) = delete;

private:
    // Borrowed from the pool, not owned. Copying is disabled because two copies would return the
    // same texture twice.
    OGL::Texture1D* texture_ = nullptr;
};

GLSLPerPixelRuntime::GLSLPerPixelRuntime(std::shared_ptr<const GLSLPerPixelCompiledFunctions> compiledFunctions)
    : pCompiledFunctions_(std::move(compiledFunctions)) {
    QOR_CHECK(pCompiledFunctions_ != nullptr, "pCompiledFunctions_");
}

GLSLPerPixelRuntime::~GLSLPerPixelRuntime() = default;

// Registers the program on the first call and does nothing on later ones. Both willRunInHardware
// and run call it, so run works whether or not the caller asked first.
void GLSLPerPixelRuntime::prepareShader() {
    if (shaderPrepared_) return;
    QOR_CHECK(!pCompiledFunctions_->glslCode_.empty(), "!pCompiledFunctions_->glslCode_.empty()");
    programProxy_.add(FragmentShaderSourceOGL(pCompiledFunctions_->glslCode_.c_str()));
    ShaderManagerOGL* manager = ShaderManagerOGL::Instance();
    QOR_CHECK(manager != nullptr, "pShaderManager");
    manager->RegisterShaderProgram(&programProxy_);
    // Set last, so that a failed check above leaves the shader marked as not prepared.
    shaderPrepared_ = true;
}

// Counts one unit per input, one per array and one for the reserved unit 0: two inputs, one array
// parameter and one array dependent need 2 + 1 + 2 = 5. An image that feeds two inputs counts
// twice here though run gives it one unit, so the result can be higher than what a run takes.
bool GLSLPerPixelRuntime::textureUnitsSufficient() const {
    const KernelInterface& ki = pCompiledFunctions_->kernelInterface_;
    int64_t needed = int64_t(ki.inputMap().size()) + 1;
    for (const auto& entry : ki.perPixelFunctionsDependentMap())
        if (entry.second.isArray()) ++needed;
    for (const auto& entry : ki.perPixelFunctionsParameterMap())
        if (entry.second.type().isArray()) ++needed;
    return needed <= int64_t(OGL::ExtensionQuery::Instance().numberOfTextureUnits());
}

// The first call decides and the two flags keep the decision, so a later call neither prepares nor
// counts again. At most one of the flags becomes true.
bool GLSLPerPixelRuntime::willRunInHardware() {
    if (runsInHardware_) return true;
    if (noHardware_) return false;
    bool sufficient = false;
    try {
        prepareShader();
        sufficient = textureUnitsSufficient();
    } catch (...) {
        // Any exception while preparing means "no" to the caller, and the question is not tried
        // again for this object.
        noHardware_ = true;
        return false;
    }
    (sufficient ? runsInHardware_ : noHardware_) = true;
    return sufficient;
}

// Sets one non-array parameter or dependent by its name. The program must already be enabled, as
// uniform calls act on the program in use.
void GLSLPerPixelRuntime::setParameterUniform(const OGL::Program& program, const std::string& name,
                                              const Tidewire::ParameterSet& set) const {
    auto parameter = parameterOf(set, name);
    GlintworkType::BasicType basicType = GlintworkType::Unknown;
    bool isArray = false;
    // The type comes from the host's value, not from the kernel's interface, and it picks the
    // typedValue below.
    GlintworkParameter::getTypeCode(parameter, basicType, isArray);
    QOR_CHECK(basicType != GlintworkType::Unknown, "basicType != Kernforge::GlintworkType::UNKNOWN");
    // Arrays travel as textures; makeUniformArrays takes them up later in the same run.
    if (isArray) return;
    const char* n = name.c_str();
    if (program.getUniformLocation(n) == -1) return;
    const Tidewire::ParameterBase& p = *parameter;
    switch (basicType) {
    case GlintworkType::Bool: program.setUniform_Unsafe(n, p.typedValue<bool>()); break;
    case GlintworkType::Bool2: {
        const auto& v = p.typedValue<bool2>();
        program.setUniform_Unsafe(n, v[0], v[1]);
        break;
    }
    case GlintworkType::Bool3: {
        const auto& v = p.typedValue<bool3>();
        program.setUniform_Unsafe(n, v[0], v[1], v[2]);
        break;
    }
    case GlintworkType::Bool4: {
        const auto& v = p.typedValue<bool4>();
        program.setUniform_Unsafe(n, v[0], v[1], v[2], v[3]);
        break;
    }
    case GlintworkType::Int: program.setUniform_Unsafe(n, GLint(p.typedValue<int>())); break;
    case GlintworkType::Int2: {
        const auto& v = p.typedValue<int2>();
        program.setUniform_Unsafe(n, GLint(v[0]), GLint(v[1]));
        break;
    }
    case GlintworkType::Int3: {
        const auto& v = p.typedValue<int3>();
        program.setUniform_Unsafe(n, GLint(v[0]), GLint(v[1]), GLint(v[2]));
        break;
    }
    case GlintworkType::Int4: {
        const auto& v = p.typedValue<int4>();
        program.setUniform_Unsafe(n, GLint(v[0]), GLint(v[1]), GLint(v[2]), GLint(v[3]));
        break;
    }
    case GlintworkType::Float: program.setUniform_Unsafe(n, p.typedValue<float>()); break;
    case GlintworkType::Float2: {
        const auto& v = p.typedValue<float2>();
        program.setUniform_Unsafe(n, v[0], v[1]);
        break;
    }
    case GlintworkType::Float3: {
        const auto& v = p.typedValue<float3>();
        program.setUniform_Unsafe(n, v[0], v[1], v[2]);
        break;
    }
    case GlintworkType::Float4: {
        const auto& v = p.typedValue<float4>();
        program.setUniform_Unsafe(n, v[0], v[1], v[2], v[3]);
        break;
    }
    // The framework's matrices are stored row by row; GLSL takes columns, so they go transposed
    // and the kernel sees element (row, column) where the host put it.
    case GlintworkType::Float2x2: program.setUniformMatrix2_Unsafe(n, p.typedValue<float2x2>().begin(), true); break;
    case GlintworkType::Float3x3: program.setUniformMatrix3_Unsafe(n, p.typedValue<float3x3>().begin(), true); break;
    case GlintworkType::Float4x4: program.setUniformMatrix4_Unsafe(n, p.typedValue<float4x4>().begin(), true); break;
    // Reached by a type that has a code but no plain uniform form here.
    default: QOR_THROW("false");
    }
}

// Walks the maps it is given and makes a texture for each array, raising unitCount by one each
// time. The caller's vector keeps the textures alive, so it must last until the quad is drawn.
void GLSLPerPixelRuntime::makeUniformArrays(const OGL::Program& program,
                                            const KernelInterface::ParameterMap* parameterMap,
                                            const KernelInterface::DependentMap* dependentMap,
                                            const Tidewire::ParameterSet& set, uint32_t& unitCount,
                                            std::vector<std::shared_ptr<UniformArray>>& arrays) const {
    auto one = [&](const std::string& name, const GlintworkType& type, bool parameters) {
        auto parameter = parameterOf(set, name);
        GlintworkType::BasicType basicType = GlintworkType::Unknown;
        bool isArray = false;
        GlintworkParameter::getTypeCode(parameter, basicType, isArray);
        QOR_CHECK(basicType != GlintworkType::Unknown, "basicType != Qor::Kernforge::GlintworkType::UNKNOWN");
        // The opposite filter to the one in setParameterUniform: between them each entry is
        // handled once, either as a uniform or as a texture.
        if (!isArray) return;
        // Parameters may be arrays of float or float4, dependents arrays of float alone.
        if (parameters) {
            QOR_CHECK(basicType == GlintworkType::Float || basicType == GlintworkType::Float4,
                      "basicType == Qor::Kernforge::GlintworkType::FLOAT || basicType == "
                      "Qor::Kernforge::GlintworkType::FLOAT4");
        } else {
            QOR_CHECK(basicType == GlintworkType::Float, "basicType == Qor::Kernforge::GlintworkType::FLOAT");
        }
        QOR_CHECK(type.isArray(), "first->second.type().isArray()");
        if (basicType == GlintworkType::Float) {
            const auto& values = parameter->typedValue<Tidewire::FloatSequence>();
            // The length the kernel declares has to match the host's, because the texture is made
            // to the host's count. A kernel array of 8 given 6 values fails here, before any
            // texture is taken from the pool.
            QOR_CHECK(type.arraySize() == int(values.size()), "first->second.type().arraySize() == int( value.size() )");
            arrays.push_back(std::make_shared<UniformArray>(program, name, unitCount, values.data(),
                                                            uint32_t(values.size()), false));
        } else {
            const auto& values = parameter->typedValue<Tidewire::Float4Sequence>();
            QOR_CHECK(type.arraySize() == int(values.size()), "first->second.type().arraySize() == int( value.size() )");
            // Lets the float4 elements be passed on as one flat run of floats, with no padding
            // between them.
            static_assert(sizeof(float4) == 4 * sizeof(float));
            // Element 0 of an empty sequence must not be touched, so a null pointer is passed with
            // the count of 0.
            arrays.push_back(std::make_shared<UniformArray>(program, name, unitCount,
                                                            values.empty() ? nullptr : values[0].begin(),
                                                            uint32_t(values.size()), true));
        }
        // Moves on only after an array was made; entries skipped above use up no unit.
        ++unitCount;
    };
    if (parameterMap)
        for (const auto& [name, entry] : *parameterMap) one(name, entry.type(), true);
    if (dependentMap)
        for (const auto& [name, type] : *dependentMap) one(name, type, false);
}

// Draws one output. Inputs are bound before the arrays, and the release at the end runs in the
// opposite order; a change to one side needs the same change to the other, or the unit check near
// the end fails.
void GLSLPerPixelRuntime::run(const Tidewire::ParameterSet& parameters, const Tidewire::ParameterSet& dependents,
                              const std::shared_ptr<GPUInputOutputImageSet>& images) {
    QOR_CHECK(images != nullptr, "pImages");
    const KernelInterface& intf = pCompiledFunctions_->kernelInterface_;
    const bool inShader = pCompiledFunctions_->float16Filtering_ == Float16FilteringInShader;

    // 1. The program, locked for the run.
    prepareShader();
    // The program reference below comes from this lock, so the lock has to stay in scope until the
    // last use of program.
    ShaderProgramProxyOGLAutoLock lock(programProxy_);
    const OGL::Program& program = *lock.getProgram();
    program.enable();

    // 2. Inputs; an image that feeds two inputs keeps its one unit.
    uint32_t texUnitCount = kFirstTexUnit;
    for (const auto& [name, image] : images->inputImageMap) {
        QOR_CHECK(image != nullptr, "pImage");
        uint32_t unit;
        // The first input that uses an image binds it; a second one finds the unit already set and
        // takes no new one, which keeps texUnitCount equal to the number of units handed out.
        if (image->boundTexUnit() != ImageGPU::unbound) {
            unit = uint32_t(image->boundTexUnit());
        } else {
            unit = texUnitCount++;
        }
        activate(unit);
        image->bind(unit);
        image->enable(unit);
        const auto cur = intf.inputMap().find(name);
        QOR_CHECK(cur != intf.inputMap().end(), "cur != intf.inputMap().end()");
        const PixelExtentInWorldSpace pe = image->pixelExtent();
        if (inShader || cur->second.usedInPixelExtent())
            program.setUniform_Unsafe((name + "_pixelExtent").c_str(), pe.width, pe.height);
        if (cur->second.usedInPAR()) program.setUniform_Unsafe((name + "_pixelAspectRatio").c_str(), pe.width / pe.height);
        // When the shader does the filtering itself it needs raw texel values, so the hardware
        // filter is set to nearest even for an input that asks for linear sampling. It also needs
        // the pixel extent, which is why that uniform is set above in this mode.
        const GLenum filter = (inShader || cur->second.sampleType() == sampleNearest) ? GL_NEAREST : GL_LINEAR;
        image->setFilter(filter, filter);
        image->setWrap(GL_CLAMP_TO_BORDER, GL_CLAMP_TO_BORDER);
        // With the border wrap, a nearest sample outside the texture reads as transparent black
        // instead of repeating the edge pixel.
        const float transparentBlack[4] = {0.0f, 0.0f, 0.0f, 0.0f};
        image->setBorderColor(transparentBlack);
        const std::string sampler = name + "_sampler";
        if (program.getUniformLocation(sampler.c_str()) != -1) program.setUniformSampler2D_Unsafe(sampler.c_str(), GLint(unit));
        const std::string delta = name + "_delta";
        if (program.getUniformLocation(delta.c_str()) != -1) {
            // Uses the capacity, the size of the whole texture, and not the part the image fills.
            // The delta turns world units into texture coordinates: a capacity of 256 and a pixel
            // width of 2 give 1/512, so a distance of 256 becomes 0.5.
            const ExtentInPixelSpace capacity = image->capacityExtent();
            program.setUniform_Unsafe(delta.c_str(), 1.0f / (float(capacity.width) * pe.width),
                                      1.0f / (float(capacity.height) * pe.height));
        }
        // The image's position in world units: pixel position 10 with a pixel width of 2 gives 20.
        program.setUniform_Unsafe((name + "_offset").c_str(), float(image->position().x) * pe.width,
                                  float(image->position().y) * pe.height);
    }

    // 3. to 9. The output through the framebuffer.
    QOR_CHECK(images->framebuffer != nullptr, "pFramebuffer");
    // Attaching and the status test act on the bound framebuffer, so the binding comes first.
    images->framebuffer->bind();
    auto firstOutput = images->outputImageMap.begin();
    const auto lastOutput = images->outputImageMap.end();
    QOR_CHECK(firstOutput != lastOutput, "firstOutput != lastOutput");
    const std::string& outputName = firstOutput->first;
    ImageGPU* output = firstOutput->second;
    QOR_CHECK(output != nullptr && output->texture() != nullptr, "pOutputImage");
    const int32_t x = output->position().x;
    const int32_t y = output->position().y;
    const int32_t w = output->extent().width;
    const int32_t h = output->extent().height;
    const PixelExtentInWorldSpace pe = output->pixelExtent();
    const auto mapEntry = intf.outputMap().find(outputName);
    QOR_CHECK(mapEntry != intf.outputMap().end(), "mapEntry != intf.outputMap().end()");
    if (mapEntry->second.usedInPixelExtent())
        program.setUniform_Unsafe((outputName + "_pixelExtent").c_str(), pe.width, pe.height);
    if (mapEntry->second.usedInPAR())
        program.setUniform_Unsafe((outputName + "_pixelAspectRatio").c_str(), pe.width / pe.height);

    const OGL::Texture2D& target = *output->texture();
    // The attachment index comes from the kernel's interface, not from the order of the images.
    images->framebuffer->attach(target, 0, uint32_t(mapEntry->second.index()));
    GLenum status = 0;
    if (!images->framebuffer->statusOkay(status)) {
        if (status == GL_FRAMEBUFFER_UNSUPPORTED)
            throw OGL::ExceptionOGL(__FILE__, __LINE__,
                                    "Unsupported format (" + TokenName(target.target()) + "," +
                                        TokenName(OGL::Texture::InternalFormat2GL(target.format())) +
                                        ") for framebuffer object rendering.",
                                    status);
        throw OGL::ExceptionOGL(__FILE__, __LINE__, "Framebuffer attachment error: " + TokenName(status), status);
    }
    if (!program.validate()) throw OGL::ExceptionOGL(__FILE__, __LINE__, "Shader did not validate", 0);
    // Clearing waits until the framebuffer and the program have passed their tests, so an
    // exception from either leaves the output's pixels as they were.
    output->initializeToTransparentBlack();
    // One output per run is all this path draws; a second entry in the map is refused.
    QOR_CHECK(std::next(firstOutput) == lastOutput, "firstOutput == lastOutput");

    // 10. One unit of the vertex coordinates is one output pixel, at the output's position.
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glOrtho(x, x + w, y, y + h, 0.0, 1.0);
    // The viewport starts at 0, 0 because drawing fills the texture from its own corner. The
    // output's position enters through the projection: with x = 10 and w = 100, vertex 10 lands on
    // pixel edge 0 and vertex 110 on edge 100.
    glViewport(0, 0, w, h);

    // 11. to 13. Uniforms.
    if (intf.callsOutCoord()) {
        // The output's position and pixel size in world units, needed when the kernel asks for its
        // output coordinate.
        if (program.getUniformLocation("_outOffset") != -1)
            program.setUniform_Unsafe("_outOffset", pe.width * float(x), pe.height * float(y));
        if (program.getUniformLocation("_outPixelExtent") != -1)
            program.setUniform_Unsafe("_outPixelExtent", pe.width, pe.height);
    }
    for (const auto& entry : intf.perPixelFunctionsParameterMap()) setParameterUniform(program, entry.first, parameters);
    for (const auto& entry : intf.perPixelFunctionsDependentMap()) setParameterUniform(program, entry.first, dependents);
    // Array units follow those of the images: with two images on units 1 and 2, the first array
    // gets 3. Parameters and dependents take separate calls because their values come from
    // different sets.
    std::vector<std::shared_ptr<UniformArray>> arrays;
    makeUniformArrays(program, &intf.perPixelFunctionsParameterMap(), nullptr, parameters, texUnitCount, arrays);
    makeUniformArrays(program, nullptr, &intf.perPixelFunctionsDependentMap(), dependents, texUnitCount, arrays);

    // 14. The quad; gl_TexCoord[0].xy, like gl_FragCoord.xy (which the program reads), is the
    // offset in output pixels from the output's origin.
    const auto multiTexCoord = OGL::ExtensionQuery::Instance().table().glMultiTexCoord2fv;
    const float corners[4][2] = {{0, 0}, {0, float(h)}, {float(w), float(h)}, {float(w), 0}};
    glBegin(GL_QUADS);
    for (const auto& c : corners) {
        // glVertex takes the texture coordinate current at that moment, so the coordinate is given
        // first. For an output at (10, 20) of 100 by 50, the third corner has coordinate (100, 50)
        // and vertex (110, 70).
        multiTexCoord(GL_TEXTURE0, c);
        const float vertex[2] = {float(x) + c[0], float(y) + c[1]};
        glVertex2fv(vertex);
    }
    glEnd();

    // 15. to 18. Everything given back.
    while (!arrays.empty()) {
        // texUnitCount is one past the last unit taken, so after the decrement it names the unit
        // of the last array in the vector.
        --texUnitCount;
        activate(texUnitCount);
        const OGL::TextureUnit::Unit u(texUnitCount);
        u.bind1DDefault();
        u.disable1D();
        // Drops the vector's reference, which returns the texture to the pool; the unit was set to
        // its default first so that it no longer holds a pooled texture.
        arrays.pop_back();
    }
    for (auto it = images->inputImageMap.rbegin(); it != images->inputImageMap.rend(); ++it) {
        ImageGPU* image = it->second;
        // An image that feeds two inputs was released on its first visit and is skipped on the
        // second. This relies on bindDefault leaving the image unbound.
        if (image->boundTexUnit() == ImageGPU::unbound) continue;
        --texUnitCount;
        // The image's own unit is used and not texUnitCount, since a shared image can break the
        // reverse order. If inputs a and c share unit 1 and b has unit 2, the walk releases 1
        // before 2.
        const auto unit = uint32_t(image->boundTexUnit());
        activate(unit);
        image->disable(unit);
        image->bindDefault();
    }
    // Shows that as many units were released as were taken: two images and two arrays go from 1 up
    // to 5 and back to 1.
    QOR_CHECK(texUnitCount == kFirstTexUnit, "texUnitCount == firstTexUnit");
    for (const auto& entry : images->outputImageMap) images->framebuffer->detach(*entry.second->texture(), 0);
    images->framebuffer->unbind();
    program.disable();
    activate(0);
}

}  // namespace Qor::Kernforge
