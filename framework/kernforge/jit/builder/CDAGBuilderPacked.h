// The DAG builder of the Packed layout (code type 1): the four components of a register travel
// together, so one node stands for a whole register access or operation. A source read is one
// load of the register plus, for a swizzled read, one swizzle node (kind 2); a partial write is
// one merge node (kind 3) of the new value with the register's old value under the write mask,
// then one store. Swizzle chains are composed, merges simplified, immediates shared through the
// literal table, stored values forwarded (through merges, by mask) to later loads, loads of one
// register merged, dead stores dropped with their masks united, and register and indexed
// accesses ordered. OptimizeBlock folds and rebuilds (compile flag 0x20) and refines the
// component masks of the container.
//
// Values travel between the handlers in the first entry of the four-record arrays of the base;
// one record names the whole vector.
#pragma once

#include "framework/kernforge/jit/builder/CDAGBuilder.h"
#include "framework/kernforge/jit/dag/ExpressionQuadPacked.h"
#include "framework/kernforge/jit/fold/ConstantFolderPacked.h"

namespace WGFShaderCompiler {

class CDAGBuilderPacked : public CDAGBuilder {
public:
    CDAGBuilderPacked();
    ~CDAGBuilderPacked() override;

    void Reset(bool resetIdentifiers) override;
    void SetDeclarations(const CDeclarations* value) override;
    // Rebuilds the container's DAG from its scheduled nodes through AddNode; an empty container
    // only resets the container and the builder.
    void RebuildDAG(CDAGContainer* target) override;
    // Dead nodes out; with compile flag 0x20 rounds of folding and rebuilding, each group followed
    // by the four component-mask passes; without it the four passes alone.
    void OptimizeBlock(CBasicBlock* block) override;
    void TranslateInstruction(const DovrShaderInstruction& instruction) override;
    int32_t AddNode(ExpressionQuad* node) override;
    void AddComponentNode(ExpressionQuad* node, uint8_t mask, int32_t component) override;

    // ---- Layout operations ----------------------------------------------------------------
    int32_t GetIndexRegisterComponent(uint32_t) const override { return 0; }
    // A swizzle node for the pending source swizzle over the active components; none for an
    // identity.
    void ApplySwizzle(LiteralValue* values, int32_t type) override;
    // 1, 2, 4 or 8 for the select-1 component of a select-1 operand; 0 otherwise.
    uint8_t GetSelectMask(const ShaderOperand& operand) const override;
    // The component a one-value source reads: the select-1 component, else the one its x reads
    // (x of an immediate). Never 0, so the value's producer stays linked to its reader.
    uint8_t GetOneValueSourceMask(const ShaderOperand& operand) const;
    // The component bit of the register that supplies index dimension d.
    uint8_t GetIndexComponentMask(const ShaderOperand& operand, int32_t d) const override;
    void LoadLiteral(const uint32_t* words, LiteralValue* values, int32_t type, bool allComponents) override;
    void LoadRegister(const ShaderOperand& operand, LiteralValue* values, int32_t type, int32_t location,
                      int32_t indexPosition) override {
        LoadRegister(operand, values, type, location, indexPosition, false);
    }
    // With forMerge the load reads the components outside the operand's write mask, all of them
    // marked unneeded (they are only written back); nothing is added when the mask covers all.
    void LoadRegister(const ShaderOperand& operand, LiteralValue* values, int32_t type, int32_t location,
                      int32_t indexPosition, bool forMerge);
    void LoadIndexedRegister(const ShaderOperand& operand, LiteralValue* values, const LiteralValue* arrayValue,
                             const LiteralValue& index, int32_t type, int32_t dimension) override {
        LoadIndexedRegister(operand, values, arrayValue, index, type, false, dimension);
    }
    void LoadIndexedRegister(const ShaderOperand& operand, LiteralValue* values, const LiteralValue* arrayValue,
                             const LiteralValue& index, int32_t type, bool forMerge, int32_t dimension);
    void StoreIndexedRegister(const ShaderOperand& operand, const LiteralValue* values,
                              const LiteralValue* arrayValue, const LiteralValue& index, int32_t type,
                              int32_t dimension) override;
    // Floats and doubles: min(1.0, max(value, 0)). Integers stay as they are.
    void Saturate(LiteralValue* values, int32_t type) override;
    void BuildResinfo(const DovrShaderInstruction& instruction) override;
    void BuildSampleinfo(const DovrShaderInstruction& instruction) override;
    void BuildSamplepos(const DovrShaderInstruction& instruction) override;
    void AddDotProduct(LiteralValue* results, const LiteralValue* first, const LiteralValue* second,
                       int32_t type, int32_t count) override;
    void SelectConditionComponent(const ShaderOperand& operand) override;
    int32_t GetRelativeIndexKind(bool) const override { return 72; }
    int32_t GetIndexOffsetKind(bool) const override { return 71; }
    int32_t GetIndexShiftKind() const override { return 73; }
    void MakeShiftedLiteral(LiteralValue& record, uint32_t value, uint32_t shift) const override;
    // With keepSwizzle the pending swizzle is applied first; then the merge under the write mask.
    void PrepareMaskedStore(const ShaderOperand& destination, bool keepSwizzle, LiteralValue* values,
                            int32_t type, const LiteralValue* oldValues) override;
    // One kind-22 node over the resource node's result (the dispatch applies the swizzle).
    void AddResourceResult(LiteralValue* results, const ExpressionQuad* resourceNode,
                           const ShaderOperand* swizzleOperand, int32_t type) override;
    void CopyResultValues(LiteralValue* results, const LiteralValue* lanes, uint8_t mask) override;

