// Drops constructs that do nothing: an "if" whose branches are empty, a "loop" that leaves at
// its first instruction, the code of a "switch" before its first "case" (or the whole switch when
// it has none), and every "ret" that directly follows another. Only opcodes are looked at.
#include <vector>

#include "framework/kernforge/jit/core/CShaderCompiler.h"
#include "framework/kernforge/jit/core/PassSupport.h"

namespace WGFShaderCompiler {
namespace {

// The position of the instruction `close` that ends a construct opened just before `from`
// (nesting counted by `open`), or count when the construct is left open.
uint32_t FindClose(const DovrShaderInstruction* a, uint32_t count, uint32_t from, int32_t open,
                   int32_t close) {
    uint64_t depth = 1;
    for (uint32_t k = from; k < count; ++k) {
        if (a[k].opcode == open) ++depth;
        else if (a[k].opcode == close && --depth == 0) return k;
    }
    return count;
}

}  // namespace

DovrShaderInstruction* CShaderCompiler::RemoveEmptyConstructs(DovrShaderInstruction* a,
                                                              uint32_t& count) {
    std::vector<uint32_t> kept;
    uint32_t i = 0;
    while (i < count) {
        const int32_t op = a[i].opcode;
        if (op == OPCODE_IF) {
            if (i + 2 < count && a[i + 1].opcode == OPCODE_ELSE && a[i + 2].opcode == OPCODE_ENDIF) {
                i += 3;
                continue;
            }
            if (i + 1 < count && a[i + 1].opcode == OPCODE_ENDIF) {
                i += 2;
                continue;
            }
        } else if (op == OPCODE_LOOP && i + 1 < count && a[i + 1].opcode == OPCODE_BREAK) {
            const uint32_t end = FindClose(a, count, i + 2, OPCODE_LOOP, OPCODE_ENDLOOP);
            if (end < count) {
                i = end + 1;
                continue;
            }
            // A loop left open at the end is kept.
        } else if (op == OPCODE_SWITCH) {
            uint64_t depth = 1;
            uint32_t k = i + 1;
            bool resolved = false;
            for (; k < count; ++k) {
                const int32_t inner = a[k].opcode;
                if (inner == OPCODE_SWITCH) {
                    ++depth;
                } else if (inner == OPCODE_ENDSWITCH) {
                    if (--depth == 0) {
                        // No case of its own: the whole switch goes.
                        i = k + 1;
                        resolved = true;
                        break;
                    }
                } else if (depth == 1 && (inner == OPCODE_CASE || inner == OPCODE_DEFAULT)) {
                    kept.push_back(i);
                    kept.push_back(k);
                    i = k + 1;
                    resolved = true;
                    break;
                }
            }
            if (resolved) continue;
        } else if (op == OPCODE_RET) {
            kept.push_back(i);
            ++i;
            while (i < count && a[i].opcode == OPCODE_RET) ++i;
            continue;
        }
        kept.push_back(i);
        ++i;
    }
    if (kept.empty() || kept.size() == count) {
        // Nothing was kept, or everything was: the array stays.
        return a;
    }
    ArrayBuilder out(kept.size());
    for (uint32_t k : kept) out.Append(a[k]);
    return out.Finish(a, count);
}

}  // namespace WGFShaderCompiler
