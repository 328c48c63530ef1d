// The four-lane SOA layout under lane masks: the block-entry and block-exit mask logic, the
// flow-control nodes of blocks whose decision differs between lanes, and the masked merge of
// register stores.
//
// Context memory keeps four masks (areas of the context layout): the per-lane execution mask of
// the current block (area 20, a vector, a lane all ones when active), the same mask as lane bits
// (area 21, bit i = lane i, 15 = all four), the mask stack (area 23, one 32-bit lane-bit word per
// nesting level; level 0 holds the lanes that have not left the shader) and the expansion table
// (area 24, the lane-mask table at the start of the shared block: row m has lane i all ones when
// bit i of m is set).
//
// The flow graph gives every block its kind, whether it runs under a partial mask (`divergent`),
// whether it takes part in the mask scheme (`varyingBranch`), its own mask-stack level
// (`maskSlot`) and the levels of the enclosing if, loop and switch and the return flag at its
// start. Every lane runs every block of a divergent construct; a jump is taken only when no lane
// is left for the code it skips.
#include "framework/kernforge/jit/codegen/CodeGeneratorSOA.h"

#include "framework/kernforge/jit/codegen/CodeGenLabels.h"
#include "framework/kernforge/jit/codegen/CodeGeneratorSupport.h"
#include "framework/kernforge/jit/codegen/ContextLayout.h"
#include "framework/kernforge/jit/core/DovrShaderInstruction.h"
#include "framework/kernforge/jit/core/VordaException.h"
#include "framework/kernforge/jit/dag/CBasicBlock.h"
#include "framework/kernforge/jit/dag/ExpressionQuad.h"
#include "framework/kernforge/jit/dag/ExpressionQuadScalar.h"
#include "framework/kernforge/jit/encoder/Operand.h"
#include "framework/kernforge/jit/flow/CFlowGraph.h"
#include "framework/kernforge/jit/runtime/UnifiedShaderContext.h"

