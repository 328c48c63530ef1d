/*
 * Stores a block's DAG nodes by value and notes which temps the block reads and writes. AddNode
 * does not grow the storage itself, so ReserveNode has to run first. Each stored node then goes
 * through RecordLocalUseDef, which updates localLiveness.
 */
#include "framework/kernforge/jit/dag/CDAGContainerScalar.h"

#include "framework/kernforge/jit/core/CDeclarations.h"
#include "framework/kernforge/jit/dag/CBasicBlock.h"

namespace WGFShaderCompiler {

void CDAGContainerScalar::GrowNodeStorage() {
    // The division truncates to the index of the last chunk wanted: an estimate of 2.5 chunks
    // gives 2, so three chunks are ensured.
    const uint32_t needed = (block->instructionCount * 5 + nodeCount) / kChunkSize;
    if (needed < nodes_.ChunkCount()) return;
    nodes_.GrowTo(needed + 1);
}

void CDAGContainerScalar::ReserveNode() {
    if (nodeCount + 1 >= nodes_.Capacity()) GrowNodeStorage();
}

ExpressionQuad* CDAGContainerScalar::AddNode(ExpressionQuad* node, uint32_t component) {
    // Set before the copy so that both nodes carry the id, which is also the index GetNode takes.
    node->id = static_cast<int32_t>(nodeCount);
    ExpressionQuadScalar* entry = nodes_.At(nodeCount);
    *entry = *static_cast<ExpressionQuadScalar*>(node);
    ++nodeCount;
    RecordLocalUseDef(entry, component);
    return entry;
}

void CDAGContainerScalar::RecordLocalUseDef(ExpressionQuad* node, uint32_t component) {
    const CDeclarations* decl = localLiveness.declarations;
    // The this-pointer and interface files are not temps.
    if (node->arrayIndex == static_cast<int32_t>(decl->GetIndexableTempCount()) ||
        node->arrayIndex == decl->GetTempArrayCount())
        return;
    // The load and store kinds tested below all lie under 64.
    if (node->kind >= 64) return;
    const LiteralValue& reg = node->operands[1].value;
    const bool temp = reg.tag == LITERAL_TAG_TEMP || reg.tag == LITERAL_TAG_INDEXABLE_TEMP;
    if (IsIndexedLoadKind(node->kind) && reg.kind == LITERAL_NONE)
        localLiveness.MarkArrayUsed(*node, component);
    else if (IsDirectLoadKind(node->kind) && temp)
        localLiveness.MarkUsed(reg.lanes[0]);
    else if (IsDirectStoreKind(node->kind) && temp)
        localLiveness.MarkDefined(reg.lanes[0]);
}

}  // namespace WGFShaderCompiler
