// The translation of kernels into the JIT's instruction records, read through the shader-
// assembly dump: what each IR construct becomes, the register limits, the module set-up and the
// order of the assembled program.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "framework/kernforge/Kernel.h"
#include "framework/kernforge/KernelFrontEndCompiler.h"
#include "framework/kernforge/backend_vdx/IR2VdxBackEndCompiler.h"
#include "framework/kernforge/backend_vdx/IR2VdxPerPixelFunctionsBackEndCompiler.h"
#include "framework/kernforge/backend_vdx/VdxAssert.h"
#include "framework/kernforge/backend_vdx/VdxModulePreparation.h"
#include "framework/kernforge/glintwork/GlintworkType.h"
#include "framework/kernforge/jit/core/ShaderDump.h"
#include "framework/kernforge/qorir/BasicBlock.h"
#include "framework/kernforge/qorir/FrontEndToIRConverter.h"
#include "framework/kernforge/qorir/Function.h"
#include "framework/kernforge/qorir/Module.h"
#include "framework/kernforge/qorir/PhiFunction.h"
#include "framework/kernforge/tests/ChainTexts.h"
#include "framework/kernforge/tests/FrontEndTestSupport.h"
#include "framework/kernforge/type/AtomicType.h"
#include "framework/kernforge/type/VectorType.h"

