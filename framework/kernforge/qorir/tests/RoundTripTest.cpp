// Modules made with the IR builder are written, read back and written again: the two texts are
// identical, and the module read has the same functions, blocks, inlets, outlets, operations
// and operand kinds, before and after control-flow solidification and SSA conversion.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <sstream>
#include <string>

#include "framework/kernforge/qorir/Argument.h"
#include "framework/kernforge/qorir/BasicBlockValue.h"
#include "framework/kernforge/qorir/ConstantAtomicValue.h"
#include "framework/kernforge/qorir/ConstantMatrixValue.h"
#include "framework/kernforge/qorir/ConstantStringValue.h"
#include "framework/kernforge/qorir/ConstantVectorValue.h"
#include "framework/kernforge/qorir/DeadValue.h"
#include "framework/kernforge/qorir/FunctionPointerValue.h"
#include "framework/kernforge/qorir/IfBlock.h"
#include "framework/kernforge/qorir/LoopBlock.h"
#include "framework/kernforge/qorir/PhiFunction.h"
#include "framework/kernforge/qorir/SelectionBlock.h"
#include "framework/kernforge/qorir/TypeValue.h"
#include "framework/kernforge/qorir/UnresolvedValue.h"
#include "framework/kernforge/qorir/Utils.h"
#include "framework/kernforge/qorir/VariableValue.h"
#include "framework/kernforge/qorir/tests/IRTestSupport.h"
#include "framework/kernforge/type/AtomicType.h"
#include "framework/kernforge/type/StringType.h"
#include "framework/kernforge/utils/SerializationContext.h"

