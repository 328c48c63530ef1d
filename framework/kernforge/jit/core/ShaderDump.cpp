/*
 * Turns instruction records into readable assembly text, for a stream or for a file in a dump
 * directory. Both outputs go through one line writer, which tracks the indentation level and has
 * each instruction formatted into a reused buffer. Instruction formatting appends the mnemonic,
 * its suffixes, the operands and then any declaration data, while operand formatting in turn uses
 * the index and component helpers. The formatters append to the caller's string and never clear
 * it. The file route also cleans the name, picks an extension by shader type and writes a header
 * before the lines.
 */
#include "framework/kernforge/jit/core/ShaderDump.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "framework/kernforge/jit/core/CShaderCompiler.h"
#include "framework/kernforge/jit/core/ShaderTokens.h"

namespace WGFShaderCompiler {
namespace {

// Positions 0 to 3 serve masks and ordinary swizzles, and 4 to 7 give the colour letters, so
// component 4 prints as "r".
const char kComponentLetters[] = "xyzwrgba";

std::string Unsigned(uint64_t v) { return std::to_string(v); }
std::string Signed(int64_t v) { return std::to_string(v); }

std::string Hex(uint32_t v) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "0x%x", v);
    return buffer;
}

// %g keeps six significant digits, so 0.1234567 prints as 0.123457 and the text does not always
// reproduce the exact value.
std::string General(double v) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%g", v);
    return buffer;
}

// A component outside the letter table prints as its number, so 9 gives "9" instead of reading
// past the array.
std::string Letter(uint32_t component) {
    return component < 8 ? std::string(1, kComponentLetters[component]) : Unsigned(component);
}

// N is deduced from the table itself, so the bound follows the table's length. A value beyond it,
// or one whose entry is null, prints as a plain number.
template <size_t N>
std::string Name(const char* const (&table)[N], uint32_t value) {
    if (value < N && table[value] != nullptr) return table[value];
    return Unsigned(value);
}

// Builds the register that supplies a relative index, always followed by one component: temp
// register 3 with component 1 gives "r3.y". Numbers are cast to unsigned first, so a stored -1
// would show as 4294967295.
std::string RelativePart(const OperandIndex& index) {
    const std::string n = Unsigned(static_cast<uint32_t>(index.relativeRegister));
    const std::string m = Unsigned(static_cast<uint32_t>(index.relativeSecondIndex));
    std::string text;
    switch (index.relativeType) {
    case OPERAND_TYPE_TEMP: text = "r" + n; break;
    case OPERAND_TYPE_INPUT: text = "v[" + n + "]"; break;
    case OPERAND_TYPE_INDEXABLE_TEMP: text = "x" + n + "[" + m + "]"; break;
    case OPERAND_TYPE_CONSTANT_BUFFER: text = "c" + n + "[" + m + "]"; break;
    case OPERAND_TYPE_IMMEDIATE_CONSTANT_BUFFER: text = "icb[" + n + "]"; break;
    case OPERAND_TYPE_OUTPUT_CONTROL_POINT_ID: text = "vOutputControlPointID"; break;
    default: text = n; break;
    }
    return text + "." + Letter(static_cast<uint32_t>(index.relativeComponent));
}

std::string IndexText(const ShaderOperand& o, int k) {
    std::string text;
    FormatOperandIndex(text, o.index[k], o.indexRepresentation[k]);
    return text;
}

