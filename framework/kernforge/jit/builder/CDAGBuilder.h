// The common base of the DAG builders: it turns the instructions of one basic block into
// expression nodes in the block's container. The base owns the per-block driving loop
// (`BuildBlock`), the opcode tables, the scratch nodes the handlers fill, the value-number maps
// (rename and producer), and the handlers every layout shares: operand access, arithmetic nodes
// and the expansions of the opcodes without a node kind, the branch, call and end nodes at the
// ends of a block, and the resource, memory, atomic, stream and sync nodes. The layout builders
// (`CDAGBuilderScalar`, `CDAGBuilderSOA`, and the Packed builder) supply the layout operations
// and the per-instruction dispatch `TranslateInstruction`.
//
// Values travel between the handlers as arrays of four `LiteralValue` records, entry c for
// component c; a double takes two components and stands in the first of its pair (0 and 2).
//
// Failures: instructions and operands the builders do not accept throw the 32-bit status
// `kStatusFail`; a rename or producer map that cannot grow throws `kStatusOutOfMemory`; node
// lists that cannot grow throw `BadAllocation`; a "resinfo" or "sampleinfo" return type outside
// 0-2 and an immediate-constant-buffer read past the buffer throw `VordaException` -1. None is
// caught here; the nodes already added stay in the container.
#pragma once

#include <climits>
#include <cstdint>
#include <functional>
#include <unordered_map>
#include <vector>

#include "framework/kernforge/jit/builder/OpcodeTables.h"
#include "framework/kernforge/jit/codegen/LiteralValue.h"
#include "framework/kernforge/jit/dag/TempIdentifierManager.h"

namespace WGFShaderCompiler {

class CBasicBlock;
class CDAGContainer;
class CDeclarations;
class DovrShaderInstruction;
class ExpressionQuad;
struct ExpressionOperand;
struct ShaderOperand;

class CDAGBuilder {
public:
    static constexpr int32_t kScratchNodes = 5;
    // An entry of `activeComponents` for a component the instruction does not produce.
    static constexpr uint8_t kInactive = 255;
    // No entry in the rename map, the producer map and the per-component tables.
    static constexpr uint32_t kNone = 0xFFFFFFFFu;

    // A literal load of the block: its bits and the index of its node in the container.
    struct LiteralEntry {
        uint32_t bits = 0;
        uint32_t nodeIndex = 0;
    };

    CDAGBuilder();
    virtual ~CDAGBuilder();
    CDAGBuilder(const CDAGBuilder&) = delete;
    CDAGBuilder& operator=(const CDAGBuilder&) = delete;

    // ---- Block lifecycle -----------------------------------------------------------------
    // Prepares for a new block; with `resetIdentifiers` value numbering starts again at 0.
    virtual void Reset(bool resetIdentifiers) = 0;
    virtual void SetDeclarations(const CDeclarations* value) = 0;
    // Reset(false), the block's container becomes current, BeginBlock, TranslateInstruction for
    // each instruction in order, EndBlock.
    void BuildBlock(CBasicBlock* block);
    virtual void RebuildDAG(CDAGContainer* target) = 0;
    virtual void OptimizeBlock(CBasicBlock* block) = 0;
    // The nodes of one instruction (the per-instruction dispatch of the layout).
    virtual void TranslateInstruction(const DovrShaderInstruction& instruction) = 0;

    // ---- Value numbers --------------------------------------------------------------------
    // For a value identifier (tag 1): its number followed through the rename map to the last
    // number reached; -1 for any other record.
    int32_t FindTempRoot(const LiteralValue& ref) const;
    int32_t FindRepresentative(const LiteralValue& ref) const { return FindTempRoot(ref); }
    // The rename map grows to n + 500 entries, the new ones kNone.
    void GrowTempLinks(uint32_t n);
    void GrowRenameMap(uint32_t n) { GrowTempLinks(n); }
    // The producer map grows to n + 128 entries, the new ones -1.
    void GrowTempValues(uint32_t n);
    void GrowProducerMap(uint32_t n) { GrowTempValues(n); }
    // Rename-map entry of `number` := `representative` (growing the map as needed).
    void SetRename(uint32_t number, int32_t representative);
    // Producer-map entry of `number` := `nodeIndex` (growing the map as needed).
    void SetProducer(uint32_t number, int32_t nodeIndex);
    // The node of the current container that produces a value identifier; null for any other
    // record and for a value without a producer in the container.
    ExpressionQuad* GetProducerNode(const LiteralValue& record) const;

