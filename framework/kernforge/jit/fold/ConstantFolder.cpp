/*
 * Replaces computations on constants in a block's DAG by their results. The walk takes the nodes
 * in schedule order, so a node folded early counts as a constant source for users scheduled after
 * it. For each node it collects the known operand values, offers them to the layout's own rules,
 * and evaluates the node only if those rules decline and every value is known. Indexed accesses
 * have a separate path that rewrites them to name a register directly. Both paths read the
 * declarations set beforehand; without them the direct rewrite is not done.
 */
#include "framework/kernforge/jit/fold/ConstantFolder.h"

#include <new>

#include "framework/kernforge/jit/core/CDeclarations.h"
#include "framework/kernforge/jit/dag/CDAGContainer.h"
#include "framework/kernforge/jit/dag/ConstVal.h"
#include "framework/kernforge/jit/dag/ExpressionQuad.h"
#include "framework/kernforge/jit/encoder/Status.h"
#include "framework/kernforge/jit/fold/FoldArithmetic.h"
#include "framework/kernforge/jit/fold/FoldOperands.h"

namespace WGFShaderCompiler {

using WGFShaderCompilerEncoder::kStatusOutOfMemory;

namespace {

// Kinds the walk never folds: removed nodes, plain loads, resource and sampling operations,
// raw, structured and typed memory accesses and atomics.
bool IsSkippedKind(int32_t kind) {
    return kind == 0 || IsKindIn(kind, 4, 6) || IsKindIn(kind, 19, 21) || IsKindIn(kind, 23, 35) ||
           IsKindIn(kind, 134, 146) || IsKindIn(kind, 148, 156) || kind == 189;
}

}  // namespace

void ConstantFolder::OnNodeVisited(ExpressionQuad*) {}

void ConstantFolder::SetDeclarations(const CDeclarations* value) { declarations = value; }

// Running out of memory leaves this class as kStatusOutOfMemory thrown by value, so callers have
// to catch that and not std::bad_alloc.
std::unique_ptr<ConstVal> ConstantFolder::MakeConstant() const {
    try {
        return NewConstant();
    } catch (const std::bad_alloc&) {
        throw kStatusOutOfMemory;
    }
}

std::unique_ptr<ConstVal> ConstantFolder::MakeClone(const ConstVal& c) const {
    try {
        return c.Clone();
    } catch (const std::bad_alloc&) {
        throw kStatusOutOfMemory;
    }
}

// Missing declarations or a missing layout fall back to the SSE2 level, so the folder also works
// before SetDeclarations. Higher levels are reduced to SSE4.1, as only two builds of the routines
// are told apart.
int32_t ConstantFolder::RoutineLevel() const {
    const CodeLayout* layout = declarations != nullptr ? declarations->GetCodeLayout() : nullptr;
    return layout != nullptr && layout->cpuLevel >= CPU_LEVEL_SSE41 ? CPU_LEVEL_SSE41 : CPU_LEVEL_SSE2;
}

void ConstantFolder::FloatToHalf4(const float* in, uint32_t* out) {
    // The float's bit pattern is passed on, not its numeric value: 1.0f goes in as 0x3F800000 and
    // comes out as 0x3C00.
    for (int i = 0; i < 4; ++i) out[i] = fold::FloatToHalf(std::bit_cast<uint32_t>(in[i]));
}

// The container stays recorded after the walk and is not owned; passing null just clears the
// record.
void ConstantFolder::FoldContainer(CDAGContainer* value) {
    container = value;
    if (container == nullptr) return;
    container->Schedule(false);
    const uint32_t length = container->GetScheduleLength();
    for (uint32_t i = 0; i < length; ++i) FoldNode(container->GetNode(container->GetScheduledNodeId(i)));
}

void ConstantFolder::FoldNode(ExpressionQuad* node) {
    if (node == nullptr || node->IsImmediateLoad() || IsSkippedKind(node->kind)) return;

    std::unique_ptr<ConstVal> constants[4];
    // All four constants are created even for absent operands, because the evaluation below
    // dereferences each of them. One that is never filled keeps the layout's fill pattern.
    for (auto& c : constants) c = MakeConstant();
    // Operands start as known so that an absent one does not block folding; only a source that is
    // not constant clears its flag.
    bool known[4] = {true, true, true, true};
    int32_t dataTypes[4] = {0, 0, 0, 0};

    // Operand 0: known when it has no producer or a constant one.
    if (ExpressionQuad* p = node->operands[0].node; p != nullptr) {
        known[0] = p->IsImmediateLoad();
        // The literal is copied even if the producer is not a constant node, so this value may be
        // used only when known[0] is true.
        constants[0]->SetFromLiteral(p->operands[1].value);
        dataTypes[0] = p->operands[1].value.kind;
    }
    // Sources: an empty record or an immediate is known, a register reference is not; a
    // producer is known when it is a constant node.
    for (int j = 1; j <= 3; ++j) {
        const ExpressionOperand& o = node->operands[j];
        if (o.node == nullptr) {
            int32_t type = 0;
            known[j] = o.value.StoreInto(type, *constants[j]);
            if (known[j]) dataTypes[j] = type;
        } else {
            known[j] = o.node->IsImmediateLoad();
            if (known[j]) {
                int32_t type = 0;
                o.node->operands[1].value.StoreInto(type, *constants[j]);
                dataTypes[j] = type;
            }
        }
    }
    // A node with nothing at all to compute from is not evaluated; one whose only value is an
    // immediate in operand 3 is.
    bool allKnown = true;
    bool anyProducer = false, anyImmediate = false;
    for (int j = 0; j < 4; ++j) anyProducer = anyProducer || node->operands[j].node != nullptr;
    for (int j = 0; j < 3; ++j) anyImmediate = anyImmediate || node->operands[j].value.IsValid();
    // With four empty operands every known flag is still true, so without this test the node would
    // be computed from fill patterns alone.
    if (!anyProducer && !anyImmediate && !node->operands[3].value.IsValid()) allKnown = false;
    allKnown = allKnown && known[0] && known[1] && known[2] && known[3];

    bool inlineFlags[4] = {false, false, false, false};
    ComputeInlineFlags(node, allKnown, known, inlineFlags);
    ConstVal* raw[4] = {constants[0].get(), constants[1].get(), constants[2].get(), constants[3].get()};
    // The layout's rules come before the evaluation and may settle the node themselves, in which
    // case neither evaluation nor inlining follows. They get plain pointers; the constants stay
    // owned here until the function returns.
    bool handled = SimplifyNode(node, allKnown, known, inlineFlags, dataTypes, raw);

    // Tests of conditions and cases are never evaluated.
    if ((node->kind == NODE_CONDITION_TEST || node->kind == NODE_CASE_TEST) && allKnown) {
        // This comes after the layout's rules, which still see the true value of allKnown.
        // Clearing the flag for operand 2 also keeps its producer linked instead of copied in as
        // an immediate.
        allKnown = false;
        inlineFlags[2] = false;
    }
    if (!handled && allKnown) handled = EvaluateNode(node, *constants[0], *constants[1], *constants[2], *constants[3]);
    if (!handled && !keepSourceNodes) {
        for (int j = 0; j < 4; ++j) {
            ExpressionQuad* p = node->operands[j].node;
            // The producer is tested again because the flags come from the layout, and only a
            // constant node has a value to copy.
            if (p != nullptr && inlineFlags[j] && p->IsImmediateLoad()) node->FoldOperandImmediate(j);
        }
    }
}

bool ConstantFolder::FoldIndexedAccess(ExpressionQuad* node, const ConstVal& constant) {
    using fold::IsConstantOperand;
    const ExpressionOperand& index = node->operands[2];
    const ExpressionOperand& extra = node->operands[3];
    if (!IsConstantOperand(index)) return true;
    if (!(fold::IsEmptyOperand(extra) || IsConstantOperand(extra))) return true;
    // False means the address folding has already changed the node, so the result is passed on and
    // the stale operands are not looked at further.
    if (!FoldBufferAddress(node)) return false;

    const int32_t kind = node->kind;
    if (!IsIndexedLoadKind(kind) && !IsIndexedStoreKind(kind)) return true;
    if (node->operands[1].node != nullptr && node->operands[1].node->kind == NODE_BUFFER_ADDRESS) return true;
    // An access through an address has no register to name, so it stays indexed and only its index
    // is written into the node.
    if (node->operands[1].value.kind == LITERAL_ADDRESS) {
        InlineIndexOperand(node, constant);
        return true;
    }

    // The direct register: an x# array of 16-byte registers indexed by byte offset, or a file
    // whose registers are indexed by component. An index outside a declared array (a negative
    // one included) leaves the access indexed.
    if (declarations == nullptr) return true;
    const uint32_t i = fold::ReadOperandComponent(*node, 2, false, true);
    const int32_t a = node->arrayIndex;
    const bool byComponent = a == declarations->GetTempArrayCount();
    const uint32_t reg = byComponent ? i / 4 : i / 16;
    // Byte offset 36 in an array gives register 36 / 16 = 2 and component (36 / 4) % 4 = 1, which
    // is y.
    const uint32_t component = byComponent ? 0 : (i / 4) % 4;
    const bool declaredArray = a >= 0 && a < static_cast<int32_t>(declarations->GetIndexableTempCount());
    const uint32_t limit =
        declaredArray ? static_cast<uint32_t>(declarations->GetIndexableTempSize(a)) : uint32_t{CDeclarations::kMaxRegisters};
    // The index is unsigned, so one test covers both ends: -16 becomes 4294967280, and divided by
    // 16 that is register 268435455, beyond a declared array.
    if (reg >= limit) return true;

    // Indexed by the distance from the first indexed load kind: distance 0 gives kind 4 and
    // distance 4 gives kind 9. The entry at 3 is 0, the kind of a removed node, so the kind test
    // above must not let that distance through.
    static constexpr int32_t kDirect[] = {4, 5, 6, 0, 9, 10, 11};
    node->kind = kDirect[kind - NODE_INDEXED_LOAD_FLOAT];
    // Called while operand 2 still has its producer; the next statement cuts that link.
    if (IsDirectStoreKind(node->kind)) InlineIndexOperand(node, constant);
    node->operands[2].node = nullptr;

    LiteralValue& direct = node->operands[1].value;
    direct.Clear();
    direct.kind = LITERAL_FLOAT;
    direct.tag = LITERAL_TAG_INDEXABLE_TEMP;
    // Operand 1 now holds the flat number of the register component, so the access no longer
    // depends on an index.
    direct.lanes[0] = static_cast<uint32_t>(
        declarations->GetFlatComponentIndex(a, static_cast<int32_t>(reg), static_cast<int32_t>(component)));
    node->FoldComponentOffset();
    // The index is used up in the register number, so operand 2 takes over the value of operand 3.
    node->operands[2].value = node->operands[3].value;
    // Set before the hook runs, so that an override sees the finished direct access.
    node->done = 1;
    OnNodeVisited(node);
    return false;
}

}  // namespace WGFShaderCompiler
