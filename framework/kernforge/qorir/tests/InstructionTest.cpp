// Instructions and the opcode set: mnemonics and classes of all 104 opcodes, the class tables'
// life, operand access, uses, effective operands, value swapping and copies.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "framework/kernforge/qorir/ConstantAtomicValue.h"
#include "framework/kernforge/qorir/FunctionPointerValue.h"
#include "framework/kernforge/qorir/VariableValue.h"
#include "framework/kernforge/qorir/tests/IRTestSupport.h"

namespace Qor::Kernforge::ir {
namespace {

using test::failureOf;
using test::SmallFunction;

// Every opcode with its mnemonic, written out here as the reference.
const char* const kMnemonics[] = {
    "makeBoolVector", "makeFloatVector", "makeIntVector", "makeFloatMatrix", "makeRegion", "btof", "btoi",
    "ftob", "ftoi", "itob", "itof", "imtoir", "neg", "add", "sub", "mul", "div", "inc", "dec", "eq", "neq", "lt",
    "lte", "gt", "gte", "or", "and", "not", "xor", "any", "all", "sin", "cos", "tan", "asin", "acos", "atan",
    "atan2", "mod", "pow", "expE", "logE", "exp2", "log2", "sqrt", "isqrt", "abs", "sign", "floor", "ceil",
    "fract", "deg2rad", "rad2deg", "min", "max", "clamp", "mix", "step", "smoothStep", "dod", "nowhere",
    "everywhere", "xform", "union", "intersection", "inset", "outset", "bounds", "isEmpty", "length", "distance",
    "dot", "cross", "normalize", "matrixCompMul", "matrixCompDiv", "matrixMul", "branch", "jump", "break",
    "continue", "discard", "interiorReturn", "extractMC", "extractVE", "insertMC", "insertVE", "allocNonSSA",
    "moveToSSA", "moveToNonSSA", "moveArrayElementToSSA", "moveArrayElementToNonSSA", "outCoord", "pixelExtent",
    "par", "sample", "sampleLinear", "sampleNearest", "assign", "select", "call", "ret", "swizzleLHS", "swizzleRHS",
};
// Keeps the loops over 0 to 103 inside the array. It also catches a lost comma, which would
// silently join two neighbouring strings and leave 103 entries.
static_assert(sizeof kMnemonics / sizeof kMnemonics[0] == 104);

// The class of each opcode, from the ranges of the opcode classes.
int classOf(int opcode) {
    // Class c covers the opcodes from firsts[c] up to the one before firsts[c + 1], and the last
    // class runs from 98 to the end. Opcode 17 lies between 12 and 19 and so is in class 2.
    const int firsts[] = {0, 5, 12, 19, 31, 59, 69, 77, 79, 83, 87, 92, 98};
    // The loop that follows tests c + 1 < 13 before it reads the next start, so for opcode 103 it
    // stops at class 12 without reading past the array.
    int c = 0;
    while (c + 1 < 13 && opcode >= firsts[c + 1]) ++c;
    return c;
}

// Tests that need the opcode tables use this fixture. The test of the tables' own life does
// without it.
class Instructions : public test::IRTest {};

TEST_F(Instructions, MnemonicsOpcodesAndClassesAgree) {
    SmallFunction f;
    for (int op = 0; op < 104; ++op) {
        const auto opcode = static_cast<Instruction::Opcode>(op);
        // Adds the mnemonic to each failure inside the loop, which would otherwise not say which
        // opcode was being checked.
        SCOPED_TRACE(kMnemonics[op]);
        // Looking up in both directions ties each opcode's number to its position in kMnemonics
        // and shows that no two opcodes share a mnemonic.
        EXPECT_EQ(Instruction::lookupMnemonic(opcode), kMnemonics[op]);
        EXPECT_EQ(Instruction::lookupOpcode(kMnemonics[op]), opcode);
        EXPECT_TRUE(Instruction::isOpcodeMnemonic(kMnemonics[op]));
        // Direct construction does not consult the builder's patterns, so each opcode can be made
        // with a void type and no operands.
        auto instruction = IRTestAccess::instruction(opcode, IRTestAccess::identifier("f", "i", -1), makeVoidType(),
                                                     {}, f.module);
        EXPECT_EQ(instruction->mnemonic(), kMnemonics[op]);
        EXPECT_EQ(&instruction->mnemonic(), &Instruction::lookupMnemonic(opcode)) << "the stored mnemonic is shared";
        // All 13 classes are asked, so an opcode has to be in its own class and in none of the
        // others.
        for (int c = 0; c < 13; ++c)
            EXPECT_EQ(instruction->isInOpcodeClass(static_cast<Instruction::OpcodeClass>(c)), c == classOf(op));
    }
    EXPECT_EQ(Instruction::lookupOpcode("matrixMul"), 76);
    EXPECT_EQ(Instruction::lookupOpcode("inc"), 17);
    EXPECT_EQ(Instruction::lookupMnemonic(Instruction::ExtractMatrixColumn), "extractMC");
    // Mnemonics are case-sensitive. For unknown text this query answers false where lookupOpcode
    // throws, so it is the one to ask first.
    EXPECT_FALSE(Instruction::isOpcodeMnemonic("Add"));
    EXPECT_EQ(failureOf([] { Instruction::lookupOpcode("Add"); }), "Mnemonic does not correspond to known opcode");
    // 104 is the first number past the last opcode.
    EXPECT_EQ(failureOf([] { Instruction::lookupMnemonic(static_cast<Instruction::Opcode>(104)); }),
              "Opcode not in table");
    // An instruction looks up its mnemonic while it is being constructed, so a bad opcode is
    // refused there and no such instruction comes into being.
    EXPECT_EQ(failureOf([&] {
                  IRTestAccess::instruction(static_cast<Instruction::Opcode>(-1), IRTestAccess::identifier("f", "i", -1),
                                            makeVoidType(), {}, f.module);
              }),
              "Opcode not in table");
    auto add = IRTestAccess::instruction(Instruction::Add, IRTestAccess::identifier("f", "i", -1), makeVoidType(), {},
                                         f.module);
    const char* outside = "Opcode outside of known opcode classes.  Suspect corrupted opcode or no-op";
    // Valid classes are 0 to 12. A class outside them throws instead of answering false.
    EXPECT_EQ(failureOf([&] { add->isInOpcodeClass(static_cast<Instruction::OpcodeClass>(13)); }), outside);
    EXPECT_EQ(failureOf([&] { add->isInOpcodeClass(static_cast<Instruction::OpcodeClass>(-1)); }), outside);
}

// A plain TEST without the fixture, because it has to start with no tables built.
TEST(InstructionTables, LifeOfTheTables) {
    // Taken before the tables exist, so that each later comparison shows whether terminating them
    // gave back every block.
    const std::size_t live = Memory::liveBlocks();
    // Even the yes-or-no query throws before the tables exist, so false always means an unknown
    // mnemonic.
    EXPECT_EQ(failureOf([] { Instruction::isOpcodeMnemonic("add"); }), "isInstructionClassInitialized_");
    EXPECT_EQ(failureOf([] { Instruction::lookupMnemonic(Instruction::Add); }), "isInstructionClassInitialized_");
    EXPECT_EQ(failureOf([] { Instruction::lookupOpcode("add"); }), "isInstructionClassInitialized_");
    IRTestAccess::initializeInstructionTables();
    // The refused second call leaves the tables usable, as the lookup after it shows.
    EXPECT_EQ(failureOf([] { IRTestAccess::initializeInstructionTables(); }), "!isInstructionClassInitialized_");
    EXPECT_EQ(Instruction::lookupOpcode("dod"), Instruction::DomainOfDefinition);
    IRTestAccess::terminateInstructionTables();
    EXPECT_EQ(Memory::liveBlocks(), live);
    // Building again works only because terminating also reset the initialized flag that refused
    // the call above.
    IRTestAccess::initializeInstructionTables();
    EXPECT_EQ(Instruction::lookupOpcode("dod"), Instruction::DomainOfDefinition) << "built again the same";
    IRTestAccess::terminateInstructionTables();
    EXPECT_EQ(Memory::liveBlocks(), live);
}

TEST_F(Instructions, OperandsUsesAndEffectiveOperands) {
    SmallFunction f;
    auto x = VariableValue::createArgumentOrLocal("x", -1, makeFloatType(), VariableValue::Read, f.function);
    auto add = InstructionBuilder::createBinary(Instruction::Add, makeFloatType(), x, x, "s", f.entry);
    EXPECT_EQ(add->arity(), 2u);
    EXPECT_EQ(add->operand(1), x);
    EXPECT_EQ(failureOf([&] { add->operand(2); }), "i < arity()");
    // Enters the instruction in the use list of each operand, once per operand position. As x is
    // read twice, it gets two entries for the same instruction. The entries are weak pointers,
    // hence lock().
    add->calculateUses();
    ASSERT_EQ(x->numUses(), 2u);
    EXPECT_EQ(x->uses()[0].lock(), add);
    EXPECT_EQ(x->uses()[1].lock(), add);

    auto nowhere = InstructionBuilder::createNAry(Instruction::Nowhere, makeRegionType(), {}, "n", f.entry);
    EXPECT_EQ(nowhere->arity(), 0u);
    // Filled beforehand to show that the result replaces the vector's content and is not appended
    // to it. The same vector is reused below for that reason.
    ValueVector effective{x, x};
    nowhere->calculateEffectiveOperandVector(effective);
    EXPECT_TRUE(effective.empty());

    auto g = Function::create("g", makeFloatType(), Function::TypeList{makeFloatType(), makeFloatType()},
                              Function::NameList{"a", "b"},
                              Function::QualifierList{EvqFunctionParameterIn, EvqFunctionParameterIn}, f.module, false);
    auto call = InstructionBuilder::createFunctionCall(g, {x, add}, f.entry);
    // Three operands for two arguments, because operand 0 is the function pointer.
    ASSERT_EQ(call->arity(), 3u);
    call->calculateEffectiveOperandVector(effective);
    EXPECT_EQ(effective, (ValueVector{x, add})) << "the called function is no effective operand";
    add->calculateEffectiveOperandVector(effective);
    EXPECT_EQ(effective, (ValueVector{x, x}));
}

TEST_F(Instructions, SwappingAReferencedValue) {
    SmallFunction f;
    auto a = VariableValue::createArgumentOrLocal("a", -1, makeFloatType(), VariableValue::Read, f.function);
    auto b = VariableValue::createArgumentOrLocal("b", -1, makeFloatType(), VariableValue::Read, f.function);
    auto mul = InstructionBuilder::createBinary(Instruction::Multiply, makeFloatType(), a, a, "m", f.entry);
    auto user = InstructionBuilder::createBinary(Instruction::Add, makeFloatType(), mul, a, "u", f.entry);
    auto other = InstructionBuilder::createBinary(Instruction::Add, makeFloatType(), mul, a, "o", f.entry);
    // Uses are recorded for mul and user only. Since other never registers, mul has a single use
    // although two instructions read it.
    mul->calculateUses();
    user->calculateUses();
    // The first argument is the value to be replaced and the second its replacement. b is no
    // operand yet, so nothing changes.
    mul->swapReferencedValue(b, a);
    EXPECT_EQ(mul->operands(), (ValueVector{a, a})) << "nothing to swap";
    mul->swapReferencedValue(a, b);
    EXPECT_EQ(mul->operands(), (ValueVector{b, b}));
    ASSERT_EQ(mul->numUses(), 1u);
    // Neither value is an operand of mul, so only its use list is affected.
    mul->swapReferencedValue(user, other);
    EXPECT_EQ(mul->uses()[0].lock(), other) << "the use list follows the swap";
    // b is now read twice by mul and still has no entry. Whoever swaps values has to calculate the
    // uses again afterwards.
    EXPECT_EQ(b->numUses(), 0u) << "use lists of the swapped values are left alone";

    {
        // A user that belongs to no block or function vanishes at once.
        auto gone = IRTestAccess::instruction(Instruction::Negate, IRTestAccess::identifier("f", "g", -1),
                                              makeFloatType(), {mul}, f.module);
        // The use list holds only a weak pointer, so this entry is already expired once the
        // enclosing braces close.
        mul->addUse(gone);
    }
    // The operands are replaced first and the use list is walked after that, where the expired
    // entry throws. A failed swap is therefore not undone.
    EXPECT_THROW(mul->swapReferencedValue(b, a), std::bad_weak_ptr);
    EXPECT_EQ(mul->operands(), (ValueVector{a, a})) << "the operands replaced before stay replaced";
}

TEST_F(Instructions, CopiesShareOperandsButNotUses) {
    SmallFunction f;
    auto a = VariableValue::createArgumentOrLocal("a", -1, makeFloatType(), VariableValue::Read, f.function);
    auto neg = InstructionBuilder::createUnary(Instruction::Negate, makeFloatType(), a, "n", f.entry);
    // The use list and the range get content here so that their absence from the copy can be seen.
    neg->addUse(a);
    neg->setRange(FloatRange(0.f, 1.f));
    // The copy takes over opcode, identifier and the same operand objects, but starts with an
    // empty use list and an unset range. Both instructions now carry equal identifiers.
    auto copy = IRTestAccess::copyOf(*neg);
    EXPECT_EQ(copy->operands(), neg->operands());
    EXPECT_EQ(copy->opcode(), Instruction::Negate);
    EXPECT_TRUE(copy->id() == neg->id());
    EXPECT_EQ(copy->numUses(), 0u);
    EXPECT_TRUE(copy->range().isUnset());
    // Copy construction is allowed but assignment always throws, so an existing instruction cannot
    // be overwritten with another.
    EXPECT_EQ(failureOf([&] { IRTestAccess::assign(*copy, *neg); }), "false");
}

}  // namespace
}  // namespace Qor::Kernforge::ir
