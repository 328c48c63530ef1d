// CShaderCompiler::ChooseLayout: CPU level, vector width and code type of a compile.
#include "framework/kernforge/jit/core/CLayoutCost.h"
#include "framework/kernforge/jit/core/CShaderCompiler.h"
#include "framework/kernforge/jit/core/CpuProbe.h"
#include "framework/kernforge/jit/core/VordaException.h"

namespace WGFShaderCompiler {
namespace {

// Only the automatic request falls back to a lower level. A named level that the probe does not
// confirm throws -5, as does an unknown request; SSE2 is accepted without a probe.
int32_t ChooseCpuLevel(int32_t request, const ICpuProbe& cpu) {
    switch (request) {
        case CPU_LEVEL_AUTO:
            if (ProbeHasUsableAvx(cpu)) return CPU_LEVEL_AVX;
            return ProbeHasSse41(cpu) ? CPU_LEVEL_SSE41 : CPU_LEVEL_SSE2;
        case CPU_LEVEL_AVX:
            if (!ProbeHasUsableAvx(cpu)) throw VordaException(-5);
            return CPU_LEVEL_AVX;
        case CPU_LEVEL_SSE41:
            if (!ProbeHasSse41(cpu)) throw VordaException(-5);
            return CPU_LEVEL_SSE41;
        case CPU_LEVEL_SSE2:
            return CPU_LEVEL_SSE2;
        default:
            throw VordaException(-5);
    }
}

// Runs each part of the cost model at most once, when its result is first needed.
class LazyCost {
public:
    LazyCost(const DovrShaderInstruction* list, uint32_t count, int32_t level) {
        cost_.Init(list, count, level);
    }
    const CLayoutCost& Flags() {
        if (!cost_.flagsValid) cost_.ScanFlags();
        return cost_;
    }
    const CLayoutCost& Costs() {
        if (!cost_.costsValid) cost_.Evaluate();
        return cost_;
    }
    int32_t ScalarOrPacked() {
        // A tie goes to scalar: packed 9 against scalar 10 gives packed, 10 against 10 gives
        // scalar.
        const CLayoutCost& c = Costs();
        return c.packedCost < c.scalarCost ? CODE_TYPE_PACKED : CODE_TYPE_SCALAR;
    }

private:
    CLayoutCost cost_;
};

}  // namespace

// The CPU level is settled first because both the cost model and the width rules depend on it. A
// width of 0 lets the code choose; for 1, 4 and 8 a conflict with the program throws instead of
// changing the width.
CodeLayout CShaderCompiler::ChooseLayout(const DovrShaderInstruction* instructions, uint32_t count,
                                         int32_t widthRequest, int32_t cpuLevelRequest) {
    CodeLayout layout;
    layout.cpuLevel = ChooseCpuLevel(cpuLevelRequest, ActiveCpuProbe());
    LazyCost cost(instructions, count, layout.cpuLevel);

    const CDeclarations& decls = *declarations_;
    const bool doubles = decls.AreDoublesDeclared();
    const uint64_t groupThreads = decls.GetThreadGroupThreadCount();
    const bool compute = decls.GetShaderType() == SHADER_TYPE_COMPUTE;

    switch (widthRequest) {
        case 1:
            // Transposed loads force scalar code and doubles force packed code, so a program with
            // both cannot be laid out at width 1 and throws -4.
            if (cost.Flags().hasTransposedLoads) {
                layout.codeType = CODE_TYPE_SCALAR;
                if (doubles) throw VordaException(-4);
            } else {
                layout.codeType = cost.ScalarOrPacked();
                if (doubles) layout.codeType = CODE_TYPE_PACKED;
            }
            layout.vectorWidth = 1;
            break;
        case 4:
        case 8:
            if (cost.Flags().forcesOneLane || doubles) throw VordaException(-4);
            // A thread group must fill whole vectors: 6 threads at width 4 would leave 2 over, so
            // the request is refused.
            if (compute && groupThreads % static_cast<uint64_t>(widthRequest) != 0)
                throw VordaException(-4);
            // This comes after the -4 checks, so a request that breaks both kinds of rule reports
            // -4.
            if (widthRequest == 8 && layout.cpuLevel != CPU_LEVEL_AVX) throw VordaException(-6);
            layout.codeType = CODE_TYPE_SOA;
            layout.vectorWidth = widthRequest;
            break;
        case 0:
            // The same obstacles that make a request for 4 or 8 throw lead here to one lane, with
            // the cost model picking the code type.
            if (cost.Flags().forcesOneLane || (compute && groupThreads % 4 != 0)) {
                layout.vectorWidth = 1;
                layout.codeType = cost.ScalarOrPacked();
            } else if (layout.cpuLevel == CPU_LEVEL_AVX && groupThreads % 8 == 0) {
                layout.codeType = CODE_TYPE_SOA;
                // Eight lanes need AVX, a thread count divisible by 8 and a positive lane score.
                // With 12 threads the branch below takes width 4 even on AVX. The divisibility
                // test above is not limited to compute shaders.
                layout.vectorWidth = cost.Costs().laneScore > 0 ? 8 : 4;
            } else {
                layout.codeType = CODE_TYPE_SOA;
                layout.vectorWidth = 4;
            }
            // Doubles override whatever was chosen above, so this must stay after the branches.
            // Unlike an explicit 4 or 8, the automatic request does not fail on them.
            if (doubles) {
                layout.vectorWidth = 1;
                layout.codeType = CODE_TYPE_PACKED;
            }
            break;
        default:
            // Any other width goes to the code-generator lookup untested.
            layout.codeType = CODE_TYPE_SCALAR;
            // Neither doubles nor the thread count is checked on this path, and the cost model is
            // not run.
            layout.vectorWidth = widthRequest;
            break;
    }
    return layout;
}

}  // namespace WGFShaderCompiler
