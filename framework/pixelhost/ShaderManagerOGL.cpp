/*
 * Links a proxy's GLSL sources into a program the first time it is locked and lists the proxy so
 * that the program can be evicted later. A lock call goes from the proxy to the current context's
 * manager, which returns a linked program at once or else makes room, links without holding the
 * mutex and records the result. Eviction deletes only the program: the proxy and its sources stay,
 * and the next lock links again. Linked programs are counted in n_NumPrograms, which has to change
 * together with p_ProgramObject.
 */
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
    // Sources must not be added while the program is locked: clearProgramLocked checks that the
    // lock count is zero.
    v_VertexSources.push_back(source);
    // Only the manager that recorded the proxy can have linked its program (and may be evicting
    // it on another thread).
    if (p_Manager != nullptr) p_Manager->clearProgram(this);
}

void ShaderProgramProxyOGL::add(const FragmentShaderSourceOGL& source) {
    v_FragmentSources.push_back(source);
    if (p_Manager != nullptr) p_Manager->clearProgram(this);
}

OGL::Program* ShaderProgramProxyOGL::LockOglProgram() {
    ShaderManagerOGL* manager = ShaderManagerOGL::Instance();
    if (manager != nullptr) return manager->lockProgram(this);
    QOR_CHECK(p_ProgramObject != nullptr, "The progam shader cannot be initialized.");
    ++n_LockCount;
    return p_ProgramObject;
}

void ShaderProgramProxyOGL::UnlockOglProgram() {
    if (p_Manager == nullptr) {
        // Without a manager no eviction runs against this proxy, so the count is reset without a
        // mutex.
        n_LockCount = 0;
        return;
    }
    std::lock_guard lock(p_Manager->mutex_);
    n_LockCount = 0;
}

ShaderManagerOGL* ShaderManagerOGL::Instance() { return Pixelhost::Library::shaderManager(); }

double ShaderManagerOGL::clock() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

ShaderManagerOGL::~ShaderManagerOGL() {
    std::lock_guard lock(mutex_);
    for (ShaderProgramProxyOGL* proxy : l_Proxies) {
        if (proxy->n_LockCount == 0) clearProgramLocked(proxy);
        // Proxies may outlive the manager; clearing the pointer keeps their destructors and add()
        // from calling into it.
        proxy->p_Manager = nullptr;
    }
}

std::size_t ShaderManagerOGL::numberOfProxies() const {
    std::lock_guard lock(mutex_);
    return l_Proxies.size();
}

void ShaderManagerOGL::RemoveOldShaders() {
    // With the default settings nothing happens below 128 programs. From there on, unlocked
    // programs last locked at least 60 seconds ago go in list order until 98 remain; if too few
    // are that old, the count stays higher.
    if (n_NumPrograms < n_MaxNumShaders) return;
    const double now = clock();
    for (ShaderProgramProxyOGL* proxy : l_Proxies) {
        if (proxy->n_LockCount != 0 || std::fabs(now - proxy->d_TimeStamp) < d_MaxShaderAge ||
            proxy->p_ProgramObject == nullptr)
            continue;
        clearProgramLocked(proxy);
        if (n_NumPrograms <= n_ShaderThreshold) return;
    }
}

OGL::Program* ShaderManagerOGL::link(const ShaderProgramProxyOGL& proxy) {
    // Built aside: a source that does not compile or link leaves the proxy unlinked.
    ScopedPtr<OGL::Program> program(QOR_NEW OGL::Program());
    if (!proxy.v_VertexSources.empty()) {
        QorVector<const char*> texts;
        for (const auto& s : proxy.v_VertexSources) texts.push_back(s.c_str());
        program->loadVertexShader(GLsizei(texts.size()), texts.data(), nullptr);
    }
    if (!proxy.v_FragmentSources.empty()) {
        QorVector<const char*> texts;
        for (const auto& s : proxy.v_FragmentSources) texts.push_back(s.c_str());
        program->loadFragmentShader(GLsizei(texts.size()), texts.data(), nullptr);
    }
    program->link(true);
    return program.release();
}

void ShaderManagerOGL::record(ShaderProgramProxyOGL* pProxy, OGL::Program* program) {
    pProxy->p_ProgramObject = program;
    pProxy->n_LockCount = 0;
    // An evicted proxy is still in the list, so a relink must not add it a second time.
    if (std::find(l_Proxies.begin(), l_Proxies.end(), pProxy) == l_Proxies.end())
        l_Proxies.push_back(pProxy);
    pProxy->p_Manager = this;
    ++n_NumPrograms;
}

OGL::Program* ShaderManagerOGL::lockLinked(ShaderProgramProxyOGL* pProxy) {
    ++pProxy->n_LockCount;
    SetTimeStamp(pProxy);
    return pProxy->p_ProgramObject;
}

void ShaderManagerOGL::RegisterShaderProgram(ShaderProgramProxyOGL* pProxy) {
    QOR_ENFORCE_NOT_NULL(pProxy);
    {
        std::lock_guard lock(mutex_);
        RemoveOldShaders();
        QOR_CHECK(pProxy->p_ProgramObject == nullptr, "!pProxy->p_ProgramObject");
    }
    ScopedPtr<OGL::Program> program(link(*pProxy));
    std::lock_guard lock(mutex_);
    // Checked again because the mutex was free during linking and the proxy may have gained a
    // program meanwhile.
    QOR_CHECK(pProxy->p_ProgramObject == nullptr, "!pProxy->p_ProgramObject");
    record(pProxy, program.release());
}

OGL::Program* ShaderManagerOGL::lockProgram(ShaderProgramProxyOGL* pProxy) {
    {
        std::lock_guard lock(mutex_);
        if (pProxy->p_ProgramObject != nullptr) return lockLinked(pProxy);
        RemoveOldShaders();
    }
    ScopedPtr<OGL::Program> program(link(*pProxy));
    std::lock_guard lock(mutex_);
    // If the proxy gained a program during the link, that one is kept and the new one is destroyed
    // with its ScopedPtr.
    if (pProxy->p_ProgramObject == nullptr) record(pProxy, program.release());
    return lockLinked(pProxy);
}

void ShaderManagerOGL::clearAll() {
    std::lock_guard lock(mutex_);
    for (ShaderProgramProxyOGL* proxy : l_Proxies)
        if (proxy->n_LockCount == 0) clearProgramLocked(proxy);
}

void ShaderManagerOGL::clearProgram(ShaderProgramProxyOGL* pProxy) {
    std::lock_guard lock(mutex_);
    clearProgramLocked(pProxy);
}

void ShaderManagerOGL::clearProgramLocked(ShaderProgramProxyOGL* pProxy) {
    QOR_CHECK(pProxy->n_LockCount == 0, "pProxy->n_LockCount == 0");
    // A proxy without a program is not in the count, so returning here keeps n_NumPrograms exact.
    if (pProxy->p_ProgramObject == nullptr) return;
    deleteTagged(pProxy->p_ProgramObject);
    pProxy->p_ProgramObject = nullptr;
    pProxy->n_LockCount = 0;
    --n_NumPrograms;
}

void ShaderManagerOGL::UnRegisterShaderProgram(ShaderProgramProxyOGL* pProxy) {
    std::lock_guard lock(mutex_);
    // Unlike clearProgramLocked this does not check the lock count: the proxy is being destroyed
    // and its program goes with it.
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
