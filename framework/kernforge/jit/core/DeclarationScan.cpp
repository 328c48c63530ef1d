// CShaderCompiler::ScanDeclarations and CShaderCompiler::PrepareHullShader: reading a program's
// leading declarations, and rewriting a hull shader into one subroutine per phase.
#include <algorithm>
#include <map>
#include <vector>

#include "framework/kernforge/jit/core/CShaderCompiler.h"
#include "framework/kernforge/jit/core/VordaException.h"

namespace WGFShaderCompiler {
namespace {

// The immediate is read as unsigned, so a stored -1 gives slot 4294967295.
uint32_t SlotOf(const DovrShaderInstruction& ins) {
    return static_cast<uint32_t>(ins.operands[0].index[0].immediate);
}

// The custom data as 32-bit words, when present and not empty.
bool CustomWords(const DovrShaderInstruction& ins, const uint32_t*& words, uint32_t& count) {
    // declWord1 is the length in bytes and is rounded down to whole words, so 10 bytes give 2
    // words. When the result is false, neither output is written.
    if (ins.customData == nullptr || ins.declWord1 == 0) return false;
    words = static_cast<const uint32_t*>(ins.customData);
    count = ins.declWord1 / 4;
    return true;
}

// "dcl_indexRange": operand 0 the first register of the range, declWord0 its register count.
constexpr int32_t kDclIndexRange = 93;

// Opcode 93 lies in the first range too, but ScanDeclarations has its own case for it and asks
// this question only about opcodes without one.
bool IsPassedOverDeclaration(int32_t op) {
    return (op >= 91 && op <= 105) || op == 145 || op == 149 || (op >= 151 && op <= 154);
}

}  // namespace

// Records declarations in declarations_, under whichever phase the caller has made current, and
// stops at the first instruction that is not a declaration. The return value is that instruction's
// index, and count shrinks to what is left: with 3 declarations in 10 instructions it returns 3
// and leaves count at 7. If everything is a declaration, it returns the old count and leaves 0.
uint32_t CShaderCompiler::ScanDeclarations(const DovrShaderInstruction* instructions,
                                           uint32_t& count) {
    CDeclarations& d = *declarations_;
    uint32_t i = 0;
    for (; i < count; ++i) {
        const DovrShaderInstruction& ins = instructions[i];
        const uint32_t* words = nullptr;
        uint32_t n = 0;
        switch (ins.opcode) {
            case OPCODE_CUSTOMDATA:
                // The constant buffer is given its size in bytes, while the function table and
                // interface cases below pass the word count n.
                if (CustomWords(ins, words, n)) d.SetImmediateConstantBuffer(words, ins.declWord1);
                break;
            case OPCODE_DCL_RESOURCE:
            case OPCODE_DCL_RESOURCE_RAW:
            case OPCODE_DCL_RESOURCE_STRUCTURED:
                d.DeclareResource(SlotOf(ins), static_cast<uint8_t>(ins.declWord0), ins.structWord0);
                break;
            case OPCODE_DCL_OUTPUT:
            case OPCODE_DCL_OUTPUT_SGV:
            case OPCODE_DCL_OUTPUT_SIV:
                // Output declarations stay passed over as before; only their extent is kept.
                if (ins.operandCount > 0 && ins.operands[0].type == OPERAND_TYPE_OUTPUT)
                    d.DeclareOutputRegister(SlotOf(ins));
                break;
            case kDclIndexRange:
                // An output range indexed at run time: its registers are outputs too.
                if (ins.operandCount > 0 && ins.operands[0].type == OPERAND_TYPE_OUTPUT && ins.declWord0 != 0) {
                    // A range that ends past the register file names no output that generated
                    // code can reach, as a dcl_output there does not.
                    const uint64_t last = uint64_t{SlotOf(ins)} + ins.declWord0 - 1;
                    // Only the last register is declared: a range starting at 4 with 3 registers
                    // declares 6. The sum is 64 bits wide because a start of 0xFFFFFFFF with 2
                    // registers would otherwise wrap to 0 and pass this test.
                    if (last < static_cast<uint64_t>(CDeclarations::kMaxRegisters))
                        d.DeclareOutputRegister(static_cast<uint32_t>(last));
                }
                break;
            case OPCODE_DCL_TEMPS:
                d.SetTempCount(static_cast<int32_t>(ins.declWord0));
                break;
            case OPCODE_DCL_INDEXABLE_TEMP:
                d.DeclareIndexableTemp(ins.declWord0, static_cast<int32_t>(ins.declWord1));
                break;
            case OPCODE_DCL_GLOBAL_FLAGS:
                d.SetDoublesDeclared((ins.declWord0 & kGlobalFlagDoubles) != 0);
                break;
            case OPCODE_DCL_FUNCTION_BODY:
                d.DeclareFunctionBody(SlotOf(ins));
                break;
            case OPCODE_DCL_FUNCTION_TABLE:
                if (CustomWords(ins, words, n)) d.DeclareFunctionTable(SlotOf(ins), words, n);
                break;
            case OPCODE_DCL_INTERFACE:
                if (CustomWords(ins, words, n)) d.DeclareInterface(SlotOf(ins), words, n);
                break;
            // These counts share one setter. PrepareHullShader relies on that: after scanning the
            // declarations section it reads the value as the number of output control points, and
            // after a fork or join phase as that phase's instance count.
            case OPCODE_DCL_OUTPUT_CONTROL_POINT_COUNT:
            case OPCODE_DCL_HS_FORK_PHASE_INSTANCE_COUNT:
            case OPCODE_DCL_HS_JOIN_PHASE_INSTANCE_COUNT:
            case OPCODE_DCL_GS_INSTANCE_COUNT:
                d.SetInstanceCount(static_cast<int32_t>(ins.declWord0));
                break;
            case OPCODE_DCL_THREAD_GROUP: {
                const uint32_t xyz[3] = {ins.declWord0, ins.declWord1, ins.declWord2};
                d.SetThreadGroupSize(xyz);
                break;
            }
            case OPCODE_DCL_UAV_TYPED:
            case OPCODE_DCL_UAV_RAW:
            case OPCODE_DCL_UAV_STRUCTURED:
                d.DeclareUAV(SlotOf(ins), static_cast<uint8_t>(ins.declWord0), ins.structWord0);
                break;
            // The raw form uses the structured form's call with 1 as the last argument.
            // structWord0 is the third argument here but the last one in the structured case, so
            // the two calls are not interchangeable.
            case OPCODE_DCL_TGSM_RAW:
                d.DeclareTGSM(SlotOf(ins), static_cast<uint8_t>(ins.declWord0), ins.structWord0, 1);
                break;
            case OPCODE_DCL_TGSM_STRUCTURED:
                d.DeclareTGSM(SlotOf(ins), static_cast<uint8_t>(ins.declWord0), ins.structWord1,
                              ins.structWord0);
                break;
            default:
                // A declaration that needs no record is stepped over, so it does not end the scan.
                // The instruction that does end it is not counted in i and stays the first of the
                // remainder.
                if (IsPassedOverDeclaration(ins.opcode)) break;
                count -= i;
                return i;
        }
    }
    count = 0;
    return i;
}

namespace {

// What step 3 learns about one phase, kept for the later steps. The body is the half-open range
// from bodyStart to bodyEnd in the input array, without the phase marker and its declarations.
struct HullPhaseInfo {
    uint32_t bodyStart = 0;
    uint32_t bodyEnd = 0;
    int32_t instanceCount = 0;
    int32_t labelNumber = 0;
    uint32_t phaseNumber = 0;
    bool needsRet = false;
    int32_t phaseOpcode = 0;
};

bool IsPhaseOpcode(int32_t op) {
    return op == OPCODE_HS_CONTROL_POINT_PHASE || op == OPCODE_HS_FORK_PHASE ||
           op == OPCODE_HS_JOIN_PHASE;
}

// A second "hs_decls" also ends a body, and the phase loop then refuses it because it is not a
// phase opcode.
bool EndsPhaseBody(int32_t op) {
    return op == OPCODE_HS_DECLS || IsPhaseOpcode(op) || op == OPCODE_LABEL;
}

// A label operand: type 10, index 0 immediate with relative type 4, one dimension.
ShaderOperand LabelOperand(int32_t value) {
    ShaderOperand o;
    o.type = OPERAND_TYPE_LABEL;
    o.index[0].immediate = value;
    o.index[0].relativeType = OPERAND_TYPE_IMMEDIATE32;
    o.indexRepresentation[0] = INDEX_IMMEDIATE32;
    o.indexDimension = 1;
    return o;
}

// The phase's instance-id register, x component written.
ShaderOperand InstanceIdDestination(int32_t operandType) {
    ShaderOperand o;
    o.type = operandType;
    o.componentCount = 2;
    o.selectionMode = SELECTION_MODE_MASK;
    o.mask = kMaskX;
    o.indexDimension = 1;
    return o;
}

// The instance-id register with no components and no index.
ShaderOperand InstanceIdBare(int32_t operandType) {
    ShaderOperand o;
    o.type = operandType;
    return o;
}

// A negative value keeps its bit pattern, so the -1 used to count instances down is stored as
// 0xFFFFFFFF.
ShaderOperand Immediate(int32_t value) {
    ShaderOperand o;
    o.type = OPERAND_TYPE_IMMEDIATE32;
    o.componentCount = 1;
    o.imm32[0] = static_cast<uint32_t>(value);
    return o;
}

DovrShaderInstruction Make(int32_t opcode, std::initializer_list<ShaderOperand> operands) {
    DovrShaderInstruction ins(opcode);
    for (const ShaderOperand& o : operands) ins.operands[ins.operandCount++] = o;
    return ins;
}

// Gives an output operand its control-point dimension: index 1 takes over index 0, and index 0
// becomes either relative to vOutputControlPointID.x or the immediate 32.
void AddControlPointDimension(ShaderOperand& o, bool relativeToControlPoint) {
    // Index 0 has to be copied before it is replaced. Output register 5 becomes
    // [vOutputControlPointID.x][5] in the relative form and [32][5] in the other. The new
    // dimension of 2 also marks the operand as done, since callers convert only operands with one
    // index.
    o.index[1] = o.index[0];
    o.indexRepresentation[1] = o.indexRepresentation[0];
    OperandIndex first;
    if (relativeToControlPoint) {
        first.relativeType = OPERAND_TYPE_OUTPUT_CONTROL_POINT_ID;
        first.relativeComponent = 0;
        first.relativeDimension = 1;
        first.bracketMarker = 2;
        o.indexRepresentation[0] = INDEX_RELATIVE;
    } else {
        first.immediate = 32;
        first.relativeType = OPERAND_TYPE_IMMEDIATE32;
        o.indexRepresentation[0] = INDEX_IMMEDIATE32;
    }
    o.index[0] = first;
    o.indexDimension = 2;
}

int32_t InstanceIdOperandType(int32_t phaseOpcode) {
    switch (phaseOpcode) {
        case OPCODE_HS_CONTROL_POINT_PHASE: return OPERAND_TYPE_OUTPUT_CONTROL_POINT_ID;
        case OPCODE_HS_FORK_PHASE: return OPERAND_TYPE_INPUT_FORK_INSTANCE_ID;
        default: return OPERAND_TYPE_INPUT_JOIN_INSTANCE_ID;
    }
}

// Below this count each instance gets its own "mov" and "call"; from it on a six-instruction loop
// is used. 19 instances take 38 instructions, 20 take 6.
constexpr int32_t kUnrolledInstanceLimit = 20;

}  // namespace

// Builds a new array holding a main program that calls each phase once per instance, then one
// subroutine per phase, then the function bodies. The input array is left unchanged, and count
// receives the new length only at the end, so an exception leaves it as it was. The declarations
// object is updated along the way and may already have changed when an exception is thrown.
InstructionArray CShaderCompiler::PrepareHullShader(const DovrShaderInstruction* in,
                                                    uint32_t& count) {
    CDeclarations& d = *declarations_;
    const uint32_t n = count;
    if (n == 0 || in == nullptr || in[0].opcode != OPCODE_HS_DECLS) throw VordaException(-1);

    // 1. The function-body section runs from the first label to the end.
    uint32_t sectionStart = n;
    for (uint32_t i = 1; i < n; ++i) {
        if (in[i].opcode == OPCODE_LABEL) {
            sectionStart = i;
            break;
        }
    }
    const uint32_t sectionLength = n - sectionStart;
    // One more than the highest label in use, so phase labels cannot collide with existing ones:
    // labels 0 and 3 give 4, and no labels give 0.
    int64_t labelLimit = 0;
    for (uint32_t i = sectionStart; i < n; ++i) {
        const ShaderOperand& o = in[i].operands[0];
        if (in[i].opcode == OPCODE_LABEL && o.type == OPERAND_TYPE_LABEL)
            labelLimit = std::max<int64_t>(labelLimit, int64_t{o.index[0].immediate} + 1);
    }
    // Keeping to half the range leaves room to add phase numbers and the body count to the first
    // phase label.
    if (labelLimit > INT32_MAX / 2) throw VordaException(-1);
    const int32_t firstPhaseLabel = static_cast<int32_t>(labelLimit);

    // 2. The declarations section, into phase 0.
    d.SetCurrentPhase(0);
    uint32_t remaining = sectionStart - 1;
    const uint32_t declCount = ScanDeclarations(in + 1, remaining);
    // Read before the phases are scanned, because the first phase also has number 0 and resets
    // that record.
    const int32_t outputControlPoints = d.GetInstanceCount();
    const uint32_t bodyCount = d.GetFunctionBodyCount();
    // This equals the key step 8 gives the first phase's label: with first phase label 4 and 3
    // function bodies, both are 7.
    d.SetLabelBase(static_cast<int32_t>(firstPhaseLabel + int64_t{bodyCount}));

    // 3. The phases.
    std::vector<HullPhaseInfo> phases;
    bool controlPointPhaseSeen = false;
    uint32_t pos = 1 + declCount;
    while (pos < sectionStart) {
        const int32_t op = in[pos].opcode;
        // Each round must start on a phase marker, so stray instructions between the declarations
        // and the first phase are refused.
        if (!IsPhaseOpcode(op)) throw VordaException(-1);
        if (op == OPCODE_HS_CONTROL_POINT_PHASE) controlPointPhaseSeen = true;
        HullPhaseInfo info;
        info.phaseOpcode = op;
        info.phaseNumber = static_cast<uint32_t>(phases.size());
        info.labelNumber = firstPhaseLabel + static_cast<int32_t>(info.phaseNumber);

        d.SetCurrentPhase(info.phaseNumber);  // refuses a phase past the last record
        // The order matters: the record is cleared, the scan fills it with this phase's
        // declarations, and only then is the register layout assigned.
        d.ResetCurrentPhase();
        uint32_t afterPhase = sectionStart - (pos + 1);
        const uint32_t phaseDecls = ScanDeclarations(in + pos + 1, afterPhase);
        d.AssignRegisterLayout();
        info.instanceCount =
            op == OPCODE_HS_CONTROL_POINT_PHASE ? outputControlPoints : d.GetInstanceCount();
        // A declared count above 0x7FFFFFFF turns negative in the conversion to a signed number
        // and is refused here. Zero is allowed and produces a subroutine that the main program
        // does not call.
        if (info.instanceCount < 0) throw VordaException(-1);

        info.bodyStart = pos + 1 + phaseDecls;
        info.bodyEnd = info.bodyStart;
        while (info.bodyEnd < sectionStart && !EndsPhaseBody(in[info.bodyEnd].opcode))
            ++info.bodyEnd;
        // For an empty body this looks at the last declaration or the phase marker itself, so a
        // "ret" is added then too.
        info.needsRet = in[info.bodyEnd - 1].opcode != OPCODE_RET;
        phases.push_back(info);
        pos = info.bodyEnd;
    }

    // 4. The new length.
    uint64_t length = uint64_t{sectionLength} + 1;
    for (const HullPhaseInfo& p : phases) {
        // The 2 stands for the "phase" marker and the subroutine's label. A phase with 3 instances
        // and a 5-instruction body ending in "ret" adds 2 + 5 + 6 = 13. The total must match
        // exactly what steps 5 to 7 write, so a change to the emitted code needs the same change
        // here.
        length += 2 + (p.bodyEnd - p.bodyStart) + (p.needsRet ? 1 : 0);
        length += p.instanceCount < kUnrolledInstanceLimit ? 2 * uint64_t(p.instanceCount) : 6;
    }
    if (length > UINT32_MAX) throw VordaException(-1);
    InstructionArray out = NewInstructionArray(static_cast<size_t>(length));
    uint32_t k = 0;

    // 5. The main program: per phase its "phase" marker and one call per instance.
    for (const HullPhaseInfo& p : phases) {
        out[k++] = Make(OPCODE_PHASE, {LabelOperand(static_cast<int32_t>(p.phaseNumber))});
        const int32_t idType = InstanceIdOperandType(p.phaseOpcode);
        const int32_t instances = p.instanceCount;
        if (instances < kUnrolledInstanceLimit) {
            // Instances run from the highest number down to 0, the same order as in the loop form.
            for (int32_t i = instances - 1; i >= 0; --i) {
                out[k++] = Make(OPCODE_MOV, {InstanceIdDestination(idType), Immediate(i)});
                out[k++] = Make(OPCODE_CALL, {LabelOperand(p.labelNumber)});
            }
        } else {
            // The exit test comes after the call and before the decrement, so instance 0 still
            // runs: 20 instances are called with 19 down to 0.
            out[k++] = Make(OPCODE_MOV, {InstanceIdDestination(idType), Immediate(instances - 1)});
            out[k++] = Make(OPCODE_LOOP, {});
            out[k++] = Make(OPCODE_CALL, {LabelOperand(p.labelNumber)});
            DovrShaderInstruction breakc = Make(OPCODE_BREAKC, {InstanceIdBare(idType)});
            breakc.declWord0 = 0;  // break when zero
            out[k++] = breakc;
            out[k++] = Make(OPCODE_IADD,
                            {InstanceIdDestination(idType), InstanceIdBare(idType), Immediate(-1)});
            out[k++] = Make(OPCODE_ENDLOOP, {});
        }
    }
    // Ends the main program, which would otherwise run on into the first phase's subroutine.
    out[k++] = Make(OPCODE_RET, {});

    // 6. One subroutine per phase, outputs indexed by control point.
    for (const HullPhaseInfo& p : phases) {
        // The second operand is the phase tag that step 9 reads when it reaches this label.
        out[k++] = Make(OPCODE_LABEL, {LabelOperand(p.labelNumber),
                                       LabelOperand(static_cast<int32_t>(p.phaseNumber))});
        const bool controlPoint = p.phaseOpcode == OPCODE_HS_CONTROL_POINT_PHASE;
        for (uint32_t i = p.bodyStart; i < p.bodyEnd; ++i) {
            DovrShaderInstruction& ins = out[k++];
            ins = in[i];
            const uint32_t operands = std::min<uint32_t>(ins.operandCount, 6);
            for (uint32_t j = 0; j < operands; ++j) {
                ShaderOperand& o = ins.operands[j];
                // Operands that already have two indices are left alone. In fork and join phases,
                // input control points are also turned into plain inputs.
                if (o.type == OPERAND_TYPE_OUTPUT && o.indexDimension == 1)
                    AddControlPointDimension(o, controlPoint);
                else if (!controlPoint && o.type == OPERAND_TYPE_INPUT_CONTROL_POINT)
                    o.type = OPERAND_TYPE_INPUT;
            }
        }
        if (p.needsRet) out[k++] = Make(OPCODE_RET, {});
    }

    // 7. The function bodies, unchanged.
    for (uint32_t i = sectionStart; i < n; ++i) out[k++] = in[i];

    // 8. Label keys: ordinary labels come after all function bodies.
    std::map<uint32_t, uint32_t> labels;
    // Function bodies and ordinary labels are numbered separately but share one map. With 3
    // bodies, body 2 has key 2 and label 0 has key 3.
    auto keyOf = [bodyCount](const ShaderOperand& o) {
        uint32_t key = static_cast<uint32_t>(o.index[0].immediate);
        if (o.type == OPERAND_TYPE_LABEL) key += bodyCount;
        return key;
    };
    // The map must be complete before tagging starts, because calls usually refer to labels
    // further on. If two labels have the same key, the later one is kept.
    for (uint32_t i = 0; i < k; ++i)
        if (out[i].opcode == OPCODE_LABEL) labels[keyOf(out[i].operands[0])] = i;

    // 9. Phase tags, in program order: a subroutine takes the phase of the last call before it.
    auto tag = [&](uint32_t key, int32_t phase) {
        const auto it = labels.find(key);
        if (it == labels.end()) return;  // a call to nowhere tags nothing
        // Operand 1 is overwritten, so when several phases call the same subroutine, the last call
        // before its label decides.
        DovrShaderInstruction& label = out[it->second];
        label.operands[1] = LabelOperand(phase);
        label.operandCount = 2;
    };
    int32_t current = 0;
    for (uint32_t i = 0; i < k; ++i) {
        DovrShaderInstruction& ins = out[i];
        switch (ins.opcode) {
            case OPCODE_PHASE:
                current = ins.operands[0].index[0].immediate;
                break;
            case OPCODE_LABEL:
                // A label that no earlier call has tagged falls back to phase 0.
                current = ins.operandCount >= 2 ? ins.operands[1].index[0].immediate : 0;
                break;
            case OPCODE_CALL:
                tag(static_cast<uint32_t>(ins.operands[0].index[0].immediate) + bodyCount, current);
                break;
            case OPCODE_CALLC:
                // Operand 0 of a "callc" is the condition, so the target label is operand 1.
                tag(static_cast<uint32_t>(ins.operands[1].index[0].immediate) + bodyCount, current);
                break;
            // The body to run is picked through an interface, so the matching body in each of its
            // tables is tagged. Body numbers are already keys and need no bodyCount added.
            case OPCODE_FCALL: {
                const uint32_t iface = static_cast<uint32_t>(ins.operands[0].index[0].immediate);
                const uint32_t site = static_cast<uint32_t>(ins.operands[0].index[2].immediate);
                const uint32_t tables = d.GetInterfaceTableCount(iface);
                for (uint32_t j = 0; j < tables; ++j)
                    tag(d.GetFunctionTableBody(d.GetInterfaceTable(iface, j), site), current);
                break;
            }
            default: {
                // Without a control-point phase, number 0 belongs to a fork or join phase, whose
                // outputs take the fixed index 32. The phase subroutines were converted in step 6
                // and have two indices by now, so this changes outputs in the function bodies.
                const bool relative = controlPointPhaseSeen && current == 0;
                const uint32_t operands = std::min<uint32_t>(ins.operandCount, 6);
                for (uint32_t j = 0; j < operands; ++j) {
                    ShaderOperand& o = ins.operands[j];
                    if (o.type == OPERAND_TYPE_OUTPUT && o.indexDimension == 1)
                        AddControlPointDimension(o, relative);
                }
                break;
            }
        }
    }

    // 10.
    d.SetCurrentPhase(0);
    count = k;
    return out;
}

}  // namespace WGFShaderCompiler