    // ---- Value reuse and register ordering ------------------------------------------------
    // Each returns the value number of an existing value equal to the node's result, or -1.
    int32_t FindEquivalentNode(ExpressionQuad* node);
    int32_t FindEquivalentLiteralLoad(ExpressionQuad* node);
    int32_t OrderRegisterAccess(ExpressionQuad* node);
    int32_t OrderIndexedAccess(ExpressionQuad* node);
    bool NodesEquivalent(const ExpressionQuad* a, const ExpressionQuad* b, bool ignoreMasks) const;
    bool OperandMatchesNode(const LiteralValue& record, const ExpressionQuad* node) const;

    // ---- The Packed builder's own operations ------------------------------------------------
    // The value an earlier store wrote, seen by a later load: followed through merges by the
    // components the load needs. -2 when there is no producer.
    int32_t ForwardStoredValue(ExpressionQuad* producer, ExpressionQuad* load);
    // r[i] = inner[outer[i]]: `outer` applied to a value already swizzled by `inner`.
    static uint8_t ComposeSwizzles(uint8_t outer, uint8_t inner);
    int32_t SimplifyMerge(ExpressionQuad* node);
    int32_t FoldSwizzleChain(ExpressionQuad* node);
    // The value merged into the old value under the destination's write mask (nothing for a full
    // mask); `value` becomes the merge's result.
    void AddMaskedMerge(const ShaderOperand& destination, LiteralValue& value, const LiteralValue& oldValue,
                        int32_t type);
    // The operand's first selected component moved into x (y, z, w unchanged).
    void AddComponentSelect(const ShaderOperand& operand, LiteralValue& value, int32_t type);
    // Whether a component-wise operation can apply one swizzle to its result instead of one per
    // source; sets the pending swizzle when it can.
    bool SourcesShareSwizzle(const ShaderOperand& a, const ShaderOperand& b);
    // Both sources stand for one value each (select-1, or a one-valued immediate beside one).
    bool AreScalarOperands(const ShaderOperand& a, const ShaderOperand& b) const;
    // The register's old value for the merge of a partial write.
    void LoadDestinationForMerge(const ShaderOperand& destination, LiteralValue& oldValue, int32_t type);

    ConstantFolderPacked folder;

private:
    // A node's Packed view.
    static ExpressionQuadPacked* P(ExpressionQuad* node) { return static_cast<ExpressionQuadPacked*>(node); }
    static const ExpressionQuadPacked* P(const ExpressionQuad* node) {
        return static_cast<const ExpressionQuadPacked*>(node);
    }
    // The operand rule of NodesEquivalent.
    bool OperandsMatch(const LiteralValue& a, const LiteralValue& b, const ExpressionQuad* producerB) const;
    // The producer of a record seen through a store (a store's operand 0 names the node that
    // computed what it stored); the record follows.
    ExpressionQuad* ProducerThroughStore(LiteralValue& record) const;
    // The stored value of a store that a load can take: forwarded through merges, or the stored
    // immediate through the literal table; kCannotForward when neither applies.
    int32_t ForwardFromStore(ExpressionQuad* store, ExpressionQuad* load);
    static constexpr int32_t kNoProducer = -2;
    static constexpr int32_t kCannotForward = -3;

    ExpressionQuadPacked scratchStorage_[kScratchNodes];
};

}  // namespace WGFShaderCompiler
