/*
 * Records a shader's declarations and turns them into one flat numbering of temporary registers.
 * Setters fill shared tables and the record of the current phase; AssignRegisterLayout then places
 * system values, temps and indexable arrays one after another, and packs thread-group shared
 * memory for compute shaders. Accessors for flat indexes, storage size and register tests read
 * what that step stored, so it has to run after the declarations and the shader type are in.
 * SetCurrentPhase decides which record the per-phase calls touch. Declarations out of range throw
 * in most setters, while many lookups answer with 0 or an undeclared marker instead.
 */
#include "framework/kernforge/jit/core/CDeclarations.h"

#include <algorithm>
#include <cstring>

#include "framework/kernforge/jit/core/ShaderTokens.h"
#include "framework/kernforge/jit/core/VordaException.h"

namespace WGFShaderCompiler {
namespace {

// Being noreturn lets a caller use the checked index or iterator right after the test, with no
// return value to invent for the failing path.
[[noreturn]] void Refuse() { throw VordaException(-1); }

bool IsOneOf(int32_t value, std::initializer_list<int32_t> set) {
    return std::find(set.begin(), set.end(), value) != set.end();
}

}  // namespace

// Both tables live on the heap and keep their full size for the object's life, so Reset refills
// them in place and never reallocates them.
CDeclarations::CDeclarations()
    : phases_(new PhaseRecord[kPhases]), tgsm_(new TgsmEntry[kTgsmSlots]) {
    Reset();
}

CDeclarations::~CDeclarations() = default;

void CDeclarations::Reset() {
    layout_ = nullptr;
    shaderType_ = SHADER_TYPE_NONE;
    compileFlags_ = 0;
    icb_.clear();
    icb_.shrink_to_fit();
    icbSize_ = 0;
    outputRegisterCount_ = 0;
    std::fill(std::begin(resources_), std::end(resources_), ResourceEntry{});
    std::fill(std::begin(uavs_), std::end(uavs_), ResourceEntry{});
    samplerShader_ = false;
    doubles_ = false;
    onlyT0_ = true;
    // Phase 0 has to be selected first, because ResetCurrentPhase clears whichever record is
    // current.
    currentPhase_ = 0;
    ResetCurrentPhase();
    labelBase_ = 0;
    functionBodyCount_ = 0;
    for (auto& list : interfaces_) list.clear();
    functionTables_.clear();
    gsInstanceIdTemp_ = kUnassigned;
    domainPointRegister_ = kUnassigned;
    std::fill(std::begin(threadIdRegisters_), std::end(threadIdRegisters_), kUnassigned);
    tgsmCount_ = 0;
    std::fill(tgsm_.get(), tgsm_.get() + kTgsmSlots, TgsmEntry{});
    std::fill(std::begin(threadGroup_), std::end(threadGroup_), 0u);
}

// Selecting a phase does not clear it, so a later phase keeps its earlier contents until this runs
// with that phase current. Clearing the array list is what turns old x# entries back into
// undeclared ones when the list grows again.
void CDeclarations::ResetCurrentPhase() {
    PhaseRecord& p = Phase();
    p.tempCount = 0;
    p.systemValueCount = 0;
    p.scratchTemp = kUnassigned;
    p.outputControlPointIdTemp = kUnassigned;
    p.forkInstanceIdTemp = kUnassigned;
    p.joinInstanceIdTemp = kUnassigned;
    p.primitiveIdRegister = kUnassigned;
    p.registerCount = 0;
    p.indexableTempCount = 0;
    p.indexableByteMask = 0;
    p.indexableGuardSize = 0;
    p.indexable.clear();
    p.instanceCount = 1;
}

// Stores whole words but remembers the exact byte size: 6 bytes become 2 words whose last two
// bytes are zero, and the size stays 6. A null pointer with a nonzero size yields a zero-filled
// buffer. The copy is complete before the old buffer is replaced.
void CDeclarations::SetImmediateConstantBuffer(const uint32_t* data, uint32_t byteSize) {
    std::vector<uint32_t> copy((byteSize + 3u) / 4u, 0u);
    if (data != nullptr && byteSize != 0) std::memcpy(copy.data(), data, byteSize);
    icb_ = std::move(copy);
    icbSize_ = byteSize;
}

void CDeclarations::DeclareResource(uint32_t slot, uint8_t dimension, uint32_t structureWord) {
    if (slot >= kResourceSlots) Refuse();
    resources_[slot] = {dimension, structureWord};
    // The flag starts true, so it also holds for a shader that declares no resource at all.
    if (slot != 0) onlyT0_ = false;
}

void CDeclarations::DeclareUAV(uint32_t slot, uint8_t dimension, uint32_t structureWord) {
    if (slot >= kUavSlots) Refuse();
    uavs_[slot] = {dimension, structureWord};
}

void CDeclarations::DeclareOutputRegister(uint32_t reg) {
    // A register past the register file names no output that generated code can reach.
    if (reg >= static_cast<uint32_t>(kMaxRegisters)) return;
    outputRegisterCount_ = std::max(outputRegisterCount_, static_cast<int32_t>(reg) + 1);
}

void CDeclarations::SetTempCount(int32_t count) {
    if (count < 0 || count > kMaxRegisters) Refuse();
    Phase().tempCount = count;
}

// Finds the highest set bit and shifts one place beyond it. For 3 registers the highest bit is 1,
// giving 16 << 2, minus 1 = 63; for 4 it is bit 2, giving 127, because the power of two must
// exceed the count. Without the early return for 0 the loop would find no set bit to stop at.
uint32_t CDeclarations::IndexableByteMask(int32_t registerCount) {
    if (registerCount <= 0) return 0;
    int highest = 31;
    while ((static_cast<uint32_t>(registerCount) & (1u << highest)) == 0) --highest;
    return static_cast<uint32_t>((uint64_t{16} << (highest + 1)) - 1);
}

// Works on the current phase only. Declaring x2 alone grows the list to three entries and leaves
// x0 and x1 undeclared.
void CDeclarations::DeclareIndexableTemp(uint32_t arrayNumber, int32_t registerCount) {
    if (arrayNumber >= kIndexableTemps || registerCount < 0 || registerCount > kMaxRegisters)
        Refuse();
    PhaseRecord& p = Phase();
    p.indexableTempCount = std::max(p.indexableTempCount, arrayNumber + 1);
    if (p.indexable.size() < p.indexableTempCount) p.indexable.resize(p.indexableTempCount);
    IndexableEntry& e = p.indexable[arrayNumber];
    // Start 0 marks the array as declared and makes size minus start equal the register count
    // until the layout assigns real positions.
    e.start = 0;
    e.size = registerCount;
    e.byteMask = IndexableByteMask(registerCount);
    // One mask serves all arrays of the phase, so it follows the widest one and does not shrink
    // when an array is declared again with fewer registers.
    p.indexableByteMask = std::max(p.indexableByteMask, e.byteMask);
    // The guard covers the full reach of a masked byte index. With x0[3] the mask is 63 but the
    // array is 48 bytes, so an index can land up to 16 bytes past its end; the extra 64 bytes
    // behind the registers absorb that even for the last array.
    p.indexableGuardSize = p.indexableByteMask == 0 ? 0 : p.indexableByteMask + 1;
}

void CDeclarations::SetThreadGroupSize(const uint32_t* xyz) {
    threadGroup_[0] = xyz[0];
    threadGroup_[1] = xyz[1];
    threadGroup_[2] = xyz[2];
}

void CDeclarations::DeclareTGSM(uint32_t slot, uint8_t kind, uint32_t elementCount,
                                uint32_t elementStride) {
    if (slot >= kTgsmSlots) Refuse();
    // Multiplied in 64 bits so that a large count and stride cannot wrap and slip under the limit,
    // which exists because offsets are stored as int32_t.
    const uint64_t bytes = uint64_t{elementCount} * elementStride;
    if (bytes > static_cast<uint64_t>(INT32_MAX)) Refuse();
    // Offset 0 means declared but not yet placed; AssignRegisterLayout skips slots that still hold
    // kUndeclared.
    tgsm_[slot] = {0, static_cast<uint32_t>(bytes), elementStride, elementCount, kind};
    tgsmCount_ = std::max(tgsmCount_, slot + 1);
}

void CDeclarations::SetCurrentPhase(uint32_t phase) {
    if (phase >= kPhases) Refuse();
    currentPhase_ = phase;
}

void CDeclarations::DeclareFunctionBody(uint32_t bodyNumber) {
    // The largest number would wrap to 0 when 1 is added, and the count would miss it.
    if (bodyNumber == UINT32_MAX) Refuse();
    functionBodyCount_ = std::max(functionBodyCount_, bodyNumber + 1);
}

// A second declaration of the same table replaces its list.
void CDeclarations::DeclareFunctionTable(uint32_t table, const uint32_t* bodies, uint32_t count) {
    functionTables_[table] = std::vector<uint32_t>(bodies, bodies + count);
}

void CDeclarations::DeclareInterface(uint32_t interfaceNumber, const uint32_t* tables,
                                     uint32_t count) {
    if (interfaceNumber >= kInterfaces) Refuse();
    std::vector<uint32_t>& list = interfaces_[interfaceNumber];
    list.clear();
    list.assign(tables, tables + count);
}

void CDeclarations::SetFloatingPointUsage(bool singleUsed, bool doubleUsed) {
    // 0 means no doubles, whatever singles do; 1 means doubles only; 2 means both.
    floatingPointUsage_ = !doubleUsed ? 0 : (singleUsed ? 2 : 1);
}

// Flat order is system values, then declared temps with the compiler's extra temps, then indexable
// arrays. A compute shader with 5 temps and x0[3] gets system values at 0-3, temps at 4-8, scratch
// at 9 and x0 at 10-12, 13 registers in all. Run it once per phase after SetTempCount: a second
// run would take the enlarged temp count as the declared one and add the extras again.
void CDeclarations::AssignRegisterLayout() {
    PhaseRecord& p = Phase();
    const int32_t n = p.tempCount;
    // Extra temps are numbered like r#, before the shift by the system values;
    // GetFlatComponentIndex adds that shift.
    p.scratchTemp = n;
    int32_t nextFree = n + 1;
    if (shaderType_ == SHADER_TYPE_HULL) {
        p.outputControlPointIdTemp = n + 1;
        p.forkInstanceIdTemp = n + 2;
        p.joinInstanceIdTemp = n + 3;
        nextFree = n + 4;
    } else if (shaderType_ == SHADER_TYPE_GEOMETRY) {
        gsInstanceIdTemp_ = n + 1;
        nextFree = n + 2;
    }

    int32_t e = 0;
    switch (shaderType_) {
        case SHADER_TYPE_GEOMETRY:
        case SHADER_TYPE_HULL:
            // System value registers are flat positions from 0, unlike the temps above, which is
            // why their getters subtract the system value count.
            p.primitiveIdRegister = 0;
            e = 1;
            break;
        case SHADER_TYPE_DOMAIN:
            p.primitiveIdRegister = 0;
            domainPointRegister_ = 1;
            e = 2;
            break;
        case SHADER_TYPE_COMPUTE:
            for (int32_t i = 0; i < 4; ++i) threadIdRegisters_[i] = i;
            e = 4;
            break;
        default:
            break;
    }
    p.systemValueCount = e;
    // From here GetTempCount includes the extra temps and the system values, not just the declared
    // r# registers.
    p.tempCount = nextFree + e;

    // Widened arithmetic: the declared sizes are bounded, but their sum is checked here.
    int64_t c = p.tempCount;
    for (uint32_t i = 0; i < p.indexableTempCount; ++i) {
        IndexableEntry& entry = p.indexable[i];
        if (entry.start == kUndeclared) continue;
        // Read the count before start is overwritten, since size changes meaning below from a
        // count to an end position.
        const int64_t size = entry.size - entry.start;
        if (c + size > kMaxRegisters) Refuse();
        entry.start = static_cast<int32_t>(c);
        c += size;
        entry.size = static_cast<int32_t>(c);
    }
    p.registerCount = static_cast<int32_t>(c);

    if (shaderType_ == SHADER_TYPE_COMPUTE) {
        int64_t offset = 0;
        // Declared slots are packed back to back in slot order: 64 bytes in g0 and 16 in g2 give
        // offsets 0 and 64, and an undeclared g1 keeps its marker.
        for (uint32_t slot = 0; slot < tgsmCount_; ++slot) {
            TgsmEntry& t = tgsm_[slot];
            if (t.offset == kUndeclared) continue;
            if (offset + t.byteSize > static_cast<int64_t>(INT32_MAX)) Refuse();
            t.offset = static_cast<int32_t>(offset);
            offset += t.byteSize;
        }
    }
}

// Gives 0 until a layout is set. The layout is held by pointer only, so it must outlive its use
// here.
int32_t CDeclarations::GetCodeType() const { return layout_ != nullptr ? layout_->codeType : 0; }

int32_t CDeclarations::GetVectorWidth() const {
    return layout_ != nullptr ? layout_->vectorWidth : 0;
}

// The pointer refers to the internal copy and goes stale at the next SetImmediateConstantBuffer or
// Reset.
const uint32_t* CDeclarations::GetImmediateConstantBuffer() const {
    return icb_.empty() ? nullptr : icb_.data();
}

uint8_t CDeclarations::GetResourceDimension(uint32_t slot) const {
    return slot < kResourceSlots ? resources_[slot].dimension : 0;
}

uint8_t CDeclarations::GetUAVDimension(uint32_t slot) const {
    return slot < kUavSlots ? uavs_[slot].dimension : 0;
}

// Resources and UAVs have separate slot tables, so the operand type picks the table. An undeclared
// slot, one out of range and any other operand type all read as 0.
uint32_t CDeclarations::GetResourceReturnInfo(int32_t operandType, uint32_t slot) const {
    if (operandType == OPERAND_TYPE_RESOURCE)
        return slot < kResourceSlots ? resources_[slot].structureWord : 0;
    if (operandType == OPERAND_TYPE_UNORDERED_ACCESS_VIEW)
        return slot < kUavSlots ? uavs_[slot].structureWord : 0;
    return 0;
}

int32_t CDeclarations::GetIndexableTempSize(int32_t arrayNumber) const {
    const PhaseRecord& p = Phase();
    if (arrayNumber < 0 || static_cast<uint32_t>(arrayNumber) >= p.indexable.size()) return 0;
    const IndexableEntry& e = p.indexable[arrayNumber];
    // The difference is right both before and after layout: x0[3] reads 3 - 0 first and 13 - 10
    // once placed at register 10.
    return e.start == kUndeclared ? 0 : e.size - e.start;
}

int32_t CDeclarations::GetTempArrayCount() const {
    return static_cast<int32_t>(Phase().indexableTempCount) + 1;
}

std::unique_ptr<int32_t[]> CDeclarations::NewTempArraySizes() const {
    const int32_t n = GetTempArrayCount();
    std::unique_ptr<int32_t[]> sizes(new int32_t[n]);
    for (int32_t i = 0; i < n; ++i) sizes[i] = GetIndexableTempSize(i);
    sizes[n - 1] = 0;
    return sizes;
}

// This and the getters below return an r#-style number that is negative when assigned. In a
// compute shader the thread id is 0 - 4 = -4, and GetFlatComponentIndex with a negative array
// number adds the 4 back to reach flat register 0.
int32_t CDeclarations::GetPrimitiveIdRegister() const {
    return Phase().primitiveIdRegister - Phase().systemValueCount;
}
int32_t CDeclarations::GetDomainPointRegister() const {
    return domainPointRegister_ - Phase().systemValueCount;
}
int32_t CDeclarations::GetThreadIdRegister() const {
    return threadIdRegisters_[0] - Phase().systemValueCount;
}
int32_t CDeclarations::GetThreadGroupIdRegister() const {
    return threadIdRegisters_[1] - Phase().systemValueCount;
}
int32_t CDeclarations::GetThreadIdInGroupRegister() const {
    return threadIdRegisters_[2] - Phase().systemValueCount;
}
int32_t CDeclarations::GetThreadIdInGroupFlattenedRegister() const {
    return threadIdRegisters_[3] - Phase().systemValueCount;
}

// A negative array number means the plain r# file. With 4 system values r2.y becomes 4 * (2 + 4) +
// 1 = 25, and x0[1].z with x0 at register 10 becomes 4 * 11 + 2 = 46. Array starts are only
// meaningful after AssignRegisterLayout.
int32_t CDeclarations::GetFlatComponentIndex(int32_t arrayNumber, int32_t reg,
                                             int32_t component) const {
    const PhaseRecord& p = Phase();
    const int64_t a = p.indexableTempCount;
    // The this-pointer file (A) and the interface file (A + 1) number their registers alone.
    if (arrayNumber == a || arrayNumber == a + 1) return 4 * reg + component;
    if (arrayNumber < 0) return 4 * (reg + p.systemValueCount) + component;
    if (arrayNumber >= a || p.indexable[arrayNumber].start == kUndeclared) Refuse();
    return 4 * (reg + p.indexable[arrayNumber].start) + component;
}

// Takes an index as GetFlatComponentIndex returns it, and any of the register's four components
// matches. The shader type test matters because flat register 0 holds something else in other
// shader types, such as the thread id in compute.
bool CDeclarations::IsPrimitiveIdRegister(int32_t index) const {
    return IsOneOf(shaderType_, {SHADER_TYPE_GEOMETRY, SHADER_TYPE_HULL, SHADER_TYPE_DOMAIN}) &&
           FlatRegisterIs(index, Phase().primitiveIdRegister);
}
bool CDeclarations::IsThreadIdRegister(int32_t index) const {
    return shaderType_ == SHADER_TYPE_COMPUTE && FlatRegisterIs(index, threadIdRegisters_[0]);
}
bool CDeclarations::IsThreadGroupIdRegister(int32_t index) const {
    return shaderType_ == SHADER_TYPE_COMPUTE && FlatRegisterIs(index, threadIdRegisters_[1]);
}
bool CDeclarations::IsThreadIdInGroupRegister(int32_t index) const {
    return shaderType_ == SHADER_TYPE_COMPUTE && FlatRegisterIs(index, threadIdRegisters_[2]);
}
bool CDeclarations::IsThreadIdInGroupFlattenedRegister(int32_t index) const {
    return shaderType_ == SHADER_TYPE_COMPUTE && FlatRegisterIs(index, threadIdRegisters_[3]);
}
bool CDeclarations::IsDomainPointRegister(int32_t index) const {
    return shaderType_ == SHADER_TYPE_DOMAIN && FlatRegisterIs(index, domainPointRegister_);
}

bool CDeclarations::IsAlwaysLiveRegister(int32_t index) const {
    return IsThreadIdRegister(index) || IsThreadIdInGroupRegister(index) ||
           IsThreadIdInGroupFlattenedRegister(index) || IsPrimitiveIdRegister(index) ||
           IsDomainPointRegister(index);
}

// A declared slot reads 0 until the layout runs, so only kUndeclared tells that a slot is not in
// use.
int32_t CDeclarations::GetTGSMOffset(uint32_t slot) const {
    return slot < kTgsmSlots ? tgsm_[slot].offset : kUndeclared;
}
uint32_t CDeclarations::GetTGSMElementStride(uint32_t slot) const {
    return slot < kTgsmSlots ? tgsm_[slot].stride : 0;
}
uint32_t CDeclarations::GetTGSMElementCount(uint32_t slot) const {
    return slot < kTgsmSlots ? tgsm_[slot].count : 0;
}
uint8_t CDeclarations::GetTGSMKind(uint32_t slot) const {
    return slot < kTgsmSlots ? tgsm_[slot].kind : 0;
}
uint32_t CDeclarations::GetTGSMByteSize(uint32_t slot) const {
    return slot < kTgsmSlots ? tgsm_[slot].byteSize : 0;
}

// Widening the first factor makes both multiplications 64-bit.
uint64_t CDeclarations::GetThreadGroupThreadCount() const {
    return uint64_t{threadGroup_[0]} * threadGroup_[1] * threadGroup_[2];
}

// Bytes for all lanes of the current phase, guard included: width 4, 13 registers and a 64-byte
// guard give 4 * (208 + 64) = 1088. Other widths, or no layout chosen, give 0.
uint64_t CDeclarations::GetTempStorageSize() const {
    const int32_t w = GetVectorWidth();
    if (w != 1 && w != 4 && w != 8) return 0;
    const PhaseRecord& p = Phase();
    return static_cast<uint64_t>(w) *
           (16 * static_cast<uint64_t>(p.registerCount) + p.indexableGuardSize);
}

// Masks are a power of two minus 1, meant to be ANDed with an index. For inputs the two forms
// agree: 32 registers of 16 bytes give 31 as a register index and 511 as a byte index.
uint32_t CDeclarations::GetRelativeIndexMask(int32_t operandType, int32_t /*registerIndex*/,
                                             bool inBytes) const {
    // A custom kernel's registers are the caller's buffers, addressed as they are; only the entry
    // of its 32-entry input table that v[r#][n] chooses stays inside that table, so a kernel's
    // index never reads other context words as a pointer.
    if (shaderType_ == SHADER_TYPE_CUSTOM) return operandType == OPERAND_TYPE_INPUT && !inBytes ? 31 : 0;
    switch (operandType) {
        case OPERAND_TYPE_INPUT:
            return inBytes ? 511 : 31;
        case OPERAND_TYPE_OUTPUT:
            if (!inBytes) return 0;
            return IsOneOf(shaderType_, {SHADER_TYPE_VERTEX, SHADER_TYPE_GEOMETRY, SHADER_TYPE_HULL,
                                         SHADER_TYPE_DOMAIN, SHADER_TYPE_SAMPLER})
                       ? 511
                       : 0;
        case OPERAND_TYPE_INDEXABLE_TEMP:
            // The phase-wide mask, not the one of the array being indexed; the guard is sized from
            // this same value, so the two must change together.
            return Phase().indexableByteMask;
        case OPERAND_TYPE_SAMPLER:
            return 15;
        case OPERAND_TYPE_RESOURCE:
            return 127;
        case OPERAND_TYPE_INTERFACE:
            return 1023;
        case OPERAND_TYPE_THIS_POINTER:
            return 4095;
        default:
            return 0;
    }
}

// An interface that was never declared has an empty list and counts 0; only a number beyond the
// capacity throws.
uint32_t CDeclarations::GetInterfaceTableCount(uint32_t interfaceNumber) const {
    if (interfaceNumber >= kInterfaces) Refuse();
    return static_cast<uint32_t>(interfaces_[interfaceNumber].size());
}

// First half of a two-step lookup: the table number found here is the key for
// GetFunctionTableBody, which yields the body number.
uint32_t CDeclarations::GetInterfaceTable(uint32_t interfaceNumber, uint32_t position) const {
    if (interfaceNumber >= kInterfaces || position >= interfaces_[interfaceNumber].size())
        Refuse();
    return interfaces_[interfaceNumber][position];
}

uint32_t CDeclarations::GetFunctionTableBody(uint32_t table, uint32_t position) const {
    // Uses find because operator[] would insert an empty table for an unknown number, and this
    // method is const.
    const auto it = functionTables_.find(table);
    if (it == functionTables_.end() || position >= it->second.size()) Refuse();
    return it->second[position];
}

}  // namespace WGFShaderCompiler
