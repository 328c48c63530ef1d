// Loop unrolling. Both passes pick outermost loops with exactly one "breakc" at their own level
// and nothing else that leaves or branches, find the trip count from the counter's start value
// and steps, and replace a loop of few iterations by that many copies of its body. The first
// pass handles an exit on the counter itself, the second an exit on a comparison of the counter
// with a constant. Trip counts are worked out in 64 bits; a loop whose count needs a value
// outside the signed 32-bit range the program computes in stays as it is.
#include <cstdint>
#include <optional>
#include <vector>

#include "framework/kernforge/jit/core/CShaderCompiler.h"
#include "framework/kernforge/jit/core/PassSupport.h"

namespace WGFShaderCompiler {
namespace {

constexpr int64_t kMaxIterations = 19;
constexpr int64_t kMaxCount = 100000;

struct LoopFrame {
    uint32_t start = 0;     // P, the "loop"
    uint32_t end = 0;       // R, the "endloop"
    bool candidate = true;
    uint32_t exit = 0;      // Q, the "breakc"
    int32_t exits = 0;
    int64_t iterations = 0;
    uint32_t comparison = 0;     // J
    uint32_t initialMove = 0;
    uint32_t componentMask = 0;
    int64_t finalValue = 0;
};

bool Fits(int64_t v) { return v >= INT32_MIN && v <= INT32_MAX; }

bool RulesOut(int32_t op) {
    switch (op) {
    case 2: case 4: case 5: case 7: case 8: case 9: case 13: case 18: case 19: case 20: case 21:
    case 23: case 31: case 62: case 63: case 78: case 192: case 217:
        return true;
    default:
        return false;
    }
}

// Outermost loops that are candidates with one exit, for which `analyse` fills the frame and
// answers yes, in program order.
template <class Analyse>
std::vector<LoopFrame> WalkLoops(const DovrShaderInstruction* a, uint32_t count, Analyse analyse) {
    RefuseUnopenedConstructs(a, count, true, false);
    std::vector<LoopFrame> open;
    std::vector<LoopFrame> chosen;
    for (uint32_t i = 0; i < count; ++i) {
        const int32_t op = a[i].opcode;
        if (op == OPCODE_LOOP) {
            LoopFrame f;
            f.start = open.empty() ? i : 0;
            open.push_back(f);
        } else if (op == OPCODE_BREAKC) {
            if (!open.empty()) {
                open.back().exit = i;
                ++open.back().exits;
            }
        } else if (op == OPCODE_ENDLOOP) {
            LoopFrame f = open.back();
            open.pop_back();
            f.end = i;
            if (open.empty() && f.candidate && f.exits == 1 && analyse(f)) chosen.push_back(f);
        } else if (RulesOut(op) && !open.empty()) {
            open.back().candidate = false;
        }
    }
    return chosen;
}

bool IsImmediate(const ShaderOperand& o) { return o.type == OPERAND_TYPE_IMMEDIATE32; }

// An "iadd" of an immediate to the register c names: the immediate's value for c.
std::optional<int64_t> CounterStep(const DovrShaderInstruction& ins, const ShaderOperand& c) {
    if (ins.opcode != OPCODE_IADD || ins.operandCount < 3) return std::nullopt;
    const ShaderOperand& x = ins.operands[1];
    const ShaderOperand& y = ins.operands[2];
    if (OperandsOverlap(c, x) && IsImmediate(y)) return ImmediateFor(c, y);
    if (OperandsOverlap(c, y) && IsImmediate(x)) return ImmediateFor(c, x);
    return std::nullopt;
}

// Sums the steps of c inside the loop: before `split` into pre, from it on into post. No other
// writer of c may be in the body.
bool ScanSteps(const DovrShaderInstruction* a, const LoopFrame& f, const ShaderOperand& c,
               uint32_t split, int64_t& pre, int64_t& post) {
    pre = 0;
    post = 0;
    for (uint32_t p = f.end - 1; p > f.start; --p) {
        if (p == f.exit) continue;
        if (WritesOperand(a[p], c)) {
            const std::optional<int64_t> step = CounterStep(a[p], c);
            if (!step) return false;
            (p < split ? pre : post) += *step;
        }
        if (WritesSecondOperand(a[p], c)) return false;
    }
    return Fits(pre) && Fits(post);
}

// The value of c when the loop is entered: a "mov" of an immediate at the program's level,
// plus the immediate "iadd"s after it. Fills the position of that "mov".
bool ScanStart(const DovrShaderInstruction* a, const LoopFrame& f, const ShaderOperand& c,
               int64_t& start, uint32_t& movePosition) {
    start = 0;
    uint64_t depth = 0;
    for (uint32_t p = f.start; p-- > 0;) {
        const DovrShaderInstruction& ins = a[p];
        const int32_t op = ins.opcode;
        if (op == OPCODE_ENDIF || op == OPCODE_ENDLOOP || op == OPCODE_ENDSWITCH) ++depth;
        else if ((op == OPCODE_IF || op == OPCODE_LOOP || op == OPCODE_SWITCH) && depth > 0) --depth;
        if (op == OPCODE_CALL || op == OPCODE_CALLC || op == OPCODE_EXCEPTC) return false;
        if (WritesSecondOperand(ins, c)) return false;
        if (!WritesOperand(ins, c)) continue;
        if (depth > 0) return false;
        if (op == OPCODE_MOV && ins.operandCount >= 2 && IsImmediate(ins.operands[1])) {
            start += ImmediateFor(c, ins.operands[1]);
            movePosition = p;
            return Fits(start);
        }
        const std::optional<int64_t> step = CounterStep(ins, c);
        if (!step) return false;
        start += *step;
    }
    return false;
}

int64_t Growth(const LoopFrame& f) {
    const int64_t p = f.start, q = f.exit, r = f.end;
    return f.iterations == 1 && f.comparison != 0 ? q - p - 3 : f.iterations * (r - p - 2) + q - r - 2;
}

// The limits on the new size; null when the array stays.
bool WithinLimits(uint32_t count, const std::vector<LoopFrame>& loops, int64_t& newCount) {
    int64_t growth = 0;
    for (const LoopFrame& f : loops) growth += Growth(f);
    newCount = int64_t{count} + growth;
    return count > 0 && newCount <= kMaxCount && newCount >= 0 && newCount / count <= 3;
}

// ---- Counter exit --------------------------------------------------------------------------

bool AnalyseCounterExit(const DovrShaderInstruction* a, LoopFrame& f) {
    const DovrShaderInstruction& exit = a[f.exit];
    const ShaderOperand& c = exit.operands[0];
    if (c.type != OPERAND_TYPE_TEMP) return false;
    int64_t pre = 0, post = 0, start = 0;
    uint32_t move = 0;
    if (!ScanSteps(a, f, c, f.exit, pre, post) || !ScanStart(a, f, c, start, move)) return false;
    const int64_t x = start + pre;
    const int64_t v = pre + post;
    if (!Fits(x) || !Fits(v)) return false;
    int64_t n = 0;
    if (exit.declWord0 != 0) {
        if (x != 0) n = 0;
        else if (v == 0) return false;
        else n = 1;
    } else if (v == 0) {
        if (x != 0) return false;
        n = 0;
    } else {
        if (!Fits(-v)) return false;
        n = x / -v;
        if (n < 0 || x % -v != 0 || !Fits(n)) return false;
    }
    if (n > kMaxIterations) return false;
    f.iterations = n;
    return true;
}

// ---- Compared exit -------------------------------------------------------------------------

enum class Rule { Rising, Falling, Hitting, Leaving };

// n complete iterations for a counter at x on its first comparison, changing by v each time,
// against the limit.
std::optional<int64_t> TripCount(Rule rule, int64_t x, int64_t limit, int64_t v) {
    int64_t n = 0;
    switch (rule) {
    case Rule::Rising:
        if (x >= limit) return 0;
        if (v <= 0) return std::nullopt;
        n = (limit - x - 1) / v + 1;
        break;
    case Rule::Falling:
        if (x < limit) return 0;
        if (v >= 0) return std::nullopt;
        n = (x - limit) / -v + 1;
        break;
    case Rule::Hitting:
        if (v == 0) return x == limit ? std::optional<int64_t>(0) : std::nullopt;
        if ((limit - x) % v != 0) return std::nullopt;
        n = (limit - x) / v;
        if (n < 0) return std::nullopt;
        break;
    case Rule::Leaving:
        if (x != limit) return 0;
        if (v == 0) return std::nullopt;
        return 1;
    }
    if (!Fits(n)) return std::nullopt;
    return n;
}

bool AnalyseComparedExit(const DovrShaderInstruction* a, LoopFrame& f) {
    const DovrShaderInstruction& exit = a[f.exit];
    const ShaderOperand& c = exit.operands[0];
    uint32_t j = 0;
    for (uint32_t p = f.exit - 1; p > f.start; --p) {
        if (WritesOperand(a[p], c)) {
            j = p;
            break;
        }
    }
    if (j == 0) return false;
    const DovrShaderInstruction& cmp = a[j];
    const int32_t op = cmp.opcode;
    if ((op != OPCODE_IEQ && op != OPCODE_IGE && op != OPCODE_ILT && op != OPCODE_INE) ||
        cmp.operandCount < 3 || OperandsOverlap(c, cmp.operands[1]))
        return false;
    for (uint32_t p = j + 1; p < f.exit; ++p)
        if (WritesOperand(a[p], c) || WritesSecondOperand(a[p], c)) return false;
    const ShaderOperand& first = cmp.operands[1];
    const ShaderOperand& second = cmp.operands[2];
    bool counterFirst;
    if (first.type == OPERAND_TYPE_TEMP && IsImmediate(second)) counterFirst = true;
    else if (IsImmediate(first) && second.type == OPERAND_TYPE_TEMP) counterFirst = false;
    else return false;
    const ShaderOperand& k = counterFirst ? first : second;
    if (k.swizzle[0] > 3) return false;
    int64_t limit = ImmediateFor(c, counterFirst ? second : first);

    int64_t pre = 0, post = 0, start = 0;
    uint32_t move = 0;
    if (!ScanSteps(a, f, k, j, pre, post) || !ScanStart(a, f, k, start, move)) return false;
    const int64_t x = start + pre;
    const int64_t v = pre + post;
    if (!Fits(x) || !Fits(v)) return false;

    const bool nonzero = exit.declWord0 != 0;
    Rule rule;
    if (op == OPCODE_IEQ) rule = nonzero ? Rule::Hitting : Rule::Leaving;
    else if (op == OPCODE_INE) rule = nonzero ? Rule::Leaving : Rule::Hitting;
    else {
        // "ige" leaves a nonzero-tested loop once the counter reaches the limit; the zero test
        // and "ilt" each turn the direction round, and so does the immediate-first mirror, whose
        // limit is one higher.
        bool rising = (op == OPCODE_IGE) == nonzero;
        if (!counterFirst) {
            rising = !rising;
            limit += 1;
            if (!Fits(limit)) return false;
        }
        rule = rising ? Rule::Rising : Rule::Falling;
    }
    std::optional<int64_t> n = TripCount(rule, x, limit, v);
    if (!n) return false;
    const int64_t finalValue = x + *n * v;
    if (!Fits(finalValue)) return false;

    // Does the body only store values that do not depend on the counter?
    bool storeOnly = true;
    for (uint32_t p = f.start + 1; p < f.end && storeOnly; ++p) {
        if (p == f.exit || p == j) continue;
        const DovrShaderInstruction& ins = a[p];
        bool touchesCounter = false;
        for (uint32_t o = 0; o < ins.operandCount && o < 6; ++o) {
            if (OperandsOverlap(k, ins.operands[o])) {
                if (o != 0) storeOnly = false;
                touchesCounter = true;
                break;
            }
            if (OperandsOverlap(c, ins.operands[o])) {
                storeOnly = false;
                break;
            }
        }
        if (storeOnly && !touchesCounter && ins.opcode != OPCODE_STORE_RAW &&
            ins.opcode != OPCODE_STORE_STRUCTURED)
            storeOnly = false;
    }
    if (!storeOnly && *n > kMaxIterations) return false;
    f.iterations = storeOnly && *n > 0 ? 1 : *n;
    f.comparison = j;
    f.initialMove = move;
    f.componentMask = kMaskX << k.swizzle[0];
    f.finalValue = finalValue;
    return true;
}

ShaderOperand ScalarImmediate(uint32_t value) {
    ShaderOperand o;
    o.type = OPERAND_TYPE_IMMEDIATE32;
    o.componentCount = 1;
    o.imm32[0] = value;
    return o;
}

// Copies the program with each chosen loop unrolled.
DovrShaderInstruction* Rebuild(DovrShaderInstruction* a, uint32_t& count,
                               const std::vector<LoopFrame>& loops, int64_t newCount) {
    ArrayBuilder out(static_cast<uint64_t>(newCount));
    uint32_t cursor = 0;
    for (const LoopFrame& f : loops) {
        out.AppendRange(a, cursor, f.start);
        for (int64_t it = 0; it < f.iterations; ++it) {
            out.AppendRange(a, f.start + 1, f.exit);
            out.AppendRange(a, f.exit + 1, f.end);
        }
        if (f.iterations == 1 && f.comparison != 0) {
            // One iteration stands for all of them: the exit test's result and the counter's
            // final value are set as the loop would have left them.
            out.AppendRange(a, f.start + 1, f.comparison);
            DovrShaderInstruction& result = out.Append(a[f.comparison]);
            result.opcode = OPCODE_MOV;
            result.operandCount = 2;
            result.operands[1] = ScalarImmediate(a[f.exit].declWord0 != 0 ? 0xFFFFFFFFu : 0);
            out.AppendRange(a, f.comparison + 1, f.exit);
            DovrShaderInstruction& counter = out.Append(a[f.initialMove]);
            counter.operands[1] = ScalarImmediate(static_cast<uint32_t>(f.finalValue));
            counter.operands[0].mask = f.componentMask;
        } else {
            out.AppendRange(a, f.start + 1, f.exit);
        }
        cursor = f.end + 1;
    }
    out.AppendRange(a, cursor, count);
    return out.Finish(a, count);
}

}  // namespace

DovrShaderInstruction* CShaderCompiler::UnrollCountedLoops(DovrShaderInstruction* a, uint32_t& count) {
    const std::vector<LoopFrame> loops =
        WalkLoops(a, count, [a](LoopFrame& f) { return AnalyseCounterExit(a, f); });
    int64_t newCount = 0;
    if (loops.empty() || !WithinLimits(count, loops, newCount)) return a;
    return Rebuild(a, count, loops, newCount);
}

DovrShaderInstruction* CShaderCompiler::UnrollComparedLoops(DovrShaderInstruction* a, uint32_t& count) {
    const std::vector<LoopFrame> loops =
        WalkLoops(a, count, [a](LoopFrame& f) { return AnalyseComparedExit(a, f); });
    int64_t newCount = 0;
    if (loops.empty() || !WithinLimits(count, loops, newCount)) return a;
    return Rebuild(a, count, loops, newCount);
}

}  // namespace WGFShaderCompiler
