// Runs one GLSL-compiled image kernel on the GPU: links its fragment program once through the
// context's shader cache, binds the input images as textures, sets every uniform of the
// contract from the images and the parameter sets (float and float4 arrays as 1D textures),
// attaches the output image's texture to a framebuffer object and draws one quad over the
// output in immediate mode, without a vertex shader. Everything runs on the calling thread,
// whose current OpenGL context is the kernel node's.
//
// Texture units: unit 0 is never handed out; inputs not yet bound take units from 1 upward,
// then the array parameters; every run gives them all back.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "framework/kernforge/backend_glsl/GLSLPerPixelCompiledFunctions.h"
#include "framework/pixelhost/ImageGPU.h"
#include "framework/pixelhost/ShaderManagerOGL.h"
#include "framework/tidewire/ParameterSet.h"
#include "outside/qor_ogl/Framebuffer.h"

namespace Qor::Kernforge {

// The images of one run; the runtime only reads it.
struct GPUInputOutputImageSet {
    // Input name to the image bound to it (not owned), in name order.
    std::map<std::string, ImageGPU*> inputImageMap;
    // Output name to the image rendered into (not owned); exactly one entry for a run.
    std::map<std::string, ImageGPU*> outputImageMap;
    // The framebuffer object rendered through (not owned).
    OGL::Framebuffer* framebuffer = nullptr;
};

class GLSLPerPixelRuntime {
public:
    explicit GLSLPerPixelRuntime(std::shared_ptr<const GLSLPerPixelCompiledFunctions> compiledFunctions);
    ~GLSLPerPixelRuntime();
    GLSLPerPixelRuntime(const GLSLPerPixelRuntime&) = delete;
    GLSLPerPixelRuntime& operator=(const GLSLPerPixelRuntime&) = delete;

    // Whether the program compiles and links here and the context has texture units enough.
    // Decided once, then repeated; never raises.
    bool willRunInHardware();
    // Renders the output from the inputs. Parameters and dependents are named as the kernel's.
    // Broken contracts are internal errors, GPU failures ExceptionOGL.
    void run(const Tidewire::ParameterSet& parameters, const Tidewire::ParameterSet& dependents,
             const std::shared_ptr<GPUInputOutputImageSet>& images);

private:
    class UniformArray;

    void prepareShader();
    bool textureUnitsSufficient() const;
    void setParameterUniform(const OGL::Program& program, const std::string& name,
                             const Tidewire::ParameterSet& set) const;
    void makeUniformArrays(const OGL::Program& program, const KernelInterface::ParameterMap* parameterMap,
                           const KernelInterface::DependentMap* dependentMap, const Tidewire::ParameterSet& set,
                           uint32_t& unitCount, std::vector<std::shared_ptr<UniformArray>>& arrays) const;

    std::shared_ptr<const GLSLPerPixelCompiledFunctions> pCompiledFunctions_;
    bool shaderPrepared_ = false;
    ShaderProgramProxyOGL programProxy_;
    bool runsInHardware_ = false;
    bool noHardware_ = false;
};

}  // namespace Qor::Kernforge
