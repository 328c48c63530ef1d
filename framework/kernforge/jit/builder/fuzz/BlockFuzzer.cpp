// Feeds blocks of instruction records built from arbitrary bytes through the Scalar or SOA
// builder, and then, with code type 1 forced, through the Packed builder: BuildBlock, then
// OptimizeBlock twice. Whatever the records hold, the builder must end with a node DAG or one
// of its failures (a status, VordaException, an allocation failure), never read or write out
// of bounds; and every operand's producer must be a node of the block.
#include <cstddef>
#include <cstdint>
#include <new>
#include <vector>

#include "framework/kernforge/jit/builder/CDAGBuilderPacked.h"
#include "framework/kernforge/jit/builder/CDAGBuilderSOA.h"
#include "framework/kernforge/jit/builder/CDAGBuilderScalar.h"
#include "framework/kernforge/jit/core/CDeclarations.h"
#include "framework/kernforge/jit/core/CompileOptions.h"
#include "framework/kernforge/jit/core/DovrShaderInstruction.h"
#include "framework/kernforge/jit/core/VordaException.h"
#include "framework/kernforge/jit/dag/CBasicBlock.h"
#include "framework/kernforge/jit/dag/CDAGContainer.h"

using namespace WGFShaderCompiler;

namespace {

// Turns the input into a stream that cannot fail: past the end each byte reads as 0, so a short
// input still describes a complete set of declarations and instructions. It borrows the buffer,
// which must outlive it.
class Reader {
public:
    Reader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    bool Empty() const { return pos_ >= size_; }
    uint8_t Byte() { return pos_ < size_ ? data_[pos_++] : 0; }
    // Little-endian: the bytes 01 02 00 00 give 0x0201. Each byte is widened to unsigned before
    // the shift, so a top byte of 0x80 or more does not overflow a signed int.
    uint32_t Word() {
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i) v |= uint32_t{Byte()} << (8 * i);
        return v;
    }
    // Small values most of the time, any 32-bit value now and then.
    uint32_t Value() {
        // A tag of 0x13 gives 3. With the top bit set, the tag's other bits are dropped and the
        // next four bytes form the value.
        const uint8_t tag = Byte();
        return (tag & 0x80) != 0 ? Word() : tag % 16;
    }

private:
    const uint8_t* data_;
    size_t size_;
    size_t pos_ = 0;
};

// The fields are drawn independently, so combinations that contradict each other occur. Component
// numbers run 0-4, one past the last real component, 3.
ShaderOperand ReadOperand(Reader& in) {
    ShaderOperand o;
    o.type = in.Byte() % 42;
    o.componentCount = in.Byte() % 3;
    o.selectionMode = in.Byte() % 4;
    // The selection mode decides how many bytes are consumed here, so changing it shifts the
    // meaning of the rest of the input.
    if (o.selectionMode == 1)
        for (uint8_t& s : o.swizzle) s = in.Byte() % 5;
    else
        o.mask = in.Byte();
    o.selectedComponent = in.Byte() % 5;
    o.modifier = in.Byte() % 5;
    o.indexDimension = in.Byte() % 4;
    for (int k = 0; k < 3; ++k) {
        o.index[k].immediate = static_cast<int32_t>(in.Value());
        o.indexRepresentation[k] = in.Byte() % 5;
        // Representations 0 and 1 read no relative part and leave those fields at their defaults.
        if (o.indexRepresentation[k] >= 2) {
            o.index[k].relativeType = in.Byte() % 24;
            o.index[k].relativeRegister = static_cast<int32_t>(in.Value());
            o.index[k].relativeSecondIndex = static_cast<int32_t>(in.Value());
            o.index[k].relativeComponent = in.Byte() % 5;
        }
    }
    for (uint32_t& w : o.imm32) w = in.Value();
    return o;
}

DovrShaderInstruction ReadInstruction(Reader& in) {
    // Opcodes run 0-239, and 239 is the first number outside the opcode tables.
    DovrShaderInstruction ins(in.Byte() % 240);
    // The count, 0-6, does not depend on the opcode, so an opcode can arrive with fewer or more
    // operands than it uses.
    ins.operandCount = in.Byte() % 7;
    for (uint32_t k = 0; k < ins.operandCount; ++k) ins.operands[k] = ReadOperand(in);
    ins.saturate = in.Byte() % 2;
    for (int8_t& t : ins.texelOffset) t = static_cast<int8_t>(in.Byte());
    ins.declWord0 = in.Value();
    return ins;
}

