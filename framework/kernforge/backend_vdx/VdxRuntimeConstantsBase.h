// The constant buffers that CPU-compiled code reads, and the conversion between data-flow
// parameters and 16-byte registers (four 32-bit words each; a value starts at its register
// and fills the words of its type, the rest 0; matrices one column per register).
#pragma once

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>

#include "framework/kernforge/backend_vdx/IRtoSM4Instruction.h"
#include "framework/kernforge/glintwork/GlintworkType.h"
#include "framework/tidewire/ParameterBase.h"

namespace WGFShaderCompiler {
class VdxConstantContext;
}

namespace Qor::Kernforge {

using RegisterEntry = RegisterMap::const_iterator;

// A new parameter named `name` of the value type of `type`, zero-valued, or (withValue) read
// from the registers at `data` by the register layout. Types that have no register layout
// are refused with InternalException.
std::shared_ptr<Tidewire::ParameterBase> makeParameterFromRegisterData(const std::string& name, const GlintworkType& type,
                                                                       const void* data, bool withValue);

// Writes `count` registers from `data` as text lines, one per register or matrix column
// (or one line for a scalar at a row other than 0).
std::ostream& writeRegisterDebugLines(std::ostream& os, GlintworkType::BasicType type, const char* name, int32_t index,
                                      int32_t row, const void* data, int64_t count, const char* text);

class VdxRuntimeConstantsBase {
public:
    // A store of n constant buffers, all empty.
    explicit VdxRuntimeConstantsBase(int32_t n);
    ~VdxRuntimeConstantsBase();
    VdxRuntimeConstantsBase(const VdxRuntimeConstantsBase&) = delete;
    VdxRuntimeConstantsBase& operator=(const VdxRuntimeConstantsBase&) = delete;

    // Buffer `index` from register `row` on, as text.
    std::ostream& GetCBDebugString(std::ostream& os, GlintworkType::BasicType type, const char* name, int32_t index,
                                   int64_t count, const char* text, int32_t row);

    // A parameter for a constant-buffer register (named like it); reserves the register's
    // buffer. With a value, it is read from the buffer's first registers.
    std::shared_ptr<Tidewire::ParameterBase> ConstructConstantParameterFromReg(RegisterEntry entry, bool withValue);

    const WGFShaderCompiler::VdxConstantContext* constantContext() const { return m_pStore; }

protected:
    friend class VdxPerPixelRuntimeInit;
    friend class VdxPerPixelRuntime;
    friend class VdxPerFrameRuntime;
    friend class IR2VdxGeneralPurposeRuntime;
    friend struct VdxRuntimeConstantsTestAccess;

    // Makes buffer `index` hold at least `registers` registers; a buffer that grows loses its
    // content and is not cleared.
    void InitializeConstantBuffer(int32_t index, int32_t registers);
    // Reserves (index2D 0) and writes the parameter's value from register index2D on.
    void SetConstantBuffer(int32_t index, const std::shared_ptr<const Tidewire::ParameterBase>& parameter, int32_t index2D);
    // Writes the value from register `row` on; the buffer must already hold the registers.
    void SetConstantBuffer(int32_t index, int32_t row, GlintworkType::BasicType type,
                           const std::shared_ptr<const Tidewire::ParameterBase>& parameter, bool isArray);

private:
    uint32_t* registerAt(int32_t index, int64_t row, int64_t count) const;

    WGFShaderCompiler::VdxConstantContext* m_pStore = nullptr;
};

}  // namespace Qor::Kernforge
