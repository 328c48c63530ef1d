// The four-lane SOA code generator under lane masks: programs whose branches, loops, switches
// and returns go different ways in different lanes, compiled by the compiler and run on a
// type-7 context at each CPU level. Each lane must equal a one-lane run of the same program
// written in the test, and a store in a block must leave the lanes that do not run it
// unchanged (the outputs start with a marker value).
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <string>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "framework/kernforge/jit/builder/tests/BuilderTestSupport.h"
#include "framework/kernforge/jit/codegen/tests/CodeGenTestSupport.h"
#include "framework/kernforge/jit/core/CDeclarations.h"
#include "framework/kernforge/jit/core/Compiler.h"
#include "framework/kernforge/jit/codegen/CodeGeneratorSOA.h"
#include "framework/kernforge/jit/dag/CBasicBlock.h"
#include "framework/kernforge/jit/encoder/Encoder.h"
#include "framework/kernforge/jit/encoder/InstructionTable.h"
#include "framework/kernforge/jit/core/ShaderTokens.h"
#include "framework/kernforge/jit/encoder/tests/JitTestSupport.h"
#include "framework/kernforge/jit/runtime/CCodeContainer.h"
#include "framework/kernforge/jit/runtime/IShaderContext.h"

namespace {

using namespace WGFShaderCompiler;
using buildertest::Dst;
using buildertest::ImmF;
using buildertest::ImmI;
using buildertest::Ins;
using buildertest::Sel;
using buildertest::Src;

constexpr int32_t kOpGe = 29;
constexpr int32_t kOpLt = 49;
constexpr int32_t kOpMul = 56;
constexpr int32_t kOpFtoi = 27;
constexpr int32_t kTemp = OPERAND_TYPE_TEMP;
constexpr int32_t kIn = OPERAND_TYPE_INPUT;
constexpr int32_t kOut = OPERAND_TYPE_OUTPUT;
constexpr float kMarker = -777.0f;

DovrShaderInstruction Op(int32_t opcode) { return Ins(opcode, {}); }
ShaderOperand LabelOperand(int32_t n) {
    ShaderOperand o;
    o.type = OPERAND_TYPE_LABEL;
    o.index[0].immediate = n;
    o.indexDimension = 1;
    return o;
}
// A conditional instruction on r`reg`.`c`, taken when the value is not zero (or zero).
DovrShaderInstruction When(int32_t opcode, int32_t reg, char c, bool nonZero = true) {
    return Ins(opcode, {Sel(kTemp, reg, c)}, nonZero ? 1 : 0);
}
DovrShaderInstruction Temps(uint32_t n) {
    DovrShaderInstruction d(OPCODE_DCL_TEMPS);
    d.declWord0 = n;
    return d;
}

// One lane: the two inputs and the four outputs (x-w each).
struct Lane {
    std::array<float, 4> v0, v1;
    std::array<std::array<float, 4>, 4> o;
};
using Reference = std::function<void(Lane&)>;

struct Pixels {
    alignas(16) float input[2][4][4];
    alignas(16) float output[4][4][4];
};

struct CompilerHandle {
    ICompiler* compiler = CreateCompiler(nullptr);
    ~CompilerHandle() { compiler->Release(); }
};
struct ContainerHandle {
    CCodeContainer* container = CreateCodeContainer();
    ~ContainerHandle() { container->Release(); }
};
struct ContextHandle {
    IShaderContext* context = CreateShaderContext(SHADER_TYPE_CUSTOM, 4, 1);
    ~ContextHandle() {
        if (context != nullptr) context->Release();
    }
};

// SOA, width 4, the level, and the compile flag word (by default 0: no rewriting pass changes
// the program's constructs, so they reach the generator as written).
class SoaOptions : public CompileOptions {
public:
    SoaOptions(int32_t level, uint32_t flags) {
        values_[OPTION_VECTOR_WIDTH] = 4;
        values_[OPTION_CPU_LEVEL] = level;
        values_[OPTION_CODE_TYPE] = CODE_TYPE_SOA;
        values_[OPTION_COMPILE_FLAGS] = static_cast<int32_t>(flags);
    }
};

int32_t Compile(CCodeContainer* container, const std::vector<DovrShaderInstruction>& program, int32_t level,
                uint32_t flags = 0) {
    CompilerHandle compiler;
    const SoaOptions options(level, flags);
    return compiler.compiler->Compile(container, program.data(), static_cast<uint32_t>(program.size()),
                                      SHADER_TYPE_CUSTOM, &options);
}

// Runs the compiled code over four lanes of `inputs`; the outputs start with the marker.
Pixels RunLanes(CCodeContainer* code, const std::array<Lane, 4>& inputs) {
    Pixels p{};
    for (int l = 0; l < 4; ++l)
        for (int c = 0; c < 4; ++c) {
            p.input[0][c][l] = inputs[l].v0[c];
            p.input[1][c][l] = inputs[l].v1[c];
            for (int r = 0; r < 4; ++r) p.output[r][c][l] = kMarker;
        }
    ContextHandle context;
    EXPECT_NE(context.context, nullptr);
    if (context.context == nullptr) return p;
    context.context->BindInput(0, p.input[0]);
    context.context->BindInput(1, p.input[1]);
    context.context->BindOutputBuffer(p.output);
    code->Execute(context.context->GetContextPointer(0));
    return p;
}

// Every lane of the outputs against the reference's run of that lane.
void Compare(const Pixels& p, const std::array<Lane, 4>& inputs, const Reference& reference) {
    for (int l = 0; l < 4; ++l) {
        Lane expected = inputs[l];
        for (auto& r : expected.o) r.fill(kMarker);
        reference(expected);
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 4; ++c)
                EXPECT_EQ(p.output[r][c][l], expected.o[r][c]) << "lane " << l << " o" << r << "." << "xyzw"[c];
    }
}

Lane MakeLane(float a, float b, float seed) {
    Lane l{};
    for (int c = 0; c < 4; ++c) {
        l.v0[c] = (c == 0 ? a : seed + static_cast<float>(c));
        l.v1[c] = (c == 0 ? b : 2.0f * seed - static_cast<float>(c));
    }
    return l;
}

struct FlowCase {
    const char* what;
    std::vector<DovrShaderInstruction> program;
    Reference reference;
    std::array<Lane, 4> lanes;
};