namespace Qor::Kernforge::ir {
namespace {

using test::textOf;

// Parses a module from its text through an in-memory stream, so a test can edit or keep the text
// before reading. Each call gives a new module that shares nothing with the one written.
std::shared_ptr<Module> readText(const std::string& text) {
    std::istringstream is(text);
    return Module::deserialize(is);
}

// ---------------------------------------------------------------------------------------------
// A description of a module's structure that names each value by its kind.

std::string kindOf(const std::shared_ptr<Value>& v) {
    // The first cast that succeeds gives the tag. A null pointer fails all of them and ends as
    // "?", so a null operand shows in the description instead of crashing here.
    if (std::dynamic_pointer_cast<Instruction>(v)) return "I";
    if (std::dynamic_pointer_cast<PhiFunction>(v)) return "P";
    if (std::dynamic_pointer_cast<Argument>(v)) return "A";
    if (std::dynamic_pointer_cast<VariableValue>(v)) return "G";
    if (std::dynamic_pointer_cast<UnresolvedValue>(v)) return "U";
    if (std::dynamic_pointer_cast<DeadValue>(v)) return "D";
    if (std::dynamic_pointer_cast<ConstantAtomicValue>(v)) return "Ca";
    if (std::dynamic_pointer_cast<ConstantVectorValue>(v)) return "Cv";
    if (std::dynamic_pointer_cast<ConstantMatrixValue>(v)) return "Cm";
    if (std::dynamic_pointer_cast<ConstantStringValue>(v)) return "Cs";
    if (std::dynamic_pointer_cast<TypeValue>(v)) return "T";
    // Function and block pointers carry the target's name as well as their kind, so a branch bound
    // to the wrong block changes the description.
    if (auto f = std::dynamic_pointer_cast<FunctionPointerValue>(v)) return "F:" + std::string(f->targetFunction()->name());
    if (auto b = std::dynamic_pointer_cast<BasicBlockValue>(v)) return "B:" + std::string(b->targetBlock()->name());
    // An edge recurses into its source: an instruction arriving from block entry prints as
    // "E(I@entry)". Both the kind of value and the path it comes by are thus compared.
    if (auto e = std::dynamic_pointer_cast<PhiEdge>(v))
        return "E(" + kindOf(e->sourceValue()) + "@" + std::string(e->sourcePath()->name()) + ")";
    return "?";
}

// Joins block names in list order, with a comma after each, so inlets that come back in another
// order count as a difference. The links are weak pointers, so the module has to stay alive while
// it is described.
std::string links(const BasicBlock::Links& list) {
    std::string out;
    for (const auto& l : list) out += std::string(l.lock()->name()) + ",";
    return out;
}

// Walks the block tree recursively. A null block gives "-", which is how a loop without an
// iteration block shows, e.g. "loop0(bb ... | bb ... | -)" for an organization whose value is 0.
std::string describe(const std::shared_ptr<Block>& block) {
    if (!block) return "-";
    if (auto b = std::dynamic_pointer_cast<BasicBlock>(block)) {
        std::string out = "bb " + std::string(b->name()) + " in(" + links(b->inlets()) + ") out(" +
                          links(b->outlets()) + ") {";
        for (const auto& op : b->operations()) {
            // The use count sits between kind and mnemonic, as in "I:2add(U Ca )". Each operand
            // kind is followed by a space; the solidification test searches for the exact text
            // "branch(I " and depends on this layout.
            out += " " + kindOf(op) + ":" + std::to_string(op->numUses());
            if (auto i = std::dynamic_pointer_cast<Instruction>(op)) {
                out += std::string(i->mnemonic()) + "(";
                for (const auto& operand : i->operands()) out += kindOf(operand) + " ";
                out += ")";
            } else if (auto p = std::dynamic_pointer_cast<PhiFunction>(op)) {
                for (const auto& edge : p->edges()) out += kindOf(edge);
            }
        }
        return out + " }";
    }
    if (auto m = std::dynamic_pointer_cast<MultiBlock>(block)) {
        std::string out = "multi[";
        // Sub-blocks are listed in order, and the "multi[...]" wrapper stays even around a single
        // block, which makes a body that lost its multi-block visible.
        for (const auto& sub : m->subordinateBlocks()) out += describe(sub) + "; ";
        return out + "]";
    }
    if (auto i = std::dynamic_pointer_cast<IfBlock>(block))
        return "if(" + describe(i->testBlock()) + " | " + describe(i->trueBlock()) + " | " + describe(i->falseBlock()) + ")";
    // The organization goes in as a number because a do-while and a while loop hold the same
    // parts; without it the two would describe alike.
    if (auto l = std::dynamic_pointer_cast<LoopBlock>(block))
        return "loop" + std::to_string(l->loopOrganization()) + "(" + describe(l->testBlock()) + " | " +
               describe(l->bodyBlock()) + " | " + describe(l->iterationBlock()) + ")";
    if (auto s = std::dynamic_pointer_cast<SelectionBlock>(block))
        return "sel(" + describe(s->testBlock()) + " | " + describe(s->trueBlock()) + " | " + describe(s->falseBlock()) +
               " | " + describe(s->finalBlock()) + ")";
    return "?";
}

// Declarations appear by name only, and no types are printed for functions or values. Those are
// left to the comparison of the two texts, which is why the round trip checks both.
std::string describe(const Module& module) {
    std::string out;
    for (const auto& f : module.functionDeclarations()) out += "decl " + std::string(f->name()) + "\n";
    for (const auto& f : module.functions()) {
        out += "fn " + std::string(f->name()) + "(";
        for (const auto& a : f->arguments()) out += std::string(a->id().fullName()) + " ";
        out += ") " + describe(f->body()) + "\n";
    }
    for (const auto& g : module.globals()) out += "global " + std::string(g->id().fullName()) + ":" + std::to_string(g->numUses()) + "\n";
    return out;
}

// ---------------------------------------------------------------------------------------------
// A kernel-like module made with the builder: every readable type and constant kind, metadata on
// the module and its globals, a declaration and a helper, calls with and without results, and an
// entry point whose body holds every block kind. Reads go through placeholders, as the converter
// makes them.

class Kernel {
public:
    // The order of the steps matters: the module exists before any constant is made in it, and the
    // globals, both declarations and scale are set before makeEntryPoint, which uses them as
    // operands and call targets. scale is also defined before evaluatePixel, so the entry point is
    // functions()[1].
    explicit Kernel(Module::Type kind = Module::ImagePerPixel) : module(Module::create(kind, "k")) {
        module->setMetadata({MetadataEntry("version", ConstantAtomicValue::createIntConstant(2, module)),
                             MetadataEntry("namespace", ConstantStringValue::create("com.example kernels", module))});
        amount = global("amount", makeFloatType(), EvqGlobalParameter, VariableValue::Read,
                        {MetadataEntry("minValue", ConstantAtomicValue::createFloatConstant(-0.25f, module)),
                         MetadataEntry("label", ConstantStringValue::create("Amount (%)", module))});
        src = global("src", makeImage4Type(), EvqGlobalInputImage, VariableValue::Read, {});
        dst = global("dst", makeFloat4Type(), EvqGlobalOutputPixel, VariableValue::ReadWrite, {});
        xf = global("xf", makeFloat3x3Type(), EvqGlobalDependent, VariableValue::ReadWrite, {});

        blur = Function::createDeclaration("blur", makeFloatType(), Function::TypeList{makeImage4Type(), makeFloat2Type()},
                                           Function::NameList{"im", "at"},
                                           Function::QualifierList{EvqFunctionParameterIn, EvqFunctionParameterIn},
                                           module, false);
        note = Function::createDeclaration("note", makeVoidType(), Function::TypeList{makeFloatType()},
                                           Function::NameList{"x"}, Function::QualifierList{EvqFunctionParameterConst},
                                           module, false);
        makeScale();
        makeEntryPoint();
    }

