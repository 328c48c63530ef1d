// IR values: registration and use lists, the operand values (arguments, type values, function
// pointers, block references), literals and constants with their ranges, variables,
// placeholders and dead values.
#include <gtest/gtest.h>

#include <memory>

#include "framework/kernforge/qorir/Argument.h"
#include "framework/kernforge/qorir/AtomicValue.h"
#include "framework/kernforge/qorir/BasicBlockValue.h"
#include "framework/kernforge/qorir/ConstantAtomicValue.h"
#include "framework/kernforge/qorir/ConstantMatrixValue.h"
#include "framework/kernforge/qorir/ConstantStringValue.h"
#include "framework/kernforge/qorir/ConstantVectorValue.h"
#include "framework/kernforge/qorir/DeadValue.h"
#include "framework/kernforge/qorir/FunctionPointerValue.h"
#include "framework/kernforge/qorir/MatrixValue.h"
#include "framework/kernforge/qorir/PhiEdge.h"
#include "framework/kernforge/qorir/TypeValue.h"
#include "framework/kernforge/qorir/UnresolvedValue.h"
#include "framework/kernforge/qorir/VariableValue.h"
#include "framework/kernforge/qorir/VectorValue.h"
#include "framework/kernforge/qorir/tests/IRTestSupport.h"
#include "framework/kernforge/type/StringType.h"
#include "framework/kernforge/utils/SerializationContext.h"

