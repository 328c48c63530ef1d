// The constant folder: walks a basic block's DAG container in schedule order and evaluates
// every node whose sources are all compile-time constants, turning it into a constant node; for
// nodes with some constant sources it lets the layout folder (ConstantFolderScalar,
// ConstantFolderPacked) apply identities, and it copies constant sources into their users as
// immediates.
//
// Evaluation never traps and has no undefined behaviour: integer arithmetic is modulo 2^32,
// shifts take their count modulo 32, integer division by zero gives all ones and "idiv" of
// -2147483648 by -1 gives the two's-complement quotient 0x80000000 and remainder 0, and
// float-to-integer conversions follow their saturating rules. The vector-math kinds call the
// same routines as generated code (the runtime-call table), through the call adapters; the
// double routines are those of the compile's CPU level (the SSE4.1 build from level 2 on).
#pragma once

#include <cstdint>
#include <memory>

namespace WGFShaderCompiler {

class CDAGContainer;
class CDeclarations;
class ConstVal;
class ExpressionQuad;

class ConstantFolder {
public:
    ConstantFolder() = default;
    virtual ~ConstantFolder() = default;
    ConstantFolder(const ConstantFolder&) = delete;
    ConstantFolder& operator=(const ConstantFolder&) = delete;

    // Hook for store nodes met by EvaluateNode and for indexed accesses made direct; empty.
    virtual void OnNodeVisited(ExpressionQuad* node);
    // The layout's partial-constant rules; true when the node was handled (changed or settled).
    virtual bool SimplifyNode(ExpressionQuad* node, bool allKnown, const bool* known, bool* inlineFlags,
                              const int32_t* dataTypes, ConstVal* const* constants) = 0;
    // A constant of the layout holding the fill pattern; throws BadAllocation ("bad
    // allocation") when memory runs out.
    virtual std::unique_ptr<ConstVal> NewConstant() const = 0;
    virtual bool CanInlineFrom(const ExpressionQuad* producer) const = 0;
    virtual void InlineIndexOperand(ExpressionQuad* node, const ConstVal& constant) = 0;
    virtual void ComputeInlineFlags(ExpressionQuad* node, bool allKnown, const bool* known,
                                    bool* inlineFlags) = 0;
    // Both return false when they changed the node.
    virtual bool FoldBufferLoad(ExpressionQuad* node) = 0;
    virtual bool FoldBufferAddress(ExpressionQuad* node) = 0;
    // Schedules the container without pruning and folds its nodes in schedule order.
    virtual void FoldContainer(CDAGContainer* container);
    virtual void SetDeclarations(const CDeclarations* value);

    // The per-node steps for one node; null, constant and skipped nodes are left alone.
    void FoldNode(ExpressionQuad* node);
    // Computes the node from the constants of its operands 0-3 and, where its kind has a rule,
    // makes it a constant node. False for stores and for kinds 0, 119 and 120. The caller keeps
    // the constants.
    bool EvaluateNode(ExpressionQuad* node, const ConstVal& c0, const ConstVal& c1, const ConstVal& c2,
                      const ConstVal& c3);
    // Turns an indexed access with a constant index into a direct one; false when it changed
    // the node. `constant` is the value of operand 2.
    bool FoldIndexedAccess(ExpressionQuad* node, const ConstVal& constant);

    // Tests on the bits of a single-precision (or double-precision) value.
    static bool IsFloatNaN(uint32_t bits) { return (bits & 0x7F800000u) == 0x7F800000u && (bits & 0x007FFFFFu) != 0; }
    static bool IsFloatInfinity(uint32_t bits) { return (bits & 0x7FFFFFFFu) == 0x7F800000u; }
    static bool IsFloatZero(uint32_t bits) { return (bits & 0x7FFFFFFFu) == 0; }
    static bool IsFloatDenormalOrZero(uint32_t bits) { return (bits & 0x7FFFFFFFu) < 0x00800000u; }
    static bool IsDoubleNaN(uint64_t bits) {
        return (bits & 0x7FF0000000000000ull) == 0x7FF0000000000000ull && (bits & 0x000FFFFFFFFFFFFFull) != 0;
    }
    // Four floats to four halves, each in the low 16 bits of its lane ("f32tof16").
    static void FloatToHalf4(const float* in, uint32_t* out);

    // The container folded last (not owned), the shader's declarations (not owned), and whether
    // constant producers stay linked (true) or are copied into their users as immediates.
    CDAGContainer* container = nullptr;
    const CDeclarations* declarations = nullptr;
    bool keepSourceNodes = true;

protected:
    // The CPU level whose double routines evaluate the vector-math kinds: 1 (SSE2 build) unless
    // the declarations' layout says 2 or 3.
    int32_t RoutineLevel() const;

private:
    std::unique_ptr<ConstVal> MakeConstant() const;
    std::unique_ptr<ConstVal> MakeClone(const ConstVal& c) const;
};

}  // namespace WGFShaderCompiler