    // Solidification has to come first; the profile "SCF INTOSSA" checked below records the two
    // passes in this order. Tests that look at the state in between call the passes themselves.
    void solidifyAndConvert() {
        module->performControlFlowSolidification();
        module->convertToSSAForm();
    }

    std::shared_ptr<Module> module;
    std::shared_ptr<VariableValue> amount, src, dst, xf;
    std::shared_ptr<Function> blur, note, scale, main;

private:
    std::shared_ptr<VariableValue> global(const char* name, std::shared_ptr<Type> type, TypeQualifier q,
                                          VariableValue::VariableMutability m, const MetadataEntries& metadata) {
        // Creating the variable does not list it in the module; addGlobal does, and describe
        // prints only the listed globals.
        auto g = VariableValue::createGlobal(name, -1, std::move(type), q, m, module, metadata);
        module->addGlobal(g);
        return g;
    }
    // An instruction made directly (no pattern check), as the reader and passes make theirs.
    std::shared_ptr<Instruction> op(const std::shared_ptr<BasicBlock>& block, Instruction::Opcode opcode,
                                    std::shared_ptr<Type> type, const ValueVector& operands, const char* name) {
        // The function is taken from the block, so the name is scoped to it: "p" in scale becomes
        // "scale::p". The same short name can therefore be used in both functions.
        auto function = block->parentFunction();
        auto i = IRTestAccess::instruction(opcode, IRTestAccess::identifier(function->name().c_str(), name, -1),
                                           std::move(type), operands, module);
        IRTestAccess::addOperation(block, i);
        return i;
    }
    // Refers to a value by name alone, so nothing checks here that a definition exists or reaches
    // this point. The type has to be given, as there is no definition yet to take it from.
    std::shared_ptr<Value> read(const std::shared_ptr<Function>& f, const char* name, std::shared_ptr<Type> type) {
        return UnresolvedValue::create(name, std::move(type), f);
    }
    std::shared_ptr<Value> num(float v) { return ConstantAtomicValue::createFloatConstant(v, module); }

    // Computes v * 1.125 in one block and returns it from a second. Two blocks are needed: a
    // multi-block holding just one reads back as that bare block, and the descriptions would then
    // differ.
    void makeScale() {
        scale = Function::create("scale", makeFloatType(), Function::TypeList{makeFloatType(), makeFloatType()},
                                 Function::NameList{"v", "w"},
                                 Function::QualifierList{EvqFunctionParameterIn, EvqFunctionParameterOut}, module,
                                 false);
        auto body = MultiBlock::create(scale);
        auto entry = BasicBlock::create("entry", scale), exit = BasicBlock::create("exit", scale);
        op(entry, Instruction::Multiply, makeFloatType(), {scale->arguments()[0], num(1.125f)}, "p");
        op(exit, Instruction::Return, makeVoidType(), {read(scale, "p", makeFloatType())}, "r");
        body->addSubordinateBlock(entry);
        body->addSubordinateBlock(exit);
        scale->setBody(body);
        // Runs after the blocks are added, so that the walk reaches them. The body is the
        // outermost block and so has a null parent.
        body->propagateParentBlockPointers(nullptr);
    }

