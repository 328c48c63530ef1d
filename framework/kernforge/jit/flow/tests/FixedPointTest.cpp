// The flow graph's fixed points step only the blocks whose inputs changed. Here they are checked
// against the walks that start again at their first (or last) block after every change: the
// liveness walk over plain per-block sets, and the whole processing (liveness, optimisation, the
// SOA varying analysis with its propagation, mask slots and pixel liveness) with the blocks' own
// steps on a second graph of the same program. Both must give the same sets and flags on runs of
// diamonds (if/else), loops around some of them and ifs nested in one another.
#include <gtest/gtest.h>

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "framework/kernforge/jit/flow/tests/FlowTestSupport.h"

using namespace flowtest;

namespace {

using Bits = std::vector<bool>;

// Every bit the set's words hold.
Bits ToBits(const BitSet& s) {
    Bits bits(size_t{s.WordCount()} * 32);
    for (size_t b = 0; b < bits.size(); ++b) bits[b] = s.Test(static_cast<int64_t>(b));
    return bits;
}

// n if/else diamonds one after the other on temps 1-3, which take the input. Without `varying`
// every test reads r0, which holds the same in every lane; with it, diamond k tests the input
// (even k) or the temp it writes. With `loops`, every seventh diamond runs in a loop that a test
// leaves, and every fifth holds a further diamond in its true branch.
std::vector<DovrShaderInstruction> Diamonds(int n, bool varying, bool loops) {
    std::vector<DovrShaderInstruction> p;
    const auto mov = [](int to, int from, int32_t fromType = OPERAND_TYPE_TEMP) {
        return Ins(OPCODE_MOV, {Dst(OPERAND_TYPE_TEMP, to), Src(fromType, from)});
    };
    p.push_back(mov(1, 0, OPERAND_TYPE_INPUT));
    for (int k = 0; k < n; ++k) {
        const bool looped = loops && k % 7 == 3;
        if (looped) p.push_back(Op(OPCODE_LOOP));
        p.push_back(Conditional(OPCODE_IF, varying && k % 2 == 0, varying ? k % 3 + 1 : 0));
        p.push_back(mov(k % 3 + 1, (k + 1) % 3 + 1));
        if (loops && k % 5 == 1) {
            p.push_back(Conditional(OPCODE_IF, false, varying ? 2 : 0));
            p.push_back(mov(3, 1));
            p.push_back(Op(kEndif));
        }
        p.push_back(Op(OPCODE_ELSE));
        p.push_back(mov((k + 2) % 3 + 1, 0, OPERAND_TYPE_INPUT));
        p.push_back(Op(kEndif));
        if (looped) {
            p.push_back(Conditional(OPCODE_BREAKC, false, varying ? 1 : 0));
            p.push_back(Op(OPCODE_ENDLOOP));
        }
    }
    p.push_back(Ins(OPCODE_MOV, {Dst(OPERAND_TYPE_OUTPUT, 0), Src(OPERAND_TYPE_TEMP, 1)}));
    p.push_back(Op(OPCODE_RET));
    return p;
}

struct ProgramCase {
    const char* what;
    int diamonds;
    bool varying;
    bool loops;
};

const ProgramCase kPrograms[] = {
    {"a chain of diamonds", 60, false, false},
    {"a chain of diamonds on the input", 60, true, false},
    {"diamonds in loops and nested", 60, false, true},
    {"diamonds in loops and nested, on the input", 60, true, true},
};

class FixedPoints : public FlowFixture {
protected:
    std::vector<CBasicBlock*> Blocks() const { return Chain(); }

    // The liveness walk: from the last block backwards, starting again at the last block after
    // every change of a live-in set, over plain sets from the blocks' own reads and writes and
    // the live-in sets they hold now. Gives every block's live-in and live-out.
    void ReferenceLiveness(std::vector<Bits>& in, std::vector<Bits>& out) const {
        const std::vector<CBasicBlock*> blocks = Blocks();
        std::map<const CBasicBlock*, size_t> position;
        for (size_t i = 0; i < blocks.size(); ++i) position[blocks[i]] = i;
        in.clear();
        out.assign(blocks.size(), Bits());
        std::vector<Bits> use, def;
        for (CBasicBlock* b : blocks) {
            in.push_back(ToBits(b->liveIn));
            use.push_back(ToBits(b->container->GetLocalUseSet()));
            def.push_back(ToBits(b->container->GetLocalDefSet()));
        }
        size_t i = blocks.size();
        while (i-- > 0) {
            Bits o(in[i].size(), false);
            for (CBasicBlock* s : blocks[i]->Successors())
                for (size_t bit = 0; bit < o.size(); ++bit) o[bit] = o[bit] || in[position.at(s)][bit];
            Bits next(o.size());
            for (size_t bit = 0; bit < o.size(); ++bit) next[bit] = use[i][bit] || (o[bit] && !def[i][bit]);
            out[i] = o;
            if (next != in[i]) {
                in[i] = next;
                i = blocks.size();
            }
        }
    }