void ComponentSuffix(std::string& text, const ShaderOperand& o, bool showAll) {
    // Immediates already list their values in the operand text, so they take no suffix, nor does
    // an operand without components.
    if (o.componentCount == 0 || o.type == OPERAND_TYPE_IMMEDIATE32 || o.type == OPERAND_TYPE_IMMEDIATE64)
        return;
    switch (o.selectionMode) {
    case SELECTION_MODE_MASK:
        // A full mask is left out as the default unless showAll asks for it. An empty mask adds
        // neither letters nor the dot, and bits 0 and 2 together give ".xz".
        if (!showAll && (o.mask & kMaskAll) == kMaskAll) return;
        if (o.mask != 0) text += ".";
        for (uint32_t c = 0; c < 4; ++c)
            if ((o.mask & (kMaskX << c)) != 0) text += kComponentLetters[c];
        return;
    case SELECTION_MODE_SWIZZLE:
        // The identity order 0, 1, 2, 3 is likewise implied, while 0, 0, 0, 0 is written out as
        // ".xxxx".
        if (!showAll && o.swizzle[0] == 0 && o.swizzle[1] == 1 && o.swizzle[2] == 2 && o.swizzle[3] == 3)
            return;
        text += ".";
        for (uint8_t s : o.swizzle) text += Letter(s);
        return;
    case SELECTION_MODE_SELECT_ONE:
        text += "." + Letter(o.selectedComponent);
        return;
    default:
        return;
    }
}

// declWord1 is a length in bytes, hence the division by 4. With the prefix "fb", 12 bytes holding
// 0, 1 and 2 give " = {fb0, fb1, fb2}"; an instruction that owns no data gives empty braces.
std::string CustomWords(const DovrShaderInstruction& ins, const char* prefix) {
    std::string text = " = {";
    if (ins.OwnsCustomData()) {
        const auto* words = static_cast<const uint32_t*>(ins.customData);
        for (uint32_t k = 0; k < ins.declWord1 / 4; ++k) {
            if (k > 0) text += ", ";
            text += prefix + Unsigned(words[k]);
        }
    }
    return text + "}";
}

// Opcodes whose own line stands one level further out than the body before it. "case", "default"
// and "else" are also in RaisesAfter, so they step out for their line and back in for what
// follows: after a "switch" at level 1, "case" prints at 1 and its body at 2.
bool LowersBefore(int32_t op) {
    return op == OPCODE_CASE || op == OPCODE_DEFAULT || op == OPCODE_ELSE || op == OPCODE_ENDIF ||
           op == OPCODE_ENDLOOP || op == OPCODE_ENDSWITCH;
}

bool RaisesAfter(int32_t op) {
    return op == OPCODE_CASE || op == OPCODE_DEFAULT || op == OPCODE_ELSE || op == OPCODE_IF ||
           op == OPCODE_LABEL || op == OPCODE_LOOP || op == OPCODE_SWITCH ||
           op == OPCODE_HS_FORK_PHASE || op == OPCODE_HS_JOIN_PHASE;
}

// Writes the indented lines; `phasesRearmRet` is the dump file's rule (a phase, like a label,
// lets the next "ret" lower the level again).
template <class Write>
void WriteLines(const DovrShaderInstruction* instructions, uint32_t count, bool phasesRearmRet,
                Write write) {
    // The main body starts one tab in, so that its first "ret" can step out to column zero.
    int64_t level = 1;
    bool returned = false;
    std::string line;
    for (uint32_t i = 0; i < count; ++i) {
        const DovrShaderInstruction& ins = instructions[i];
        const int32_t op = ins.opcode;
        if (LowersBefore(op)) --level;
        // Just the first "ret" of a region lowers the level, since further ones would push the
        // rest of the text too far left. For "mov, ret, label, mov, ret" the levels are 1, 0, 0,
        // 1, 0, because the label re-arms the rule.
        if (op == OPCODE_RET && !returned) {
            --level;
            returned = true;
        }
        // An unbalanced list can take the level below zero. The clamp matters because a negative
        // level cast to size_t would ask for an enormous string. Assigning also discards the
        // previous line, which the appending formatter relies on.
        line.assign(static_cast<size_t>(level > 0 ? level : 0), '\t');
        FormatInstruction(line, ins);
        line += '\n';
        write(line);
        if (RaisesAfter(op)) ++level;
        if (op == OPCODE_LABEL ||
            (phasesRearmRet && (op == OPCODE_HS_FORK_PHASE || op == OPCODE_HS_JOIN_PHASE)))
            returned = false;
    }
}

