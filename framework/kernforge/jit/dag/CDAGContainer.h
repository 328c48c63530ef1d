// The store of one basic block's expression DAG: it keeps the block's nodes in insertion order
// (the node id is the insertion index), schedules them from the root kinds, drops dead stores
// and nodes, rebuilds the memory-successor lists, and computes the block's per-component
// summaries: local uses and definitions, varying and uniform writes, needed uses and
// definitions. Node storage comes from the layout classes (CDAGContainerScalar,
// CDAGContainerPacked).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "framework/kernforge/jit/dag/BlockLiveness.h"
#include "framework/kernforge/jit/dag/CStack.h"
#include "framework/kernforge/jit/dag/ExpressionQuad.h"

namespace WGFShaderCompiler {

class CBasicBlock;
class CDeclarations;

class CDAGContainer {
public:
    static constexpr uint32_t kChunkSize = 16;

    CDAGContainer(const CDAGContainer&) = delete;
    CDAGContainer& operator=(const CDAGContainer&) = delete;
    virtual ~CDAGContainer();

    // Empties the container: no nodes, no schedule, the six sets clear. Schedule chunks stay.
    virtual void Reset();
    virtual int32_t GetNodeId(const ExpressionQuad* node) const { return node->id; }
    virtual uint32_t GetNodeCount() const { return nodeCount; }
    // Binds the owning block and the declarations and sizes the three records for
    // tempCount x 4 components plus 4 spare bits; then Reset.
    virtual void Initialize(const CDeclarations* declarations, CBasicBlock* owner,
                            int32_t tempCount);
    // Clears every node's `done` flag.
    virtual void ClearScheduleMarks();
    virtual const BitSet& GetLocalUseSet() const { return localLiveness.used; }
    virtual const BitSet& GetLocalDefSet() const { return localLiveness.defined; }
    virtual const BitSet& GetUniformWriteSet() const { return varyingWrites.used; }
    virtual const BitSet& GetVaryingWriteSet() const { return varyingWrites.defined; }
    virtual const BitSet& GetNeededUseSet() const { return neededLiveness.used; }
    virtual const BitSet& GetNeededDefSet() const { return neededLiveness.defined; }
    // Entry i of the schedule (i below GetScheduleLength).
    virtual uint32_t GetScheduledNodeId(uint32_t i) const;
    virtual uint32_t GetScheduleLength() const { return scheduleLength; }
    virtual void RebuildSuccessorLists();
    virtual void ComputeVaryingWrites();
    virtual void PropagateVarying(ExpressionQuad* node);
    virtual void RecordVaryingWrite(ExpressionQuad* node);
    virtual void ComputeNeededUseDef();
    // Marks what the node needs, depth first on an explicit stack, and records the needed
    // reads and writes. Leaves `done` set on what it visited; its caller clears it.
    virtual void MarkNeeded(ExpressionQuad* node);
    virtual void RecordNeededUseDef(ExpressionQuad* node);
    // Drops the nodes nothing uses (a cascade, from the last id down) and schedules afresh.
    virtual void RemoveDeadNodes();
    virtual void PropagateComponentMasks(ExpressionQuad* node, uint32_t flags);
    virtual void RefineComponentMasks(uint32_t flags);
    virtual void GrowNodeStorage() = 0;
    virtual ExpressionQuad* GetNode(uint32_t index) const = 0;
    // Copies `node` into the container under the next id (also written into `node`) and
    // records its temp reads and writes; returns the stored node.
    virtual ExpressionQuad* AddNode(ExpressionQuad* node, uint32_t component) = 0;
    virtual void RecordLocalUseDef(ExpressionQuad* node, uint32_t component) = 0;
    // Makes room for one more node; builders call it before every AddNode.
    virtual void ReserveNode() = 0;

    // Orders every node that a root needs, after everything it needs; with `prune`, also drops
    // dead followers and removed list entries on the way.
    void Schedule(bool prune);

    CBasicBlock* GetBlock() const { return block; }
    uint32_t GetScheduleCapacity() const { return static_cast<uint32_t>(scheduleCapacity); }
    uint32_t GetScheduleChunkCount() const { return scheduleChunkCount; }

protected:
    CDAGContainer() = default;

    // Pops and schedules from the stack until it is empty (the pruning form of the walk).
    void DrainScheduleStack(CStack<ExpressionQuad*>& stack);
    void DrainWithoutPruning(CStack<ExpressionQuad*>& stack);
    void AppendToSchedule(uint32_t id);
    // The followers step of a popped node: pushes what must come right after it.
    void PushFollowers(CStack<ExpressionQuad*>& stack, ExpressionQuad* node);
    // Pushes what the node needs: memory predecessors, operand producers (last first), order
    // predecessors.
    void PushPredecessors(CStack<ExpressionQuad*>& stack, ExpressionQuad* node);
    // A store the block does not keep: not live-out, removable, no followers.
    bool IsDeadStore(ExpressionQuad* node) const;
    bool IsDroppableFollower(ExpressionQuad* node) const;

    CBasicBlock* block = nullptr;
    BlockLiveness localLiveness;
    BlockLiveness varyingWrites;
    BlockLiveness neededLiveness;
    uint32_t nodeCount = 0;
    std::vector<std::unique_ptr<uint32_t[]>> schedule;
    int32_t scheduleCapacity = 0;
    uint32_t scheduleChunkCount = 0;
    uint32_t scheduleLength = 0;
};

}  // namespace WGFShaderCompiler