    // ---- Opcode and kind tables -------------------------------------------------------------
    static bool IsCommutative(int32_t kind);
    static bool IsCommutativeKind(int32_t kind) { return IsCommutative(kind); }
    // Return-type word of "resinfo"/"sampleinfo" to data class: 0, 1 float; 2 integer; any
    // other value throws VordaException -1.
    static int32_t ResinfoDataType(int32_t returnType);
    static int32_t GetReturnDataType(int32_t returnType) { return ResinfoDataType(returnType); }
    // False for kinds 53, 54, 61, 90-107, 112 and 113.
    static bool TestOperationClass(int32_t kind);
    static int32_t GetNodeKind(int32_t opcode) { return OperationForOpcode(opcode); }
    static int32_t GetAtomicOperation(int32_t opcode) { return WGFShaderCompiler::GetAtomicOperation(opcode); }
    // The resource dimension of an instruction's operand k: the instruction's own dimension
    // word when it carries one, else the declared dimension of the t#, u# or g# register.
    uint32_t GetResourceDimension(const DovrShaderInstruction& instruction, int32_t k) const;
    uint32_t GetInstructionResourceInfo(const DovrShaderInstruction& instruction, int32_t k) const {
        return GetResourceDimension(instruction, k);
    }

    // ---- Scratch nodes ------------------------------------------------------------------------
    // The first available scratch node, marked busy; null when all five are busy.
    ExpressionQuad* AcquireScratchNode();
    // Marks a scratch node available and empties it; any other pointer is ignored.
    void ReleaseScratchNode(ExpressionQuad* node);

    // ---- Component bookkeeping ------------------------------------------------------------
    void ActivateAllComponents();
    void SetActiveFromWriteMask(const ShaderOperand& destination);
    void SetActiveFromWriteMasks(const ShaderOperand& a, const ShaderOperand& b);
    uint8_t GetActiveMask() const;
    void SetSourceSwizzle(const ShaderOperand& operand);
    void SetSwizzleFromMask(const ShaderOperand& operand);
    uint8_t GetShaderOperandMask(const ShaderOperand& operand, bool throughSwizzle) const;
    // The component mask under which a resource node reads its resource index: the component
    // of the register that supplies a relative index (the index nodes compute in that
    // component), else the select-1 mask. 0 wherever the layout keeps no masks.
    uint8_t GetResourceIndexMask(const ShaderOperand& operand) const;
    uint8_t GetSwizzledActiveMask(const ShaderOperand& operand) const;
    bool HasSourceModifier(const ShaderOperand& operand) const;

    // ---- Operand access -------------------------------------------------------------------
    void LoadSourceOperand(const ShaderOperand& operand, LiteralValue* values, int32_t type,
                           bool keepSwizzle, bool halfForm);
    void LoadImmediateOperand(const ShaderOperand& operand, LiteralValue* values, int32_t type);
    void LoadIndexRegister(const ShaderOperand& operand, LiteralValue& out, int32_t d);
    void BuildRelativeIndex(const ShaderOperand& operand, LiteralValue& out, int32_t d, uint32_t base);
    void BuildScaledRelativeIndex(const ShaderOperand& operand, LiteralValue& out, int32_t d,
                                  uint32_t base);
    void ShiftIndexLeft(const LiteralValue& value, LiteralValue& out, uint32_t shift, uint8_t select);
    void AddIndexOffset(const LiteralValue& value, LiteralValue& out, uint32_t constant,
                        uint8_t select, bool flag);
    void BuildInputAddress(const ShaderOperand& operand, uint32_t reg, LiteralValue& out,
                           const LiteralValue* relative);
    void BuildRegisterAddress(const ShaderOperand& operand, LiteralValue& out,
                              const LiteralValue* slot, const LiteralValue& element);
    void StoreDestination(const ShaderOperand& destination, LiteralValue* values, int32_t type,
                          bool saturate, const LiteralValue* oldValues, bool keepSwizzle);
    void StoreRegisterComponents(const ShaderOperand& destination, const LiteralValue* values,
                                 int32_t type, int32_t location, int32_t d);
    void ApplySourceModifier(const ShaderOperand& operand, LiteralValue* values, int32_t type,
                             bool halfForm);