// Both tables are indexed by shader type and must stay in the same order; users check for 0 to 7
// before reading them.
const char* const kExtensions[8] = {".psa", ".vsa", ".gsa", ".hsa", ".dsa", ".csa", ".ssa", ".xsa"};
const char* const kProfiles[8] = {"ps_4_0", "vs_4_0", "gs_4_0", "hs_5_0", "ds_5_0", "cs_5_0", "ss_4_0", "xs_5_0"};

// Unknown values give an empty word in this and the next two functions, so the header line keeps
// its shape.
const char* CodeTypeWord(int32_t v) {
    switch (v) {
    case CODE_TYPE_SCALAR: return "Scalar";
    case CODE_TYPE_PACKED: return "AOS";
    case CODE_TYPE_SOA: return "SOA";
    default: return "";
    }
}
const char* CpuLevelWord(int32_t v) {
    switch (v) {
    case 1: return "SSE2";
    case 2: return "SSE4";
    case 3: return "AVX";
    default: return "";
    }
}
const char* WidthWord(int32_t v) {
    switch (v) {
    case 1: return "1";
    case 4: return "4";
    case 8: return "8";
    default: return "";
    }
}

// The container's name as one file-name component: it can neither name another folder nor climb
// out of the dump directory.
std::string FileNameComponent(const std::string& name) {
    std::string safe;
    for (size_t i = 0; i < name.size(); ++i) {
        // A null character is replaced too, because the path later reaches open as a C string and
        // would end there.
        if (name[i] == '/' || name[i] == '\0') {
            safe += '_';
        } else if (name[i] == '.' && i + 1 < name.size() && name[i + 1] == '.') {
            safe += "__";
            ++i;
        } else {
            safe += name[i];
        }
    }
    return safe;
}

}  // namespace

// Appends one index in the form its representation calls for; a representation not handled here
// adds nothing.
void FormatOperandIndex(std::string& text, const OperandIndex& index, uint32_t representation) {
    switch (representation) {
    case INDEX_IMMEDIATE32: text += Signed(index.immediate); break;
    case INDEX_RELATIVE: text += RelativePart(index); break;
    case INDEX_IMMEDIATE32_PLUS_RELATIVE:
        text += RelativePart(index);
        // A negative offset brings its own sign, so only the others need the plus: r1.x with 4
        // gives "r1.x + 4", and with -2 gives "r1.x-2".
        if (index.immediate >= 0) text += " + ";
        text += Signed(index.immediate);
        break;
    default: break;
    }
}

