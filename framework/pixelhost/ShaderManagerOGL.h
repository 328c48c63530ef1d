// GLSL programs described as source lists and linked on first use, and the per-context cache
// that counts the linked programs and deletes those not used for a while once there are too
// many. A locked program (in use for a draw) is never deleted; a deleted one links again at its
// next use.
//
// One cache serves every context of its share group, on whatever threads they are current (a
// program linked in one of them is used in all): it takes a lock around its list and counts and
// around the program and lock count of every proxy it recorded, so that its eviction on one
// thread never deletes a program another thread is locking. A proxy itself is used by one
// thread at a time; linking runs outside the lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "outside/qor_core/Memory.h"
#include "outside/qor_ogl/Program.h"

namespace Qor {

namespace Pixelhost {
class Library;
}

class ShaderSourceOGL {
public:
    explicit ShaderSourceOGL(const QorString& text) : text_(text) {}
    explicit ShaderSourceOGL(const char* text) : text_(text) {}
    virtual ~ShaderSourceOGL() = default;
    ShaderSourceOGL(const ShaderSourceOGL&) = default;
    ShaderSourceOGL& operator=(const ShaderSourceOGL&) = default;
    const char* c_str() const { return text_.c_str(); }

private:
    QorString text_;
};

class VertexShaderSourceOGL : public ShaderSourceOGL {
public:
    using ShaderSourceOGL::ShaderSourceOGL;
};

class FragmentShaderSourceOGL : public ShaderSourceOGL {
public:
    using ShaderSourceOGL::ShaderSourceOGL;
};

class ShaderManagerOGL;

class ShaderProgramProxyOGL {
public:
    ShaderProgramProxyOGL() = default;
    // Copies the sources only: the copy starts unlinked and links its own program on first use,
    // so no program ever has two owners.
    ShaderProgramProxyOGL(const ShaderProgramProxyOGL& other);
    ShaderProgramProxyOGL& operator=(const ShaderProgramProxyOGL&) = delete;
    virtual ~ShaderProgramProxyOGL();

    // Appends a source; a linked program is deleted and links again at the next lock.
    void add(const VertexShaderSourceOGL& source);
    void add(const FragmentShaderSourceOGL& source);

    // The program, linked first when needed; protects it from eviction until unlocked.
    OGL::Program* LockOglProgram();
    // Releases all locks at once.
    void UnlockOglProgram();

    bool isLinked() const { return p_ProgramObject != nullptr; }
    int32_t lockCount() const { return n_LockCount; }
    double timeStamp() const { return d_TimeStamp; }

private:
    friend class ShaderManagerOGL;
    friend class ShaderProgramProxyOGLAutoLock;

    QorVector<VertexShaderSourceOGL> v_VertexSources;
    QorVector<FragmentShaderSourceOGL> v_FragmentSources;
    OGL::Program* p_ProgramObject = nullptr;
    int32_t n_LockCount = 0;
    double d_TimeStamp = 0.0;
    // The manager that recorded the proxy (null when none or once it is gone): the destructor
    // unregisters the proxy there, whatever context the destroying thread has current (a
    // thread without one finds no manager of its own, and the proxy must not stay listed).
    ShaderManagerOGL* p_Manager = nullptr;
};

// Locks a proxy's program for a scope.
class ShaderProgramProxyOGLAutoLock {
public:
    explicit ShaderProgramProxyOGLAutoLock(ShaderProgramProxyOGL& proxy)
        : proxy_(proxy), program_(proxy.LockOglProgram()) {}
    ~ShaderProgramProxyOGLAutoLock() { proxy_.UnlockOglProgram(); }
    ShaderProgramProxyOGLAutoLock(const ShaderProgramProxyOGLAutoLock&) = delete;
    ShaderProgramProxyOGLAutoLock& operator=(const ShaderProgramProxyOGLAutoLock&) = delete;
    OGL::Program* getProgram() const { return program_; }

private:
    ShaderProgramProxyOGL& proxy_;
    OGL::Program* program_;
};

class ShaderManagerOGL {
public:
    // The manager of the current context; null in CPU-only mode.
    static ShaderManagerOGL* Instance();

    ~ShaderManagerOGL();
    ShaderManagerOGL(const ShaderManagerOGL&) = delete;
    ShaderManagerOGL& operator=(const ShaderManagerOGL&) = delete;

    // Links the proxy's program and records the proxy.
    void RegisterShaderProgram(ShaderProgramProxyOGL* pProxy);
    // Deletes the programs of all unlocked proxies; every proxy stays registered.
    void clearAll();

    double GetMaxShaderAge() const { return d_MaxShaderAge; }
    void SetMaxShaderAge(double seconds) { d_MaxShaderAge = seconds < 0.0 ? 0.0 : seconds; }
    uint32_t GetMaxNumShaders() const { return n_MaxNumShaders; }
    void SetMaxNumShaders(uint32_t count) { n_MaxNumShaders = count; }
    uint32_t GetShaderThreshold() const { return n_ShaderThreshold; }
    // The setter carries the getter's name.
    void GetShaderThreshold(uint32_t threshold) { n_ShaderThreshold = threshold; }

    uint32_t numberOfPrograms() const { return n_NumPrograms; }
    std::size_t numberOfProxies() const;

    // Seconds of a steady clock.
    static double clock();

protected:
    void clearProgram(ShaderProgramProxyOGL* pProxy);
    void UnRegisterShaderProgram(ShaderProgramProxyOGL* pProxy);
    // With mutex_ held.
    void SetTimeStamp(ShaderProgramProxyOGL* pProxy) { pProxy->d_TimeStamp = clock(); }

private:
    friend class Pixelhost::Library;
    friend class ShaderProgramProxyOGL;
    friend class ShaderProgramProxyOGLAutoLock;
    ShaderManagerOGL() = default;
    // LockOglProgram of a proxy in a context of this manager's group: links it first when it
    // has no program, then counts the lock, in one step under the lock (an unlocked new program
    // could be evicted before its first lock).
    OGL::Program* lockProgram(ShaderProgramProxyOGL* pProxy);
    // The proxy's sources compiled and linked into a new program (without the lock).
    static OGL::Program* link(const ShaderProgramProxyOGL& proxy);
    // The four below run with mutex_ held.
    void record(ShaderProgramProxyOGL* pProxy, OGL::Program* program);
    OGL::Program* lockLinked(ShaderProgramProxyOGL* pProxy);
    void clearProgramLocked(ShaderProgramProxyOGL* pProxy);
    void RemoveOldShaders();

    // Held around every use of the members below and of the recorded proxies' programs, lock
    // counts and time stamps.
    mutable std::mutex mutex_;
    // The settings and the count are read without the lock too.
    std::atomic<uint32_t> n_MaxNumShaders = 128;
    std::atomic<uint32_t> n_ShaderThreshold = 98;
    std::atomic<uint32_t> n_NumPrograms = 0;
    std::atomic<double> d_MaxShaderAge = 60.0;
    QorList<ShaderProgramProxyOGL*> l_Proxies;
};

}  // namespace Qor
