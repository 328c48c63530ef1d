// Shader-assembly text: instruction and operand texts, the indentation of listings and dump
// files, the dump file's header, path and safe opening, and the dump of a real compile.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <sstream>

#include "framework/kernforge/jit/core/CShaderCompiler.h"
#include "framework/kernforge/jit/core/Compiler.h"
#include "framework/kernforge/jit/core/ShaderDump.h"
#include "framework/kernforge/jit/core/tests/PassTestSupport.h"
#include "framework/kernforge/jit/core/tests/RecordingCodeGenerator.h"
#include "framework/kernforge/jit/runtime/CCodeContainer.h"
#include "platform/testsupport/TempDir.h"

using namespace WGFShaderCompiler;
using namespace jittest;
using suite::test::readFile;
using suite::test::TempDir;

namespace {

std::string Text(const DovrShaderInstruction& ins) {
    std::string s;
    FormatInstruction(s, ins);
    return s;
}

// The instruction is taken by value, so the caller's copy is untouched. Words left out are written
// as 0 and do not keep an earlier value.
DovrShaderInstruction With(DovrShaderInstruction ins, uint32_t w0, uint32_t w1 = 0, uint32_t w2 = 0) {
    ins.declWord0 = w0;
    ins.declWord1 = w1;
    ins.declWord2 = w2;
    return ins;
}

// Builds an element of an indexable array: index 0 is the array number, and index 1 is the
// immediate plus r1.x. With INDEX_RELATIVE the cases expect the register alone, as in x1[r1.x].
ShaderOperand Relative(int32_t type, int32_t array, uint32_t representation, int32_t immediate) {
    ShaderOperand o = Reg(type, array, kMaskX);
    o.indexDimension = 2;
    o.indexRepresentation[1] = representation;
    o.index[1].immediate = immediate;
    o.index[1].relativeType = OPERAND_TYPE_TEMP;
    o.index[1].relativeRegister = 1;
    o.index[1].relativeComponent = 0;
    return o;
}

// declWord1 holds the payload length in bytes, so {0, 2} gives 8. It is set before SetCustomData,
// which receives only a pointer and no length.
DovrShaderInstruction Custom(int32_t opcode, uint32_t w0, const std::vector<uint32_t>& words) {
    DovrShaderInstruction ins(opcode);
    ins.declWord0 = w0;
    ins.declWord1 = static_cast<uint32_t>(words.size() * 4);
    ins.SetCustomData(words.data());
    return ins;
}

// Copying the bytes reads the bit pattern as a float without breaking the aliasing rules that a
// pointer cast would.
float Bits(uint32_t b) {
    float f;
    std::memcpy(&f, &b, sizeof f);
    return f;
}

TEST(ShaderAssemblyText, Instructions) {
    // A componentCount of 2 stands for four components here: the expected text has four values,
    // with the untouched middle ones printed as 0x0.
    ShaderOperand v4 = Imm(0);
    v4.componentCount = 2;
    v4.imm32[0] = 0x3f800000;
    v4.imm32[3] = 0x3f800000;
    ShaderOperand half;
    half.type = OPERAND_TYPE_IMMEDIATE64;
    half.componentCount = 1;
    const double h = 0.5;
    std::memcpy(&half.imm64[0], &h, sizeof h);
    ShaderOperand negated = TmpC(1, 2);
    negated.modifierKind = 1;
    negated.modifier = MODIFIER_NEG;
    ShaderOperand absolute = Swz(OPERAND_TYPE_TEMP, 2, 0, 1, 2, 3);
    absolute.modifierKind = 1;
    absolute.modifier = MODIFIER_ABS;
    // The modifier is still ABS, but modifierKind 0 switches it off, so this operand prints as
    // plain r2 beside abs(r2) in the same instruction.
    ShaderOperand notInForce = absolute;
    notInForce.modifierKind = 0;
    ShaderOperand sampler = Label(2, OPERAND_TYPE_SAMPLER);
    // The marker changes only the spelling, from s2 to s[2].
    ShaderOperand bracketed = sampler;
    bracketed.index[0].bracketMarker = 1;
    ShaderOperand cb = Reg(OPERAND_TYPE_CONSTANT_BUFFER, 1);
    cb.indexDimension = 2;
    cb.index[1].immediate = 4;
    // The marker on the first index gives c[1][4]. The swizzle 1, 1, 2, 3 then prints as .yyzw;
    // the identity swizzle of r1 in the first case prints nothing.
    cb.index[0].bracketMarker = 1;
    cb.selectionMode = SELECTION_MODE_SWIZZLE;
    cb.swizzle[0] = 1; cb.swizzle[1] = 1; cb.swizzle[2] = 2; cb.swizzle[3] = 3;
    // This register is expected without an index or a component mask.
    ShaderOperand flattened = Reg(OPERAND_TYPE_INPUT_THREAD_ID_IN_GROUP_FLATTENED, 0);
    DovrShaderInstruction offsets = Ins(OPCODE_SAMPLE_L, {Tmp(0, kMaskAll), TmpC(1, 0)});
    // The third offset is left alone and still prints, as 0, in the aoffimmi suffix.
    offsets.texelOffset[0] = 1;
    offsets.texelOffset[1] = -2;
    DovrShaderInstruction saturated = Ins(OPCODE_MOV, {Tmp(0), negated});
    saturated.saturate = 1;
    // The word is a count, not an end: three registers from o[2] end at 2 + 3 - 1 = 4, hence o[4].
    DovrShaderInstruction range = With(Ins(93, {Reg(OPERAND_TYPE_OUTPUT, 2)}), 3);
    DovrShaderInstruction structured = Ins(OPCODE_DCL_TGSM_STRUCTURED, {Label(0, OPERAND_TYPE_THREAD_GROUP_SHARED_MEMORY)});
    structured.structWord0 = 16;
    structured.structWord1 = 64;

    struct Case {
        DovrShaderInstruction ins;
        const char* text;
    };
    // Some spellings are easy to break. A negative relative offset prints without spaces (r1.x-2),
    // a positive one with them (r1.x + 4). Two global flags are joined by a bar, and no flags
    // leave a trailing space. Constant buffer data prints in rows of four words: eight words make
    // two rows, while three words make no full row and print as empty braces.
    const Case cases[] = {
        {Ins(OPCODE_MOV, {Reg(OPERAND_TYPE_OUTPUT, 0), Swz(OPERAND_TYPE_TEMP, 1, 0, 1, 2, 3)}), "mov o[0], r1"},
        {Ins(97, {Reg(OPERAND_TYPE_INPUT, 0)}), "dcl_input v[0].xyzw"},
        {Ins(97, {flattened}), "dcl_input vThreadIDInGroupFlattened"},
        {Ins(OPCODE_MOV, {Tmp(0, kMaskAll), v4}), "mov r0, vec4(0x3f800000,0x0,0x0,0x3f800000)"},
        {Ins(OPCODE_MOV, {Tmp(0, kMaskX | kMaskY), half}), "mov r0.xy, 0.5l"},
        {Ins(OPCODE_MOV, {Tmp(3), Imm(0xFFFFFFFFu)}), "mov r3.x, 0xffffffff"},
        {saturated, "mov_sat r0.x, -r1.z"},
        {Ins(OPCODE_ADD, {Tmp(0, kMaskW), absolute, notInForce}), "add r0.w, abs(r2), r2"},
        {Ins(OPCODE_MOV, {Relative(OPERAND_TYPE_INDEXABLE_TEMP, 0, INDEX_IMMEDIATE32_PLUS_RELATIVE, -2), Relative(OPERAND_TYPE_INDEXABLE_TEMP, 0, INDEX_IMMEDIATE32_PLUS_RELATIVE, 4)}),
         "mov x0[r1.x-2].x, x0[r1.x + 4].x"},
        {Ins(OPCODE_MOV, {Tmp(0), Relative(OPERAND_TYPE_INDEXABLE_TEMP, 1, INDEX_RELATIVE, 0)}), "mov r0.x, x1[r1.x].x"},
        {Ins(OPCODE_SAMPLE, {Tmp(0, kMaskAll), TmpC(1, 0), Label(3, OPERAND_TYPE_RESOURCE), sampler}), "sample r0, r1.x, t3, s2"},
        {Ins(OPCODE_MOV, {Tmp(0, kMaskAll), cb}), "mov r0, c[1][4].yyzw"},
        {Ins(OPCODE_SAMPLE, {Tmp(0, kMaskAll), TmpC(1, 0), Label(3, OPERAND_TYPE_RESOURCE), bracketed}), "sample r0, r1.x, t3, s[2]"},
        {offsets, "sample_l_aoffimmi(1, -2, 0) r0, r1.x"},
        {Tested(OPCODE_BREAKC, {TmpC(4, 3)}, 1), "breakc_nz r4.w"},
        {Tested(OPCODE_IF, {TmpC(4, 3)}, 0), "if_z r4.w"},
        {Ins(OPCODE_CALL, {Label(7)}), "call l7"},
        {With(Ins(OPCODE_SYNC), 0x01010101u), "sync_uglobal_ugroup_g_t"},
        {With(Ins(OPCODE_SYNC), 0x00000100u), "sync_g"},
        {With(Ins(61, {Tmp(0, kMaskAll)}), 2), "resinfo_uint r0"},
        {Ins(300), "Illegal Op Code: 300"},
        {With(Ins(OPCODE_DCL_TEMPS), 4), "dcl_temps 4"},
        {With(Ins(OPCODE_DCL_INDEXABLE_TEMP), 0, 8), "dcl_indexableTemp x0[8]"},
        {With(Ins(OPCODE_DCL_GLOBAL_FLAGS), 0), "dcl_globalFlags "},
        {With(Ins(OPCODE_DCL_GLOBAL_FLAGS), 0x3000), "dcl_globalFlags enableDoublePrecisionFloatOps | forceEarlyDepthStencil"},
        {With(Ins(OPCODE_DCL_RESOURCE, {Label(0, OPERAND_TYPE_RESOURCE)}), 3, 5), "dcl_resource t0, Texture2D, float"},
        // Values outside a name table print as their numbers.
        {With(Ins(OPCODE_DCL_RESOURCE, {Label(0, OPERAND_TYPE_RESOURCE)}), 99, 7), "dcl_resource t0, 99, 7"},
        {range, "dcl_indexRange o[2], o[4]"},
        {With(Ins(OPCODE_DCL_THREAD_GROUP), 8, 4, 1), "dcl_thread_group 8, 4, 1"},
        {With(Ins(OPCODE_DCL_HS_MAX_TESSFACTOR), 0x42800000u), "dcl_hs_max_tessfactor 64"},
        {structured, "dcl_tgsm_structured g0, 16, 64"},
        {Custom(OPCODE_DCL_FUNCTION_TABLE, 0, {0, 2}), "dcl_function_table = {fb0, fb2}"},
        {Custom(OPCODE_DCL_INTERFACE, 0, {4}), "dcl_interface = {ft4}"},
        {Custom(OPCODE_CUSTOMDATA, 3, {1, 2, 3}), "dcl_immediateConstantBuffer {}"},
        {Custom(OPCODE_CUSTOMDATA, 3, {0x3f800000, 0, 0, 0, 0, 0, 0, 0}),
         "dcl_immediateConstantBuffer {{0x3f800000 , 0x0 , 0x0 , 0x0} , {0x0 , 0x0 , 0x0 , 0x0}}"},
    };
    for (const Case& c : cases) EXPECT_EQ(Text(c.ins), c.text);
    // Ties the raw word in the dcl_hs_max_tessfactor case to the 64 in its expected text.
    EXPECT_EQ(Bits(0x42800000u), 64.0f);
}

// dcl_temps; mov; if; mov; else; mov; endif; ret; label; mov; ret; ret; a phase; ret.
Program Listed() {
    // The order exercises each indentation change: an if/else nest, a "ret" that closes the main
    // code, a label that opens a new body, a second "ret" in a row and finally a phase.
    return {With(Ins(OPCODE_DCL_TEMPS), 2), Ins(OPCODE_MOV, {Tmp(0), TmpC(1)}),
            Tested(OPCODE_IF, {TmpC(0)}, 1), Ins(OPCODE_MOV, {Tmp(0), TmpC(1)}), Ins(OPCODE_ELSE),
            Ins(OPCODE_MOV, {Tmp(1), TmpC(0)}), Ins(OPCODE_ENDIF), Ins(OPCODE_RET), LabelIns(0),
            Ins(OPCODE_MOV, {Tmp(1), TmpC(0)}), Ins(OPCODE_RET), Ins(OPCODE_RET),
            Ins(OPCODE_HS_FORK_PHASE), Ins(OPCODE_RET)};
}

// Covers the first thirteen of the fourteen instructions. The last "ret" is left out because the
// stream listing and the dump file indent it differently, so each test appends its own form.
const char kListedLines[] =
    "\tdcl_temps 2\n"
    "\tmov r0.x, r1.x\n"
    "\tif_nz r0.x\n"
    "\t\tmov r0.x, r1.x\n"
    "\telse\n"
    "\t\tmov r1.x, r0.x\n"
    "\tendif\n"
    "ret\n"
    "label l0\n"
    "\tmov r1.x, r0.x\n"
    "ret\n"
    "ret\n"
    "hs_fork_phase\n";

TEST(ShaderAssemblyText, StreamListing) {
    const Program p = Listed();
    std::ostringstream out;
    // The return value is the number of instructions given, here 14.
    EXPECT_EQ(PrintShaderAssembly(out, p.data(), static_cast<uint32_t>(p.size())), p.size());
    // The phase does not re-arm "ret" in a listing: its "ret" stays one level in.
    EXPECT_EQ(out.str(), std::string(kListedLines) + "\tret\n");
    std::ostringstream empty;
    // A null array is accepted together with a count of 0, and nothing is written.
    EXPECT_EQ(PrintShaderAssembly(empty, nullptr, 0), 0u);
    EXPECT_EQ(empty.str(), "");
}

TEST(ShaderAssemblyDump, FileHeaderPathAndLines) {
    TempDir dir("jit-dump");
    const Program p = Listed();
    // The fields are code type, vector width and CPU level; the header prints them as mode, CPU
    // and then size.
    const CodeLayout soa{CODE_TYPE_SOA, 4, CPU_LEVEL_SSE41};
    // The file name is the prefix, the number and the extension of the shader type: "Shader_" + 12
    // + ".xsa".
    const std::string path = DumpShaderAssembly(p.data(), static_cast<uint32_t>(p.size()),
                                                SHADER_TYPE_CUSTOM, soa, 12, "Shader_", dir.path().string());
    EXPECT_EQ(path, dir.path().string() + "/Shader_12.xsa");
    // In the file a phase re-arms "ret", which goes to the margin.
    EXPECT_EQ(readFile(path), std::string("//(Compiler mode: SOA, CPU Arch: SSE4, Transposed Size: 4)\n\nxs_5_0\n") +
                                  kListedLines + "ret\n");

    // An empty list; words outside the header tables write nothing; a type outside 0-7 has
    // neither extension nor profile line.
    const std::string bare = DumpShaderAssembly(nullptr, 0, 9, CodeLayout{3, 2, 7}, 5, "K", dir.path().string());
    EXPECT_EQ(bare, dir.path().string() + "/K5");
    EXPECT_EQ(readFile(bare), "//(Compiler mode: , CPU Arch: , Transposed Size: )\n\n");
    const std::string pixel = DumpShaderAssembly(nullptr, 0, SHADER_TYPE_PIXEL, CodeLayout{0, 1, 1}, 6, "K", dir.path().string());
    EXPECT_EQ(readFile(pixel), "//(Compiler mode: Scalar, CPU Arch: SSE2, Transposed Size: 1)\n\nps_4_0\n");
}

TEST(ShaderAssemblyDump, StaysInsideTheDumpDirectory) {
    TempDir root("jit-dump-root");
    // The dump directory sits one level below the temporary root, so a name such as "../x" that
    // escaped would land in the root, where the count below would find it.
    const std::filesystem::path dir = root / "dumps";
    std::filesystem::create_directory(dir);
    const CodeLayout layout{CODE_TYPE_SOA, 4, CPU_LEVEL_SSE2};
    // The explicit length 3 keeps the null character inside the name; built from the literal
    // alone, the string would end after "n".
    for (const std::string& name : {std::string("../x"), std::string("a/b"), std::string("n\0m", 3), std::string("..")}) {
        const std::string path = DumpShaderAssembly(nullptr, 0, SHADER_TYPE_CUSTOM, layout, 3, name, dir.string());
        EXPECT_EQ(std::filesystem::path(path).parent_path(), dir) << path;
        EXPECT_TRUE(std::filesystem::is_regular_file(path)) << path;
    }
    // Both dots and the slash each become an underscore, so "../x" turns into "___x" before the
    // number 3 is added.
    EXPECT_EQ(std::filesystem::path(DumpShaderAssembly(nullptr, 0, 7, layout, 3, "../x", dir.string())).filename(),
              "___x3.xsa");
    // Only the dump directory holds files.
    size_t outside = 0;
    // The comparison adds 1 for each entry of the root other than the dump directory. This has to
    // run before the link target is created, as that file lies in the root too.
    for (const auto& e : std::filesystem::directory_iterator(root.path())) outside += e.path() != dir;
    EXPECT_EQ(outside, 0u);

    // A link at the dump's path is not followed: the compile's dump fails and the link's
    // target keeps its contents.
    const std::filesystem::path target = root / "target";
    suite::test::writeFile(target, "keep");
    // The link must carry exactly the name the dump will choose, prefix "L" plus number 1 plus
    // ".xsa", or the call below would simply create a new file.
    std::filesystem::create_symlink(target, dir / "L1.xsa");
    EXPECT_THROW(DumpShaderAssembly(nullptr, 0, SHADER_TYPE_CUSTOM, layout, 1, "L", dir.string()), std::exception);
    EXPECT_EQ(readFile(target), "keep");
}

TEST(ShaderAssemblyDump, CompileWritesTheDumpAndNamesItInTheContainer) {
    TempDir dir("jit-dump-compile");
    const FeignedCpu cpu = Sse41Cpu();
    // The compile asks for SSE4.1, so a feigned CPU stands in for the host's for as long as this
    // object lives.
    ScopedCpuProbe probe(cpu);
    CShaderCompiler compiler(nullptr, nullptr);
    compiler.SetCodeGeneratorFactory(RecordingFactory());
    compiler.SetDump(1, dir.path().string().c_str());
    std::unique_ptr<CCodeContainer> container(CreateCodeContainer());
    CompileOptions options;
    options.SetVectorWidth(4);
    options.SetCpuLevel(CPU_LEVEL_SSE41);
    options.SetCodeType(CODE_TYPE_SOA);
    // The program deliberately has no final "ret", so the dump shows whether the text was taken
    // from the caller's instructions or from a list the compiler had already changed.
    const Program p = {With(Ins(OPCODE_DCL_TEMPS), 1), Ins(OPCODE_MOV, {Tmp(0), TmpC(0)})};
    ASSERT_EQ(RunReportingFailures([&] {
                  compiler.Compile(container.get(), p.data(), static_cast<uint32_t>(p.size()), SHADER_TYPE_CUSTOM, &options);
              }),
              0);
    // The number in the file name is the container's serial number, so the expected path is built
    // from the container itself.
    const std::string path =
        dir.path().string() + "/Shader_" + std::to_string(container->GetSerialNumber()) + ".xsa";
    // The container's name has ".inputs" added to it; the assembly text is in the file without
    // that suffix.
    EXPECT_EQ(container->GetDumpFileName(), path + ".inputs");
    // The program as the caller gave it: declarations kept, no "ret" added.
    EXPECT_EQ(readFile(path), "//(Compiler mode: SOA, CPU Arch: SSE4, Transposed Size: 4)\n\nxs_5_0\n"
                              "\tdcl_temps 1\n\tmov r0.x, r0.x\n");

    // A dump that cannot be opened abandons the compile with -3.
    compiler.SetDump(1, (dir / "missing").string().c_str());
    // The "missing" directory was never created. SetDump takes the path without a check that shows
    // here, and the failure appears as the result of the compile.
    EXPECT_EQ(RunReportingFailures([&] {
                  compiler.Compile(container.get(), p.data(), static_cast<uint32_t>(p.size()), SHADER_TYPE_CUSTOM, &options);
              }),
              -3);
}

}  // namespace
