// Everything the declarations of one shader say, plus the facts the compile adds (shader type,
// flag word, chosen layout, floating-point use), and the flat register layout of the temporary
// storage. Every later stage reads a shader's declarations only through this class.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "framework/kernforge/jit/core/CompileOptions.h"

namespace WGFShaderCompiler {

class ITempsManager {
public:
    virtual int32_t GetTempCount() const = 0;
    virtual int32_t GetTempArrayCount() const = 0;
    // GetTempArrayCount() register counts, x0 first; the last (the count's own number) is 0.
    virtual std::unique_ptr<int32_t[]> NewTempArraySizes() const = 0;
    virtual int32_t GetShaderType() const = 0;

protected:
    ~ITempsManager() = default;
};

// A register of any file packed into one key: type in the high 16 bits, index in the low 16.
inline constexpr uint32_t MakeOperandKey(uint32_t operandType, uint32_t index) {
    return (operandType << 16) | (index & 0xFFFF);
}
inline constexpr uint32_t OperandKeyType(uint32_t key) { return key >> 16; }
inline constexpr uint32_t OperandKeyIndex(uint32_t key) { return key & 0xFFFF; }

class CDeclarations final : public ITempsManager {
public:
    // Capacities. A declaration beyond them is refused with VordaException -1.
    static constexpr uint32_t kResourceSlots = 128;
    static constexpr uint32_t kUavSlots = 8;
    static constexpr uint32_t kInterfaces = 256;
    static constexpr uint32_t kTgsmSlots = 8192;
    static constexpr uint32_t kIndexableTemps = 4096;
    static constexpr uint32_t kPhases = 129;
    // Largest flat register count of a phase; keeps every size of the temporary storage of an
    // eight-wide call, guard included, far inside 32-bit offsets.
    static constexpr int64_t kMaxRegisters = 1 << 22;

    static constexpr int32_t kUndeclared = -999;
    static constexpr int32_t kUnassigned = -1;

    CDeclarations();
    ~CDeclarations();
    CDeclarations(const CDeclarations&) = delete;
    CDeclarations& operator=(const CDeclarations&) = delete;

    // Shared fields and phase record 0 back to their reset state; phase records 1-128 and the
    // floating-point use are left alone.
    void Reset();

    // Setters.
    void SetShaderType(int32_t type) { shaderType_ = type; }
    void SetSamplerShader(bool value) { samplerShader_ = value; }
    void SetCompileFlags(uint32_t flags) { compileFlags_ = flags; }
    void SetCodeLayout(const CodeLayout* layout) { layout_ = layout; }
    void SetImmediateConstantBuffer(const uint32_t* data, uint32_t byteSize);
    void DeclareResource(uint32_t slot, uint8_t dimension, uint32_t structureWord);
    void DeclareUAV(uint32_t slot, uint8_t dimension, uint32_t structureWord);
    void SetTempCount(int32_t count);
    void DeclareIndexableTemp(uint32_t arrayNumber, int32_t registerCount);
    void SetThreadGroupSize(const uint32_t* xyz);
    void DeclareTGSM(uint32_t slot, uint8_t kind, uint32_t elementCount, uint32_t elementStride);
    void SetInstanceCount(int32_t count) { Phase().instanceCount = count; }
    void SetLabelBase(int32_t base) { labelBase_ = base; }
    void SetCurrentPhase(uint32_t phase);
    void DeclareFunctionBody(uint32_t bodyNumber);
    void DeclareFunctionTable(uint32_t table, const uint32_t* bodies, uint32_t count);
    void DeclareInterface(uint32_t interfaceNumber, const uint32_t* tables, uint32_t count);
    void SetDoublesDeclared(bool value) { doubles_ = value; }
    void SetFloatingPointUsage(bool singleUsed, bool doubleUsed);
    void ResetCurrentPhase();
    void AssignRegisterLayout();

