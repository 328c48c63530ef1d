/*
 * Converts instruction-list nodes into x86-64 machine code through Zydis encoder requests. A table
 * built on first use maps each instruction class to a mnemonic and branch type or to a NOP length;
 * the node's operands are then converted and arranged as its table row demands.
 * `EncodeInstruction` produces the bytes with constant-pool displacements at zero, and
 * `ReencodeInstruction` produces them again with the real one. A node that cannot be expressed
 * throws `kStatusFail`.
 */
#include "framework/kernforge/jit/encoder/EncoderRequest.h"

#include <Zydis/Mnemonic.h>

#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

namespace WGFShaderCompilerEncoder {

namespace {

// Finds each class's mnemonic by name: a renamed class goes through `kRenamed`, another is
// lower-cased first, so ADDPS finds "addps". A class without a match is no error here; it keeps
// the invalid mnemonic and fails only when a node uses it.
std::vector<IclassEncoding> BuildIclassEncodings() {
    std::unordered_map<std::string, ZydisMnemonic> byName;
    for (int m = 0; m <= ZYDIS_MNEMONIC_MAX_VALUE; ++m) {
        if (const char* s = ZydisMnemonicGetString(static_cast<ZydisMnemonic>(m)))
            byName.emplace(s, static_cast<ZydisMnemonic>(m));
    }
    // Classes whose name is not the mnemonic: the near and far forms of call, jump and return
    // share one mnemonic, the SSE forms of cmpsd/movsd share theirs with the string forms, and
    // the vendor variants and prefetch hints map onto the one instruction that encodes them.
    static const std::unordered_map<std::string, std::pair<std::string, ZydisBranchType>> kRenamed = {
        {"CALL_NEAR", {"call", ZYDIS_BRANCH_TYPE_NONE}},
        {"CALL_FAR", {"call", ZYDIS_BRANCH_TYPE_FAR}},
        {"JMP_FAR", {"jmp", ZYDIS_BRANCH_TYPE_FAR}},
        {"RET_NEAR", {"ret", ZYDIS_BRANCH_TYPE_NONE}},
        {"RET_FAR", {"ret", ZYDIS_BRANCH_TYPE_FAR}},
        {"CMPSD_XMM", {"cmpsd", ZYDIS_BRANCH_TYPE_NONE}},
        {"MOVSD_XMM", {"movsd", ZYDIS_BRANCH_TYPE_NONE}},
        {"SYSCALL_AMD", {"syscall", ZYDIS_BRANCH_TYPE_NONE}},
        {"SYSRET_AMD", {"sysret", ZYDIS_BRANCH_TYPE_NONE}},
        {"PREFETCH_EXCLUSIVE", {"prefetch", ZYDIS_BRANCH_TYPE_NONE}},
        {"PREFETCH_MODIFIED", {"prefetchw", ZYDIS_BRANCH_TYPE_NONE}},
        {"PREFETCH_RESERVED", {"prefetch", ZYDIS_BRANCH_TYPE_NONE}},
    };
    std::vector<IclassEncoding> table(kFormIdCount);
    for (int32_t i = 0; i < kFormIdCount; ++i) {
        IclassEncoding& e = table[i];
        e = {ZYDIS_MNEMONIC_INVALID, ZYDIS_BRANCH_TYPE_NONE, 0};
        std::string name = IclassName(static_cast<uint32_t>(i));
        // NOP2 to NOP9 carry their byte length in the last character, so NOP5 gets length 5. Plain
        // NOP is too short for this test and takes the ordinary lookup.
        if (name.size() == 4 && name.compare(0, 3, "NOP") == 0 && name[3] >= '2' && name[3] <= '9') {
            e.mnemonic = ZYDIS_MNEMONIC_NOP;
            e.nopLength = static_cast<uint8_t>(name[3] - '0');
            continue;
        }
        // Moves to and from control and debug registers need register classes that operands
        // cannot name; they stay unencodable rather than turning into an ordinary MOV.
        if (name == "MOV_CR" || name == "MOV_DR") continue;
        std::string mnemonic;
        if (auto it = kRenamed.find(name); it != kRenamed.end()) {
            mnemonic = it->second.first;
            e.branchType = it->second.second;
        } else {
            for (char c : name) mnemonic += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
        }
        if (auto it = byName.find(mnemonic); it != byName.end()) e.mnemonic = it->second;
    }
    return table;
}

// Classes 1 to 4 are the 8, 16, 32 and 64-bit registers. The sums rely on Zydis listing each width
// in hardware order; numbers above 15 give no register instead of running into the next group.
ZydisRegister Gpr(uint32_t registerClass, uint8_t n) {
    if (n > 15) return ZYDIS_REGISTER_NONE;
    switch (registerClass) {
        case 1:
            // Zydis lists AH, CH, DH and BH straight after BL, so 8-bit numbers 4 to 7 must
            // restart at SPL: number 5 is BPL, whereas AL + 5 would be CH.
            if (n < 4) return static_cast<ZydisRegister>(ZYDIS_REGISTER_AL + n);
            if (n < 8) return static_cast<ZydisRegister>(ZYDIS_REGISTER_SPL + (n - 4));
            return static_cast<ZydisRegister>(ZYDIS_REGISTER_R8B + (n - 8));
        case 2: return static_cast<ZydisRegister>(ZYDIS_REGISTER_AX + n);
        case 3: return static_cast<ZydisRegister>(ZYDIS_REGISTER_EAX + n);
        case 4: return static_cast<ZydisRegister>(ZYDIS_REGISTER_RAX + n);
        default: return ZYDIS_REGISTER_NONE;
    }
}

// Classes 5 to 7 are MMX, XMM and YMM, limited to the registers that legacy and VEX encodings can
// name. A number out of range yields no register, without throwing here.
ZydisRegister RegisterOf(uint32_t registerClass, uint8_t n) {
    switch (registerClass) {
        case 1:
        case 2:
        case 3:
        case 4: return Gpr(registerClass, n);
        case 5: return n < 8 ? static_cast<ZydisRegister>(ZYDIS_REGISTER_MM0 + n) : ZYDIS_REGISTER_NONE;
        case 6: return n < 16 ? static_cast<ZydisRegister>(ZYDIS_REGISTER_XMM0 + n) : ZYDIS_REGISTER_NONE;
        case 7: return n < 16 ? static_cast<ZydisRegister>(ZYDIS_REGISTER_YMM0 + n) : ZYDIS_REGISTER_NONE;
        default: return ZYDIS_REGISTER_NONE;
    }
}

bool IsBranchKind(OperandKind k) {
    return k == OperandKind::CallLabel || k == OperandKind::Address || k == OperandKind::JumpLabel;
}

}  // namespace

// The first call builds the table, and concurrent first callers wait for it, as the language
// guarantees for local statics. A value past the table gets an invalid entry, so it fails like an
// unencodable class.
const IclassEncoding& EncodingOfIclass(uint32_t iclass) {
    static const std::vector<IclassEncoding> table = BuildIclassEncodings();
    static const IclassEncoding kNone = {ZYDIS_MNEMONIC_INVALID, ZYDIS_BRANCH_TYPE_NONE, 0};
    return iclass < table.size() ? table[iclass] : kNone;
}

// Fills a zeroed Zydis operand according to the operand's kind. An empty operand has no case and
// throws, so `BuildXedInstruction` drops empty ones before converting.
ZydisEncoderOperand BuildXedOperand(const COperand* operand, int32_t constantDisplacement) {
    const COperand* op = OperandOrEmpty(operand);
    ZydisEncoderOperand out;
    std::memset(&out, 0, sizeof out);
    switch (op->Kind()) {
        case OperandKind::Register:
            out.type = ZYDIS_OPERAND_TYPE_REGISTER;
            out.reg.value = RegisterOf(op->GetRegisterClass(), op->GetRegisterNumber());
            return out;
        case OperandKind::Memory: {
            // For memory operands `GetValue` is the addressing mode: 0-3 base plus scaled index,
            // 4-7 scaled index alone, `kModeBaseOnly` base alone, anything else a bare
            // displacement. The low two bits are the scale's logarithm, so mode 2 gives base +
            // index*4 and mode 7 gives index*8.
            const uint32_t mode = op->GetValue();
            out.type = ZYDIS_OPERAND_TYPE_MEMORY;
            const bool hasBase = mode < 4 || mode == kModeBaseOnly;
            const bool hasIndex = mode < 8;
            out.mem.base = hasBase ? Gpr(4, op->GetBaseRegister()) : ZYDIS_REGISTER_NONE;
            out.mem.index = hasIndex ? Gpr(4, op->GetIndexRegister()) : ZYDIS_REGISTER_NONE;
            out.mem.scale = hasIndex && out.mem.index != ZYDIS_REGISTER_NONE
                                ? static_cast<uint8_t>(1u << (mode & 3))
                                : 0;
            // Zydis picks the shortest displacement itself: none for 0 (where the base allows),
            // 8 bits for -128..127, else 32 bits, and always 32 bits without a base.
            out.mem.displacement = op->GetDisplacement();
            out.mem.size = static_cast<uint16_t>(op->GetWidth() / 8);
            return out;
        }
        case OperandKind::ConstantMemory:
            out.type = ZYDIS_OPERAND_TYPE_MEMORY;
            out.mem.base = ZYDIS_REGISTER_RIP;
            out.mem.index = ZYDIS_REGISTER_NONE;
            // Counted from the end of the instruction, where RIP already points: a constant 0x100
            // bytes past the start of an 8-byte instruction needs 0xF8.
            out.mem.displacement = constantDisplacement;
            out.mem.size = static_cast<uint16_t>(op->GetWidth() / 8);
            return out;
        case OperandKind::Imm8:
            out.type = ZYDIS_OPERAND_TYPE_IMMEDIATE;
            out.imm.s = op->GetValue8();
            return out;
        case OperandKind::Imm16:
            out.type = ZYDIS_OPERAND_TYPE_IMMEDIATE;
            out.imm.s = op->GetValue16();
            return out;
        case OperandKind::Imm32:
            out.type = ZYDIS_OPERAND_TYPE_IMMEDIATE;
            // The signed cast comes before the widening to 64 bits, so 0xFFFFFFFF reaches Zydis as
            // -1 and not as 4294967295.
            out.imm.s = static_cast<int32_t>(op->GetValue());
            return out;
        case OperandKind::Imm64:
            out.type = ZYDIS_OPERAND_TYPE_IMMEDIATE;
            out.imm.s = static_cast<int64_t>(op->GetValue64());
            return out;
        case OperandKind::CallLabel:
        case OperandKind::Address:
        case OperandKind::JumpLabel:
            // A rel32 placeholder; the writer's fix-up patches it.
            out.type = ZYDIS_OPERAND_TYPE_IMMEDIATE;
            out.imm.s = static_cast<int32_t>(op->GetValue());
            return out;
        default: throw kStatusFail;
    }
}

// Operands are gathered and converted in local arrays with room to spare, so that the count can be
// checked before they are copied into the request's smaller array.
void BuildXedInstruction(ZydisEncoderRequest* request, const CInstructionNode* node,
                         const InstructionInfo* row, int32_t constantDisplacement) {
    const IclassEncoding& enc = EncodingOfIclass(row->iclass);
    if (enc.mnemonic == ZYDIS_MNEMONIC_INVALID) throw kStatusFail;
    ZydisEncoderRequest& r = *request;
    std::memset(&r, 0, sizeof r);
    r.machine_mode = ZYDIS_MACHINE_MODE_LONG_64;
    r.allowed_encodings = static_cast<ZydisEncodableEncoding>(ZYDIS_ENCODABLE_ENCODING_LEGACY |
                                                              ZYDIS_ENCODABLE_ENCODING_VEX);
    r.mnemonic = enc.mnemonic;
    r.branch_type = enc.branchType;
    if (node->lock) r.prefixes = ZYDIS_ATTRIB_HAS_LOCK;

    const COperand* op0 = OperandOrEmpty(node->operand0);
    const COperand* op1 = OperandOrEmpty(node->operand1);
    const bool has0 = op0->Kind() != OperandKind::None;
    const uint32_t width = row->operandWidth ? row->operandWidth : (has0 ? op0->GetWidth() : 64);

    const COperand* list[7];
    int n = 0;
    if (has0) list[n++] = op0;
    const uint32_t flags = row->operandFlags;
    const bool reg0 = !has0 || op0->IsRegister();
    // VEX moves differ by form: VMOVSS takes a third operand between registers but not when
    // loading, VMOVHPS only when loading. These tests let a row repeat the destination in just one
    // form; a store has memory as operand 0 and fails both.
    const bool registerForm = reg0 && (op1->Kind() == OperandKind::None || op1->IsRegister());
    const bool memoryForm = reg0 && (op1->Kind() == OperandKind::None || op1->IsMemory());
    // With `kRepeatDestination`, operands (xmm1, xmm2) become xmm1, xmm1, xmm2, the three-operand
    // VEX shape of a two-operand SSE instruction.
    if (has0 && ((flags & kRepeatDestination) || ((flags & kRepeatDestinationRegForm) && registerForm) ||
                 ((flags & kRepeatDestinationMemForm) && memoryForm)))
        list[n++] = op0;
    for (const COperand* op : {node->operand1, node->operand2, node->operand3})
        if (OperandOrEmpty(op)->Kind() != OperandKind::None) list[n++] = op;

    ZydisEncoderOperand ops[8];
    bool branch = false;
    for (int i = 0; i < n; ++i) {
        ops[i] = BuildXedOperand(list[i], constantDisplacement);
        branch = branch || IsBranchKind(list[i]->Kind());
        // The address-only LEA reads nothing; Zydis wants its memory operand to have the
        // address size (64 bits), whatever the size of the register it writes.
        if (enc.mnemonic == ZYDIS_MNEMONIC_LEA && ops[i].type == ZYDIS_OPERAND_TYPE_MEMORY) ops[i].mem.size = 8;
    }
    int count = n;
    // Bit 7 tells an immediate of zero from none at all: 0x80 appends 0, 0x86 appends 6, and 0
    // appends nothing.
    if (row->fixedImmediate & 0x80) {
        std::memset(&ops[count], 0, sizeof ops[count]);
        ops[count].type = ZYDIS_OPERAND_TYPE_IMMEDIATE;
        ops[count].imm.s = row->fixedImmediate & 0x7F;
        ++count;
    }
    // Must follow the sources so that xmm0 lands last. For a two-operand blend with its
    // destination repeated, the list is then destination, destination, source, xmm0: four
    // operands, so the is4 test below marks xmm0.
    if (flags & kAppendXmm0) {
        std::memset(&ops[count], 0, sizeof ops[count]);
        ops[count].type = ZYDIS_OPERAND_TYPE_REGISTER;
        ops[count].reg.value = ZYDIS_REGISTER_XMM0;
        ++count;
    }
    if (count > ZYDIS_ENCODER_MAX_OPERANDS) throw kStatusFail;
    // A fourth register operand is the is4 operand of the VEX variable blends.
    if (count == 4 && ops[3].type == ZYDIS_OPERAND_TYPE_REGISTER) ops[3].reg.is4 = ZYAN_TRUE;
    if (branch) {
        // Label and address targets are near rel32 forms, so the writer's patch offsets hold.
        r.branch_type = ZYDIS_BRANCH_TYPE_NEAR;
        r.branch_width = ZYDIS_BRANCH_WIDTH_32;
    }
    if (count == 0) {
        // Without operands the effective width picks among the widths of the implicit operands.
        switch (width) {
            case 16: r.operand_size_hint = ZYDIS_OPERAND_SIZE_HINT_16; break;
            case 32: r.operand_size_hint = ZYDIS_OPERAND_SIZE_HINT_32; break;
            case 64: r.operand_size_hint = ZYDIS_OPERAND_SIZE_HINT_64; break;
            default: break;
        }
    }
    r.operand_count = static_cast<ZyanU8>(count);
    for (int i = 0; i < count; ++i) r.operands[i] = ops[i];
}

namespace {

// An 8-bit immediate operand keeps its value sign-extended, which the sign-extended forms (ADD
// r/m, imm8) need; Zydis takes the immediate of the instructions where it is a plain byte
// (SHUFPS, PSHUFD, ROUNDPS, ...) only as 0-255. A request refused with a negative immediate of
// byte range is tried once more with that byte.
ZyanStatus EncodeRequest(ZydisEncoderRequest* request, uint8_t* buffer, ZyanUSize* length) {
    const ZyanUSize room = *length;
    ZyanStatus status = ZydisEncoderEncodeInstruction(request, buffer, length);
    if (ZYAN_SUCCESS(status)) return status;
    bool changed = false;
    for (ZyanU8 i = 0; i < request->operand_count; ++i) {
        ZydisEncoderOperand& op = request->operands[i];
        // A shuffle control of 0xE4 is held as -28, is refused, and goes out again as 228. Masking
        // before the first attempt would be wrong for ADD with -1, which is accepted as it stands
        // and must not turn into 255.
        if (op.type == ZYDIS_OPERAND_TYPE_IMMEDIATE && op.imm.s >= -128 && op.imm.s < 0) {
            op.imm.u = static_cast<ZyanU64>(op.imm.s) & 0xFF;
            changed = true;
        }
    }
    if (!changed) return status;
    *length = room;
    return ZydisEncoderEncodeInstruction(request, buffer, length);
}

}  // namespace

// Multi-byte NOP classes are written straight into the buffer without a request, so the node's
// operands and lock mark play no part. Other classes are requested with a constant-pool
// displacement of 0, to be replaced by `ReencodeInstruction`.
uint32_t EncodeInstruction(const CInstructionNode* node, const InstructionInfo* row,
                           uint8_t* buffer, size_t size) {
    const IclassEncoding& enc = EncodingOfIclass(row->iclass);
    if (enc.nopLength) {
        if (size < enc.nopLength || !ZYAN_SUCCESS(ZydisEncoderNopFill(buffer, enc.nopLength)))
            throw kStatusFail;
        return enc.nopLength;
    }
    ZydisEncoderRequest request;
    BuildXedInstruction(&request, node, row, 0);
    ZyanUSize length = size;
    if (!ZYAN_SUCCESS(EncodeRequest(&request, buffer, &length))) throw kStatusFail;
    return static_cast<uint32_t>(length);
}

// RIP-relative addresses always use a 32-bit displacement, so with the same node and row the new
// value does not change the length, and the code after it can stay in place. Zydis is told the
// buffer holds the maximum length, so the caller must provide that much room.
uint32_t ReencodeInstruction(const CInstructionNode* node, const InstructionInfo* row, uint8_t* at,
                             int32_t displacement) {
    ZydisEncoderRequest request;
    BuildXedInstruction(&request, node, row, displacement);
    ZyanUSize length = ZYDIS_MAX_INSTRUCTION_LENGTH;
    if (!ZYAN_SUCCESS(EncodeRequest(&request, at, &length))) throw kStatusFail;
    return static_cast<uint32_t>(length);
}

}  // namespace WGFShaderCompilerEncoder
