// The compiler object through which a caller drives the shader JIT, and the mapping of every
// failure inside it to a result number.
#pragma once

#include <cstdint>
#include <memory>
#include <new>

#include "framework/kernforge/jit/core/CShaderCompiler.h"
#include "framework/kernforge/jit/core/CompileOptions.h"
#include "framework/kernforge/jit/core/DovrShaderInstruction.h"
#include "framework/kernforge/jit/core/VordaException.h"
#include "framework/kernforge/jit/encoder/Status.h"

namespace WGFShaderCompiler {

// Error numbers that parts of the JIT throw as bare signed 32-bit integers.
// They are the encoder's status values.
inline constexpr int32_t kErrorOutOfMemory = WGFShaderCompilerEncoder::kStatusOutOfMemory;
inline constexpr int32_t kErrorFail = WGFShaderCompilerEncoder::kStatusFail;

// Result numbers of a compile.
inline constexpr int32_t kCompileOk = 0;
inline constexpr int32_t kCompileOutOfMemory = -2;
inline constexpr int32_t kCompileOtherFailure = -3;

// Runs work and turns whatever it throws into a compile result: 0 for success, the code of a
// VordaException, -2 for an allocation failure, -1 for a thrown error number, -3 for anything
// else.
template <class Work>
int32_t RunReportingFailures(Work&& work) noexcept {
    try {
        work();
        return kCompileOk;
    } catch (const VordaException& e) {
        return e.code();
    } catch (const std::bad_alloc&) {
        return kCompileOutOfMemory;
    } catch (int32_t) {
        return -1;
    } catch (...) {
        return kCompileOtherFailure;
    }
}

class ICompiler {
public:
    virtual void Release() = 0;
    // No exception leaves Compile; 0 means success, anything else that the container's code
    // must not be run.
    virtual int32_t Compile(CCodeContainer* container, const DovrShaderInstruction* instructions,
                            uint32_t count, int32_t shaderType,
                            const CompileOptions* options) = 0;
    virtual void SetDump(int32_t enable, const char* directory) = 0;
    virtual void SetProfiling(bool enable) = 0;
    virtual void SetCallDepthGuard(bool enable) = 0;
    // The source tag of the instruction at which the last Compile failed, 0 when it succeeded or
    // its failure names no instruction.
    virtual uint32_t FailureTag() const = 0;

protected:
    virtual ~ICompiler() = default;
};

class CCompiler final : public ICompiler {
public:
    CCompiler(void* context, void* secondContext) : pipeline_(context, secondContext) {}

    void Release() override { delete this; }
    int32_t Compile(CCodeContainer* container, const DovrShaderInstruction* instructions,
                    uint32_t count, int32_t shaderType, const CompileOptions* options) override;
    void SetDump(int32_t enable, const char* directory) override;
    void SetProfiling(bool enable) override { pipeline_.SetProfiling(enable); }
    void SetCallDepthGuard(bool enable) override { pipeline_.SetCallDepthGuard(enable); }
    uint32_t FailureTag() const override { return failureTag_; }

    CShaderCompiler& Pipeline() { return pipeline_; }

private:
    ~CCompiler() override = default;
    CShaderCompiler pipeline_;
    uint32_t failureTag_ = 0;
};

// Initialises the JIT's static tables once; CreateCompiler runs it on every creation.
void InitializeShaderJit();

// A new compiler object, released through Release. Throws std::bad_alloc.
ICompiler* CreateCompiler(void* context);

}  // namespace WGFShaderCompiler
