// The call-depth analysis (how deeply the call graph nests, from the main program) and the guard
// that, when the nesting may reach the limit, makes every call inside a subroutine count down a
// scratch register and skip the call once 31 nested calls are active.
#include <algorithm>
#include <map>
#include <vector>

#include "framework/kernforge/jit/core/CShaderCompiler.h"
#include "framework/kernforge/jit/core/PassSupport.h"

namespace WGFShaderCompiler {
namespace {

struct CallGraphNode {
    int64_t depth = 0;
    uint8_t state = 0;  // 0 not reached, 1 on the walk's path, 2 depth known
    std::vector<int64_t> callees;
};

using CallGraph = std::map<int64_t, CallGraphNode>;

// The longest call chain below `root`, capped at `limit`; -1 when a cycle is reached. The walk
// keeps its own stack, so a long chain cannot exhaust the thread's, and visits each node once.
int64_t LongestChain(CallGraph& graph, int64_t root, int64_t limit) {
    struct Frame {
        CallGraphNode* node;
        size_t next;
    };
    std::vector<Frame> path;
    CallGraphNode& start = graph[root];
    start.state = 1;
    path.push_back({&start, 0});
    while (!path.empty()) {
        Frame& top = path.back();
        if (top.next < top.node->callees.size()) {
            CallGraphNode& callee = graph[top.node->callees[top.next]];
            if (callee.state == 1) return -1;
            if (callee.state == 0) {
                callee.state = 1;
                path.push_back({&callee, 0});
                continue;
            }
            top.node->depth = std::min(limit, std::max(top.node->depth, callee.depth + 1));
            ++top.next;
            continue;
        }
        top.node->state = 2;
        path.pop_back();
        if (!path.empty()) {
            Frame& caller = path.back();
            caller.node->depth = std::min(limit, std::max(caller.node->depth, top.node->depth + 1));
            ++caller.next;
        }
    }
    return start.depth;
}

ShaderOperand GuardDestination(int32_t temp) {
    ShaderOperand o;
    o.type = OPERAND_TYPE_TEMP;
    o.index[0].immediate = temp;
    o.indexDimension = 1;
    o.componentCount = 2;
    o.selectionMode = SELECTION_MODE_MASK;
    o.mask = kMaskX;
    return o;
}

ShaderOperand GuardSource(int32_t temp) {
    ShaderOperand o = GuardDestination(temp);
    o.selectionMode = SELECTION_MODE_SELECT_ONE;
    o.mask = 0;
    o.selectedComponent = 0;
    return o;
}

ShaderOperand ScalarImmediate(uint32_t value) {
    ShaderOperand o;
    o.type = OPERAND_TYPE_IMMEDIATE32;
    o.componentCount = 1;
    o.imm32[0] = value;
    return o;
}

struct GuardTemplates {
    DovrShaderInstruction init{OPCODE_MOV};
    DovrShaderInstruction test{OPCODE_IF};
    DovrShaderInstruction enter{OPCODE_IADD};
    DovrShaderInstruction leave{OPCODE_IADD};

