// The IR text writers: whole modules, functions with aligned arguments, external functions and
// declarations, blocks, instruction and phi lines, the decorations the context asks for, and
// the values that cannot be written.
#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>

#include "framework/kernforge/qorir/Argument.h"
#include "framework/kernforge/qorir/ConstantAtomicValue.h"
#include "framework/kernforge/qorir/ConstantVectorValue.h"
#include "framework/kernforge/qorir/DeadValue.h"
#include "framework/kernforge/qorir/IfBlock.h"
#include "framework/kernforge/qorir/LoopBlock.h"
#include "framework/kernforge/qorir/PhiFunction.h"
#include "framework/kernforge/qorir/SelectionBlock.h"
#include "framework/kernforge/qorir/UnresolvedValue.h"
#include "framework/kernforge/qorir/VariableValue.h"
#include "framework/kernforge/qorir/tests/IRTestSupport.h"
#include "framework/kernforge/utils/SerializationContext.h"

namespace Qor::Kernforge::ir {
namespace {

using test::failureOf;
using test::SmallFunction;
using test::textOf;

class Writer : public test::IRTest {};

// Builds the indentation of continuation lines from a computed width, so the expected text follows
// the length of the header.
std::string spaces(std::size_t n) { return std::string(n, ' '); }

// Writes through a context owned by the caller, so flags set between calls take effect and stay
// set. Tests that need no flags use textOf.
template <typename T>
std::string withContext(const T& object, const std::shared_ptr<SerializationContext>& context) {
    std::ostringstream os;
    object.serialize(os, context);
    return os.str();
}

TEST_F(Writer, EmptyModule) {
    auto module = Module::create(Module::ImagePerPixel, "k");
    // The transformations, globals and functions sections are written even when empty. Metadata
    // and function declarations are missing here and appear only once the module has some, as the
    // next test shows.
    EXPECT_EQ(textOf(*module),
              "module_2d_per_pixel k\n"
              "\n"
              "\n"
              "    transformations\n"
              "\n"
              "    end_transformations\n"
              "\n"
              "    globals\n"
              "    end_globals\n"
              "\n"
              "    functions\n"
              "    end_functions\n"
              "\n"
              "end_module_2d_per_pixel\n"
              "\n");
    // The cast produces a kind for which the writer has no tags, and this must be noticed before
    // the first character goes out.
    auto unnamed = Module::create(static_cast<Module::Type>(6), "u");
    std::ostringstream os;
    EXPECT_EQ(failureOf([&] { os << *unnamed; }), "false");
    EXPECT_EQ(os.str(), "") << "nothing is written before the kind is known to have tags";
}

TEST_F(Writer, WholeModule) {
    auto module = Module::create(Module::ImagePerPixel, "k");
    // The constant needs an existing module as its container, so the metadata is attached after
    // the module has been created.
    module->setMetadata({MetadataEntry("version", ConstantAtomicValue::createIntConstant(2, module))});
    IRTestAccess::addTransformation(*module, "SCF");
    auto amount = VariableValue::createGlobal(
        "amount", -1, makeFloatType(), EvqGlobalParameter, VariableValue::Read, module,
        {MetadataEntry("minValue", ConstantAtomicValue::createFloatConstant(0.f, module))});
    auto dst = VariableValue::createGlobal("dst", -1, makeFloat4Type(), EvqGlobalOutputPixel, VariableValue::Write,
                                           module, {});
    // Globals have to be added explicitly, and they are written in the order of these calls:
    // amount, then dst.
    module->addGlobal(amount);
    module->addGlobal(dst);
    // The returned handle is dropped on purpose: creating the declaration already registers it
    // with the module, which is how it reaches the function_declarations section.
    Function::createDeclaration("blur", makeFloatType(), Function::TypeList{makeImage4Type(), makeFloat2Type()},
                                Function::NameList{"src", "at"},
                                Function::QualifierList{EvqFunctionParameterIn, EvqFunctionParameterIn}, module, false);
    auto f = Function::create("evaluatePixel", makeVoidType(), Function::TypeList{makeFloat2Type()},
                              Function::NameList{"coord"}, Function::QualifierList{EvqFunctionParameterIn}, module,
                              false);
    // The multi-block only groups its children. It has no tags or indentation of its own, so entry
    // appears directly below body in the expected text.
    auto body = MultiBlock::create(f);
    auto entry = BasicBlock::create("entry", f);
    body->addSubordinateBlock(entry);
    f->setBody(body);
    auto half = ConstantVectorValue::create(
        VectorValue::create(AtomicValues{AtomicValue::createFloat(1.f), AtomicValue::createFloat(0.5f)}), module);
    // The builder appends to the given block, so the order of these two calls is the order of the
    // written lines.
    InstructionBuilder::createBinary(Instruction::Add, makeFloat2Type(), f->arguments()[0], half, "x", entry);
    // The name r does not show up in the output, because a void instruction is written without an
    // identifier.
    InstructionBuilder::createNAry(Instruction::Return, makeVoidType(), {}, "r", entry);

    // Kept separate since its length sets the column of the second parameter: 8 blanks of nesting
    // plus 32 characters of header put it after 40 blanks, right below the first one.
    const std::string blurHeader = "function_declaration float blur(";
    // Each level of nesting adds four blanks. A global with metadata gets its own nested section,
    // while dst, which has none, stays on one line. Whole floats are written without a decimal
    // point, so 0.f reads 0 and 1.f reads 1.
    const std::string expected =
        "module_2d_per_pixel k\n"
        "\n"
        "    metadata\n"
        "        version const(int, 2)\n"
        "    end_metadata\n"
        "\n"
        "    transformations\n"
        "        SCF\n"
        "    end_transformations\n"
        "\n"
        "    globals\n"
        "        global parameter float amount\n"
        "            metadata\n"
        "                minValue const(float, 0)\n"
        "            end_metadata\n"
        "        output pixel float-4 dst\n"
        "    end_globals\n"
        "\n"
        "    function_declarations\n"
        "        " + blurHeader + "in image-4 src,\n" +
        spaces(8 + blurHeader.size()) + "in float-2 at)\n"
        "        end_function_declaration\n"
        "    end_function_declarations\n"
        "\n"
        "    functions\n"
        "        external_function void evaluatePixel(in float-2 coord)\n"
        "            body\n"
        "                basic_block entry\n"
        "                    x = add coord, const(float-2, (1, 0.5)) : float-2\n"
        "                    ret : void\n"
        "                end_basic_block\n"
        "            end_body\n"
        "        end_external_function\n"
        "    end_functions\n"
        "\n"
        "end_module_2d_per_pixel\n"
        "\n";
    EXPECT_EQ(textOf(*module), expected);

    // A caller's own context: flag 4 writes scopes.
    auto scoped = SerializationContext::create();
    // With this flag both the global and the instruction operands gain their scope, k:: for the
    // module and evaluatePixel:: for the function. The default text above leaves it out.
    scoped->setFlag(4, true);
    const std::string text = withContext(*module, scoped);
    EXPECT_NE(text.find("        output pixel float-4 k::dst\n"), std::string::npos);
    EXPECT_NE(text.find("evaluatePixel::x = add evaluatePixel::coord"), std::string::npos);
    EXPECT_TRUE(scoped->isFlagSet(4)) << "the writer's frames are popped again";
}

TEST_F(Writer, FunctionsOnTheirOwn) {
    SmallFunction f;
    // Without parameters the closing parenthesis follows at once. A function's text ends without a
    // line break, unlike that of an instruction or a structured block.
    auto declaration = Function::createDeclaration("evaluatePixel", makeVoidType(), Function::TypeList{},
                                                   Function::NameList{}, Function::QualifierList{}, f.module, false);
    EXPECT_EQ(textOf(*declaration), "function_declaration void evaluatePixel()\nend_function_declaration")
        << "without a body an entry point is a declaration";
    auto helper = Function::create("helper", makeFloat3x3Type(), Function::TypeList{makeIntType(), makeBool2Type()},
                                   Function::NameList{"n", "mask"},
                                   Function::QualifierList{EvqFunctionParameterOut, EvqFunctionParameterInOut},
                                   f.module, false);
    // A single basic block can be the body directly; no multi-block is needed around it.
    helper->setBody(BasicBlock::create("only", helper));
    // The second parameter is aligned below the first: the header up to and including the
    // parenthesis is 26 characters long, so 26 blanks precede inout.
    EXPECT_EQ(textOf(*helper),
              "function float-3-3 helper(out int n,\n"
              "                          inout bool-2 mask)\n"
              "    body\n"
              "        basic_block only\n"
              "        end_basic_block\n"
              "    end_body\n"
              "end_function");
}

TEST_F(Writer, InstructionLinesAndDecorations) {
    SmallFunction f;
    auto a = VariableValue::createArgumentOrLocal("a", -1, makeFloatType(), VariableValue::Read, f.function);
    // The finished identifier sets version 3, written as x-3. The variable a was made without a
    // version and is written bare.
    auto x = InstructionBuilder::createNAry(Instruction::Add, makeFloatType(), {a, a},
                                            IRTestAccess::identifier("f", "x", 3), f.entry);
    // Three separate users give uses(3) and three names for usedBy. Their version is 0, which is
    // written, as in u-0; only -1 is left out.
    for (const char* user : {"u", "v", "w"})
        InstructionBuilder::createUnary(Instruction::Negate, makeFloatType(), x, IRTestAccess::identifier("f", user, 0),
                                        f.entry);
    auto ret = InstructionBuilder::createNAry(Instruction::Return, makeVoidType(), {}, "r", f.entry);
    // Fills the use lists of the whole function, from which the uses and usedBy texts below are
    // written.
    f.function->calculateUses();
    x->setRange(FloatRange(0.f, 2.f));

    EXPECT_EQ(textOf(*x), "x-3 = add a, a : float\n");
    EXPECT_EQ(textOf(*ret), "ret : void\n") << "no identifier and no blank without operands";
    auto context = SerializationContext::create();
    // Flags add up on this one context: 8 writes the number of uses, 64 the users and 32 the
    // range. The marker !! separates these additions from the instruction itself. On the void
    // line, flag 8 adds nothing.
    context->setFlag(8, true);
    EXPECT_EQ(withContext(*x, context), "x-3 = add a, a : float !! uses(3)\n");
    EXPECT_EQ(withContext(*ret, context), "ret : void\n");
    context->setFlag(64, true);
    EXPECT_EQ(withContext(*x, context), "x-3 = add a, a : float !! uses(3) usedBy(u-0, v-0, w-0)\n");
    context->setFlag(32, true);
    EXPECT_EQ(withContext(*x, context), "x-3 = add a, a : float !! uses(3) usedBy(u-0, v-0, w-0) [0 .. 2]\n");
    // Clears two flags in one call, 8 | 32 = 40, and leaves 64 set.
    context->setFlag(8 | 32, false);
    EXPECT_EQ(withContext(*ret, context), "ret : void !!\n") << "flag 64 alone on a void line";

    auto called = Function::create("g", makeVoidType(), Function::TypeList{makeFloatType()}, Function::NameList{"p"},
                                   Function::QualifierList{EvqFunctionParameterIn}, f.module, false);
    // The callee is the first operand of the call, held as a function pointer value, so
    // function(g) precedes the argument that was passed in.
    auto call = InstructionBuilder::createFunctionCall(called, ValueVector{x}, f.entry);
    EXPECT_EQ(textOf(*call), "call function(g), x-3 : void\n");
    auto jump = InstructionBuilder::createJump(f.entry, f.entry);
    EXPECT_EQ(textOf(*jump), "jump block(entry) : void\n");
    // The operand is a placeholder, which has a different text when flag 1 is set. Writing the
    // instruction with that flag shows that the context is handed on to the operands.
    auto unresolved = InstructionBuilder::createUnary(
        Instruction::Negate, makeFloatType(), UnresolvedValue::create("_LD_y", makeFloatType(), f.function), "n", f.entry);
    auto marked = SerializationContext::create();
    marked->setFlag(1, true);
    EXPECT_EQ(withContext(*unresolved, marked), "n = neg unresolved(_LD_y) : float\n");
}

TEST_F(Writer, PhiLines) {
    SmallFunction f;
    // The percent sign in the block name has to come through unchanged when the name is written in
    // an edge.
    auto body = BasicBlock::create("bodyLoop%A", f.function);
    auto one = ConstantAtomicValue::createFloatConstant(1.f, f.module);
    auto x0 = InstructionBuilder::createUnary(Instruction::Assign, makeFloatType(), one,
                                              IRTestAccess::identifier("f", "x", 0), f.entry);
    auto x3 = InstructionBuilder::createUnary(Instruction::Assign, makeFloatType(), one,
                                              IRTestAccess::identifier("f", "x", 3), body);
    auto phi = PhiFunction::create(IRTestAccess::identifier("f", "x", 4), makeFloatType(), f.entry);
    // Edges are written in the order they were added, so the one from the loop body comes first
    // although the entry block was created earlier.
    phi->addEdge(PhiEdge::create(x3, body, f.function));
    phi->addEdge(PhiEdge::create(x0, f.entry, f.function));
    // Six blanks stand between the last edge and the colon. They are part of the format and stay
    // when there are no edges, where the blank after phi makes seven.
    EXPECT_EQ(textOf(*phi), "x-4 = phi edge(x-3, bodyLoop%A), edge(x-0, entry)      : float\n");
    auto empty = PhiFunction::create("e", makeIntType(), f.entry);
    auto context = SerializationContext::create();
    // A phi that yields a value reports its count even at zero, unlike the void lines, which
    // report none.
    context->setFlag(8, true);
    EXPECT_EQ(withContext(*empty, context), "e = phi       : int !! uses(0)\n");

    auto dead = PhiFunction::create("d", makeFloatType(), f.entry);
    // Inside an edge the dead value is written by name, although writing it directly fails. The
    // edge is not bound to a block, so gone comes from the stored reference.
    dead->addEdge(PhiEdge::create(DeadValue::create(makeFloatType(), f.function), "gone", f.function));
    EXPECT_EQ(textOf(*dead), "d = phi edge(_deadValue, gone)      : float\n");

    std::shared_ptr<PhiFunction> lost = PhiFunction::create("l", makeFloatType(), f.entry);
    {
        // The placeholder belongs to no function, so this scope is its only owner and the edge is
        // left without a source value. The dead value above was created in f and is still there
        // when its phi is written.
        auto loose = UnresolvedValue::create(IRTestAccess::identifier("", "v", -1), makeFloatType(), nullptr);
        lost->addEdge(PhiEdge::create(loose, "b", f.function));
    }
    EXPECT_EQ(failureOf([&] { textOf(*lost); }), "pSourceValue");
}

TEST_F(Writer, StructuredBlocks) {
    SmallFunction f;
    // Creates loose blocks without inlets or outlets, so that the expected texts show the
    // structure alone.
    auto bb = [&](const char* name) { return BasicBlock::create(name, f.function); };
    EXPECT_EQ(textOf(*IfBlock::create(f.function, bb("t"), bb("a"), bb("b"))),
              "if\n"
              "    condition\n"
              "        basic_block t\n"
              "        end_basic_block\n"
              "    end_condition\n"
              "    then\n"
              "        basic_block a\n"
              "        end_basic_block\n"
              "    end_then\n"
              "    else\n"
              "        basic_block b\n"
              "        end_basic_block\n"
              "    end_else\n"
              "end_if\n");
    // The same loop kind has two spellings: with an iteration block it is written as for, without
    // one as while. The null body is skipped entirely and leaves no empty section.
    EXPECT_EQ(textOf(*LoopBlock::create(LoopBlock::ForOrWhileDo, f.function, bb("t"), nullptr, bb("i"))),
              "for\n"
              "    condition\n"
              "        basic_block t\n"
              "        end_basic_block\n"
              "    end_condition\n"
              "    iteration\n"
              "        basic_block i\n"
              "        end_basic_block\n"
              "    end_iteration\n"
              "end_for\n");
    // In this form the body comes first and the test block follows under while, matching the order
    // of execution.
    EXPECT_EQ(textOf(*LoopBlock::create(LoopBlock::DoWhile, f.function, bb("t"), bb("b"), nullptr)),
              "do\n"
              "    body\n"
              "        basic_block b\n"
              "        end_basic_block\n"
              "    end_body\n"
              "    while\n"
              "        basic_block t\n"
              "        end_basic_block\n"
              "    end_while\n"
              "end_do\n");
    const std::string whileText =
        textOf(*LoopBlock::create(LoopBlock::ForOrWhileDo, f.function, bb("t"), bb("b"), nullptr));
    // Only the tags are compared here: the first 6 characters are while plus the line break, and
    // the last 10 are end_while plus the line break.
    EXPECT_EQ(whileText.substr(0, 6), "while\n");
    EXPECT_EQ(whileText.substr(whileText.size() - 10), "end_while\n");

    auto t = bb("T"), a = bb("A"), b = bb("B"), final = bb("F");
    // Links are set one side at a time, and neither call adds the opposite one. T lists B as an
    // outlet, yet B shows no inlets because only A was given one; F shows none for the same
    // reason.
    t->addOutlet(a);
    t->addOutlet(b);
    a->addInlet(t);
    a->addOutlet(final);
    EXPECT_EQ(textOf(*SelectionBlock::create(f.function, t, a, b, final)),
              "selection\n"
              "    condition\n"
              "        basic_block T !! outlets(A, B)\n"
              "        end_basic_block\n"
              "    end_condition\n"
              "    select_on_true\n"
              "        basic_block A !! inlets(T) outlets(F)\n"
              "        end_basic_block\n"
              "    end_select_on_true\n"
              "    select_on_false\n"
              "        basic_block B\n"
              "        end_basic_block\n"
              "    end_select_on_false\n"
              "    selection_complete\n"
              "        basic_block F\n"
              "        end_basic_block\n"
              "    end_selection_complete\n"
              "end_selection\n");
    {
        // The outlet is held weakly, so the block is destroyed at the closing brace and b keeps an
        // expired link. The writer needs the block's name and throws, where other tests meet a
        // failed check.
        auto gone = bb("gone");
        b->addOutlet(gone);
    }
    EXPECT_THROW(textOf(*b), std::bad_weak_ptr);
}

TEST_F(Writer, ValuesWithoutText) {
    SmallFunction f;
    EXPECT_EQ(failureOf([&] { textOf(*DeadValue::create(makeFloatType(), f.function)); }), "false");
    // Declared outside the inner scope so that the instruction outlives the local handle of its
    // callee.
    std::shared_ptr<Instruction> call;
    {
        auto g = Function::create("g", makeVoidType(), Function::TypeList{}, Function::NameList{},
                                  Function::QualifierList{}, f.module, false);
        call = InstructionBuilder::createFunctionCall(g, {}, f.entry);
    }
    // Replace the module's function list by dropping the module: the callee goes with it.
    f.module.reset();
    // The call itself still exists, but its function pointer no longer has a target to name.
    // Writing then fails in the same check as for a pointer that was created unresolved.
    EXPECT_EQ(failureOf([&] { textOf(*call); }), "pTarget");
}

}  // namespace
}  // namespace Qor::Kernforge::ir