    // ---- Arithmetic nodes and expansions --------------------------------------------------
    void AddBinaryNodes(int32_t kind, LiteralValue* results, const LiteralValue* a,
                        const LiteralValue* b, int32_t type);
    void AddUnaryNodes(int32_t kind, LiteralValue* results, const LiteralValue* a, int32_t type);
    void AddTernaryNodes(int32_t kind, LiteralValue* results, const LiteralValue* selector,
                         const LiteralValue* a, const LiteralValue* b, int32_t type);
    void ExpandCarryBorrow(int32_t opcode, LiteralValue* first, LiteralValue* second,
                           const LiteralValue* a, const LiteralValue* b);
    void ExpandUaddc(LiteralValue* first, LiteralValue* second, const LiteralValue* a,
                     const LiteralValue* b);
    void ExpandUsubb(LiteralValue* first, LiteralValue* second, const LiteralValue* a,
                     const LiteralValue* b);
    void ExpandBitfieldInsert(LiteralValue* results, const LiteralValue* width,
                              const LiteralValue* offset, const LiteralValue* insert,
                              const LiteralValue* base);
    void ExpandBitfieldExtract(LiteralValue* results, const LiteralValue* width,
                               const LiteralValue* offset, const LiteralValue* value, bool isSigned);
    void ExpandSwapc(LiteralValue* first, LiteralValue* second, const LiteralValue* selector,
                     const LiteralValue* a, const LiteralValue* b);
    void ExpandReciprocalSqrt(LiteralValue* results, const LiteralValue* values, int32_t type);

    // ---- Control flow at the ends of a block ----------------------------------------------
    void AddBranchNode(int32_t kind, int32_t target, const LiteralValue& tested);
    void AddJumpToBlock(int32_t kind, const CBasicBlock* block, const LiteralValue& tested);
    void AddCallNode(int32_t kind, const CBasicBlock* block, const LiteralValue& argument);
    void AddProgramEndNode();
    void BeginBlock(CBasicBlock* block);
    void EndBlock(CBasicBlock* block);

