/*
 * Decides whether an operator may be applied to given operand types by looking up text keys in
 * three sets. initializeLegalOperations fills the sets and publishes them through namespace-level
 * pointers, the two isLegal functions read them, and terminateLegalOperations frees them, so
 * lookups belong between those two calls. A lookup first asks the set of ignored operators, which
 * are accepted on any operands, and only then turns the types into names and searches for the
 * exact row. No conversion is tried: a combination without a row is illegal.
 */
#include "framework/kernforge/common/LegalOperations.h"

#include <set>
#include <sstream>
#include <tuple>
#include <vector>

#include "outside/qor_core/Exceptions.h"

namespace Qor::Kernforge {
namespace {

// Parse-tree operator codes the table names.
enum : int32_t {
    // The numbers must equal the operator codes that callers pass in, since a lookup compares
    // nothing but the number. Codes without a name here stand as plain numbers in the ignore set.
    kNegative = 13, kUnaryPlus = 14, kLogicalNot = 15, kPostIncrement = 16, kPostDecrement = 17,
    kPreIncrement = 18, kPreDecrement = 19, kVectorLogicalNot = 26, kAdd = 29, kSub = 30,
    kMul = 31, kDiv = 32, kEqual = 34, kNotEqual = 35, kVectorEqual = 36, kVectorNotEqual = 37,
    kLessThan = 38, kGreaterThan = 39, kLessThanEqual = 40, kGreaterThanEqual = 41,
    kLogicalOr = 47, kLogicalXor = 48, kLogicalAnd = 49, kAssign = 125, kAddAssign = 126,
    kSubAssign = 127, kMulAssign = 128, kDivAssign = 133,
};

struct UnaryOperationKey {
    int32_t op;
    std::string type;
    bool operator<(const UnaryOperationKey& o) const { return std::tie(op, type) < std::tie(o.op, o.type); }
};

// Operand order counts: (kMulAssign, float3, float3x3) and (kMulAssign, float3x3, float3) are
// different keys, and just the first has a row.
struct BinaryOperationKey {
    int32_t op;
    std::string left;
    std::string right;
    bool operator<(const BinaryOperationKey& o) const {
        return std::tie(op, left, right) < std::tie(o.op, o.left, o.right);
    }
};

using UnarySet = std::set<UnaryOperationKey, std::less<>, QorAllocator<UnaryOperationKey>>;
using BinarySet = std::set<BinaryOperationKey, std::less<>, QorAllocator<BinaryOperationKey>>;
using IgnoreSet = std::set<int32_t, std::less<>, QorAllocator<int32_t>>;

UnarySet* pUnaryOperationSet = nullptr;
BinarySet* pBinaryOperationSet = nullptr;
IgnoreSet* pIgnoreOperationSet = nullptr;

const std::vector<std::string> kF6 = {"float2", "float3", "float4", "float2x2", "float3x3", "float4x4"};
const std::vector<std::string> kI3 = {"int2", "int3", "int4"};
const std::vector<std::string> kT11 = {"float", "int", "float2", "float3", "float4", "int2",
                                       "int3", "int4", "float2x2", "float3x3", "float4x4"};
const std::vector<std::string> kT21 = {
    "float", "int", "bool", "float2", "float3", "float4", "int2", "int3", "int4", "bool2", "bool3",
    "bool4", "float2x2", "float3x3", "float4x4", "region", "imageRef", "image1", "image2", "image3",
    "image4"};

// With x = "float3" this adds float3 op float, float op float3 and float3 op float3. Mixed sizes
// and float/int mixes get no row, so float3 + float4 and float3 + int are illegal. That makes 2 +
// 6*3 + 3*3 = 29 rows per operator.
void addArithmetic(BinarySet& set, int32_t op) {
    set.insert({op, "float", "float"});
    set.insert({op, "int", "int"});
    for (const auto& x : kF6) {
        set.insert({op, x, "float"});
        set.insert({op, "float", x});
        set.insert({op, x, x});
    }
    for (const auto& y : kI3) {
        set.insert({op, y, "int"});
        set.insert({op, "int", y});
        set.insert({op, y, y});
    }
}

// Leaves out the rows with a scalar left of a vector or matrix, because the left operand has to
// hold the result: float3 += float is legal, float += float3 is not. That makes 2 + 6*2 + 3*2 = 20
// rows per operator.
void addCompoundAssign(BinarySet& set, int32_t op) {
    set.insert({op, "float", "float"});
    set.insert({op, "int", "int"});
    for (const auto& x : kF6) {
        set.insert({op, x, "float"});
        set.insert({op, x, x});
    }
    for (const auto& y : kI3) {
        set.insert({op, y, "int"});
        set.insert({op, y, y});
    }
}

}  // namespace

std::string intToString(int32_t value) {
    std::ostringstream s;
    s << value;
    return s.str();
}

// The order of the tests matters: a sampler that is also an array is still named by its size
// ("image2"), and an array of matrices is named as an array. The qualifier plays no part.
std::string legalOperationTypeName(const TType& type) {
    const std::string n = intToString(type.getNominalSize());
    const std::string b = type.getBasicString();
    if (type.isSampler()) return "image" + n;
    // Element size and array length are dropped, so an array of two float3 becomes "float_array".
    // The table has no row with such a name, so arrays pass only with ignored operators.
    if (type.isArray()) return b + "_array";
    if (type.isMatrix()) return b + n + "x" + n;
    if (type.getNominalSize() == 1) return b;
    return b + n;
}

// Fills the sets through local pointers and publishes them last, so the shared pointers never show
// a half-filled set.
void initializeLegalOperations() {
    auto* unary = QOR_NEW UnarySet();
    for (int32_t op : {kNegative, kUnaryPlus, kPostIncrement, kPostDecrement, kPreIncrement, kPreDecrement})
        for (const auto& t : kT11) unary->insert({op, t});
    unary->insert({kLogicalNot, "bool"});

    auto* binary = QOR_NEW BinarySet();
    for (int32_t op : {kAdd, kSub, kDiv, kMul}) addArithmetic(*binary, op);
    // Products of unlike shapes, which addArithmetic does not give: for m = "3" the rows are
    // float3x3 * float3 and float3 * float3x3.
    for (const char* m : {"2", "3", "4"}) {
        const std::string v = std::string("float") + m;
        const std::string mat = v + "x" + m;
        binary->insert({kMul, mat, v});
        binary->insert({kMul, v, mat});
    }
    for (int32_t op : {kAddAssign, kSubAssign, kDivAssign, kMulAssign}) addCompoundAssign(*binary, op);
    for (const char* m : {"2", "3", "4"}) {
        const std::string v = std::string("float") + m;
        binary->insert({kMulAssign, v, v + "x" + m});
    }
    // "structure" and the array names are not in kT21, so assigning or comparing such operands is
    // illegal.
    for (const auto& t : kT21) {
        binary->insert({kAssign, t, t});
        binary->insert({kEqual, t, t});
        binary->insert({kNotEqual, t, t});
    }
    // An imageRef compares with an image of size 1 to 4 in either order. kAssign gets no mixed
    // row, so image2 = imageRef stays illegal.
    for (const char* n : {"1", "2", "3", "4"}) {
        const std::string image = std::string("image") + n;
        for (int32_t op : {kEqual, kNotEqual}) {
            binary->insert({op, "imageRef", image});
            binary->insert({op, image, "imageRef"});
        }
    }
    for (int32_t op : {kLessThan, kGreaterThan, kLessThanEqual, kGreaterThanEqual}) {
        binary->insert({op, "float", "float"});
        binary->insert({op, "int", "int"});
    }
    for (int32_t op : {kLogicalOr, kLogicalXor, kLogicalAnd}) binary->insert({op, "bool", "bool"});

    auto* ignore = QOR_NEW IgnoreSet();
    ignore->insert({kVectorLogicalNot, kVectorEqual, kVectorNotEqual});
    for (int32_t op = 54; op <= 73; ++op) ignore->insert(op);  // built-in functions radians..fract
    ignore->insert({80, 84, 86, 87, 88, 89, 90, 102, 103});     // length .. isEmpty
    for (int32_t op = 108; op <= 122; ++op) ignore->insert(op);  // scalar/vector/matrix constructors
    // Code 123 is left out between the two constructor entries; having no row either, it is
    // illegal on all operands.
    ignore->insert(124);                                          // region constructor

    pUnaryOperationSet = unary;
    pBinaryOperationSet = binary;
    pIgnoreOperationSet = ignore;
}

void terminateLegalOperations() {
    deleteTagged(pBinaryOperationSet);
    deleteTagged(pIgnoreOperationSet);
    deleteTagged(pUnaryOperationSet);
    // Null pointers make a later lookup raise instead of reading freed sets, and the table can
    // then be built anew.
    pBinaryOperationSet = nullptr;
    pIgnoreOperationSet = nullptr;
    pUnaryOperationSet = nullptr;
}

bool isLegalUnaryOperation(int32_t op, const TType& operand) {
    QOR_CHECK(pUnaryOperationSet != nullptr, "pUnaryOperationSet");
    QOR_CHECK(pIgnoreOperationSet != nullptr, "pIgnoreOperationSet");
    // Ignored operators must be asked first, because they have no rows in the table and would
    // otherwise be refused.
    if (pIgnoreOperationSet->count(op)) return true;
    return pUnaryOperationSet->count({op, legalOperationTypeName(operand)}) != 0;
}

bool isLegalBinaryOperation(int32_t op, const TType& left, const TType& right) {
    QOR_CHECK(pBinaryOperationSet != nullptr, "pBinaryOperationSet");
    QOR_CHECK(pIgnoreOperationSet != nullptr, "pIgnoreOperationSet");
    if (pIgnoreOperationSet->count(op)) return true;
    return pBinaryOperationSet->count({op, legalOperationTypeName(left), legalOperationTypeName(right)}) != 0;
}

}  // namespace Qor::Kernforge