std::vector<FlowCase> FlowCases() {
    std::vector<FlowCase> cases;
    // Lanes 0 and 2 take the if, 1 and 3 the else.
    const std::array<Lane, 4> mixed = {MakeLane(1, 2, 0.5f), MakeLane(3, 2, 1.5f), MakeLane(-4, 0, 2.5f),
                                       MakeLane(5, 5, 3.5f)};

    cases.push_back(
        {"if/else with mixed lanes",
         {Temps(2), Ins(kOpLt, {Dst(kTemp, 0), Src(kIn, 0), Src(kIn, 1)}), When(OPCODE_IF, 0, 'x'),
          Ins(kOpMul, {Dst(kOut, 0), Src(kIn, 0), Src(kIn, 1)}), Ins(OPCODE_ADD, {Dst(kTemp, 1), Src(kIn, 0), Src(kIn, 0)}),
          Op(OPCODE_ELSE), Ins(OPCODE_ADD, {Dst(kOut, 1), Src(kIn, 0), Src(kIn, 1)}),
          Ins(OPCODE_MOV, {Dst(kTemp, 1), Src(kIn, 1)}), Op(OPCODE_ENDIF), Ins(OPCODE_MOV, {Dst(kOut, 2), Src(kTemp, 1)}),
          Op(OPCODE_RET)},
         [](Lane& l) {
             const bool taken = l.v0[0] < l.v1[0];
             for (int c = 0; c < 4; ++c) {
                 if (taken) {
                     l.o[0][c] = l.v0[c] * l.v1[c];
                     l.o[2][c] = l.v0[c] + l.v0[c];
                 } else {
                     l.o[1][c] = l.v0[c] + l.v1[c];
                     l.o[2][c] = l.v1[c];
                 }
             }
         },
         mixed});

    // The inner if tests y: v0.y < v1.y.
    std::array<Lane, 4> nested = mixed;
    nested[0].v1[1] = nested[0].v0[1] - 1;  // outer yes, inner no
    nested[2].v1[1] = nested[2].v0[1] + 1;  // outer yes, inner yes
    cases.push_back(
        {"nested ifs",
         {Temps(2), Ins(kOpLt, {Dst(kTemp, 0), Src(kIn, 0), Src(kIn, 1)}), When(OPCODE_IF, 0, 'x'),
          When(OPCODE_IF, 0, 'y'), Ins(kOpMul, {Dst(kOut, 0), Src(kIn, 0), Src(kIn, 1)}), Op(OPCODE_ELSE),
          Ins(OPCODE_MOV, {Dst(kOut, 0), Src(kIn, 1)}), Op(OPCODE_ENDIF),
          Ins(OPCODE_ADD, {Dst(kOut, 1), Src(kIn, 0), Src(kIn, 1)}), Op(OPCODE_ENDIF),
          Ins(OPCODE_MOV, {Dst(kOut, 2), Src(kIn, 0)}), Op(OPCODE_RET)},
         [](Lane& l) {
             for (int c = 0; c < 4; ++c) {
                 if (l.v0[0] < l.v1[0]) {
                     l.o[0][c] = l.v0[1] < l.v1[1] ? l.v0[c] * l.v1[c] : l.v1[c];
                     l.o[1][c] = l.v0[c] + l.v1[c];
                 }
                 l.o[2][c] = l.v0[c];
             }
         },
         nested});

    // A counter in r0.x; a lane leaves when the counter reaches v0.x and skips the sum while the
    // counter is below v1.x: each lane leaves and continues at its own counts.
    std::array<Lane, 4> counts = {MakeLane(1, 0, 0.5f), MakeLane(3, 2, 1.5f), MakeLane(6, 4, 2.5f),
                                  MakeLane(4, 1, 3.5f)};
    cases.push_back(
        {"loop with breakc and continuec at different counts",
         {Temps(3), Ins(OPCODE_MOV, {Dst(kTemp, 0), ImmF({0, 0, 0, 0})}),
          Ins(OPCODE_MOV, {Dst(kTemp, 1), ImmF({0, 0, 0, 0})}), Op(OPCODE_LOOP),
          Ins(OPCODE_ADD, {Dst(kTemp, 0, "x"), Src(kTemp, 0, "xxxx"), ImmF({1})}),
          Ins(kOpGe, {Dst(kTemp, 2, "x"), Src(kTemp, 0, "xxxx"), Src(kIn, 0, "xxxx")}), When(OPCODE_BREAKC, 2, 'x'),
          Ins(kOpLt, {Dst(kTemp, 2, "y"), Src(kTemp, 0, "xxxx"), Src(kIn, 1, "xxxx")}),
          When(OPCODE_CONTINUEC, 2, 'y'), Ins(OPCODE_ADD, {Dst(kTemp, 1), Src(kTemp, 1), Src(kTemp, 0, "xxxx")}),
          Ins(OPCODE_MOV, {Dst(kOut, 3), Src(kIn, 1)}), Op(OPCODE_ENDLOOP),
          Ins(OPCODE_MOV, {Dst(kOut, 0), Src(kTemp, 1)}), Ins(OPCODE_MOV, {Dst(kOut, 1), Src(kTemp, 0)}),
          Op(OPCODE_RET)},
         [](Lane& l) {
             float counter = 0, sum = 0;
             bool summed = false;
             for (;;) {
                 counter += 1;
                 if (counter >= l.v0[0]) break;
                 if (counter < l.v1[0]) continue;
                 sum += counter;
                 summed = true;
             }
             for (int c = 0; c < 4; ++c) {
                 l.o[0][c] = sum;
                 l.o[1][c] = c == 0 ? counter : 0.0f;
                 if (summed) l.o[3][c] = l.v1[c];
             }
         },
         counts});

    // switch (int(v0.x)): case 1 falls through into case 2; case 3 writes o0; default.
    std::array<Lane, 4> selectors = {MakeLane(1, 0, 0.5f), MakeLane(2, 0, 1.5f), MakeLane(3, 0, 2.5f),
                                     MakeLane(7, 0, 3.5f)};
    auto caseOf = [](uint32_t v) { return Ins(OPCODE_CASE, {ImmI({v})}); };
    cases.push_back(
        {"switch with fall-through and default",
         {Temps(2), Ins(kOpFtoi, {Dst(kTemp, 0, "x"), Src(kIn, 0, "xxxx")}),
          Ins(OPCODE_MOV, {Dst(kTemp, 1), ImmF({0, 0, 0, 0})}), Ins(OPCODE_SWITCH, {Sel(kTemp, 0, 'x')}), caseOf(1),
          Ins(OPCODE_ADD, {Dst(kTemp, 1, "x"), Src(kTemp, 1, "xxxx"), ImmF({1})}), caseOf(2),
          Ins(OPCODE_ADD, {Dst(kTemp, 1, "y"), Src(kTemp, 1, "yyyy"), ImmF({2})}), Op(OPCODE_BREAK), caseOf(3),
          Ins(OPCODE_MOV, {Dst(kOut, 0), Src(kIn, 1)}), Op(OPCODE_BREAK), Op(OPCODE_DEFAULT),
          Ins(OPCODE_MOV, {Dst(kTemp, 1, "z"), ImmF({5})}), Op(OPCODE_BREAK), Op(OPCODE_ENDSWITCH),
          Ins(OPCODE_MOV, {Dst(kOut, 1), Src(kTemp, 1)}), Op(OPCODE_RET)},
         [](Lane& l) {
             float r1[4] = {0, 0, 0, 0};
             const int s = static_cast<int>(l.v0[0]);
             switch (s) {
                 case 1: r1[0] += 1; [[fallthrough]];
                 case 2: r1[1] += 2; break;
                 case 3:
                     for (int c = 0; c < 4; ++c) l.o[0][c] = l.v1[c];
                     break;
                 default: r1[2] = 5; break;
             }
             for (int c = 0; c < 4; ++c) l.o[1][c] = r1[c];
         },
         selectors});

    cases.push_back(
        {"an early retc",
         {Temps(1), Ins(kOpLt, {Dst(kTemp, 0), Src(kIn, 0), Src(kIn, 1)}), Ins(OPCODE_MOV, {Dst(kOut, 0), Src(kIn, 0)}),
          When(OPCODE_RETC, 0, 'x'), Ins(OPCODE_MOV, {Dst(kOut, 1), Src(kIn, 1)}),
          Ins(OPCODE_ADD, {Dst(kOut, 0), Src(kIn, 0), Src(kIn, 1)}), Op(OPCODE_RET)},
         [](Lane& l) {
             for (int c = 0; c < 4; ++c) l.o[0][c] = l.v0[c];
             if (l.v0[0] < l.v1[0]) return;
             for (int c = 0; c < 4; ++c) {
                 l.o[1][c] = l.v1[c];
                 l.o[0][c] = l.v0[c] + l.v1[c];
             }
         },
         mixed});
    // case 1, default, case 2: the default's level lies between the two cases' levels, and the
    // second case's comparison must not take it.
    cases.push_back(
        {"switch with the default between two cases",
         {Temps(2), Ins(kOpFtoi, {Dst(kTemp, 0, "x"), Src(kIn, 0, "xxxx")}), Ins(OPCODE_SWITCH, {Sel(kTemp, 0, 'x')}),
          caseOf(1), Ins(OPCODE_MOV, {Dst(kOut, 0), Src(kIn, 1)}), Op(OPCODE_BREAK), Op(OPCODE_DEFAULT),
          Ins(OPCODE_MOV, {Dst(kOut, 1), Src(kIn, 0)}), Op(OPCODE_BREAK), caseOf(2),
          Ins(OPCODE_ADD, {Dst(kOut, 2), Src(kIn, 0), Src(kIn, 1)}), Op(OPCODE_BREAK), Op(OPCODE_ENDSWITCH),
          Op(OPCODE_RET)},
         [](Lane& l) {
             const int s = static_cast<int>(l.v0[0]);
             for (int c = 0; c < 4; ++c) {
                 if (s == 1)
                     l.o[0][c] = l.v1[c];
                 else if (s == 2)
                     l.o[2][c] = l.v0[c] + l.v1[c];
                 else
                     l.o[1][c] = l.v0[c];
             }
         },
         {MakeLane(2, 0, 0.5f), MakeLane(1, 0, 1.5f), MakeLane(9, 0, 2.5f), MakeLane(2, 0, 3.5f)}});

    // Lanes leave the shader inside a loop at their own counts (retc when the counter reaches
    // v0.x); the loop itself ends at 5. A lane that returned writes nothing more.
    cases.push_back(
        {"retc inside a loop",
         {Temps(3), Ins(OPCODE_MOV, {Dst(kTemp, 0), ImmF({0, 0, 0, 0})}), Op(OPCODE_LOOP),
          Ins(OPCODE_ADD, {Dst(kTemp, 0, "x"), Src(kTemp, 0, "xxxx"), ImmF({1})}),
          Ins(OPCODE_MOV, {Dst(kOut, 0), Src(kTemp, 0, "xxxx")}),
          Ins(kOpGe, {Dst(kTemp, 2, "xy"), Src(kTemp, 0, "xxxx"), ImmF({5, 0, 0, 0})}), When(OPCODE_BREAKC, 2, 'x'),
          Ins(kOpGe, {Dst(kTemp, 2, "y"), Src(kTemp, 0, "xxxx"), Src(kIn, 0, "xxxx")}), When(OPCODE_RETC, 2, 'y'),
          Op(OPCODE_ENDLOOP), Ins(OPCODE_MOV, {Dst(kOut, 1), Src(kIn, 1)}), Op(OPCODE_RET)},
         [](Lane& l) {
             float counter = 0;
             for (;;) {
                 counter += 1;
                 for (int c = 0; c < 4; ++c) l.o[0][c] = counter;
                 if (counter >= 5) break;
                 if (counter >= l.v0[0]) return;
             }
             for (int c = 0; c < 4; ++c) l.o[1][c] = l.v1[c];
         },
         {MakeLane(2, 0, 0.5f), MakeLane(9, 0, 1.5f), MakeLane(4, 0, 2.5f), MakeLane(1, 0, 3.5f)}});

    // A break and a continue of their own blocks inside ifs, and an if_z.
    cases.push_back(
        {"break and continue inside ifs",
         {Temps(3), Ins(OPCODE_MOV, {Dst(kTemp, 0), ImmF({0, 0, 0, 0})}),
          Ins(OPCODE_MOV, {Dst(kTemp, 1), ImmF({0, 0, 0, 0})}), Op(OPCODE_LOOP),
          Ins(OPCODE_ADD, {Dst(kTemp, 0, "x"), Src(kTemp, 0, "xxxx"), ImmF({1})}),
          Ins(kOpLt, {Dst(kTemp, 2, "x"), Src(kTemp, 0, "xxxx"), Src(kIn, 0, "xxxx")}), When(OPCODE_IF, 2, 'x', false),
          Op(OPCODE_BREAK), Op(OPCODE_ENDIF), Ins(kOpLt, {Dst(kTemp, 2, "y"), Src(kTemp, 0, "xxxx"), Src(kIn, 1, "xxxx")}),
          When(OPCODE_IF, 2, 'y'), Op(OPCODE_CONTINUE), Op(OPCODE_ENDIF),
          Ins(OPCODE_ADD, {Dst(kTemp, 1), Src(kTemp, 1), Src(kTemp, 0, "xxxx")}), Op(OPCODE_ENDLOOP),
          Ins(OPCODE_MOV, {Dst(kOut, 0), Src(kTemp, 1)}), Ins(OPCODE_MOV, {Dst(kOut, 1), Src(kTemp, 0)}),
          Op(OPCODE_RET)},
         [](Lane& l) {
             float counter = 0, sum = 0;
             for (;;) {
                 counter += 1;
                 if (!(counter < l.v0[0])) break;
                 if (counter < l.v1[0]) continue;
                 sum += counter;
             }
             for (int c = 0; c < 4; ++c) {
                 l.o[0][c] = sum;
                 l.o[1][c] = c == 0 ? counter : 0.0f;
             }
         },
         counts});

    // Nested loops inside an if_z with an else: the inner loop's lanes leave at their own counts
    // (inner counter r0.y >= v1.x), the outer loop ends after three rounds for every lane.
    cases.push_back(
        {"nested loops in an if_z/else",
         {Temps(3), Ins(OPCODE_MOV, {Dst(kTemp, 0), ImmF({0, 0, 0, 0})}),
          Ins(OPCODE_MOV, {Dst(kTemp, 1), ImmF({0, 0, 0, 0})}),
          Ins(kOpLt, {Dst(kTemp, 2, "z"), Src(kIn, 0, "xxxx"), ImmF({0})}), When(OPCODE_IF, 2, 'z', false),
          Op(OPCODE_LOOP), Ins(OPCODE_ADD, {Dst(kTemp, 0, "x"), Src(kTemp, 0, "xxxx"), ImmF({1})}),
          Ins(kOpLt, {Dst(kTemp, 2, "x"), ImmF({3}), Src(kTemp, 0, "xxxx")}), When(OPCODE_BREAKC, 2, 'x'),
          Ins(OPCODE_MOV, {Dst(kTemp, 0, "y"), ImmF({0})}), Op(OPCODE_LOOP),
          Ins(OPCODE_ADD, {Dst(kTemp, 0, "y"), Src(kTemp, 0, "yyyy"), ImmF({1})}),
          Ins(kOpGe, {Dst(kTemp, 2, "y"), Src(kTemp, 0, "yyyy"), Src(kIn, 1, "xxxx")}), When(OPCODE_BREAKC, 2, 'y'),
          Ins(OPCODE_ADD, {Dst(kTemp, 1), Src(kTemp, 1), Src(kTemp, 0, "yyyy")}), Op(OPCODE_ENDLOOP),
          Op(OPCODE_ENDLOOP), Op(OPCODE_ELSE), Ins(OPCODE_MOV, {Dst(kTemp, 1), Src(kIn, 1)}), Op(OPCODE_ENDIF),
          Ins(OPCODE_MOV, {Dst(kOut, 0), Src(kTemp, 1)}), Ins(OPCODE_MOV, {Dst(kOut, 1), Src(kTemp, 0)}),
          Op(OPCODE_RET)},
         [](Lane& l) {
             float r0[4] = {0, 0, 0, 0}, r1[4] = {0, 0, 0, 0};
             if (!(l.v0[0] < 0)) {
                 for (;;) {
                     r0[0] += 1;
                     if (3 < r0[0]) break;
                     r0[1] = 0;
                     for (;;) {
                         r0[1] += 1;
                         if (r0[1] >= l.v1[0]) break;
                         for (float& v : r1) v += r0[1];
                     }
                 }
             } else {
                 for (int c = 0; c < 4; ++c) r1[c] = l.v1[c];
             }
             for (int c = 0; c < 4; ++c) {
                 l.o[0][c] = r1[c];
                 l.o[1][c] = r0[c];
             }
         },
         {MakeLane(1, 2, 0.5f), MakeLane(-3, 2, 1.5f), MakeLane(2, 4, 2.5f), MakeLane(0, 1, 3.5f)}});

    // A switch inside a loop: "break" leaves the switch, "breakc" the loop; case 0 keeps counting.
    cases.push_back(
        {"switch inside a loop",
         {Temps(3), Ins(OPCODE_MOV, {Dst(kTemp, 0), ImmF({0, 0, 0, 0})}),
          Ins(OPCODE_MOV, {Dst(kTemp, 1), ImmF({0, 0, 0, 0})}), Op(OPCODE_LOOP),
          Ins(OPCODE_ADD, {Dst(kTemp, 0, "x"), Src(kTemp, 0, "xxxx"), ImmF({1})}),
          Ins(kOpGe, {Dst(kTemp, 2, "x"), Src(kTemp, 0, "xxxx"), Src(kIn, 0, "xxxx")}), When(OPCODE_BREAKC, 2, 'x'),
          Ins(kOpFtoi, {Dst(kTemp, 2, "y"), Src(kIn, 1, "xxxx")}), Ins(OPCODE_SWITCH, {Sel(kTemp, 2, 'y')}),
          caseOf(0), Ins(OPCODE_ADD, {Dst(kTemp, 1, "x"), Src(kTemp, 1, "xxxx"), ImmF({1})}), Op(OPCODE_BREAK),
          Op(OPCODE_DEFAULT), Ins(OPCODE_ADD, {Dst(kTemp, 1, "y"), Src(kTemp, 1, "yyyy"), Src(kTemp, 0, "xxxx")}),
          Op(OPCODE_BREAK), Op(OPCODE_ENDSWITCH), Op(OPCODE_ENDLOOP), Ins(OPCODE_MOV, {Dst(kOut, 0), Src(kTemp, 1)}),
          Op(OPCODE_RET)},
         [](Lane& l) {
             float counter = 0, r1[4] = {0, 0, 0, 0};
             for (;;) {
                 counter += 1;
                 if (counter >= l.v0[0]) break;
                 switch (static_cast<int>(l.v1[0])) {
                     case 0: r1[0] += 1; break;
                     default: r1[1] += counter; break;
                 }
             }
             for (int c = 0; c < 4; ++c) l.o[0][c] = r1[c];
         },
         {MakeLane(3, 0, 0.5f), MakeLane(5, 1, 1.5f), MakeLane(1, 0, 2.5f), MakeLane(4, 7, 3.5f)}});
    return cases;
}