    // ---- Resources, memory, atomics, streams ----------------------------------------------
    void AddSamplerArgument(LiteralValue& out, const LiteralValue& value, uint32_t component,
                            uint32_t group, int32_t type);
    static uint32_t PackTexelOffsets(const int8_t* offsets);
    void BuildSample(LiteralValue* results, const LiteralValue* coordinates,
                     const LiteralValue& resource, const LiteralValue& sampler,
                     const int8_t* offsets, const ShaderOperand& resourceOperand,
                     const ShaderOperand& samplerOperand, uint32_t dimension, int32_t type);
    void BuildSampleC(LiteralValue* results, const LiteralValue* coordinates,
                      const LiteralValue& reference, const LiteralValue& resource,
                      const LiteralValue& sampler, const int8_t* offsets,
                      const ShaderOperand& resourceOperand, const ShaderOperand& samplerOperand,
                      uint32_t dimension, int32_t type, uint8_t referenceMask);
    void BuildSampleCLz(LiteralValue* results, const LiteralValue* coordinates,
                        const LiteralValue& reference, const LiteralValue& resource,
                        const LiteralValue& sampler, const int8_t* offsets,
                        const ShaderOperand& resourceOperand, const ShaderOperand& samplerOperand,
                        uint32_t dimension, int32_t type, uint8_t referenceMask);
    void BuildSampleL(LiteralValue* results, const LiteralValue* coordinates, const int8_t* offsets,
                      const LiteralValue& resource, const LiteralValue& sampler,
                      const LiteralValue& level, const ShaderOperand& resourceOperand,
                      const ShaderOperand& samplerOperand, uint32_t dimension, int32_t type,
                      uint8_t levelMask);
    void BuildSampleD(LiteralValue* results, const LiteralValue* coordinates,
                      const LiteralValue& resource, const LiteralValue& sampler,
                      const LiteralValue* xGradients, const LiteralValue* yGradients,
                      const int8_t* offsets, const ShaderOperand& resourceOperand,
                      const ShaderOperand& samplerOperand, uint32_t dimension, int32_t type);
    void BuildSampleFixedFilter(LiteralValue* results, const LiteralValue* coordinates,
                                const int8_t* offsets, uint32_t resourceRegister,
                                uint32_t samplerRegister, const ShaderOperand& resourceOperand,
                                int32_t type, int32_t opcode);
    void BuildLd(LiteralValue* results, const LiteralValue* coordinates, const int8_t* offsets,
                 const LiteralValue& resource, const ShaderOperand& resourceOperand,
                 uint32_t dimension, int32_t type);
    void BuildLd2dms(LiteralValue* results, const DovrShaderInstruction& instruction);
    void BuildGather4(LiteralValue* results, const LiteralValue* coordinates, const int8_t* offsets,
                      const LiteralValue& resource, const LiteralValue& sampler,
                      const ShaderOperand& resourceOperand, const ShaderOperand& samplerOperand,
                      uint32_t dimension, int32_t type, uint32_t channel);
    void BuildGather4C(LiteralValue* results, const LiteralValue* coordinates,
                       const LiteralValue& reference, const LiteralValue& resource,
                       const LiteralValue& sampler, const int8_t* offsets,
                       const ShaderOperand& resourceOperand, const ShaderOperand& samplerOperand,
                       uint32_t dimension, int32_t type, uint32_t channel, uint8_t referenceMask);
    void BuildGather4Po(LiteralValue* results, const LiteralValue* coordinates,
                        const LiteralValue* offsetValues, const LiteralValue& resource,
                        const LiteralValue& sampler, const ShaderOperand& resourceOperand,
                        const ShaderOperand& samplerOperand, uint32_t dimension, int32_t type,
                        uint32_t channel);
    void BuildGather4PoC(LiteralValue* results, const LiteralValue* coordinates,
                         const LiteralValue& reference, const LiteralValue* offsetValues,
                         const LiteralValue& resource, const LiteralValue& sampler,
                         const ShaderOperand& resourceOperand, const ShaderOperand& samplerOperand,
                         uint32_t dimension, int32_t type, uint32_t channel, uint8_t referenceMask);
    void BuildBufinfo(LiteralValue* results, const DovrShaderInstruction& instruction, int32_t type);
    void BuildLdRaw(LiteralValue* results, const DovrShaderInstruction& instruction);
    void BuildStoreRaw(const DovrShaderInstruction& instruction);
    void BuildLdStructured(LiteralValue* results, const DovrShaderInstruction& instruction);
    void BuildStoreStructured(const DovrShaderInstruction& instruction);
    void BuildLdUavTyped(LiteralValue* results, const DovrShaderInstruction& instruction);
    void BuildStoreUavTyped(const DovrShaderInstruction& instruction);
    // Puts the address of an atomic into operands 1-3 (argument nodes for typed views) and the
    // memory operand's key, register and dimension into operands 7, 6 and 9; true when typed.
    bool FillAtomicAddress(ExpressionQuad* node, const DovrShaderInstruction& instruction,
                           const LiteralValue* address, int32_t position);
    void BuildAtomic(const DovrShaderInstruction& instruction);
    void BuildAtomicCmpStore(const DovrShaderInstruction& instruction);
    void BuildImmAtomic(LiteralValue* results, const DovrShaderInstruction& instruction);
    void BuildImmAtomicCmpExch(LiteralValue* results, const DovrShaderInstruction& instruction);
    void BuildImmAtomicCounter(LiteralValue* results, const DovrShaderInstruction& instruction);
    void BuildLdRawTransposed(LiteralValue* results, const LiteralValue* address,
                              const ShaderOperand& resourceOperand, int32_t type);
    void AddStreamNode(int32_t kind, uint32_t value);
    void AddMarkerNode(int32_t kind);