    // Accessors; per-phase ones read the current phase.
    bool IsSamplerShader() const { return samplerShader_; }
    const CodeLayout* GetCodeLayout() const { return layout_; }
    int32_t GetCodeType() const;
    int32_t GetVectorWidth() const;
    uint32_t GetCompileFlags() const { return compileFlags_; }
    const uint32_t* GetImmediateConstantBuffer() const;
    uint32_t GetImmediateConstantBufferSize() const { return icbSize_; }
    uint8_t GetResourceDimension(uint32_t slot) const;
    uint8_t GetUAVDimension(uint32_t slot) const;
    uint32_t GetResourceReturnInfo(int32_t operandType, uint32_t slot) const;
    int32_t GetIndexableTempSize(int32_t arrayNumber) const;
    // Output registers: one past the highest o# that a dcl_output of any kind or an output
    // dcl_indexRange names; for a kernel that declares none, one past the highest o# its
    // instructions name at a literal index (the compiler adds those); 0 when it names none.
    // Indexed output accesses are range-checked against it.
    void DeclareOutputRegister(uint32_t reg);
    int32_t GetOutputRegisterCount() const { return outputRegisterCount_; }
    uint32_t GetIndexableTempCount() const { return Phase().indexableTempCount; }
    int32_t GetTempArrayCount() const override;
    int32_t GetTempCount() const override { return Phase().tempCount; }
    std::unique_ptr<int32_t[]> NewTempArraySizes() const override;
    int32_t GetShaderType() const override { return shaderType_; }
    int32_t GetRegisterCount() const { return Phase().registerCount; }
    int32_t GetSystemValueCount() const { return Phase().systemValueCount; }
    int32_t GetScratchTemp() const { return Phase().scratchTemp; }
    int32_t GetOutputControlPointIdTemp() const { return Phase().outputControlPointIdTemp; }
    int32_t GetForkInstanceIdTemp() const { return Phase().forkInstanceIdTemp; }
    int32_t GetJoinInstanceIdTemp() const { return Phase().joinInstanceIdTemp; }
    int32_t GetGSInstanceIdTemp() const { return gsInstanceIdTemp_; }
    int32_t GetPrimitiveIdRegister() const;
    int32_t GetDomainPointRegister() const;
    int32_t GetThreadIdRegister() const;
    int32_t GetThreadGroupIdRegister() const;
    int32_t GetThreadIdInGroupRegister() const;
    int32_t GetThreadIdInGroupFlattenedRegister() const;
    int32_t GetFlatComponentIndex(int32_t arrayNumber, int32_t reg, int32_t component) const;
    static int32_t RegisterFromComponentIndex(int32_t index) { return index >> 2; }
    static int32_t ComponentFromComponentIndex(int32_t index) { return index & 3; }
    bool IsPrimitiveIdRegister(int32_t flatComponentIndex) const;
    bool IsThreadIdRegister(int32_t flatComponentIndex) const;
    bool IsThreadGroupIdRegister(int32_t flatComponentIndex) const;
    bool IsThreadIdInGroupRegister(int32_t flatComponentIndex) const;
    bool IsThreadIdInGroupFlattenedRegister(int32_t flatComponentIndex) const;
    bool IsDomainPointRegister(int32_t flatComponentIndex) const;
    bool IsAlwaysLiveRegister(int32_t flatComponentIndex) const;
    int32_t GetTGSMOffset(uint32_t slot) const;
    uint32_t GetTGSMElementStride(uint32_t slot) const;
    uint32_t GetTGSMElementCount(uint32_t slot) const;
    uint8_t GetTGSMKind(uint32_t slot) const;
    uint32_t GetTGSMByteSize(uint32_t slot) const;
    uint32_t GetTGSMCount() const { return tgsmCount_; }
    const uint32_t* GetThreadGroupSize() const { return threadGroup_; }
    uint64_t GetThreadGroupThreadCount() const;
    uint64_t GetTempStorageSize() const;
    uint32_t GetRelativeIndexMask(int32_t operandType, int32_t registerIndex, bool inBytes) const;
    uint32_t GetIndexableByteMask() const { return Phase().indexableByteMask; }
    uint32_t GetIndexableGuardSize() const { return Phase().indexableGuardSize; }
    int32_t GetInstanceCount() const { return Phase().instanceCount; }
    uint32_t GetCurrentPhase() const { return currentPhase_; }
    int32_t GetLabelBase() const { return labelBase_; }
    uint32_t GetFunctionBodyCount() const { return functionBodyCount_; }
    uint32_t GetInterfaceTableCount(uint32_t interfaceNumber) const;
    uint32_t GetInterfaceTable(uint32_t interfaceNumber, uint32_t position) const;
    // Throws VordaException -1 for an undeclared table or a position past its list.
    uint32_t GetFunctionTableBody(uint32_t table, uint32_t position) const;
    bool AreDoublesDeclared() const { return doubles_; }
    int32_t GetFloatingPointUsage() const { return floatingPointUsage_; }
    bool UsesOnlyFirstResource() const { return onlyT0_; }

