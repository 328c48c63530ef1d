// A block of each layout with its folder, and builders of constant nodes, for the folder tests.
#pragma once

#include <gtest/gtest.h>

#include <bit>
#include <memory>

#include "framework/kernforge/jit/dag/CBasicBlock.h"
#include "framework/kernforge/jit/dag/CDAGContainerPacked.h"
#include "framework/kernforge/jit/dag/CDAGContainerScalar.h"
#include "framework/kernforge/jit/dag/tests/DagTestSupport.h"
#include "framework/kernforge/jit/fold/ConstantFolderPacked.h"
#include "framework/kernforge/jit/fold/ConstantFolderScalar.h"

namespace foldtest {

using namespace dagtest;

// The fixture gives a test an empty block of either layout, a builder for its nodes and the
// matching folder. A test builds constants, unknown loads and operations, anchors the results with
// Keep, runs Fold, and then inspects the same node pointers, since the folder rewrites nodes in
// place. The layout structs supply the types, so one test body serves both layouts.
inline uint32_t FB(float f) { return std::bit_cast<uint32_t>(f); }

struct ScalarLayout {
    using Folder = ConstantFolderScalar;
    using Block = CBasicBlockScalar;
    using Node = ExpressionQuadScalar;
    static constexpr bool kPacked = false;
};

struct PackedLayout {
    using Folder = ConstantFolderPacked;
    using Block = CBasicBlockPacked;
    using Node = ExpressionQuadPacked;
    static constexpr bool kPacked = true;
};

template <class Layout>
class FoldFixture : public ::testing::Test {
protected:
    using Node = typename Layout::Node;

    void SetUp() override { Make({4}); }
    // Starts over with new declarations, block and builder, so one test can run several cases.
    // Node pointers from before the call belong to the former block and must not be used
    // afterwards. The folder object stays and is pointed at the new declarations.
    void Make(std::initializer_list<int32_t> arrays) {
        decl = MakeDeclarations(SHADER_TYPE_PIXEL, 8, arrays);
        block = std::make_unique<typename Layout::Block>(decl.get(), 1, decl->GetRegisterCount());
        block->instructionCount = 8;
        builder = std::make_unique<DagBuilder<Node>>(*block->container);
        folder.SetDeclarations(decl.get());
    }
    CDAGContainer& Container() { return *block->container; }
    DagBuilder<Node>& B() { return *builder; }

    // A constant node of `type` holding `value` (in all four lanes in the Packed layout).
    Node* Const(uint32_t value, int32_t type = LITERAL_INTEGER) {
        const uint32_t lanes[4] = {value, value, value, value};
        return ConstLanes(lanes, type);
    }
    // The Scalar layout reads only lanes[0]; differing lanes matter only when Packed.
    Node* ConstLanes(const uint32_t* lanes, int32_t type = LITERAL_INTEGER) {
        Node n;
        n.kind = type == LITERAL_FLOAT ? 4 : type == LITERAL_DOUBLE ? 5 : 6;
        // A fresh identifier for each constant keeps two constants of equal value distinct.
        n.operands[0].value = Identifier(next_++, type);
        if (Layout::kPacked) {
            n.operands[1].value.Set(lanes, type);
            n.SetMask(15);
        } else if (type == LITERAL_FLOAT) {
            n.operands[1].value.SetFloat(lanes[0]);
        } else {
            n.operands[1].value.SetInteger(lanes[0]);
        }
        return B().Add(n);
    }
    Node* ConstFloat(float f) { return Const(FB(f), LITERAL_FLOAT); }
    // A load whose value the folder cannot know.
    Node* Unknown(uint32_t flat = 0) {
        Node* n = B().Load(flat);
        n->SetMask(15);
        return n;
    }
    // In the Packed layout every source that has a node gets a full mask as well, so all four
    // lanes are read; operands without a node keep theirs.
    Node* Op(int32_t kind, std::initializer_list<ExpressionQuad*> producers) {
        Node* n = B().Op(kind, producers, Layout::kPacked ? 15 : 0);
        if (Layout::kPacked)
            for (int j = 1; j <= 3; ++j)
                if (n->operands[j].node != nullptr) n->operands[j].mask = 15;
        return n;
    }
    // A store of the value into r7 that the block keeps (all four components in the Packed layout).
    Node* Keep(ExpressionQuad* value) {
        // Four components per register make 4 * 7 the flat index of r7.x. The stored value sits in
        // operand 0, where tests look to see what a dropped node was replaced by.
        Node* s = B().Store(value, 4 * 7);
        s->SetMask(15);
        return s;
    }
    // With keep true a constant source remains a node; with false its value may be written into
    // the operand that used it, and the link to the node is removed.
    void Fold(bool keep = true) {
        folder.keepSourceNodes = keep;
        folder.FoldContainer(&Container());
    }
    // Slot 1 is where a constant node holds its value; pass slot 2 or 3 to read a literal embedded
    // in an operation.
    static uint32_t Value(const ExpressionQuad* n, int slot = 1, int lane = 0) {
        return n->operands[slot].value.lanes[lane];
    }

    // Declared ahead of the block, which is built from a pointer to it, so it is destroyed after
    // the block.
    std::unique_ptr<CDeclarations> decl;
    std::unique_ptr<typename Layout::Block> block;
    std::unique_ptr<DagBuilder<Node>> builder;
    typename Layout::Folder folder;
    // Starts above the identifiers 800 and 900 that the layout tests assign by hand; Make does not
    // reset it.
    uint32_t next_ = 1000;
};

}  // namespace foldtest
