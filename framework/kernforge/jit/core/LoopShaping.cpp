// Two passes that reshape loops: the expansion of a "breakc" or "continuec" that no "if" encloses
// into "if", "break" or "continue", "endif" (for the layouts whose branches are real jumps), and
// loop rotation, which moves the straight code at the top of an outermost loop in front of it
// and to its end, so that the loop body begins with its first branch.
#include <vector>

#include "framework/kernforge/jit/core/CShaderCompiler.h"
#include "framework/kernforge/jit/core/PassSupport.h"

namespace WGFShaderCompiler {
namespace {

constexpr int64_t kMaxCount = 100000;

bool IsControl(int32_t op) {
    switch (op) {
    case 2: case 3: case 4: case 5: case 7: case 8: case 18: case 21: case 22: case 23: case 31:
    case 48: case 62: case 63: case 78: case 217:
        return true;
    default:
        return false;
    }
}

bool IsBranch(int32_t op) {
    return IsControl(op) && op != OPCODE_CONTINUE && op != OPCODE_CONTINUEC &&
           op != OPCODE_ENDLOOP && op != OPCODE_LOOP;
}

struct LoopFrame {
    uint32_t loop = 0;
    uint32_t firstBranch = 0;  // 0: none yet
    uint32_t endloop = 0;
    bool eligible = false;
};

}  // namespace

DovrShaderInstruction* CShaderCompiler::ExpandConditionalBreaks(DovrShaderInstruction* a,
                                                                uint32_t& count) {
    // One flag, not a nesting count: "else" leaves it as it is.
    std::vector<uint32_t> recorded;
    bool insideIf = false;
    for (uint32_t i = 0; i < count; ++i) {
        const int32_t op = a[i].opcode;
        if (op == OPCODE_IF) insideIf = true;
        else if (op == OPCODE_ENDIF) insideIf = false;
        else if ((op == OPCODE_BREAKC || op == OPCODE_CONTINUEC) && !insideIf) recorded.push_back(i);
    }
    if (recorded.empty()) return a;
    ArrayBuilder out(uint64_t{count} + 2 * uint64_t{recorded.size()});
    size_t next = 0;
    for (uint32_t i = 0; i < count; ++i) {
        if (next < recorded.size() && recorded[next] == i) {
            ++next;
            DovrShaderInstruction test(OPCODE_IF);
            test.operands[0] = a[i].operands[0];
            test.operandCount = 1;
            test.declWord0 = a[i].declWord0;
            out.Append(test);
            out.Append(DovrShaderInstruction(a[i].opcode == OPCODE_BREAKC ? OPCODE_BREAK : OPCODE_CONTINUE));
            out.Append(DovrShaderInstruction(OPCODE_ENDIF));
        } else {
            out.Append(a[i]);
        }
    }
    return out.Finish(a, count);
}

DovrShaderInstruction* CShaderCompiler::RotateLoops(DovrShaderInstruction* a, uint32_t& count) {
    RefuseUnopenedConstructs(a, count, true, false);
    std::vector<LoopFrame> open;
    std::vector<LoopFrame> rotated;
    int64_t growth = 0;
    for (uint32_t i = 0; i < count; ++i) {
        const int32_t op = a[i].opcode;
        if (IsBranch(op) && !open.empty()) {
            if (open.back().firstBranch == 0) open.back().firstBranch = i;
        } else if ((op == OPCODE_CONTINUE || op == OPCODE_CONTINUEC) && !open.empty()) {
            open.back().eligible = false;
        } else if (op == OPCODE_LOOP) {
            LoopFrame f;
            if (open.empty()) {
                f.loop = i;
                f.eligible = i + 1 < count && !IsControl(a[i + 1].opcode) &&
                             a[i + 1].opcode != OPCODE_DISCARD;
            }
            open.push_back(f);
        } else if (op == OPCODE_ENDLOOP) {
            LoopFrame f = open.back();
            open.pop_back();
            if (!open.empty() || f.firstBranch == 0) continue;
            f.endloop = i;
            f.eligible = f.eligible && !IsControl(a[i - 1].opcode);
            if (!f.eligible) continue;
            rotated.push_back(f);
            growth += f.firstBranch - f.loop - 1;
        }
    }
    const int64_t total = int64_t{count} + growth;
    if (growth == 0 || total > kMaxCount || total / count > 3) return a;

    ArrayBuilder out(static_cast<uint64_t>(total));
    uint32_t cursor = 0;
    for (const LoopFrame& f : rotated) {
        out.AppendRange(a, cursor, f.loop);
        out.AppendRange(a, f.loop + 1, f.firstBranch);
        out.Append(a[f.loop]);
        out.AppendRange(a, f.firstBranch, f.endloop);
        out.AppendRange(a, f.loop + 1, f.firstBranch);
        out.Append(a[f.endloop]);
        cursor = f.endloop + 1;
    }
    out.AppendRange(a, cursor, count);
    return out.Finish(a, count);
}

}  // namespace WGFShaderCompiler