    // Most of the blocks read or redefine k, so that SSA conversion has definitions to merge after
    // the if, after the selection and at the loop headers.
    void makeEntryPoint() {
        main = Function::create("evaluatePixel", makeVoidType(), Function::TypeList{makeFloat2Type()},
                                Function::NameList{"coord"}, Function::QualifierList{EvqFunctionParameterIn}, module,
                                false);
        auto f = main;
        // Block names carry a suffix (%A, %B, %C) that keeps the parts of the three loops apart;
        // descriptions identify blocks by name, so a repeated name would hide a mix-up.
        auto bb = [&](const char* name) { return BasicBlock::create(name, f); };
        // Makes a fresh placeholder per call. Which definition of k it stands for depends on where
        // the operation sits and is settled by SSA conversion.
        auto k = [&] { return read(f, "k", makeFloatType()); };
        auto flt = makeFloatType();

        auto entry = bb("entry");
        op(entry, Instruction::OutCoord, makeFloat2Type(), {}, "c0");
        op(entry, Instruction::Sample, makeFloat4Type(), {src, read(f, "c0", makeFloat2Type())}, "s");
        InstructionBuilder::createAlloc(makeFloat4Type(), "a", entry);
        // The value comes first and the destination second, as in the store to dst in the exit
        // block.
        op(entry, Instruction::MoveToNonSSA, makeVoidType(),
           {read(f, "s", makeFloat4Type()), read(f, "a", makeFloat4Type())}, "_anonStore");
        op(entry, Instruction::Multiply, flt, {amount, num(0.25f)}, "k");
        op(entry, Instruction::MatrixMul, makeFloat3Type(),
           {xf, ConstantVectorValue::create(VectorValue::create(AtomicValues{AtomicValue::createFloat(1.f),
                                                                             AtomicValue::createFloat(2.5f),
                                                                             AtomicValue::createFloat(-3.f)}),
                                            module)},
           "m");
        // The negative operand makes the text carry a signed integer. The result b is read later
        // by the selection's test.
        op(entry, Instruction::Equals, makeBoolType(),
           {ConstantAtomicValue::createIntConstant(-3, module), ConstantAtomicValue::createIntConstant(4, module)}, "b");
        // Sets two option fields to 1 by shifting and joining them, so the constant has more than
        // one field to carry through the text.
        op(entry, Instruction::Assign, makeSampleOptionType(),
           {ConstantAtomicValue::createSampleOptionConstant((1 << SampleOptions::kFilterShift) |
                                                                (1 << SampleOptions::kWrappingShift),
                                                            module)},
           "so");
        op(entry, Instruction::Assign, makeBool2Type(),
           {ConstantVectorValue::create(
               VectorValue::create(AtomicValues{AtomicValue::createBool(true), AtomicValue::createBool(false)}), module)},
           "bv");
        // The outer braces are columns: 0.5 is the second element of the first column. Being
        // asymmetric, the matrix would read back differently if rows and columns were swapped.
        op(entry, Instruction::Assign, makeFloat2x2Type(),
           {ConstantMatrixValue::create(MatrixValue::create(MatrixColumns{{1.f, 0.5f}, {0.f, 1.f}}), module)}, "mm");
        // The string holds parentheses and a double slash, characters that mean something outside
        // quotes; the reader has to take the quoted text whole.
        op(entry, Instruction::Assign, StringType::create(), {ConstantStringValue::create("a (label) // not a comment", module)}, "st");
        // The three calls cover a defined function with a result, a declared one returning void
        // and a declared one with a result. k is passed twice to scale, the second time for its
        // out parameter.
        InstructionBuilder::createFunctionCall(scale, ValueVector{k(), k()}, entry);
        InstructionBuilder::createFunctionCall(note, ValueVector{k()}, entry);
        InstructionBuilder::createFunctionCall(blur, ValueVector{src, read(f, "c0", makeFloat2Type())}, entry);

        // if (k < 1) { y = k + 1; only = 2 } else selection(!b ? k += 1 : k -= 1)
        auto test = bb("conditionTestIf%A");
        op(test, Instruction::LessThan, makeBoolType(), {k(), num(1.f)}, "t");
        auto yes = bb("trueBranchIf%A");
        op(yes, Instruction::Add, flt, {k(), num(1.f)}, "y");
        // This is the sole definition of "only", yet the exit block reads it. On the path through
        // the selection it has no value, so SSA conversion yields the dead edge that the test
        // looks for.
        op(yes, Instruction::Assign, flt, {num(2.f)}, "only");
        // The final block gets no operations here: it is where the two new values of k meet.
        auto st = bb("conditionSelection%A"), sa = bb("trueSelection%A"), sb = bb("falseSelection%A"),
             sf = bb("finalSelection%A");
        op(st, Instruction::Not, makeBoolType(), {read(f, "b", makeBoolType())}, "q");
        op(sa, Instruction::Add, flt, {k(), num(1.f)}, "k");
        op(sb, Instruction::Subtract, flt, {k(), num(1.f)}, "k");
        // The selection is the else branch, so one structured block is nested in another and
        // describe has to recurse through both.
        auto ifBlock = IfBlock::create(f, test, yes, SelectionBlock::create(f, st, sa, sb, sf));

        // while (k > 0) k -= 1;
        auto wt = bb("testLoop%A"), wb = bb("bodyLoop%A");
        op(wt, Instruction::GreaterThan, makeBoolType(), {k(), num(0.f)}, "w");
        op(wb, Instruction::Subtract, flt, {k(), num(1.f)}, "k");
        // The null iteration block is what makes this a while loop; the organization is the same
        // as for the for loop below.
        auto whileLoop = LoopBlock::create(LoopBlock::ForOrWhileDo, f, wt, wb, nullptr);
        // for (; k < 3; k += 0.5) k += 1;
        auto ft = bb("testLoop%B"), fb = bb("bodyLoop%B"), fi = bb("iterationLoop%B");
        op(ft, Instruction::LessThan, makeBoolType(), {k(), num(3.f)}, "fc");
        op(fb, Instruction::Add, flt, {k(), num(1.f)}, "k");
        op(fi, Instruction::Add, flt, {k(), num(0.5f)}, "k");
        // The iteration block runs after the body and before the next test. Entered with k = -0.5,
        // k is 1, 2.5 and then 4 at the tests, and the loop ends.
        auto forLoop = LoopBlock::create(LoopBlock::ForOrWhileDo, f, ft, fb, fi);
        // do k *= 2 while (k < 10);
        auto db = bb("bodyLoop%C"), dt = bb("testLoop%C");
        op(db, Instruction::Multiply, flt, {k(), num(2.f)}, "k");
        op(dt, Instruction::LessThan, makeBoolType(), {k(), num(10.f)}, "dc");
        // The test block is passed before the body although the body runs first; DoWhile decides
        // the order. Entered with k = 20, the body still doubles it to 40 before the test fails.
        auto doLoop = LoopBlock::create(LoopBlock::DoWhile, f, dt, db, nullptr);

        auto exit = bb("exit");
        op(exit, Instruction::Add, flt, {read(f, "only", flt), k()}, "z");
        op(exit, Instruction::MoveToNonSSA, makeVoidType(), {read(f, "s", makeFloat4Type()), dst}, "_anonStore");
        op(exit, Instruction::Return, makeVoidType(), {}, "r");

        auto body = MultiBlock::create(f);
        // The element type is spelled out because the blocks have different classes and a plain
        // braced list would have no common type. The order is the order of control, so entry,
        // which defines k, s and b, stays first.
        for (const std::shared_ptr<Block>& b : std::initializer_list<std::shared_ptr<Block>>{entry, ifBlock, whileLoop, forLoop, doLoop, exit})
            body->addSubordinateBlock(b);
        f->setBody(body);
        body->propagateParentBlockPointers(nullptr);
    }
};

class RoundTrip : public test::IRTest {
protected:
    // Writes, reads and writes again; the texts and the structures must agree.
    void expectRoundTrip(const std::shared_ptr<Module>& module) {
        // Equal texts alone are not enough: a placeholder and a direct reference to the same
        // unversioned instruction print alike, and only the description tells them apart.
        const std::string text = textOf(*module);
        auto back = readText(text);
        EXPECT_EQ(textOf(*back), text);
        EXPECT_EQ(describe(*back), describe(*module));
        EXPECT_EQ(back->transformationProfile(), module->transformationProfile());
    }
};

TEST_F(RoundTrip, KernelBeforeSolidification) {
    Kernel kernel;
    expectRoundTrip(kernel.module);
    // Before SSA conversion nothing recomputes uses, so the descriptions hold none either way.
    EXPECT_EQ(readText(textOf(*kernel.module))->transformationProfile(), "");
}

TEST_F(RoundTrip, KernelAfterSolidificationAndSSA) {
    Kernel kernel;
    kernel.module->performControlFlowSolidification();
    {
        // Solidification branches on the test instruction itself, which is unversioned before
        // SSA conversion: its name reads back as a placeholder, which the conversion resolves.
        const std::string text = textOf(*kernel.module);
        auto back = readText(text);
        EXPECT_EQ(textOf(*back), text);
        std::string expected = describe(*kernel.module);
        // A branch on a block, "branch(B:", does not match, so only conditional branches change.
        // The replacement has the same nine characters and no longer matches, so the search ends.
        for (auto at = expected.find("branch(I "); at != std::string::npos; at = expected.find("branch(I "))
            expected.replace(at, 9, "branch(U ");
        EXPECT_EQ(describe(*back), expected);
    }
    // Continues with the built module, not with the copy read back above.
    kernel.module->convertToSSAForm();
    ASSERT_EQ(kernel.module->transformationProfile(), "SCF INTOSSA");
    const std::string text = textOf(*kernel.module);
    EXPECT_NE(text.find("edge(_deadValue, "), std::string::npos) << "the one-sided definition gives a dead edge";
    expectRoundTrip(kernel.module);

    // Phi edges whose sources stand later in the text (loop headers) are bound to those lines.
    auto back = readText(text);
    Function::BasicBlocks blocks;
    // Index 1 is evaluatePixel, the second function defined; it holds the loops whose phis are
    // wanted here.
    back->functions().at(1)->calculateBasicBlockVector(blocks);
    int forward = 0;
    for (const auto& block : blocks)
        for (const auto& operation : block->operations())
            if (auto phi = std::dynamic_pointer_cast<PhiFunction>(operation))
                for (const auto& edge : phi->edges()) {
                    ASSERT_TRUE(edge->sourceValue()) << phi->id().fullName();
                    ASSERT_TRUE(edge->sourcePath() || std::dynamic_pointer_cast<DeadValue>(edge->sourceValue()));
                    auto source = std::dynamic_pointer_cast<Instruction>(edge->sourceValue());
                    // Compares where the two lines first occur in the text. A loop header's phi
                    // for k takes a value from the loop's body, which is written after it. Edges
                    // whose source is not an instruction are not counted.
                    if (source && text.find(textOf(*source)) > text.find(textOf(*phi))) ++forward;
                }
    // Without at least one such edge, the loop above would pass without having tested a forward
    // reference.
    EXPECT_GT(forward, 0);
    EXPECT_TRUE(back->isInSSAForm());
}

TEST_F(RoundTrip, FloatsKeepSixDecimals) {
    auto module = Module::create(Module::Library, "floats");
    const float values[] = {0.5f, -0.25f, 1.125f, 250.f, 0.000001f, 123456.789f, 0.1f, 1.f / 3.f, 3.4028234e38f};
    MetadataEntries entries;
    // The entries all share the name "f" on purpose of the list being positional: the size check
    // below also shows that equal names are not merged.
    for (float v : values) entries.emplace_back("f", ConstantAtomicValue::createFloatConstant(v, module));
    module->setMetadata(entries);
    auto back = readText(textOf(*module));
    // Fatal on failure, because the loop indexes the entries read back by the positions in values.
    ASSERT_EQ(back->metadata().size(), std::size(values));
    for (std::size_t i = 0; i < std::size(values); ++i) {
        const float read = std::dynamic_pointer_cast<ConstantAtomicValue>(back->metadata()[i].value())->value()->getFloat();
        // The six decimals of the text are kept exactly.
        EXPECT_EQ(Utils::prepareFloatForPrinting(read), Utils::prepareFloatForPrinting(values[i])) << values[i];
        // The tolerance is half a unit of the sixth decimal up to 1 and grows with the value above
        // it. 1/3 read back as 0.333333 is off by about 3.3e-7, within 5e-7, while 0.000001 read
        // back as 0 would fail.
        EXPECT_NEAR(read, values[i], 5e-7 * std::max(1.f, std::fabs(values[i]))) << values[i];
    }
    // Indexes 0 and 6 are 0.5 and 0.1 in values, so reordering that array breaks these lines. Both
    // have short decimal forms that fit in six places, so they have to come back as exactly the
    // same float.
    EXPECT_EQ(std::dynamic_pointer_cast<ConstantAtomicValue>(back->metadata()[0].value())->value()->getFloat(), 0.5f);
    EXPECT_EQ(std::dynamic_pointer_cast<ConstantAtomicValue>(back->metadata()[6].value())->value()->getFloat(), 0.1f);
}

TEST_F(RoundTrip, DecoratedTextReadsBackWithItsUses) {
    Kernel kernel;
    kernel.solidifyAndConvert();
    auto context = SerializationContext::create();
    // This flag is what the test relies on for the " !! uses(" notes. The assertion below makes
    // sure they are there; otherwise this would only repeat the plain round trip.
    context->setFlag(8, true);
    std::ostringstream decorated;
    kernel.module->serialize(decorated, context);
    ASSERT_NE(decorated.str().find(" !! uses("), std::string::npos);
    auto back = readText(decorated.str());
    EXPECT_EQ(textOf(*back), textOf(*kernel.module));
    EXPECT_EQ(describe(*back), describe(*kernel.module)) << "uses are recomputed, not taken from the text";
}

TEST_F(RoundTrip, WhatTheTextDoesNotKeep) {
    // A one-block multi-block comes back as its block.
    test::SmallFunction small;
    // expectRoundTrip cannot be used here: the texts agree, but the built body describes as
    // "multi[bb ...; ]" and the one read back as "bb ...".
    auto back = readText(textOf(*small.module));
    EXPECT_TRUE(std::dynamic_pointer_cast<BasicBlock>(back->functions().at(0)->body()));
    EXPECT_EQ(textOf(*back), textOf(*small.module));
    // A read of an instruction itself, unversioned, comes back as a placeholder of its name.
    auto x = InstructionBuilder::createUnary(Instruction::Assign, makeFloatType(),
                                             ConstantAtomicValue::createFloatConstant(1.f, small.module), "x", small.entry);
    // x is passed as the instruction itself, not through a placeholder as Kernel does, so the
    // operand's kind is what changes on reading.
    InstructionBuilder::createUnary(Instruction::Negate, makeFloatType(), x, "y", small.entry);
    back = readText(textOf(*small.module));
    auto y = std::dynamic_pointer_cast<Instruction>(
        std::dynamic_pointer_cast<BasicBlock>(back->functions().at(0)->body())->operations().at(1));
    // Operation 0 is x and operation 1 is y, which relies on the entry block having been empty
    // before these two were added.
    auto placeholder = std::dynamic_pointer_cast<UnresolvedValue>(y->operand(0));
    ASSERT_TRUE(placeholder);
    EXPECT_EQ(placeholder->id().fullName(), "f::x");
}

}  // namespace
}  // namespace Qor::Kernforge::ir