// Every producer an operand names is a node of the container.
bool ProducersInBlock(const CDAGContainer& c) {
    const uint32_t count = c.GetNodeCount();
    for (uint32_t i = 0; i < count; ++i) {
        const ExpressionQuad* n = c.GetNode(i);
        // Nodes of kind 0 are not live, so their operands are not checked.
        if (n->kind == 0) continue;
        for (int32_t k = 0; k < n->operandCount && k < ExpressionQuad::kOperandSlots; ++k) {
            const ExpressionQuad* p = n->operands[k].node;
            if (p == nullptr) continue;
            // The range test comes first because the id is then used as an index. Comparing
            // pointers afterwards also catches a node of another container whose id happens to be
            // in range here.
            if (p->id < 0 || static_cast<uint32_t>(p->id) >= count || c.GetNode(static_cast<uint32_t>(p->id)) != p)
                return false;
        }
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // One declarations object serves every input, so it is reset before anything is read into it.
    static CDeclarations* decl = new CDeclarations();
    Reader in(data, size);
    decl->Reset();
    decl->ResetCurrentPhase();
    decl->SetShaderType(in.Byte() % 8);
    // Bits 0 and 1 choose compile flags, bit 2 the SOA builder, bit 3 the main program and bit 4 a
    // fall-through successor. For example, 0x0D sets compile flag 0x20 and builds with SOA in the
    // main program.
    const uint8_t flags = in.Byte();
    decl->SetCompileFlags(((flags & 1) != 0 ? 0x20u : 0u) | ((flags & 2) != 0 ? 0x10000u : 0u));
    const bool soa = (flags & 4) != 0;
    try {
        decl->SetTempCount(in.Byte() % 16 + 1);
        const uint32_t arrays = in.Byte() % 3;
        for (uint32_t a = 0; a < arrays; ++a) decl->DeclareIndexableTemp(a, in.Byte() % 8 + 1);
        for (uint32_t slot = 0; slot < 4; ++slot) {
            decl->DeclareResource(slot, in.Byte() % 13, 0);
            decl->DeclareUAV(slot, in.Byte() % 13, 0);
        }
        std::vector<uint32_t> icb(in.Byte() % 9);
        for (uint32_t& w : icb) w = in.Word();
        // The size is passed in bytes, hence four per word; the buffer holds 0-8 words and may be
        // empty.
        decl->SetImmediateConstantBuffer(icb.data(), static_cast<uint32_t>(icb.size() * 4));
        // Comes after all temps and arrays are declared and before the blocks below are sized with
        // GetRegisterCount.
        decl->AssignRegisterLayout();
    } catch (const VordaException&) {
        // Declarations that are refused leave nothing to build, so the input ends here as a normal
        // result.
        return 0;
    }

    // Each instruction consumes at least one byte while input remains, so the loop ends even
    // without the limit of 64.
    std::vector<DovrShaderInstruction> list;
    while (!in.Empty() && list.size() < 64) list.push_back(ReadInstruction(in));
    // The block needs a first and a last instruction, and back() on an empty vector is undefined,
    // so one record of opcode 58 takes the place of an empty list.
    if (list.empty()) list.emplace_back(58);

    // Builds and optimises one block of the list in `block` with `builder`.
    auto run = [&](CBasicBlock& block, CBasicBlock& target, CDAGBuilder& builder) {
        block.instructionCount = static_cast<uint32_t>(list.size());
        // The block points into the list, which must not grow from here on. Both runs use the same
        // records.
        block.firstInstruction = list.data();
        block.lastInstruction = &list.back();
        block.inMainProgram = (flags & 8) != 0 ? 1 : 0;
        block.branchTarget = &target;
        block.fallThrough = (flags & 16) != 0 ? &target : nullptr;
        block.caseTargets.push_back(&target);
        builder.SetDeclarations(decl);
        builder.Reset(true);
        try {
            builder.BuildBlock(&block);
            // A trap is not an exception, so the handlers below cannot swallow it and the fuzzer
            // reports a crash. The links are checked after building and again after the second
            // optimisation; a failure thrown earlier skips the remaining checks.
            if (!ProducersInBlock(*block.container)) __builtin_trap();
            builder.OptimizeBlock(&block);
            builder.OptimizeBlock(&block);
            if (!ProducersInBlock(*block.container)) __builtin_trap();
        } catch (int32_t) {
        } catch (const VordaException&) {
        } catch (const std::bad_alloc&) {
        }
    };

    CodeLayout layout;
    layout.codeType = soa ? CODE_TYPE_SOA : CODE_TYPE_SCALAR;
    layout.vectorWidth = soa ? 4 : 1;
    layout.cpuLevel = CPU_LEVEL_SSE2;
    // The layout is passed by address and edited in place for the Packed run, without a second
    // call.
    decl->SetCodeLayout(&layout);
    {
        // The target is created first and so destroyed last, which keeps the block's successor
        // pointers valid for the block's whole life. The scope ends both before the layout
        // changes.
        CBasicBlockScalar target(decl, 2, decl->GetRegisterCount());
        CBasicBlockScalar block(decl, 1, decl->GetRegisterCount());
        CDAGBuilderScalar scalar;
        CDAGBuilderSOA soaBuilder;
        run(block, target, soa ? soaBuilder : scalar);
    }
    // The same list compiled in the Packed layout.
    layout.codeType = CODE_TYPE_PACKED;
    // An SOA run leaves the width at 4, so it is set back here.
    layout.vectorWidth = 1;
    {
        CBasicBlockPacked target(decl, 2, decl->GetRegisterCount());
        CBasicBlockPacked block(decl, 1, decl->GetRegisterCount());
        CDAGBuilderPacked packed;
        run(block, target, packed);
    }
    // The declarations outlive this call but the layout is a local, so the pointer is cleared
    // before returning.
    decl->SetCodeLayout(nullptr);
    return 0;
}