namespace Qor::Kernforge {
namespace {

std::shared_ptr<Kernel> compileKernel(const std::string& body) {
    auto kernels = KernelFrontEndCompiler(fetest::imageKernelText("K", body), nullptr, {}).kernels();
    if (kernels.size() != 1 || !kernels[0]->isValid()) {
        ADD_FAILURE() << "front end: "
                      << (kernels.empty() ? std::string("no kernel")
                                          : ::testing::PrintToString(fetest::printed(kernels[0]->errorsAndWarnings())));
        return nullptr;
    }
    return kernels[0];
}

// The program the translator assembled (or was assembling when the compile stopped).
std::string listing(const IRtoSM4Instruction& t) {
    std::vector<WGFShaderCompiler::DovrShaderInstruction> all(t.declarations().begin(), t.declarations().end());
    for (int s : {4, 0, 1}) all.insert(all.end(), t.stream(s).begin(), t.stream(s).end());
    std::ostringstream os;
    WGFShaderCompiler::PrintShaderAssembly(os, all.data(), static_cast<uint32_t>(all.size()));
    return os.str();
}

class VdxTranslationTest : public fetest::InitializedLibraryTest {
protected:
    // Translates (and compiles) evaluatePixel of the kernel; returns the listing and the
    // refusal text, if any.
    std::string translate(const std::string& body, std::string* refusal = nullptr) {
        auto kernel = compileKernel(body);
        if (!kernel) return "";
        auto module = generateKernelModule(kernel, ir::Module::ImagePerPixel);
        IR2VdxBackEndCompiler backEnd(module, kernel->name(), false);
        try {
            std::unique_ptr<VdxFunction> f(backEnd.compilePerPixelFunction(false, 4));
        } catch (const LocatedException& e) {
            if (refusal) *refusal = e.text();
        }
        return listing(backEnd.translator());
    }
};

std::string thrown(const std::function<void()>& f) {
    try {
        f();
    } catch (const LocatedException& e) {
        return e.text();
    }
    return "";
}

// The lines of the listing that hold the word, in order.
std::vector<std::string> linesWith(const std::string& text, const std::string& word) {
    std::vector<std::string> out;
    std::istringstream is(text);
    for (std::string line; std::getline(is, line);)
        if (line.find(word) != std::string::npos) out.push_back(line.substr(line.find_first_not_of('\t')));
    return out;
}
size_t positionOf(const std::string& text, const std::string& what) { return text.find(what); }

const char* const kHead = "output pixel4 dst;\nparameter float amount;\nparameter int divisor;\n";

struct Row {
    const char* name;
    std::string body;            // evaluatePixel and helpers
    std::vector<std::string> inOrder;  // lines that appear in this order
    std::vector<std::string> absent;   // texts that must not appear
};

TEST_F(VdxTranslationTest, ConstructsBecomeTheseInstructions) {
    const Row rows[] = {
        {"division by the constant 0: only exceptc",
         "void evaluatePixel() { int a = int(outCoord().x); dst = float4(float(a / 0)); }",
         {"exceptc_nz 0x1, l-1"}, {"idiv"}},
        {"division by a variable tests the divisor first",
         "void evaluatePixel() { int a = int(outCoord().x); dst = float4(float(a / divisor)); }",
         {"ieq r", ", c[", "][0].x, 0x0", "exceptc_nz r", "idiv r"}, {}},
        {"lte swaps its sources into ge",
         "void evaluatePixel() { float a = outCoord().x; dst = float4(float(a <= amount)); }",
         {"ge r", "x, c["}, {"lt r"}},
        {"gt swaps its sources into lt",
         "void evaluatePixel() { float a = outCoord().x; dst = float4(float(a > amount)); }",
         {"lt r", "x, c["}, {"ge r"}},
        {"bool vectors are masked with 1 before ieq",
         "void evaluatePixel() { float2 p = outCoord(); bool2 b = bool2(p.x > amount, true);"
         " bool2 t = bool2(true, true); dst = float4(float(b == t)); }",
         {"and r", "xy, r", ", 0x1", "and r", "ieq r"}, {}},
        {"step masks a comparison with the bits of 1.0",
         "void evaluatePixel() { float a = outCoord().x; dst = float4(step(amount, a)); }",
         {"ge r", "and r", "0x3f800000"}, {}},
        {"a computed vector index becomes a switch of four cases",
         "void evaluatePixel() { float2 p = outCoord(); float4 v = float4(p.x, p.y, 3.0, 4.0);"
         " int j = int(p.x); dst = float4(v[j]); }",
         {"switch r", "case 0x0", "break", "case 0x1", "case 0x2", "case 0x3", "break", "endswitch"}, {}},
        {"writing .yx of a 2-vector is one swizzled mov; .xz two movs; .xy one masked mov",
         "void evaluatePixel() { float2 p = outCoord(); float2 w = p; w.yx = p; float4 z = float4(1.0);"
         " z.xz = p; z.xy = w; dst = z; }",
         {".xy, r1.yxzw", ".x, r1.x", ".z, r1.y", ".xy, r3"}, {}},
        {"the first outCoord reads the texture coordinate ahead of the entry code",
         "void evaluatePixel() { float2 p = outCoord(); float2 q = outCoord(); dst = float4(p.x, p.y, q.x, q.y); }",
         {"dcl_temps", "mov r", ".xy, v[0]", "ret"}, {}},
        {"call arguments: an image by its index, a written argument copied back",
         "input image4 src;\n"
         "void f(float a, out float b) { b = a * 2.0; }\n"
         "float4 take(image4 i, float2 q) { return sampleNearest(i, q); }\n"
         "void evaluatePixel() { float r; f(outCoord().x, r); dst = take(src, outCoord()) * r; }",
         {"call l0", "mov r", "call l1", "label l0", "ret", "label l1", "sample_nearest", "ret"}, {}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string text = translate(std::string(kHead) + row.body);
        size_t at = 0;
        for (const auto& piece : row.inOrder) {
            const size_t found = text.find(piece, at);
            ASSERT_NE(found, std::string::npos) << "\"" << piece << "\" after " << at << " in\n" << text;
            at = found + piece.size();
        }
        for (const auto& piece : row.absent) EXPECT_EQ(text.find(piece), std::string::npos) << piece << " in\n" << text;
    }
}

// Four-lane code reads a parameter that a loop uses from a temp the program's start fills: the
// plain value, the negated one a subtraction adds; a product with a negated parameter, whose
// sign the JIT may move, keeps reading the parameter.
TEST_F(VdxTranslationTest, ParametersReadInALoopComeFromTempsTheProgramStartFills) {
    const std::string text = translate(std::string(kHead) +
                                       "void evaluatePixel() { float a = outCoord().x; float b = 0.0; float c = 1.0;"
                                       " for (int i = 0; i < 9; i++) { if (i > divisor) break; a = a + amount;"
                                       " b = b - amount; c = c * -amount; } dst = float4(a, b, c, 0.0); }");
    const size_t loop = text.find("\tloop"), end = text.find("endloop");
    ASSERT_NE(loop, std::string::npos) << text;
    ASSERT_NE(end, std::string::npos) << text;
    const std::string before = text.substr(0, loop), body = text.substr(loop, end - loop);
    for (const char* fill : {".x, c[", ".x, -c["}) EXPECT_NE(before.find(fill), std::string::npos) << fill << " in\n" << text;
    EXPECT_EQ(body.find(", c["), std::string::npos) << body;
    EXPECT_EQ(linesWith(body, "-c[").size(), 1u) << body;
    EXPECT_EQ(linesWith(body, "-c[")[0].find("mul"), std::string::npos) << body;
}

TEST_F(VdxTranslationTest, ACallArgumentWrittenByTheCalleeIsCopiedBackAfterTheCall) {
    const std::string text = translate(std::string(kHead) +
                                       "void f(float a, out float b) { b = a * 2.0; }\n"
                                       "void evaluatePixel() { float r; f(outCoord().x, r); dst = float4(r); }");
    const auto calls = linesWith(text, "call l0");
    ASSERT_EQ(calls.size(), 1u);
    // The callee's b is its second argument register; after the call it is moved back.
    const size_t call = text.find("call l0");
    const size_t label = text.find("label l0");
    const std::string between = text.substr(call, label - call);
    EXPECT_NE(between.find("\tmov r"), std::string::npos) << between;
}

TEST_F(VdxTranslationTest, ProgramOrderIsDeclarationsPrologueEntryThenFunctions) {
    const std::string text = translate(std::string(kHead) +
                                       "float twice(float v) { return 2.0 * v; }\n"
                                       "void evaluatePixel() { dst = float4(twice(outCoord().x)); }");
    const size_t output = positionOf(text, "dcl_output"), constants = positionOf(text, "dcl_constantBuffer"),
                 range = positionOf(text, "dcl_indexRange o"), input = positionOf(text, "dcl_input"),
                 temps = positionOf(text, "dcl_temps"), prologue = positionOf(text, ".xy, v[0]"),
                 call = positionOf(text, "call l0"), label = positionOf(text, "label l0");
    for (size_t p : {output, constants, range, input, temps, prologue, call, label}) ASSERT_NE(p, std::string::npos) << text;
    EXPECT_LT(output, constants);
    EXPECT_LT(constants, range);
    EXPECT_LT(range, input);
    EXPECT_LT(input, temps);
    EXPECT_LT(temps, prologue);
    EXPECT_LT(prologue, call);
    EXPECT_LT(call, label);
    EXPECT_EQ(linesWith(text, "ret").size(), 2u);  // one per function
    EXPECT_EQ(linesWith(text, "dcl_sampler").size(), 1u);
}

TEST_F(VdxTranslationTest, PreparationRecordsItsPassesAndLeavesNoPhiFunction) {
    auto kernel = compileKernel(std::string(kHead) + "void evaluatePixel() { dst = float4(amount); }");
    ASSERT_TRUE(kernel);
    auto module = generateKernelModule(kernel, ir::Module::ImagePerPixel);
    EXPECT_EQ(std::string(module->transformationProfile()),
              "SCF INTOSSA OPT(DCE* {APR DCE*}*) PHIREMOVAL OPT(DAE {DSE DCE*}*)");
    auto loops = compileKernel(std::string(kHead) +
                               "void evaluatePixel() { float a = 0.0; for (int i = 0; i < 3; i++) a = a + amount;"
                               " if (a > 1.0) a = 1.0; dst = float4(a); }");
    ASSERT_TRUE(loops);
    auto prepared = generateKernelModule(loops, ir::Module::ImagePerPixel);
    for (const auto& function : prepared->functions()) {
        ir::Function::BasicBlocks blocks;
        function->calculateBasicBlockVector(blocks);
        for (const auto& block : blocks)
            for (const auto& operation : block->operations())
                EXPECT_FALSE(std::dynamic_pointer_cast<ir::PhiFunction>(operation));
    }
}

// Every phi function left after the first stage takes temps of its own that are never given
// back: a function whose phi functions alone need more than the 4096 is refused right there,
// before phi removal and translation, naming the line of the block where they ran out. A nest
// of 100 loops each declaring the next one's counter gives every loop a phi function for each
// counter inside it: some 5,000, run out at the loop of line 64 (one loop a line from line 9).
TEST_F(VdxTranslationTest, PreparationRefusesAsSoonAsThePhiFunctionsNeedMoreThanTheTemps) {
    auto kernel = compileKernel(chaintext::nestedWhileLoopsBody(100, "float4(v)"));
    ASSERT_TRUE(kernel);
    std::shared_ptr<ir::Module> module = ir::FrontEndToIRConverter().generateIRFromParseTree(kernel, ir::Module::ImagePerPixel);
    ASSERT_TRUE(module);
    EXPECT_EQ(fetest::thrownText([&] { prepareModule(module); }),
              "Kernel exceeded D3D10_SB_COMMONSHADER_TEMP_REGISTER_COUNT temp registers (4096) at line 64");
    const std::string profile(module->transformationProfile());
    EXPECT_EQ(profile.find("PHIREMOVAL"), std::string::npos) << profile;
    size_t phis = 0;
    for (const auto& function : module->functions()) {
        ir::Function::BasicBlocks blocks;
        function->calculateBasicBlockVector(blocks);
        for (const auto& block : blocks)
            for (const auto& operation : block->operations())
                if (std::dynamic_pointer_cast<ir::PhiFunction>(operation)) ++phis;
    }
    EXPECT_GT(phis, 4096u);
}


// Modules written as IR text, for opcodes kernel text does not reach.
std::string refusalOfIR(const std::string& body) {
    std::istringstream is("module_2d_per_pixel k transformations end_transformations globals output pixel float-4 dst "
                          "global parameter float amount end_globals functions external_function void evaluatePixel() "
                          "body " + body + " basic_block exit ret : void end_basic_block end_body end_external_function "
                          "end_functions end_module_2d_per_pixel");
    auto module = ir::Module::deserialize(is);
    IR2VdxBackEndCompiler backEnd(module, "k", false);
    try {
        std::unique_ptr<VdxFunction> f(backEnd.compilePerPixelFunction(false, 4));
    } catch (const LocatedException& e) {
        return e.text();
    }
    return "";
}

TEST_F(VdxTranslationTest, DiscardAndABranchOutsideATestAreRefused) {
    EXPECT_EQ(refusalOfIR("basic_block entry discard : void end_basic_block"), "false && \"Unhandled opcode\"");
    EXPECT_EQ(refusalOfIR("basic_block entry c = lt amount, amount : bool branch c, block(exit), block(exit) : void end_basic_block"),
              "false");
    EXPECT_EQ(refusalOfIR("basic_block entry x = add amount, amount : float end_basic_block"), "");
}


TEST_F(VdxTranslationTest, RegionModeArraysAreViewsReadThroughLdRaw) {
    auto kernel = compileKernel("input image4 src;\noutput pixel4 dst;\nparameter float amount;\ndependent float weights[3];\n"
                                "void evaluateDependents() { for (int i = 0; i < 3; i++) weights[i] = amount * float(i); }\n"
                                "region needed(region outputRegion, imageRef inputIndex) { int k = int(amount);"
                                " return outset(outputRegion, float2(weights[k], 0.0)); }\n"
                                "void evaluatePixel() { dst = sampleNearest(src, outCoord()) * weights[1]; }");
    ASSERT_TRUE(kernel);
    auto module = generateKernelModule(kernel, ir::Module::ImagePerFrame);
    IR2VdxBackEndCompiler backEnd(module, kernel->name(), false);
    try {
        std::unique_ptr<VdxFunction> f(backEnd.compilePerFrameFunction(8));
    } catch (const LocatedException&) {
        // the listing is what is checked here
    }
    const std::string text = listing(backEnd.translator());
    EXPECT_NE(text.find("dcl_uav_raw"), std::string::npos) << text;
    const size_t imul = text.find("imul NULL, r");
    ASSERT_NE(imul, std::string::npos) << text;
    EXPECT_NE(text.find("0x10", imul), std::string::npos) << text;  // index times 16 bytes at width 1
    EXPECT_NE(text.find("ld_raw", imul), std::string::npos) << text;
    if (getenv("KDUMP")) printf("%s\n", text.c_str());
}


TEST_F(VdxTranslationTest, ModuleSetUpNumbersImagesInGlobalOrder) {
    std::istringstream is("module_2d_per_pixel k transformations end_transformations globals input image image-4 a "
                          "input image image-4 b "
                          "global parameter float amount end_globals functions external_function void evaluatePixel() "
                          "body basic_block entry x = add amount, amount : float end_basic_block basic_block exit "
                          "ret : void end_basic_block end_body end_external_function end_functions end_module_2d_per_pixel");
    auto module = ir::Module::deserialize(is);
    IR2VdxBackEndCompiler backEnd(module, "k", false);
    std::unique_ptr<VdxFunction> f;
    try {
        f.reset(backEnd.compilePerPixelFunction(false, 4));
    } catch (const LocatedException&) {
    }
    const auto& t = backEnd.translator();
    const std::string text = listing(t);
    EXPECT_EQ(linesWith(text, "dcl_sampler").size(), 1u);
    EXPECT_LT(text.find("dcl_sampler"), text.find("dcl_resource")) << text;
    EXPECT_EQ(linesWith(text, "dcl_resource").size(), 2u);
    ASSERT_TRUE(t.registers().count("_vdx_offset_b"));
    EXPECT_EQ(t.registers().at("_vdx_offset_b").mSecondIndex, 1);  // image b has index 1
    EXPECT_EQ(t.registers().at("_vdx_offset_b").mStartOffset, t.registers().at("_vdx_offset_ImageRefMap").mStartOffset);
    EXPECT_FALSE(t.registers().count("_vdx_DOD_ImageRefMap"));  // region mode only
    EXPECT_EQ(t.registers().at("_inTexCoord").mRegType, 1);
}


// ---- emitters on their own ----------------------------------------------------------------------

std::string textOf(const InstructionVector& records) {
    std::ostringstream os;
    WGFShaderCompiler::PrintShaderAssembly(os, records.data(), static_cast<uint32_t>(records.size()));
    return os.str();
}

ShaderOperand temp(int32_t r, std::vector<int32_t> components) {
    ShaderOperand o = ShaderOperand::makeSourceOperand(0, r);
    o.SetComponentList(components);
    return o;
}

TEST(VdxEmitterTest, OperandKindsAreCheckedPerEmitter) {
    IRtoSM4Instruction t(nullptr);
    const ShaderOperand cb = ShaderOperand::makeTwoIndexOperand(8, 0, 0);
    const ShaderOperand input = ShaderOperand::makeSourceOperand(1, 0);
    ShaderOperand null;
    null.GetOperand().type = 13;
    EXPECT_EQ(thrown([&] { t.emitBinary(vdxOpcode("add"), cb, temp(1, {0}), temp(2, {0}), false); }),
              "(dst.OperandType() == OPERAND_TYPE_TEMP) || (dst.OperandType() == OPERAND_TYPE_UNORDERED_ACCESS_VIEW) || "
              "(dst.OperandType() == OPERAND_TYPE_NULL)");
    EXPECT_EQ(thrown([&] { t.emitBinary(vdxOpcode("add"), temp(0, {0}), null, input, false); }), "");
    EXPECT_EQ(thrown([&] { t.emitUnary(vdxOpcode("exp"), input, temp(1, {0}), false); }), "");
    EXPECT_EQ(thrown([&] { t.emitUnary(vdxOpcode("exp"), cb, temp(1, {0}), false); }), "");
    EXPECT_EQ(thrown([&] { t.emitTernary(vdxOpcode("mad"), input, temp(1, {0}), temp(1, {0}), temp(1, {0})); }),
              "dst.OperandType() == OPERAND_TYPE_TEMP");
}

TEST(VdxEmitterTest, SincosWritesTwoDestinations) {
    IRtoSM4Instruction t(nullptr);
    t.emitBinary(79, temp(0, {0, 1}), temp(1, {0, 1}), temp(2, {0, 1}), false);
    EXPECT_EQ(textOf(t.stream(0)), "\tsincos r0.xy, r1.xy, r2\n");
}

TEST(VdxEmitterTest, LengthChecksItsComponentsAndFillsTheDestination) {
    IRtoSM4Instruction t(nullptr);
    auto float3 = VectorType::create(AtomicType::Float, 3);
    auto float4 = VectorType::create(AtomicType::Float, 4);
    EXPECT_EQ(thrown([&] { t.emitLength(float3, temp(0, {0}), temp(1, {0, 1})); }),
              "opdSrc.GetSwizzleIndices().size() == 3");
    t.emitLength(float4, temp(0, {0, 1, 2, 3}), temp(1, {0, 1, 2, 3}));
    const std::string text = textOf(t.stream(0));
    EXPECT_NE(text.find("dp4 r0, r1, r1"), std::string::npos) << text;
    EXPECT_NE(text.find("sqrt r0, r0.x"), std::string::npos) << text;
}

TEST(VdxEmitterTest, ReduceMovesOnlyWhenTheSourceIsNotAlreadyX) {
    IRtoSM4Instruction t(nullptr);
    ShaderOperand dst = temp(0, {0});
    t.emitReduce(vdxOpcode("or"), dst, temp(0, {0}));
    EXPECT_TRUE(t.stream(0).empty());
    t.emitReduce(vdxOpcode("and"), dst, temp(3, {0, 1, 2, 3}));
    EXPECT_EQ(textOf(t.stream(0)),
              "\tmov r0.x, r3.x\n\tand r0.x, r0.x, r3.y\n\tand r0.x, r0.x, r3.z\n\tand r0.x, r0.x, r3.w\n");
    std::vector<ShaderOperand> none;
    EXPECT_EQ(thrown([&] { t.emitReturnValue(nullptr, none, 2); }), "false && \"Invalid arguments to ret\"");
}

TEST(VdxEmitterTest, DeclarationsOfInputsAndConstantBuffers) {
    IRtoSM4Instruction t(nullptr);
    t.declareRegisters(3, true);
    t.allocateConstantBuffer(1);
    t.allocateConstantBuffer(4);
    t.declareConstantBuffers();
    const std::string text = textOf(t.declarations());
    EXPECT_EQ(linesWith(text, "dcl_input").size(), 3u) << text;
    EXPECT_NE(text.find("dcl_input v[2]"), std::string::npos) << text;
    EXPECT_NE(text.find("c[0][1]"), std::string::npos) << text;
    EXPECT_NE(text.find("c[1][4]"), std::string::npos) << text;
}

// ---- register limits --------------------------------------------------------------------------


TEST(VdxTranslatorLimitsTest, RegistersRunOutWhereTheirLimitsSay) {
    IRtoSM4Instruction t(nullptr);
    EXPECT_EQ(t.allocateTemps(4095), 0u);
    EXPECT_EQ(t.allocateTemps(3), 4095u);  // a block starting at 4095 is accepted
    EXPECT_EQ(thrown([&] { t.allocateTemps(1); }),
              "Kernel exceeded D3D10_SB_COMMONSHADER_TEMP_REGISTER_COUNT temp registers");

    t.reset(true);
    for (int i = 0; i < 32; ++i) t.allocateInputs(1);
    EXPECT_EQ(thrown([&] { t.allocateInputs(1); }),
              "Kernel exceeded VORDA_GS_INPUT_REGISTER_VERTICES_POWER_OF_TWO input registers");

    t.reset(true);
    for (int i = 0; i < 128; ++i) t.allocateConstantBuffer(1);
    EXPECT_EQ(thrown([&] { t.allocateConstantBuffer(7); }),
              "Kernel exceeded D3D10_SB_COMMONSHADER_CONSTANT_BUFFER_SLOT_COUNT constant buffer slots");
    EXPECT_EQ(t.constantBufferSizes().back(), 7);  // recorded before the refusal

    t.reset(true);
    t.allocateTemps(96);
    EXPECT_EQ(t.allocateIndexableTemp(4000), 0u);  // temps and arrays reach exactly 4096
    EXPECT_EQ(thrown([&] { t.reset(true); t.allocateTemps(96); t.allocateIndexableTemp(4001); }),
              "Array caused kernel to exceed VORDA_COMMONSHADER_TEMP_REGISTER_COUNT temp registers");
}

TEST(VdxTranslatorLimitsTest, ARegisterRecordOfFiveRegistersMustBeAnArray) {
    EXPECT_EQ(thrown([] { RegInfo(0, 0, 5, TType(EbtFloat, EvqLocal, 4), 0, false); }), "(mNumReg <= 4) || type.isArray()");
    TType array(EbtFloat, EvqLocal, 4, true);
    array.setArraySize(3);
    EXPECT_EQ(thrown([&] { RegInfo(0, 0, 12, array, 0, false); }), "");
}

TEST(VdxTranslatorNamesTest, KernelFunctionNamesAndReservedNames) {
    for (const char* n : {"evaluatePixel", "evaluateDependents", "generated", "needed", "changed"})
        EXPECT_TRUE(IRtoSM4Instruction::isKernelFunctionName(n)) << n;
    for (const char* n : {"evaluatepixel", "twice", ""}) EXPECT_FALSE(IRtoSM4Instruction::isKernelFunctionName(n)) << n;
    EXPECT_EQ(IRtoSM4Instruction::vdxOffsetName("src"), "_vdx_offset_src");
    EXPECT_EQ(IRtoSM4Instruction::vdxAsInputName("d"), "_vdx_AsInput_d");
    EXPECT_EQ(IRtoSM4Instruction::glintworkType(TType(EbtInt, EvqLocal, 3)).basicType(), GlintworkType::Int3);
    EXPECT_EQ(IRtoSM4Instruction::glintworkType(TType(EbtFloat, EvqLocal, 3, true)).basicType(), GlintworkType::Float3x3);
    EXPECT_EQ(IRtoSM4Instruction::glintworkType(TType(EbtRegion, EvqLocal, 1)).basicType(), GlintworkType::Region);
    EXPECT_EQ(thrown([] { IRtoSM4Instruction::glintworkType(TType(EbtInt, EvqLocal, 2, true)); }),
              "bt == Qor::Kernforge::EbtFloat");
}

}  // namespace
}  // namespace Qor::Kernforge
