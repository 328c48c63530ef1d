/*
 * Checks the legal-operations table from outside, through its public functions. allTypes supplies
 * one descriptor per key name; the fixture builds the table before each of its tests and frees it
 * afterwards. Single cases pin down chosen combinations, a full sweep counts the legal ones so
 * that an extra or missing row shows, and a last test covers lookups before, between and after the
 * table's lifetimes.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "framework/kernforge/common/LegalOperations.h"
#include "outside/qor_core/Exceptions.h"

namespace Qor::Kernforge {
namespace {

// Repeats the numbers because the codes in LegalOperations.cpp are local to that file. Mod,
// ConstructStruct and MatMulAssign are codes without a row, used to show that such operators are
// refused.
enum : int32_t {
    Neg = 13, Plus = 14, Not = 15, PostInc = 16, VecNot = 26, Add = 29, Sub = 30, Mul = 31,
    Div = 32, Mod = 33, Eq = 34, Ne = 35, Lt = 38, Ge = 41, Or = 47, Xor = 48, And = 49,
    Sin = 56, ConstructFloat3 = 112, ConstructStruct = 123, Assign = 125, AddAssign = 126,
    MulAssign = 128, MatMulAssign = 129, DivAssign = 133,
};

// Every operand type the table knows, by its key name, plus an array and a structure.
std::map<std::string, TType> allTypes() {
    std::map<std::string, TType> m;
    // The key comes from the function the table itself uses. Types of the same name would collapse
    // into one entry, the first one staying.
    auto put = [&](TType t) { m.emplace(legalOperationTypeName(t), t); };
    for (TBasicType b : {EbtFloat, EbtInt, EbtBool})
        for (int n = 1; n <= 4; ++n) put(TType(b, EvqLocal, n));
    // Starts at 2, since the table knows no 1x1 matrix.
    for (int n = 2; n <= 4; ++n) put(TType(EbtFloat, EvqLocal, n, true));
    for (int n = 1; n <= 4; ++n) {
        TType s(EbtFloat, EvqLocal, n);
        s.setSampler(true);
        put(s);
    }
    put(TType(EbtRegion));
    put(TType(EbtImageRef));
    put(TType(EbtStruct));
    // A float3 array of 2 is filed under "float_array", as its size and length do not enter the
    // name.
    TType a(EbtFloat, EvqLocal, 3);
    a.setArraySize(2);
    put(a);
    return m;
}

class LegalOperations : public ::testing::Test {
protected:
    void SetUp() override { initializeLegalOperations(); }
    void TearDown() override { terminateLegalOperations(); }
    // Can be built before SetUp runs, because naming a type does not need the table.
    const std::map<std::string, TType> types_ = allTypes();
    // A misspelt name throws from at() instead of quietly testing a default descriptor.
    const TType& t(const std::string& name) const { return types_.at(name); }
};

TEST(LegalOperationTypeName, NamesByShape) {
    const auto types = allTypes();
    for (const char* name : {"float", "int", "bool", "float2", "int3", "bool4", "float2x2", "float4x4",
                             "image1", "image4", "region", "imageRef", "structure", "float_array"})
        EXPECT_EQ(types.count(name), 1u) << name;
    // The const qualifier must leave no trace in the name.
    TType qualified(EbtFloat, EvqConst, 3);
    EXPECT_EQ(legalOperationTypeName(qualified), "float3");
    TType imageArray(EbtFloat, EvqLocal, 2);
    imageArray.setSampler(true);
    imageArray.setArraySize(4);
    EXPECT_EQ(legalOperationTypeName(imageArray), "image2");  // sampler wins over array
    EXPECT_EQ(intToString(-17), "-17");
    EXPECT_EQ(intToString(0), "0");
}

struct BinaryCase {
    int32_t op;
    const char* left;
    const char* right;
    bool legal;
};

TEST_F(LegalOperations, BinaryCases) {
    // Many cases come in pairs that differ in operand order, such as float3 *= float3x3 (legal)
    // and float3x3 *= float3 (not). Sin and ConstructFloat3 take even structures and arrays,
    // because they are in the ignore set.
    const BinaryCase cases[] = {
        {Add, "float3", "float", true}, {Add, "float", "float3", true}, {Add, "float3", "int", false},
        {Add, "int", "float", false}, {Add, "float3", "float4", false}, {Add, "int3", "int", true},
        {Sub, "float2x2", "float2x2", true}, {Div, "int", "int4", true},
        {Mul, "float3x3", "float3", true}, {Mul, "float3", "float3x3", true}, {Mul, "float3x3", "float4", false},
        {Add, "float3x3", "float3", false},
        {MulAssign, "float3", "float3x3", true}, {MulAssign, "float3x3", "float3", false},
        {AddAssign, "float", "float3", false}, {AddAssign, "float3", "float", true},
        {DivAssign, "int2", "int", true}, {DivAssign, "int", "int2", false},
        {Lt, "float2", "float2", false}, {Lt, "int", "int", true}, {Ge, "float", "float", true},
        {Eq, "float2", "float2", true}, {Eq, "bool3", "bool3", true}, {Eq, "imageRef", "image3", true},
        {Eq, "image3", "imageRef", true}, {Eq, "image3", "image4", false}, {Ne, "region", "region", true},
        {Assign, "image2", "imageRef", false}, {Assign, "region", "region", true},
        {Assign, "float_array", "float_array", false}, {Assign, "structure", "structure", false},
        {Or, "bool", "bool", true}, {Xor, "bool2", "bool2", false}, {And, "int", "int", false},
        {Mod, "float", "float", false}, {MatMulAssign, "float3x3", "float3x3", false},
        {Sin, "structure", "float_array", true}, {ConstructFloat3, "float_array", "structure", true},
        {ConstructStruct, "float", "float", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(isLegalBinaryOperation(c.op, t(c.left), t(c.right)), c.legal)
            << c.op << " " << c.left << " " << c.right;
}

TEST_F(LegalOperations, UnaryCases) {
    EXPECT_TRUE(isLegalUnaryOperation(Not, t("bool")));
    // Logical not has a row for the scalar bool only; bool2 passes with VecNot because that
    // operator is ignored by the table.
    EXPECT_FALSE(isLegalUnaryOperation(Not, t("bool2")));
    EXPECT_TRUE(isLegalUnaryOperation(VecNot, t("bool2")));
    EXPECT_FALSE(isLegalUnaryOperation(Neg, t("float_array")));
    EXPECT_TRUE(isLegalUnaryOperation(Neg, t("float4x4")));
    EXPECT_FALSE(isLegalUnaryOperation(Neg, t("bool")));
    EXPECT_TRUE(isLegalUnaryOperation(Plus, t("int3")));
    EXPECT_TRUE(isLegalUnaryOperation(PostInc, t("float")));
    EXPECT_FALSE(isLegalUnaryOperation(PostInc, t("region")));
    EXPECT_TRUE(isLegalUnaryOperation(Sin, t("structure")));
}

// Counting every legal (operator, operand) combination over all operand types gives the sizes
// of the table; the ignore set shows as operators legal on everything.
TEST_F(LegalOperations, TheTableHoldsExactlyItsEntries) {
    int unary = 0, binary = 0, ignored = 0;
    // The range reaches past 133, the highest code in the table, so a stray row just above it
    // would be counted too.
    for (int32_t op = 0; op <= 140; ++op) {
        bool everything = true;
        int unaryHere = 0, binaryHere = 0;
        for (const auto& [ln, l] : types_) {
            const bool u = isLegalUnaryOperation(op, l);
            unaryHere += u;
            // The non-short-circuit &= goes with counting: both lookups run for every operand,
            // whatever the earlier answers were.
            everything &= u;
            for (const auto& [rn, r] : types_) {
                const bool b = isLegalBinaryOperation(op, l, r);
                binaryHere += b;
                everything &= b;
            }
        }
        // An operator legal on all operands comes from the ignore set, so its hits must not be
        // added to the row counts.
        if (everything) {
            ++ignored;
        } else {
            unary += unaryHere;
            binary += binaryHere;
        }
    }
    // Six operators on 11 types, plus logical not on bool: 6 * 11 + 1.
    EXPECT_EQ(unary, 67);
    // Arithmetic 4 * 29, matrix-vector products 6, compound assignment 4 * 20 + 3, assignment and
    // equality 3 * 21, imageRef comparisons 16, relational 4 * 2, logical 3.
    EXPECT_EQ(binary, 295);
    // From the ignore set: 3 vector operators, 20 codes in 54..73, 9 single codes, 15 in 108..122,
    // and 124.
    EXPECT_EQ(ignored, 48);
}

// Uses no fixture, because it must start without a table; it relies on earlier tests having freed
// theirs.
TEST(LegalOperationsLifecycle, LookupsOutsideTheTablesLifetimeFailWithTheSetName) {
    const TType f(EbtFloat);
    // Returns the exception's text, or a fixed text that contains no set name, so a lookup that
    // does not raise fails the find below.
    auto message = [](auto&& f) -> std::string {
        try {
            f();
        } catch (const InternalException& e) {
            return e.what();
        }
        return "no exception";
    };
    EXPECT_NE(message([&] { isLegalUnaryOperation(Neg, f); }).find("pUnaryOperationSet"), std::string::npos);
    EXPECT_NE(message([&] { isLegalBinaryOperation(Add, f, f); }).find("pBinaryOperationSet"), std::string::npos);
    initializeLegalOperations();
    EXPECT_TRUE(isLegalBinaryOperation(Add, f, f));
    terminateLegalOperations();
    // Holds because termination sets the pointers back to null.
    EXPECT_THROW(isLegalBinaryOperation(Add, f, f), InternalException);
    initializeLegalOperations();  // built anew after termination
    EXPECT_TRUE(isLegalUnaryOperation(Neg, f));
    terminateLegalOperations();
}

}  // namespace
}  // namespace Qor::Kernforge