// Writes the modifier prefix, the register text, the component suffix and the closing parenthesis,
// in that order. An unhandled type adds no register text but still gets its modifier and suffix.
void FormatOperand(std::string& text, const ShaderOperand& o, bool showAll) {
    // The modifier field counts only when modifierKind is 1; otherwise the operand prints as
    // unmodified.
    const bool modified = o.modifierKind == 1;
    const uint32_t modifier = modified ? o.modifier : MODIFIER_NONE;
    bool closes = false;
    if (modifier == MODIFIER_NEG) {
        text += "-";
    } else if (modifier == MODIFIER_ABS) {
        text += "abs(";
        closes = true;
    } else if (modifier == MODIFIER_ABSNEG) {
        text += "-abs(";
        closes = true;
    }
    // For samplers, resources and constant buffers the bracket marker picks the spelling of the
    // first index: "t[3]" when set, "t3" when not.
    auto bracketable = [&](const char* letter) {
        const std::string i0 = IndexText(o, 0);
        text += o.index[0].bracketMarker != 0 ? std::string(letter) + "[" + i0 + "]" : letter + i0;
    };
    switch (o.type) {
    // A temp prints its immediate index directly and does not consult the index representation.
    case OPERAND_TYPE_TEMP: text += "r" + Unsigned(static_cast<uint32_t>(o.index[0].immediate)); break;
    case OPERAND_TYPE_INPUT:
    case OPERAND_TYPE_OUTPUT:
        text += (o.type == OPERAND_TYPE_INPUT ? "v[" : "o[") + IndexText(o, 0) + "]";
        if (o.indexDimension == 2) text += "[" + IndexText(o, 1) + "]";
        break;
    case OPERAND_TYPE_INDEXABLE_TEMP: text += "x" + IndexText(o, 0) + "[" + IndexText(o, 1) + "]"; break;
    case OPERAND_TYPE_IMMEDIATE32:
        // The raw bits are shown because nothing here tells a float from an integer: 1.0f appears
        // as 0x3f800000. Any component count other than 1 prints all four values.
        if (o.componentCount == 1) {
            text += Hex(o.imm32[0]);
        } else {
            text += "vec4(" + Hex(o.imm32[0]) + "," + Hex(o.imm32[1]) + "," + Hex(o.imm32[2]) + "," +
                    Hex(o.imm32[3]) + ")";
        }
        break;
    case OPERAND_TYPE_IMMEDIATE64: {
        double v[2];
        // Copying the bytes reads them as doubles without breaking the aliasing rules. The added
        // "l" marks the values as 64-bit.
        std::memcpy(v, o.imm64, sizeof v);
        if (o.componentCount == 1) text += General(v[0]) + "l";
        else text += "vec2(" + General(v[0]) + "l," + General(v[1]) + "l)";
        break;
    }
    case OPERAND_TYPE_SAMPLER: bracketable("s"); break;
    case OPERAND_TYPE_RESOURCE: bracketable("t"); break;
    case OPERAND_TYPE_CONSTANT_BUFFER:
        bracketable("c");
        text += "[" + IndexText(o, 1) + "]";
        break;
    case OPERAND_TYPE_IMMEDIATE_CONSTANT_BUFFER: text += "icb[" + IndexText(o, 0) + "]"; break;
    case OPERAND_TYPE_LABEL: text += "l" + IndexText(o, 0); break;
    case OPERAND_TYPE_INPUT_PRIMITIVEID: text += "vPrim"; break;
    case OPERAND_TYPE_OUTPUT_DEPTH: text += "oDepth"; break;
    case OPERAND_TYPE_NULL: text += "NULL"; break;
    case OPERAND_TYPE_RASTERIZER: text += "rasterizer"; break;
    case OPERAND_TYPE_OUTPUT_COVERAGE_MASK: text += "oMask"; break;
    case OPERAND_TYPE_STREAM: text += "m" + IndexText(o, 0); break;
    case OPERAND_TYPE_FUNCTION_BODY: text += "fb" + IndexText(o, 0); break;
    case OPERAND_TYPE_FUNCTION_TABLE: text += "ft" + IndexText(o, 0); break;
    case OPERAND_TYPE_INTERFACE:
        text += "fp" + IndexText(o, 0) + "[" + IndexText(o, 1) + "][" + IndexText(o, 2) + "]";
        break;
    case OPERAND_TYPE_OUTPUT_CONTROL_POINT_ID: text += "vOutputControlPointID"; break;
    case OPERAND_TYPE_INPUT_FORK_INSTANCE_ID: text += "vForkInstanceID"; break;
    case OPERAND_TYPE_INPUT_JOIN_INSTANCE_ID: text += "vJoinInstanceID"; break;
    case OPERAND_TYPE_INPUT_CONTROL_POINT:
        text += "vcp[" + IndexText(o, 0) + "][" + IndexText(o, 1) + "]";
        break;
    case OPERAND_TYPE_OUTPUT_CONTROL_POINT:
        text += "vocp[" + IndexText(o, 0) + "][" + IndexText(o, 1) + "]";
        break;
    case OPERAND_TYPE_INPUT_PATCH_CONSTANT: text += "vpc[" + IndexText(o, 0) + "]"; break;
    case OPERAND_TYPE_INPUT_DOMAIN_POINT: text += "vDomain"; break;
    case OPERAND_TYPE_THIS_POINTER: text += "this[" + IndexText(o, 0) + "]"; break;
    case OPERAND_TYPE_UNORDERED_ACCESS_VIEW: text += "u" + IndexText(o, 0); break;
    case OPERAND_TYPE_THREAD_GROUP_SHARED_MEMORY: text += "g" + IndexText(o, 0); break;
    case OPERAND_TYPE_INPUT_THREAD_ID: text += "vThreadID"; break;
    case OPERAND_TYPE_INPUT_THREAD_GROUP_ID: text += "vThreadGroupID"; break;
    case OPERAND_TYPE_INPUT_THREAD_ID_IN_GROUP: text += "vThreadIDInGroup"; break;
    case OPERAND_TYPE_INPUT_COVERAGE_MASK: text += "vCoverage"; break;
    case OPERAND_TYPE_INPUT_THREAD_ID_IN_GROUP_FLATTENED:
        text += "vThreadIDInGroupFlattened";
        // This operand omits its default mask or swizzle even in declarations that ask for all
        // components. The parameter is a local copy, so the caller's setting for later operands is
        // unaffected.
        showAll = false;
        break;
    case OPERAND_TYPE_INPUT_GS_INSTANCE_ID: text += "vGSInstanceID"; break;
    default: break;
    }
    // The suffix comes before the parenthesis so that it stays inside the modifier, as in
    // "-abs(r2.x)".
    ComponentSuffix(text, o, showAll);
    if (closes) text += ")";
}