// A switch whose first case leaves by "breakc" in some lanes; the others run on into the rest
// of the case.
FlowCase BreakcInSwitchCase() {
    auto caseOf = [](uint32_t v) { return Ins(OPCODE_CASE, {ImmI({v})}); };
    return {"breakc in a switch",
            {Temps(2), Ins(kOpFtoi, {Dst(kTemp, 0, "x"), Src(kIn, 0, "xxxx")}),
             Ins(kOpLt, {Dst(kTemp, 1, "x"), Src(kIn, 1, "xxxx"), ImmF({0})}), Ins(OPCODE_SWITCH, {Sel(kTemp, 0, 'x')}),
             caseOf(1), When(OPCODE_BREAKC, 1, 'x'), Ins(OPCODE_MOV, {Dst(kOut, 0), Src(kIn, 1)}), Op(OPCODE_BREAK),
             Op(OPCODE_DEFAULT), Ins(OPCODE_MOV, {Dst(kOut, 1), Src(kIn, 0)}), Op(OPCODE_BREAK), Op(OPCODE_ENDSWITCH),
             Ins(OPCODE_MOV, {Dst(kOut, 2), Src(kIn, 1)}), Op(OPCODE_RET)},
            [](Lane& l) {
                for (int c = 0; c < 4; ++c) {
                    if (static_cast<int>(l.v0[0]) == 1) {
                        if (!(l.v1[0] < 0)) l.o[0][c] = l.v1[c];
                    } else {
                        l.o[1][c] = l.v0[c];
                    }
                    l.o[2][c] = l.v1[c];
                }
            },
            {MakeLane(1, -1, 0.5f), MakeLane(1, 2, 1.5f), MakeLane(3, -2, 2.5f), MakeLane(1, 0, 3.5f)}};
}

