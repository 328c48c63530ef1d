// Modules, functions and basic blocks: creation and its refusals, look-ups, the transformation
// profile, the SSA-form check, and a basic block's operations, inlets, outlets and the
// depth-first block walk.
#include <gtest/gtest.h>

#include <algorithm>

#include <memory>
#include <string>
#include <vector>

#include "framework/kernforge/qorir/Argument.h"
#include "framework/kernforge/qorir/ConstantAtomicValue.h"
#include "framework/kernforge/qorir/UnresolvedValue.h"
#include "framework/kernforge/qorir/VariableValue.h"
#include "framework/kernforge/qorir/tests/IRTestSupport.h"

namespace Qor::Kernforge::ir {
namespace {

using test::failureOf;
using test::SmallFunction;

class Modules : public test::IRTest {};

// Makes a void function without parameters and leaves it without a body; a test that needs one
// calls setBody. The new function is handed to the module by the create call itself, so callers
// can look it up at once. The typed empty lists matter because create accepts a NameList or an
// IdentifierList, and a bare {} would not say which.
std::shared_ptr<Function> declare(const char* name, const std::shared_ptr<Module>& module, bool declaration,
                                  bool atFront = false) {
    Function::TypeList types;
    Function::NameList names;
    Function::QualifierList qualifiers;
    return declaration ? Function::createDeclaration(name, makeVoidType(), types, names, qualifiers, module, atFront)
                       : Function::create(name, makeVoidType(), types, names, qualifiers, module, atFront);
}

TEST_F(Modules, FunctionCreationAndItsRefusals) {
    auto module = Module::create(Module::Library, "lib");
    // The three lists run in parallel: index 1 describes one argument, an int named b with the out
    // qualifier.
    const Function::TypeList three{makeFloatType(), makeIntType(), makeBoolType()};
    const Function::NameList names{"a", "b", "c"};
    const Function::QualifierList qualifiers{EvqFunctionParameterIn, EvqFunctionParameterOut, EvqConst};

    auto f = Function::create("f", makeFloatType(), three, names, qualifiers, module, false);
    ASSERT_EQ(f->arguments().size(), 3u);
    // A plain name is scoped with the function's own name, so b of f becomes f::b. The identifier
    // overload used for g below adds no such scope.
    EXPECT_EQ(f->arguments()[1]->id().fullName(), "f::b");
    EXPECT_EQ(f->arguments()[1]->qualifier(), EvqFunctionParameterOut);
    EXPECT_EQ(f->parentModule(), module);
    EXPECT_EQ(f->body(), nullptr);
    // The id depends on the body: FinalBlockOfTheBody gets 17 from a function after setBody.
    EXPECT_EQ(f->binaryClassId(), 17 + 1) << "no body: a declaration's class id";

    const Function::IdentifierList ids{IRTestAccess::identifier("other", "p", 2)};
    // The last argument puts g at the front, so it precedes f although it is made later.
    auto g = Function::create("g", makeVoidType(), Function::TypeList{makeIntType()}, ids,
                              Function::QualifierList{EvqFunctionParameterIn}, module, true);
    EXPECT_EQ(g->arguments()[0]->id().fullName(), "other::p-2") << "the identifier is taken as given";
    ASSERT_EQ(module->functions().size(), 2u);
    EXPECT_EQ(module->functions()[0], g) << "made at the front";

    // Taken after f and g were added, so it is 2, and the check after the refusals compares
    // against it.
    const std::size_t before = module->functions().size();
    // Each refused call breaks one rule and keeps the rest valid, so the failure text identifies
    // the rule. Here two qualifiers stand against three types.
    EXPECT_EQ(failureOf([&] { Function::create("h", makeVoidType(), three, names, {EvqConst, EvqConst}, module, false); }),
              "Mismatched number of argument types and argument qualifiers");
    EXPECT_EQ(failureOf([&] { Function::create("h", makeVoidType(), three, {"a"}, qualifiers, module, false); }),
              "Mismatched number of argument types and argument names");
    EXPECT_EQ(failureOf([&] {
                  Function::create("h", makeVoidType(), {makeVoidType()}, {"v"}, {EvqConst}, module, false);
              }),
              "Cannot have a void argument type");
    // NameList is written out in the calls with no arguments because empty braces would fit the
    // identifier overload as well.
    EXPECT_EQ(failureOf([&] { Function::create("h", makeVoidType(), {}, Function::NameList{}, {}, nullptr, false); }),
              "Parent module pointer cannot be NULL");
    EXPECT_EQ(failureOf([&] { Function::create("h", nullptr, {}, Function::NameList{}, {}, module, false); }),
              "Return type cannot be a NULL pointer.  It can be a VoidType object, however.");
    EXPECT_EQ(failureOf([&] { Function::create("", makeVoidType(), {}, Function::NameList{}, {}, module, false); }),
              "Utils::isGoodName(scopeName)");
    EXPECT_EQ(module->functions().size(), before) << "a refused function is not handed to the module";

    EXPECT_EQ(failureOf([] { Module::create(Module::Library, ""); }), "Utils::isGoodName(scopeName)");
}

TEST_F(Modules, LookUps) {
    auto module = Module::create(Module::ImagePerPixel, "k");
    // The declaration is made and looked up first, so the second look-up shows the result changing
    // while the declaration stays in the module.
    auto declared = declare("blur", module, true);
    EXPECT_EQ(module->findFunction("blur"), declared);
    auto defined = declare("blur", module, false);
    EXPECT_EQ(module->findFunction("blur"), defined) << "a function with a body wins over a declaration";
    EXPECT_EQ(module->findFunction("none"), nullptr);
    EXPECT_EQ(module->functionDeclarations().size(), 1u);

    EXPECT_EQ(module->firstInputImage(), nullptr);
    // Every global made here gets the input image qualifier, whatever its type. Creating it is not
    // enough: the module knows it only after addGlobal.
    auto add = [&](const char* name, std::shared_ptr<Type> type) {
        auto global = VariableValue::createGlobal(name, -1, type, EvqGlobalInputImage, VariableValue::Read, module, {});
        module->addGlobal(global);
        return global;
    };
    // amount has the right qualifier but a float type, and _imgTemp has the right type but a
    // skipped name. Both are added before src, so a search that tested only one of these
    // conditions would stop too early.
    add("amount", makeFloatType());
    add("_imgTemp", makeImage4Type());
    auto src = add("src", makeImage4Type());
    EXPECT_EQ(module->firstInputImage(), src) << "images named _img... are skipped";
    EXPECT_EQ(module->lookupGlobal("src"), src);
    EXPECT_EQ(module->lookupGlobal("missing"), nullptr);
    // Only the name part counts: a global relabelled with another scope is still found.
    src->setId(IRTestAccess::identifier("elsewhere", "src", -1));
    EXPECT_EQ(module->lookupGlobal("src"), src);
}

TEST_F(Modules, TransformationProfile) {
    auto module = Module::create(Module::ImagePerPixel, "k");
    EXPECT_EQ(module->transformationProfile(), "");
    // Each step appends its name to the profile, separated by a space, so the text records the
    // order of the calls: SCF first, then INTOSSA.
    module->performControlFlowSolidification();
    EXPECT_EQ(module->transformationProfile(), "SCF");
    module->convertToSSAForm();
    EXPECT_EQ(module->transformationProfile(), "SCF INTOSSA");
}

TEST_F(Modules, TagsOfTheKinds) {
    // Compared as C strings, because comparing the tag pointers would test addresses and not
    // characters.
    EXPECT_STREQ(Module::beginTag(Module::WeldedVertexProgram), "module_welded_vertex_program");
    EXPECT_STREQ(Module::endTag(Module::WeldedFragmentProgram), "end_module_welded_fragment_program");
    EXPECT_STREQ(Module::beginTag(Module::ImagePerFrame), "module_2d_per_frame");
    // The casts produce values that have no tag. Both look-ups refuse them instead of returning
    // null or an empty tag.
    EXPECT_EQ(failureOf([] { Module::beginTag(static_cast<Module::Type>(6)); }), "false");
    EXPECT_EQ(failureOf([] { Module::endTag(static_cast<Module::Type>(7)); }), "false");
}

TEST_F(Modules, SSAFormCheck) {
    SmallFunction f;
    EXPECT_TRUE(f.module->isInSSAForm());
    // Both globals get the same identifier, but the check looks only at what addGlobal has put
    // into the module. It therefore still holds with g1 alone and fails once g2 is added.
    auto g1 = VariableValue::createGlobal("g", -1, makeFloatType(), EvqGlobalParameter, VariableValue::Read, f.module, {});
    auto g2 = VariableValue::createGlobal("g", -1, makeFloatType(), EvqGlobalParameter, VariableValue::Read, f.module, {});
    f.module->addGlobal(g1);
    EXPECT_TRUE(f.module->isInSSAForm());
    f.module->addGlobal(g2);
    EXPECT_FALSE(f.module->isInSSAForm()) << "two globals with one identifier, no function needed";

    // A second module is needed because the first one now fails the check for good through its
    // duplicate globals.
    SmallFunction h;
    auto one = ConstantAtomicValue::createFloatConstant(1.f, h.module);
    // The builder appends to the block passed last, so h.entry ends up holding x, r, r and later a
    // second x.
    InstructionBuilder::createUnary(Instruction::Assign, makeFloatType(), one, "x", h.entry);
    InstructionBuilder::createNAry(Instruction::Return, makeVoidType(), {}, "r", h.entry);
    InstructionBuilder::createNAry(Instruction::Return, makeVoidType(), {}, "r", h.entry);
    EXPECT_TRUE(h.module->isInSSAForm()) << "void operations do not count";
    InstructionBuilder::createUnary(Instruction::Assign, makeFloatType(), one, "x", h.entry);
    EXPECT_FALSE(h.module->isInSSAForm());
    // The same identifier is allowed when it is a global's.
    auto x = VariableValue::createGlobal("x", -1, makeFloatType(), EvqGlobalParameter, VariableValue::Read, h.module, {});
    // The exemption goes by the whole identifier, so it is copied from operation 0, the first x,
    // and not left to the name given to createGlobal. Both x operations then match a global, and
    // the check holds again.
    x->setId(h.entry->operations()[0]->id());
    h.module->addGlobal(x);
    EXPECT_TRUE(h.module->isInSSAForm());
}

TEST_F(Modules, FinalBlockOfTheBody) {
    SmallFunction f;
    EXPECT_EQ(f.function->finalBlock(), f.entry);
    auto declaration = declare("d", f.module, true);
    // Without a body the result is null and not a failure, so callers have to test it.
    EXPECT_EQ(declaration->finalBlock(), nullptr);
    auto single = declare("s", f.module, false);
    // The body is set to the basic block itself, with no list of blocks around it.
    single->setBody(BasicBlock::create("only", single));
    EXPECT_EQ(single->finalBlock(), nullptr) << "a body that is one basic block has no final block";
    EXPECT_EQ(single->binaryClassId(), 17);
}

class BasicBlocks : public test::IRTest {};

TEST_F(BasicBlocks, InletsAndOutletsKeepEachBlockOnce) {
    SmallFunction f;
    // These locals own the blocks. The inlet and outlet lists do not keep a block alive, which the
    // reset further down depends on.
    auto a = BasicBlock::create("a", f.function), b = BasicBlock::create("b", f.function);
    f.entry->addInlet(a);
    f.entry->addInlet(b);
    f.entry->addInlet(a);
    ASSERT_EQ(f.entry->numInlets(), 2u);
    // Inlets are weak pointers in the order of first insertion; adding a again neither moves it
    // nor lengthens the list.
    EXPECT_EQ(f.entry->inlets()[0].lock(), a);
    EXPECT_EQ(f.entry->inlets()[1].lock(), b);
    f.entry->addOutlet(b);
    f.entry->addOutlet(b);
    EXPECT_EQ(f.entry->numOutlets(), 1u);
    // Drops the last owner of b, so slot 1 of the inlets expires but stays in the list.
    b.reset();
    f.entry->addInlet(a);
    EXPECT_EQ(f.entry->numInlets(), 2u) << "the walk stops at the match before the vanished block";
    auto c = BasicBlock::create("c", f.function);
    // c matches nothing, so the duplicate search goes past a in slot 0 and reaches the expired
    // slot 1, where taking a shared pointer throws. A listed block therefore has to outlive
    // further calls of addInlet.
    EXPECT_THROW(f.entry->addInlet(c), std::bad_weak_ptr);
    // The empty name is what gets reported, although the parent function is null too.
    EXPECT_EQ(failureOf([] { BasicBlock::create("", nullptr); }), "Block name is not well formed");
}

TEST_F(BasicBlocks, OperationsAndTheirSearch) {
    SmallFunction f;
    // An empty block has no final operation, and asking for one is a failure, not a null result.
    EXPECT_EQ(failureOf([&] { f.entry->finalOperation(); }), "operations_.size() > 0");
    auto one = ConstantAtomicValue::createFloatConstant(1.f, f.module);
    // Only instructions and phi functions may be operations. The check comes before the insertion,
    // so the refused constant leaves the list empty.
    EXPECT_EQ(failureOf([&] { IRTestAccess::addOperation(f.entry, one); }),
              "dynamic_pointer_cast<Instruction>(pOperation) || dynamic_pointer_cast<PhiFunction>(pOperation)");
    EXPECT_TRUE(f.entry->operations().empty());

    // The block will hold x-0, y, x-1 at positions 0, 1 and 2. The two x differ only in their
    // number, which separates a search by name from one by full identifier.
    auto x0 = InstructionBuilder::createUnary(Instruction::Assign, makeFloatType(), one,
                                              IRTestAccess::identifier("f", "x", 0), f.entry);
    auto y = InstructionBuilder::createUnary(Instruction::Assign, makeFloatType(), one, "y", f.entry);
    auto x1 = InstructionBuilder::createUnary(Instruction::Assign, makeFloatType(), one,
                                              IRTestAccess::identifier("f", "x", 1), f.entry);
    // A reference to the block's own list, so the iterators below can be compared with the
    // results. No operation may be added after this point, or they could become invalid.
    const auto& ops = f.entry->operations();
    EXPECT_EQ(f.entry->finalOperation(), x1);
    EXPECT_TRUE(f.entry->isValueInBlock(y));
    // one is an operand of all three instructions, yet it is not itself an operation of the block.
    EXPECT_FALSE(f.entry->isValueInBlock(one));

    // The search covers the operations before the given position and returns the first match from
    // the front, or ops.end() if there is none. With ops.begin() that range is empty.
    EXPECT_EQ(f.entry->findValue(x1->id(), ops.begin(), false), ops.end()) << "nothing before the start";
    EXPECT_EQ(f.entry->findValue(x1->id(), ops.end(), true), ops.begin()) << "by name the first x";
    EXPECT_EQ(f.entry->findValue(x1->id(), ops.end(), false), ops.begin() + 2) << "in full only x-1";
    // The position itself is excluded: x-1 sits at index 2, so a search bounded by index 2 sees
    // only x-0 and y.
    EXPECT_EQ(f.entry->findValue(x1->id(), ops.begin() + 2, false), ops.end());
    // The full comparison includes the scope, so g::x-0 does not match f::x-0.
    EXPECT_EQ(f.entry->findValue(IRTestAccess::identifier("g", "x", 0), ops.end(), false), ops.end());
}

TEST_F(BasicBlocks, DepthFirstWalkAlongOutlets) {
    // entry -> h; h -> body, exit; body -> h (back edge); an unreached block u -> exit.
    SmallFunction f;
    auto h = BasicBlock::create("h", f.function), body = BasicBlock::create("body", f.function),
         exit = BasicBlock::create("exit", f.function), u = BasicBlock::create("u", f.function);
    f.entry->addOutlet(h);
    h->addOutlet(body);
    h->addOutlet(exit);
    body->addOutlet(h);
    u->addOutlet(exit);
    // The vector starts with u, which the walk cannot reach; its absence from the result shows
    // that old contents are discarded.
    Function::BasicBlocks blocks{u};
    f.function->calculateBasicBlockVector(blocks);
    std::vector<std::string> names;
    for (const auto& b : blocks) names.emplace_back(b->name());
    // body comes before exit because h lists it first. Its outlet back to h adds nothing, since h
    // has already been met.
    EXPECT_EQ(names, (std::vector<std::string>{"entry", "h", "body", "exit"}));

    Function::ConstBasicBlocks constBlocks;
    // The cast to a const function selects the overload that fills a vector of const blocks.
    std::const_pointer_cast<const Function>(f.function)->calculateBasicBlockVector(constBlocks);
    EXPECT_EQ(constBlocks.size(), 4u);

    auto declaration = declare("d", f.module, true);
    // A function without a body still clears the vector, which held the four blocks of the first
    // walk.
    declaration->calculateBasicBlockVector(blocks);
    EXPECT_TRUE(blocks.empty());
}

// A chain of 100,000 blocks (a function of that many nested ifs has about as many along one
// path) is walked in order without a native stack as deep as the chain, and without searching
// the list of blocks met for each block.
TEST_F(BasicBlocks, ChainOfAHundredThousandBlocks) {
    constexpr int kBlocks = 100000;
    SmallFunction f;
    std::shared_ptr<BasicBlock> last = f.entry;
    // Keeps the blocks alive, as outlets do not own them, and serves as the expected order of the
    // walk.
    std::vector<std::shared_ptr<BasicBlock>> made{f.entry};
    for (int k = 1; k < kBlocks; ++k) {
        auto next = BasicBlock::create(QorString(("b" + std::to_string(k)).c_str()), f.function);
        // The link to the next block is added one round before that block's successor exists, so
        // each block but the last has the entry as first outlet and its successor as second.
        last->addOutlet(next);
        next->addOutlet(f.entry);  // every block also leads back to the entry
        made.push_back(next);
        last = next;
    }
    Function::BasicBlocks blocks;
    f.function->calculateBasicBlockVector(blocks);
    // The sizes have to agree first, because std::equal reads as many elements from made as blocks
    // has.
    ASSERT_EQ(blocks.size(), made.size());
    EXPECT_TRUE(std::equal(blocks.begin(), blocks.end(), made.begin()));
}

}  // namespace
}  // namespace Qor::Kernforge::ir