void FormatInstruction(std::string& text, const DovrShaderInstruction& ins) {
    const int32_t op = ins.opcode;
    const uint32_t w0 = ins.declWord0;
    const uint32_t w1 = ins.declWord1;
    // This kind of custom data is written whole and returns early, since it has no mnemonic or
    // operand list to print. w1 is in bytes and each entry takes four 32-bit words, so 32 bytes
    // give two entries.
    if (op == OPCODE_CUSTOMDATA && w0 == 3) {
        text += "dcl_immediateConstantBuffer {";
        if (ins.OwnsCustomData()) {
            const auto* words = static_cast<const uint32_t*>(ins.customData);
            for (uint32_t e = 0; e < w1 / 16; ++e) {
                if (e > 0) text += " , ";
                text += "{" + Hex(words[4 * e]) + " , " + Hex(words[4 * e + 1]) + " , " +
                        Hex(words[4 * e + 2]) + " , " + Hex(words[4 * e + 3]) + "}";
            }
        }
        text += "}";
        return;
    }
    const char* name = OpcodeName(op);
    // An opcode without a name prints its number in the mnemonic's place and formatting goes on,
    // so its operands remain visible.
    const std::string mnemonic = name != nullptr ? name : "Illegal Op Code: " + Signed(op);
    text += mnemonic;

    // Declarations are recognised by their "dcl" prefix and never show the saturate mark.
    if (ins.saturate != 0 && mnemonic.compare(0, 3, "dcl") != 0) text += "_sat";
    switch (op) {
    case OPCODE_BREAKC: case OPCODE_CALLC: case OPCODE_CONTINUEC: case OPCODE_DISCARD:
    case OPCODE_IF: case OPCODE_RETC: case OPCODE_EXCEPTC:
        // w0 holds the sense of the test: nonzero means the instruction acts on a nonzero
        // condition.
        text += w0 != 0 ? "_nz" : "_z";
        break;
    case 61:
        if (w0 == 1) text += "_rcpFloat";
        else if (w0 == 2) text += "_uint";
        break;
    case 113:
        if (w0 == 1) text += "_uint";
        break;
    // The four flags occupy one byte each of w0, and the suffix order differs from the byte order.
    // For example, 0x01000001 gives "_ugroup_t".
    case OPCODE_SYNC:
        if (((w0 >> 16) & 0xFF) != 0) text += "_uglobal";
        if (((w0 >> 24) & 0xFF) != 0) text += "_ugroup";
        if (((w0 >> 8) & 0xFF) != 0) text += "_g";
        if ((w0 & 0xFF) != 0) text += "_t";
        break;
    default: break;
    }
    // One nonzero offset is enough to print all three, so the position of each value stays clear.
    if (ins.texelOffset[0] != 0 || ins.texelOffset[1] != 0 || ins.texelOffset[2] != 0)
        text += "_aoffimmi(" + Signed(ins.texelOffset[0]) + ", " + Signed(ins.texelOffset[1]) + ", " +
                Signed(ins.texelOffset[2]) + ")";

    // These two declarations keep their numbers in the declaration words, not in operands; w0 = 0
    // and w1 = 16 add " x0[16]" for the indexable form.
    if (op == OPCODE_DCL_TEMPS) text += " " + Unsigned(w0);
    else if (op == OPCODE_DCL_INDEXABLE_TEMP) text += " x" + Unsigned(w0) + "[" + Unsigned(w1) + "]";

    // Opcodes 97 to 105 spell out even a full mask or identity swizzle, which other instructions
    // leave implied.
    const bool showAll = op >= 97 && op <= 105;
    // At most six operands are read, whatever the record's count says. The comma test uses the
    // same limit, so no comma trails the last one.
    const uint32_t operands = ins.operandCount < 6 ? ins.operandCount : 6;
    for (uint32_t k = 0; k < operands; ++k) {
        text += " ";
        FormatOperand(text, ins.operands[k], showAll);
        if (k + 1 < operands) text += ",";
    }

    // Declaration data follows the operands. Values looked up through Name fall back to their
    // number when the table has no entry.
    switch (op) {
    case OPCODE_DCL_RESOURCE:
    case OPCODE_DCL_UAV_TYPED:
        text += ", " + Name(ResourceDimensionNames, w0) + ", " + Name(ResourceReturnTypeNames, w1);
        break;
    case OPCODE_DCL_CONSTANT_BUFFER: text += ", " + Name(ConstantBufferAccessNames, w0); break;
    case 92: text += ", " + Name(SamplerModeNames, w0); break;
    // The operand gives the first index and w0 the length of the range, so the last index is first
    // + w0 - 1: o[2] with w0 = 3 ends at o[4]. For a two-dimensional input the range runs along
    // the second index and the first is repeated.
    case 93: {
        const ShaderOperand& first = ins.operands[0];
        const uint32_t i0 = static_cast<uint32_t>(first.index[0].immediate);
        const uint32_t i1 = static_cast<uint32_t>(first.index[1].immediate);
        if (first.type == OPERAND_TYPE_OUTPUT) text += ", o[" + Unsigned(i0 + w0 - 1) + "]";
        else if (first.type == OPERAND_TYPE_INPUT && first.indexDimension == 2)
            text += ", v[" + Unsigned(i0) + "][" + Unsigned(i1 + w0 - 1) + "]";
        else if (first.type == OPERAND_TYPE_INPUT) text += ", v[" + Unsigned(i0 + w0 - 1) + "]";
        break;
    }
    case 94: text += " " + Name(PrimitiveTopologyNames, w0); break;
    case 95: text += " " + Name(PrimitiveNames, w0); break;
    case 96: case 149: case 150: case 155: case 156: case 208: text += " " + Unsigned(w0); break;
    case 98: case 99: case 104: case 105: text += ", " + Name(SystemValueNames, w0); break;
    case 100: text += ", " + Name(InterpolationModeNames, w0); break;
    case 101: case 102:
        text += ", " + Name(SystemValueNames, w0) + ", " + Name(InterpolationModeNames, w1);
        break;
    case OPCODE_DCL_GLOBAL_FLAGS: {
        text += " ";
        // Tracks whether a flag has been printed, not the loop position, because clear bits are
        // skipped and must not leave a leading separator.
        bool first = true;
        for (uint32_t k = 0; k < 4; ++k) {
            if ((w0 & kGlobalFlagBits[k]) == 0) continue;
            if (!first) text += " | ";
            text += GlobalFlagNames[k];
            first = false;
        }
        break;
    }
    case OPCODE_DCL_FUNCTION_TABLE: text += CustomWords(ins, "fb"); break;
    case OPCODE_DCL_INTERFACE: text += CustomWords(ins, "ft"); break;
    case 151: text += " " + Name(TessellatorDomainNames, w0); break;
    case 152: text += " " + Name(TessellatorPartitioningNames, w0); break;
    case 153: text += " " + Name(TessellatorOutputPrimitiveNames, w0); break;
    // w0 carries the bits of a float, so they are copied and not converted: 0x42800000 prints as
    // 64.
    case OPCODE_DCL_HS_MAX_TESSFACTOR: {
        float f;
        std::memcpy(&f, &w0, sizeof f);
        text += " " + General(f);
        break;
    }
    case OPCODE_DCL_THREAD_GROUP:
        text += " " + Unsigned(w0) + ", " + Unsigned(w1) + ", " + Unsigned(ins.declWord2);
        break;
    case OPCODE_DCL_UAV_STRUCTURED: case OPCODE_DCL_TGSM_RAW: case OPCODE_DCL_RESOURCE_STRUCTURED:
        text += ", " + Unsigned(ins.structWord0);
        break;
    case OPCODE_DCL_TGSM_STRUCTURED:
        text += ", " + Unsigned(ins.structWord0) + ", " + Unsigned(ins.structWord1);
        break;
    default: break;
    }
}