// A call (a leaf subroutine whose if differs per lane). A call keeps a program out of the SOA
// layout (-4) unless the inlining pass has removed it.
FlowCase CallCase() {
    const std::array<Lane, 4> mixed = {MakeLane(1, 2, 0.5f), MakeLane(3, 2, 1.5f), MakeLane(-4, 0, 2.5f),
                                       MakeLane(5, 5, 3.5f)};
    return {"a call of a subroutine with a divergent if",
            {Temps(1), Ins(kOpLt, {Dst(kTemp, 0), Src(kIn, 0), Src(kIn, 1)}), Ins(OPCODE_CALL, {LabelOperand(0)}),
             Ins(OPCODE_MOV, {Dst(kOut, 1), Src(kIn, 1)}), Op(OPCODE_RET), Ins(OPCODE_LABEL, {LabelOperand(0)}),
             When(OPCODE_IF, 0, 'x'), Ins(OPCODE_ADD, {Dst(kOut, 0), Src(kIn, 0), Src(kIn, 1)}), Op(OPCODE_ENDIF),
             Op(OPCODE_RET)},
            [](Lane& l) {
                for (int c = 0; c < 4; ++c) {
                    if (l.v0[0] < l.v1[0]) l.o[0][c] = l.v0[c] + l.v1[c];
                    l.o[1][c] = l.v1[c];
                }
            },
            mixed};
}