namespace WGFShaderCompiler {

namespace {


bool IsMasked(const CBasicBlock* b) { return b != nullptr && b->divergent != 0; }
bool InScheme(const CBasicBlock* b) { return b != nullptr && b->varyingBranch != 0; }

// The source tag of the block's construct: the last tagged instruction of the block, else of
// the blocks before it; 0 when no instruction up to it is tagged.
uint32_t SourceTagAt(const CBasicBlock* block) {
    for (const CBasicBlock* b = block; b != nullptr; b = b->previous)
        for (uint32_t i = b->instructionCount; i-- > 0;)
            if (b->firstInstruction[i].sourceTag != 0) return b->firstInstruction[i].sourceTag;
    return 0;
}

}  // namespace

// ---- operands of the mask areas ----

// The mask stack lies between the header words and the thread-group identifier of the
// instance block; a program nested deeper than it holds (more than kMaskStackLevels divergent
// ifs, loops and switch cases inside one another) is refused, naming the block being generated,
// rather than have its masks written over the words after it.
template <int Level>
typename CodeGeneratorSOA<Level>::COperand* CodeGeneratorSOA<Level>::GetMaskStackOperand(int32_t level) {
    const ContextLayout& layout = *this->contextLayout;
    const int32_t first = layout.GetOffset(23, 0, 0);
    const int32_t stride = layout.GetElementStride(23);
    if (level < 0 || stride <= 0)
        throw VordaException(-1, "SOA code generator: lane masks nested deeper than the mask stack");
    if (first + static_cast<int64_t>(stride) * (level + 1) > static_cast<int64_t>(kThreadGroupIdOffset))
        throw VordaException(kErrorNestingTooDeep, "SOA code generator: lane masks nested deeper than the mask stack",
                             SourceTagAt(this->currentBlock));
    // One 32-bit lane-bit word per level (the eight-lane driver's 256-bit store of all ones sets
    // level 0's word to all ones; its bits above the lanes are dropped where levels combine).
    return this->SlotOperand(23, level, 0, 0, 32);
}

template <int Level>
typename CodeGeneratorSOA<Level>::COperand* CodeGeneratorSOA<Level>::GetLaneBitMaskOperand() {
    return this->GetContextSlot21Operand();
}

template <int Level>
typename CodeGeneratorSOA<Level>::COperand* CodeGeneratorSOA<Level>::GetExecutionMaskOperand() {
    return this->GetContextSlot20Operand(0, this->encoder->GetVectorWidth());
}

template <int Level>
typename CodeGeneratorSOA<Level>::COperand* CodeGeneratorSOA<Level>::GetMaskExpansionOperand(uint8_t index) {
    return this->GetContextSlot24IndexedOperand(index);
}

// ---- blocks ----

template <int Level>
int32_t CodeGeneratorSOA<Level>::GenerateBasicBlock(CBasicBlock* block) {
    if (block == nullptr || !block->container) throw VordaException(-1, "code generator: a block without DAG");
    IEncoder& e = *this->encoder;
    if (block->previous == nullptr) {
        blockMaskPending_ = false;
        if (laneMasking_) {
            this->ResetRegisters();
            // Every lane starts in the shader.
            if (returnMasking_) e.MOV(GetMaskStackOperand(0), e.MakeImmediate32(AllLanes()));
            blockMaskPending_ = true;
        }
    }
    BeginBlockExecutionMask(block);
    const int32_t result = Base::GenerateBasicBlock(block);
    EndBlockExecutionMask(block);
    return result;
}

template <int Level>
void CodeGeneratorSOA<Level>::BeginBlockExecutionMask(CBasicBlock* block) {
    this->currentBlock = block;
    this->container = block->container.get();
    const bool p = blockMaskPending_;
    const bool m = IsMasked(block);
    const bool s = InScheme(block);
    const bool mw = m && BlockWritesVisibleState(block);
    const CBasicBlock* next = block->next;
    bool compute = false;
    bool expand = false;
    switch (block->kind) {
        case BLOCK_KIND_EMPTY:
            compute = p;
            expand = !InScheme(next);
            break;
        case BLOCK_KIND_OTHER:
            // A block that ends in an "exceptc" of a condition that differs between lanes
            // tests it against the current lanes: they are computed for it too.
            compute = p && (mw || s);
            expand = true;
            break;
        case BLOCK_KIND_LOOP:
        case BLOCK_KIND_ENDIF: break;
        case BLOCK_KIND_BREAK:
        case BLOCK_KIND_CONTINUE:
            compute = p;
            expand = !s;
            break;
        case BLOCK_KIND_BREAKC:
        case BLOCK_KIND_CONTINUEC:
        case BLOCK_KIND_IF:
        case BLOCK_KIND_SWITCH:
            compute = p;
            expand = !s || mw;
            break;
        case BLOCK_KIND_ENDLOOP: {
            const CBasicBlock* loop = block->structureStart;
            const bool continueLevel = loop != nullptr && loop->hasDivergentContinue != 0;
            compute = p || (continueLevel && s);
            expand = !s && p;
            break;
        }
        case BLOCK_KIND_ELSE:
        case BLOCK_KIND_ENDSWITCH:
            compute = p && !s;
            expand = true;
            break;
        case BLOCK_KIND_CASE:
        case BLOCK_KIND_DEFAULT:
            compute = p;
            expand = !s;
            break;
        case BLOCK_KIND_RETC:
        case BLOCK_KIND_DISCARD:
            compute = p && (s || mw);
            expand = mw;
            break;
        case BLOCK_KIND_RET:
            compute = p && s;
            expand = false;
            break;
        case BLOCK_KIND_CALLC:
        case BLOCK_KIND_CALL:
        case BLOCK_KIND_LABEL:
            // The per-lane mask too: the subroutine's blocks may merge their stores under it
            // (a block after a divergent return is masked wherever it lies).
            compute = true;
            expand = true;
            break;
        default: break;
    }
    if (compute) ComputeExecutionMask(expand);
    switchLevel_ = block->maskSlot;
    if (!s) return;

    IEncoder& e = *this->encoder;
    if (block->kind == BLOCK_KIND_SWITCH && block->hasDefault != 0) {
        // The default collects the lanes no case takes: it starts empty.
        this->ResetRegisters();
        e.MOV(GetMaskStackOperand(block->defaultSlot), e.MakeImmediate32(0));
    } else if (block->kind == BLOCK_KIND_CASE || block->kind == BLOCK_KIND_DEFAULT) {
        // The lanes that fall through from the case before join the lanes the switch sent here.
        this->ResetRegisters();
        const uint8_t t = this->TakeTemporary(this->generalFile);
        e.MOV(this->Gpr32(t), GetLaneBitMaskOperand());
        e.OR(this->Gpr32(t), GetMaskStackOperand(block->maskSlot));
        e.MOV(GetMaskStackOperand(block->maskSlot), this->Gpr32(t));
        this->ResetRegisters();
    }
}

template <int Level>
void CodeGeneratorSOA<Level>::ComputeExecutionMask(bool expand) {
    const CBasicBlock* b = this->currentBlock;
    IEncoder& e = *this->encoder;
    const int32_t levels[3] = {b->ifMaskTop, b->loopMaskTop, b->switchMaskTop};
    const bool returned = b->returnMaskTop != 0;
    const bool masked = IsMasked(b);
    const bool needRegister =
        levels[0] > 0 || levels[1] > 0 || levels[2] > 0 || returned || (expand && masked);
    blockMaskPending_ = false;
    this->ResetRegisters();
    if (!needRegister) {
        e.MOV(GetLaneBitMaskOperand(), e.MakeImmediate32(AllLanes()));
    } else {
        const uint8_t t = this->TakeTemporary(this->generalFile);
        COperand* g = this->Gpr32(t);
        bool combined = false;
        auto combine = [&](COperand* level) {
            if (combined)
                e.AND(g, level);
            else
                e.MOV(g, level);
            combined = true;
        };
        for (const int32_t level : levels)
            if (level > 0) combine(GetMaskStackOperand(level));
        if (returned) combine(GetMaskStackOperand(0));
        if (!combined) e.MOV(g, e.MakeImmediate32(AllLanes()));
        if (this->GetLaneCount() == 8) e.AND(g, e.MakeImmediate32(AllLanes()));
        e.MOV(GetLaneBitMaskOperand(), g);
        if (expand) {
            const uint8_t x = this->TakeTemporary(this->vectorFile);
            if (masked && this->GetLaneCount() == 8) {
                // Two rows of the four-lane table: lanes 0-3 from the low nibble, 4-7 from the
                // high one.
                const uint8_t u = this->TakeTemporary(this->generalFile);
                const uint8_t y = this->TakeTemporary(this->vectorFile);
                e.MOV(this->Gpr32(u), g);
                e.AND(g, e.MakeImmediate32(15));
                e.SHL(this->Gpr64(t), e.MakeImmediate(4));
                e.SHR(this->Gpr32(u), e.MakeImmediate(4));
                e.SHL(this->Gpr64(u), e.MakeImmediate(4));
                COperand* low = GetMaskExpansionOperand(t);
                WGFShaderCompilerEncoder::SetOperandWidth(low, 128);
                e.VMOVAPS(e.GetRegisterXmm(x), low);
                COperand* high = GetMaskExpansionOperand(u);
                WGFShaderCompilerEncoder::SetOperandWidth(high, 128);
                e.VMOVAPS(e.GetRegisterXmm(y), high);
                e.VINSERTF128(e.GetRegisterYmm(x), e.GetRegisterYmm(x), e.GetRegisterXmm(y), e.MakeImmediate(1));
            } else if (masked) {
                e.SHL(this->Gpr64(t), e.MakeImmediate(4));
                e.MOVAPS(this->Xmm(x), GetMaskExpansionOperand(t));
            } else {
                e.MOVAPS(this->Xmm(x), this->GetSplatConstantOperand(0xFFFFFFFFu, e.GetVectorWidth()));
            }
            e.MOVAPS(GetExecutionMaskOperand(), this->Xmm(x));
        }
        this->ResetRegisters();
        return;
    }
    if (expand) {
        const uint8_t x = this->TakeTemporary(this->vectorFile);
        e.MOVAPS(this->Xmm(x), this->GetSplatConstantOperand(0xFFFFFFFFu, e.GetVectorWidth()));
        e.MOVAPS(GetExecutionMaskOperand(), this->Xmm(x));
    }
    this->ResetRegisters();
}

template <int Level>
void CodeGeneratorSOA<Level>::EndBlockExecutionMask(CBasicBlock* block) {
    if (!InScheme(block)) return;
    const uint32_t kind = block->kind;
    if (kind == BLOCK_KIND_LOOP) {
        // The lanes that enter the loop (again): its own level, and the level of the lanes that
        // have not continued yet.
        IEncoder& e = *this->encoder;
        this->ResetRegisters();
        COperand* lanes = e.MakeImmediate32(AllLanes());
        if (IsMasked(block)) {
            const uint8_t g = this->TakeTemporary(this->generalFile);
            e.MOV(this->Gpr32(g), GetLaneBitMaskOperand());
            lanes = this->Gpr32(g);
        }
        e.MOV(GetMaskStackOperand(block->maskSlot), lanes);
        if (block->hasDivergentContinue != 0) e.MOV(GetMaskStackOperand(block->maskSlot + 1), lanes);
        this->ResetRegisters();
        blockMaskPending_ = true;
        return;
    }
    if ((kind >= BLOCK_KIND_BREAK && kind <= BLOCK_KIND_ENDSWITCH) ||
        (kind >= BLOCK_KIND_RETC && kind <= BLOCK_KIND_DISCARD))
        blockMaskPending_ = true;
}

template <int Level>
bool CodeGeneratorSOA<Level>::BlockWritesVisibleState(CBasicBlock* block) {
    if (block == nullptr || !block->container) return false;
    CDAGContainer* dag = block->container.get();
    for (uint32_t i = 0; i < dag->GetNodeCount(); ++i) {
        ExpressionQuad* node = dag->GetNode(i);
        const int32_t kind = node->kind;
        if ((IsKindIn(kind, 9, 11) || IsKindIn(kind, 16, 18)) && block->IsLiveOut(node)) return true;
        if (kind == 142 || kind == 144) return true;
    }
    return false;
}

template <int Level>
uint8_t CodeGeneratorSOA<Level>::LoadExecutionMaskRegister(uint8_t preferred) {
    CRegisterFile& vf = this->vectorFile;
    const uint8_t held = vf.ClaimScratchRegister(preferred);
    if (held != Base::kNoRegister) return held;
    const uint8_t r = vf.AllocateRegister(nullptr, 0, preferred, 0, kNoExclusions, Base::kNoRegister, Base::kNoRegister);
    vf.MarkScratch(r);
    this->encoder->MOVAPS(this->Xmm(r), GetExecutionMaskOperand());
    return r;
}

// The value register into the destination: one aligned store, or under a partial mask the new
// value in the active lanes and the old contents in the others.
template <int Level>
void CodeGeneratorSOA<Level>::StoreUnderMask(ExpressionQuad* node, COperand* destination, int32_t entry) {
    IEncoder& e = *this->encoder;
    CRegisterFile& vf = this->vectorFile;
    if (!IsMasked(this->currentBlock)) {
        const uint8_t v = GetSourceVectorRegister(node, entry, Base::kNoRegister, -1);
        e.MOVAPS(destination, this->Xmm(v));
        vf.UnlockRegister(v);
        return;
    }
    if constexpr (Level == 1) {
        // The merge overwrites the value: a copy when other nodes still read it.
        uint8_t v = GetSourceVectorRegister(node, entry, Base::kNoRegister, -1);
        v = this->WritableCopy(node, entry, v);
        const uint8_t m = this->TakeTemporary(vf);
        e.MOVAPS(this->Xmm(m), GetExecutionMaskOperand());
        e.PAND(this->Xmm(v), this->Xmm(m));
        e.PANDN(this->Xmm(m), destination);
        e.POR(this->Xmm(v), this->Xmm(m));
        e.MOVAPS(destination, this->Xmm(v));
        vf.UnlockRegister(m);
        vf.UnlockRegister(v);
    } else if constexpr (Level == 2) {
        // BLENDVPS takes its mask in register 0; a value found there is copied out first.
        uint8_t v = GetSourceVectorRegister(node, entry, Base::kNoRegister, -1);
        if (v == 0) {
            const uint8_t copy = this->TakeTemporary(vf);
            e.MOVAPS(this->Xmm(copy), this->Xmm(0));
            vf.UnlockRegister(0);
            v = copy;
        }
        const uint8_t mask = LoadExecutionMaskRegister(0);
        const uint8_t r = this->TakeTemporary(vf);
        e.MOVAPS(this->Xmm(r), destination);
        e.BLENDVPS(this->Xmm(r), this->Xmm(v));
        e.MOVAPS(destination, this->Xmm(r));
        vf.UnlockRegister(r);
        vf.UnlockRegister(v);
        vf.UnlockRegister(mask);
    } else {
        // The value first: it stays locked while the mask and merge registers are taken.
        const uint8_t v = GetSourceVectorRegister(node, entry, Base::kNoRegister, -1);
        const uint8_t mask = LoadExecutionMaskRegister(Base::kNoRegister);
        const uint8_t r = this->TakeTemporary(vf);
        e.MOVAPS(this->Xmm(r), destination);
        e.VBLENDVPS(this->Xmm(r), this->Xmm(r), this->Xmm(v), this->Xmm(mask));
        e.MOVAPS(destination, this->Xmm(r));
        vf.UnlockRegister(r);
        vf.UnlockRegister(v);
        vf.UnlockRegister(mask);
    }
}

// ---- double pairs ----

// The half of a double component is the slot of the next component: 16 bytes on with four
// lanes, 32 with eight.

template <int Level>
int32_t CodeGeneratorSOA<Level>::GenerateDoubleRead(ExpressionQuad* node) {
    IEncoder& e = *this->encoder;
    CRegisterFile& vf = this->vectorFile;
    // A computed index, or an address computed from values that differ between lanes, is
    // indexed access (CodeGeneratorSOAIndexed.cpp).
    if (node->kind == 13 && (node->operands[2].node != nullptr ||
                             (node->operands[1].node != nullptr && node->operands[1].node->varying != 0)))
        return GenerateIndexedRead(node, 0);
    // A read of a register (kind 5) has neither an index nor an address of its own.
    if (node->operands[2].node != nullptr || (node->operands[1].node != nullptr && node->operands[1].node->varying != 0))
        throw VordaException(-1, "SOA code generator: a double register read with an address");
    const LiteralValue& carried = node->operands[1].value;
    if (node->kind == 5 && carried.tag == LITERAL_TAG_IMMEDIATE) {
        // Both halves hold the double twice: one constant pattern, no context memory.
        const uint32_t pattern[4] = {carried.lanes[0], carried.lanes[1], carried.lanes[0], carried.lanes[1]};
        const uint8_t r0 = vf.AllocateRegister(node, 5, Base::kNoRegister, 0, kNoExclusions, 255, 255);
        e.MOVAPD(this->Xmm(r0), this->GetConstantOperand(pattern, e.GetVectorWidth()));
        const uint8_t r1 = vf.AllocateRegister(node, 5, Base::kNoRegister, 1, kNoExclusions, 255, 255);
        e.MOVAPD(this->Xmm(r1), this->Xmm(r0));
        return 1;
    }
    uint32_t buffer = 0, element = 0;
    if (node->kind == 13 && this->GetConstantBufferRegister(node, buffer, element)) {
        // A constant-buffer double is one value for every lane: its 8 bytes (at the component's
        // byte offset, not scaled by the lanes) in every double of both halves.
        const uint8_t component = static_cast<ExpressionQuadScalar*>(node)->componentOffset;
        COperand* word = this->GetIndexedContextOperand(nullptr, node, component == 255 ? 0 : component, 64);
        const uint8_t r0 = vf.AllocateRegister(node, 5, Base::kNoRegister, 0, kNoExclusions, 255, 255);
        if (this->GetLaneCount() == 8) {
            e.VBROADCASTSD(e.GetRegisterYmm(r0), word);
        } else {
            e.MOVSD_XMM(this->Xmm(r0), word);
            e.MOVLHPS(this->Xmm(r0), this->Xmm(r0));
        }
        const uint8_t r1 = vf.AllocateRegister(node, 5, Base::kNoRegister, 1, kNoExclusions, 255, 255);
        e.MOVAPD(this->Xmm(r1), this->Xmm(r0));
        if (WGFShaderCompilerEncoder::OperandIsMemory(word)) {
            this->generalFile.UnlockRegister(WGFShaderCompilerEncoder::OperandBaseRegister(word));
            if (WGFShaderCompilerEncoder::OperandHasIndexRegister(word))
                this->generalFile.UnlockRegister(WGFShaderCompilerEncoder::OperandIndexRegister(word));
        }
        return 1;
    }
    COperand* memory = node->kind == 5
                           ? this->GetTempComponentOperand(node, 0, e.GetVectorWidth())
                           : this->GetIndexedContextOperand(nullptr, node, GetElementOffset(node), e.GetVectorWidth());
    for (int32_t h = 0; h < 2; ++h) {
        COperand* half = e.CopyMemoryOperand(memory);
        WGFShaderCompilerEncoder::OffsetMemoryOperand(half, h * 4 * static_cast<int32_t>(this->GetLaneCount()));
        const uint8_t r = vf.AllocateRegister(node, 5, Base::kNoRegister, h, kNoExclusions, 255, 255);
        e.MOVAPD(this->Xmm(r), half);
    }
    if (WGFShaderCompilerEncoder::OperandIsMemory(memory)) {
        this->generalFile.UnlockRegister(WGFShaderCompilerEncoder::OperandBaseRegister(memory));
        // A base-only operand names no index: its index field reads 0 (RAX), which may be
        // locked for the node that asked for this one.
        if (WGFShaderCompilerEncoder::OperandHasIndexRegister(memory))
            this->generalFile.UnlockRegister(WGFShaderCompilerEncoder::OperandIndexRegister(memory));
    }
    return 1;
}

template <int Level>
int32_t CodeGeneratorSOA<Level>::GenerateDoubleStore(ExpressionQuad* node) {
    IEncoder& e = *this->encoder;
    CRegisterFile& vf = this->vectorFile;
    // A computed index, an address computed from values that differ between lanes (one pointer
    // would serve every lane with the element of lane 0) or an output entry computed at run time
    // (null past the table) is indexed access (CodeGeneratorSOAIndexed.cpp).
    if (node->kind == 17 &&
        (node->operands[2].node != nullptr || (node->operands[1].node != nullptr && node->operands[1].node->varying != 0) ||
         StoresThroughComputedOutputEntry(node)))
        return GenerateIndexedStore(node);
    // A store to a register (kind 10) has no index of its own.
    if (node->operands[2].node != nullptr) throw VordaException(-1, "SOA code generator: a double register store with an index");
    ExpressionQuad* source = node->operands[0].node;
    uint8_t value[2] = {Base::kNoRegister, Base::kNoRegister};
    if (source == nullptr) {
        const LiteralValue& literal = node->operands[0].value;
        const uint32_t pattern[4] = {literal.lanes[0], literal.lanes[1], literal.lanes[0], literal.lanes[1]};
        value[0] = value[1] = this->TakeTemporary(vf);
        e.MOVAPD(this->Xmm(value[0]), this->GetConstantOperand(pattern, e.GetVectorWidth()));
    } else {
        // In its registers, reloaded from its spill slots (register pressure) or generated now.
        FetchDoubleStoreValue(value, node);
    }
    COperand* memory = node->kind == 10
                           ? this->GetTempComponentOperand(node, 0, e.GetVectorWidth())
                           : this->GetIndexedContextOperand(nullptr, node, GetElementOffset(node), e.GetVectorWidth());
    const bool masked = IsMasked(this->currentBlock);
    uint8_t merge = Base::kNoRegister;
    for (int32_t h = 0; h < 2; ++h) {
        COperand* destination = e.CopyMemoryOperand(memory);
        WGFShaderCompilerEncoder::OffsetMemoryOperand(destination, h * 4 * static_cast<int32_t>(this->GetLaneCount()));
        if (!masked) {
            e.MOVAPD(destination, this->Xmm(value[h]));
            continue;
        }
        // Lane masks of the half's two lanes, each spread over its 64-bit element.
        COperand* laneMasks = this->GetContextSlot20Operand(0, e.GetVectorWidth());
        const uint8_t spread = h == 0 ? 0x50 : 0xFA;
        if constexpr (Level == 1) {
            const uint8_t v = this->TakeTemporary(vf);
            const uint8_t m = this->TakeTemporary(vf);
            e.MOVAPD(this->Xmm(v), this->Xmm(value[h]));
            e.PSHUFD(this->Xmm(m), laneMasks, e.MakeImmediate(spread));
            e.PAND(this->Xmm(v), this->Xmm(m));
            e.PANDN(this->Xmm(m), destination);
            e.POR(this->Xmm(v), this->Xmm(m));
            e.MOVAPD(destination, this->Xmm(v));
            vf.UnlockRegister(v);
            vf.UnlockRegister(m);
        } else if constexpr (Level == 2) {
            // BLENDVPS reads its mask from register 0; a value half there is copied out first.
            for (uint8_t& r : value)
                if (r == 0) {
                    const uint8_t copy = this->TakeTemporary(vf);
                    e.MOVAPD(this->Xmm(copy), this->Xmm(0));
                    r = copy;
                }
            const uint8_t m = vf.AllocateRegister(nullptr, 0, 0, 0, kNoExclusions, 255, 255);
            if (merge == Base::kNoRegister) merge = this->TakeTemporary(vf);
            e.PSHUFD(this->Xmm(m), laneMasks, e.MakeImmediate(spread));
            e.MOVAPD(this->Xmm(merge), destination);
            e.BLENDVPS(this->Xmm(merge), this->Xmm(value[h]));
            e.MOVAPD(destination, this->Xmm(merge));
        } else {
            const uint8_t m = this->TakeTemporary(vf);
            if (merge == Base::kNoRegister) merge = this->TakeTemporary(vf);
            if (this->GetLaneCount() == 8)
                SpreadLaneWords8(this->GetContextSlot20Operand(16 * h, 128), m, merge);  // lanes 4h..4h+3
            else
                e.PSHUFD(this->Xmm(m), laneMasks, e.MakeImmediate(spread));
            e.MOVAPD(this->Xmm(merge), destination);
            e.VBLENDVPS(this->Xmm(merge), this->Xmm(merge), this->Xmm(value[h]), this->Xmm(m));
            e.MOVAPD(destination, this->Xmm(merge));
            vf.UnlockRegister(m);
        }
    }
    if (WGFShaderCompilerEncoder::OperandIsMemory(memory)) {
        this->generalFile.UnlockRegister(WGFShaderCompilerEncoder::OperandBaseRegister(memory));
        // A base-only operand names no index: its index field reads 0 (RAX), which may be
        // locked for the node that asked for this one.
        if (WGFShaderCompilerEncoder::OperandHasIndexRegister(memory))
            this->generalFile.UnlockRegister(WGFShaderCompilerEncoder::OperandIndexRegister(memory));
    }
    return 1;
}

// ---- flow-control nodes ----

// Jumps to the node's target when no lane is left in `lanes` (a general register); a target of
// the exit inside a subroutine returns from it.
template <int Level>
void CodeGeneratorSOA<Level>::JumpWhenNoLane(ExpressionQuad* node, uint8_t lanes, bool toExit, bool whenAny) {
    IEncoder& e = *this->encoder;
    if (this->GetLaneCount() == 8)
        e.TEST(this->Gpr32(lanes), e.MakeImmediate32(AllLanes()));  // level 0 may carry bits above
    else
        e.TEST(this->Gpr32(lanes), this->Gpr32(lanes));
    const bool exit = toExit || node->operands[0].value.lanes[0] == Base::kExitLabelMarker;
    if (exit && this->frameRecorder->HasSubroutineEntry()) {
        const uint32_t over = this->NewLabel();
        if (whenAny)
            e.JZ(e.MakeJumpTarget(over));
        else
            e.JNZ(e.MakeJumpTarget(over));
        this->EmitSubroutineFrameRelease();
        e.RET_NEAR();
        this->BindLabel(over);
        return;
    }
    COperand* target = exit ? e.MakeJumpTarget(this->GetExitLabel()) : e.MakeLabelTarget(this->NodeLabel(node));
    if (whenAny)
        e.JNZ(target);
    else
        e.JZ(target);
}

template <int Level>
int32_t CodeGeneratorSOA<Level>::EmitControlNode(ExpressionQuad* node) {
    CBasicBlock* b = this->currentBlock;
    const int32_t kind = node->kind;
    const bool masked = IsMasked(b);
    const bool mainProgram = !this->frameRecorder->HasSubroutineEntry();
    // A subroutine would run with every lane of the call, and lanes that leave one early would
    // leave the whole shader: neither is emitted.
    if (kind == 124 && masked) NotYet("SOA code generator: a subroutine call under a partial lane mask");
    if (!mainProgram && InScheme(b) && (b->kind == BLOCK_KIND_RET || b->kind == BLOCK_KIND_RETC))
        NotYet("SOA code generator: a return from a subroutine under a partial lane mask");
    if (!InScheme(b)) {
        if (kind == 125) return this->EmitReturn(node);
        return Base::EmitControlNode(node);
    }
    IEncoder& e = *this->encoder;
    CRegisterFile& vf = this->vectorFile;
    CRegisterFile& gf = this->generalFile;
    const int32_t c = switchLevel_;
    const int32_t d = b->defaultSlot;
    auto level = [&](int32_t n) { return GetMaskStackOperand(n); };

    switch (kind) {
        case 119: {
            ExpressionQuad* second = node->operands[2].node;
            if (second != nullptr) second->users.RemoveFirst(node);
            const uint8_t x = GetSourceVectorRegister(node, 1, Base::kNoRegister, -1);
            vf.AcquireRegister(x, node, 5, false, nullptr, false);
            return 1;
        }
        case 120: {
            // Selector minus case value: zero in the lanes the case takes.
            const uint8_t s = GetSourceVectorRegister(node, 1, Base::kNoRegister, -1);
            COperand* v = this->PrepareSourceRegister(node, 2);
            const uint8_t r = vf.AcquireRegister(s, node, 5, false, nullptr, false);
            e.PSUBD(this->Xmm(r), v);
            return 1;
        }
        case 121:
        case 123: {
            const uint32_t blockKind = b->kind;
            // The kind of jump that is taken when the condition holds. The main program's "retc"
            // jumps over its return (to the next block) when the condition does not hold.
            int32_t jumpKind = kind;
            if (blockKind == BLOCK_KIND_RETC && mainProgram) jumpKind = kind == 121 ? 123 : 121;
            const int32_t onTrue = blockKind == BLOCK_KIND_IF ? 121 : 123;
            uint8_t x = GetSourceVectorRegister(node, 1, Base::kNoRegister, -1);
            x = vf.AcquireRegister(x, node, 5, false, nullptr, false);
            e.PCMPEQD(this->Xmm(x), this->GetSplatConstantOperand(0, 128));
            const uint8_t bReg = this->TakeTemporary(gf);
            const uint8_t cReg = this->TakeTemporary(gf);
            COperand* B = this->Gpr32(bReg);
            COperand* C = this->Gpr32(cReg);
            // B: the lanes whose condition is zero.
            e.MOVMSKPS(B, this->Xmm(x));
            if (blockKind == BLOCK_KIND_OTHER || blockKind == BLOCK_KIND_CALLC) {
                // The jump passes over an action ("exceptc", "callc") that the lanes whose
                // condition calls for it take: B becomes those lanes among the current ones. A
                // lane outside the current mask (in an if's other branch, out of its loop)
                // never acts, so an exception is raised only for a lane that runs into it.
                if (jumpKind != onTrue) e.XOR(B, e.MakeImmediate32(AllLanes()));
                if (masked) e.AND(B, GetLaneBitMaskOperand());
            } else if (blockKind != BLOCK_KIND_IF) {
                // B becomes the lanes that do not take the jump.
                if (jumpKind == onTrue) {
                    if (masked) {
                        e.MOV(C, GetLaneBitMaskOperand());
                        e.XOR(C, e.MakeImmediate32(AllLanes()));
                        e.OR(B, C);
                    }
                } else {
                    if (masked) e.AND(B, GetLaneBitMaskOperand());
                    if (blockKind != BLOCK_KIND_SWITCH) e.XOR(B, e.MakeImmediate32(AllLanes()));
                }
            }
            bool jump = true;
            switch (blockKind) {
                case BLOCK_KIND_IF:
                    if (b->hasElse != 0) {
                        // The else lanes, one level below the if's.
                        e.MOV(C, B);
                        if (jumpKind != onTrue) e.XOR(C, e.MakeImmediate32(AllLanes()));
                        if (masked) e.AND(C, GetLaneBitMaskOperand());
                        e.MOV(level(c - 1), C);
                    }
                    if (jumpKind == onTrue) e.XOR(B, e.MakeImmediate32(AllLanes()));
                    if (masked) e.AND(B, GetLaneBitMaskOperand());
                    e.MOV(level(c), B);
                    break;
                case BLOCK_KIND_RETC:
                    if (masked) e.AND(B, level(0));
                    e.MOV(level(0), B);
                    break;
                case BLOCK_KIND_CONTINUEC:
                    e.AND(B, level(c));
                    e.MOV(level(c), B);
                    break;
                case BLOCK_KIND_BREAKC: {
                    const CBasicBlock* construct = b->structureStart;
                    if (construct != nullptr && construct->hasDivergentContinue != 0) {
                        e.MOV(C, B);
                        e.AND(C, level(c + 1));
                        e.MOV(level(c + 1), C);
                    }
                    e.AND(B, level(c));
                    e.MOV(level(c), B);
                    if (construct != nullptr && construct->kind == BLOCK_KIND_SWITCH) jump = false;
                    break;
                }
                case BLOCK_KIND_SWITCH: {
                    // A case comparison: its lanes into the case's level, never the default's.
                    if (switchLevel_ == d && b->hasDefault != 0) --switchLevel_;
                    e.MOV(level(switchLevel_), B);
                    if (b->hasDefault != 0) {
                        e.OR(B, level(d));
                        e.MOV(level(d), B);
                    }
                    --switchLevel_;
                    jump = false;
                    break;
                }
                default: break;
            }
            if (jump) {
                if (blockKind == BLOCK_KIND_RETC && mainProgram)
                    JumpWhenNoLane(node, bReg, true, false);
                else
                    JumpWhenNoLane(node, bReg, false, false);
            }
            gf.UnlockRegister(bReg);
            gf.UnlockRegister(cReg);
            return 1;
        }
        case 122:
        case 125: {
            const uint32_t blockKind = b->kind;
            // The end-of-program node of a conditional return in the main program: the jump
            // before it has left when no lane is left. Behind a discard it is the way out once
            // the discard has taken the last lane.
            if (kind == 125 && blockKind == BLOCK_KIND_RETC) return 1;
            const uint8_t gReg = this->TakeTemporary(gf);
            COperand* G = this->Gpr32(gReg);
            auto notCurrent = [&]() {
                e.MOV(G, GetLaneBitMaskOperand());
                e.XOR(G, e.MakeImmediate32(AllLanes()));
            };
            switch (blockKind) {
                case BLOCK_KIND_RET:
                    if (masked) {
                        notCurrent();
                        e.AND(G, level(0));
                    } else {
                        e.MOV(G, e.MakeImmediate32(0));
                    }
                    e.MOV(level(0), G);
                    JumpWhenNoLane(node, gReg, kind == 125, false);
                    break;
                case BLOCK_KIND_SWITCH:
                    if (b->hasDefault != 0) {
                        e.MOV(G, level(d));
                        e.XOR(G, e.MakeImmediate32(AllLanes()));
                        if (masked) e.AND(G, GetLaneBitMaskOperand());
                        e.MOV(level(d), G);
                        if (switchLevel_ == d) --switchLevel_;
                    }
                    break;
                case BLOCK_KIND_ELSE:
                    e.MOV(G, level(c));
                    JumpWhenNoLane(node, gReg, false, false);
                    break;
                case BLOCK_KIND_ENDLOOP:
                    e.MOV(G, GetLaneBitMaskOperand());
                    JumpWhenNoLane(node, gReg, false, true);
                    break;
                case BLOCK_KIND_CONTINUE:
                    notCurrent();
                    e.AND(G, level(c));
                    e.MOV(level(c), G);
                    JumpWhenNoLane(node, gReg, false, false);
                    break;
                case BLOCK_KIND_BREAK: {
                    notCurrent();
                    const CBasicBlock* construct = b->structureStart;
                    if (construct != nullptr && construct->hasDivergentContinue != 0) {
                        const uint8_t hReg = this->TakeTemporary(gf);
                        e.MOV(this->Gpr32(hReg), G);
                        e.AND(this->Gpr32(hReg), level(c + 1));
                        e.MOV(level(c + 1), this->Gpr32(hReg));
                        gf.UnlockRegister(hReg);
                    }
                    e.AND(G, level(c));
                    e.MOV(level(c), G);
                    if (construct == nullptr || construct->kind != BLOCK_KIND_SWITCH)
                        JumpWhenNoLane(node, gReg, false, false);
                    break;
                }
                default:
                    if (kind == 125) return this->EmitReturn(node);
                    this->EmitJump(node);
                    break;
            }
            gf.UnlockRegister(gReg);
            return 1;
        }
        case 124: return this->EmitCallLabel(node);
        default: return 1;
    }
}

#define KF_INSTANTIATE(L)                                                                                    \
    template typename CodeGeneratorSOA<L>::COperand* CodeGeneratorSOA<L>::GetMaskStackOperand(int32_t);       \
    template typename CodeGeneratorSOA<L>::COperand* CodeGeneratorSOA<L>::GetLaneBitMaskOperand();             \
    template typename CodeGeneratorSOA<L>::COperand* CodeGeneratorSOA<L>::GetExecutionMaskOperand();           \
    template typename CodeGeneratorSOA<L>::COperand* CodeGeneratorSOA<L>::GetMaskExpansionOperand(uint8_t);    \
    template int32_t CodeGeneratorSOA<L>::GenerateBasicBlock(CBasicBlock*);                                   \
    template void CodeGeneratorSOA<L>::BeginBlockExecutionMask(CBasicBlock*);                                 \
    template void CodeGeneratorSOA<L>::ComputeExecutionMask(bool);                                            \
    template void CodeGeneratorSOA<L>::EndBlockExecutionMask(CBasicBlock*);                                   \
    template bool CodeGeneratorSOA<L>::BlockWritesVisibleState(CBasicBlock*);                                 \
    template uint8_t CodeGeneratorSOA<L>::LoadExecutionMaskRegister(uint8_t);                                 \
    template void CodeGeneratorSOA<L>::StoreUnderMask(ExpressionQuad*, COperand*, int32_t);                   \
    template void CodeGeneratorSOA<L>::JumpWhenNoLane(ExpressionQuad*, uint8_t, bool, bool);                  \
    template int32_t CodeGeneratorSOA<L>::EmitControlNode(ExpressionQuad*);                                   \
    template int32_t CodeGeneratorSOA<L>::GenerateDoubleRead(ExpressionQuad*);                                \
    template int32_t CodeGeneratorSOA<L>::GenerateDoubleStore(ExpressionQuad*);
KF_INSTANTIATE(1)
KF_INSTANTIATE(2)
KF_INSTANTIATE(3)
#undef KF_INSTANTIATE

}  // namespace WGFShaderCompiler
