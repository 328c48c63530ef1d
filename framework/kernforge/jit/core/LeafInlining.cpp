// Leaf-subroutine inlining: sweep after sweep, every "call" of a subroutine that calls nothing and
// ends in its one "ret" is replaced by the subroutine's body; then the subroutines that no "call"
// or "callc" names any more are dropped.
//
// Inlining only moves records about, so the sweeps work on a list of pointers to the records of
// the given array and the records are copied once, into the result. A subroutine that nothing
// names stays so (inlining a leaf brings no call along), and one that moreover calls nothing adds
// no call site to any later sweep: such subroutines are dropped after every sweep, which leaves
// each sweep's work and the result as they were but keeps a chain of calls (f0 calls f1 calls
// f2 ...) from carrying every finished body along, sweep after sweep.
#include <algorithm>
#include <map>
#include <utility>
#include <vector>

#include "framework/kernforge/jit/core/CShaderCompiler.h"
#include "framework/kernforge/jit/core/Compiler.h"
#include "framework/kernforge/jit/core/PassSupport.h"

namespace WGFShaderCompiler {
namespace {

constexpr uint64_t kGrowthLimit = 100000;

using Program = std::vector<const DovrShaderInstruction*>;

struct Subroutine {
    uint32_t start = 0;     // first instruction after the "label"
    uint32_t length = 0;    // instructions from start up to, not including, the final "ret"
    bool inlinable = false; // ends in "ret" and holds no other call or return
};

int32_t LabelOf(const ShaderOperand& operand) { return operand.index[0].immediate; }

// One inlining sweep over the program; false (and the program unchanged) when it applies
// nothing.
bool Sweep(Program& a) {
    const uint32_t count = static_cast<uint32_t>(a.size());
    std::map<int32_t, Subroutine> table;
    Subroutine* open = nullptr;
    uint32_t callsAndReturns = 0;
    auto close = [&](uint32_t end) {
        if (open == nullptr) return;
        // Only a body that ends in "ret" is a leaf candidate; a "label" directly followed by
        // another has no body at all.
        open->inlinable = end > open->start && a[end - 1]->opcode == OPCODE_RET &&
                          callsAndReturns <= 1;
        open->length = open->inlinable ? end - open->start - 1 : 0;
    };
    for (uint32_t p = 0; p < count; ++p) {
        const int32_t op = a[p]->opcode;
        if (op == OPCODE_LABEL) {
            close(p);
            open = &table[LabelOf(a[p]->operands[0])];
            *open = Subroutine{p + 1, 0, false};
            callsAndReturns = 0;
        } else if (op == OPCODE_CALL || op == OPCODE_CALLC || op == OPCODE_RET ||
                   op == OPCODE_RETC) {
            ++callsAndReturns;
        }
    }
    close(count);

    uint64_t growth = 0;
    std::vector<std::pair<uint32_t, const Subroutine*>> sites;
    for (uint32_t p = 0; p < count; ++p) {
        if (a[p]->opcode != OPCODE_CALL) continue;
        const auto it = table.find(LabelOf(a[p]->operands[0]));
        if (it == table.end() || !it->second.inlinable) continue;
        growth += it->second.length;
        sites.emplace_back(p, &it->second);
    }
    if (growth == 0 || growth > kGrowthLimit) return false;

    Program out;
    out.reserve(count + growth - sites.size());
    size_t next = 0;
    for (uint32_t p = 0; p < count; ++p) {
        if (next < sites.size() && sites[next].first == p) {
            const Subroutine& s = *sites[next++].second;
            out.insert(out.end(), a.begin() + s.start, a.begin() + s.start + s.length);
        } else {
            out.push_back(a[p]);
        }
    }
    a = std::move(out);
    return true;
}

// Drops every subroutine that no "call" or "callc" names (with `onlyCallFree`, only those that
// hold no call either); false when there is none.
bool RemoveUnreferenced(Program& a, bool onlyCallFree) {
    const uint32_t count = static_cast<uint32_t>(a.size());
    struct Range {
        uint32_t start = 0;
        uint32_t length = 0;
        bool calls = false;  // holds a "call" or "callc"
    };
    std::map<int32_t, Range> table;
    Range* previous = nullptr;
    for (uint32_t p = 0; p < count; ++p) {
        const int32_t op = a[p]->opcode;
        if ((op == OPCODE_CALL || op == OPCODE_CALLC) && previous != nullptr) previous->calls = true;
        if (op != OPCODE_LABEL) continue;
        if (previous != nullptr) previous->length = p - previous->start;
        previous = &table[LabelOf(a[p]->operands[0])];
        *previous = Range{p, 0, false};
    }
    if (previous != nullptr) previous->length = count - previous->start;
    for (uint32_t p = 0; p < count; ++p) {
        const int32_t op = a[p]->opcode;
        if (op != OPCODE_CALL && op != OPCODE_CALLC) continue;
        const auto it = table.find(LabelOf(a[p]->operands[op == OPCODE_CALL ? 0 : 1]));
        if (it != table.end()) it->second.start = 0;
    }
    std::vector<Range> removed;
    for (const auto& [label, range] : table) {
        if (range.start == 0 || (onlyCallFree && range.calls)) continue;
        removed.push_back(range);
    }
    if (removed.empty()) return false;
    std::sort(removed.begin(), removed.end(),
              [](const Range& x, const Range& y) { return x.start < y.start; });
    Program out;
    out.reserve(count);
    size_t next = 0;
    for (uint32_t p = 0; p < count;) {
        if (next < removed.size() && removed[next].start == p) {
            p += removed[next++].length;
            continue;
        }
        out.push_back(a[p++]);
    }
    a = std::move(out);
    return true;
}

}  // namespace

DovrShaderInstruction* CShaderCompiler::InlineLeafSubroutines(DovrShaderInstruction* given,
                                                              uint32_t& count) {
    // The given array stays the pipeline's until the pass succeeds.
    InstructionArray result;
    uint32_t n = 0;
    try {
        Program program(count);
        for (uint32_t p = 0; p < count; ++p) program[p] = &given[p];
        bool changed = false;
        while (Sweep(program)) {
            changed = true;
            RemoveUnreferenced(program, true);
        }
        changed = RemoveUnreferenced(program, false) || changed;
        if (!changed) return given;
        n = static_cast<uint32_t>(program.size());
        result = NewInstructionArray(n);
        for (uint32_t p = 0; p < n; ++p) result[p] = *program[p];
    } catch (...) {
        throw kErrorOutOfMemory;
    }
    delete[] given;
    count = n;
    return result.release();
}

}  // namespace WGFShaderCompiler