class SoaFlow : public ::testing::TestWithParam<int32_t> {};

TEST_P(SoaFlow, EachLaneEqualsItsOwnRun) {
    const int32_t level = GetParam();
    if (!codegentest::CpuRuns(level)) GTEST_SKIP() << "the processor lacks level " << level;
    for (const FlowCase& c : FlowCases()) {
        SCOPED_TRACE(c.what);
        ContainerHandle code;
        ASSERT_EQ(Compile(code.container, c.program, level), 0);
        Compare(RunLanes(code.container, c.lanes), c.lanes, c.reference);
    }
}

// The same programs under the default flag word, whose rewriting passes (ifs made selects,
// loops rotated or unrolled, conditional breaks expanded, leaf subroutines inlined, ...) change
// the constructs the generator sees: every output equals the one of flag word 0, bit for bit.
// The call program compiles only once inlined: flag word 0 refuses it with -4, the inlining bit
// alone stands in for it.
TEST_P(SoaFlow, DefaultFlagWordGivesTheOutputsOfFlagWordZero) {
    const int32_t level = GetParam();
    if (!codegentest::CpuRuns(level)) GTEST_SKIP() << "the processor lacks level " << level;
    std::vector<FlowCase> cases = FlowCases();
    cases.push_back(CallCase());
    for (const FlowCase& c : cases) {
        SCOPED_TRACE(c.what);
        uint32_t plain = 0;
        if (c.program[2].opcode == OPCODE_CALL) {
            ContainerHandle refused;
            EXPECT_EQ(Compile(refused.container, c.program, level, 0), -4);
            plain = CompileFlag::InlineLeafSubroutines;
        }
        std::array<Pixels, 2> runs{};
        const uint32_t words[2] = {plain, kDefaultCompileFlags};
        for (int k = 0; k < 2; ++k) {
            ContainerHandle code;
            ASSERT_EQ(Compile(code.container, c.program, level, words[k]), 0) << "flag word " << words[k];
            runs[k] = RunLanes(code.container, c.lanes);
        }
        EXPECT_EQ(std::memcmp(runs[0].output, runs[1].output, sizeof runs[0].output), 0);
        Compare(runs[1], c.lanes, c.reference);
    }
}

INSTANTIATE_TEST_SUITE_P(Levels, SoaFlow, ::testing::Values(1, 2, 3));

// The same programs compiled for eight lanes (level 3, width 8) and run on an eight-lane
// context: lanes 0-3 hold the case's lanes, lanes 4-7 the same lanes in reverse order, so
// every lane mask has lanes of both halves; every lane equals its own run.
TEST(SoaFlowEightLanes, EachLaneEqualsItsOwnRun) {
    if (!codegentest::CpuRuns(3)) GTEST_SKIP() << "the processor lacks AVX";
    std::vector<FlowCase> cases = FlowCases();
    for (const uint32_t flags : {0u, kDefaultCompileFlags}) {
        for (const FlowCase& c : cases) {
            SCOPED_TRACE(testing::Message() << c.what << " flags " << flags);
            SoaOptions options(3, flags);
            options.SetVectorWidth(8);
            CompilerHandle compiler;
            ContainerHandle code;
            ASSERT_EQ(compiler.compiler->Compile(code.container, c.program.data(),
                                                 static_cast<uint32_t>(c.program.size()), SHADER_TYPE_CUSTOM, &options),
                      0);
            std::array<Lane, 8> lanes;
            for (int l = 0; l < 4; ++l) {
                lanes[l] = c.lanes[l];
                lanes[7 - l] = c.lanes[l];
            }
            alignas(32) float input[2][4][8];
            alignas(32) float output[4][4][8];
            for (int l = 0; l < 8; ++l)
                for (int k = 0; k < 4; ++k) {
                    input[0][k][l] = lanes[l].v0[k];
                    input[1][k][l] = lanes[l].v1[k];
                    for (int r = 0; r < 4; ++r) output[r][k][l] = kMarker;
                }
            IShaderContext* context = CreateShaderContext(SHADER_TYPE_CUSTOM, 8, 1);
            ASSERT_NE(context, nullptr);
            context->BindInput(0, input[0]);
            context->BindInput(1, input[1]);
            context->BindOutputBuffer(output);
            code.container->Execute(context->GetContextPointer(0));
            context->Release();
            for (int l = 0; l < 8; ++l) {
                Lane expected = lanes[l];
                for (auto& r : expected.o) r.fill(kMarker);
                c.reference(expected);
                for (int r = 0; r < 4; ++r)
                    for (int k = 0; k < 4; ++k)
                        EXPECT_EQ(output[r][k][l], expected.o[r][k]) << "lane " << l << " o" << r << "." << "xyzw"[k];
            }
        }
    }
}

