// The DAG container of the Packed layout: ExpressionQuadPacked nodes by value in chunks that
// every Reset frees, and the refinement of which components of each node's value are needed.
#pragma once

#include "framework/kernforge/jit/dag/CDAGContainer.h"
#include "framework/kernforge/jit/dag/ExpressionQuadPacked.h"
#include "framework/kernforge/jit/dag/NodeChunks.h"

namespace WGFShaderCompiler {

// The passes of RefineComponentMasks, one flag per call.
enum MaskPass : uint32_t {
    MASK_PASS_INITIALIZE = 1,
    MASK_PASS_PROPAGATE = 2,
    MASK_PASS_REWIRE_MERGES = 4,
    MASK_PASS_BYPASS_MERGES = 8,
};

class CDAGContainerPacked final : public CDAGContainer {
public:
    CDAGContainerPacked() = default;
    ~CDAGContainerPacked() override = default;

    void Reset() override;
    // One pass over the node and what it reaches; an explicit stack keeps long dependency
    // chains off the machine stack.
    void PropagateComponentMasks(ExpressionQuad* node, uint32_t flags) override;
    // Runs one pass (flags 1, 2, 4 or 8) from every root of the block.
    void RefineComponentMasks(uint32_t flags) override;
    void GrowNodeStorage() override;
    ExpressionQuad* GetNode(uint32_t index) const override { return nodes_.At(index); }
    ExpressionQuad* AddNode(ExpressionQuad* node, uint32_t component) override;
    void RecordLocalUseDef(ExpressionQuad* node, uint32_t component) override;
    void ReserveNode() override;

    uint32_t GetNodeCapacity() const { return nodes_.Capacity(); }
    uint32_t GetNodeChunkCount() const { return nodes_.ChunkCount(); }

    // A producer's masks from before an update, to see whether the update changed them.
    uint8_t savedComponentMask = 0;
    uint8_t savedUnneededMask = 0;

private:
    NodeChunks<ExpressionQuadPacked> nodes_;
};

}  // namespace WGFShaderCompiler