    // ---- Layout operations ------------------------------------------------------------------
    // Insertion of a handler's node: returns the representative of an equal existing value
    // (nothing added) or 0.
    virtual int32_t AddNode(ExpressionQuad* node) = 0;
    // AddNode when the layout keeps component `component` under `mask`.
    virtual void AddComponentNode(ExpressionQuad* node, uint8_t mask, int32_t component) = 0;
    virtual void LoadLiteral(const uint32_t* words, LiteralValue* values, int32_t type,
                             bool allComponents) = 0;
    virtual void LoadRegister(const ShaderOperand& operand, LiteralValue* values, int32_t type,
                              int32_t location, int32_t indexPosition) = 0;
    virtual void LoadIndexedRegister(const ShaderOperand& operand, LiteralValue* values,
                                     const LiteralValue* arrayValue, const LiteralValue& index,
                                     int32_t type, int32_t dimension) = 0;
    virtual void StoreIndexedRegister(const ShaderOperand& operand, const LiteralValue* values,
                                      const LiteralValue* arrayValue, const LiteralValue& index,
                                      int32_t type, int32_t dimension) = 0;
    virtual void Saturate(LiteralValue* values, int32_t type) = 0;
    virtual void PrepareMaskedStore(const ShaderOperand& destination, bool keepSwizzle,
                                    LiteralValue* values, int32_t type,
                                    const LiteralValue* oldValues) = 0;
    virtual void CopyResultValues(LiteralValue* results, const LiteralValue* lanes, uint8_t mask) = 0;
    virtual void ApplySwizzle(LiteralValue* values, int32_t type) = 0;
    virtual int32_t GetIndexRegisterComponent(uint32_t select) const = 0;
    virtual uint8_t GetSelectMask(const ShaderOperand& operand) const = 0;
    virtual uint8_t GetIndexComponentMask(const ShaderOperand& operand, int32_t d) const = 0;
    virtual int32_t GetRelativeIndexKind(bool flag) const = 0;
    virtual int32_t GetIndexOffsetKind(bool flag) const = 0;
    virtual int32_t GetIndexShiftKind() const = 0;
    virtual void MakeShiftedLiteral(LiteralValue& record, uint32_t value, uint32_t shift) const = 0;
    virtual void SelectConditionComponent(const ShaderOperand& operand) = 0;
    // The extraction nodes of a resource node's result, read through `swizzleOperand` (null:
    // component j for lane j).
    virtual void AddResourceResult(LiteralValue* results, const ExpressionQuad* resourceNode,
                                   const ShaderOperand* swizzleOperand, int32_t type) = 0;
    virtual void AddDotProduct(LiteralValue* results, const LiteralValue* first,
                               const LiteralValue* second, int32_t type, int32_t count) = 0;
    virtual void BuildResinfo(const DovrShaderInstruction& instruction) = 0;
    virtual void BuildSampleinfo(const DovrShaderInstruction& instruction) = 0;
    virtual void BuildSamplepos(const DovrShaderInstruction& instruction) = 0;

    // ---- Fields -------------------------------------------------------------------------------
    CDAGContainer* container = nullptr;
    int32_t componentsPerNode = 0;
    uint32_t tempCount = 0;
    // Per component 0-3, the block's latest result-extraction node (kind 22).
    ExpressionQuad* lastResourceResult[4] = {nullptr, nullptr, nullptr, nullptr};
    ExpressionQuad* scratchNodes[kScratchNodes] = {};
    uint8_t scratchNodeFree[kScratchNodes] = {};
    std::vector<LiteralEntry> literalTable;
    uint8_t sourceSwizzle[4] = {0, 1, 2, 3};
    uint8_t activeComponents[4] = {0, 1, 2, 3};
    // Per value number: the number of an equal earlier value, or kNone (C heap).
    uint32_t* renameMap = nullptr;
    uint32_t renameMapCapacity = 0;
    TempIdentifierManager identifiers;
    // Per value number: index of the node of the current container that produces it, or -1
    // (C heap).
    int32_t* producerMap = nullptr;
    uint32_t producerMapCapacity = 0;
    const CDeclarations* declarations = nullptr;

protected:
    // Value numbering's index of the container's nodes by kind and by what their first operand
    // (and, for a commutative kind, their second) can be equal to: a layout's FindEquivalentNode
    // looks at the nodes that share a key with the node it is given, newest first, instead of at
    // every node of the block. Two operands the layouts' OperandsMatch accepts share a key: the
    // same value root, the same words of the same tag, or an immediate load of the same literal
    // (produced for the value looked for, kept as the producer of a stored node's operand). The
    // index takes in the nodes added since the last look before each look, and serves blocks
    // being built (and rebuilt), whose containers only grow; a pass that changes nodes in place
    // turns it off (valueIndexServes) and scans every node. Reset clears it.
    // It also lists, by array number, the nodes an indexed access can depend on: the indexed
    // loads and stores, and the register loads and stores of an indexable temp (array number
    // -1 holds the accesses of arrays named by a value, such as constant buffers).
    struct ValueIndex {
        const CDAGContainer* container = nullptr;
        uint32_t indexed = 0;
        std::unordered_map<uint64_t, std::vector<uint32_t>> buckets;
        std::unordered_map<int32_t, std::vector<uint32_t>> arrayAccesses;
    };
    // The newest node of the container that shares a key with `node` and that `equivalent`
    // accepts, else null.
    const ExpressionQuad* FindIndexedEquivalent(const ExpressionQuad* node,
                                                const std::function<bool(const ExpressionQuad*)>& equivalent);
    // The indices of the container's nodes listed for array `arrayIndex`, oldest first; null
    // when the index does not serve (every node is to be looked at then).
    const std::vector<uint32_t>* ArrayAccesses(int32_t arrayIndex);
    void ClearValueIndex() { valueIndex = ValueIndex{}; }
    bool valueIndexServes = true;
    // Turns the index off for the pass it spans (OptimizeBlock), and on again after it.
    class ScanningEveryNode {
    public:
        explicit ScanningEveryNode(CDAGBuilder& builder) : builder_(builder) { builder_.valueIndexServes = false; }
        ~ScanningEveryNode() { builder_.valueIndexServes = true; }
        ScanningEveryNode(const ScanningEveryNode&) = delete;
        ScanningEveryNode& operator=(const ScanningEveryNode&) = delete;