// ---- the mask code, decoded ----

// The decoded instructions of a compile (flag word 0).
std::vector<std::string> Listing(const std::vector<DovrShaderInstruction>& program, int32_t level) {
    ContainerHandle code;
    EXPECT_EQ(Compile(code.container, program, level), 0);
    std::vector<std::string> texts;
    for (const auto& d : WGFShaderCompilerEncoder::test::DecodeAll(code.container->GetCode(),
                                                                   code.container->GetCodeSize(), 0))
        texts.push_back(d.text);
    return texts;
}

// The mask areas of the four-lane type-7 context: the lane-bit mask at 0x40, the mask stack from
// 0x60 (32 bytes a level), the per-lane execution mask at 0x10C0.
constexpr const char* kLaneBits = "[rbx+0x40]";
constexpr const char* kExecutionMask = "[rbx+0x10C0]";
std::string Level(int n) {
    char text[32];
    std::snprintf(text, sizeof text, "[rbx+0x%X]", 0x60 + 32 * n);
    return text;
}

bool Mentions(const std::string& text, const std::string& what) { return text.find(what) != std::string::npos; }
size_t CountIf(const std::vector<std::string>& texts, const std::function<bool(const std::string&)>& test) {
    size_t n = 0;
    for (const std::string& t : texts) n += test(t) ? 1 : 0;
    return n;
}
bool IsJump(const std::string& t) { return t[0] == 'j'; }

// Straight-line code and a branch every lane takes alike leave the masks alone.
TEST_P(SoaFlow, NoMaskCodeWithoutDivergence) {
    const int32_t level = GetParam();
    DovrShaderInstruction uniform = Ins(OPCODE_IF, {Sel(kTemp, 0, 'x')}, 1);
    const std::vector<std::vector<DovrShaderInstruction>> programs = {
        {Temps(1), Ins(kOpMul, {Dst(kOut, 0), Src(kIn, 0), Src(kIn, 1)}), Op(OPCODE_RET)},
        {Temps(1), Ins(OPCODE_MOV, {Dst(kTemp, 0), ImmF({1, 0, 0, 0})}), uniform,
         Ins(OPCODE_MOV, {Dst(kOut, 0), Src(kIn, 1)}), Op(OPCODE_ENDIF), Op(OPCODE_RET)},
    };
    for (const auto& program : programs)
        for (const std::string& t : Listing(program, level)) {
            EXPECT_FALSE(Mentions(t, kLaneBits) || Mentions(t, kExecutionMask) || Mentions(t, Level(0)) ||
                         Mentions(t, Level(1)))
                << t;
            EXPECT_FALSE(Mentions(t, "movmskps")) << t;
        }
}

// With lanes that may return, level 0 holds all four lanes before any other mask code.
TEST_P(SoaFlow, ReturnMaskStartsWithAllLanes) {
    const auto texts = Listing(FlowCases()[4].program, GetParam());
    ASSERT_STREQ(FlowCases()[4].what, "an early retc");
    size_t first = texts.size();
    for (size_t i = 0; i < texts.size() && first == texts.size(); ++i)
        if (Mentions(texts[i], kLaneBits) || Mentions(texts[i], Level(0)) || Mentions(texts[i], kExecutionMask))
            first = i;
    ASSERT_LT(first, texts.size());
    EXPECT_EQ(texts[first], "mov dword ptr " + Level(0) + ", 0x0F");
}

// The if block stores the lanes of each branch and jumps over the if branch when it has none:
// TEST and JZ right after the store of the if level (2; the else level is 1).
TEST_P(SoaFlow, IfJumpsOnlyWhenNoLaneEntersIt) {
    const auto texts = Listing(FlowCases()[0].program, GetParam());
    bool found = false;
    for (size_t i = 0; i + 2 < texts.size() && !found; ++i) {
        if (texts[i].rfind("mov " + Level(2) + ",", 0) != 0) continue;
        found = true;
        EXPECT_EQ(texts[i + 1].rfind("test", 0), 0u) << texts[i + 1];
        EXPECT_EQ(texts[i + 2].rfind("jz", 0), 0u) << texts[i + 2];
    }
    EXPECT_TRUE(found);
    EXPECT_EQ(CountIf(texts, [](const std::string& t) { return Mentions(t, "movmskps"); }), 1u);
}

// Inside a switch nothing jumps, also not a "breakc" (the lanes it takes wait in the case's level
// for the "endswitch"): the only jump is the main program's end.
TEST_P(SoaFlow, SwitchWithBreakcNeverJumps) {
    const int32_t level = GetParam();
    const FlowCase c = BreakcInSwitchCase();
    const auto texts = Listing(c.program, level);
    EXPECT_EQ(CountIf(texts, IsJump), 1u);
    // The case comparison and the "breakc".
    EXPECT_EQ(CountIf(texts, [](const std::string& t) { return Mentions(t, "movmskps"); }), 2u);
    if (!codegentest::CpuRuns(level)) GTEST_SKIP() << "the processor lacks level " << level;
    ContainerHandle code;
    ASSERT_EQ(Compile(code.container, c.program, level), 0);
    Compare(RunLanes(code.container, c.lanes), c.lanes, c.reference);
}

// Masked stores of one block: at level 1 the mask is loaded for every merge (PANDN overwrites
// it); at levels 2 and 3 once per block, for the eight stores of each branch of the if/else.
TEST_P(SoaFlow, MaskedStoresOfABlockLoadTheMaskOnce) {
    const int32_t level = GetParam();
    const auto texts = Listing(FlowCases()[0].program, level);
    const size_t loads = CountIf(texts, [](const std::string& t) {
        return (t.rfind("movaps xmm", 0) == 0 || t.rfind("vmovaps xmm", 0) == 0) && Mentions(t, kExecutionMask);
    });
    const size_t merges = CountIf(texts, [level](const std::string& t) {
        return t.rfind(level == 1 ? "por " : level == 2 ? "blendvps " : "vblendvps ", 0) == 0;
    });
    EXPECT_EQ(merges, 16u);  // if: o0 and r1; else: o1 and r1, four components each
    EXPECT_EQ(loads, level == 1 ? 16u : 2u);
}

}  // namespace