    // Byte mask of an indexable array of n registers: 16 times the smallest power of two
    // above n, minus 1; 0 for n = 0.
    static uint32_t IndexableByteMask(int32_t registerCount);

private:
    struct IndexableEntry {
        int32_t start = kUndeclared;
        int32_t size = 0;  // the end register once laid out
        uint32_t byteMask = 0;
    };
    struct PhaseRecord {
        int32_t tempCount = 0;
        int32_t systemValueCount = 0;
        int32_t scratchTemp = kUnassigned;
        int32_t outputControlPointIdTemp = kUnassigned;
        int32_t forkInstanceIdTemp = kUnassigned;
        int32_t joinInstanceIdTemp = kUnassigned;
        int32_t primitiveIdRegister = kUnassigned;
        int32_t registerCount = 0;
        uint32_t indexableTempCount = 0;
        uint32_t indexableByteMask = 0;
        uint32_t indexableGuardSize = 0;
        // Entries 0 to indexableTempCount - 1; an array in that range that no declaration names
        // keeps start kUndeclared. Grown by the declarations, so a phase record stays small.
        std::vector<IndexableEntry> indexable;
        int32_t instanceCount = 1;
    };
    struct ResourceEntry {
        uint8_t dimension = 0;
        uint32_t structureWord = 0;
    };
    struct TgsmEntry {
        int32_t offset = kUndeclared;
        uint32_t byteSize = 0;
        uint32_t stride = 0;
        uint32_t count = 0;
        uint8_t kind = 0;
    };

    PhaseRecord& Phase() { return phases_[currentPhase_]; }
    const PhaseRecord& Phase() const { return phases_[currentPhase_]; }
    bool FlatRegisterIs(int32_t flatComponentIndex, int32_t flatRegister) const {
        return flatRegister != kUnassigned && (flatComponentIndex >> 2) == flatRegister;
    }

    const CodeLayout* layout_ = nullptr;
    int32_t shaderType_ = SHADER_TYPE_NONE;
    uint32_t compileFlags_ = 0;
    std::vector<uint32_t> icb_;
    uint32_t icbSize_ = 0;
    ResourceEntry resources_[kResourceSlots];
    ResourceEntry uavs_[kUavSlots];
    bool samplerShader_ = false;
    bool doubles_ = false;
    int32_t outputRegisterCount_ = 0;
    bool onlyT0_ = true;
    int32_t floatingPointUsage_ = 0;
    std::unique_ptr<PhaseRecord[]> phases_;
    uint32_t currentPhase_ = 0;
    int32_t labelBase_ = 0;
    uint32_t functionBodyCount_ = 0;
    std::vector<uint32_t> interfaces_[kInterfaces];
    std::map<uint32_t, std::vector<uint32_t>> functionTables_;
    int32_t gsInstanceIdTemp_ = kUnassigned;
    int32_t domainPointRegister_ = kUnassigned;
    int32_t threadIdRegisters_[4] = {kUnassigned, kUnassigned, kUnassigned, kUnassigned};
    uint32_t tgsmCount_ = 0;
    std::unique_ptr<TgsmEntry[]> tgsm_;
    uint32_t threadGroup_[3] = {0, 0, 0};
};

}  // namespace WGFShaderCompiler