    explicit GuardTemplates(int32_t temp) {
        init.operands[0] = GuardDestination(temp);
        init.operands[1] = ScalarImmediate(31);
        init.operandCount = 2;
        test.operands[0] = GuardSource(temp);
        test.operandCount = 1;
        test.declWord0 = 1;
        enter.operands[0] = GuardDestination(temp);
        enter.operands[1] = GuardSource(temp);
        enter.operands[2] = ScalarImmediate(0xFFFFFFFFu);
        enter.operandCount = 3;
        leave = enter;
        leave.operands[2] = ScalarImmediate(1);
    }
};

}  // namespace

bool CShaderCompiler::ExceedsCallDepth(const DovrShaderInstruction* a, uint32_t count) {
    const CDeclarations& d = Declarations();
    const int64_t f = d.GetFunctionBodyCount();
    const int64_t limit = d.GetShaderType() == SHADER_TYPE_HULL ? 34 : 33;
    CallGraph graph;
    CallGraphNode* current = &graph[0];
    for (uint32_t i = 0; i < count; ++i) {
        const DovrShaderInstruction& ins = a[i];
        switch (ins.opcode) {
        case OPCODE_LABEL: {
            const int64_t n = ins.operands[0].index[0].immediate;
            const int64_t key = ins.operands[0].type == OPERAND_TYPE_LABEL ? f + n + 1 : n + 1;
            current = &graph[key];
            // A label defined twice keeps the code of its last definition.
            current->callees.clear();
            break;
        }
        case OPCODE_CALL:
            current->callees.push_back(f + ins.operands[0].index[0].immediate + 1);
            break;
        case OPCODE_CALLC:
            current->callees.push_back(f + ins.operands[1].index[0].immediate + 1);
            break;
        case OPCODE_FCALL: {
            const auto interfaceNumber = static_cast<uint32_t>(ins.operands[0].index[0].immediate);
            const auto site = static_cast<uint32_t>(ins.operands[0].index[2].immediate);
            const uint32_t tables = d.GetInterfaceTableCount(interfaceNumber);
            for (uint32_t j = 0; j < tables; ++j) {
                const uint32_t table = d.GetInterfaceTable(interfaceNumber, j);
                current->callees.push_back(int64_t{d.GetFunctionTableBody(table, site)} + 1);
            }
            break;
        }
        default: break;
        }
    }
    // Any recursion reached from the main program exceeds every limit.
    const int64_t depth = LongestChain(graph, 0, limit);
    return depth < 0 || depth >= limit;
}

DovrShaderInstruction* CShaderCompiler::GuardCallDepth(DovrShaderInstruction* a, uint32_t& count) {
    CDeclarations& d = Declarations();
    const int32_t shaderType = d.GetShaderType();
    const bool hull = shaderType == SHADER_TYPE_HULL;
    const bool phasedLabels = hull || shaderType == SHADER_TYPE_GEOMETRY;
    std::vector<uint32_t> sites;
    uint64_t phases = 0;
    bool topLevel = true;
    for (uint32_t i = 0; i < count; ++i) {
        const int32_t op = a[i].opcode;
        if ((op == OPCODE_CALL || op == OPCODE_CALLC) && !topLevel) sites.push_back(i);
        else if (op == OPCODE_LABEL)
            topLevel = phasedLabels && a[i].operands[0].index[0].immediate >= d.GetLabelBase();
        else if (op == OPCODE_PHASE) ++phases;
    }
    // One "init" opens the program, or each hull phase.
    const uint64_t inits = hull ? phases : 1;
    ArrayBuilder out(uint64_t{count} + 4 * uint64_t{sites.size()} + inits);
    GuardTemplates t(d.GetScratchTemp());
    if (!hull) out.Append(t.init);
    size_t next = 0;
    for (uint32_t i = 0; i < count; ++i) {
        if (next < sites.size() && sites[next] == i) {
            ++next;
            out.Append(t.test);
            out.Append(t.enter);
            out.Append(a[i]);
            out.Append(t.leave);
            out.Append(DovrShaderInstruction(OPCODE_ENDIF));
            continue;
        }
        out.Append(a[i]);
        if (!hull) continue;
        if (a[i].opcode == OPCODE_PHASE) {
            d.SetCurrentPhase(static_cast<uint32_t>(a[i].operands[0].index[0].immediate));
            t = GuardTemplates(d.GetScratchTemp());
            out.Append(t.init);
        } else if (a[i].opcode == OPCODE_LABEL) {
            d.SetCurrentPhase(static_cast<uint32_t>(a[i].operands[1].index[0].immediate));
            t = GuardTemplates(d.GetScratchTemp());
        }
    }
    return out.Finish(a, count);
}

}  // namespace WGFShaderCompiler
