#include "framework/pixelhost/ShaderManagerOGL.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "framework/pixelhost/Library.h"
#include "outside/qor_core/Exceptions.h"

namespace Qor {

ShaderProgramProxyOGL::ShaderProgramProxyOGL(const ShaderProgramProxyOGL& other)
    : v_VertexSources(other.v_VertexSources), v_FragmentSources(other.v_FragmentSources) {}

ShaderProgramProxyOGL::~ShaderProgramProxyOGL() {
    if (p_Manager != nullptr) p_Manager->UnRegisterShaderProgram(this);
}

void ShaderProgramProxyOGL::add(const VertexShaderSourceOGL& source) {
    v_VertexSources.push_back(source);
    if (p_ProgramObject != nullptr) {
        ShaderManagerOGL* manager = ShaderManagerOGL::Instance();
        if (manager != nullptr) manager->clearProgram(this);
    }
}

void ShaderProgramProxyOGL::add(const FragmentShaderSourceOGL& source) {
    v_FragmentSources.push_back(source);
    if (p_ProgramObject != nullptr) {
        ShaderManagerOGL* manager = ShaderManagerOGL::Instance();
        if (manager != nullptr) manager->clearProgram(this);
    }
}

OGL::Program* ShaderProgramProxyOGL::LockOglProgram() {
    ShaderManagerOGL* manager = ShaderManagerOGL::Instance();
    if (p_ProgramObject == nullptr && manager != nullptr) manager->RegisterShaderProgram(this);
    QOR_CHECK(p_ProgramObject != nullptr, "The progam shader cannot be initialized.");
    ++n_LockCount;
    if (manager != nullptr) manager->SetTimeStamp(this);
    return p_ProgramObject;
}

ShaderManagerOGL* ShaderManagerOGL::Instance() { return Pixelhost::Library::shaderManager(); }

double ShaderManagerOGL::clock() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

ShaderManagerOGL::~ShaderManagerOGL() {
    for (ShaderProgramProxyOGL* proxy : l_Proxies) {
        if (proxy->n_LockCount == 0) clearProgram(proxy);
        proxy->p_Manager = nullptr;
    }
}

void ShaderManagerOGL::RemoveOldShaders() {
    if (n_NumPrograms < n_MaxNumShaders) return;
    const double now = clock();
    for (ShaderProgramProxyOGL* proxy : l_Proxies) {
        if (proxy->n_LockCount != 0 || std::fabs(now - proxy->d_TimeStamp) < d_MaxShaderAge ||
            proxy->p_ProgramObject == nullptr)
            continue;
        clearProgram(proxy);
        if (n_NumPrograms <= n_ShaderThreshold) return;
    }
}

void ShaderManagerOGL::RegisterShaderProgram(ShaderProgramProxyOGL* pProxy) {
    QOR_ENFORCE_NOT_NULL(pProxy);
    RemoveOldShaders();
    QOR_CHECK(pProxy->p_ProgramObject == nullptr, "!pProxy->p_ProgramObject");
    // Build the program aside: a source that does not compile or link leaves the proxy unlinked.
    ScopedPtr<OGL::Program> program(QOR_NEW OGL::Program());
    if (!pProxy->v_VertexSources.empty()) {
        QorVector<const char*> texts;
        for (const auto& s : pProxy->v_VertexSources) texts.push_back(s.c_str());
        program->loadVertexShader(GLsizei(texts.size()), texts.data(), nullptr);
    }
    if (!pProxy->v_FragmentSources.empty()) {
        QorVector<const char*> texts;
        for (const auto& s : pProxy->v_FragmentSources) texts.push_back(s.c_str());
        program->loadFragmentShader(GLsizei(texts.size()), texts.data(), nullptr);
    }
    program->link(true);
    pProxy->p_ProgramObject = program.release();
    pProxy->n_LockCount = 0;
    if (std::find(l_Proxies.begin(), l_Proxies.end(), pProxy) == l_Proxies.end())
        l_Proxies.push_back(pProxy);
    pProxy->p_Manager = this;
    ++n_NumPrograms;
}

void ShaderManagerOGL::clearAll() {
    for (ShaderProgramProxyOGL* proxy : l_Proxies)
        if (proxy->n_LockCount == 0) clearProgram(proxy);
}

void ShaderManagerOGL::clearProgram(ShaderProgramProxyOGL* pProxy) {
    QOR_CHECK(pProxy->n_LockCount == 0, "pProxy->n_LockCount == 0");
    if (pProxy->p_ProgramObject == nullptr) return;
    deleteTagged(pProxy->p_ProgramObject);
    pProxy->p_ProgramObject = nullptr;
    pProxy->n_LockCount = 0;
    --n_NumPrograms;
}

void ShaderManagerOGL::UnRegisterShaderProgram(ShaderProgramProxyOGL* pProxy) {
    if (pProxy->p_ProgramObject != nullptr) {
        deleteTagged(pProxy->p_ProgramObject);
        --n_NumPrograms;
    }
    pProxy->p_ProgramObject = nullptr;
    pProxy->n_LockCount = 0;
    l_Proxies.remove(pProxy);
    if (pProxy->p_Manager == this) pProxy->p_Manager = nullptr;
}

}  // namespace Qor