    void ExpectLivenessAsReference(const char* start) {
        SCOPED_TRACE(start);
        std::vector<Bits> in, out;
        ReferenceLiveness(in, out);
        graph->ComputeLivenessFixedPoint();
        const std::vector<CBasicBlock*> blocks = Blocks();
        for (size_t i = 0; i < blocks.size(); ++i) {
            EXPECT_EQ(ToBits(blocks[i]->liveIn), in[i]) << "live-in of block " << Name(blocks[i]);
            EXPECT_EQ(ToBits(blocks[i]->liveOut), out[i]) << "live-out of block " << Name(blocks[i]);
        }
    }
};

TEST_F(FixedPoints, LivenessIsTheFixedPointOfTheRestartingWalk) {
    for (const ProgramCase& c : kPrograms) {
        SCOPED_TRACE(c.what);
        Setup(CODE_TYPE_SCALAR);
        Build(Diamonds(c.diamonds, c.varying, c.loops));
        graph->ProcessBlocks();
        // From clear sets (the first liveness of a compile), from the sets of the last one (the
        // later ones), and from sets with stray bits (a cycle may keep what it starts with: the
        // walk's order decides which).
        for (CBasicBlock* b : Blocks()) b->liveIn.Clear();
        ExpectLivenessAsReference("from clear sets");
        ExpectLivenessAsReference("from the last fixed point");
        int k = 0;
        for (CBasicBlock* b : Blocks())
            if (++k % 3 == 0) b->liveIn.Set(static_cast<int64_t>(k % static_cast<int>(b->liveIn.BitCount())));
        ExpectLivenessAsReference("from stray bits");
    }
}

// CFlowGraph::ProcessBlocks for the SOA layout with the walks that start again after every change,
// through the blocks' own steps and the graph's own propagation.
void ReferenceProcessing(CFlowGraph& g) {
    const auto blocks = [&] {
        std::vector<CBasicBlock*> out;
        for (CBasicBlock* b = g.firstBlock; b != nullptr; b = b->next) out.push_back(b);
        return out;
    }();
    const auto phase = [&](const CBasicBlock* b) { g.declarations->SetCurrentPhase(static_cast<uint32_t>(b->phase)); };
    const auto liveness = [&] {
        for (CBasicBlock* b = g.lastBlock; b != nullptr;) {
            phase(b);
            b = b->UpdateLiveness() ? g.lastBlock : b->previous;
        }
    };
    g.currentBuilder = &g.soaBuilder;
    for (CBasicBlock* b : blocks) {
        phase(b);
        g.currentBuilder->BuildBlock(b);
    }
    liveness();
    for (int round = 0; round < 2; ++round) {
        for (CBasicBlock* b : blocks) {  // the programs hold no subroutine label
            phase(b);
            g.currentBuilder->OptimizeBlock(b);
        }
        liveness();
    }
    g.AssignBlockKinds();
    for (CBasicBlock* b : blocks) {
        b->varyingInAccumulator.Clear();
        b->varyingOut.Clear();
        b->varyingInputChanged = 0;
        b->flowScratch = 0;
    }
    std::vector<CBasicBlock*> touched;
    for (;;) {
        for (CBasicBlock* b = g.firstBlock; b != nullptr;) {
            const bool skip = b->flowScratch != 0 &&
                              (b->varyingInputChanged == 0 || b->varyingInAccumulator.SameAs(b->varyingIn));
            if (skip) {
                b = b->next;
                continue;
            }
            phase(b);
            const bool changed = b->UpdateVariance();
            b->flowScratch = 1;
            b = changed ? g.firstBlock : b->next;
        }
        bool again = false;
        for (CBasicBlock* b = g.firstBlock; b != nullptr && !again; b = b->next)
            if (b->varyingBranch != 0) again = g.PropagateDivergence(b, touched);
        if (!again) break;
    }
    g.AssignMaskSlots();
    for (CBasicBlock* b = g.firstBlock; b != nullptr;) {
        phase(b);
        b = b->UpdateNeededLiveness() ? g.firstBlock : b->next;
    }
}

// What a block holds after the processing, for comparison.
struct BlockState {
    std::vector<Bits> sets;
    std::vector<int32_t> values;
    bool operator==(const BlockState&) const = default;
};

BlockState StateOf(const CBasicBlock& b) {
    BlockState s;
    for (const BitSet* set : {&b.liveIn, &b.liveOut, &b.varyingIn, &b.varyingInAccumulator, &b.varyingOut,
                              &b.neededIn, &b.neededOut})
        s.sets.push_back(ToBits(*set));
    s.values = {b.divergent,  b.varyingBranch, b.maskSlot,     b.defaultSlot,   b.switchMaskTop,       b.hasDefault,
                b.loopMaskTop, b.ifMaskTop,    b.returnMaskTop, static_cast<int32_t>(b.kind), b.hasDivergentContinue};
    return s;
}

TEST_F(FixedPoints, SoaProcessingGivesWhatTheRestartingWalksGive) {
    for (const ProgramCase& c : kPrograms) {
        SCOPED_TRACE(c.what);
        const std::vector<DovrShaderInstruction> p = Diamonds(c.diamonds, c.varying, c.loops);
        Setup(CODE_TYPE_SOA);
        Build(p);
        ReferenceProcessing(*graph);
        std::vector<BlockState> expected;
        for (CBasicBlock* b : Blocks()) expected.push_back(StateOf(*b));
        const int32_t flags[] = {generator->layoutFlag1, generator->layoutFlag2};

        Setup(CODE_TYPE_SOA);
        Build(p);
        graph->ProcessBlocks();
        const std::vector<CBasicBlock*> blocks = Blocks();
        ASSERT_EQ(blocks.size(), expected.size());
        int divergent = 0;
        for (size_t i = 0; i < blocks.size(); ++i) {
            EXPECT_TRUE(StateOf(*blocks[i]) == expected[i]) << "block " << Name(blocks[i]);
            divergent += blocks[i]->divergent;
        }
        EXPECT_EQ(generator->layoutFlag1, flags[0]);
        EXPECT_EQ(generator->layoutFlag2, flags[1]);
        // The programs on the input diverge, the others do not.
        EXPECT_EQ(divergent > 0, c.varying);
    }
}

}  // namespace
