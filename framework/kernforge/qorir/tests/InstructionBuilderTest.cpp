// The instruction builder: the pattern table's content and life, the generic requests it
// accepts and refuses, the dedicated factories and their checks, and the names they give.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "framework/kernforge/qorir/Argument.h"
#include "framework/kernforge/qorir/BasicBlockValue.h"
#include "framework/kernforge/qorir/FunctionPointerValue.h"
#include "framework/kernforge/qorir/TypeValue.h"
#include "framework/kernforge/qorir/VariableValue.h"
#include "framework/kernforge/qorir/tests/IRTestSupport.h"
#include "framework/kernforge/type/ArrayType.h"

namespace Qor::Kernforge::ir {
namespace {

using test::failureOf;
using test::SmallFunction;
using Op = Instruction::Opcode;
using TypeMaker = std::shared_ptr<Type> (*)();

// Compared in full by accepts(), so a request that fails for some other reason is not mistaken for
// a refusal by the pattern table.
const char* const kNoPattern = "No pattern template found which matches request";

// Shared ground for the builder tests. The pattern table already exists when a test body starts,
// which is why building it again is refused in LifeOfThePatternTable.
class Builder : public test::IRTest {
protected:
    // A local of the type, as an operand.
    std::shared_ptr<Value> operand(const std::shared_ptr<Type>& type) {
        // Every operand asks for the same name v without a version, since the requests tested here
        // are told apart by the types of their operands and not by their names.
        return VariableValue::createArgumentOrLocal("v", -1, type, VariableValue::Read, f.function);
    }
    // Tells whether createNAry takes a request. The operands are made before the try block, so a
    // failure in making one ends the test instead of counting as a refusal. An accepted request
    // leaves its instruction in the entry block of f.
    bool accepts(Op op, TypeMaker result, std::initializer_list<TypeMaker> operands) {
        ValueVector values;
        for (auto make : operands) values.push_back(operand(make()));
        try {
            InstructionBuilder::createNAry(op, result(), values, "r", f.entry);
            return true;
        } catch (const InternalException& e) {
            // An EXPECT does not leave the function, so a wrong message is reported and the caller
            // still gets its false and can go on with the next case.
            EXPECT_EQ(e.text(), kNoPattern);
            return false;
        }
    }
    // As a member it is constructed after the IRTest base and destroyed before it, so the
    // function, block and module are released while the base still exists.
    SmallFunction f;
};

TEST_F(Builder, PatternTableCounts) {
    EXPECT_EQ(IRTestAccess::patternCount(), 343u);
    // Opcodes missing from this map are expected to have one pattern, so those without a pattern
    // must be listed with 0. The counts here add up to 322, and the 21 opcodes left out add one
    // each, which gives 343. A new pattern needs a change both here and in the total.
    const std::map<std::string, uint64_t> expected = {
        {"assign", 2}, {"makeBoolVector", 3}, {"makeFloatVector", 3}, {"makeIntVector", 3}, {"makeFloatMatrix", 3},
        {"makeRegion", 1}, {"btof", 4}, {"btoi", 4}, {"ftob", 4}, {"ftoi", 4}, {"itob", 4}, {"itof", 4},
        {"imtoir", 1}, {"neg", 2}, {"add", 20}, {"sub", 20}, {"mul", 25}, {"div", 19}, {"matrixCompMul", 1},
        {"matrixCompDiv", 1}, {"matrixMul", 1}, {"inc", 2}, {"dec", 2}, {"eq", 31}, {"neq", 30}, {"lt", 4},
        {"lte", 4}, {"gt", 4}, {"gte", 4}, {"or", 1}, {"and", 1}, {"xor", 1}, {"not", 1}, {"any", 1}, {"all", 1},
        {"mod", 4}, {"min", 4}, {"max", 4}, {"step", 4}, {"clamp", 4}, {"mix", 4}, {"smoothStep", 4},
        {"nowhere", 1}, {"everywhere", 1}, {"xform", 1}, {"union", 1}, {"intersection", 1}, {"outset", 1},
        {"inset", 1}, {"bounds", 1}, {"isEmpty", 1}, {"length", 1}, {"distance", 4}, {"dot", 4}, {"cross", 1},
        {"normalize", 1}, {"break", 1}, {"continue", 1}, {"discard", 1}, {"interiorReturn", 2}, {"ret", 2},
        {"extractVE", 3}, {"extractMC", 3}, {"insertVE", 9}, {"insertMC", 3}, {"swizzleRHS", 9}, {"swizzleLHS", 9},
        {"outCoord", 1}, {"pixelExtent", 1}, {"par", 1}, {"sampleLinear", 4}, {"sampleNearest", 4}, {"sample", 4},
        {"dod", 0}, {"branch", 0}, {"jump", 0}, {"allocNonSSA", 0}, {"moveToSSA", 0}, {"moveToNonSSA", 0},
        {"moveArrayElementToSSA", 0}, {"moveArrayElementToNonSSA", 0}, {"select", 0}, {"call", 0},
    };
    uint64_t sum = 0;
    // Walks the raw opcode numbers 0 to 103, so a new opcode past the end is not visited until
    // this bound is raised.
    for (int op = 0; op < 104; ++op) {
        const std::string mnemonic(Instruction::lookupMnemonic(static_cast<Op>(op)));
        const uint64_t count = IRTestAccess::patternCount(static_cast<Op>(op));
        auto it = expected.find(mnemonic);
        // The one-operand float functions each have one pattern.
        EXPECT_EQ(count, it == expected.end() ? 1u : it->second) << mnemonic;
        sum += count;
    }
    // The table's own total is 343 as well, so no pattern is filed under an opcode outside the
    // range just walked.
    EXPECT_EQ(sum, 343u);
}

TEST_F(Builder, LifeOfThePatternTable) {
    // The second initialization is refused before it changes anything: the count is still 343
    // afterwards.
    EXPECT_EQ(failureOf([] { IRTestAccess::initializePatterns(); }), "!pInstructionPatterns");
    EXPECT_EQ(IRTestAccess::patternCount(), 343u);
    IRTestAccess::terminatePatterns();
    EXPECT_EQ(failureOf([] { IRTestAccess::terminatePatterns(); }), "pInstructionPatterns");
    // A missing table shows up as the ordinary refusal and not as a failed check, so accepts()
    // returns false here. With the table in place the same return request is accepted.
    EXPECT_FALSE(accepts(Instruction::Return, makeVoidType, {})) << "every request is refused without the table";
    EXPECT_FALSE(accepts(Instruction::Add, makeFloatType, {makeFloatType, makeFloatType}));
    // The table has to be built again before the next request, which would otherwise be refused
    // like the two above.
    IRTestAccess::initializePatterns();
    EXPECT_TRUE(accepts(Instruction::Add, makeFloatType, {makeFloatType, makeFloatType}));

    // The limit belongs to the regular form alone: it refuses 5 operands, while the uniform form
    // takes 7.
    EXPECT_EQ(failureOf([] { IRTestAccess::makeRegularPattern(5); }), "Too many operands for this constructor");
    EXPECT_EQ(IRTestAccess::makeUniformPattern(7), 7u);
}

TEST_F(Builder, GenericRequests) {
    // Has to stay a plain aggregate, because the operand lists below rely on being initialized in
    // place.
    struct Case {
        const char* what;
        Op op;
        // The result type is part of the match and is not derived from the operands. Two float-3
        // can be added to a float-3 but not to a float-2 or a float, while eq on the same pair may
        // give bool or bool-3 but not bool-2.
        TypeMaker result;
        // An initializer_list does not own its elements. Initialized directly inside the local
        // array, each list keeps its elements for as long as the array lives. Copying the cases
        // into a std::vector would leave the copies pointing at elements that are gone.
        std::initializer_list<TypeMaker> operands;
        bool accepted;
    };
    // Neighbouring cases differ in one point, to show where a pattern ends. Order counts: min
    // takes float-3 then float, step takes float then float-3, and neither takes the reverse. Two
    // float-2-2 may be added or subtracted, but mul refuses them and matrixMul takes them; mul
    // does take a float-3-3 with a float-3 on either side. For swizzleLHS the index and the value
    // may differ in size: float-4, int-3 and float-2 are accepted. An image-2 pair can be compared
    // with eq but not with neq.
    const Case cases[] = {
        {"add float-3 + float-3 : float-3", Instruction::Add, makeFloat3Type, {makeFloat3Type, makeFloat3Type}, true},
        {"add float-3 + float-3 : float-2", Instruction::Add, makeFloat2Type, {makeFloat3Type, makeFloat3Type}, false},
        {"add float-3 + float-3 : float", Instruction::Add, makeFloatType, {makeFloat3Type, makeFloat3Type}, false},
        {"add float-2 + float : float-2", Instruction::Add, makeFloat2Type, {makeFloat2Type, makeFloatType}, true},
        {"add int + int-4 : int-4", Instruction::Add, makeInt4Type, {makeIntType, makeInt4Type}, true},
        {"add float-2-2 pair", Instruction::Add, makeFloat2x2Type, {makeFloat2x2Type, makeFloat2x2Type}, true},
        {"sub float-2-2 pair", Instruction::Subtract, makeFloat2x2Type, {makeFloat2x2Type, makeFloat2x2Type}, true},
        {"mul float-2-2 pair", Instruction::Multiply, makeFloat2x2Type, {makeFloat2x2Type, makeFloat2x2Type}, false},
        {"div float-2-2 pair", Instruction::Divide, makeFloat2x2Type, {makeFloat2x2Type, makeFloat2x2Type}, false},
        {"matrixMul float-2-2 pair", Instruction::MatrixMul, makeFloat2x2Type, {makeFloat2x2Type, makeFloat2x2Type}, true},
        {"matrixMul of two sizes", Instruction::MatrixMul, makeFloat2x2Type, {makeFloat2x2Type, makeFloat3x3Type}, false},
        {"mul float-3-3 * float-3", Instruction::Multiply, makeFloat3Type, {makeFloat3x3Type, makeFloat3Type}, true},
        {"mul float-3 * float-3-3", Instruction::Multiply, makeFloat3Type, {makeFloat3Type, makeFloat3x3Type}, true},
        {"div float-3-3 / float-3", Instruction::Divide, makeFloat3Type, {makeFloat3x3Type, makeFloat3Type}, false},
        {"mul float-4-4 * float", Instruction::Multiply, makeFloat4x4Type, {makeFloat4x4Type, makeFloatType}, true},
        {"eq float float : bool", Instruction::Equals, makeBoolType, {makeFloatType, makeFloatType}, true},
        {"eq float int : bool", Instruction::Equals, makeBoolType, {makeFloatType, makeIntType}, false},
        {"eq float-2 float-2 : bool-2", Instruction::Equals, makeBool2Type, {makeFloat2Type, makeFloat2Type}, true},
        {"eq float-3 float-3 : bool", Instruction::Equals, makeBoolType, {makeFloat3Type, makeFloat3Type}, true},
        {"eq float-3 float-3 : bool-3", Instruction::Equals, makeBool3Type, {makeFloat3Type, makeFloat3Type}, true},
        {"eq float-3 float-3 : bool-2", Instruction::Equals, makeBool2Type, {makeFloat3Type, makeFloat3Type}, false},
        {"eq float-2 float-3", Instruction::Equals, makeBoolType, {makeFloat2Type, makeFloat3Type}, false},
        {"eq float float-3 : bool", Instruction::Equals, makeBoolType, {makeFloatType, makeFloat3Type}, true},
        {"eq float float-3 : bool-3", Instruction::Equals, makeBool3Type, {makeFloatType, makeFloat3Type}, false},
        {"eq image-2 image-2", Instruction::Equals, makeBoolType, {makeImage2Type, makeImage2Type}, true},
        {"neq image-2 image-2", Instruction::NotEquals, makeBoolType, {makeImage2Type, makeImage2Type}, false},
        {"eq image-2 image-3", Instruction::Equals, makeBoolType, {makeImage2Type, makeImage3Type}, false},
        {"neq imageRef pair", Instruction::NotEquals, makeBoolType, {makeImageRefType, makeImageRefType}, true},
        {"eq imageRef pair", Instruction::Equals, makeBoolType, {makeImageRefType, makeImageRefType}, true},
        {"lt bool bool : bool", Instruction::LessThan, makeBoolType, {makeBoolType, makeBoolType}, true},
        {"lt float-2-2 pair", Instruction::LessThan, makeBoolType, {makeFloat2x2Type, makeFloat2x2Type}, false},
        {"any bool-3", Instruction::Any, makeBoolType, {makeBool3Type}, true},
        {"any bool", Instruction::Any, makeBoolType, {makeBoolType}, false},
        {"min float-3 float", Instruction::Min, makeFloat3Type, {makeFloat3Type, makeFloatType}, true},
        {"min float float-3", Instruction::Min, makeFloat3Type, {makeFloatType, makeFloat3Type}, false},
        {"step float float-3", Instruction::Step, makeFloat3Type, {makeFloatType, makeFloat3Type}, true},
        {"step float-3 float", Instruction::Step, makeFloat3Type, {makeFloat3Type, makeFloatType}, false},
        {"min of three floats", Instruction::Min, makeFloatType, {makeFloatType, makeFloatType, makeFloatType}, false},
        {"makeFloatMatrix of three float-3", Instruction::MakeFloatMatrix, makeFloat3x3Type,
         {makeFloat3Type, makeFloat3Type, makeFloat3Type}, true},
        {"makeFloatMatrix of two float-3", Instruction::MakeFloatMatrix, makeFloat3x3Type,
         {makeFloat3Type, makeFloat3Type}, false},
        {"ret", Instruction::Return, makeVoidType, {}, true},
        {"ret float-4", Instruction::Return, makeVoidType, {makeFloat4Type}, true},
        {"ret region", Instruction::Return, makeVoidType, {makeRegionType}, true},
        {"ret image", Instruction::Return, makeVoidType, {makeImage4Type}, false},
        {"ret : float", Instruction::Return, makeFloatType, {}, false},
        {"interiorReturn float", Instruction::InteriorReturn, makeVoidType, {makeFloatType}, true},
        {"break", Instruction::Break, makeVoidType, {}, true},
        {"continue", Instruction::Continue, makeVoidType, {}, true},
        {"discard", Instruction::Discard, makeVoidType, {}, true},
        {"break : int", Instruction::Break, makeIntType, {}, false},
        {"swizzleLHS float-2 int-3 float-4", Instruction::SwizzleLHS, makeFloat2Type,
         {makeFloat2Type, makeInt3Type, makeFloat4Type}, false},
        {"swizzleLHS float-4 int-3 float-2", Instruction::SwizzleLHS, makeFloat4Type,
         {makeFloat4Type, makeInt3Type, makeFloat2Type}, true},
        {"swizzleRHS int-4 by int-2", Instruction::SwizzleRHS, makeInt2Type, {makeInt4Type, makeInt2Type}, true},
        {"sample image-3 : float-3", Instruction::Sample, makeFloat3Type,
         {makeImage3Type, makeFloat2Type, makeSampleOptionType}, true},
        {"sample image-3 : float-4", Instruction::Sample, makeFloat4Type,
         {makeImage3Type, makeFloat2Type, makeSampleOptionType}, false},
        {"sampleLinear image-1 : float", Instruction::SampleLinear, makeFloatType, {makeImage1Type, makeFloat2Type}, true},
        {"outCoord", Instruction::OutCoord, makeFloat2Type, {}, true},
        {"pixelExtent imageRef", Instruction::PixelExtent, makeFloat2Type, {makeImageRefType}, true},
        {"assign region", Instruction::Assign, makeRegionType, {makeRegionType}, true},
        {"assign image", Instruction::Assign, makeImage1Type, {makeImage1Type}, false},
        {"xform float-4-4 region", Instruction::Transform, makeRegionType, {makeFloat4x4Type, makeRegionType}, false},
        {"xform float-3-3 region", Instruction::Transform, makeRegionType, {makeFloat3x3Type, makeRegionType}, true},
        {"insertVE int int-3 int", Instruction::InsertVectorElement, makeInt3Type, {makeIntType, makeInt3Type, makeIntType}, true},
        {"length float-4 : float", Instruction::Length, makeFloatType, {makeFloat4Type}, true},
        {"imtoir image-4", Instruction::ImageToImageRef, makeImageRefType, {makeImage4Type}, true},
    };
    // The description is printed on a mismatch, since the opcode and the type makers would not
    // tell which case failed.
    for (const auto& c : cases) EXPECT_EQ(accepts(c.op, c.result, c.operands), c.accepted) << c.what;
    // Opcodes with dedicated factories are refused whatever the types.
    for (Op op : {Instruction::DomainOfDefinition, Instruction::Branch, Instruction::Jump, Instruction::AllocNonSSA,
                  Instruction::MoveToSSA, Instruction::MoveToNonSSA, Instruction::MoveArrayElementToSSA,
                  Instruction::MoveArrayElementToNonSSA, Instruction::Select, Instruction::Call}) {
        // These are the ten opcodes listed with 0 patterns in PatternTableCounts, so no choice of
        // types can match.
        EXPECT_FALSE(accepts(op, makeVoidType, {})) << op;
        EXPECT_FALSE(accepts(op, makeFloatType, {makeFloatType})) << op;
        // For the domain of definition this is the very shape its own factory takes, an image in
        // and a region out, and the generic path still refuses it.
        EXPECT_FALSE(accepts(op, makeRegionType, {makeImage4Type})) << op;
    }
}

TEST_F(Builder, GenericInstructionsAreNamedAndPlaced) {
    auto a = operand(makeFloatType());
    // A name given as text becomes an identifier without a version. Nothing is added to it, so
    // keeping names distinct is left to the caller.
    auto first = InstructionBuilder::createBinary(Instruction::Add, makeFloatType(), a, a, "t", f.entry);
    auto second = InstructionBuilder::createUnary(Instruction::Negate, makeFloatType(), a, "t", f.entry);
    EXPECT_TRUE(first->id() == second->id()) << "a given name is not made unique";
    EXPECT_EQ(first->id().version(), -1);
    // A complete identifier is taken as it stands, with its own scope q and version 4.
    auto given = InstructionBuilder::createUnary(Instruction::Negate, makeFloatType(), a,
                                                 IRTestAccess::identifier("q", "z", 4), f.entry);
    EXPECT_EQ(given->id().fullName(), "q::z-4");
    // Instructions are appended in the order they are made. The operand a is a variable and does
    // not appear in the block.
    EXPECT_EQ(f.entry->operations(), (ValueVector{first, second, given}));
    EXPECT_EQ(first->parentModule(), f.module);
    // Neither side has an entry after building. Use lists are filled by a separate call to
    // calculateUses(), so code that reads them has to run that first.
    EXPECT_EQ(first->numUses() + a->numUses(), 0u) << "the builder records no uses";
    // The operand has a null check of its own, apart from the one below that covers the result
    // type and the block together.
    EXPECT_EQ(failureOf([&] { InstructionBuilder::createUnary(Instruction::Negate, makeFloatType(), nullptr, "n", f.entry); }),
              "pOperand");
    EXPECT_EQ(failureOf([&] { InstructionBuilder::createUnary(Instruction::Negate, makeFloatType(), a, "n", nullptr); }),
              "pResultType && pBlock");
}

TEST_F(Builder, StorageFactories) {
    // The allocation's own type is the stored type itself, float-4 here, and not some pointer
    // type. The moves below compare against it or take their result type from it.
    auto alloc = InstructionBuilder::createAlloc(makeFloat4Type(), "storage", f.entry);
    EXPECT_EQ(alloc->opcode(), Instruction::AllocNonSSA);
    EXPECT_TRUE(*alloc->type() == *makeFloat4Type());
    auto typeValue = std::dynamic_pointer_cast<TypeValue>(alloc->operand(0));
    // The cast gives null if the operand is another kind of value. Stopping here keeps the next
    // line from dereferencing it.
    ASSERT_TRUE(typeValue);
    EXPECT_TRUE(*typeValue->type() == *makeFloat4Type());
    // No type is passed: the result type comes from the storage. The name is kept as given, unlike
    // that of an array element load further down.
    auto load = InstructionBuilder::createMoveToSSA(alloc, "loaded", f.entry);
    EXPECT_TRUE(*load->type() == *makeFloat4Type());
    EXPECT_EQ(load->id().name(), "loaded");
    // A store takes no name from the caller and makes one from _anonStore and a letter suffix. Its
    // result is void, and its operands are the value first, then the storage.
    auto store = InstructionBuilder::createMoveToNonSSA(load, alloc, f.entry);
    EXPECT_EQ(store->id().name(), "_anonStore%A");
    EXPECT_TRUE(store->type()->isVoid());
    EXPECT_EQ(store->operands(), (ValueVector{load, alloc}));
    // Value and storage must have equal types; an int is not converted to fit a float-4. The check
    // comes before the naming, as the next successful store is still _anonStore%B.
    EXPECT_EQ(failureOf([&] { InstructionBuilder::createMoveToNonSSA(operand(makeIntType()), alloc, f.entry); }),
              "*(pValue->type()) == *(pPointerValue->type())");

    auto array = operand(ArrayType::create(makeFloat2Type(), 8));
    auto floatIndex = operand(makeFloatType());
    // The result type is the element type of the array, float-2, and does not depend on the index.
    auto element = InstructionBuilder::createMoveArrayElementToSSA(array, floatIndex, "_LD_aElem", f.entry);
    EXPECT_EQ(element->id().name(), "_LD_aElem%A") << "the name is made unique; any index type is taken";
    EXPECT_TRUE(*element->type() == *makeFloat2Type());
    // A plain float is no array. The name is made before this check, so the failed request takes
    // _LD_aElem%B and the next load gets C.
    EXPECT_EQ(failureOf([&] { InstructionBuilder::createMoveArrayElementToSSA(floatIndex, floatIndex, "_LD_aElem", f.entry); }),
              "pArrayType");
    EXPECT_EQ(InstructionBuilder::createMoveArrayElementToSSA(array, floatIndex, "_LD_aElem", f.entry)->id().name(),
              "_LD_aElem%C")
        << "the refused request used up a name";
    auto intIndex = operand(makeIntType());
    // Element stores draw from the same _anonStore names as plain stores: the first store took A,
    // the refused one took nothing, so this is B.
    auto elementStore = InstructionBuilder::createMoveArrayElementToNonSSA(element, array, intIndex, f.entry);
    EXPECT_EQ(elementStore->id().name(), "_anonStore%B");
    // A store is stricter than a load, which accepted this same float index.
    EXPECT_EQ(failureOf([&] { InstructionBuilder::createMoveArrayElementToNonSSA(element, array, floatIndex, f.entry); }),
              "pIndex->type()->isAtomicInt()");
    // The value has to match the element type, float-2, and not the type of the whole array; an
    // int is refused.
    EXPECT_EQ(failureOf([&] { InstructionBuilder::createMoveArrayElementToNonSSA(intIndex, array, intIndex, f.entry); }),
              "*(pValue->type()) == *(pArrayType->elementType())");
    // The target is itself a loaded float-2, so there is no array to store into.
    EXPECT_EQ(failureOf([&] { InstructionBuilder::createMoveArrayElementToNonSSA(element, element, intIndex, f.entry); }),
              "pArrayType");
}

TEST_F(Builder, ControlFactories) {
    auto t = BasicBlock::create("t", f.function), e = BasicBlock::create("e", f.function);
    auto condition = operand(makeBoolType());
    // The operands are the condition, the block taken on true and the block taken on false, in
    // that order. Blocks are not values, so each is wrapped in a BasicBlockValue.
    auto branch = InstructionBuilder::createBranch(condition, t, e, f.entry);
    EXPECT_EQ(branch->id().name(), "_anonBranch%A");
    ASSERT_EQ(branch->arity(), 3u);
    EXPECT_EQ(std::dynamic_pointer_cast<BasicBlockValue>(branch->operand(1))->targetBlock(), t);
    EXPECT_EQ(std::dynamic_pointer_cast<BasicBlockValue>(branch->operand(2))->targetBlockName(), "e");
    // The condition must be one single bool. Both an int and a bool-2 fail the same check, so
    // neither is reduced to a truth value.
    const char* boolCondition = "pCondition->type()->isAtomicBool()";
    EXPECT_EQ(failureOf([&] { InstructionBuilder::createBranch(operand(makeIntType()), t, e, f.entry); }), boolCondition);
    EXPECT_EQ(failureOf([&] { InstructionBuilder::createBranch(operand(makeBool2Type()), t, e, f.entry); }), boolCondition);
    // Both targets are required: a branch with nowhere to go on false is refused rather than
    // falling through.
    EXPECT_EQ(failureOf([&] { InstructionBuilder::createBranch(condition, t, nullptr, f.entry); }),
              "pCondition && pOnTrue && pOnFalse && pContainingBlock");

    std::vector<std::string> jumps;
    // The builder does not look at what the block already holds. The entry block ends in a branch
    // by now, and three jumps to the same target are still added after it.
    for (int i = 0; i < 3; ++i) jumps.emplace_back(InstructionBuilder::createJump(t, f.entry)->id().name());
    EXPECT_EQ(jumps, (std::vector<std::string>{"_anonJump%A", "_anonJump%B", "_anonJump%C"}));
    // A second function with its own entry block, so its first jump starts again at A although f
    // has already used A to C.
    SmallFunction other;
    EXPECT_EQ(InstructionBuilder::createJump(other.entry, other.entry)->id().name(), "_anonJump%A")
        << "each function counts on its own";
    // The three refused branches used up no letter, and jumps count separately, so the second
    // branch made is B.
    EXPECT_EQ(InstructionBuilder::createBranch(condition, t, e, f.entry)->id().name(), "_anonBranch%B");
    EXPECT_EQ(failureOf([&] { InstructionBuilder::createJump(nullptr, f.entry); }), "pTargetBlock && pContainingBlock");

    // The result type is taken from the two choices. The text name is one the caller picks, as in
    // the generic requests.
    auto selection = InstructionBuilder::createSelection(condition, operand(makeFloat3Type()), operand(makeFloat3Type()),
                                                         "sel", f.entry);
    EXPECT_TRUE(*selection->type() == *makeFloat3Type());
    EXPECT_EQ(f.entry->finalOperation(), selection);
    // Both choices need the same type, as that type becomes the result; float and int are not
    // brought to a common one.
    EXPECT_EQ(failureOf([&] {
                  InstructionBuilder::createSelection(condition, operand(makeFloatType()), operand(makeIntType()), "s",
                                                      f.entry);
              }),
              "*pOnTrue->type() == *pOnFalse->type()");
    // The selector is a single bool as well, so a bool-2 cannot choose component by component.
    EXPECT_EQ(failureOf([&] {
                  InstructionBuilder::createSelection(operand(makeBool2Type()), operand(makeFloatType()),
                                                      operand(makeFloatType()), "s", f.entry);
              }),
              "pSelector->type()->isAtomicBool()");

    // The result type is a region without being asked for. An image or an image reference may be
    // passed; a null operand fails the same check as a wrong type.
    auto dod = InstructionBuilder::createDomainOfDefinition(operand(makeImageRefType()), "d", f.entry);
    EXPECT_TRUE(dod->type()->isRegion());
    EXPECT_EQ(failureOf([&] { InstructionBuilder::createDomainOfDefinition(operand(makeFloatType()), "d", f.entry); }),
              "pImageOrImageRef && (pImageOrImageRef->type()->isImage() || pImageOrImageRef->type()->isImageRef())");
}

TEST_F(Builder, FunctionCalls) {
    // The callee returns a float-4 and takes a float, then an int, both as input parameters. The
    // calls below are checked against this list.
    auto callee = Function::create("blur", makeFloat4Type(), Function::TypeList{makeFloatType(), makeIntType()},
                                   Function::NameList{"a", "b"},
                                   Function::QualifierList{EvqFunctionParameterIn, EvqFunctionParameterIn}, f.module, false);
    auto x = operand(makeFloatType()), i = operand(makeIntType());
    // The name is _RV, the callee's name and a letter suffix. Operand 0 is the function pointer
    // and the arguments follow it.
    auto call = InstructionBuilder::createFunctionCall(callee, {x, i}, f.entry);
    EXPECT_EQ(call->id().name(), "_RVblur%A");
    EXPECT_TRUE(*call->type() == *makeFloat4Type());
    EXPECT_TRUE(std::dynamic_pointer_cast<FunctionPointerValue>(call->operand(0)));
    // Arguments and parameters are walked side by side and must end together. With one argument
    // too few a parameter is left over and the first list has not reached its end; with one too
    // many, it is the other.
    EXPECT_EQ(failureOf([&] { InstructionBuilder::createFunctionCall(callee, {x}, f.entry); }),
              "targetArgs == pCalledFunction->arguments().end()");
    EXPECT_EQ(failureOf([&] { InstructionBuilder::createFunctionCall(callee, {x, i, i}, f.entry); }),
              "sourceParameters == preparedArguments.end()");
    // The count is right, but an int stands where a float is expected. Types must be equal, with
    // no conversion.
    EXPECT_EQ(failureOf([&] { InstructionBuilder::createFunctionCall(callee, {i, i}, f.entry); }),
              "*pTargetType == *pSourceType");
    EXPECT_EQ(failureOf([&] { InstructionBuilder::createFunctionCall(nullptr, {}, f.entry); }), "pTargetFunctionPointer");
    auto noArguments = Function::create("g", makeVoidType(), Function::TypeList{}, Function::NameList{},
                                        Function::QualifierList{}, f.module, false);
    // Without arguments the function pointer is the only operand, so the arity is 1 and not 0.
    auto plain = InstructionBuilder::createFunctionCall(noArguments, {}, f.entry);
    EXPECT_EQ(plain->arity(), 1u);
    // Four calls were refused in between, and only the two good ones are in the block.
    EXPECT_EQ(f.entry->operations(), (ValueVector{call, plain})) << "refused calls add nothing to the block";
}

// A chain of 300,000 instructions, each reading the one before (as a long sum makes them),
// whose last one alone keeps the rest alive: letting it go releases the chain one instruction
// after the other, not each inside the destructor of the one that read it.
TEST_F(Builder, AChainOfInstructionsIsReleasedWithoutDescendingIntoIt) {
    std::shared_ptr<Value> last = operand(makeFloatType());
    // A weak pointer watches the first instruction without keeping it alive.
    std::weak_ptr<Value> first;
    for (int k = 0; k < 300000; ++k) {
        // Made directly and put in no block, so only the next instruction's operands hold on to
        // it. Each link refers to the one before twice, and both references must go before that
        // one is released.
        last = IRTestAccess::instruction(Instruction::Add, IRTestAccess::identifier("", "t", k), makeFloatType(),
                                         ValueVector{last, last}, f.module);
        if (k == 0) first = last;
    }
    // Without this check the final one would prove nothing, as an instruction that had died early
    // would look just the same.
    EXPECT_FALSE(first.expired()) << "the chain hangs from its last instruction";
    // Nested destructors would need stack space for 300,000 levels here. Such a regression is
    // likely to crash the test at this line, not to fail an expectation.
    last.reset();
    EXPECT_TRUE(first.expired());
}

}  // namespace
}  // namespace Qor::Kernforge::ir
