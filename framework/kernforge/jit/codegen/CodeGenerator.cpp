// Construction, the per-shader start and finish, labels, the operations that choose an
// instruction by id, and the generic dispatch of node kinds.
#include "framework/kernforge/jit/codegen/CodeGenerator.h"

#include <new>
#include <string>

#include "framework/kernforge/jit/codegen/CodeGeneratorSupport.h"
#include "framework/kernforge/jit/codegen/InstructionIds.h"
#include "framework/kernforge/jit/core/CDeclarations.h"
#include "framework/kernforge/jit/core/CompileOptions.h"
#include "framework/kernforge/jit/core/VordaException.h"
#include "framework/kernforge/jit/dag/ExpressionQuad.h"

namespace WGFShaderCompiler {

using namespace WGFShaderCompilerEncoder;

// The register files are built from the parameter enc, not from the member encoder, which is
// declared after them and has no value yet at that point. valueFile and the two value getters stay
// null here; the layout subclass sets them in its own constructor.
template <int Level>
CodeGenerator<Level>::CodeGenerator(IEncoder* enc, int32_t layout, void* provider, int32_t width, void* environment)
    : generalFile(REGISTER_CLASS_GENERAL, layout, enc),
      vectorFile(REGISTER_CLASS_VECTOR, layout, enc),
      encoder(enc),
      samplerRoutineProvider(provider),
      runtimeEnvironment(environment),
      layoutCode(layout),
      vectorWidth(width) {
    try {
        spillSlots = std::make_unique<SpillSlotTable>(layout, width);
        // The slot table and both register files share one watch, so they work from the same
        // knowledge of the users lists.
        spillSlots->SetWatch(&userListWatch);
        frameRecorder = std::make_unique<CodeGenLabels>(enc);
        contextLayout = std::make_unique<ContextLayout>();
    } catch (const std::bad_alloc&) {
        // The members made so far are freed by their owners.
        throw kStatusOutOfMemory;
    }
    // The files get plain pointers while the unique_ptr members keep ownership. This has to follow
    // the allocations above, since before them get() would give null.
    for (CRegisterFile* file : {&generalFile, &vectorFile}) {
        file->SetSpillSlots(spillSlots.get());
        file->SetContextLayout(contextLayout.get());
        file->SetWatch(&userListWatch);
    }
}

// The spill-slot table, the frame recorder and the context layout go first, then the register
// files (members, destroyed after the body).
template <int Level>
CodeGenerator<Level>::~CodeGenerator() {
    // The files outlive this body, so their pointers are cleared before the objects behind them
    // are freed.
    for (CRegisterFile* file : {&generalFile, &vectorFile}) {
        file->SetSpillSlots(nullptr);
        file->SetContextLayout(nullptr);
        file->SetWatch(nullptr);
    }
    // Freed here rather than by member destruction: userListWatch is declared after spillSlots and
    // would otherwise be destroyed first, while the table still points to it.
    spillSlots.reset();
    frameRecorder.reset();
    contextLayout.reset();
}

// The two files are reset together because each Reset also empties the spill table they share.
// Resetting one alone would take away the slots of values that the other had spilled.
template <int Level>
void CodeGenerator<Level>::ResetRegisters() {
    generalFile.Reset();
    vectorFile.Reset();
}

// Clears everything that belongs to one shader, so that a generator can be used for several in
// turn. Finish relies on the container stored here.
template <int Level>
void CodeGenerator<Level>::Begin(const CDeclarations* decl, CCodeContainer* target) {
    // Tested before any member changes, so a rejected call leaves the previous state as it was.
    if (decl == nullptr || target == nullptr)
        throw VordaException(-1, "code generator: Begin needs the declarations and the code container");
    declarations = decl;
    codeContainer = target;
    compilationCounter = 0;
    sampleSiteCount = 0;
    spillSlots->Begin();
    mainSpillMaximum = 0;
    subroutineSpillMaximum = 0;
    spillAreaSize = 0;
    // Frame routines hold CALL operands and resource numbers of a single shader. The pairs and the
    // scanned flag are cleared together: with the flag left set, the next shader's first block
    // would not be searched and its repeated routines would not be found.
    frameRoutines.clear();
    repeatedRoutines.clear();
    routineSitesScanned = false;
    inMainFunction = false;
    frameRoutineBase = 0;
    // The recorded positions are nodes of an instruction list, so they must not be carried into
    // the next shader.
    frameRecorder->Reset();
    // Has to come before ResetRegisters below: the general file's Reset leaves out the base
    // registers of the context layout, which are known only once it is built.
    contextLayout->Build(*decl, target->GetContextLayout());
    SetLayoutFlag1(false);
    SetLayoutFlag2(false);
    // The used flags cover the whole shader and decide which registers the frame saves. They are
    // cleared here, once per shader, and not with the reset at each basic block.
    generalFile.ClearUsedFlags();
    vectorFile.ClearUsedFlags();
    container = nullptr;
    currentBlock = nullptr;
    ResetRegisters();
}

template <int Level>
void CodeGenerator<Level>::BindLabel(uint32_t label) {
    encoder->BindLabel(label);
}

template <int Level>
uint32_t CodeGenerator<Level>::NewLabel() {
    return encoder->NewLabel();
}

// The order is fixed: the encoder places its instruction list in the container's code block, then
// the constants go to the same block, and only then is the entry point set.
template <int Level>
ShaderEntryPoint CodeGenerator<Level>::Finish() {
    if (codeContainer == nullptr) throw VordaException(-1, "code generator: Finish before Begin");
    CodeBlock* block = codeContainer->GetCodeBlock();
    // A list that could not be placed in code memory is a failed compile, not a container
    // without code.
    const StatusCode status = encoder->Finish(block);
    // The status itself is thrown, not a VordaException, so a caller has to catch both types.
    if (status != kStatusOk) throw status;
    encoder->TakeConstantBuffer(block);
    return codeContainer->SetEntryPoint();
}

// ---- helpers ----

template <int Level>
int32_t CodeGenerator<Level>::GetSizeClass(const LiteralValue& value) {
    switch (value.kind) {
        case LITERAL_NONE: return 0;
        case LITERAL_FLOAT:
        case LITERAL_INTEGER: return 3;
        case LITERAL_DOUBLE:
        case LITERAL_ADDRESS: return 4;
        // 5 lies past the classes that have a byte size (3 is 4 bytes, 4 is 8 bytes), so an
        // unlisted kind cannot be taken for one of them.
        default: return 5;
    }
}

template <int Level>
uint32_t CodeGenerator<Level>::LiteralWord(const LiteralValue& literal, uint32_t component) {
    // The mask wraps the component into the four stored lanes: component 6 of a distinct literal
    // reads lane 2, while a literal that is not distinct gives lane 0 for every component.
    return literal.lanes[literal.distinct ? (component & 3) : 0];
}

template <int Level>
bool CodeGenerator<Level>::IsLiteralEntry(const ExpressionQuad* node, int32_t entry) {
    return node->operands[entry].value.tag == LITERAL_TAG_IMMEDIATE;
}

template <int Level>
uint32_t CodeGenerator<Level>::NodeLabel(const ExpressionQuad* node) const {
    const uint32_t label = node->operands[0].value.lanes[0];
    // The marker is replaced when the node is generated, so exitLabel must already have its value
    // by then. Any other number, such as 5, is returned unchanged.
    return label == kExitLabelMarker ? exitLabel : label;
}

template <int Level>
int32_t CodeGenerator<Level>::FloatingPointUsage() const {
    // Before the first Begin there are no declarations, and the answer is 0.
    return declarations != nullptr ? declarations->GetFloatingPointUsage() : 0;
}

template <int Level>
bool CodeGenerator<Level>::IsCompute() const {
    return declarations != nullptr && declarations->GetShaderType() == SHADER_TYPE_COMPUTE;
}

template <int Level>
uint8_t CodeGenerator<Level>::TakeTemporary(CRegisterFile& file, uint8_t wanted) {
    // No node stands behind the register, so the lock is what keeps a later allocation from
    // choosing it. The call may emit a store or a move to empty a register, and it throws when
    // none is eligible. The default 255 for `wanted` leaves the choice to the file.
    return file.AllocateRegister(nullptr, 0, wanted, 0, kNoExclusions, kNoRegister, kNoRegister);
}

// The width follows this generator's wideValues flag, whereas Vec follows the encoder's vector
// width. Code that needs one 128-bit half of a wide value must ask the encoder for the xmm
// register directly.
template <int Level>
COperand* CodeGenerator<Level>::Xmm(uint8_t reg) {
    return wideValues ? encoder->GetRegisterYmm(reg) : encoder->GetRegisterXmm(reg);
}

template <int Level>
COperand* CodeGenerator<Level>::Vec(uint8_t reg) {
    return encoder->GetVectorRegister(reg);
}

template <int Level>
COperand* CodeGenerator<Level>::Gpr32(uint8_t reg) {
    return encoder->GetRegister32(reg);
}

template <int Level>
COperand* CodeGenerator<Level>::Gpr64(uint8_t reg) {
    return encoder->GetRegister64(reg);
}

template <int Level>
COperand* CodeGenerator<Level>::RegisterOperand(const CRegisterFile& file, uint8_t reg) {
    // General registers come back in their 32-bit form. Writing that form clears the upper half of
    // the 64-bit register, so addresses need Gpr64 instead.
    return file.registerClass == REGISTER_CLASS_GENERAL ? Gpr32(reg) : Vec(reg);
}

// ---- instructions by id ----

template <int Level>
void CodeGenerator<Level>::EmitInstructionId(int32_t id, COperand* destination, COperand* source) {
    namespace Id = InstructionId;
    switch (id) {
        // Between registers MOVSS replaces only the lowest lane and keeps the rest of the
        // destination, while MOVAPS copies the whole register.
        case Id::MOVSS:
            if (OperandIsRegister(destination) && OperandIsRegister(source)) {
                encoder->MOVAPS(destination, source);
                return;
            }
            // With a memory operand on either side MOVSS stays as it is: a 32-bit load or store.
            [[fallthrough]];
        case Id::AND:
        case Id::ANDPS:
        case Id::CMOVB:
        case Id::CMOVNB:
        case Id::LEA:
        case Id::MOV:
        case Id::MOVAPD:
        case Id::MOVAPS:
        case Id::MOVD:
        case Id::MOVHPS:
        case Id::MOVSD_XMM:
        case Id::PMULDQ:
        case Id::PMULUDQ:
        case Id::PSLLD:
        case Id::SAR:
        case Id::SHL:
        case Id::SHR: encoder->Emit(id, destination, source, nullptr, nullptr); return;
        // An id without a case above yields a NOP and no error, so a new id passed to this method
        // needs its own case.
        default: encoder->NOP(); return;
    }
}

template <int Level>
void CodeGenerator<Level>::EmitBranchOrShiftById(int32_t id, COperand* operand) {
    namespace Id = InstructionId;
    // Both jumps test an unsigned comparison: JBE is taken when the carry or zero flag is set, JNB
    // when carry is clear. Nothing that changes the flags may be emitted between the comparison
    // and this call.
    switch (id) {
        case Id::JBE: encoder->JBE(operand); return;
        case Id::JNB: encoder->JNB(operand); return;
        // The one-operand shift forms take their count from cl.
        case Id::SAR: encoder->SAR(operand); return;
        case Id::SHL: encoder->SHL(operand); return;
        case Id::SHR: encoder->SHR(operand); return;
        default: encoder->NOP(); return;
    }
}

template <int Level>
void CodeGenerator<Level>::EmitShuffle(uint8_t reg, uint8_t immediate) {
    // Each pair of immediate bits, lowest first, names the source lane of one result lane: 0x00
    // copies lane 0 everywhere, 0x1B reverses the four lanes. On a ymm register the pattern
    // applies to each 128-bit half separately.
    encoder->PSHUFD(Xmm(reg), Xmm(reg), encoder->MakeImmediate8(immediate));
}

// ---- the generic dispatch ----

template <int Level>
int32_t CodeGenerator<Level>::GenerateNode(ExpressionQuad* node, int32_t) {
    // The emitters are virtual, so a case here reaches the layout's version where one exists.
    // Kinds 83, 86 and 89 have no case and would end in the default, which emits nothing; a layout
    // that generates them must take them in its own override before passing the rest on.
    const int32_t kind = node->kind;
    switch (kind) {
        case 4: case 5: case 6: case 12: case 13: case 14: return EmitLoad(node);
        case 7: return EmitRegisterLoad(node);
        case 8: return EmitBufferElementAddress(node);
        case 15: return EmitAddress(node);
        case 19: return EmitMultisampleLoad(node);
        case 20: return EmitResourceLoad(node);
        case 21: return EmitSamplerArgumentStore(node);
        case 22: return EmitSamplerResultLoad(node);
        case 24: case 25: case 26: case 27: case 28:
        case 137: case 138: case 139: case 140: return EmitSample(node);
        case 29: return EmitKind29(node);
        case 30: return EmitBufferInfo(node);
        case 31: case 32: return EmitFilteredSample(node);
        case 33: return EmitRaiseException(node);
        case 34: return EmitGeometryEmit(node);
        case 35: return EmitGeometryCut(node);
        case 40: case 41: case 42: case 109: case 110: case 112: return EmitBinary(node);
        case 43: return EmitUnary(node);
        case 44: case 45: case 46: return EmitRound(node);
        case 47: return EmitRoundNearestEven(node);
        case 48: case 49: case 50: case 52: case 53:
        case 129: case 130: case 131: case 132:
        case 179: case 180: case 181: case 182: case 183:
        case 185: case 186: case 187: case 188: return EmitMathCall(node);
        case 51: return EmitReciprocalSquareRoot(node);
        case 54: case 55: return EmitMinMax(node);
        case 56: return EmitFraction(node);
        case 57: case 58: return EmitDerivative(node);
        case 59: case 69: case 70: case 71: case 72: case 74: case 75: case 82: return EmitIntegerBitwise(node);
        case 60: return EmitBitCount(node);
        case 61: case 62: case 63: return EmitFirstBit(node);
        case 64: return EmitBitReverse(node);
        case 65: case 66: case 67: case 73: return EmitShift(node);
        case 80: return EmitConditionalMove(node);
        case 81: return EmitSelect(node);
        // Both forward to BindPairResult, with 0 for the low half and 1 for the high half.
        case 84: case 87: case 90: case 93: return BindPairLow(node);
        case 85: case 88: case 91: case 94: return BindPairHigh(node);
        // Emits nothing and, unlike the default, answers 0, the value that does not report an
        // emission.
        case 92: return 0;
        case 95: case 96: case 97: case 98: return EmitIntegerMinMax(node);
        case 100: case 101: case 102: case 190: case 191: case 192: return EmitSignMask(node);
        case 103: return EmitFloatToInt(node);
        case 104: return EmitIntToFloat(node);
        case 105: return EmitFloatToUint(node);
        case 106: return EmitUintToFloat(node);
        case 107: return EmitHalfToFloat(node);
        case 108: return EmitFloatToHalf(node);
        case 111: return EmitBinarySwapped(node);
        case 113: case 114: case 115: case 116: case 117: case 118: return EmitIntegerCompare(node);
        case 119: case 120: case 121: case 122: case 123: case 124: case 125: return EmitControlNode(node);
        case 126: case 127: return EmitCountedBranch(node);
        case 128: case 133: case 184: return EmitBinaryMathCall(node);
        // These two kinds stop the compile with an exception, whereas a kind unknown to the switch
        // passes through the default.
        case 134: case 189: return RejectNode(node);
        case 135: return EmitKind135(node);
        case 136: return EmitSamplePosition(node);
        case 141: case 142: return EmitRawAccess(node);
        case 143: case 144: return EmitStructuredAccess(node);
        case 145: case 146: return EmitTypedUAVAccess(node);
        case 147: return EmitBarrier(node);
        case 148: case 149: case 150: case 151: case 152: case 153: case 154: case 155: return EmitAtomic(node);
        case 156: return EmitAtomicCounter(node);
        case 157: case 158: case 159: case 160: case 161: case 162: return EmitDoubleBinary(node);
        case 163: return EmitDoubleGreaterEqual(node);
        case 164: case 165: return EmitDoubleMinMax(node);
        case 167: case 168: case 169: return EmitDoubleSourceModifier(node);
        case 170: return EmitDoubleToFloat(node);
        case 171: return EmitFloatToDouble(node);
        case 172: return EmitDoubleConditionalMove(node);
        case 173: return EmitDoubleSquareRoot(node);
        // SSE2 has no ROUNDPD: level 1 calls a routine.
        case 174: case 175: case 176: case 177: return Level == 1 ? EmitMathCall(node) : EmitDoubleRound(node);
        case 178: return EmitDoubleFraction(node);
        default: return EmitDefaultNode(node);
    }
}

// The answer 1 is the same as after a real emission, so the caller cannot tell that no instruction
// was added.
template <int Level>
int32_t CodeGenerator<Level>::EmitDefaultNode(ExpressionQuad*) {
    return 1;
}

template <int Level>
int32_t CodeGenerator<Level>::RejectNode(ExpressionQuad* node) {
    throw VordaException(-5, "code generator: no emitter for node kind " + std::to_string(node->kind));
}

// The member bodies above are templates in a source file, so other translation units can link to
// them only through these instantiations. There is one for each level that the static_assert in
// the class admits.
template class CodeGenerator<1>;
template class CodeGenerator<2>;
template class CodeGenerator<3>;

}  // namespace WGFShaderCompiler
