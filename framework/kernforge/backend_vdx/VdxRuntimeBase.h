// The base of the CPU runtimes: a pooled runtime context held while the runtime lives, the
// table of UAV records, and registers turned back into data-flow parameters.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <ostream>

#include "framework/kernforge/backend_vdx/VdxContextInfo.h"
#include "framework/kernforge/backend_vdx/VdxRuntimeConstantsBase.h"
#include "framework/kernforge/jit/runtime/VdxResourceDesc.h"

namespace Qor::Kernforge {

class VdxRuntimeContextBase;

class VdxRuntimeBase {
public:
    // Takes a context of `width` covering `info` from the pool, or creates one (replacing a
    // pooled one too small by one covering both). An empty `info` takes no context.
    VdxRuntimeBase(int32_t width, const VdxContextInfo& info);
    // Gives the context back to its pool.
    virtual ~VdxRuntimeBase();
    VdxRuntimeBase(const VdxRuntimeBase&) = delete;
    VdxRuntimeBase& operator=(const VdxRuntimeBase&) = delete;

    // Output registers `first` to first + count - 1 of the context (width 1), as text.
    std::ostream& GetOutputRegisterDebugString(std::ostream& os, GlintworkType::BasicType type, const char* name,
                                               int32_t first, int64_t count, const char* text);

    VdxRuntimeContextBase* runtimeContext() const { return m_pContext; }

protected:
    // The memory of UAV record `uavIndex`; null when the table has none. An index at or past
    // the table's size is refused.
    void* GetUAV(uint32_t uavIndex) const;
    std::shared_ptr<Tidewire::ParameterBase> ConstructParameterFromReg(RegisterEntry entry, bool withValue);
    std::shared_ptr<Tidewire::ParameterBase> ConstructArrayParameterFromReg(RegisterEntry entry, int32_t element,
                                                                            void*& pointer);
    // A parameter read from the UAV memory of the register; a register whose UAV has no
    // record is refused (there is no memory to read).
    std::shared_ptr<Tidewire::ParameterBase> ConstructInOutParameterFromReg(RegisterEntry entry);

    std::map<uint32_t, WGFShaderCompiler::VdxResourceDesc> m_UAVs;
    VdxRuntimeContextBase* m_pContext = nullptr;
};

}  // namespace Qor::Kernforge
