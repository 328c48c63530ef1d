#include "framework/kernforge/jit/builder/CDAGBuilder.h"

#include <algorithm>
#include <cstdlib>

#include "framework/kernforge/jit/core/CDeclarations.h"
#include "framework/kernforge/jit/core/DovrShaderInstruction.h"
#include "framework/kernforge/jit/core/VordaException.h"
#include "framework/kernforge/jit/dag/CBasicBlock.h"
#include "framework/kernforge/jit/dag/CDAGContainer.h"
#include "framework/kernforge/jit/dag/ExpressionQuad.h"
#include "framework/kernforge/jit/encoder/Status.h"

namespace WGFShaderCompiler {

using WGFShaderCompilerEncoder::kStatusFail;
using WGFShaderCompilerEncoder::kStatusOutOfMemory;

namespace {

// Value numbers stay far below this; a request beyond it cannot be a real value.
constexpr uint32_t kMaxMapEntries = 0x40000000u;

// Reallocates a C-heap map to `entries` entries, filling the new ones with `fill`; on failure
// the old map is freed and the out-of-memory status thrown.
template <typename T>
void GrowMap(T*& map, uint32_t& capacity, uint32_t entries, T fill) {
    if (entries <= capacity) return;
    if (entries > kMaxMapEntries) {
        std::free(map);
        map = nullptr;
        capacity = 0;
        throw kStatusOutOfMemory;
    }
    T* grown = static_cast<T*>(std::realloc(map, sizeof(T) * entries));
    if (grown == nullptr) {
        std::free(map);
        map = nullptr;
        capacity = 0;
        throw kStatusOutOfMemory;
    }
    for (uint32_t i = capacity; i < entries; ++i) grown[i] = fill;
    map = grown;
    capacity = entries;
}

}  // namespace

uint8_t OperandSelector(const ShaderOperand& operand, int32_t c) {
    switch (operand.selectionMode) {
        case SELECTION_MODE_SWIZZLE: return operand.swizzle[c & 3] & 3;
        case SELECTION_MODE_SELECT_ONE: return static_cast<uint8_t>(operand.selectedComponent & 3);
        default: return static_cast<uint8_t>(c & 3);
    }
}

CDAGBuilder::CDAGBuilder() = default;

CDAGBuilder::~CDAGBuilder() {
    std::free(renameMap);
    std::free(producerMap);
}

void CDAGBuilder::BuildBlock(CBasicBlock* block) {
    Reset(false);
    container = block->container.get();
    BeginBlock(block);
    for (uint32_t i = 0; i < block->instructionCount; ++i)
        TranslateInstruction(block->firstInstruction[i]);
    EndBlock(block);
}

int32_t CDAGBuilder::FindTempRoot(const LiteralValue& ref) const {
    if (ref.tag != LITERAL_TAG_IDENTIFIER) return -1;
    uint32_t n = ref.lanes[0];
    // Every rename points at a value that existed before; the step bound only guards the walk.
    for (uint32_t steps = 0; n < renameMapCapacity && steps <= renameMapCapacity; ++steps) {
        const uint32_t next = renameMap[n];
        if (next == kNone) break;
        n = next;
    }
    return static_cast<int32_t>(n);
}

void CDAGBuilder::GrowTempLinks(uint32_t n) {
    GrowMap<uint32_t>(renameMap, renameMapCapacity, n + 500, kNone);
}

void CDAGBuilder::GrowTempValues(uint32_t n) {
    GrowMap<int32_t>(producerMap, producerMapCapacity, n + 128, -1);
}

void CDAGBuilder::SetRename(uint32_t number, int32_t representative) {
    if (number >= renameMapCapacity) GrowTempLinks(number);
    renameMap[number] = static_cast<uint32_t>(representative);
}

void CDAGBuilder::SetProducer(uint32_t number, int32_t nodeIndex) {
    if (number >= producerMapCapacity) GrowTempValues(number);
    producerMap[number] = nodeIndex;
}

ExpressionQuad* CDAGBuilder::GetProducerNode(const LiteralValue& record) const {
    if (record.kind == LITERAL_NONE || record.tag != LITERAL_TAG_IDENTIFIER || container == nullptr)
        return nullptr;
    const int32_t rep = FindRepresentative(record);
    if (rep < 0 || static_cast<uint32_t>(rep) >= producerMapCapacity) return nullptr;
    const int32_t index = producerMap[rep];
    // A value whose producer did not survive a rebuild may still hold an old index.
    if (index < 0 || static_cast<uint32_t>(index) >= container->GetNodeCount()) return nullptr;
    return container->GetNode(static_cast<uint32_t>(index));
}

// ---- value index ------------------------------------------------------------------------------

namespace {

// Keys of the value index: the node's kind, what the key says (an operand's value root, a
// literal an immediate load gives, the words of an operand that is no value; or no operand at
// all) and its data.
enum : uint64_t { kKeyRoot = 1, kKeyLiteral = 2, kKeyWords = 3, kKeyNoOperand = 4 };

uint64_t IndexKey(int32_t kind, uint64_t what, uint32_t extra, uint32_t data) {
    return (uint64_t{static_cast<uint32_t>(kind) & 0xffffu} << 48) | (what << 40) | (uint64_t{extra & 0xffu} << 32) |
           data;
}

// The literal an immediate load gives, as the layouts compare it (doubles, compared by value,
// share one key).
uint64_t LiteralKey(int32_t kind, const ExpressionQuad* load) {
    const LiteralValue& v = load->operands[1].value;
    return IndexKey(kind, kKeyLiteral, static_cast<uint32_t>(v.kind), v.kind == LITERAL_DOUBLE ? 0u : v.lanes[0]);
}

// The kind under which the keys of operand slot j go: the node's kind for slot 1 (and slot 2 of
// a commutative kind, whose two operands may match either way round), a kind of its own per
// slot for the others.
int32_t SlotKeyKind(int32_t kind, int32_t j) { return j == 1 || (j == 2 && CDAGBuilder::IsCommutative(kind)) ? kind : kind + 256 * j; }

}  // namespace

void CDAGBuilder::OperandKeys(int32_t kind, const ExpressionOperand& operand, bool stored,
                              std::vector<uint64_t>& keys) const {
    const LiteralValue& v = operand.value;
    if (v.tag == LITERAL_TAG_IDENTIFIER) {
        keys.push_back(IndexKey(kind, kKeyRoot, 0, static_cast<uint32_t>(FindRepresentative(v))));
        if (!stored) {
            const ExpressionQuad* p = GetProducerNode(v);
            if (p != nullptr && p->IsImmediateLoad()) keys.push_back(LiteralKey(kind, p));
        }
    } else {
        keys.push_back(
            IndexKey(kind, kKeyWords, static_cast<uint32_t>(v.tag) | (v.distinct != 0 ? 0x80u : 0u), v.lanes[0]));
    }
    if (stored && operand.node != nullptr && operand.node->IsImmediateLoad()) keys.push_back(LiteralKey(kind, operand.node));
}

void CDAGBuilder::CatchUpValueIndex() {
    const uint32_t count = container->GetNodeCount();
    if (valueIndex.container != container || valueIndex.indexed > count) {
        valueIndex.buckets.clear();
        valueIndex.arrayAccesses.clear();
        valueIndex.container = container;
        valueIndex.indexed = 0;
    }
    for (uint32_t i = valueIndex.indexed; i < count; ++i) {
        const ExpressionQuad* n = container->GetNode(i);
        indexKeys.clear();
        // A node without operands is equal to every node of its kind without operands; else
        // its first operand decides, or for a commutative kind either of the first two.
        if (n->operandCount <= 1) indexKeys.push_back(IndexKey(n->kind, kKeyNoOperand, 0, 0));
        OperandKeys(n->kind, n->operands[1], true, indexKeys);
        // Also by every other slot in use: a node looks at the nodes that share a key with the
        // slot of it that has the fewest (a value that thousands of nodes read first gives no
        // long list to search when another operand tells them apart).
        for (int32_t j = 2; j < ExpressionQuad::kOperandSlots; ++j)
            if (n->operands[j].value.tag != LITERAL_TAG_EMPTY || n->operands[j].node != nullptr)
                OperandKeys(SlotKeyKind(n->kind, j), n->operands[j], true, indexKeys);
        std::sort(indexKeys.begin(), indexKeys.end());
        indexKeys.erase(std::unique(indexKeys.begin(), indexKeys.end()), indexKeys.end());
        for (uint64_t key : indexKeys) valueIndex.buckets[key].push_back(i);
        const bool registerAccess = IsKindIn(n->kind, 4, 6) || IsKindIn(n->kind, 9, 11);
        if (IsIndexedLoadKind(n->kind) || IsIndexedStoreKind(n->kind) || (registerAccess && n->arrayIndex != -1))
            valueIndex.arrayAccesses[n->arrayIndex].push_back(i);
    }
    valueIndex.indexed = count;
}

const std::vector<uint32_t>* CDAGBuilder::ArrayAccesses(int32_t arrayIndex) {
    if (!valueIndexServes) return nullptr;
    CatchUpValueIndex();
    static const std::vector<uint32_t> kNone;
    const auto list = valueIndex.arrayAccesses.find(arrayIndex);
    return list != valueIndex.arrayAccesses.end() ? &list->second : &kNone;
}

const ExpressionQuad* CDAGBuilder::FindIndexedEquivalent(const ExpressionQuad* node,
                                                         const std::function<bool(const ExpressionQuad*)>& equivalent) {
    CatchUpValueIndex();
    indexKeys.clear();
    if (node->operandCount <= 1) indexKeys.push_back(IndexKey(node->kind, kKeyNoOperand, 0, 0));
    OperandKeys(node->kind, node->operands[1], false, indexKeys);
    // Every equal node matches each slot compared that the node uses, so the buckets of any one
    // such slot hold them all: those of the slot with the fewest entries are searched.
    const auto entries = [&](const std::vector<uint64_t>& keys) {
        size_t total = 0;
        for (uint64_t key : keys)
            if (const auto bucket = valueIndex.buckets.find(key); bucket != valueIndex.buckets.end())
                total += bucket->second.size();
        return total;
    };
    size_t fewest = entries(indexKeys);
    for (int32_t j = 2; j < std::min(node->operandCount, ExpressionQuad::kOperandSlots) && fewest > 0; ++j) {
        if (node->operands[j].value.tag == LITERAL_TAG_EMPTY) continue;
        slotKeys.clear();
        OperandKeys(SlotKeyKind(node->kind, j), node->operands[j], false, slotKeys);
        if (const size_t n = entries(slotKeys); n < fewest) {
            fewest = n;
            indexKeys.swap(slotKeys);
        }
    }
    // The nodes of the buckets, newest first, each once.
    std::vector<std::pair<const std::vector<uint32_t>*, size_t>> lists;
    for (uint64_t key : indexKeys) {
        const auto bucket = valueIndex.buckets.find(key);
        if (bucket != valueIndex.buckets.end()) lists.emplace_back(&bucket->second, bucket->second.size());
    }
    uint32_t last = kNone;
    for (;;) {
        size_t best = lists.size();
        for (size_t k = 0; k < lists.size(); ++k)
            if (lists[k].second > 0 &&
                (best == lists.size() || (*lists[k].first)[lists[k].second - 1] > (*lists[best].first)[lists[best].second - 1]))
                best = k;
        if (best == lists.size()) return nullptr;
        const uint32_t i = (*lists[best].first)[--lists[best].second];
        if (i == last) continue;
        last = i;
        const ExpressionQuad* n = container->GetNode(i);
        if (equivalent(n)) return n;
    }
}

bool CDAGBuilder::IsCommutative(int32_t kind) {
    return (kind >= 37 && kind <= 41) || kind == 54 || kind == 55 || kind == 59 || kind == 69 ||
           kind == 70 || kind == 79 || (kind >= 82 && kind <= 88) || (kind >= 95 && kind <= 98) ||
           kind == 109 || kind == 110 || kind == 113 || kind == 114 || kind == 119 || kind == 120 ||
           kind == 157 || kind == 159 || kind == 164 || kind == 165;
}

int32_t CDAGBuilder::ResinfoDataType(int32_t returnType) {
    switch (returnType) {
        case 0:
        case 1: return DATA_FLOAT;
        case 2: return DATA_INTEGER;
        default: throw VordaException(-1);
    }
}

bool CDAGBuilder::TestOperationClass(int32_t kind) {
    return !(kind == 53 || kind == 54 || kind == 61 || (kind >= 90 && kind <= 107) || kind == 112 ||
             kind == 113);
}

uint32_t CDAGBuilder::GetResourceDimension(const DovrShaderInstruction& instruction, int32_t k) const {
    // The first declaration word carries an instruction's own dimension; "resinfo" and
    // "sampleinfo" keep their return type there instead.
    if (instruction.opcode != 61 && instruction.opcode != 113 && instruction.declWord0 != 0)
        return instruction.declWord0;
    if (k < 0 || k >= 6 || declarations == nullptr) return 0;
    const ShaderOperand& operand = instruction.operands[k];
    const uint32_t slot = static_cast<uint32_t>(operand.index[0].immediate);
    switch (operand.type) {
        case OPERAND_TYPE_RESOURCE: return declarations->GetResourceDimension(slot);
        case OPERAND_TYPE_UNORDERED_ACCESS_VIEW: return declarations->GetUAVDimension(slot);
        case OPERAND_TYPE_THREAD_GROUP_SHARED_MEMORY:
            return slot < CDeclarations::kTgsmSlots ? declarations->GetTGSMKind(slot) : 0;
        default: return 0;
    }
}

ExpressionQuad* CDAGBuilder::AcquireScratchNode() {
    for (int32_t i = 0; i < kScratchNodes; ++i) {
        if (scratchNodeFree[i] != 0 && scratchNodes[i] != nullptr) {
            scratchNodeFree[i] = 0;
            return scratchNodes[i];
        }
    }
    return nullptr;
}

void CDAGBuilder::ReleaseScratchNode(ExpressionQuad* node) {
    if (node == nullptr) return;
    for (int32_t i = 0; i < kScratchNodes; ++i) {
        if (scratchNodes[i] == node) {
            scratchNodeFree[i] = 1;
            node->Reset();
            return;
        }
    }
}

CDAGBuilder::ScratchNode::ScratchNode(CDAGBuilder& builder)
    : builder_(builder), node_(builder.AcquireScratchNode()) {
    // The handlers hold at most two at a time; running out means the builder was never reset.
    if (node_ == nullptr) throw kStatusFail;
}

LiteralValue CDAGBuilder::NewValue(int32_t type) {
    // A value without a data class still gets a number of its own (as an integer): an
    // identifier that draws no number would name value 0 of the shader.
    LiteralValue v;
    identifiers.NewIdentifier(v, type >= LITERAL_FLOAT && type <= LITERAL_ADDRESS ? type : LITERAL_INTEGER);
    return v;
}

int32_t CDAGBuilder::FlatIndex(int32_t arrayNumber, int32_t reg, int32_t component) const {
    if (declarations == nullptr || reg > CDeclarations::kMaxRegisters || reg < -CDeclarations::kMaxRegisters)
        throw kStatusFail;
    return declarations->GetFlatComponentIndex(arrayNumber, reg, component);
}

void CDAGBuilder::ActivateAllComponents() {
    for (uint8_t c = 0; c < 4; ++c) activeComponents[c] = c;
}

void CDAGBuilder::SetActiveFromWriteMask(const ShaderOperand& destination) {
    for (uint8_t c = 0; c < 4; ++c)
        activeComponents[c] = (destination.mask & (kMaskX << c)) != 0 ? c : kInactive;
}

void CDAGBuilder::SetActiveFromWriteMasks(const ShaderOperand& a, const ShaderOperand& b) {
    const uint32_t mask = a.mask | b.mask;
    for (uint8_t c = 0; c < 4; ++c) activeComponents[c] = (mask & (kMaskX << c)) != 0 ? c : kInactive;
}

uint8_t CDAGBuilder::GetActiveMask() const {
    uint8_t mask = 0;
    for (int32_t c = 0; c < 4; ++c)
        if (activeComponents[c] != kInactive) mask |= static_cast<uint8_t>(1u << c);
    return mask;
}

void CDAGBuilder::SetSourceSwizzle(const ShaderOperand& operand) {
    for (int32_t c = 0; c < 4; ++c) sourceSwizzle[c] = OperandSelector(operand, c);
}

void CDAGBuilder::SetSwizzleFromMask(const ShaderOperand& operand) {
    for (uint8_t c = 0; c < 4; ++c)
        sourceSwizzle[c] = (operand.mask & (kMaskX << c)) != 0 ? c : kInactive;
}

uint8_t CDAGBuilder::GetShaderOperandMask(const ShaderOperand& operand, bool throughSwizzle) const {
    uint8_t mask = 0;
    for (int32_t c = 0; c < 4; ++c) {
        if ((operand.mask & (kMaskX << c)) == 0) continue;
        const uint32_t bit = throughSwizzle ? sourceSwizzle[c] : static_cast<uint32_t>(c);
        if (bit < 4) mask |= static_cast<uint8_t>(1u << bit);
    }
    return mask;
}

uint8_t CDAGBuilder::GetSwizzledActiveMask(const ShaderOperand& operand) const {
    uint8_t mask = 0;
    for (int32_t c = 0; c < 4; ++c)
        if (activeComponents[c] != kInactive) mask |= static_cast<uint8_t>(1u << OperandSelector(operand, c));
    return mask;
}

bool CDAGBuilder::HasSourceModifier(const ShaderOperand& operand) const {
    return operand.modifier >= MODIFIER_NEG && operand.modifier <= MODIFIER_ABSNEG;
}

int32_t CDAGBuilder::SystemValueTemp(int32_t operandType) const {
    if (declarations == nullptr) return kNoSystemValue;
    // The id temps hold -1 when the shader type has none; the system-value registers lie
    // below the first temp, and an unassigned one has no flat component at all.
    auto temp = [](int32_t reg) { return reg < 0 ? kNoSystemValue : reg; };
    auto below = [this](int32_t reg) {
        return FlatIndex(-1, reg, 0) < 0 ? kNoSystemValue : reg;
    };
    switch (operandType) {
        case OPERAND_TYPE_INPUT_PRIMITIVEID: return below(declarations->GetPrimitiveIdRegister());
        case OPERAND_TYPE_OUTPUT_CONTROL_POINT_ID: return temp(declarations->GetOutputControlPointIdTemp());
        case OPERAND_TYPE_INPUT_FORK_INSTANCE_ID: return temp(declarations->GetForkInstanceIdTemp());
        case OPERAND_TYPE_INPUT_JOIN_INSTANCE_ID: return temp(declarations->GetJoinInstanceIdTemp());
        case OPERAND_TYPE_INPUT_DOMAIN_POINT: return below(declarations->GetDomainPointRegister());
        case OPERAND_TYPE_INPUT_THREAD_ID: return below(declarations->GetThreadIdRegister());
        case OPERAND_TYPE_INPUT_THREAD_GROUP_ID: return below(declarations->GetThreadGroupIdRegister());
        case OPERAND_TYPE_INPUT_THREAD_ID_IN_GROUP: return below(declarations->GetThreadIdInGroupRegister());
        case OPERAND_TYPE_INPUT_THREAD_ID_IN_GROUP_FLATTENED:
            return below(declarations->GetThreadIdInGroupFlattenedRegister());
        case OPERAND_TYPE_INPUT_GS_INSTANCE_ID: return temp(declarations->GetGSInstanceIdTemp());
        default: return kNoSystemValue;
    }
}

}  // namespace WGFShaderCompiler