namespace {

constexpr int32_t kOpDmov = 201;

// A double component of four lanes is two slots: lanes 0-1 in the component's slot, lanes 2-3 in
// the next one. Inside an if that lanes 0 and 3 take, a "dmov" to o0.xy changes only bytes 0-7
// of the first slot and bytes 8-15 of the second; outside it o1.xy is the whole input, and o2.xy
// the literal in every lane.
TEST_P(SoaFlow, MaskedDoubleStoreChangesOnlyActiveLanes) {
    const int32_t level = GetParam();
    if (!codegentest::CpuRuns(level)) GTEST_SKIP() << "the processor lacks level " << level;
    const std::vector<DovrShaderInstruction> program = {
        Temps(1),
        Ins(kOpLt, {Dst(kTemp, 0, "x"), Src(kIn, 1, "xxxx"), ImmF({0})}),
        When(OPCODE_IF, 0, 'x'),
        Ins(kOpDmov, {Dst(kOut, 0, "xy"), Src(kIn, 0, "xyxy")}),
        Op(OPCODE_ENDIF),
        Ins(kOpDmov, {Dst(kOut, 1, "xy"), Src(kIn, 0, "xyxy")}),
        Ins(kOpDmov, {Dst(kOut, 2, "xy"), buildertest::ImmD(2.5)}),
        Op(OPCODE_RET)};
    ContainerHandle code;
    ASSERT_EQ(Compile(code.container, program, level), 0);

    struct alignas(16) Memory {
        double input0[4][2];  // components x-w of v0: two doubles each (x: lanes 0-1, y: lanes 2-3)
        float input1[4][4];
        uint8_t output[4][4][16];
    } m{};
    const double lanes[4] = {1.25, -3.5, 1e300, -0.0};
    m.input0[0][0] = lanes[0];
    m.input0[0][1] = lanes[1];
    m.input0[1][0] = lanes[2];
    m.input0[1][1] = lanes[3];
    const float sign[4] = {-1.0f, 1.0f, 2.0f, -2.0f};  // lanes 0 and 3 enter the if
    for (int c = 0; c < 4; ++c)
        for (int l = 0; l < 4; ++l) m.input1[c][l] = sign[l];
    std::memset(m.output, 0xAB, sizeof m.output);
    ContextHandle context;
    ASSERT_NE(context.context, nullptr);
    context.context->BindInput(0, m.input0);
    context.context->BindInput(1, m.input1);
    context.context->BindOutputBuffer(m.output);
    code.container->Execute(context.context->GetContextPointer(0));

    uint8_t marker[8];
    std::memset(marker, 0xAB, sizeof marker);
    auto at = [&](int reg, int component, int half) { return m.output[reg][component] + 8 * half; };
    // o0: lane 0 (x, bytes 0-7) and lane 3 (y, bytes 8-15) only.
    EXPECT_EQ(std::memcmp(at(0, 0, 0), &lanes[0], 8), 0);
    EXPECT_EQ(std::memcmp(at(0, 0, 1), marker, 8), 0);
    EXPECT_EQ(std::memcmp(at(0, 1, 0), marker, 8), 0);
    EXPECT_EQ(std::memcmp(at(0, 1, 1), &lanes[3], 8), 0);
    for (int c = 2; c < 4; ++c)
        for (int h = 0; h < 2; ++h) EXPECT_EQ(std::memcmp(at(0, c, h), marker, 8), 0) << c;
    // o1: every lane; o2: the literal in every lane.
    const double literal = 2.5;
    for (int l = 0; l < 4; ++l) {
        EXPECT_EQ(std::memcmp(at(1, l / 2, l % 2), &lanes[l], 8), 0) << l;
        EXPECT_EQ(std::memcmp(at(2, l / 2, l % 2), &literal, 8), 0) << l;
    }
}

}  // namespace

namespace {

// A divergent switch takes a mask-stack level per case: 120 cases fit the mask stack of the
// instance block and run, 140 would write past it and are refused with kErrorNestingTooDeep,
// naming the switch by its source tag.
TEST(SoaFlowLimits, SwitchCasesBeyondTheMaskStackAreRefused) {
    auto program = [](uint32_t cases) {
        std::vector<DovrShaderInstruction> p = {Temps(1), Ins(kOpFtoi, {Dst(kTemp, 0, "x"), Src(kIn, 0, "xxxx")}),
                                                Ins(OPCODE_SWITCH, {Sel(kTemp, 0, 'x')})};
        p.back().sourceTag = 55;
        for (uint32_t v = 0; v < cases; ++v) {
            p.push_back(Ins(OPCODE_CASE, {ImmI({v})}));
            p.push_back(Ins(OPCODE_ADD, {Dst(kOut, 0), Src(kIn, 1), ImmF({static_cast<float>(v)})}));
            p.push_back(Op(OPCODE_BREAK));
        }
        p.push_back(Op(OPCODE_ENDSWITCH));
        p.push_back(Op(OPCODE_RET));
        return p;
    };
    {
        ContainerHandle code;
        CompilerHandle compiler;
        const SoaOptions options(1, 0);
        const auto p = program(140);
        EXPECT_EQ(compiler.compiler->Compile(code.container, p.data(), static_cast<uint32_t>(p.size()),
                                             SHADER_TYPE_CUSTOM, &options),
                  kErrorNestingTooDeep);
        EXPECT_EQ(compiler.compiler->FailureTag(), 55u);
    }
    ContainerHandle code;
    ASSERT_EQ(Compile(code.container, program(120), 1), 0);
    const std::array<Lane, 4> lanes = {MakeLane(3, 1, 0.5f), MakeLane(119, 2, 1.5f), MakeLane(0, 3, 2.5f),
                                       MakeLane(200, 4, 3.5f)};
    Compare(RunLanes(code.container, lanes), lanes, [](Lane& l) {
        const int s = static_cast<int>(l.v0[0]);
        if (s < 0 || s >= 120) return;
        for (int c = 0; c < 4; ++c) l.o[0][c] = l.v1[c] + static_cast<float>(s);
    });
}

// Ifs whose test differs between the lanes take one mask-stack level each: 128 of them nested
// compile and run at both levels, the 129th is refused with kErrorNestingTooDeep and the source
// tag of that "if" (each if here is tagged with its depth), also after a compile that worked,
// and a compile that works again clears the tag. Lane l enters the first 4 + 40 l levels.
TEST(SoaFlowLimits, IfsNestedBeyondTheMaskStackAreRefusedAtTheirTag) {
    auto program = [](uint32_t depth) {
        std::vector<DovrShaderInstruction> p = {Temps(2), Ins(OPCODE_MOV, {Dst(kTemp, 1), ImmF({0, 0, 0, 0})})};
        for (uint32_t k = 0; k < depth; ++k) {
            p.push_back(Ins(kOpLt, {Dst(kTemp, 0), ImmF({float(k), float(k), float(k), float(k)}), Src(kIn, 0)}));
            p.push_back(When(OPCODE_IF, 0, 'x'));
            p.back().sourceTag = k + 1;
            p.push_back(Ins(OPCODE_ADD, {Dst(kTemp, 1), Src(kTemp, 1), ImmF({1, 1, 1, 1})}));
        }
        for (uint32_t k = 0; k < depth; ++k) p.push_back(Op(OPCODE_ENDIF));
        p.push_back(Ins(OPCODE_MOV, {Dst(kOut, 0), Src(kTemp, 1)}));
        p.push_back(Op(OPCODE_RET));
        return p;
    };
    std::array<Lane, 4> lanes{};
    for (int l = 0; l < 4; ++l) lanes[static_cast<size_t>(l)] = MakeLane(3.5f + 40.0f * float(l), 0, 0.5f);
    for (int32_t level : {1, 2}) {
        SCOPED_TRACE(level);
        CompilerHandle compiler;
        const SoaOptions options(level, 0);
        const auto fits = program(128);
        const auto deeper = program(129);
        ContainerHandle code;
        ASSERT_EQ(compiler.compiler->Compile(code.container, fits.data(), static_cast<uint32_t>(fits.size()),
                                             SHADER_TYPE_CUSTOM, &options),
                  0);
        EXPECT_EQ(compiler.compiler->FailureTag(), 0u);
        Compare(RunLanes(code.container, lanes), lanes, [](Lane& l) {
            // Level k is entered while every level before it was: while k < v0.x.
            float entered = 0;
            for (int k = 0; k < 128 && float(k) < l.v0[0]; ++k) entered += 1;
            for (int c = 0; c < 4; ++c) l.o[0][c] = entered;
        });
        ContainerHandle refused;
        EXPECT_EQ(compiler.compiler->Compile(refused.container, deeper.data(), static_cast<uint32_t>(deeper.size()),
                                             SHADER_TYPE_CUSTOM, &options),
                  kErrorNestingTooDeep);
        EXPECT_EQ(compiler.compiler->FailureTag(), 129u);
        ContainerHandle again;
        EXPECT_EQ(compiler.compiler->Compile(again.container, fits.data(), static_cast<uint32_t>(fits.size()),
                                             SHADER_TYPE_CUSTOM, &options),
                  0);
        EXPECT_EQ(compiler.compiler->FailureTag(), 0u);
    }
}

}  // namespace

