// Every instruction id of both tables goes through the encoder's request building and Zydis,
// and the bytes decode back to the instruction class's mnemonic with the operands given.
#include <Zydis/Zydis.h>
#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "framework/kernforge/jit/encoder/Encoder.h"
#include "framework/kernforge/jit/encoder/EncoderRequest.h"

namespace WGFShaderCompilerEncoder {
namespace {

// The mnemonic each instruction class must decode to, written out independently of the
// encoder's own mapping: the lower-case name except where x86 shares one mnemonic between
// several classes.
std::string ExpectedMnemonic(const std::string& iclass) {
    static const std::map<std::string, std::string> kShared = {
        {"CALL_NEAR", "call"},      {"CALL_FAR", "call"},       {"JMP_FAR", "jmp"},
        {"RET_NEAR", "ret"},        {"RET_FAR", "ret"},         {"CMPSD_XMM", "cmpsd"},
        {"MOVSD_XMM", "movsd"},     {"SYSCALL_AMD", "syscall"}, {"SYSRET_AMD", "sysret"},
        {"PREFETCH_EXCLUSIVE", "prefetch"}, {"PREFETCH_MODIFIED", "prefetchw"},
        {"PREFETCH_RESERVED", "prefetch"},
    };
    if (auto it = kShared.find(iclass); it != kShared.end()) return it->second;
    if (iclass.size() == 4 && iclass.compare(0, 3, "NOP") == 0) return "nop";
    std::string out;
    for (char c : iclass) out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// Classes that cannot be encoded in 64-bit mode from legacy or VEX encodings with the
// operand kinds of the encoder, each for a stated reason. Their forms must fail with E_FAIL.
const std::set<std::string>& Unencodable() {
    static const std::set<std::string> kSet = {
        // invalid in 64-bit mode
        "AAA", "AAD", "AAM", "AAS", "ARPL", "BOUND", "DAA", "DAS", "INTO", "LDS", "LES", "POPA",
        "POPAD", "PUSHA", "PUSHAD", "SALC", "POPFD", "PUSHFD",
        // 3DNow! encodings (only legacy and VEX are allowed)
        "PAVGUSB", "PF2ID", "PF2IW", "PFACC", "PFADD", "PFCMPEQ", "PFCMPGE", "PFCMPGT", "PFCPIT1",
        "PFMAX", "PFMIN", "PFMUL", "PFNACC", "PFPNACC", "PFRCP", "PFRCPIT2", "PFRSQIT1", "PFSQRT",
        "PFSUB", "PFSUBR", "PI2FD", "PI2FW", "PMULHRW", "PSWAPD",
        // control and debug registers have no operand class
        "MOV_CR", "MOV_DR",
        // the instruction's rax operand is explicit in Zydis, and the form passes none
        "VMSAVE",
    };
    return kSet;
}

// x87 forms whose operand count includes a register of the x87 stack, which no operand class
// names; they fail with E_FAIL as well.
bool NamesX87Stack(const std::string& name, int count) {
    static const std::set<std::string> kMemoryOnly = {
        "FLDCW", "FLDENV", "FNSAVE", "FNSTCW", "FNSTENV", "FNSTSW", "FRSTOR", "FXRSTOR", "FXSAVE"};
    if (name.empty() || name[0] != 'F' || count == 0) return false;
    if (kMemoryOnly.count(name)) return false;
    static const std::set<std::string> kNotX87 = {"FEMMS"};
    return !kNotX87.count(name);
}

struct Form {
    int32_t id;
    std::string name;
    int count;
    bool shiftByCl;
};

struct FormRow {
    int32_t id;
    const char* name;
    int count;
    bool shiftByCl;
};

constexpr FormRow kFormRows[] = {
#define KF_FORM(NAME, id, count) {id, #NAME, count, false},
#define KF_FORM_CL(NAME, id) {id, #NAME, 1, true},
#define KF_COMPARE(NAME, id, count) {id, #NAME, count, false},
#include "framework/kernforge/jit/encoder/InstructionForms.inc"
};

std::vector<Form> AllForms() {
    std::vector<Form> forms;
    for (const FormRow& row : kFormRows) forms.push_back({row.id, row.name, row.count, row.shiftByCl});
    return forms;
}

class FormSweep {
public:
    explicit FormSweep(const InstructionInfo* table) : table_(table), encoder_(table) {
        encoder_.Begin(0, 0, 4);
        ZydisDecoderInit(&decoder_, ZYDIS_MACHINE_MODE_LONG_64, ZYDIS_STACK_WIDTH_64);
        for (int p = 0; p < 4; ++p) {
            const uint8_t r = static_cast<uint8_t>(p + 1);
            auto& v = vocabulary_[p];
            v = {encoder_.GetRegisterXmm(r), encoder_.GetRegister64(r), encoder_.GetRegister32(r),
                 encoder_.GetRegisterYmm(r), encoder_.MakeImmediate8(5)};
            for (uint32_t bits : {128u, 64u, 32u, 256u, 16u, 8u, 80u})
                v.push_back(encoder_.MakeMemory(0, 6, 3, 0x40, bits));  // [rbx + rsi + 0x40]
            for (COperand* op : {encoder_.GetRegister16(r), encoder_.GetRegister8(r), encoder_.GetRegisterMmx(r),
                                 encoder_.MakeImmediate16(0x1234), encoder_.MakeImmediate32(0x12345678),
                                 encoder_.MakeJumpTarget(1), encoder_.MakeCallTarget(1),
                                 encoder_.MakeSplatConstant(0x3f800000, 128)})
                v.push_back(op);
            // Instructions with fixed registers (in al, dx; skinit eax; invlpga rax, ecx).
            for (uint8_t fixed : {0, 1, 2})
                for (COperand* op : {encoder_.GetRegister64(fixed), encoder_.GetRegister32(fixed),
                                     encoder_.GetRegister16(fixed), encoder_.GetRegister8(fixed)})
                    v.push_back(op);
            if (p == 0)
                for (uint32_t bytes : {28u, 48u, 64u, 108u, 512u, 576u, 0u})
                    v.push_back(encoder_.MakeBaseMemory(3, 8, bytes * 8));
        }
    }

    // Looks for operands that encode; true with the node filled in when found.
    bool FindEncodable(const Form& form, CInstructionNode* node, std::vector<uint8_t>* bytes) {
        COperand* chosen[4] = {};
        std::function<bool(int)> search = [&](int position) -> bool {
            if (position == form.count) {
                *node = CInstructionNode{};
                node->id = form.id;
                node->operand0 = chosen[0];
                node->operand1 = form.shiftByCl ? encoder_.GetRegister8(1) : chosen[1];
                node->operand2 = chosen[2];
                node->operand3 = chosen[3];
                uint8_t buffer[15];
                try {
                    const uint32_t n = EncodeInstruction(node, &table_[form.id], buffer, sizeof buffer);
                    bytes->assign(buffer, buffer + n);
                    return true;
                } catch (StatusCode status) {
                    EXPECT_EQ(status, kStatusFail);
                    return false;
                }
            }
            for (COperand* op : vocabulary_[position]) {
                chosen[position] = op;
                if (search(position + 1)) return true;
            }
            return false;
        };
        return search(0);
    }

    // Checks the decoded instruction against the node and its row.
    void CheckDecoded(const Form& form, const CInstructionNode& node, const std::vector<uint8_t>& bytes) {
        const InstructionInfo& row = table_[form.id];
        const std::string iclass = IclassName(row.iclass);
        ZydisDecodedInstruction insn;
        ZydisDecodedOperand ops[ZYDIS_MAX_OPERAND_COUNT];
        ASSERT_TRUE(ZYAN_SUCCESS(ZydisDecoderDecodeFull(&decoder_, bytes.data(), bytes.size(), &insn, ops)))
            << form.name;
        EXPECT_EQ(insn.length, bytes.size()) << form.name;
        EXPECT_EQ(ZydisMnemonicGetString(insn.mnemonic), ExpectedMnemonic(iclass)) << form.name;
        if (iclass.size() == 4 && iclass.compare(0, 3, "NOP") == 0) {
            EXPECT_EQ(bytes.size(), static_cast<size_t>(iclass[3] - '0'));
            return;
        }
        // The operands the request should carry, in order.
        std::vector<const COperand*> expected;
        const COperand* op0 = OperandOrEmpty(node.operand0);
        const COperand* op1 = OperandOrEmpty(node.operand1);
        if (op0->GetKind()) expected.push_back(op0);
        const bool reg0 = !op0->GetKind() || op0->IsRegister();
        if (op0->GetKind() && ((row.operandFlags & 1) ||
                               ((row.operandFlags & 2) && reg0 && (!op1->GetKind() || op1->IsRegister())) ||
                               ((row.operandFlags & 4) && reg0 && (!op1->GetKind() || op1->IsMemory()))))
            expected.push_back(op0);
        for (const COperand* op : {node.operand1, node.operand2, node.operand3})
            if (OperandOrEmpty(op)->GetKind()) expected.push_back(op);
        size_t next = 0;
        for (uint8_t i = 0; i < insn.operand_count_visible && next <= expected.size(); ++i) {
            const ZydisDecodedOperand& d = ops[i];
            if (next < expected.size() && Matches(*expected[next], d)) {
                ++next;
                continue;
            }
            if (d.type == ZYDIS_OPERAND_TYPE_IMMEDIATE && (row.fixedImmediate & 0x80)) {
                EXPECT_EQ(d.imm.value.u & 0xFF, row.fixedImmediate & 0x7F) << form.name;
                continue;
            }
            if (d.type == ZYDIS_OPERAND_TYPE_REGISTER && d.reg.value == ZYDIS_REGISTER_XMM0 &&
                ((row.operandFlags & 8) || d.visibility == ZYDIS_OPERAND_VISIBILITY_IMPLICIT))
                continue;
            EXPECT_EQ(d.visibility, ZYDIS_OPERAND_VISIBILITY_IMPLICIT)
                << form.name << ": decoded operand " << int(i) << " was not asked for";
        }
        EXPECT_EQ(next, expected.size()) << form.name << ": operands asked for are missing";
    }

    const InstructionInfo* table_;
    CEncoder encoder_;
    ZydisDecoder decoder_;
    std::vector<COperand*> vocabulary_[4];

private:
    static bool Matches(const COperand& want, const ZydisDecodedOperand& d) {
        switch (want.Kind()) {
            case OperandKind::Register: {
                ZydisEncoderOperand e = BuildXedOperand(&want, 0);
                return d.type == ZYDIS_OPERAND_TYPE_REGISTER && d.reg.value == e.reg.value;
            }
            case OperandKind::Memory:
                return d.type == ZYDIS_OPERAND_TYPE_MEMORY && d.mem.base == ZYDIS_REGISTER_RBX + (want.GetBaseRegister() - 3) &&
                       d.mem.disp.value == want.GetDisplacement();
            case OperandKind::ConstantMemory:
                return d.type == ZYDIS_OPERAND_TYPE_MEMORY && d.mem.base == ZYDIS_REGISTER_RIP;
            case OperandKind::Imm8:
            case OperandKind::Imm16:
            case OperandKind::Imm32: {
                if (d.type != ZYDIS_OPERAND_TYPE_IMMEDIATE) return false;
                const uint64_t mask = d.size >= 64 ? ~0ull : (1ull << d.size) - 1;
                return (d.imm.value.u & mask) == (static_cast<uint64_t>(OperandImmediateValue(&want)) & mask);
            }
            case OperandKind::JumpLabel:
            case OperandKind::CallLabel:
            case OperandKind::Address:
                return d.type == ZYDIS_OPERAND_TYPE_IMMEDIATE && d.imm.is_relative && d.size == 32;
            default: return false;
        }
    }
};

void SweepTable(const InstructionInfo* table, const char* tableName) {
    FormSweep sweep(table);
    std::set<int32_t> idsSeen;
    std::vector<std::string> unexpectedFailures;
    std::vector<std::string> unexpectedSuccesses;
    for (const Form& form : AllForms()) {
        idsSeen.insert(form.id);
        const std::string iclass = IclassName(table[form.id].iclass);
        const bool mustFail = Unencodable().count(iclass) || NamesX87Stack(iclass, form.count) ||
                              ((iclass == "CALL_FAR" || iclass == "JMP_FAR") && form.count == 2);
        CInstructionNode node;
        std::vector<uint8_t> bytes;
        const bool found = sweep.FindEncodable(form, &node, &bytes);
        if (mustFail) {
            if (found) unexpectedSuccesses.push_back(form.name + "/" + std::to_string(form.count));
            continue;
        }
        if (!found) {
            unexpectedFailures.push_back(form.name + "/" + std::to_string(form.count));
            continue;
        }
        sweep.CheckDecoded(form, node, bytes);
    }
    EXPECT_EQ(idsSeen.size(), static_cast<size_t>(kInstructionCount)) << tableName;
    std::string failures, successes;
    for (auto& s : unexpectedFailures) failures += s + " ";
    for (auto& s : unexpectedSuccesses) successes += s + " ";
    EXPECT_TRUE(unexpectedFailures.empty()) << tableName << " forms that found no encoding: " << failures;
    EXPECT_TRUE(unexpectedSuccesses.empty()) << tableName << " forms expected to fail: " << successes;
}

TEST(InstructionFormsTest, EveryFormOfTheSseTableEncodesAndDecodesBack) {
    SweepTable(SseInstructionTable, "SSE");
}

TEST(InstructionFormsTest, EveryFormOfTheAvxTableEncodesAndDecodesBack) {
    SweepTable(AvxInstructionTable, "AVX");
}

}  // namespace
}  // namespace WGFShaderCompilerEncoder
