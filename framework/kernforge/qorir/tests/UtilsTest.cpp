// The IR utilities: float printing, operator translation, indexing and constructor opcodes,
// constants from front-end constants, counts and tests, and the cloning of globals.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>

#include "framework/kernforge/qorir/Argument.h"
#include "framework/kernforge/qorir/ConstantAtomicValue.h"
#include "framework/kernforge/qorir/ConstantMatrixValue.h"
#include "framework/kernforge/qorir/ConstantVectorValue.h"
#include "framework/kernforge/qorir/Utils.h"
#include "framework/kernforge/qorir/VariableValue.h"
#include "framework/kernforge/qorir/tests/IRTestSupport.h"
#include "framework/kernforge/type/ArrayType.h"
#include "framework/kernforge/type/MatrixType.h"
#include "framework/kernforge/type/VectorType.h"
#include "framework/kernforge/utils/Constants.h"

namespace Qor::Kernforge::ir {
namespace {

using test::failureOf;

// Numbers come out in plain decimal notation with no exponent and no needless zeros after the
// point, while the zeros before it stay, as in 10 and 1500. A value too small for the printed
// decimals, like 1e-7, becomes 0, and negative zero keeps its sign. The float nearest to 3.4e38 is
// written out with all 39 digits.
TEST(IRUtils, FloatPrinting) {
    const struct {
        float value;
        const char* text;
    } cases[] = {
        {0.5f, "0.5"}, {10.f, "10"}, {100.25f, "100.25"}, {1e-7f, "0"}, {-0.0f, "-0"}, {1.5f, "1.5"},
        {3.f, "3"}, {0.f, "0"}, {-0.125f, "-0.125"}, {1500.f, "1500"}, {100.f, "100"}, {-2.5f, "-2.5"},
        {std::numeric_limits<float>::infinity(), "inf"}, {-std::numeric_limits<float>::infinity(), "-inf"},
        {3.4e38f, "339999995214436424907732413799364296704"},
    };
    for (const auto& c : cases) EXPECT_EQ(Utils::prepareFloatForPrinting(c.value), c.text) << c.text;
}

// Several operators share an opcode. Pre- and post-increment both give Increment, so the order of
// reading and stepping is not in the opcode. Products of a vector or matrix with a scalar, and of
// a vector with a matrix, all give Multiply; matrix times matrix has MatrixMul to itself.
TEST(IRUtils, OperatorTranslation) {
    const struct {
        BasicOperator op;
        Instruction::Opcode opcode;
    } cases[] = {
        {EOpNegative, Instruction::Negate},
        {EOpPostIncrement, Instruction::Increment},
        {EOpPreIncrement, Instruction::Increment},
        {EOpPreDecrement, Instruction::Decrement},
        {EOpVectorLogicalNot, Instruction::Not},
        {EOpConvFloatVToRegion, Instruction::MakeRegion},
        {EOpMul, Instruction::Multiply},
        {EOpVectorTimesScalar, Instruction::Multiply},
        {EOpVectorTimesMatrix, Instruction::Multiply},
        {EOpMatrixTimesVector, Instruction::Multiply},
        {EOpMatrixTimesScalar, Instruction::Multiply},
        {EOpMatrixTimesMatrix, Instruction::MatrixMul},
        {EOpMod, Instruction::Mod},
        {EOpVectorNotEqual, Instruction::NotEquals},
        {EOpGreaterThan, Instruction::GreaterThan},
        {EOpLessThanEqual, Instruction::LessThanEqual},
        {EOpLogicalXor, Instruction::Xor},
        {EOpRadians, Instruction::DegreesToRadians},
        {EOpAtan, Instruction::Atan},
        {EOpInverseSqrt, Instruction::InverseSqrt},
        {EOpSmoothStep, Instruction::SmoothStep},
        {EOpIntersect, Instruction::Intersection},
        {EOpIsEmpty, Instruction::IsEmpty},
        {EOpReturn, Instruction::Return},
        {EOpContinue, Instruction::Continue},
        {EOpConstructInt3, Instruction::MakeIntVector},
        {EOpConstructFloat4x4, Instruction::MakeFloatMatrix},
    };
    for (const auto& c : cases) EXPECT_EQ(Utils::translateOperation(c.op), c.opcode) << basicOperatorName(c.op);
    // The operator alone does not give an opcode here. EOpIndexDirect, for one, depends on the
    // type that is indexed, which getIndexingInstruction answers in the next test.
    for (BasicOperator op : {EOpUnaryPlus, EOpConvSamplerToImageRef, EOpExpressionTuple, EOpIndexDirect,
                             EOpVectorSwizzle, EOpDOD, EOpSample, EOpDiscard, EOpConstructFloat, EOpConstructStruct,
                             EOpConstructRegion, EOpAssign, EOpArrayLength, static_cast<BasicOperator>(500)})
        EXPECT_EQ(failureOf([op] { Utils::translateOperation(op); }), "Operation cannot be translated") << op;
}

TEST(IRUtils, OpcodesByType) {
    // The kind of the outer type decides: indexing a matrix gives a column, and an array of float2
    // gives the array instruction, not the vector one.
    EXPECT_EQ(Utils::getIndexingInstruction(makeFloat3Type()), Instruction::ExtractVectorElement);
    EXPECT_EQ(Utils::getIndexingInstruction(makeFloat2x2Type()), Instruction::ExtractMatrixColumn);
    EXPECT_EQ(Utils::getIndexingInstruction(ArrayType::create(makeFloat2Type(), 4)), Instruction::MoveArrayElementToSSA);
    EXPECT_EQ(failureOf([] { Utils::getIndexingInstruction(makeRegionType()); }), "Cannot index type type specified");
    // Bool, int and float vectors each have their own opcode.
    EXPECT_EQ(Utils::getConstructorInstruction(makeBool3Type()), Instruction::MakeBoolVector);
    EXPECT_EQ(Utils::getConstructorInstruction(makeInt2Type()), Instruction::MakeIntVector);
    EXPECT_EQ(Utils::getConstructorInstruction(makeFloat4Type()), Instruction::MakeFloatVector);
    EXPECT_EQ(Utils::getConstructorInstruction(makeFloat3x3Type()), Instruction::MakeFloatMatrix);
    EXPECT_EQ(Utils::getConstructorInstruction(makeRegionType()), Instruction::MakeRegion);
    // Refused are a scalar, an image, and a vector whose elements are sample options, so being a
    // vector is not enough. The middle item is converted explicitly because the items of a braced
    // list in a range for must share one type.
    for (std::shared_ptr<Type> type :
         {makeFloatType(), std::shared_ptr<Type>(VectorType::create(AtomicType::SampleOption, 2)), makeImage1Type()})
        EXPECT_EQ(failureOf([&] { Utils::getConstructorInstruction(type); }),
                  "Cannot construct an item of the specified type using a constructor instruction");
}

class IRUtilsInModule : public test::IRTest {};

TEST_F(IRUtilsInModule, ConstantsFromFrontEndConstants) {
    auto module = Module::create(Module::ImagePerPixel, "m");
    // One union is reused: each setter also changes the stored type, and that type decides which
    // constant generateConstantScalar makes.
    constUnion element;
    element.setFConst(2.5f);
    EXPECT_EQ(Utils::generateConstantScalar(element, module)->value()->getFloat(), 2.5f);
    element.setSampleOption(1 << 24);
    EXPECT_TRUE(Utils::generateConstantScalar(element, module)->type()->isAtomic());
    element.setBConst(true);
    EXPECT_TRUE(Utils::generateConstantScalar(element, module)->value()->getBool());
    // With a struct tag no scalar constant can be made, and the failure text is the bare condition
    // false.
    element.setBits(0, EbtStruct);
    EXPECT_EQ(failureOf([&] { Utils::generateConstantScalar(element, module); }), "false");

    auto f = [&](float v) { return ConstantAtomicValue::createFloatConstant(v, module); };
    auto vector4 = std::dynamic_pointer_cast<VectorType>(makeFloat4Type());
    // Three initializers for a float4 fail on the count. The text compared is the source of the
    // failed condition, so rewriting that condition in Utils changes what has to be expected here.
    EXPECT_EQ(failureOf([&] { Utils::generateConstantVector({f(1), f(2), f(3)}, vector4, module); }),
              "pVectorType->vectorDim() == initializers.size()");
    // The count is right this time, so the check of the element types is reached and the one int
    // among the floats fails it.
    EXPECT_EQ(failureOf([&] {
                  Utils::generateConstantVector({f(1), f(2), f(3), ConstantAtomicValue::createIntConstant(4, module)},
                                                vector4, module);
              }),
              "*(initializers[i]->type()) == *(pVectorType->elementType())");
    auto v = Utils::generateConstantVector({f(1), f(2), f(3), f(4)}, vector4, module);
    EXPECT_EQ(v->value()->getElement(3)->getFloat(), 4.f);

    auto matrix2 = std::dynamic_pointer_cast<MatrixType>(makeFloat2x2Type());
    auto m = Utils::generateConstantMatrix({f(1), f(2), f(3), f(4)}, matrix2, module);
    // The flat list fills one column after the other: 1 and 2 form the first, 3 and 4 the second.
    EXPECT_EQ(m->value()->elements(), (MatrixColumns{{1, 2}, {3, 4}}));
    EXPECT_EQ(failureOf([&] { Utils::generateConstantMatrix({f(1)}, matrix2, module); }),
              "initializers.size() == (pMatrixType->rowDim() * pMatrixType->columnDim())");
}

TEST_F(IRUtilsInModule, CountsTestsAndClones) {
    auto module = Module::create(Module::ImagePerPixel, "m");
    // The four globals differ in name alone, yet three are counted, so one of them is left out
    // because of its name.
    for (const char* name : {"src", "dst", "_imgTemp", "_im"}) {
        auto image = VariableValue::createGlobal(name, -1, makeImage4Type(), EvqGlobalInputImage, VariableValue::Read,
                                                 module, {});
        module->addGlobal(image);
    }
    EXPECT_EQ(Utils::numInputImages(module), 3u);
    EXPECT_TRUE(Utils::isModuleTargettingGlintwork3D(Module::create(Module::Library, "l")));
    EXPECT_FALSE(Utils::isModuleTargettingGlintwork3D(module));

    auto evaluatePixel = Function::create("evaluatePixel", makeVoidType(), Function::TypeList{}, Function::NameList{},
                                          Function::QualifierList{}, module, false);
    // evaluatePixel is an entry point name, as the last test shows, but in a per-pixel module it
    // is not the principal entry point; evaluateFragment in a fragment program is.
    EXPECT_FALSE(Utils::isFunctionThePrincipalEntryPoint(module, evaluatePixel));
    auto fragment = Module::create(Module::FragmentProgram, "frag");
    auto evaluateFragment = Function::create("evaluateFragment", makeVoidType(), Function::TypeList{},
                                             Function::NameList{}, Function::QualifierList{}, fragment, false);
    EXPECT_TRUE(Utils::isFunctionThePrincipalEntryPoint(fragment, evaluateFragment));

    // Writability needs both an output qualifier and write access: the output opened for reading
    // fails on the second, the parameter with read and write access on the first.
    auto output = VariableValue::createGlobal("out", 3, makeFloat4Type(), EvqGlobalOutputPixel, VariableValue::Write,
                                              module, {});
    auto readOutput = VariableValue::createGlobal("ro", 3, makeFloat4Type(), EvqGlobalOutputPixel, VariableValue::Read,
                                                  module, {});
    auto parameter = VariableValue::createGlobal("p", 3, makeFloatType(), EvqGlobalParameter, VariableValue::ReadWrite,
                                                 module, {});
    EXPECT_TRUE(Utils::isGlobalWritable(output));
    EXPECT_FALSE(Utils::isGlobalWritable(readOutput));
    EXPECT_FALSE(Utils::isGlobalWritable(parameter));
    auto inout = Argument::create("a", makeFloatType(), EvqFunctionParameterInOut, evaluatePixel);
    auto vertexOut = Argument::create("v", makeFloatType(), EvqGlobalOutputVertex, evaluatePixel);
    EXPECT_TRUE(Utils::isArgumentWritable(inout));
    EXPECT_FALSE(Utils::isArgumentWritable(vertexOut)) << "answered, not refused";
    // A value of another kind is answered with false too: a global is no writable argument, no
    // allocation and no function returning a value.
    EXPECT_FALSE(Utils::isArgumentWritable(output));
    EXPECT_FALSE(Utils::isAllocInstruction(output));
    EXPECT_FALSE(Utils::isFunctionReturningValue(output));

    // The clone belongs to the other module but keeps its identity: the name is still scoped by m,
    // where the global was created, and the parse tree id and loaded name carry over.
    auto other = Module::create(Module::ImagePerPixel, "other");
    auto clone = std::dynamic_pointer_cast<VariableValue>(Utils::createClone(output, nullptr, other));
    ASSERT_TRUE(clone);
    EXPECT_NE(clone, output);
    EXPECT_EQ(clone->id().fullName(), "m::out") << "the clone keeps the global's scope";
    EXPECT_EQ(clone->parentModule(), other);
    EXPECT_EQ(clone->loadedNameOfMutableVariable(), "_LD_out");
    EXPECT_EQ(clone->parseTreeId(), 3);
    // The target must differ from the value's own module, so a clone into m is refused. An
    // argument is refused even when the target is another module.
    EXPECT_EQ(failureOf([&] { Utils::createClone(output, nullptr, module); }),
              "pTargetModule && (pTargetModule != pVal->parentModule())");
    EXPECT_EQ(failureOf([&] { Utils::createClone(inout, nullptr, other); }), "false");
}

TEST(IRUtils, EntryPointNames) {
    for (const char* name : {"evaluatePixel", "evaluateDependents", "needed", "changed", "generated",
                             "evaluateFragment", "evaluateVertex", "evaluateParameters"})
        EXPECT_TRUE(isExternalFunction(name)) << name;
    // The whole name must match, with its case: a lower-case p or a trailing 2 is enough to make
    // it an ordinary name.
    for (const char* name : {"", "evaluatepixel", "evaluatePixel2", "main"}) EXPECT_FALSE(isExternalFunction(name)) << name;
}

}  // namespace
}  // namespace Qor::Kernforge::ir
