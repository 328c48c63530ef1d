// The per-instruction dispatch of the Packed builder: which shared handlers an opcode runs, in
// which order, with which node kinds and data types, and where one swizzle serves both sources
// of a component-wise operation, where a shift count or product factor stands for one value,
// and where the doubles' results are moved into the written components. Control flow (built
// by BeginBlock and EndBlock), declarations and the sampling forms this layout does not build
// add nothing; the derivatives and the other opcodes the layout cannot build are refused.
#include "framework/kernforge/jit/builder/CDAGBuilderPacked.h"
#include "framework/kernforge/jit/builder/OpcodeNumbers.h"

#include "framework/kernforge/jit/core/DovrShaderInstruction.h"
#include "framework/kernforge/jit/encoder/Status.h"

namespace WGFShaderCompiler {

using WGFShaderCompilerEncoder::kStatusFail;
using namespace opcode;

namespace {

// Holds the opcodes with one destination and two sources that need no more than two loads, one
// node and a store. The test runs ahead of the switch in TranslateInstruction, so an opcode added
// here no longer reaches a case of its own. The double compares stay out because their results
// must be moved into the written components afterwards, and the shifts because their count may be
// a single value.
bool IsBinary(int32_t op) {
    switch (op) {
        case kAdd: case kAnd: case kDiv: case kEq: case kGe: case kIadd: case kIeq: case kIge:
        case kIlt: case kImax: case kImin: case kIne: case kLt: case kMin: case kMax: case kMul:
        case kNe: case kOr: case kUlt: case kUge: case kUmax: case kUmin: case kXor: case kDadd:
        case kDmax: case kDmin: case kDmul: case kPow: case kAtan2: case kDdiv: case kDpow: return true;
        default: return false;
    }
}

// The one-source counterpart of IsBinary, also tested before the switch. kDtof and kFtod are
// absent because a double fills two components and a float one, so source and destination need
// different active sets. kRcp is absent because it is built as a division, and kDrsq because it
// goes through ExpandReciprocalSqrt.
bool IsUnary(int32_t op) {
    switch (op) {
        case kExp: case kFrc: case kFtoi: case kFtou: case kIneg: case kItof: case kLog: case kNot:
        case kRsq: case kUtof: case kF32tof16: case kF16tof32: case kCountbits: case kFirstbitHi:
        case kFirstbitLo: case kFirstbitShi: case kBfrev: case kRoundNe: case kRoundNi: case kRoundPi:
        case kRoundZ: case kSqrt: case kLog10: case kTan: case kAsin: case kAcos: case kAtan: case kDfrc:
        case kDroundNe: case kDroundNi: case kDroundPi: case kDroundZ: case kDsqrt: case kDexp:
        case kDlog: case kDlog10: case kDtan: case kDasin: case kDacos: case kDatan: return true;
        default: return false;
    }
}

// Accepted, no node: control flow (built at the ends of blocks), declarations, "nop", "phase",
// "exceptc", and the sampling forms and transposed loads the Packed layout does not build.
bool IsIgnored(int32_t op) {
    switch (op) {
        case kBreak: case kBreakc: case kCall: case kCallc: case kCase: case kContinue: case kContinuec:
        case kDefault: case kDiscard: case kElse: case kEndif: case kEndloop: case kEndswitch: case kIf:
        case kLabel: case kLoop: case kDclImmediateConstantBuffer: case kNop: case kRet: case kRetc:
        case kSwitch: case kExceptc: case kPhase: case kDclResource: case kDclConstantBuffer:
        case kDclSampler: case kDclIndexRange: case kDclOutputTopology: case kDclInputPrimitive:
        case kDclMaxOutputVertexCount: case kDclInput: case kDclInputSgv: case kDclInputSiv:
        case kDclOutput: case kDclOutputSiv: case kDclTemps: case kDclIndexableTemp: case kSample:
        case kSampleB: case kSampleNearest: case kSampleLinear: case kLdRawTransposed:
        case kDldRawTransposed: return true;
        default: return false;
    }
}

// The write mask sits in bits 4 to 7 of the operand's mask field, and the result has x in bit 0 up
// to w in bit 3. For example, 0x50 gives 5, which means x and z are written.
uint8_t WrittenMask(const ShaderOperand& destination) { return static_cast<uint8_t>((destination.mask >> 4) & 15); }

}  // namespace

// Loads, node builders and stores take no component list here: they work with the members
// activeComponents and sourceSwizzle, which each case sets beforehand. A case that reads
// components other than those it writes must set the active set for the loads and then go back to
// the write mask before the store. Reordering these calls changes which components are read or
// written.
void CDAGBuilderPacked::TranslateInstruction(const DovrShaderInstruction& instruction) {
    const int32_t op = instruction.opcode;
    // Numbers outside the opcode range fail before any lookup by opcode. This relies on kPhase
    // being the highest opcode accepted here.
    if (op < 0 || op > kPhase) throw kStatusFail;
    // Returns before any operand is looked at, so these opcodes leave activeComponents and
    // sourceSwizzle untouched.
    if (IsIgnored(op)) return;

    const ShaderOperand* operands = instruction.operands;
    const bool saturate = instruction.saturate != 0;
    // Source and result types are looked up separately because conversions and compares read one
    // type and produce another. Cases that need a different type pass it to load or store
    // explicitly.
    const int32_t sourceType = GetOpcodeDataType(op, true);
    const int32_t destinationType = GetOpcodeDataType(op, false);
    // Work area: results, sources in operand order, old destination values, temporaries.
    LiteralValue r[4], r2[4], a[4], b[4], c[4], d[4], e[4], t[4], u[4], old[4];
    // A negative type stands for the opcode's own source type. With keep set the operand arrives
    // without its swizzle applied, so the caller has to deal with the swizzle later, through
    // AddComponentSelect or the shared flag of StoreDestination, or has to want the bare register.
    auto load = [&](int32_t n, LiteralValue* values, int32_t type = -1, bool keep = false) {
        LoadSourceOperand(operands[n], values, type < 0 ? sourceType : type, keep, op == kF16tof32);
    };
    // LoadDestinationForMerge, then StoreDestination with the shared-swizzle flag.
    auto store = [&](int32_t n, LiteralValue* values, int32_t type, bool shared = false) {
        // The old value is fetched first because StoreDestination takes it as an argument, for
        // merging with the components the instruction does not write. With two destinations each
        // call refills old for its own operand.
        LoadDestinationForMerge(operands[n], old[0], sourceType);
        StoreDestination(operands[n], values, type, saturate, old, shared);
    };
    // Every written component takes x of the value.
    auto broadcastX = [&](LiteralValue* values, int32_t type) {
        // Overwrites the member sourceSwizzle, so a swizzle set earlier is gone after this call.
        for (uint8_t& s : sourceSwizzle) s = 0;
        ApplySwizzle(values, type);
    };
    // "dtof" and the double compares: one written component converts the double in x-y, two
    // convert both doubles; with more the instruction has no meaning and nothing is read.
    auto activateForDoubles = [&]() {
        // Counts the written components, clears the active set, then fills it again from the count
        // alone. Mask y gives n = 1 and activates x and y; mask xz gives n = 2 and activates all
        // four; three or more leave everything inactive. Which components are written does not
        // matter until placeResults.
        SetActiveFromWriteMask(operands[0]);
        int32_t n = 0;
        for (uint8_t& x : activeComponents) {
            n += x != kInactive ? 1 : 0;
            x = kInactive;
        }
        if (n == 1) activeComponents[0] = 0, activeComponents[1] = 1;
        if (n == 2) ActivateAllComponents();
    };
    // The k-th written component takes component `step` x k of the value.
    auto placeResults = [&](LiteralValue* values, int32_t step) {
        // Sets the write mask as the active set, and the store that follows relies on that. With
        // mask yw and step 1, y takes component 0 and w takes component 1; with step 2, y takes 0
        // and w takes 2. Unwritten components keep their own index, and the mask with 3 keeps the
        // product a valid component number.
        SetActiveFromWriteMask(operands[0]);
        uint8_t k = 0;
        for (uint8_t i = 0; i < 4; ++i)
            sourceSwizzle[i] = activeComponents[i] != kInactive ? static_cast<uint8_t>((step * k++) & 3) : i;
        ApplySwizzle(values, destinationType);
    };
    const int8_t* offsets = instruction.texelOffset;
    // The resource builders read resource and sampler registers without a swizzle node: they
    // are register numbers, not vectors.
    auto resourceResult = [&](int32_t resourceAt) {
        // All four components must be active while the resource operand's swizzle is applied,
        // because a written component may take its value from one that is not written. With
        // swizzle zyxw and mask x, the destination's x needs the fetched z. The active set shrinks
        // to the write mask only afterwards, for the store.
        ActivateAllComponents();
        SetSourceSwizzle(operands[resourceAt]);
        ApplySwizzle(r, DATA_INTEGER);
        SetActiveFromWriteMask(operands[0]);
        store(0, r, destinationType);
    };

    if (IsBinary(op)) {
        // When both sources use the same swizzle, swizzling the result equals swizzling each
        // source, provided the operation is component-wise. Adding r1.yxzw and r2.yxzw can thus
        // add the plain registers and swizzle the sum once. Both loads must get the same flag, or
        // the components would no longer line up.
        const bool shared = SourcesShareSwizzle(operands[1], operands[2]);
        SetActiveFromWriteMask(operands[0]);
        load(1, a, -1, shared);
        load(2, b, -1, shared);
        AddBinaryNodes(GetNodeKind(op), r, a, b, destinationType);
        LoadDestinationForMerge(operands[0], old[0], sourceType);
        // This answer must match the one given to the loads: the store applies the swizzle that
        // they left out. If the two disagreed, the swizzle would be applied twice or not at all.
        const bool sharedAgain = SourcesShareSwizzle(operands[1], operands[2]);
        StoreDestination(operands[0], r, destinationType, saturate, old, sharedAgain);
        return;
    }
    if (IsUnary(op)) {
        SetActiveFromWriteMask(operands[0]);
        load(1, a);
        AddUnaryNodes(GetNodeKind(op), r, a, destinationType);
        store(0, r, destinationType);
        return;
    }

    switch (op) {
        case kMov:
        case kDmov:
            SetActiveFromWriteMask(operands[0]);
            // The source is loaded straight into r, so a move adds no operation node of its own;
            // saturation and merging are left to the store.
            load(1, r);
            store(0, r, destinationType);
            break;
        case kMad:
            SetActiveFromWriteMask(operands[0]);
            load(1, a);
            load(2, b);
            load(3, c);
            // The multiply-add becomes two nodes, with the product in t feeding the sum.
            // Saturation applies in the store, to the final sum and not to the product.
            AddBinaryNodes(40, t, a, b, destinationType);
            AddBinaryNodes(41, r, t, c, destinationType);
            store(0, r, destinationType);
            break;
        case kMovc:
        case kDmovc: {
            const bool isDouble = op == kDmovc;
            SetActiveFromWriteMask(operands[0]);
            // Each double is chosen by one 32-bit condition, so two doubles in xyzw need the
            // conditions in x and y only. The active set is narrowed for this one load, whatever
            // the write mask is.
            if (isDouble) {
                activeComponents[0] = 0;
                activeComponents[1] = 1;
                activeComponents[2] = activeComponents[3] = kInactive;
            }
            load(1, a, DATA_FLOAT);
            // The values span the full write mask again; left at x and y, the second double would
            // be neither read nor stored.
            SetActiveFromWriteMask(operands[0]);
            const int32_t valueType = isDouble ? DATA_DOUBLE : DATA_FLOAT;
            load(2, b, valueType);
            load(3, c, valueType);
            AddTernaryNodes(GetNodeKind(op), r, a, b, c, valueType);
            store(0, r, valueType);
            break;
        }
        case kIshl:
        case kIshr:
        case kUshr: {
            const ShaderOperand& count = operands[2];
            // The count is one value if it is a one-component immediate, an immediate with four
            // equal numbers, or a register operand that AreScalarOperands accepts. That helper
            // compares two operands, so the count is passed twice. Counts of (2,2,2,2) qualify,
            // while (1,2,3,4) do not.
            const bool oneValue = (count.type == OPERAND_TYPE_IMMEDIATE32 &&
                                   (count.componentCount == 1 || (count.imm32[0] == count.imm32[1] &&
                                                                  count.imm32[0] == count.imm32[2] &&
                                                                  count.imm32[0] == count.imm32[3]))) ||
                                  AreScalarOperands(count, count);
            SetActiveFromWriteMask(operands[0]);
            load(1, a);
            load(2, b, -1, oneValue);
            int32_t kind = GetNodeKind(op);
            if (oneValue) {
                // The count was loaded without its swizzle, so the single component it names is
                // picked out here. The write mask is then set again, so that the shift covers
                // every written component of the value.
                AddComponentSelect(count, b[0], DATA_INTEGER);
                SetActiveFromWriteMask(operands[0]);
            } else {
                // Counts that differ by component need other node kinds than the ones GetNodeKind
                // gives for a single count.
                kind = op == kIshl ? 76 : op == kIshr ? 78 : 77;
            }
            AddBinaryNodes(kind, r, a, b, destinationType);
            store(0, r, destinationType);
            break;
        }
        case kImul:
        case kUdiv:
        case kIdiv: {
            // Operands 0 and 1 are destinations here, so the sources start at 2. If each source
            // reads one component, the operation is done once on the selected pair and its results
            // are spread from x.
            const bool scalar = AreScalarOperands(operands[2], operands[3]);
            SetActiveFromWriteMasks(operands[0], operands[1]);
            load(2, a, -1, scalar);
            load(3, b, -1, scalar);
            if (scalar) {
                AddComponentSelect(operands[2], a[0], sourceType);
                AddComponentSelect(operands[3], b[0], sourceType);
            }
            // "imul": the high half (85) into the first destination, the low half (84) into the
            // second; the divisions: the quotient (90, 93) first, the remainder (91, 94) second.
            const int32_t full = op == kImul ? 83 : op == kUdiv ? 89 : 92;
            const int32_t first = op == kImul ? 85 : full + 1;
            const int32_t second = op == kImul ? 84 : full + 2;
            // One node computes the combined result and two unary nodes take it apart, so nothing
            // is multiplied or divided twice. Both parts are built before the first store, so a
            // destination that is also a source still supplies its old value to both.
            AddBinaryNodes(full, t, a, b, destinationType);
            AddUnaryNodes(first, r, t, destinationType);
            AddUnaryNodes(second, r2, t, destinationType);
            if (scalar) {
                broadcastX(r, destinationType);
                broadcastX(r2, destinationType);
            }
            store(0, r, destinationType);
            store(1, r2, destinationType);
            break;
        }
        case kImad: {
            // Only the two factors decide whether the product can be computed once; the addend may
            // still differ in each component.
            const bool scalar = AreScalarOperands(operands[1], operands[2]);
            SetActiveFromWriteMask(operands[0]);
            load(1, a, -1, scalar);
            load(2, b, -1, scalar);
            if (scalar) {
                AddComponentSelect(operands[1], a[0], sourceType);
                AddComponentSelect(operands[2], b[0], sourceType);
            }
            AddBinaryNodes(83, t, a, b, destinationType);
            AddUnaryNodes(84, u, t, destinationType);
            // The product must be spread before the addend is added. For factors r1.x and r2.y,
            // addend r3.xy and mask xy, the result is (p + r3.x, p + r3.y); spreading after the
            // sum would give y the value of x. Loading c comes later because the spreading
            // overwrites sourceSwizzle.
            if (scalar) broadcastX(u, destinationType);
            load(3, c);
            AddBinaryNodes(82, r, u, c, destinationType);
            store(0, r, destinationType);
            break;
        }
        case kUmul:
            // One set of nodes feeds both destinations, so the active set is taken from both write
            // masks.
            SetActiveFromWriteMasks(operands[0], operands[1]);
            load(2, a);
            load(3, b);
            AddBinaryNodes(86, t, a, b, destinationType);
            AddUnaryNodes(88, r, t, destinationType);   // high half
            AddUnaryNodes(87, r2, t, destinationType);  // low half
            store(0, r, destinationType);
            store(1, r2, destinationType);
            break;
        case kUmad:
            SetActiveFromWriteMask(operands[0]);
            load(1, a);
            load(2, b);
            load(3, c);
            AddBinaryNodes(86, t, a, b, destinationType);
            // Only the low half of the full product enters the sum, which therefore wraps at 32
            // bits like other integer arithmetic.
            AddUnaryNodes(87, u, t, destinationType);
            AddBinaryNodes(82, r, u, c, destinationType);
            store(0, r, destinationType);
            break;
        case kSincos:
        case kDsincos: {
            const bool isDouble = op == kDsincos;
            SetActiveFromWriteMasks(operands[0], operands[1]);
            // A single load serves both results: the sine goes to operand 0 and the cosine to
            // operand 1.
            load(2, a);
            AddUnaryNodes(isDouble ? 183 : 52, r, a, destinationType);   // sine
            AddUnaryNodes(isDouble ? 182 : 53, r2, a, destinationType);  // cosine
            store(0, r, destinationType);
            store(1, r2, destinationType);
            break;
        }
        case kRcp:
            SetActiveFromWriteMask(operands[0]);
            load(1, a);
            // The reciprocal is built as a division with 1.0 given as raw float bits. The constant
            // has to stay the first argument, since it is the dividend.
            b[0].SetInteger(0x3F800000u);  // 1.0
            AddBinaryNodes(42, r, b, a, destinationType);
            store(0, r, destinationType);
            break;
        case kDp2:
        case kDp3:
        case kDp4: {
            // Depends on the three opcodes being numbered consecutively: kDp3 gives n = 3. The
            // loads then activate x, y and z regardless of the write mask, because the length of
            // the product decides what is read, and the destination only where the result goes.
            const int32_t n = op - kDp2 + 2;
            for (int32_t i = 0; i < 4; ++i) activeComponents[i] = i < n ? static_cast<uint8_t>(i) : kInactive;
            load(1, a);
            load(2, b);
            SetActiveFromWriteMask(operands[0]);
            AddDotProduct(r, a, b, destinationType, n);
            store(0, r, destinationType);
            break;
        }
        case kDdp2:
            // Two doubles take up all four components, so the full vector is read even when only
            // one double is written. The length passed below counts 32-bit components, hence 4 and
            // not 2.
            ActivateAllComponents();
            load(1, a);
            load(2, b);
            SetActiveFromWriteMask(operands[0]);
            AddDotProduct(r, a, b, DATA_DOUBLE, 4);
            store(0, r, destinationType);
            break;
        case kDtof:
            activateForDoubles();
            load(1, a, DATA_DOUBLE);
            SetActiveFromWriteMask(operands[0]);
            AddUnaryNodes(170, t, a, destinationType);
            r[0] = t[0];
            // The converted floats lie side by side from x on, so step 1 hands them to the written
            // components in order.
            placeResults(r, 1);
            store(0, r, destinationType);
            break;
        case kDeq:
        case kDge:
        case kDlt:
        case kDne:
            activateForDoubles();
            load(1, a, DATA_DOUBLE);
            load(2, b, DATA_DOUBLE);
            AddBinaryNodes(GetNodeKind(op), t, a, b, destinationType);
            r[0] = t[0];
            // Each compare result sits at the first component of its double, which is 0 for the
            // pair x-y and 2 for z-w, hence step 2.
            placeResults(r, 2);
            store(0, r, destinationType);
            break;
        case kFtod: {
            SetActiveFromWriteMask(operands[0]);
            // Maps each written double to the float it comes from: the pair x-y reads x, and the
            // pair z-w reads y. With mask zw, x is inactive and only y is read; with mask xy, y is
            // turned off although the mask contains it.
            activeComponents[1] = (WrittenMask(operands[0]) & 4) != 0 ? 1 : kInactive;
            activeComponents[2] = activeComponents[3] = kInactive;
            load(1, a);
            // The result is as wide as the doubles written, so the mask narrowed for the load has
            // to be widened again before the node is built.
            SetActiveFromWriteMask(operands[0]);
            AddUnaryNodes(171, r, a, destinationType);
            store(0, r, destinationType);
            break;
        }
        case kDrsq:
            SetActiveFromWriteMask(operands[0]);
            load(1, a);
            ExpandReciprocalSqrt(r, a, destinationType);
            store(0, r, destinationType);
            break;
        case kUaddc:
        case kUsubb:
            SetActiveFromWriteMasks(operands[0], operands[1]);
            load(2, a, DATA_INTEGER);
            load(3, b, DATA_INTEGER);
            // The helper fills both results at once: r is the sum or difference, and r2 is the
            // carry or borrow for the second destination.
            ExpandCarryBorrow(op, r, r2, a, b);
            store(0, r, DATA_INTEGER);
            store(1, r2, DATA_INTEGER);
            break;
        case kBfi:
            SetActiveFromWriteMask(operands[0]);
            // The operands are, in order, width, offset, the bits to insert and the value that
            // receives them. Changing the order would build a different field without any error.
            load(1, a, DATA_INTEGER);
            load(2, b, DATA_INTEGER);
            load(3, c, DATA_INTEGER);
            load(4, d, DATA_INTEGER);
            ExpandBitfieldInsert(r, a, b, c, d);
            store(0, r, DATA_INTEGER);
            break;
        case kUbfe:
        case kIbfe:
            SetActiveFromWriteMask(operands[0]);
            load(1, a, DATA_INTEGER);
            load(2, b, DATA_INTEGER);
            load(3, c, DATA_INTEGER);
            // Both opcodes share the width, offset and value order; the last argument asks for the
            // sign-extended form.
            ExpandBitfieldExtract(r, a, b, c, op == kIbfe);
            store(0, r, DATA_INTEGER);
            break;
        case kSwapc:
            SetActiveFromWriteMasks(operands[0], operands[1]);
            load(2, a, DATA_INTEGER);
            load(3, b, DATA_INTEGER);
            load(4, c, DATA_INTEGER);
            // The condition comes first and the two candidates after it. Both results are formed
            // before either store, so swapping two registers in place works.
            ExpandSwapc(r, r2, a, b, c);
            store(0, r, DATA_INTEGER);
            store(1, r2, DATA_INTEGER);
            break;
        case kLd:
            // The address is read with all components active, because the components it needs have
            // nothing to do with the ones the destination writes.
            ActivateAllComponents();
            load(1, a);
            load(2, b, -1, true);
            BuildLd(r, a, offsets, b[0], operands[2], GetInstructionResourceInfo(instruction, 2), destinationType);
            resourceResult(2);
            break;
        case kLd2dms:
            ActivateAllComponents();
            BuildLd2dms(r, instruction);
            resourceResult(2);
            break;
        // The level of detail is a single value that may sit in any component of operand 4, so the
        // builder also receives the mask of the component to use. The index given to
        // GetInstructionResourceInfo must be that of the resource operand.
        case kSampleL:
            ActivateAllComponents();
            load(1, a);
            load(2, b, -1, true);
            load(3, c, -1, true);
            load(4, d, DATA_INTEGER);
            BuildSampleL(r, a, offsets, b[0], c[0], d[0], operands[2], operands[3],
                         GetInstructionResourceInfo(instruction, 2), destinationType, GetOneValueSourceMask(operands[4]));
            resourceResult(2);
            break;
        case kSampleD:
            ActivateAllComponents();
            load(1, a);
            load(2, b, -1, true);
            load(3, c, -1, true);
            load(4, d);
            // The two gradients are passed as whole vectors, unlike the single values of the other
            // sampling cases, so no component mask goes with them.
            load(5, e);
            BuildSampleD(r, a, b[0], c[0], d, e, offsets, operands[2], operands[3],
                         GetInstructionResourceInfo(instruction, 2), destinationType);
            resourceResult(2);
            break;
        case kSampleC:
        case kSampleCLz:
            ActivateAllComponents();
            load(1, a);
            load(2, b, -1, true);
            load(3, c, -1, true);
            load(4, d);
            if (op == kSampleC)
                BuildSampleC(r, a, d[0], b[0], c[0], offsets, operands[2], operands[3],
                             GetInstructionResourceInfo(instruction, 2), destinationType, GetOneValueSourceMask(operands[4]));
            else
                BuildSampleCLz(r, a, d[0], b[0], c[0], offsets, operands[2], operands[3],
                               GetInstructionResourceInfo(instruction, 2), destinationType,
                               GetOneValueSourceMask(operands[4]));
            // The resource operand's swizzle is not applied on this path: the builder's components
            // reach the destination in the order it left them.
            SetActiveFromWriteMask(operands[0]);
            store(0, r, destinationType);
            break;
        case kGather4:
        case kGather4C: {
            ActivateAllComponents();
            load(1, a);
            load(2, b, -1, true);
            load(3, c, -1, true);
            // The gathered channel comes from the component selected on the sampler operand,
            // reduced to 0 to 3.
            const uint32_t channel = operands[3].selectedComponent & 3;
            if (op == kGather4) {
                BuildGather4(r, a, offsets, b[0], c[0], operands[2], operands[3],
                             GetInstructionResourceInfo(instruction, 2), destinationType, channel);
            } else {
                load(4, d);
                BuildGather4C(r, a, d[0], b[0], c[0], offsets, operands[2], operands[3],
                              GetInstructionResourceInfo(instruction, 2), destinationType, channel,
                              GetOneValueSourceMask(operands[4]));
            }
            resourceResult(2);
            break;
        }
        case kGather4Po:
        case kGather4PoC: {
            ActivateAllComponents();
            load(1, a);
            // The offset is an ordinary source here and replaces the fixed texel offsets. It moves
            // resource, sampler and reference value up by one, to operands 3, 4 and 5, so the
            // resource index below is 3 as well.
            load(2, b);
            load(3, c, -1, true);
            load(4, d, -1, true);
            const uint32_t channel = operands[4].selectedComponent & 3;
            if (op == kGather4Po) {
                BuildGather4Po(r, a, b, c[0], d[0], operands[3], operands[4],
                               GetInstructionResourceInfo(instruction, 3), destinationType, channel);
            } else {
                load(5, e);
                BuildGather4PoC(r, a, e[0], b, c[0], d[0], operands[3], operands[4],
                                GetInstructionResourceInfo(instruction, 3), destinationType, channel,
                                GetOneValueSourceMask(operands[5]));
            }
            resourceResult(3);
            break;
        }
        case kLdRaw:
            // The builder takes its operands from the instruction itself, so nothing is loaded or
            // activated here; resourceResult sets the active components it needs.
            BuildLdRaw(r, instruction);
            resourceResult(2);
            break;
        case kLdStructured:
            BuildLdStructured(r, instruction);
            resourceResult(3);
            break;
        case kLdUavTyped:
            BuildLdUavTyped(r, instruction);
            resourceResult(2);
            break;
        // Stores to memory have no destination register, so no result is merged or written back
        // here.
        case kStoreUavTyped: BuildStoreUavTyped(instruction); break;
        case kStoreRaw: BuildStoreRaw(instruction); break;
        case kStoreStructured: BuildStoreStructured(instruction); break;
        case kBufinfo:
            SetActiveFromWriteMask(operands[0]);
            BuildBufinfo(r, instruction, DATA_INTEGER);
            store(0, r, DATA_INTEGER);
            break;
        // These three builders get no result array, so nothing is left to store in this function.
        case kResinfo: BuildResinfo(instruction); break;
        case kSampleinfo: BuildSampleinfo(instruction); break;
        case kSamplepos: BuildSamplepos(instruction); break;
        case kSync: AddMarkerNode(147); break;
        case kEmit: AddStreamNode(34, static_cast<uint32_t>(operands[0].index[0].immediate)); break;
        case kCut: AddStreamNode(35, static_cast<uint32_t>(operands[0].index[0].immediate)); break;
        case kEmitThenCut:
            // The emit node must come before the cut node, since the vertex belongs to the strip
            // that the cut ends.
            AddStreamNode(34, static_cast<uint32_t>(operands[0].index[0].immediate));
            AddStreamNode(35, static_cast<uint32_t>(operands[0].index[0].immediate));
            break;
        default:
            // The range tests rely on the opcodes being numbered without a gap from the first to
            // the last name. This group returns no value, so no store follows, unlike the group
            // below.
            if (op >= kAtomicAnd && op <= kAtomicUmin) {
                if (op == kAtomicCmpStore)
                    BuildAtomicCmpStore(instruction);
                else
                    BuildAtomic(instruction);
            } else if (op >= kImmAtomicAlloc && op <= kImmAtomicUmin) {
                if (op == kImmAtomicAlloc || op == kImmAtomicConsume)
                    BuildImmAtomicCounter(r, instruction);
                else if (op == kImmAtomicCmpExch)
                    BuildImmAtomicCmpExch(r, instruction);
                else
                    BuildImmAtomic(r, instruction);
                // The result comes back in x and goes to every written component.
                SetActiveFromWriteMask(operands[0]);
                broadcastX(r, destinationType);
                store(0, r, destinationType);
            } else {
                // The derivatives, "lod", "fcall", the stream forms of emit and cut, the
                // evaluation opcodes, hull-shader phases, the other declarations and the
                // reserved opcodes.
                throw kStatusFail;
            }
            break;
    }
}

}  // namespace WGFShaderCompiler