namespace Qor::Kernforge::ir {
namespace {

using test::failureOf;
using test::SmallFunction;
using test::textOf;

// Text failureOf must return when calculateUses is called on a value that is only an operand; the
// tests below get it from a type value, an argument and a constant. The comparison is exact, so
// spacing and spelling have to follow the message character for character.
const char* const kNoUses =
    "Derived classes should always provide a calculateUses when necessary.  If it's getting here, then there is a "
    "way to calculate uses which was unforseen";
// Companion text for calculateEffectiveOperandVector. Function pointers, arguments, placeholders
// and dead values are expected to refuse with it, whereas type values and constants accept the
// call and leave an empty vector.
const char* const kNoOperands = "Derived classes should always provide a calculateEffectiveOperandVector when necesary";

class Values : public test::IRTest {};

TEST_F(Values, UseListsKeepEveryEntryAndCopiesStartEmpty) {
    SmallFunction f;
    // The second argument is the parse tree id, which the Variables test reads back through
    // parseTreeId().
    auto x = VariableValue::createArgumentOrLocal("x", -1, makeFloatType(), VariableValue::Read, f.function);
    // x fills both operand positions on purpose, so this single instruction has to appear twice in
    // x's use list.
    auto user = InstructionBuilder::createBinary(Instruction::Add, makeFloatType(), x, x, "s", f.entry);
    user->calculateUses();
    EXPECT_EQ(x->numUses(), 2u) << "one entry per operand position";
    // failureOf runs the callable and gives back the text of the check that refused it, here the
    // tested expression itself. The count is read again afterwards to show that the refused call
    // added no entry.
    EXPECT_EQ(failureOf([&] { x->addUse(nullptr); }), "pUser");
    EXPECT_EQ(x->numUses(), 2u);
    // A user that is already listed twice is accepted a third time, giving 2 + 1 = 3 entries. The
    // range set next gives x a second property whose fate under copying can be told apart.
    x->addUse(user);
    x->setRange(FloatRange(0.f, 1.f));

    // Copy construction keeps the identifier but brings over neither uses nor range, so the new
    // value starts with 0 users although x has 3.
    VariableValue copy(*x);
    EXPECT_EQ(copy.numUses(), 0u);
    EXPECT_TRUE(copy.range().isUnset());
    EXPECT_TRUE(copy.id() == x->id());
    // Assignment behaves differently from construction: it takes over the use list and the range,
    // so the count of the same object goes from 0 to 3.
    copy = *x;
    EXPECT_EQ(copy.numUses(), 3u);
    EXPECT_TRUE(copy.range() == x->range());
}

TEST_F(Values, OperandValuesAreNamedAndRegisteredInTheirFunction) {
    SmallFunction f;
    // The two type values hold different types, float-4 and int, and still get equal identifiers.
    // Within a function the id therefore does not tell type values apart; the type has to be
    // compared.
    auto t1 = TypeValue::create(makeFloat4Type(), f.function);
    auto t2 = TypeValue::create(makeIntType(), f.function);
    EXPECT_TRUE(t1->id() == t2->id());
    EXPECT_EQ(t1->id().fullName(), "f::_anonTypeValue");
    EXPECT_EQ(textOf(*t1), "type(float-4)");
    EXPECT_EQ(t1->containingFunction(), f.function);
    // Both arguments are null and the function is the one reported, so its check comes before the
    // check of the type. The next line supplies a function to reach the second check.
    EXPECT_EQ(failureOf([] { TypeValue::create(nullptr, nullptr); }), "pContainingFunction");
    EXPECT_EQ(failureOf([&] { TypeValue::create(nullptr, f.function); }), "pType");

    auto g = Function::create("g", makeFloatType(), Function::TypeList{}, Function::NameList{},
                              Function::QualifierList{}, f.module, false);
    // The identifier is derived from the target's name, _FP_ plus g, inside the scope of the
    // function that holds the pointer. Two pointers to the same target hence share one id.
    auto p1 = FunctionPointerValue::create(g, f.function);
    auto p2 = FunctionPointerValue::create(g, f.function);
    EXPECT_TRUE(p1->id() == p2->id());
    EXPECT_EQ(p1->id().fullName(), "f::_FP_g");
    // The pointer's own type is void even though g returns float; the return type has to be read
    // from the target function.
    EXPECT_TRUE(p1->type()->isVoid());
    EXPECT_EQ(p1->targetFunctionName(), "g");
    EXPECT_EQ(textOf(*p1), "function(g)");
    EXPECT_EQ(failureOf([&] { FunctionPointerValue::create(nullptr, f.function); }), "pTargetFunctionPointer");
    // The null function stops at the first half of the condition, so parentModule() is not called
    // on it.
    EXPECT_EQ(failureOf([&] { FunctionPointerValue::create(g, nullptr); }),
              "pContainingFunction && pContainingFunction->parentModule()");
    // A pointer made from a name alone reports that name while its target is null. Writing it
    // still fails, because the text needs the target function and does not fall back on the stored
    // name.
    auto unresolved = FunctionPointerValue::createUnresolvedFunctionPointerValue("later", f.function);
    EXPECT_EQ(unresolved->targetFunction(), nullptr);
    EXPECT_EQ(unresolved->targetFunctionName(), "later");
    EXPECT_EQ(failureOf([&] { textOf(*unresolved); }), "pTarget");

    // One reference is bound to a block and the other only carries a name. Their ids are equal, so
    // isValueBoundToBlock() is what separates the two states, while both can be written as text.
    auto b1 = BasicBlockValue::create(f.entry, "entry", f.function);
    auto b2 = BasicBlockValue::create(nullptr, "elsewhere", f.function);
    EXPECT_TRUE(b1->id() == b2->id());
    EXPECT_TRUE(b1->isValueBoundToBlock());
    EXPECT_FALSE(b2->isValueBoundToBlock());
    EXPECT_EQ(textOf(*b1), "block(entry)");
    EXPECT_EQ(textOf(*b2), "block(elsewhere)");
    // targetBlock() refuses an unbound reference instead of returning null, so callers have to ask
    // isValueBoundToBlock() first.
    EXPECT_EQ(failureOf([&] { b2->targetBlock(); }), "isValueBoundToBlock()");
    // The name is required even when a block is given, since it is what the reference reports once
    // the block is gone.
    EXPECT_EQ(failureOf([&] { BasicBlockValue::create(f.entry, "", f.function); }), "targetBlockName != QorString()");
    EXPECT_EQ(failureOf([&] { BasicBlockValue::create(f.entry, "entry", nullptr); }), "pContainingFunction");

    // The effective operands and uses of these values.
    ValueVector operands{t1};
    // The vector enters holding t1 itself and comes back empty: a type value contributes no
    // effective operand.
    t1->calculateEffectiveOperandVector(operands);
    EXPECT_TRUE(operands.empty());
    EXPECT_EQ(failureOf([&] { t1->calculateUses(); }), kNoUses);
    EXPECT_EQ(failureOf([&] { p1->calculateEffectiveOperandVector(operands); }), kNoOperands);
}

TEST_F(Values, TargetsThatGoAway) {
    SmallFunction f;
    // Both references are declared outside the inner scope so that they outlive their targets.
    // Neither owns what it points to, which is what the checks after the scope rely on.
    std::shared_ptr<FunctionPointerValue> pointer;
    std::shared_ptr<BasicBlockValue> blockRef;
    {
        auto g = Function::createDeclaration("g", makeFloatType(), Function::TypeList{}, Function::NameList{},
                                             Function::QualifierList{}, f.module, false);
        pointer = FunctionPointerValue::create(g, f.function);
        // The block is put into no body, so the local handle is all that keeps it alive and it is
        // destroyed at the closing brace, although its function lives on.
        auto block = BasicBlock::create("gone", f.function);
        // The name passed here, first, differs from the block's own name, gone. While the block
        // lives the reference reports gone; afterwards it falls back to first, so the two names
        // show which source is in use.
        blockRef = BasicBlockValue::create(block, "first", f.function);
        EXPECT_EQ(blockRef->targetBlockName(), "gone") << "a bound reference follows its block's name";
        // The module keeps the declaration; drop it to see the pointer lose its target.
        f.module.reset();
    }
    // The module is gone: the function survives through SmallFunction, the declaration did not.
    EXPECT_EQ(pointer->targetFunction(), nullptr);
    // A function pointer built from a function has no stored name to fall back on: the result is
    // empty, not g. This is the opposite of the block reference checked next.
    EXPECT_EQ(pointer->targetFunctionName(), "");
    EXPECT_FALSE(blockRef->isValueBoundToBlock());
    EXPECT_EQ(textOf(*blockRef), "block(first)");
    // The function holds its module weakly, and parentModule() reports an expired one by throwing,
    // not by returning null. A null test on the result would not catch this case.
    EXPECT_THROW(f.function->parentModule(), std::bad_weak_ptr);
}

TEST_F(Values, Arguments) {
    SmallFunction f;
    // With a plain name the factory needs the function, because the scope in f::a is taken from
    // it.
    auto named = Argument::create("a", makeFloatType(), EvqFunctionParameterIn, f.function);
    EXPECT_EQ(named->id().fullName(), "f::a");
    EXPECT_EQ(named->parentModule(), f.module);
    // An argument written on its own carries its scope. As an operand inside an instruction line
    // the scope is left out unless flag 4 is set in the context.
    EXPECT_EQ(textOf(*named), "f::a");
    // The overload that takes a finished identifier accepts a null function, since the scope s and
    // version 3 are already fixed. The overload by name refuses one, as the pFunction check below
    // shows.
    auto loose = Argument::create(IRTestAccess::identifier("s", "b", 3), makeIntType(), EvqConst, nullptr);
    EXPECT_THROW(loose->parentModule(), std::bad_weak_ptr) << "an argument without function has no module";
    EXPECT_EQ(loose->qualifier(), EvqConst);
    EXPECT_EQ(failureOf([&] { Argument::create("c", nullptr, EvqConst, f.function); }), "pType");
    EXPECT_EQ(failureOf([&] { Argument::create("c", makeIntType(), EvqConst, nullptr); }), "pFunction");
    ValueVector operands;
    EXPECT_EQ(failureOf([&] { named->calculateEffectiveOperandVector(operands); }), kNoOperands);
    EXPECT_EQ(failureOf([&] { named->calculateUses(); }), kNoUses);
}

TEST_F(Values, LiteralShapes) {
    auto i = AtomicValue::createInt(7);
    auto fl = AtomicValue::createFloat(2.5f);
    // A single element is a valid vector of dimension 1; it does not collapse into an atomic type.
    // Zero is the length that is refused, both for an empty list and for a repeat count.
    EXPECT_EQ(VectorValue::create(AtomicValues{i})->type()->vectorDim(), 1u);
    // All elements must have the type of the vector's element, so an int followed by a float is
    // refused and not converted.
    EXPECT_EQ(failureOf([&] { VectorValue::create(AtomicValues{i, fl}); }), "Inconsistent types in initialization vector");
    EXPECT_EQ(failureOf([] { VectorValue::create(AtomicValues{}); }), "Zero length vectors not permitted");
    EXPECT_EQ(failureOf([&] { VectorValue::create(i, 0); }), "Zero length vectors not permitted");
    auto three = VectorValue::create(i, 3);
    EXPECT_EQ(three->elements().size(), 3u);
    EXPECT_EQ(three->getElement(0), three->getElement(2)) << "every position shares the element";
    // Valid positions are 0 to 2 for three elements, which makes 3 the first index past the end.
    EXPECT_EQ(failureOf([&] { three->getElement(3); }), "i < elements_.size()");
    EXPECT_EQ(failureOf([&] { VectorValue::create(AtomicValues{i, nullptr}); }), "element");

    // Three ways to get the shape wrong: no columns at all, two columns without rows, and columns
    // of 2 and 3 rows.
    EXPECT_EQ(failureOf([] { MatrixValue::create(MatrixColumns{}); }), "Column dimemsion must be > 0");
    EXPECT_EQ(failureOf([] { MatrixValue::create(MatrixColumns{{}, {}}); }), "rowCount > 0");
    EXPECT_EQ(failureOf([] { MatrixValue::create(MatrixColumns{{1, 2}, {1, 2, 3}}); }),
              "Row dimension in type and initializer vector inconsistent");
    // The inner lists are columns and element() takes the column first. With columns (1, 2) and
    // (3, 4), element(0, 1) is row 1 of column 0, that is 2, and element(1, 0) is row 0 of column
    // 1, that is 3.
    auto m = MatrixValue::create(MatrixColumns{{1, 2}, {3, 4}});
    EXPECT_EQ(m->element(0, 1), 2.f);
    EXPECT_EQ(m->element(1, 0), 3.f);
    EXPECT_EQ(failureOf([&] { m->element(2, 0); }),
              "pType_ && (col < pType_->columnDim()) && (row < pType_->rowDim())");

    // The getters demand the exact type and never convert. Even a sample option, which is created
    // from an integer, is refused by getInt().
    EXPECT_EQ(failureOf([&] { fl->getBool(); }), "pType_->isAtomicBool()");
    EXPECT_EQ(failureOf([&] { i->getFloat(); }), "pType_->isAtomicFloat()");
    EXPECT_EQ(failureOf([] { AtomicValue::createSampleOption(1)->getInt(); }), "pType_->isAtomicInt()");
}

TEST_F(Values, ConstantsAndTheirRanges) {
    auto module = Module::create(Module::ImagePerPixel, "m");
    // Constants are not pooled: the same number gives two objects with equal ids. Neither pointer
    // nor id answers whether two constants are equal; their values do.
    auto five1 = ConstantAtomicValue::createIntConstant(5, module);
    auto five2 = ConstantAtomicValue::createIntConstant(5, module);
    EXPECT_NE(five1, five2);
    EXPECT_TRUE(five1->id() == five2->id());
    EXPECT_EQ(five1->id().fullName(), "m::_constantInt");
    // A typed factory knows its value, so it sets the range to the single point from 5 to 5.
    EXPECT_TRUE(five1->range() == Range(IntRange(5, 5)));
    EXPECT_EQ(textOf(*five1), "const(int, 5)");

    // A sample option shares the name and the integer range of an int constant, and only its type
    // differs. Its text is a list of modes with a blank after the last one, which the expected
    // string has to keep.
    auto option = ConstantAtomicValue::createSampleOptionConstant(1 << 24, module);
    EXPECT_TRUE(option->type()->isAtomic() && !option->type()->isAtomicInt());
    EXPECT_EQ(option->id().name(), "_constantInt");
    EXPECT_TRUE(option->range() == Range(IntRange(1 << 24, 1 << 24)));
    EXPECT_EQ(textOf(*option), "const(_sample_option, linear mipdisable clamp 2D )");
    EXPECT_TRUE(ConstantAtomicValue::createBoolConstant(false, module)->range() == Range(BoolRange(false, false)));
    EXPECT_TRUE(ConstantAtomicValue::createBoolConstant(true, module)->range() == Range(BoolRange(true, true)));
    EXPECT_EQ(textOf(*ConstantAtomicValue::createFloatConstant(-2.5f, module)), "const(float, -2.5)");
    // Wrapping a finished literal goes through the general factory, which leaves the range unset
    // and uses another name. Code that needs the range of a constant cannot count on it for
    // constants made this way.
    auto wrapped = ConstantAtomicValue::create(AtomicValue::createFloat(1.f), module);
    EXPECT_TRUE(wrapped->range().isUnset());
    EXPECT_EQ(wrapped->id().name(), "_constantAtomicValue");

    auto vector = ConstantVectorValue::create(
        VectorValue::create(AtomicValues{AtomicValue::createFloat(1), AtomicValue::createFloat(2),
                                         AtomicValue::createFloat(3)}),
        module);
    EXPECT_EQ(vector->id().name(), "_anonConstantVec");
    // The range of a vector constant has the vector itself as both lower and upper bound,
    // component by component.
    EXPECT_TRUE(vector->range() == Range(FloatVectorRange(float3(1, 2, 3), float3(1, 2, 3))));
    EXPECT_EQ(textOf(*vector), "const(float-3, (1, 2, 3))");
    EXPECT_EQ(textOf(*ConstantVectorValue::create(
                  VectorValue::create(AtomicValues{AtomicValue::createBool(true), AtomicValue::createBool(false)}),
                  module)),
              "const(bool-2, (true, false))");

    // Both matrix constants wrap the same literal, yet they are separate objects. They also carry
    // the same name as vector constants, so that name does not reveal the shape.
    auto literal = MatrixValue::create(MatrixColumns{{1.f, 0.5f}, {0.f, 1.f}});
    auto matrix1 = ConstantMatrixValue::create(literal, module);
    auto matrix2 = ConstantMatrixValue::create(literal, module);
    EXPECT_NE(matrix1, matrix2);
    EXPECT_TRUE(matrix1->id() == matrix2->id());
    EXPECT_EQ(matrix1->id().name(), "_anonConstantVec");
    // The text lists column after column, in the order of MatrixColumns: (1, 0.5) first, then (0,
    // 1).
    EXPECT_EQ(textOf(*matrix1), "const(float-2-2, ((1, 0.5), (0, 1)))");
    EXPECT_TRUE(matrix1->range() == Range(literal));

    // A string constant has the same name as a wrapped atomic constant; its type tells them apart.
    // The quotes belong to the written text, not to value().
    auto text = ConstantStringValue::create("sRGB", module);
    EXPECT_TRUE(text->type()->isString());
    EXPECT_EQ(text->id().name(), "_constantAtomicValue");
    EXPECT_EQ(text->value(), "sRGB");
    EXPECT_EQ(textOf(*text), "const(string, \"sRGB\")");

    // As with type values, a constant passed in as its own operand is dropped from the vector.
    ValueVector operands{five1};
    five1->calculateEffectiveOperandVector(operands);
    EXPECT_TRUE(operands.empty());
    EXPECT_EQ(failureOf([&] { five1->calculateUses(); }), kNoUses);

    EXPECT_EQ(failureOf([] { ConstantAtomicValue::createIntConstant(1, nullptr); }), "pContainingModule");
    EXPECT_EQ(failureOf([] { ConstantStringValue::create("x", nullptr); }), "pContainingModule");
    EXPECT_EQ(failureOf([&] { ConstantAtomicValue::create(nullptr, module); }), "pValue && pContainingModule");
    EXPECT_EQ(failureOf([&] { ConstantVectorValue::create(nullptr, module); }), "pValue && pContainingModule");
    EXPECT_EQ(failureOf([&] { ConstantMatrixValue::create(literal, nullptr); }), "pValue && pContainingModule");
    // The literal of two sample options can be built, but there is no constant vector for that
    // element type. The expected text is the bare condition of a check that fails whenever it is
    // reached.
    EXPECT_EQ(failureOf([&] {
                  ConstantVectorValue::create(
                      VectorValue::create(AtomicValue::createSampleOption(0), 2), module);
              }),
              "false");
}

TEST_F(Values, Variables) {
    SmallFunction f;
    // A variable that is only read has no loaded counterpart, so asking for the loaded name or
    // type is a refused call and not an empty answer.
    auto readOnly = VariableValue::createArgumentOrLocal("r", 4, makeFloatType(), VariableValue::Read, f.function);
    EXPECT_EQ(failureOf([&] { readOnly->loadedNameOfMutableVariable(); }), "mutability_ != VariableValue::Read");
    EXPECT_EQ(failureOf([&] { readOnly->loadedTypeOfMutableVariable(); }), "mutability_ != VariableValue::Read");
    // A writable variable's loaded name is _LD_ plus its base name, without scope, and the loaded
    // type equals the declared one.
    auto x = VariableValue::createArgumentOrLocal("x", 5, makeFloat3Type(), VariableValue::ReadWrite, f.function);
    EXPECT_EQ(x->loadedNameOfMutableVariable(), "_LD_x");
    EXPECT_TRUE(*x->loadedTypeOfMutableVariable() == *makeFloat3Type());
    EXPECT_EQ(x->id().fullName(), "f::x");
    // Version -1 stands for no version and leaves no trace in the text f::x, whereas version 2 is
    // written as a suffix, as in s::z-2 further down.
    EXPECT_EQ(x->id().version(), -1);
    EXPECT_EQ(x->qualifier(), EvqLocal);
    EXPECT_EQ(x->parseTreeId(), 5);
    EXPECT_EQ(x->parentFunction(), f.function);
    EXPECT_EQ(textOf(*x), "f::x");

    MetadataEntries metadata{MetadataEntry("minValue", ConstantAtomicValue::createFloatConstant(0.f, f.module))};
    // Globals take their scope from the module, hence m::dst, and have no parent function. Being
    // writable is enough for a loaded name; the variable need not be readable.
    auto global = VariableValue::createGlobal("dst", -1, makeImage4Type(), EvqGlobalOutputPixel,
                                              VariableValue::Write, f.module, metadata);
    EXPECT_EQ(global->parentFunction(), nullptr);
    EXPECT_EQ(global->id().fullName(), "m::dst");
    EXPECT_EQ(global->loadedNameOfMutableVariable(), "_LD_dst");
    EXPECT_EQ(global->metadata().size(), 1u);
    EXPECT_TRUE(f.module->globals().empty()) << "adding a global is the caller's step";

    EXPECT_EQ(failureOf([&] { VariableValue::createArgumentOrLocal("x", 0, nullptr, VariableValue::Read, f.function); }),
              "pVarType && pFunction");
    EXPECT_EQ(failureOf([&] {
                  VariableValue::createGlobal("g", 0, makeIntType(), EvqConst, VariableValue::Read, nullptr, {});
              }),
              "pVarType && pModule");

    // Kept outside the inner scope to outlive g. The variable does not own its function: after g
    // is gone, parentFunction() returns null, unlike parentModule(), which throws.
    std::shared_ptr<VariableValue> orphan;
    {
        auto g = Function::create("g", makeVoidType(), Function::TypeList{}, Function::NameList{},
                                  Function::QualifierList{}, f.module, false);
        orphan = VariableValue::createArgumentOrLocal("y", 0, makeIntType(), VariableValue::Read, g);
        EXPECT_EQ(orphan->parentFunction(), g);
    }
    f.module.reset();
    EXPECT_EQ(orphan->parentFunction(), nullptr) << "the function went with its module";
}

TEST_F(Values, PlaceholdersAndDeadValues) {
    SmallFunction f;
    auto named = UnresolvedValue::create("_LD_x", makeFloatType(), f.function);
    EXPECT_EQ(named->id().fullName(), "f::_LD_x");
    EXPECT_EQ(named->containingFunction(), f.function);
    // One context serves both writes, and flag 1 alone changes the result from the bare name to
    // unresolved(...). The scope f is absent in both texts because flag 4 is not set.
    auto context = SerializationContext::create();
    std::ostringstream plain, marked;
    named->serialize(plain, context);
    context->setFlag(1, true);
    named->serialize(marked, context);
    EXPECT_EQ(plain.str(), "_LD_x");
    EXPECT_EQ(marked.str(), "unresolved(_LD_x)");

    // As with arguments, a finished identifier allows a null function, while the overload by name
    // refuses one.
    auto loose = UnresolvedValue::create(IRTestAccess::identifier("s", "z", 2), makeIntType(), nullptr);
    EXPECT_EQ(loose->containingFunction(), nullptr);
    EXPECT_THROW(loose->parentModule(), std::bad_weak_ptr);
    EXPECT_EQ(loose->id().fullName(), "s::z-2");

    // The type and the name are both unusable here and the type is reported, so it is checked
    // first. The next line passes a type to reach the check of the name.
    EXPECT_EQ(failureOf([&] { UnresolvedValue::create("", nullptr, f.function); }), "pType");
    EXPECT_EQ(failureOf([&] { UnresolvedValue::create("", makeIntType(), f.function); }), "baseName != \"\"");
    EXPECT_EQ(failureOf([] { UnresolvedValue::create("q", makeIntType(), nullptr); }), "pFunction");

    // Dead values share one identifier whatever their type, and its scope is _deadValue rather
    // than the function they were created in.
    auto dead1 = DeadValue::create(makeFloatType(), f.function);
    auto dead2 = DeadValue::create(makeInt2Type(), f.function);
    EXPECT_TRUE(dead1->id() == dead2->id());
    EXPECT_EQ(dead1->id().fullName(), "_deadValue::_deadValue");
    // A dead value cannot be written on its own. As the source of a phi edge it does have a text,
    // its name, which the writer tests cover.
    EXPECT_EQ(failureOf([&] { textOf(*dead1); }), "false");
    EXPECT_EQ(failureOf([] { DeadValue::create(nullptr, nullptr); }), "pContainingFunction");
    EXPECT_EQ(failureOf([&] { DeadValue::create(nullptr, f.function); }), "pType");
    ValueVector operands;
    EXPECT_EQ(failureOf([&] { dead1->calculateEffectiveOperandVector(operands); }), kNoOperands);
    EXPECT_EQ(failureOf([&] { named->calculateEffectiveOperandVector(operands); }), kNoOperands);
}

// A phi edge's factories refuse what they cannot hold; binding a block forgets the name it was
// made from and refuses no block; a swap redirects the source only when it is the old value.
TEST_F(Values, PhiEdges) {
    SmallFunction f;
    auto a = ConstantAtomicValue::createFloatConstant(1.f, f.module);
    auto b = ConstantAtomicValue::createFloatConstant(2.f, f.module);
    // Typed null pointers select the intended overload of PhiEdge::create, by block or by name,
    // which a bare nullptr would leave to overload resolution.
    const std::shared_ptr<Value> none;
    const std::shared_ptr<BasicBlock> noBlock;
    const std::shared_ptr<Function> noFunction;
    // One refused call with the text it must fail with; the label is shown on a mismatch to
    // identify the row.
    struct Refusal {
        const char* what;
        std::function<void()> create;
        const char* text;
    };
    // The overload by block tests its three arguments in one condition. The overload by name tests
    // value and function together and the name separately, hence three different texts.
    const Refusal refusals[] = {
        {"no value", [&] { PhiEdge::create(none, f.entry, f.function); }, "pSourceValue && pSourceBlock && pContainingFunction"},
        {"no block", [&] { PhiEdge::create(a, noBlock, f.function); }, "pSourceValue && pSourceBlock && pContainingFunction"},
        {"no function", [&] { PhiEdge::create(a, f.entry, noFunction); }, "pSourceValue && pSourceBlock && pContainingFunction"},
        {"no value for a name", [&] { PhiEdge::create(none, "b", f.function); }, "pSourceValue && pContainingFunction"},
        {"no function for a name", [&] { PhiEdge::create(a, "b", noFunction); }, "pSourceValue && pContainingFunction"},
        {"an empty name", [&] { PhiEdge::create(a, QorString(), f.function); }, "blockReference != QorString()"},
    };
    for (const Refusal& r : refusals) EXPECT_EQ(failureOf(r.create), r.text) << r.what;

    // An edge made from a name starts unbound: it has a reference text but a null source block.
    auto edge = PhiEdge::create(a, "elsewhere", f.function);
    EXPECT_EQ(edge->sourcePathReference(), "elsewhere");
    EXPECT_FALSE(edge->sourcePath());
    EXPECT_EQ(failureOf([&] { IRTestAccess::setSourcePath(*edge, noBlock); }), "pSourcePath");
    EXPECT_EQ(edge->sourcePathReference(), "elsewhere");  // the refusal changed nothing
    // Binding replaces the stored name, so the reference changes from elsewhere to the block's own
    // name, entry.
    IRTestAccess::setSourcePath(*edge, f.entry);
    EXPECT_EQ(edge->sourcePath(), f.entry);
    EXPECT_EQ(edge->sourcePathReference(), "entry");
    {
        // The edge is bound again, this time to a block whose last owner is this scope. The edge
        // does not keep it alive.
        auto gone = BasicBlock::create("gone", f.function);
        IRTestAccess::setSourcePath(*edge, gone);
    }
    // Unlike a BasicBlockValue, which returns to the name it was given, the edge has nothing left:
    // neither entry nor elsewhere comes back.
    EXPECT_FALSE(edge->sourcePath());
    EXPECT_EQ(edge->sourcePathReference(), "");  // the name went with the binding

    auto swapped = PhiEdge::create(a, f.entry, f.function);
    swapped->swapReferencedValue(b, a);  // b is not its source: nothing changes
    EXPECT_EQ(swapped->sourceValue(), a);
    // The old value comes first and the new one second. The swap touches the value only, and the
    // source block stays entry.
    swapped->swapReferencedValue(a, b);
    EXPECT_EQ(swapped->sourceValue(), b);
    EXPECT_EQ(swapped->sourcePath(), f.entry);
}

}  // namespace
}  // namespace Qor::Kernforge::ir