    private:
        CDAGBuilder& builder_;
    };

private:
    void OperandKeys(int32_t kind, const ExpressionOperand& operand, bool stored, std::vector<uint64_t>& keys) const;
    void CatchUpValueIndex();
    ValueIndex valueIndex;
    std::vector<uint64_t> indexKeys;
    std::vector<uint64_t> slotKeys;

protected:

    // One node through `handler`: a scratch node that is released on every way out.
    class ScratchNode {
    public:
        explicit ScratchNode(CDAGBuilder& builder);
        ~ScratchNode() { builder_.ReleaseScratchNode(node_); }
        ScratchNode(const ScratchNode&) = delete;
        ScratchNode& operator=(const ScratchNode&) = delete;
        ExpressionQuad* operator->() const { return node_; }
        ExpressionQuad& operator*() const { return *node_; }
        ExpressionQuad* get() const { return node_; }

    private:
        CDAGBuilder& builder_;
        ExpressionQuad* node_;
    };

    // A new value identifier of `type`.
    LiteralValue NewValue(int32_t type);
    // The flat component index of a register component; a register number no layout can hold
    // is refused with kStatusFail.
    int32_t FlatIndex(int32_t arrayNumber, int32_t reg, int32_t component) const;
    // The per-component loop of AddBinaryNodes/AddUnaryNodes: one node per component below
    // componentsPerNode stepping by `step`, each with a new identifier of `resultType`.
    void AddNodesPerComponent(int32_t kind, LiteralValue* results, const LiteralValue* a,
                              const LiteralValue* b, int32_t resultType, int32_t step);
    // The common steps of the sampling, "ld" and "gather4" builders.
    struct SampleRequest;
    void BuildSampleNode(const SampleRequest& request);
    // The common steps of the raw, structured and typed loads and stores.
    void BuildMemoryNode(LiteralValue* results, const DovrShaderInstruction& instruction,
                         int32_t kind);
    void BuildAtomicNode(LiteralValue* results, const DovrShaderInstruction& instruction,
                         int32_t baseKind, bool withResult, bool compare);
    // The temp register (counted from the first temp; the system values lie below it) a
    // system-value operand type is kept in; kNoSystemValue when the shader has none.
    static constexpr int32_t kNoSystemValue = INT32_MIN;
    int32_t SystemValueTemp(int32_t operandType) const;
    // Address and element offset of an input, output, output-control-point or patch-constant
    // register (one or two index dimensions); `k` receives the element's index dimension.
    void BuildRegisterFileAccess(const ShaderOperand& operand, LiteralValue& address,
                                 LiteralValue& offset, int32_t& k);
};

// Component c of an operand's selection: the swizzle byte (swizzle mode), the selected
// component (select-1 mode), or c itself (mask mode).
uint8_t OperandSelector(const ShaderOperand& operand, int32_t c);

}  // namespace WGFShaderCompiler
