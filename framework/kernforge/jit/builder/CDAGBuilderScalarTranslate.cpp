// The per-instruction dispatch of the Scalar and SOA builder: which shared handlers an opcode
// runs, in which order, with which node kinds and data types; which opcodes are accepted and
// build nothing (control flow, which BeginBlock and EndBlock build; declarations, consumed
// before the flow graph) and which are refused.
#include "framework/kernforge/jit/builder/CDAGBuilderScalar.h"
#include "framework/kernforge/jit/builder/OpcodeNumbers.h"

#include "framework/kernforge/jit/core/DovrShaderInstruction.h"
#include "framework/kernforge/jit/encoder/Status.h"

namespace WGFShaderCompiler {

using WGFShaderCompilerEncoder::kStatusFail;
using namespace opcode;

namespace {

// Opcodes with one destination, two sources and a node kind that GetNodeKind gives directly. An
// opcode with a second destination, such as kImul, or with operands of different widths, such as
// kDeq, must stay out, since the shared path loads operands 1 and 2 under the write mask and
// stores only operand 0.
bool IsBinary(int32_t op) {
    switch (op) {
        case kAdd: case kAnd: case kDiv: case kEq: case kGe: case kIadd: case kIeq: case kIge:
        case kIlt: case kImax: case kImin: case kIne: case kIshl: case kIshr: case kLt: case kMin:
        case kMax: case kMul: case kNe: case kOr: case kUlt: case kUge: case kUmax: case kUmin:
        case kUshr: case kXor: case kDadd: case kDmax: case kDmin: case kDmul: case kPow: case kAtan2:
        case kDdiv: case kDpow: return true;
        default: return false;
    }
}

// The one-source counterpart of IsBinary. Conversions between 32-bit types belong here, but kFtod
// and kDtof do not: their source and result differ in width, so the lanes have to be rearranged in
// the switch.
bool IsUnary(int32_t op) {
    switch (op) {
        case kDerivRtx: case kDerivRty: case kExp: case kFrc: case kFtoi: case kFtou: case kIneg:
        case kItof: case kLog: case kNot: case kRoundNe: case kRoundNi: case kRoundPi: case kRoundZ:
        case kRsq: case kSqrt: case kUtof: case kDerivRtxCoarse: case kDerivRtyCoarse: case kF32tof16:
        case kF16tof32: case kCountbits: case kFirstbitHi: case kFirstbitLo: case kFirstbitShi:
        case kBfrev: case kLog10: case kTan: case kAsin: case kAcos: case kAtan: case kDfrc:
        case kDroundNe: case kDroundNi: case kDroundPi: case kDroundZ: case kDsqrt: case kDexp:
        case kDlog: case kDlog10: case kDtan: case kDasin: case kDacos: case kDatan: return true;
        default: return false;
    }
}

// Accepted, no node: control flow (built at the ends of blocks), declarations, "nop",
// "sample_b" and "phase".
bool IsIgnored(int32_t op) {
    switch (op) {
        case kBreak: case kBreakc: case kCall: case kCallc: case kCase: case kContinue: case kContinuec:
        case kDefault: case kDiscard: case kElse: case kEndif: case kEndloop: case kEndswitch: case kIf:
        case kLabel: case kLoop: case kDclImmediateConstantBuffer: case kNop: case kRet: case kRetc:
        case kSampleB: case kSwitch: case kDclResource: case kDclConstantBuffer: case kDclSampler:
        case kDclIndexRange: case kDclOutputTopology: case kDclInputPrimitive:
        case kDclMaxOutputVertexCount: case kDclInput: case kDclInputSgv: case kDclInputSiv:
        case kDclOutput: case kDclOutputSiv: case kDclTemps: case kDclIndexableTemp: case kExceptc:
        case kPhase: return true;
        default: return false;
    }
}

// Writes the same 32-bit pattern to all four values as integer records; kRcp uses it for the bits
// of a float constant.
void FillIntegers(LiteralValue* values, uint32_t value) {
    for (int32_t c = 0; c < 4; ++c) values[c].SetInteger(value);
}

}  // namespace

// Translates one instruction. Ignored opcodes return at once, plain binary and unary ones take the
// shared paths, the rest go through the switch. Most cases follow one sequence: choose the active
// components, load the sources, build the nodes, make the write mask active again if it was
// changed, store. The active components are builder state that loads and node building read, so
// moving such a call changes which lanes are built.
void CDAGBuilderScalar::TranslateInstruction(const DovrShaderInstruction& instruction) {
    const int32_t op = instruction.opcode;
    // The range test comes before any lookup by opcode number, and kPhase is the highest number
    // accepted.
    if (op < 0 || op > kPhase) throw kStatusFail;
    if (IsIgnored(op)) return;

    const ShaderOperand* operands = instruction.operands;
    const bool saturate = instruction.saturate != 0;
    const int32_t sourceType = GetOpcodeDataType(op, true);
    const int32_t destinationType = GetOpcodeDataType(op, false);
    // Work area: the result, the sources in operand order, a second result, two temporaries.
    LiteralValue r[4], a[4], b[4], c[4], d[4], e[4], r2[4], t[4], u[4];
    // Loads source operand n. The default of -1 means the source type of the opcode; cases whose
    // operands differ in type pass their own. The last flag is set for kF16tof32 alone.
    auto load = [&](int32_t n, LiteralValue* values, int32_t type = -1) {
        LoadSourceOperand(operands[n], values, type < 0 ? sourceType : type, false, op == kF16tof32);
    };
    auto store = [&](int32_t n, LiteralValue* values, int32_t type, bool sat) {
        StoreDestination(operands[n], values, type, sat, nullptr, false);
    };
    // Makes the first two components active as given and the last two inactive. The double cases
    // use it to read a pair of source components whatever the write mask says.
    auto activate = [this](uint8_t first, uint8_t second) {
        activeComponents[0] = first;
        activeComponents[1] = second;
        activeComponents[2] = activeComponents[3] = kInactive;
    };
    // "dtof" and the double compares: one written component converts the double in source
    // components 0-1, two convert both doubles; more are not valid for these opcodes.
    auto activateForDoubles = [&]() {
        SetActiveFromWriteMask(operands[0]);
        int32_t count = 0;
        for (uint8_t x : activeComponents) count += x != kInactive ? 1 : 0;
        if (count > 2) throw kStatusFail;
        // Only the number of written components counts, not their position. A mask of .w still
        // reads source components 0 and 1, and .yw reads all four, the first double for y and the
        // second for w.
        activate(count >= 1 ? 0 : kInactive, count >= 1 ? 1 : kInactive);
        if (count == 2) activeComponents[2] = 2, activeComponents[3] = 3;
    };
    // Moves results from the double lanes 0 and 2 to the written components, in order. For a mask
    // of .yw, r[1] gets values[0] and r[3] gets values[2]. The write mask is made active again for
    // the store that follows. activateForDoubles has already refused more than two components,
    // which keeps the index 2 * i within the four values.
    auto spreadDoubles = [&](const LiteralValue* values) {
        SetActiveFromWriteMask(operands[0]);
        int32_t i = 0;
        for (int32_t k = 0; k < 4; ++k)
            if (activeComponents[k] != kInactive) r[k] = values[2 * i++];
    };
    const int8_t* offsets = instruction.texelOffset;

    // Tested before the switch, so a case label for an opcode listed in IsBinary or IsUnary would
    // never be reached.
    if (IsBinary(op)) {
        SetActiveFromWriteMask(operands[0]);
        load(1, a);
        load(2, b);
        AddBinaryNodes(GetNodeKind(op), r, a, b, destinationType);
        store(0, r, destinationType, saturate);
        return;
    }
    if (IsUnary(op)) {
        SetActiveFromWriteMask(operands[0]);
        load(1, a);
        // The y derivatives have no operation number of their own in the opcode table.
        const int32_t kind = op == kDerivRty || op == kDerivRtyCoarse ? 58 : GetNodeKind(op);
        AddUnaryNodes(kind, r, a, destinationType);
        store(0, r, destinationType, saturate);
        return;
    }

    switch (op) {
        // A move needs no node of its own here: the source is loaded straight into the result and
        // stored, with modifiers and swizzle left to the load.
        case kMov:
        case kDmov:
            SetActiveFromWriteMask(operands[0]);
            load(1, r);
            store(0, r, destinationType, saturate);
            break;
        case kMovc:
            SetActiveFromWriteMask(operands[0]);
            load(1, a);
            // A modifier on a selected value is a float operation.
            load(2, b, HasSourceModifier(operands[2]) ? DATA_FLOAT : sourceType);
            load(3, c, HasSourceModifier(operands[3]) ? DATA_FLOAT : sourceType);
            AddTernaryNodes(80, r, a, b, c, destinationType);
            // Saturate leaves integer types as they are, so a saturating select is stored as
            // float; otherwise the clamp would have no effect.
            store(0, r, saturate ? DATA_FLOAT : destinationType, saturate);
            break;
        // Each 32-bit condition component selects one whole double. Components 0 and 1 of the
        // condition are loaded first, as floats, and only then does the write mask become active
        // for the two double sources.
        case kDmovc:
            activate(0, 1);
            load(1, a, DATA_FLOAT);
            SetActiveFromWriteMask(operands[0]);
            // The second double starts at lane 2, so its condition, loaded into lane 1, has to be
            // moved there. Without this the second select would use the wrong component.
            if (activeComponents[2] != kInactive) a[2] = a[1];
            load(2, b, DATA_DOUBLE);
            load(3, c, DATA_DOUBLE);
            AddTernaryNodes(GetNodeKind(op), r, a, b, c, DATA_DOUBLE);
            store(0, r, DATA_DOUBLE, saturate);
            break;
        // Built as a product and a sum, two nodes instead of one. The product has the same kind 40
        // as a plain multiply, so it can be shared with an equal product elsewhere in the block
        // and takes part in negation hoisting.
        case kMad:
            SetActiveFromWriteMask(operands[0]);
            load(1, a);
            load(2, b);
            load(3, c);
            AddBinaryNodes(40, t, a, b, destinationType);
            AddBinaryNodes(41, r, t, c, destinationType);
            store(0, r, destinationType, saturate);
            break;
        // Integer products are wide: one node makes the product, a second takes its low half, and
        // the third adds the last source. For 0x10000 times 0x10000 the low half is 0, so the
        // result is just the addend. The addition needs no unsigned kind, since 32-bit addition
        // gives the same bits for both.
        case kImad:
        case kUmad: {
            const bool isUnsigned = op == kUmad;
            SetActiveFromWriteMask(operands[0]);
            load(1, a);
            load(2, b);
            load(3, c);
            AddBinaryNodes(isUnsigned ? 86 : 83, t, a, b, destinationType);
            AddUnaryNodes(isUnsigned ? 87 : 84, u, t, destinationType);
            AddBinaryNodes(82, r, u, c, destinationType);
            store(0, r, destinationType, saturate);
            break;
        }
        // One wide product feeds both halves. Operand 0 receives the high half and operand 1 the
        // low half: 0x10000 times 0x10000 gives 1 and 0. Components of both write masks are made
        // active, as the two destinations may differ.
        case kImul:
        case kUmul: {
            const bool isUnsigned = op == kUmul;
            SetActiveFromWriteMasks(operands[0], operands[1]);
            load(2, a);
            load(3, b);
            AddBinaryNodes(isUnsigned ? 86 : 83, t, a, b, destinationType);
            AddUnaryNodes(isUnsigned ? 88 : 85, r, t, destinationType);   // high half
            AddUnaryNodes(isUnsigned ? 87 : 84, r2, t, destinationType);  // low half
            store(0, r, destinationType, saturate);
            store(1, r2, destinationType, saturate);
            break;
        }
        // One division node serves both results, so quotient and remainder do not divide twice. 7
        // by 2 stores 3 to operand 0 and 1 to operand 1.
        case kUdiv:
        case kIdiv: {
            const bool isSigned = op == kIdiv;
            SetActiveFromWriteMasks(operands[0], operands[1]);
            load(2, a);
            load(3, b);
            AddBinaryNodes(isSigned ? 92 : 89, t, a, b, destinationType);
            AddUnaryNodes(isSigned ? 93 : 90, r, t, destinationType);   // quotient
            AddUnaryNodes(isSigned ? 94 : 91, r2, t, destinationType);  // remainder
            store(0, r, destinationType, saturate);
            store(1, r2, destinationType, saturate);
            break;
        }
        // Two independent nodes on the same source. The sources start at operand 2, since operands
        // 0 and 1 are the two destinations.
        case kSincos:
        case kDsincos: {
            const bool isDouble = op == kDsincos;
            SetActiveFromWriteMasks(operands[0], operands[1]);
            load(2, a);
            AddUnaryNodes(isDouble ? 183 : 52, r, a, destinationType);   // sine
            AddUnaryNodes(isDouble ? 182 : 53, r2, a, destinationType);  // cosine
            store(0, r, destinationType, saturate);
            store(1, r2, destinationType, saturate);
            break;
        }
        case kRcp:
            SetActiveFromWriteMask(operands[0]);
            load(1, a);
            FillIntegers(b, 0x3F800000u);  // 1.0
            // The constant goes first because it is the dividend of kind 42; swapping b and a
            // would return the source itself.
            AddBinaryNodes(42, r, b, a, destinationType);
            store(0, r, destinationType, saturate);
            break;
        case kDp2:
        case kDp3:
        case kDp4:
            // All components are active, because the write mask tells where the sum goes and not
            // which source components enter it. With a mask of .x alone, the other products would
            // otherwise lack their operands.
            ActivateAllComponents();
            load(1, a);
            load(2, b);
            // The component count is derived from the opcode number, which needs kDp2, kDp3 and
            // kDp4 to be consecutive: kDp3 gives 3.
            AddDotProduct(r, a, b, destinationType, op - kDp2 + 2);
            store(0, r, destinationType, saturate);
            break;
        case kDdp2:
            ActivateAllComponents();
            load(1, a);
            load(2, b);
            // The count is in 32-bit components, so two doubles are 4; AddDotProduct then steps by
            // two.
            AddDotProduct(r, a, b, destinationType, 4);
            store(0, r, destinationType, saturate);
            break;
        case kDrsq:
            SetActiveFromWriteMask(operands[0]);
            load(1, a);
            ExpandReciprocalSqrt(r, a, destinationType);
            store(0, r, destinationType, saturate);
            break;
        // The floats to convert are in source components 0 and 1, but the doubles they become
        // start at lanes 0 and 2. Both floats are loaded before the write mask becomes active.
        case kFtod:
            activate(0, 1);
            load(1, a);
            SetActiveFromWriteMask(operands[0]);
            // Puts the second float where the node for the second double reads its operand; it is
            // needed only when the upper pair is written.
            if (activeComponents[2] != kInactive) a[2] = a[1];
            AddUnaryNodes(GetNodeKind(op), r, a, destinationType);
            store(0, r, destinationType, saturate);
            break;
        case kDtof:
            activateForDoubles();
            load(1, a);
            // The step of 2 builds a node for lanes 0 and 2, the starts of the two doubles, so the
            // narrow results are not yet where the mask wants them. spreadDoubles moves them.
            AddNodesPerComponent(GetNodeKind(op), t, a, nullptr, destinationType, 2);
            spreadDoubles(t);
            store(0, r, destinationType, saturate);
            break;
        // Same lane handling as kDtof, with two double sources: a wide comparison, a 32-bit result
        // per written component.
        case kDeq:
        case kDge:
        case kDlt:
        case kDne:
            activateForDoubles();
            load(1, a);
            load(2, b);
            AddNodesPerComponent(GetNodeKind(op), t, a, b, destinationType, 2);
            spreadDoubles(t);
            store(0, r, destinationType, saturate);
            break;
        case kLdRawTransposed:
        case kDldRawTransposed:
            SetActiveFromWriteMask(operands[0]);
            // For doubles only the lanes where a value starts stay active, so the load is built
            // once per pair.
            if (op == kDldRawTransposed) activeComponents[1] = activeComponents[3] = kInactive;
            load(1, a);
            BuildLdRawTransposed(r, a, operands[2], destinationType);
            // Undoes the narrowing above before the store; otherwise y and w would still be
            // inactive for the double form.
            SetActiveFromWriteMask(operands[0]);
            store(0, r, destinationType, saturate);
            break;
        // All three sources are loaded and both results built before the first store, so the
        // destinations may be the same registers as the sources, as when two registers are
        // exchanged. The integer type and the missing saturation leave the bits unchanged.
        case kSwapc:
            SetActiveFromWriteMasks(operands[0], operands[1]);
            load(2, a, DATA_INTEGER);
            load(3, b, DATA_INTEGER);
            load(4, c, DATA_INTEGER);
            ExpandSwapc(r, r2, a, b, c);
            store(0, r, DATA_INTEGER, false);
            store(1, r2, DATA_INTEGER, false);
            break;
        case kBfi:
            SetActiveFromWriteMask(operands[0]);
            load(1, a, DATA_INTEGER);
            load(2, b, DATA_INTEGER);
            load(3, c, DATA_INTEGER);
            load(4, d, DATA_INTEGER);
            ExpandBitfieldInsert(r, a, b, c, d);
            store(0, r, DATA_INTEGER, saturate);
            break;
        // Both extracts share one expansion; the last argument is true for the signed form.
        case kUbfe:
        case kIbfe:
            SetActiveFromWriteMask(operands[0]);
            load(1, a, DATA_INTEGER);
            load(2, b, DATA_INTEGER);
            load(3, c, DATA_INTEGER);
            ExpandBitfieldExtract(r, a, b, c, op == kIbfe);
            store(0, r, DATA_INTEGER, saturate);
            break;
        // The expansion gets the opcode to tell addition from subtraction and fills one result for
        // each destination. Saturation is not passed on, as the results are integers.
        case kUaddc:
        case kUsubb:
            SetActiveFromWriteMasks(operands[0], operands[1]);
            load(2, a, DATA_INTEGER);
            load(3, b, DATA_INTEGER);
            ExpandCarryBorrow(op, r, r2, a, b);
            store(0, r, DATA_INTEGER, false);
            store(1, r2, DATA_INTEGER, false);
            break;
        // The address may use components that the write mask leaves out, so all are active during
        // the loads and the build, and the mask is applied just before the store. The other
        // sampling cases do the same. Resource and sampler are single values, hence b[0] and c[0],
        // and the 2 passed to GetInstructionResourceInfo is the operand position of the resource.
        case kSample:
            ActivateAllComponents();
            load(1, a);
            load(2, b);
            load(3, c);
            BuildSample(r, a, b[0], c[0], offsets, operands[2], operands[3], GetInstructionResourceInfo(instruction, 2),
                        destinationType);
            SetActiveFromWriteMask(operands[0]);
            store(0, r, destinationType, saturate);
            break;
        // Adds a fourth source, of which only the first component is used, as the reference value
        // for the comparison. The two opcodes load the same operands and differ only in the build
        // function.
        case kSampleC:
        case kSampleCLz:
            ActivateAllComponents();
            load(1, a);
            load(2, b);
            load(3, c);
            load(4, d);
            if (op == kSampleC)
                BuildSampleC(r, a, d[0], b[0], c[0], offsets, operands[2], operands[3],
                             GetInstructionResourceInfo(instruction, 2), destinationType, 0);
            else
                BuildSampleCLz(r, a, d[0], b[0], c[0], offsets, operands[2], operands[3],
                               GetInstructionResourceInfo(instruction, 2), destinationType, 0);
            SetActiveFromWriteMask(operands[0]);
            store(0, r, destinationType, saturate);
            break;
        case kSampleL:
            ActivateAllComponents();
            load(1, a);
            load(2, b);
            load(3, c);
            load(4, d, DATA_INTEGER);
            BuildSampleL(r, a, offsets, b[0], c[0], d[0], operands[2], operands[3],
                         GetInstructionResourceInfo(instruction, 2), destinationType, 0);
            SetActiveFromWriteMask(operands[0]);
            store(0, r, destinationType, saturate);
            break;
        // The two gradients have a component per coordinate, so d and e are passed whole, unlike
        // the resource and sampler.
        case kSampleD:
            ActivateAllComponents();
            load(1, a);
            load(2, b);
            load(3, c);
            load(4, d);
            load(5, e);
            BuildSampleD(r, a, b[0], c[0], d, e, offsets, operands[2], operands[3],
                         GetInstructionResourceInfo(instruction, 2), destinationType);
            SetActiveFromWriteMask(operands[0]);
            store(0, r, destinationType, saturate);
            break;
        // Only the address is loaded as a value. Resource and sampler are given by the immediate
        // register numbers of their operands, and the opcode itself tells the build function which
        // filter to use.
        case kSampleNearest:
        case kSampleLinear:
            ActivateAllComponents();
            load(1, a);
            BuildSampleFixedFilter(r, a, offsets, static_cast<uint32_t>(operands[2].index[0].immediate),
                                   static_cast<uint32_t>(operands[3].index[0].immediate), operands[2],
                                   destinationType, op);
            SetActiveFromWriteMask(operands[0]);
            store(0, r, destinationType, saturate);
            break;
        // The channel to gather is the component selected on the sampler operand, limited to 0 to
        // 3. The reference value is operand 4 and exists only in the comparing form, so it is
        // loaded inside that branch.
        case kGather4:
        case kGather4C: {
            ActivateAllComponents();
            load(1, a);
            load(2, b);
            load(3, c);
            const uint32_t channel = operands[3].selectedComponent & 3;
            if (op == kGather4) {
                BuildGather4(r, a, offsets, b[0], c[0], operands[2], operands[3],
                             GetInstructionResourceInfo(instruction, 2), destinationType, channel);
            } else {
                load(4, d);
                BuildGather4C(r, a, d[0], b[0], c[0], offsets, operands[2], operands[3],
                              GetInstructionResourceInfo(instruction, 2), destinationType, channel, 0);
            }
            SetActiveFromWriteMask(operands[0]);
            store(0, r, destinationType, saturate);
            break;
        }
        // The offsets come from a register here, operand 2, and are passed whole in b. This moves
        // the operands after it up by one: the resource is operand 3, the sampler 4 and the
        // reference value 5, and the resource info is asked for position 3.
        case kGather4Po:
        case kGather4PoC: {
            ActivateAllComponents();
            load(1, a);
            load(2, b);
            load(3, c);
            load(4, d);
            const uint32_t channel = operands[4].selectedComponent & 3;
            if (op == kGather4Po) {
                BuildGather4Po(r, a, b, c[0], d[0], operands[3], operands[4],
                               GetInstructionResourceInfo(instruction, 3), destinationType, channel);
            } else {
                load(5, e);
                BuildGather4PoC(r, a, e[0], b, c[0], d[0], operands[3], operands[4],
                                GetInstructionResourceInfo(instruction, 3), destinationType, channel, 0);
            }
            SetActiveFromWriteMask(operands[0]);
            store(0, r, destinationType, saturate);
            break;
        }
        // A direct read has no sampler, so only the address and the resource are loaded.
        case kLd:
            ActivateAllComponents();
            load(1, a);
            load(2, b);
            BuildLd(r, a, offsets, b[0], operands[2], GetInstructionResourceInfo(instruction, 2), destinationType);
            SetActiveFromWriteMask(operands[0]);
            store(0, r, destinationType, saturate);
            break;
        // The build function gets the whole instruction and loads the operands itself, which is
        // why all components are made active before the call.
        case kLd2dms:
            ActivateAllComponents();
            BuildLd2dms(r, instruction);
            SetActiveFromWriteMask(operands[0]);
            store(0, r, destinationType, saturate);
            break;
        // Build and store both use DATA_INTEGER instead of the type from the opcode table. The
        // write mask is active from the start, since no address is loaded here.
        case kBufinfo:
            SetActiveFromWriteMask(operands[0]);
            BuildBufinfo(r, instruction, DATA_INTEGER);
            store(0, r, DATA_INTEGER, saturate);
            break;
        case kResinfo: BuildResinfo(instruction); break;
        case kSampleinfo: BuildSampleinfo(instruction); break;
        case kSamplepos: BuildSamplepos(instruction); break;
        // This case and the next two load their operands inside the build function, and the store
        // runs with the active components that function leaves behind. The atomic cases further
        // down set the write mask again instead.
        case kLdUavTyped:
            BuildLdUavTyped(r, instruction);
            store(0, r, destinationType, saturate);
            break;
        case kLdRaw:
            BuildLdRaw(r, instruction);
            store(0, r, destinationType, saturate);
            break;
        case kLdStructured:
            BuildLdStructured(r, instruction);
            store(0, r, destinationType, saturate);
            break;
        // These three write to memory and return no value, so there is no register store after
        // them.
        case kStoreUavTyped: BuildStoreUavTyped(instruction); break;
        case kStoreRaw: BuildStoreRaw(instruction); break;
        case kStoreStructured: BuildStoreStructured(instruction); break;
        // Returns a value, so the write mask is made active again before it is stored; the build
        // function takes the whole instruction and no operand is loaded here.
        case kImmAtomicAlloc:
        case kImmAtomicConsume:
            BuildImmAtomicCounter(r, instruction);
            SetActiveFromWriteMask(operands[0]);
            store(0, r, destinationType, saturate);
            break;
        case kImmAtomicCmpExch:
            BuildImmAtomicCmpExch(r, instruction);
            SetActiveFromWriteMask(operands[0]);
            store(0, r, destinationType, saturate);
            break;
        // Builds a marker node only; it has no result to store.
        case kSync: AddMarkerNode(147); break;
        // The stream number is the immediate index of operand 0 and is passed to the node as a
        // number, not loaded as a value.
        case kEmit: AddStreamNode(34, static_cast<uint32_t>(operands[0].index[0].immediate)); break;
        case kCut: AddStreamNode(35, static_cast<uint32_t>(operands[0].index[0].immediate)); break;
        case kEmitThenCut:
            // The emit node must come before the cut node, so that the vertex still belongs to the
            // strip being ended.
            AddStreamNode(34, static_cast<uint32_t>(operands[0].index[0].immediate));
            AddStreamNode(35, static_cast<uint32_t>(operands[0].index[0].immediate));
            break;
        default:
            // The range tests rely on the atomic opcodes being numbered without other opcodes
            // between the two ends. kAtomicCmpStore lies in the first range but has its own build
            // function, as it takes a value to compare as well as one to store.
            if (op >= kAtomicAnd && op <= kAtomicUmin) {
                if (op == kAtomicCmpStore)
                    BuildAtomicCmpStore(instruction);
                else
                    BuildAtomic(instruction);
            } else if (op >= kImmAtomicIadd && op <= kImmAtomicUmin) {
                // The atomics that return a value end here, except those with a case label above,
                // which the switch has already taken. The result is stored under the write mask
                // like that of kImmAtomicCmpExch.
                BuildImmAtomic(r, instruction);
                SetActiveFromWriteMask(operands[0]);
                store(0, r, destinationType, saturate);
            } else {
                // Everything else is not built by these layouts: pixel-shader and stream
                // declarations, hull-shader phases, "lod", "fcall", the fine derivatives,
                // the evaluation opcodes.
                throw kStatusFail;
            }
            break;
    }
}

}  // namespace WGFShaderCompiler
