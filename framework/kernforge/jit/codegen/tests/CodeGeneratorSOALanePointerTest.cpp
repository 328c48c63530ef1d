// Accesses through a pointer of each lane in the SOA layouts, at four lanes (levels 1-3) and
// eight lanes (level 3): programs compiled through ICompiler::Compile and run on a type-7
// context of that width, every output word against a model the test keeps lane by lane. Reads
// through the input-table entry of each lane at a literal, one computed and a per-lane register
// index (words and doubles); constant-buffer elements of each lane in a buffer chosen at run
// time; doubles of the immediate constant buffer at an element of each lane; stores through
// the output-table entry of each lane (words and doubles, at a literal, one and a per-lane
// index, in and out of a masked block, entries past the table writing nothing).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "framework/kernforge/jit/builder/OpcodeNumbers.h"
#include "framework/kernforge/jit/codegen/tests/CodeGenTestSupport.h"
#include "framework/kernforge/jit/codegen/tests/Soa8TestSupport.h"
#include "framework/kernforge/jit/core/tests/JitTestSupport.h"
#include "framework/kernforge/jit/runtime/CCodeContainer.h"
#include "framework/kernforge/jit/runtime/IShaderContext.h"

namespace {

using namespace WGFShaderCompiler;
using jittest::Decl;
using jittest::Ins;
using jittest::Reg;
using jittest::Swz;
using Program = std::vector<DovrShaderInstruction>;

constexpr int kMaxLanes = 8;
constexpr int kRegisters = 8;
constexpr int32_t kDmov = 201;
constexpr int32_t kIadd = WGFShaderCompiler::opcode::kIadd;

using soa8test::Width;

// The context's input registers (each bound on its own, side by side, so register n of input
// block e is input e + n) and its output block, lane-major within a component: register r,
// component c, lane l at word (4 r + c) x lanes + l. Lane l's double of component pair dc
// (0: xy, 1: zw) is 8 l bytes into the pair's two component slots.
struct Image {
    explicit Image(int lanes) : lanes(lanes) {}
    int lanes;
    alignas(32) uint32_t input[kRegisters * 4 * kMaxLanes] = {};
    alignas(32) uint32_t output[kRegisters * 4 * kMaxLanes] = {};
    uint32_t& In(int r, int c, int l) { return input[(4 * r + c) * lanes + l]; }
    uint32_t& Out(int r, int c, int l) { return output[(4 * r + c) * lanes + l]; }
    static uint32_t& Double(uint32_t* file, int lanes, int r, int dc, int l, int w) {
        return file[(4 * r + 2 * dc) * lanes + 2 * l + w];
    }
    uint32_t& InDouble(int r, int dc, int l, int w) { return Double(input, lanes, r, dc, l, w); }
    uint32_t& OutDouble(int r, int dc, int l, int w) { return Double(output, lanes, r, dc, l, w); }
};

using soa8test::In;
using soa8test::Out;
using soa8test::DoubleSelect;
using soa8test::Words;
ShaderOperand Temp(int32_t reg) { return soa8test::TempOut(reg); }
ShaderOperand Cb(int32_t element) { return soa8test::Cb(0, element); }
// Index dimension d of `o` taken from r<temp>.<component>.
ShaderOperand Relative(ShaderOperand o, int32_t d, int32_t temp, int32_t component) {
    o.indexRepresentation[d] = INDEX_RELATIVE;
    o.index[d].relativeType = OPERAND_TYPE_TEMP;
    o.index[d].relativeRegister = temp;
    o.index[d].relativeComponent = component;
    return o;
}

// Compiles through ICompiler::Compile and runs once over the image; `bind` binds the buffers. A
// refusal reports the compiler's reason.
::testing::AssertionResult CompileAndRun(const Width& w, const Program& program, Image& image,
                                         const std::function<void(IShaderContext*, CCodeContainer*)>& bind = {}) {
    soa8test::CompilerHandle compiler;
    soa8test::ContainerHandle code;
    const int32_t result = compiler.compiler->Compile(code.container, program.data(), static_cast<uint32_t>(program.size()),
                                                      SHADER_TYPE_CUSTOM, soa8test::Options(w.lanes, w.level).get());
    if (result != 0)
        return ::testing::AssertionFailure() << "compile result " << result << ": "
                                             << soa8test::RefusalReason(program, w.lanes, w.level);
    soa8test::ContextHandle context(static_cast<uint32_t>(w.lanes));
    if (context.context == nullptr) return ::testing::AssertionFailure() << "no context";
    uint32_t status = 0;
    context.context->SetExceptionFlagAddress(&status);
    for (int r = 0; r < kRegisters; ++r) context.context->BindInput(static_cast<uint32_t>(r), &image.In(r, 0, 0));
    context.context->BindOutputBuffer(image.output);
    if (bind) bind(context.context, code.container);
    code.container->Execute(context.context->GetContextPointer(0));
    return ::testing::AssertionSuccess();
}

class SoaLanePointers : public soa8test::WidthTest {
protected:
    int Lanes() const { return GetParam().lanes; }
};

// ---- reads through the input-table entry of each lane ----

// v[r0.x][n]: input-table entry r0.x, register n of that entry's block.
ShaderOperand InputOfTable(int32_t n) {
    ShaderOperand o = In(0);
    o.indexDimension = 2;
    o.index[1].immediate = n;
    return Relative(o, 0, 0, 0);
}

// v[r0.x][n]: input-table entry r0.x of each lane (v7.x), then register n of that entry's block,
// n a literal, one index for every lane (r1.x from cb0[0].x) or each lane's own (r0.y from v7.y).
// o0 = v[r0.x][r0.y]; o1 = v[r0.x][r1.x] + 1; o2 = v[r0.x][2]; o3.xy = v[r0.x][r0.y].xy and
// o3.zw = v[r0.x][r1.x].zw as doubles.
TEST_P(SoaLanePointers, InputTableEntryOfEachLaneAtComputedIndexes) {
    const Program program = {
        Decl(OPCODE_DCL_TEMPS, 2), Ins(OPCODE_MOV, {Temp(0), In(7)}), Ins(OPCODE_MOV, {Temp(1), Cb(0)}),
        Ins(OPCODE_MOV, {Out(0), Relative(InputOfTable(0), 1, 0, 1)}),
        Ins(kIadd, {Out(1), Relative(InputOfTable(0), 1, 1, 0), Words(1, 1, 1, 1)}),
        Ins(OPCODE_MOV, {Out(2), InputOfTable(2)}),
        Ins(kDmov, {DoubleSelect(Out(3), 0, false), DoubleSelect(Relative(InputOfTable(0), 1, 0, 1), 0, true)}),
        Ins(kDmov, {DoubleSelect(Out(3), 1, false), DoubleSelect(Relative(InputOfTable(0), 1, 1, 0), 1, true)}),
        Ins(OPCODE_RET)};
    const uint32_t entries[kMaxLanes] = {1, 0, 2, 2, 0, 1, 2, 0};
    const uint32_t indexes[kMaxLanes] = {0, 4, 1, 3, 2, 4, 0, 1};
    for (const uint32_t uniform : {0u, 3u, 4u}) {
        SCOPED_TRACE(testing::Message() << "one index " << uniform);
        Image image(Lanes());
        for (int r = 0; r < 7; ++r)
            for (int c = 0; c < 4; ++c)
                for (int l = 0; l < Lanes(); ++l) image.In(r, c, l) = 0xC0000000u + 0x1000u * r + 0x100u * c + l;
        for (int l = 0; l < Lanes(); ++l) {
            image.In(7, 0, l) = entries[l];
            image.In(7, 1, l) = indexes[l];
        }
        const uint32_t constants[4] = {uniform, 0, 0, 0};
        ASSERT_TRUE(CompileAndRun(GetParam(), program, image,
                                  [&](IShaderContext* c, CCodeContainer*) { c->BindConstantBuffer(0, constants, 1); }));
        for (int l = 0; l < Lanes(); ++l) {
            const int e = static_cast<int>(entries[l]), n = static_cast<int>(indexes[l]), u = static_cast<int>(uniform);
            for (int c = 0; c < 4; ++c) {
                SCOPED_TRACE(testing::Message() << "component " << c << " lane " << l);
                EXPECT_EQ(image.Out(0, c, l), image.In(e + n, c, l));
                EXPECT_EQ(image.Out(1, c, l), image.In(e + u, c, l) + 1u);
                EXPECT_EQ(image.Out(2, c, l), image.In(e + 2, c, l));
            }
            for (int w = 0; w < 2; ++w) {
                SCOPED_TRACE(testing::Message() << "double of lane " << l << " word " << w);
                EXPECT_EQ(image.OutDouble(3, 0, l, w), image.InDouble(e + n, 0, l, w));
                EXPECT_EQ(image.OutDouble(3, 1, l, w), image.InDouble(e + u, 1, l, w));
            }
        }
    }
}

// A table entry of each lane read before and after a math routine that may change every
// vector register ("log10"): the entries are kept across the call (stored and read back).
// o0 = log10(v[r0.x][0]) + v[r0.x][1] as floats.
TEST_P(SoaLanePointers, InputTableEntriesOfEachLaneAcrossARoutineCall) {
    constexpr int32_t kLog10 = WGFShaderCompiler::opcode::kLog10;
    const Program program = {
        Decl(OPCODE_DCL_TEMPS, 2), Ins(OPCODE_MOV, {Temp(0), In(7)}), Ins(OPCODE_MOV, {Temp(1), InputOfTable(0)}),
        Ins(kLog10, {Temp(1), Swz(OPERAND_TYPE_TEMP, 1, 0, 1, 2, 3)}),
        Ins(OPCODE_ADD, {Out(0), Swz(OPERAND_TYPE_TEMP, 1, 0, 1, 2, 3), InputOfTable(1)}), Ins(OPCODE_RET)};
    const uint32_t entries[kMaxLanes] = {1, 0, 2, 1, 0, 2, 2, 1};
    Image image(Lanes());
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            for (int l = 0; l < Lanes(); ++l) {
                const float f = 1.0f + static_cast<float>(r) + 0.125f * static_cast<float>(c + l);
                std::memcpy(&image.In(r, c, l), &f, 4);
            }
    for (int l = 0; l < Lanes(); ++l) image.In(7, 0, l) = entries[l];
    ASSERT_TRUE(CompileAndRun(GetParam(), program, image));
    const auto value = [](uint32_t bits) {
        float f;
        std::memcpy(&f, &bits, 4);
        return static_cast<double>(f);
    };
    for (int c = 0; c < 4; ++c)
        for (int l = 0; l < Lanes(); ++l) {
            const int e = static_cast<int>(entries[l]);
            const double expected = std::log10(value(image.In(e, c, l))) + value(image.In(e + 1, c, l));
            EXPECT_NEAR(value(image.Out(0, c, l)), expected, 4e-6 * expected) << "component " << c << " lane " << l;
        }
}

// ---- constant-buffer and immediate-constant-buffer elements of each lane ----

// cb[r1.w][r0.x]: the buffer number chosen at run time, the same for every lane (cb0[4].w), the
// element index of each lane (v0.x). Buffer 0 reads its elements; a number of 128 or more, or a
// slot with nothing bound, gives every lane the fallback element (0), whatever the index; an
// index at the element count, negative or huge gives that lane 0.
TEST_P(SoaLanePointers, ConstantBufferChosenAtRunTime) {
    ShaderOperand source = Relative(Relative(Cb(0), 1, 0, 0), 0, 1, 3);
    source.index[0].immediate = 0;
    const Program program = {Decl(OPCODE_DCL_TEMPS, 2), Ins(OPCODE_MOV, {Temp(0), In(0)}),
                             Ins(OPCODE_MOV, {Temp(1), Cb(4)}), Ins(OPCODE_MOV, {Out(0), source}), Ins(OPCODE_RET)};
    constexpr uint32_t kCount = 5;
    const uint32_t index[kMaxLanes] = {4, 0, kCount, 2, 0xFFFFFFFFu, 3, 1, 0x80000000u};
    for (const uint32_t slot : {0u, 128u, 0xFFFFFFFFu, 7u}) {
        SCOPED_TRACE(slot);
        alignas(16) uint32_t constants[kCount][4];
        for (uint32_t i = 0; i < kCount; ++i)
            for (uint32_t c = 0; c < 4; ++c) constants[i][c] = 0x100u * i + c;
        constants[4][3] = slot;
        Image image(Lanes());
        for (int l = 0; l < Lanes(); ++l) image.In(0, 0, l) = index[l];
        ASSERT_TRUE(CompileAndRun(GetParam(), program, image,
                                  [&](IShaderContext* c, CCodeContainer*) { c->BindConstantBuffer(0, constants, kCount); }));
        for (int c = 0; c < 4; ++c)
            for (int l = 0; l < Lanes(); ++l)
                EXPECT_EQ(image.Out(0, c, l), slot == 0 && index[l] < kCount ? constants[index[l]][c] : 0u)
                    << "component " << c << " lane " << l;
    }
}

// dmov o0.xy, icb[r0.x].xy and dmov o0.zw, icb[r0.y].zw with an element index of each lane: the
// immediate constant buffer holds each word for every lane, so a lane's double is the lane's
// words of the two components; an index at the element count, negative or huge reads 0.
TEST_P(SoaLanePointers, ImmediateConstantBufferDoublesOfEachLane) {
    constexpr uint32_t kElements = 5;
    uint32_t icb[kElements][4];
    for (uint32_t i = 0; i < kElements; ++i)
        for (uint32_t dc = 0; dc < 2; ++dc) {
            const double d = 1.0 / (3.0 + i + 7.0 * dc);
            std::memcpy(&icb[i][2 * dc], &d, 8);
        }
    DovrShaderInstruction declaration(OPCODE_CUSTOMDATA);
    declaration.declWord1 = sizeof(icb);
    declaration.SetCustomData(icb);
    const auto element = [](int32_t component) {
        ShaderOperand o = Swz(OPERAND_TYPE_IMMEDIATE_CONSTANT_BUFFER, 0, 0, 1, 2, 3);
        return Relative(o, 0, 0, component);
    };
    const Program program = {declaration, Decl(OPCODE_DCL_TEMPS, 1), Ins(OPCODE_MOV, {Temp(0), In(0)}),
                             Ins(kDmov, {DoubleSelect(Out(0), 0, false), DoubleSelect(element(0), 0, true)}),
                             Ins(kDmov, {DoubleSelect(Out(0), 1, false), DoubleSelect(element(1), 1, true)}), Ins(OPCODE_RET)};
    const uint32_t first[kMaxLanes] = {0, 4, kElements, 2, 0xFFFFFFFFu, 1, 3, 0x04000000u};
    const uint32_t second[kMaxLanes] = {3, 0x80000000u, 1, 4, 2, kElements + 1, 0, 2};
    Image image(Lanes());
    for (int l = 0; l < Lanes(); ++l) {
        image.In(0, 0, l) = first[l];
        image.In(0, 1, l) = second[l];
    }
    ASSERT_TRUE(CompileAndRun(GetParam(), program, image, [](IShaderContext* c, CCodeContainer* code) {
        c->BindImmediateConstantBuffer(code->GetImmediateConstantBuffer());
    }));
    for (int l = 0; l < Lanes(); ++l)
        for (int w = 0; w < 2; ++w) {
            SCOPED_TRACE(testing::Message() << "lane " << l << " word " << w);
            EXPECT_EQ(image.OutDouble(0, 0, l, w), first[l] < kElements ? icb[first[l]][w] : 0u);
            EXPECT_EQ(image.OutDouble(0, 1, l, w), second[l] < kElements ? icb[second[l]][2 + w] : 0u);
        }
}

// ---- stores through the output-table entry of each lane ----

// o[r1.x][index]: the output-table entry of each lane (r1.x from v2.x; a custom context's table
// has the one entry 0), then the output register the index names in that entry's outputs, o0-o3
// declared. The index is a literal, one for every lane (cb0[0]) or each lane's own (v0). mov
// writes v1 at the first index (r0.x, or the literal), iadd v1 + 1 at the second (r0.y, or the
// literal + 1); with doubles dmov writes v1.xy at the first index's xy and v1.zw at the second's
// zw. A lane past the declared outputs or past the table writes nothing; under "if_nz r2.w"
// (v0.w) an inactive lane writes nothing. o7 = cb0[r2.z] (v0.z = 9, past cb0): the zero area,
// which no store may have reached.
enum class IndexForm { Literal, Uniform, PerLane };
constexpr int32_t kDeclaredOutputs = 4;
constexpr uint32_t kGuard = 0x5A5A5A5Au;

ShaderOperand OutputOfTable(IndexForm form, int32_t component, int32_t literal) {
    ShaderOperand o = Out(0);
    o.indexDimension = 2;
    o.index[1].immediate = literal;
    o = Relative(o, 0, 1, 0);
    return form == IndexForm::Literal ? o : Relative(o, 1, 0, component);
}

Program TableStoreProgram(IndexForm form, int32_t literal, bool masked, bool doubles) {
    Program p = {Decl(OPCODE_DCL_TEMPS, 3)};
    for (int32_t i = 0; i < kDeclaredOutputs; ++i) p.push_back(Ins(OPCODE_DCL_OUTPUT, {Out(i)}));
    p.push_back(Ins(OPCODE_MOV, {Temp(0), form == IndexForm::PerLane ? In(0) : Cb(0)}));
    p.push_back(Ins(OPCODE_MOV, {Temp(1), In(2)}));
    p.push_back(Ins(OPCODE_MOV, {Temp(2), In(0)}));
    if (masked) {
        DovrShaderInstruction ifNonZero = Ins(OPCODE_IF, {jittest::Sel(OPERAND_TYPE_TEMP, 2, 3)});
        ifNonZero.declWord0 = 1;
        p.push_back(ifNonZero);
    }
    if (doubles) {
        for (int32_t dc = 0; dc < 2; ++dc)
            p.push_back(Ins(kDmov, {DoubleSelect(OutputOfTable(form, dc, literal + dc), dc, false), DoubleSelect(In(1), dc, true)}));
    } else {
        p.push_back(Ins(OPCODE_MOV, {OutputOfTable(form, 0, literal), In(1)}));
        p.push_back(Ins(kIadd, {OutputOfTable(form, 1, literal + 1), In(1), Words(1, 1, 1, 1)}));
    }
    if (masked) p.push_back(Ins(OPCODE_ENDIF));
    ShaderOperand pastCb0 = Relative(Cb(0), 1, 2, 2);
    p.push_back(Ins(OPCODE_MOV, {Out(7), pastCb0}));
    p.push_back(Ins(OPCODE_RET));
    return p;
}

// The first and second index of each lane, the entry of each lane and whether it runs.
struct TableStoreCase {
    uint32_t first[kMaxLanes], second[kMaxLanes], entry[kMaxLanes], active[kMaxLanes];
};

void RunTableStore(const Width& width, IndexForm form, bool masked, bool doubles, const TableStoreCase& k) {
    const int lanes = width.lanes;
    const int32_t literal = static_cast<int32_t>(k.first[0]);
    const Program program = TableStoreProgram(form, literal, masked, doubles);
    // One index for every lane: lane u's indexes of the case stand for all lanes.
    for (int u = 0; u < lanes; ++u) {
        if (form != IndexForm::Uniform && u > 0) break;
        SCOPED_TRACE(testing::Message() << "indexes of lane " << u);
        Image image(lanes);
        for (int r = 0; r < kRegisters; ++r)
            for (int c = 0; c < 4; ++c)
                for (int l = 0; l < lanes; ++l) image.Out(r, c, l) = kGuard + 0x10u * r + 4u * c + l;
        for (int c = 0; c < 4; ++c)
            for (int l = 0; l < lanes; ++l) {
                image.In(1, c, l) = 0x70000000u + 0x100u * c + 8u * l;
                image.In(2, c, l) = c == 0 ? k.entry[l] : 0;
            }
        for (int l = 0; l < lanes; ++l) {
            image.In(0, 0, l) = k.first[l];
            image.In(0, 1, l) = k.second[l];
            image.In(0, 2, l) = 9;
            image.In(0, 3, l) = k.active[l];
        }
        Image expected = image;
        for (int c = 0; c < 4; ++c)
            for (int l = 0; l < lanes; ++l) expected.Out(7, c, l) = 0;
        for (int l = 0; l < lanes; ++l) {
            if ((masked && k.active[l] == 0) || k.entry[l] != 0) continue;
            const uint32_t first = form == IndexForm::Literal ? k.first[0] : form == IndexForm::Uniform ? k.first[u] : k.first[l];
            const uint32_t second =
                form == IndexForm::Literal ? k.first[0] + 1 : form == IndexForm::Uniform ? k.second[u] : k.second[l];
            const bool firstIn = first < static_cast<uint32_t>(kDeclaredOutputs);
            const bool secondIn = second < static_cast<uint32_t>(kDeclaredOutputs);
            if (doubles) {
                for (int w = 0; w < 2; ++w) {
                    if (firstIn) expected.OutDouble(static_cast<int>(first), 0, l, w) = image.InDouble(1, 0, l, w);
                    if (secondIn) expected.OutDouble(static_cast<int>(second), 1, l, w) = image.InDouble(1, 1, l, w);
                }
                continue;
            }
            for (int c = 0; c < 4; ++c) {
                if (firstIn) expected.Out(static_cast<int>(first), c, l) = image.In(1, c, l);
                if (secondIn) expected.Out(static_cast<int>(second), c, l) = image.In(1, c, l) + 1u;
            }
        }
        const uint32_t constants[2][4] = {{k.first[u], k.second[u], 0, 0}, {0, 0, 0, 0}};
        ASSERT_TRUE(CompileAndRun(width, program, image,
                                  [&](IShaderContext* c, CCodeContainer*) { c->BindConstantBuffer(0, constants, 2); }));
        for (int r = 0; r < kRegisters; ++r)
            for (int c = 0; c < 4; ++c)
                for (int l = 0; l < lanes; ++l)
                    EXPECT_EQ(image.Out(r, c, l), expected.Out(r, c, l)) << "o" << r << " component " << c << " word " << l;
    }
}

// Indexes inside and past the four declared outputs (4, -1, 2^31, huge), lanes 4-7 unlike
// lanes 0-3; the second case also has entries past the table (1: the zero area's pointer there,
// 17: a buffer size, -1, 2^31) and lanes that do not run.
const TableStoreCase kTableStores[] = {
    {{0, 1, 2, 3, 3, 2, 1, 0}, {3, 3, 0, 1, 2, 0, 1, 1}, {0, 0, 0, 0, 0, 0, 0, 0}, {1, 1, 1, 1, 1, 1, 1, 1}},
    {{3, 0xFFFFFFFFu, kDeclaredOutputs, 1, 2, 0x7FFFFFFFu, 0, 0x04000000u},
     {0x80000000u, 2, 7, 0xFFFFFFF0u, 1, kDeclaredOutputs, 3, 0},
     {0, 0, 1, 0, 17, 0, 0xFFFFFFFFu, 0x80000000u},
     {1, 0, 1, 1, 1, 1, 0, 1}},
};

TEST_P(SoaLanePointers, StoresThroughTheOutputTableEntryOfEachLane) {
    for (const bool masked : {false, true})
        for (const bool doubles : {false, true})
            for (const IndexForm form : {IndexForm::Literal, IndexForm::Uniform, IndexForm::PerLane})
                for (const TableStoreCase& k : kTableStores) {
                    SCOPED_TRACE(testing::Message() << (masked ? "masked, " : "") << (doubles ? "doubles" : "words")
                                                    << ", index form " << static_cast<int>(form)
                                                    << ", first index of lane 0 " << k.first[0]);
                    RunTableStore(GetParam(), form, masked, doubles, k);
                }
}

INSTANTIATE_TEST_SUITE_P(Widths, SoaLanePointers, soa8test::EveryWidth(), soa8test::WidthName);

}  // namespace