namespace {

// A double read is two MOVAPD loads, one per half, from consecutive 16-byte slots; a double
// literal reads no context memory (one constant pattern, copied into the second half).
TEST_P(SoaFlow, DoubleReadsDecoded) {
    const int32_t level = GetParam();
    const auto isLoad = [](const std::string& t) {
        return (t.rfind("movapd xmm", 0) == 0 || t.rfind("vmovapd xmm", 0) == 0) && Mentions(t, "[");
    };
    {
        const auto texts = Listing({Temps(1), Ins(kOpDmov, {Dst(kOut, 1, "xy"), Src(kIn, 0, "xyxy")}), Op(OPCODE_RET)},
                                   level);
        std::vector<std::string> loads;
        for (const std::string& t : texts)
            if (isLoad(t)) loads.push_back(t.substr(t.find('[')));
        ASSERT_EQ(loads.size(), 2u);
        EXPECT_EQ(loads[1], loads[0].substr(0, loads[0].size() - 1) + "+0x10]");
    }
    const auto texts =
        Listing({Temps(1), Ins(kOpDmov, {Dst(kOut, 2, "xy"), buildertest::ImmD(2.5)}), Op(OPCODE_RET)}, level);
    size_t loads = 0;
    for (const std::string& t : texts) {
        if (!isLoad(t)) continue;
        ++loads;
        EXPECT_FALSE(Mentions(t, "[rbx") || Mentions(t, "[rax") || Mentions(t, "[rcx")) << t;
    }
    EXPECT_EQ(loads, 1u);
}

// The block-entry mask of a block given open if, loop and switch levels (3, 2, 1) and the return
// flag, generated directly (the flow graph itself leaves one level open at a time, each level
// holding lanes of the ones around it): MOV of the if level, AND of the loop level, the switch
// level and level 0, into the lane-bit mask; before it, level 0 gets all lanes at the first block.
TEST_P(SoaFlow, BlockMaskCombinesIfLoopSwitchAndReturnLevels) {
    const int32_t level = GetParam();
    auto decl = std::make_unique<CDeclarations>();
    CodeLayout layout{CODE_TYPE_SOA, 4, level};
    std::unique_ptr<CCodeContainer, void (*)(CCodeContainer*)> container{CreateCodeContainer(),
                                                                          [](CCodeContainer* c) { c->Release(); }};
    WGFShaderCompilerEncoder::CEncoder encoder{level == 3 ? WGFShaderCompilerEncoder::AvxInstructionTable
                                                          : WGFShaderCompilerEncoder::SseInstructionTable};
    decl->SetShaderType(SHADER_TYPE_CUSTOM);
    decl->SetTempCount(4);
    decl->AssignRegisterLayout();
    decl->SetCodeLayout(&layout);
    encoder.Begin(static_cast<uint32_t>(CodeKindForShaderType(SHADER_TYPE_CUSTOM)), 0, 4);
    encoder.SetProfiling(false);
    encoder.SetBranchOptions(true, true);
    container->SetCodeType(CODE_TYPE_SOA);
    container->SetVectorWidth(4);
    std::unique_ptr<ICodeGenerator> gen = CreateSOACodeGenerator(layout, &encoder, nullptr, nullptr);
    ASSERT_NE(gen, nullptr);
    gen->Begin(decl.get(), container.get());
    gen->SetLayoutFlag1(true);
    gen->SetLayoutFlag2(true);
    CBasicBlockScalar block(decl.get(), 0, decl->GetRegisterCount());
    block.kind = 8;  // an "if" block of the scheme, masked: its lane-bit mask, not expanded
    block.varyingBranch = 1;
    block.divergent = 1;
    block.ifMaskTop = 3;
    block.loopMaskTop = 2;
    block.switchMaskTop = 1;
    block.returnMaskTop = 1;
    gen->EmitPrologue();
    gen->GenerateBasicBlock(&block);
    gen->EmitEpilogue();
    gen->FinishFrame(true);
    gen->Finish();
    std::vector<std::string> masks;
    for (const auto& d :
         WGFShaderCompilerEncoder::test::DecodeAll(container->GetCode(), container->GetCodeSize(), 0))
        if (Mentions(d.text, "[rbx+0x") && !Mentions(d.text, "[rbx+0x1")) masks.push_back(d.text);
    const std::vector<std::string> expected = {
        "mov dword ptr " + Level(0) + ", 0x0F", "mov eax, " + Level(3), "and eax, " + Level(2),
        "and eax, " + Level(1),                 "and eax, " + Level(0), "mov " + std::string(kLaneBits) + ", eax"};
    EXPECT_EQ(masks, expected);
}

}  // namespace
