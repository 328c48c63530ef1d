/*
 * Holds one pooled runtime context for the life of a runtime and turns registers and UAV memory
 * back into data-flow parameters. The constructor reuses, replaces or creates the context, and the
 * destructor hands it back to its pool. Reads of registers go through a map and unmap pair on that
 * context, with the conversion done by makeParameterFromRegisterData in between. UAV reads bypass
 * the context and take their memory from the records in m_UAVs.
 */
#include "framework/kernforge/backend_vdx/VdxRuntimeBase.h"

#include "framework/kernforge/backend_vdx/VdxContextPools.h"
#include "framework/kernforge/backend_vdx/VdxRuntimeContext.h"
#include "framework/kernforge/jit/core/ShaderTokens.h"
#include "outside/qor_core/Exceptions.h"
#include "outside/qor_core/Memory.h"

namespace Qor::Kernforge {

namespace WS = WGFShaderCompiler;

namespace {
constexpr const char* kSource = "backend_vdx/VdxRuntimeBase";

VdxRuntimeContextBase* newContext(int32_t width, const VdxContextInfo& info) {
    return new (kMemoryTypeObject, kSource, __LINE__) VdxRuntimeContext(width, info);
}
}  // namespace

// After an empty info, m_pContext stays null: reading a register value is then refused, while the
// debug text is simply left out.
VdxRuntimeBase::VdxRuntimeBase(int32_t width, const VdxContextInfo& info) {
    if (info.isEmpty()) return;
    VdxRuntimeContextBase* popped = takePooledContext(width);
    if (popped == nullptr) {
        m_pContext = newContext(width, info);
        return;
    }
    // The cast gives null for a pooled context of another class; such a context is discarded below
    // without its sizes being merged.
    auto* context = dynamic_cast<VdxRuntimeContext*>(popped);
    if (context != nullptr && info.isCoveredBy(context->info())) {
        m_pContext = popped;
        return;
    }
    // The replacement covers the old context's info as well as the new request, so once it is back
    // in the pool it can serve either.
    VdxContextInfo merged = info;
    if (context != nullptr) merged.merge(context->info());
    deleteTagged(popped, kMemoryTypeObject, kSource, __LINE__);
    m_pContext = newContext(width, merged);
}

// Ownership passes to the pool here, so pointers obtained from runtimeContext() must not be used
// after the runtime is gone.
VdxRuntimeBase::~VdxRuntimeBase() {
    if (m_pContext != nullptr) returnPooledContext(m_pContext);
    m_pContext = nullptr;
}

void* VdxRuntimeBase::GetUAV(uint32_t uavIndex) const {
    QOR_CHECK(uavIndex < m_UAVs.size(), "uavIndex < m_UAVs.size()");
    auto it = m_UAVs.find(uavIndex);
    return it == m_UAVs.end() ? nullptr : it->second.View.Data;
}

std::shared_ptr<Tidewire::ParameterBase> VdxRuntimeBase::ConstructParameterFromReg(RegisterEntry entry, bool withValue) {
    QOR_CHECK((entry->second.mRegType != WS::OPERAND_TYPE_INDEXABLE_TEMP) &&
                  (entry->second.mRegType != WS::OPERAND_TYPE_CONSTANT_BUFFER),
              "(regI->second.mRegType != WGFShaderCompiler::OPERAND_TYPE_INDEXABLE_TEMP) && (regI->second.mRegType != "
              "WGFShaderCompiler::OPERAND_TYPE_CONSTANT_BUFFER)");
    const GlintworkType type = IRtoSM4Instruction::glintworkType(entry->second.mType);
    // Without a value no register is touched, so this path also works when the runtime has no
    // context.
    if (!withValue) return makeParameterFromRegisterData(entry->first, type, nullptr, false);
    QOR_CHECK(m_pContext != nullptr, "OutputRegister");
    int32_t token = 0;
    // VdxRuntimeContext maps output registers only and returns null for other register types,
    // which ends in the throw below.
    void* data = m_pContext->mapRegisters(token, entry->second.mRegType, static_cast<uint32_t>(entry->second.mStartOffset),
                                          static_cast<uint32_t>(entry->second.mNumReg));
    if (data == nullptr) {
        // The token is set even when mapping yields null, so it is given back on this path too.
        m_pContext->unmapRegisters(token);
        QOR_THROW("OutputRegister");
    }
    std::shared_ptr<Tidewire::ParameterBase> p;
    try {
        p = makeParameterFromRegisterData(entry->first, type, data, true);
    } catch (...) {
        // A type without a register layout makes the conversion throw; the registers are unmapped
        // before the exception goes on.
        m_pContext->unmapRegisters(token);
        throw;
    }
    // The parameter holds its own copy of the value by now, so it stays valid after the unmapping.
    m_pContext->unmapRegisters(token);
    return p;
}

std::shared_ptr<Tidewire::ParameterBase> VdxRuntimeBase::ConstructArrayParameterFromReg(RegisterEntry entry,
                                                                                        int32_t element, void*& pointer) {
    QOR_CHECK(entry->second.mRegType == WS::OPERAND_TYPE_INDEXABLE_TEMP,
              "regI->second.mRegType == WGFShaderCompiler::OPERAND_TYPE_INDEXABLE_TEMP");
    QOR_CHECK(m_pContext != nullptr, "OutputRegister");
    int32_t token = 0;
    void* data = m_pContext->mapRegisters(token, entry->second.mRegType, static_cast<uint32_t>(entry->second.mStartOffset),
                                          static_cast<uint32_t>(element), 0);
    // The caller receives the mapped address itself, not a copy, and it is stored before the null
    // check, so it is also set when this method throws.
    pointer = data;
    if (data == nullptr) {
        m_pContext->unmapRegisters(token);
        QOR_THROW("OutputRegister");
    }
    std::shared_ptr<Tidewire::ParameterBase> p;
    try {
        p = makeParameterFromRegisterData(entry->first, IRtoSM4Instruction::glintworkType(entry->second.mType), data, true);
    } catch (...) {
        m_pContext->unmapRegisters(token);
        throw;
    }
    m_pContext->unmapRegisters(token);
    return p;
}

std::shared_ptr<Tidewire::ParameterBase> VdxRuntimeBase::ConstructInOutParameterFromReg(RegisterEntry entry) {
    QOR_CHECK(entry->second.mRegType == WS::OPERAND_TYPE_UNORDERED_ACCESS_VIEW,
              "regI->second.mRegType == WGFShaderCompiler::OPERAND_TYPE_UNORDERED_ACCESS_VIEW");
    // For a UAV register, mStartOffset is the index of the record in m_UAVs, not an offset into
    // its memory.
    void* data = GetUAV(static_cast<uint32_t>(entry->second.mStartOffset));
    // No record, no memory: reading it would dereference null.
    QOR_CHECK(data != nullptr, "UAV memory");
    return makeParameterFromRegisterData(entry->first, IRtoSM4Instruction::glintworkType(entry->second.mType), data, true);
}

std::ostream& VdxRuntimeBase::GetOutputRegisterDebugString(std::ostream& os, GlintworkType::BasicType type,
                                                           const char* name, int32_t first, int64_t count,
                                                           const char* text) {
    if (m_pContext == nullptr) return os;
    int32_t token = 0;
    void* data = m_pContext->mapRegisters(token, OPERAND_TYPE_OUTPUT, static_cast<uint32_t>(first),
                                          static_cast<uint32_t>(count));
    // The mapped address already belongs to register first, hence row 0: with first 2, the lines
    // are labelled 2[0], 2[1] and so on after the name.
    if (data != nullptr) writeRegisterDebugLines(os, type, name, first, 0, data, count, text);
    m_pContext->unmapRegisters(token);
    return os;
}

}  // namespace Qor::Kernforge
