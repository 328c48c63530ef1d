// The DAG builder of the Scalar layout (code type 0), and through CDAGBuilderSOA of the SOA
// layout (code type 2): every component of a register is a value of its own and one node
// computes one component, so a four-component instruction becomes up to four nodes. Equal
// values are built once (value numbering over the block's nodes, literal loads shared by bit
// pattern, a stored value forwarded to later loads of the same component), register accesses
// are ordered and dead stores dropped; OptimizeBlock hoists negations out of products and
// quotients (compile flag 0x10000) and folds constants (0x20).
//
// The per-component tables are sized from the declarations' temp count at every Reset and hold
// 32-bit node indices, so no temp count or block size wraps them.
#pragma once

#include <vector>

#include "framework/kernforge/jit/builder/CDAGBuilder.h"
#include "framework/kernforge/jit/dag/ExpressionQuadScalar.h"
#include "framework/kernforge/jit/fold/ConstantFolderScalar.h"

namespace WGFShaderCompiler {

class CDAGBuilderScalar : public CDAGBuilder {
public:
    CDAGBuilderScalar();
    ~CDAGBuilderScalar() override;

    void Reset(bool resetIdentifiers) override;
    void SetDeclarations(const CDeclarations* value) override;
    void RebuildDAG(CDAGContainer* target) override;
    void OptimizeBlock(CBasicBlock* block) override;
    void TranslateInstruction(const DovrShaderInstruction& instruction) override;
    int32_t AddNode(ExpressionQuad* node) override;
    void AddComponentNode(ExpressionQuad* node, uint8_t mask, int32_t component) override;

    // Negation hoisting: a negated operand of a product or quotient moves after it when another
    // node already computes the product of the plain operand.
    void HoistNegations(CDAGContainer* target);
    bool TryHoistNegation(ExpressionQuad* node);
    bool NegationHoistPays(ExpressionQuad* node, int32_t operand, int32_t kind);
    void InsertNegationAfter(ExpressionQuad* node, int32_t kind);
    uint32_t InsertNodeReturningIndex(ExpressionQuad* node);
    void FoldDoubleNegation(ExpressionQuad* node);
    static bool IsNegationHoistKind(int32_t kind) { return kind == 40 || kind == 42 || kind == 83; }
    static bool IsCommutativeProduct(int32_t kind) { return kind == 40 || kind == 83 || kind == 86; }
    static bool IsIntegerNegationDomain(const ExpressionQuad* node);

    // Value numbering and register ordering: each returns the representative of an existing
    // value equal to the node's result, or -1.
    int32_t FindEquivalentNode(ExpressionQuad* node);
    int32_t FindEquivalentLiteralLoad(ExpressionQuad* node);
    int32_t OrderRegisterAccess(ExpressionQuad* node);
    int32_t OrderIndexedAccess(ExpressionQuad* node);
    class AccessCandidates;
    bool NodesEquivalent(const ExpressionQuad* a, const ExpressionQuad* b) const;
    bool OperandMatchesNode(const LiteralValue& record, const ExpressionQuad* node) const;

    // Layout operations.
    void LoadLiteral(const uint32_t* words, LiteralValue* values, int32_t type, bool allComponents) override;
    void LoadRegister(const ShaderOperand& operand, LiteralValue* values, int32_t type, int32_t location,
                      int32_t indexPosition) override;
    void LoadIndexedRegister(const ShaderOperand& operand, LiteralValue* values, const LiteralValue* arrayValue,
                             const LiteralValue& index, int32_t type, int32_t dimension) override;
    void StoreIndexedRegister(const ShaderOperand& operand, const LiteralValue* values,
                              const LiteralValue* arrayValue, const LiteralValue& index, int32_t type,
                              int32_t dimension) override;
    void Saturate(LiteralValue* values, int32_t type) override;
    void PrepareMaskedStore(const ShaderOperand& destination, bool keepSwizzle, LiteralValue* values,
                            int32_t type, const LiteralValue* oldValues) override;
    void CopyResultValues(LiteralValue* results, const LiteralValue* lanes, uint8_t mask) override;
    void ApplySwizzle(LiteralValue*, int32_t) override {}
    int32_t GetIndexRegisterComponent(uint32_t select) const override { return select < 4 ? static_cast<int32_t>(select) : 0; }
    uint8_t GetSelectMask(const ShaderOperand&) const override { return 0; }
    uint8_t GetIndexComponentMask(const ShaderOperand&, int32_t) const override { return 0; }
    int32_t GetRelativeIndexKind(bool) const override { return 59; }
    int32_t GetIndexOffsetKind(bool) const override { return 82; }
    int32_t GetIndexShiftKind() const override { return 65; }
    void MakeShiftedLiteral(LiteralValue& record, uint32_t value, uint32_t shift) const override;
    void SelectConditionComponent(const ShaderOperand&) override { ActivateAllComponents(); }
    void AddResourceResult(LiteralValue* results, const ExpressionQuad* resourceNode,
                           const ShaderOperand* swizzleOperand, int32_t type) override;
    void AddDotProduct(LiteralValue* results, const LiteralValue* first, const LiteralValue* second,
                       int32_t type, int32_t count) override;
    void BuildResinfo(const DovrShaderInstruction& instruction) override;
    void BuildSampleinfo(const DovrShaderInstruction& instruction) override;
    void BuildSamplepos(const DovrShaderInstruction& instruction) override;
    // The record becomes a float (type 1) or integer (type 2) literal of the value; other types
    // leave it as it is.
    virtual void MakeTypedLiteral(LiteralValue& record, uint32_t value, int32_t type) const;

    ConstantFolderScalar folder;
    // Per flat temp component (register x 4 + component): the block's latest load and store
    // node, kNone for none, and whether that access was 64 bits wide.
    std::vector<uint32_t> lastComponentLoad;
    std::vector<uint32_t> lastComponentStore;
    std::vector<uint8_t> lastLoadWide;
    std::vector<uint8_t> lastStoreWide;
    // The components the tables above record an access of (some more than once), for Reset.
    std::vector<uint32_t> recordedComponents;

private:
    struct RegisterAccess;
    int32_t OrderTableAccess(ExpressionQuad* node, const RegisterAccess& access);
    int32_t OrderScannedAccess(ExpressionQuad* node, const RegisterAccess& access);
    // The stored literal becomes the load's operand; the literal table decides.
    int32_t ForwardLiteral(ExpressionQuad* load, const LiteralValue& literal);
    bool OperandsMatch(const LiteralValue& a, const LiteralValue& b, const ExpressionQuad* producerB) const;
    bool SameIndexedElement(const ExpressionQuad* a, const ExpressionQuad* b) const;
    bool SameIndexedArray(const ExpressionQuad* a, const ExpressionQuad* b) const;
    // The operands of `user` that read `from` read `to` instead; `to` gains them as users.
    static void MoveUser(ExpressionQuad* user, ExpressionQuad* from, ExpressionQuad* to);
    // The node reads the input of the negation at operand `slot` directly.
    static void BypassNegation(ExpressionQuad* node, int32_t slot);

    ExpressionQuadScalar scratchStorage_[kScratchNodes];
};

}  // namespace WGFShaderCompiler