// Writes the lines without the file header and returns the count it was given. Here a fork or join
// phase does not re-arm the "ret" rule, so indentation can differ from the dump file's.
uint32_t PrintShaderAssembly(std::ostream& out, const DovrShaderInstruction* instructions,
                             uint32_t count) {
    WriteLines(instructions, count, false, [&](const std::string& line) { out << line; });
    return count;
}

void WriteShaderAssembly(const std::string& path, const DovrShaderInstruction* instructions,
                         uint32_t count, int32_t shaderType, const CodeLayout& layout) {
    // An existing file is emptied first. O_NOFOLLOW makes the open fail if the last path component
    // is a symbolic link, and O_CLOEXEC keeps the descriptor from passing to a program started by
    // exec.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) throw std::runtime_error(std::string());
    std::FILE* file = ::fdopen(fd, "w");
    // Once fdopen succeeds the stream owns the descriptor and fclose closes both; when it fails,
    // the descriptor must be closed here.
    if (file == nullptr) {
        ::close(fd);
        throw std::runtime_error(std::string());
    }
    // With SOA code, CPU level 3 and width 8 this reads "//(Compiler mode: SOA, CPU Arch: AVX,
    // Transposed Size: 8)", followed by a blank line.
    std::string header = std::string("//(Compiler mode: ") + CodeTypeWord(layout.codeType) +
                         ", CPU Arch: " + CpuLevelWord(layout.cpuLevel) +
                         ", Transposed Size: " + WidthWord(layout.vectorWidth) + ")\n\n";
    // A shader type outside the table leaves out the profile line, and the instructions are still
    // written.
    if (shaderType >= 0 && shaderType < 8) header += std::string(kProfiles[shaderType]) + "\n";
    std::fputs(header.c_str(), file);
    WriteLines(instructions, count, true,
               [&](const std::string& line) { std::fwrite(line.data(), 1, line.size(), file); });
    std::fclose(file);
}

// Only the name is cleaned; the directory is used as given. The name "fx" with serial number 7 and
// shader type 0 becomes "fx7.psa", while a type outside 0 to 7 gets no extension. The path is
// returned once the file is written, and an open failure reaches the caller as an exception.
std::string DumpShaderAssembly(const DovrShaderInstruction* instructions, uint32_t count,
                               int32_t shaderType, const CodeLayout& layout, uint32_t serialNumber,
                               const std::string& name, const std::string& directory) {
    std::string path = directory + "/" + FileNameComponent(name) + Unsigned(serialNumber);
    if (shaderType >= 0 && shaderType < 8) path += kExtensions[shaderType];
    WriteShaderAssembly(path, instructions, count, shaderType, layout);
    return path;
}

}  // namespace WGFShaderCompiler
