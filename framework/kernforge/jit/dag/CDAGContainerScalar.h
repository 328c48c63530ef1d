// The DAG container of the Scalar and SOA layouts: ExpressionQuadScalar nodes by value in
// chunks that are reused in place after every Reset.
#pragma once

#include "framework/kernforge/jit/dag/CDAGContainer.h"
#include "framework/kernforge/jit/dag/ExpressionQuadScalar.h"
#include "framework/kernforge/jit/dag/NodeChunks.h"

namespace WGFShaderCompiler {

class CDAGContainerScalar final : public CDAGContainer {
public:
    CDAGContainerScalar() = default;
    ~CDAGContainerScalar() override = default;

    // Sizes the storage for five nodes per instruction of the block plus the nodes it holds.
    void GrowNodeStorage() override;
    ExpressionQuad* GetNode(uint32_t index) const override { return nodes_.At(index); }
    ExpressionQuad* AddNode(ExpressionQuad* node, uint32_t component) override;
    // Temp reads (MarkUsed, MarkArrayUsed for a computed index) and plain temp writes.
    void RecordLocalUseDef(ExpressionQuad* node, uint32_t component) override;
    void ReserveNode() override;

    uint32_t GetNodeCapacity() const { return nodes_.Capacity(); }
    uint32_t GetNodeChunkCount() const { return nodes_.ChunkCount(); }

private:
    NodeChunks<ExpressionQuadScalar> nodes_;
};

}  // namespace WGFShaderCompiler
