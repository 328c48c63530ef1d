/*
 * Keeps a table of the operand and result types each opcode may take, and creates instructions
 * inside basic blocks. `initialize` fills the table through the register methods and `terminate`
 * drops it; in between, `createNAry`, and through it the unary and binary forms, refuses a request
 * that `hasMatchingPattern` does not find there. Before `initialize` they refuse everything.
 * Opcodes such as Branch, Call, Select and the storage moves have no pattern, so `createNAry`
 * refuses them; their own create methods check the operands directly and never read the table.
 * Both routes end in `finish`, which builds the instruction, adds it to the block and registers it
 * with the function.
 */
#include "framework/kernforge/qorir/InstructionBuilder.h"

#include <map>

#include "framework/kernforge/qorir/Argument.h"
#include "framework/kernforge/qorir/BasicBlock.h"
#include "framework/kernforge/qorir/BasicBlockValue.h"
#include "framework/kernforge/qorir/Function.h"
#include "framework/kernforge/qorir/FunctionPointerValue.h"
#include "framework/kernforge/qorir/GWIRConstants.h"
#include "framework/kernforge/qorir/IRObject.h"
#include "framework/kernforge/qorir/Module.h"
#include "framework/kernforge/qorir/TypeMakers.h"
#include "framework/kernforge/qorir/TypeValue.h"
#include "framework/kernforge/type/ArrayType.h"
#include "framework/kernforge/type/RegionType.h"
#include "framework/kernforge/type/VoidType.h"
#include "outside/qor_core/Exceptions.h"

namespace Qor::Kernforge::ir {

namespace {
using Op = Instruction::Opcode;
using TypePtr = std::shared_ptr<Type>;
}  // namespace

// Shared by the whole process. Null means not initialized: lookups then find nothing and the
// counts are 0.
InstructionBuilder::PatternMap* InstructionBuilder::pInstructionPatterns = nullptr;

// The regular form: each operand position has its own type set and is matched independently of the
// others. The result type is fixed, so it must not be null.
InstructionBuilder::InstructionPattern::InstructionPattern(Op op, TypePtr result, uint64_t count, const TypeSet& s0,
                                                           const TypeSet& s1, const TypeSet& s2, const TypeSet& s3)
    : opcode(op), resultType(std::move(result)), operandCount(count), uniformOperands(false),
      resultIsOperandType(false) {
    // The array below holds four sets, so a larger count would read past its end.
    QOR_CHECK(count <= 4, "Too many operands for this constructor");
    const TypeSet* sets[4] = {&s0, &s1, &s2, &s3};
    // Only the first `count` sets are stored. With a count of 2, `s2` and `s3` are ignored; with
    // 0, `operandTypes` stays empty and the pattern matches an empty operand list.
    for (uint64_t i = 0; i < count; ++i) operandTypes.push_back(*sets[i]);
}

// The uniform form: all operands share one type, taken from one set. With `resultIsOperand` the
// result must have that type too and `result` may be null; otherwise `result` is compared and must
// be set. The count must be at least 1, because matching reads the first operand's type.
InstructionBuilder::InstructionPattern::InstructionPattern(Op op, TypePtr result, uint64_t count,
                                                           bool resultIsOperand, const TypeSet& set)
    : opcode(op), resultType(std::move(result)), operandCount(count), uniformOperands(true),
      resultIsOperandType(resultIsOperand) {
    // A single set serves all positions, so matching reads index 0 whatever the count is.
    operandTypes.push_back(set);
}

// Registration.

namespace {

TypeSet one(const TypePtr& t) { return TypeSet(t); }

// The types in order, as the union of one-type sets.
TypeSet setOf(std::initializer_list<TypePtr> types) {
    // An empty set to start from, so an empty list gives an empty set, which no operand fits.
    TypeSet s;
    for (const auto& t : types) s = typeSetUnion(s, TypeSet(t));
    return s;
}

// Filler for the unused positions of the four-set constructor. It is never stored, so it does not
// make void an accepted operand type.
TypeSet voidSet() { return TypeSet(makeVoidType()); }

// bool-n, float-n, int-n for n = 1 to 4, the atomic type for n = 1.
TypePtr boolN(int n) {
    // Any n outside 1 to 3 falls to the width-4 type rather than being refused, so callers must
    // keep n within 1 to 4. The same holds for `floatN`, `intN` and `imageN`.
    switch (n) {
        case 1: return makeBoolType();
        case 2: return makeBool2Type();
        case 3: return makeBool3Type();
        default: return makeBool4Type();
    }
}
TypePtr floatN(int n) {
    switch (n) {
        case 1: return makeFloatType();
        case 2: return makeFloat2Type();
        case 3: return makeFloat3Type();
        default: return makeFloat4Type();
    }
}
TypePtr intN(int n) {
    switch (n) {
        case 1: return makeIntType();
        case 2: return makeInt2Type();
        case 3: return makeInt3Type();
        default: return makeInt4Type();
    }
}
// There is no 1x1 matrix: n = 1 would yield float4x4 through the default case. Loops that use this
// function therefore start at 2.
TypePtr floatNN(int n) {
    switch (n) {
        case 2: return makeFloat2x2Type();
        case 3: return makeFloat3x3Type();
        default: return makeFloat4x4Type();
    }
}
TypePtr imageN(int n) {
    switch (n) {
        case 1: return makeImage1Type();
        case 2: return makeImage2Type();
        case 3: return makeImage3Type();
        default: return makeImage4Type();
    }
}

// T-n for T = 0 bool, 1 float, 2 int.
TypePtr ofKind(int kind, int n) { return kind == 0 ? boolN(n) : kind == 1 ? floatN(n) : intN(n); }

// Used for Assign, Return and InteriorReturn. Images and image references are not in the set, so
// those opcodes have no pattern that takes one.
TypeSet allValueTypes() {
    return setOf({makeBoolType(), makeFloatType(), makeIntType(), makeBool2Type(), makeFloat2Type(), makeInt2Type(),
                  makeBool3Type(), makeFloat3Type(), makeInt3Type(), makeBool4Type(), makeFloat4Type(), makeInt4Type(),
                  makeFloat2x2Type(), makeFloat3x3Type(), makeFloat4x4Type(), makeRegionType()});
}
// The value types without region, so two regions cannot be compared through Equals or NotEquals.
TypeSet comparableTypes() {
    return setOf({makeBoolType(), makeFloatType(), makeIntType(), makeBool2Type(), makeFloat2Type(), makeInt2Type(),
                  makeBool3Type(), makeFloat3Type(), makeInt3Type(), makeBool4Type(), makeFloat4Type(), makeInt4Type(),
                  makeFloat2x2Type(), makeFloat3x3Type(), makeFloat4x4Type()});
}
// Neither bool nor matrices belong here. Opcodes that also work on matrices register `matrixTypes`
// as a second pattern, which lets Multiply and Divide leave out the matrix-by-matrix case.
TypeSet numericTypes() {
    return setOf({makeIntType(), makeInt2Type(), makeInt3Type(), makeInt4Type(), makeFloatType(), makeFloat2Type(),
                  makeFloat3Type(), makeFloat4Type()});
}
TypeSet floatTypes() { return setOf({makeFloatType(), makeFloat2Type(), makeFloat3Type(), makeFloat4Type()}); }
TypeSet matrixTypes() { return setOf({makeFloat2x2Type(), makeFloat3x3Type(), makeFloat4x4Type()}); }
TypeSet boolTypes() { return setOf({makeBoolType(), makeBool2Type(), makeBool3Type(), makeBool4Type()}); }
TypeSet boolVectorTypes() { return setOf({makeBool2Type(), makeBool3Type(), makeBool4Type()}); }
TypeSet imageTypes() { return setOf({makeImage1Type(), makeImage2Type(), makeImage3Type(), makeImage4Type()}); }
// For queries that need no pixel type. The sampling opcodes take a concrete image type instead,
// because their result width depends on it.
TypeSet imageOrRefTypes() {
    return setOf({makeImage1Type(), makeImage2Type(), makeImage3Type(), makeImage4Type(), makeImageRefType()});
}

}  // namespace

// Stores a copy under the opcode. The map has to keep entries with equal keys, since many opcodes
// register several patterns. It must already be allocated, so the register methods run only inside
// `initialize`.
void InstructionBuilder::registerPattern(const InstructionPattern& pattern) {
    pInstructionPatterns->emplace(pattern.opcode, pattern);
}

// Shorthands for the registration steps.
#define KF_REGULAR0(op, r) registerPattern(InstructionPattern(op, r, 0, voidSet(), voidSet(), voidSet(), voidSet()))
// Regular patterns: the result type comes first, then one type set per operand in operand order.
#define KF_REGULAR1(op, r, a) registerPattern(InstructionPattern(op, r, 1, a, voidSet(), voidSet(), voidSet()))
#define KF_REGULAR2(op, r, a, b) registerPattern(InstructionPattern(op, r, 2, a, b, voidSet(), voidSet()))
#define KF_REGULAR3(op, r, a, b, c) registerPattern(InstructionPattern(op, r, 3, a, b, c, voidSet()))
#define KF_REGULAR4(op, r, a, b, c, d) registerPattern(InstructionPattern(op, r, 4, a, b, c, d))
// The null result goes with the `true` flag: matching then compares the requested result with the
// operand type and never dereferences the stored one.
#define KF_UNIFORM_SAME(op, k, s) registerPattern(InstructionPattern(op, nullptr, k, true, s))
// All operands have one type but the result is a fixed other type, as in a comparison that yields
// bool.
#define KF_UNIFORM(op, k, s, r) registerPattern(InstructionPattern(op, r, k, false, s))

// Vector constructors take one atomic operand per component, so a float3 needs three floats; a
// float2 and a float match nothing. A matrix takes as many vectors as its dimension, such as three
// float3 for float3x3, and a region takes one float4.
void InstructionBuilder::registerAssignAndConstructorPatterns() {
    KF_UNIFORM_SAME(Instruction::Assign, 1, allValueTypes());
    KF_UNIFORM_SAME(Instruction::Assign, 1, one(makeRegionType()));
    const TypeSet b = one(makeBoolType()), f = one(makeFloatType()), i = one(makeIntType());
    KF_REGULAR2(Instruction::MakeBoolVector, makeBool2Type(), b, b);
    KF_REGULAR3(Instruction::MakeBoolVector, makeBool3Type(), b, b, b);
    KF_REGULAR4(Instruction::MakeBoolVector, makeBool4Type(), b, b, b, b);
    KF_REGULAR2(Instruction::MakeFloatVector, makeFloat2Type(), f, f);
    KF_REGULAR3(Instruction::MakeFloatVector, makeFloat3Type(), f, f, f);
    KF_REGULAR4(Instruction::MakeFloatVector, makeFloat4Type(), f, f, f, f);
    KF_REGULAR2(Instruction::MakeIntVector, makeInt2Type(), i, i);
    KF_REGULAR3(Instruction::MakeIntVector, makeInt3Type(), i, i, i);
    KF_REGULAR4(Instruction::MakeIntVector, makeInt4Type(), i, i, i, i);
    const TypeSet f2 = one(makeFloat2Type()), f3 = one(makeFloat3Type()), f4 = one(makeFloat4Type());
    KF_REGULAR2(Instruction::MakeFloatMatrix, makeFloat2x2Type(), f2, f2);
    KF_REGULAR3(Instruction::MakeFloatMatrix, makeFloat3x3Type(), f3, f3, f3);
    KF_REGULAR4(Instruction::MakeFloatMatrix, makeFloat4x4Type(), f4, f4, f4, f4);
    KF_REGULAR1(Instruction::MakeRegion, makeRegionType(), f4);
}

// Conversions change the element type and keep the width: float3 to int3 has a pattern, float3 to
// int2 has none. The six loops give 24 patterns and the image reference one more, 25 in all.
void InstructionBuilder::registerConversionPatterns() {
    for (int n = 1; n <= 4; ++n) KF_REGULAR1(Instruction::BoolToFloat, floatN(n), one(boolN(n)));
    for (int n = 1; n <= 4; ++n) KF_REGULAR1(Instruction::BoolToInt, intN(n), one(boolN(n)));
    for (int n = 1; n <= 4; ++n) KF_REGULAR1(Instruction::FloatToBool, boolN(n), one(floatN(n)));
    for (int n = 1; n <= 4; ++n) KF_REGULAR1(Instruction::FloatToInt, intN(n), one(floatN(n)));
    for (int n = 1; n <= 4; ++n) KF_REGULAR1(Instruction::IntToBool, boolN(n), one(intN(n)));
    for (int n = 1; n <= 4; ++n) KF_REGULAR1(Instruction::IntToFloat, floatN(n), one(intN(n)));
    // One pattern covers the four image types, because the result is the same for each of them.
    KF_REGULAR1(Instruction::ImageToImageRef, makeImageRefType(), imageTypes());
}

// There is no implicit conversion: an int and a float operand match nothing, so the caller must
// insert IntToFloat first. Scalars combine with wider types only through the mixed patterns.
void InstructionBuilder::registerArithmeticPatterns() {
    const TypeSet f = one(makeFloatType()), i = one(makeIntType());
    // Float vector or matrix with an atomic float, in either order, where the result has the wider
    // operand's type. Four loops over three widths give 12 patterns per opcode.
    auto mixedFloat = [&](Op op) {
        for (int n = 2; n <= 4; ++n) KF_REGULAR2(op, floatN(n), one(floatN(n)), f);
        for (int n = 2; n <= 4; ++n) KF_REGULAR2(op, floatN(n), f, one(floatN(n)));
        for (int n = 2; n <= 4; ++n) KF_REGULAR2(op, floatNN(n), one(floatNN(n)), f);
        for (int n = 2; n <= 4; ++n) KF_REGULAR2(op, floatNN(n), f, one(floatNN(n)));
    };
    // The integer counterpart. There are no int matrices, so two loops give 6 patterns.
    auto mixedInt = [&](Op op) {
        for (int n = 2; n <= 4; ++n) KF_REGULAR2(op, intN(n), one(intN(n)), i);
        for (int n = 2; n <= 4; ++n) KF_REGULAR2(op, intN(n), i, one(intN(n)));
    };

    KF_UNIFORM_SAME(Instruction::Negate, 1, numericTypes());
    KF_UNIFORM_SAME(Instruction::Negate, 1, matrixTypes());
    for (Op op : {Instruction::Add, Instruction::Subtract}) {
        KF_UNIFORM_SAME(op, 2, numericTypes());
        KF_UNIFORM_SAME(op, 2, matrixTypes());
        mixedFloat(op);
        mixedInt(op);
    }
    // Only scalars and vectors multiply with their own type here. Two float3x3 operands match
    // nothing under Multiply; the caller must choose MatrixMul or MatrixCompMul, which keeps the
    // two products apart.
    KF_UNIFORM_SAME(Instruction::Multiply, 2, numericTypes());
    mixedFloat(Instruction::Multiply);
    // Matrix by vector and vector by matrix, with equal dimensions and a vector result: float3x3
    // with float3 gives float3, while float2x2 with float3 has no pattern. Each n needs its own
    // entry, since regular operands are matched independently.
    for (int n = 2; n <= 4; ++n) {
        KF_REGULAR2(Instruction::Multiply, floatN(n), one(floatNN(n)), one(floatN(n)));
        KF_REGULAR2(Instruction::Multiply, floatN(n), one(floatN(n)), one(floatNN(n)));
    }
    mixedInt(Instruction::Multiply);
    KF_UNIFORM_SAME(Instruction::Divide, 2, numericTypes());
    mixedFloat(Instruction::Divide);
    mixedInt(Instruction::Divide);
    KF_UNIFORM_SAME(Instruction::MatrixCompMul, 2, matrixTypes());
    KF_UNIFORM_SAME(Instruction::MatrixCompDiv, 2, matrixTypes());
    KF_UNIFORM_SAME(Instruction::MatrixMul, 2, matrixTypes());
    for (Op op : {Instruction::Increment, Instruction::Decrement}) {
        KF_UNIFORM_SAME(op, 1, numericTypes());
        KF_UNIFORM_SAME(op, 1, matrixTypes());
    }
}

void InstructionBuilder::registerComparisonAndLogicPatterns() {
    // A scalar against a vector of the same element type, or a float against a matrix, in either
    // order. The result is one bool, not one per component. Three kinds with six patterns each
    // plus six for matrices make 24 per opcode.
    auto mixedComparison = [&](Op op) {
        for (int kind = 0; kind < 3; ++kind) {
            for (int n = 2; n <= 4; ++n) KF_REGULAR2(op, makeBoolType(), one(ofKind(kind, 1)), one(ofKind(kind, n)));
            for (int n = 2; n <= 4; ++n) KF_REGULAR2(op, makeBoolType(), one(ofKind(kind, n)), one(ofKind(kind, 1)));
        }
        for (int n = 2; n <= 4; ++n) KF_REGULAR2(op, makeBoolType(), one(floatNN(n)), one(makeFloatType()));
        for (int n = 2; n <= 4; ++n) KF_REGULAR2(op, makeBoolType(), one(makeFloatType()), one(floatNN(n)));
    };
    // Component-wise form: both operands have the same type and the result is a bool vector of the
    // same width, or an atomic bool for n = 1.
    auto sameWidth = [&](Op op) {
        for (int n = 1; n <= 4; ++n) KF_UNIFORM(op, 2, setOf({boolN(n), floatN(n), intN(n)}), boolN(n));
    };

    // Together with `sameWidth` this gives Equals two possible results for vectors: two float3
    // operands may yield bool or bool3. The operands alone do not decide it, so the caller names
    // the result type and the lookup compares it.
    KF_UNIFORM(Instruction::Equals, 2, comparableTypes(), makeBoolType());
    KF_UNIFORM(Instruction::Equals, 2, imageTypes(), makeBoolType());
    sameWidth(Instruction::Equals);
    KF_UNIFORM(Instruction::Equals, 2, one(makeImageRefType()), makeBoolType());
    mixedComparison(Instruction::Equals);

    KF_UNIFORM(Instruction::NotEquals, 2, comparableTypes(), makeBoolType());
    sameWidth(Instruction::NotEquals);
    KF_UNIFORM(Instruction::NotEquals, 2, one(makeImageRefType()), makeBoolType());
    mixedComparison(Instruction::NotEquals);

    // The ordering comparisons have only the component-wise form: two float3 operands give bool3
    // and never a single bool. A scalar against a vector has no pattern.
    for (Op op : {Instruction::LessThan, Instruction::LessThanEqual, Instruction::GreaterThan,
                  Instruction::GreaterThanEqual})
        sameWidth(op);
    // The two-operand logic opcodes take atomic bools only, whereas Not also accepts bool vectors.
    for (Op op : {Instruction::Or, Instruction::And, Instruction::Xor}) KF_UNIFORM_SAME(op, 2, one(makeBoolType()));
    KF_UNIFORM_SAME(Instruction::Not, 1, boolTypes());
    // These reduce a vector to one bool, so an atomic bool operand is refused.
    for (Op op : {Instruction::Any, Instruction::All}) KF_UNIFORM(op, 1, boolVectorTypes(), makeBoolType());
}

// Most math opcodes want operands and result of one float type. The extra patterns let scalars
// stand in for vectors at fixed positions, so operand order matters to the caller.
void InstructionBuilder::registerMathAndRegionPatterns() {
    const TypeSet f = one(makeFloatType());
    for (Op op : {Instruction::DegreesToRadians, Instruction::RadiansToDegrees, Instruction::Sin, Instruction::Cos,
                  Instruction::Tan, Instruction::Asin, Instruction::Acos, Instruction::Atan})
        KF_UNIFORM_SAME(op, 1, floatTypes());
    for (Op op : {Instruction::Atan2, Instruction::Pow}) KF_UNIFORM_SAME(op, 2, floatTypes());
    for (Op op : {Instruction::ExpE, Instruction::Exp2, Instruction::LogE, Instruction::Log2, Instruction::Sqrt,
                  Instruction::InverseSqrt, Instruction::Abs, Instruction::Sign, Instruction::Floor, Instruction::Ceil,
                  Instruction::Fract})
        KF_UNIFORM_SAME(op, 1, floatTypes());
    // Only the second operand may be the scalar: Min of (float3, float) matches, (float, float3)
    // does not.
    for (Op op : {Instruction::Mod, Instruction::Min, Instruction::Max}) {
        KF_UNIFORM_SAME(op, 2, floatTypes());
        for (int n = 2; n <= 4; ++n) KF_REGULAR2(op, floatN(n), one(floatN(n)), f);
    }
    KF_UNIFORM_SAME(Instruction::Step, 2, floatTypes());
    // In Step the scalar comes first, the reverse of Min and Max.
    for (int n = 2; n <= 4; ++n) KF_REGULAR2(Instruction::Step, floatN(n), f, one(floatN(n)));
    KF_UNIFORM_SAME(Instruction::Clamp, 3, floatTypes());
    // Both limits must be scalars here: (float3, float3, float) fits neither this pattern nor the
    // uniform one.
    for (int n = 2; n <= 4; ++n) KF_REGULAR3(Instruction::Clamp, floatN(n), one(floatN(n)), f, f);
    KF_UNIFORM_SAME(Instruction::Mix, 3, floatTypes());
    // Only the third operand may narrow to a scalar; the first two keep the result's type.
    for (int n = 2; n <= 4; ++n) KF_REGULAR3(Instruction::Mix, floatN(n), one(floatN(n)), one(floatN(n)), f);
    KF_UNIFORM_SAME(Instruction::SmoothStep, 3, floatTypes());
    // The scalars come first and the vector last, unlike Clamp.
    for (int n = 2; n <= 4; ++n) KF_REGULAR3(Instruction::SmoothStep, floatN(n), f, f, one(floatN(n)));

    const TypeSet region = one(makeRegionType());
    for (Op op : {Instruction::Nowhere, Instruction::Everywhere}) KF_REGULAR0(op, makeRegionType());
    // The matrix comes before the region, and float4x4 is not accepted.
    KF_REGULAR2(Instruction::Transform, makeRegionType(), setOf({makeFloat2x2Type(), makeFloat3x3Type()}), region);
    for (Op op : {Instruction::Union, Instruction::Intersection}) KF_REGULAR2(op, makeRegionType(), region, region);
    // Here the region is first and the float2 second, the opposite order to Transform.
    for (Op op : {Instruction::Outset, Instruction::Inset})
        KF_REGULAR2(op, makeRegionType(), region, one(makeFloat2Type()));
    KF_REGULAR1(Instruction::Bounds, makeFloat4Type(), region);
    KF_REGULAR1(Instruction::IsEmpty, makeBoolType(), region);
}

// Distance and Dot are registered once per width. A single regular pattern with `floatTypes` at
// both positions would also accept a float2 with a float3, because regular positions are matched
// independently. Length has one operand, so one set is enough.
void InstructionBuilder::registerGeometricPatterns() {
    KF_REGULAR1(Instruction::Length, makeFloatType(), floatTypes());
    for (int n = 1; n <= 4; ++n) KF_REGULAR2(Instruction::Distance, makeFloatType(), one(floatN(n)), one(floatN(n)));
    for (int n = 1; n <= 4; ++n) KF_REGULAR2(Instruction::Dot, makeFloatType(), one(floatN(n)), one(floatN(n)));
    KF_REGULAR2(Instruction::Cross, makeFloat3Type(), one(makeFloat3Type()), one(makeFloat3Type()));
    KF_UNIFORM_SAME(Instruction::Normalize, 1, floatTypes());
}

// All of these produce void. The returns need two entries, one without and one with a value,
// because the operand count must match exactly. Branch and Jump are absent, since their operands
// include basic blocks; `createBranch` and `createJump` check those.
void InstructionBuilder::registerControlPatterns() {
    for (Op op : {Instruction::Break, Instruction::Continue, Instruction::Discard}) KF_REGULAR0(op, makeVoidType());
    for (Op op : {Instruction::InteriorReturn, Instruction::Return}) {
        KF_REGULAR0(op, makeVoidType());
        KF_REGULAR1(op, makeVoidType(), allValueTypes());
    }
}

// Indices and masks are matched by type only. Their values are not looked at, so a pattern match
// says nothing about an index being within the vector or matrix.
void InstructionBuilder::registerElementAccessPatterns() {
    const TypeSet i = one(makeIntType());
    auto vectorsOf = [](int kind) { return setOf({ofKind(kind, 2), ofKind(kind, 3), ofKind(kind, 4)}); };
    // One pattern per element kind is enough, since the result is the atomic type whatever the
    // width of the source vector.
    for (int kind = 0; kind < 3; ++kind) KF_REGULAR2(Instruction::ExtractVectorElement, ofKind(kind, 1), vectorsOf(kind), i);
    for (int n = 2; n <= 4; ++n) KF_REGULAR2(Instruction::ExtractMatrixColumn, floatN(n), one(floatNN(n)), i);
    // The new element comes first, then the vector, then the index. The vector's width ties the
    // result to it, which takes one entry per kind and width, nine in all.
    for (int kind = 0; kind < 3; ++kind)
        for (int n = 2; n <= 4; ++n)
            KF_REGULAR3(Instruction::InsertVectorElement, ofKind(kind, n), one(ofKind(kind, 1)), one(ofKind(kind, n)), i);
    // Same order as for vectors: the float-n value, the n-by-n matrix, the index.
    for (int n = 2; n <= 4; ++n)
        KF_REGULAR3(Instruction::InsertMatrixColumn, floatNN(n), one(floatN(n)), one(floatNN(n)), i);
    for (int kind = 0; kind < 3; ++kind) {
        // The mask's width sets the result's width, independently of the source. A float2 source
        // with an int4 mask gives float4, so a swizzle may widen as well as narrow.
        for (int n = 2; n <= 4; ++n) KF_REGULAR2(Instruction::SwizzleRHS, ofKind(kind, n), vectorsOf(kind), one(intN(n)));
        // The result has the type of the first operand. The mask may be at most that wide: n = 3
        // admits int2 and int3, n = 2 only int2.
        for (int n = 2; n <= 4; ++n) {
            TypeSet masks;
            for (int m = 2; m <= n; ++m) masks = typeSetUnion(masks, one(intN(m)));
            // The third operand may be a vector of any width from 2 to 4 of the same kind; the
            // pattern does not tie its width to the mask's.
            KF_REGULAR3(Instruction::SwizzleLHS, ofKind(kind, n), one(ofKind(kind, n)), masks, vectorsOf(kind));
        }
    }
}

// The image type fixes the result width of the sampling opcodes: sampling an image-3 gives float3.
// An image reference has no such width and is accepted only by the two pixel queries.
void InstructionBuilder::registerImageAccessPatterns() {
    KF_REGULAR0(Instruction::OutCoord, makeFloat2Type());
    KF_REGULAR1(Instruction::PixelExtent, makeFloat2Type(), imageOrRefTypes());
    KF_REGULAR1(Instruction::PixelAspectRatio, makeFloatType(), imageOrRefTypes());
    const TypeSet f2 = one(makeFloat2Type());
    for (int n = 1; n <= 4; ++n) KF_REGULAR2(Instruction::SampleLinear, floatN(n), one(imageN(n)), f2);
    for (int n = 1; n <= 4; ++n) KF_REGULAR2(Instruction::SampleNearest, floatN(n), one(imageN(n)), f2);
    // Sample takes the sampling option as a third operand, where the linear and nearest forms
    // carry that choice in the opcode.
    for (int n = 1; n <= 4; ++n)
        KF_REGULAR3(Instruction::Sample, floatN(n), one(imageN(n)), f2, one(makeSampleOptionType()));
}

#undef KF_REGULAR0
#undef KF_REGULAR1
#undef KF_REGULAR2
#undef KF_REGULAR3
#undef KF_REGULAR4
#undef KF_UNIFORM_SAME
#undef KF_UNIFORM

void InstructionBuilder::initialize() {
    // A second call without `terminate` in between is refused; otherwise the old table would leak.
    QOR_CHECK(!pInstructionPatterns, "!pInstructionPatterns");
    pInstructionPatterns = QOR_NEW PatternMap();
    // The pointer is set before registration because `registerPattern` writes through it. If a
    // step throws, the half-filled table is deleted and the pointer reset, so lookups do not see a
    // partial vocabulary and `initialize` can be called again.
    try {
        registerAssignAndConstructorPatterns();
        registerConversionPatterns();
        registerArithmeticPatterns();
        registerComparisonAndLogicPatterns();
        registerMathAndRegionPatterns();
        registerGeometricPatterns();
        registerControlPatterns();
        registerElementAccessPatterns();
        registerImageAccessPatterns();
    } catch (...) {
        deleteTagged(pInstructionPatterns);
        pInstructionPatterns = nullptr;
        throw;
    }
}

// Refused when there is no table, so the calls must pair up. Resetting the pointer allows a later
// `initialize` and makes further lookups fail instead of reading freed memory.
void InstructionBuilder::terminate() {
    QOR_CHECK(pInstructionPatterns, "pInstructionPatterns");
    pInstructionPatterns->clear();
    deleteTagged(pInstructionPatterns);
    pInstructionPatterns = nullptr;
}

// Counts registered entries, including ones that overlap. Yields 0 rather than refusing when there
// is no table.
uint64_t InstructionBuilder::numberOfPatterns() { return pInstructionPatterns ? pInstructionPatterns->size() : 0; }

// For example 3 for MakeBoolVector, which has one pattern each for widths 2, 3 and 4.
uint64_t InstructionBuilder::numberOfPatterns(Op opcode) {
    return pInstructionPatterns ? pInstructionPatterns->count(opcode) : 0;
}

// Answers only whether some pattern fits, so overlapping patterns and their order do not matter.
// For Add with result float3 and operands (float3, float), the uniform entries fail because the
// operand types differ, and the mixed entry for n = 3 fits. Types are compared by value, and none
// of the pointers may be null.
bool InstructionBuilder::hasMatchingPattern(Op opcode, const TypePtr& resultType, const TypeList& operandTypes) {
    if (!pInstructionPatterns) return false;
    auto [first, last] = pInstructionPatterns->equal_range(opcode);
    for (auto it = first; it != last; ++it) {
        const InstructionPattern& p = it->second;
        // This must precede the indexing below: with equal counts, each operand index is valid in
        // a regular pattern's list of sets.
        if (p.operandCount != operandTypes.size()) continue;
        if (p.uniformOperands) {
            // Index 0 exists because uniform patterns are registered with at least one operand and
            // the counts are equal here.
            const TypePtr& t = operandTypes[0];
            // The stored result type is null for these patterns and must not be dereferenced.
            if (p.resultIsOperandType) {
                if (!(*resultType == *t)) continue;
            } else if (!(*p.resultType == *resultType)) {
                continue;
            }
            // Checking the first operand against the set is enough, since the loop below requires
            // the others to equal it.
            if (!p.operandTypes[0].contains(t)) continue;
            bool same = true;
            for (std::size_t i = 1; i < operandTypes.size() && same; ++i) same = (*t == *operandTypes[i]);
            if (!same) continue;
        } else {
            if (!(*p.resultType == *resultType)) continue;
            bool fits = true;
            // Each position is tested alone, so a pattern cannot express that two operands agree
            // unless their sets hold a single type. For an empty operand list `fits` stays true.
            for (std::size_t i = 0; i < operandTypes.size() && fits; ++i) fits = p.operandTypes[i].contains(operandTypes[i]);
            if (!fits) continue;
        }
        if (p.opcode != opcode) continue;
        return true;
    }
    return false;
}

// Construction.

std::shared_ptr<Instruction> InstructionBuilder::finish(Op opcode, const Identifier& id, TypePtr resultType,
                                                        ValueVector operands, const std::shared_ptr<BasicBlock>& block,
                                                        const std::shared_ptr<Function>& function) {
    // The last step of every create method. It checks nothing itself: the caller has validated
    // types and operands, and `block` must belong to `function`, whose module the instruction
    // receives.
    auto instruction =
        adoptIRObject(QOR_NEW Instruction(opcode, id, std::move(resultType), std::move(operands), function->parentModule()));
    // The constructor leaves the instruction outside any block, so without these two calls it
    // would be neither in the block nor known to the function.
    block->addOperation(instruction);
    instruction->registerValueInFunction(function);
    return instruction;
}

namespace {
// Has to run before `typesOf`, which dereferences each operand. An empty list passes.
void checkOperands(const ValueVector& operands) {
    for (const auto& operand : operands) QOR_CHECK(operand, "pOperand");
}
}  // namespace

std::shared_ptr<Instruction> InstructionBuilder::createNAryAux(Op opcode, TypePtr resultType,
                                                               const ValueVector& operands, const QorString& name,
                                                               const std::shared_ptr<BasicBlock>& block) {
    // Takes the identifier from the block's function, based on the requested name. No pattern
    // check happens here, so callers must have done it.
    auto function = block->parentFunction();
    const Identifier id = function->generateIdentifier(name, false, false);
    return finish(opcode, id, std::move(resultType), operands, block, function);
}

std::shared_ptr<Instruction> InstructionBuilder::createNAryAux(Op opcode, TypePtr resultType,
                                                               const ValueVector& operands, const Identifier& id,
                                                               const std::shared_ptr<BasicBlock>& block) {
    // The caller's identifier is used as it is; no new one is generated.
    return finish(opcode, id, std::move(resultType), operands, block, block->parentFunction());
}

namespace {
// Keeps operand order, which regular patterns depend on.
InstructionBuilder::TypeList typesOf(const ValueVector& operands) {
    InstructionBuilder::TypeList types;
    types.reserve(operands.size());
    for (const auto& operand : operands) types.push_back(operand->type());
    return types;
}
}  // namespace

std::shared_ptr<Instruction> InstructionBuilder::createNAry(Op opcode, TypePtr resultType, const ValueVector& operands,
                                                            const QorString& name,
                                                            const std::shared_ptr<BasicBlock>& block) {
    // The order of the checks matters: the result type and the operands are dereferenced by the
    // pattern lookup. A refused request stops before an identifier is generated or the block is
    // touched.
    QOR_CHECK(resultType && block, "pResultType && pBlock");
    checkOperands(operands);
    QOR_CHECK(hasMatchingPattern(opcode, resultType, typesOf(operands)), "No pattern template found which matches request");
    return createNAryAux(opcode, std::move(resultType), operands, name, block);
}

std::shared_ptr<Instruction> InstructionBuilder::createNAry(Op opcode, TypePtr resultType, const ValueVector& operands,
                                                            const Identifier& id,
                                                            const std::shared_ptr<BasicBlock>& block) {
    // Same checks as the overload that takes a name; only the source of the identifier differs.
    QOR_CHECK(resultType && block, "pResultType && pBlock");
    checkOperands(operands);
    QOR_CHECK(hasMatchingPattern(opcode, resultType, typesOf(operands)), "No pattern template found which matches request");
    return createNAryAux(opcode, std::move(resultType), operands, id, block);
}

std::shared_ptr<Instruction> InstructionBuilder::createUnary(Op opcode, TypePtr resultType, std::shared_ptr<Value> operand,
                                                             const QorString& name,
                                                             const std::shared_ptr<BasicBlock>& block) {
    // A null operand is refused further on, by `checkOperands` in `createNAry`.
    return createNAry(opcode, std::move(resultType), ValueVector{std::move(operand)}, name, block);
}

std::shared_ptr<Instruction> InstructionBuilder::createUnary(Op opcode, TypePtr resultType, std::shared_ptr<Value> operand,
                                                             const Identifier& id,
                                                             const std::shared_ptr<BasicBlock>& block) {
    return createNAry(opcode, std::move(resultType), ValueVector{std::move(operand)}, id, block);
}

std::shared_ptr<Instruction> InstructionBuilder::createBinary(Op opcode, TypePtr resultType,
                                                              std::shared_ptr<Value> first,
                                                              std::shared_ptr<Value> second, const QorString& name,
                                                              const std::shared_ptr<BasicBlock>& block) {
    return createNAry(opcode, std::move(resultType), ValueVector{std::move(first), std::move(second)}, name, block);
}

std::shared_ptr<Instruction> InstructionBuilder::createAlloc(TypePtr type, const QorString& name,
                                                             const std::shared_ptr<BasicBlock>& block) {
    // AllocNonSSA has no pattern, so this is the only check. The instruction's own type is the
    // stored type itself, not a pointer type; `createMoveToSSA` and `createMoveToNonSSA` rely on
    // that when they use the storage's type.
    QOR_CHECK(type && block, "pType && pBlock");
    auto function = block->parentFunction();
    const Identifier id = function->generateIdentifier(name, false, false);
    // Operands must be values, so the type is wrapped in a `TypeValue`.
    ValueVector operands{TypeValue::create(type, function)};
    return finish(Instruction::AllocNonSSA, id, type, std::move(operands), block, function);
}

std::shared_ptr<Instruction> InstructionBuilder::createMoveToSSA(std::shared_ptr<Value> storage, const QorString& name,
                                                                 const std::shared_ptr<BasicBlock>& block) {
    QOR_CHECK(storage && block, "pPointerValue && pBlock");
    auto function = block->parentFunction();
    const Identifier id = function->generateIdentifier(name, false, false);
    // Read before `storage` is moved into the operand list. Within a single call the evaluation
    // order of arguments is not fixed, and `storage` could already be empty.
    TypePtr type = storage->type();
    return finish(Instruction::MoveToSSA, id, std::move(type), ValueVector{std::move(storage)}, block, function);
}

std::shared_ptr<Instruction> InstructionBuilder::createMoveToNonSSA(std::shared_ptr<Value> pValue,
                                                                    std::shared_ptr<Value> pPointerValue,
                                                                    const std::shared_ptr<BasicBlock>& block) {
    QOR_CHECK(pValue && pPointerValue && block, "pValue && pPointerValue && pBlock");
    auto function = block->parentFunction();
    // Value and storage must agree in type. The result is void, so a mismatch would not show in
    // the instruction's own type.
    QOR_CHECK(*(pValue->type()) == *(pPointerValue->type()), "*(pValue->type()) == *(pPointerValue->type())");
    // Even an instruction without a result carries an identifier. The root is a constant, since
    // the caller gives no name for a store.
    const Identifier id = function->generateIdentifier(GWIRConstants::anonStoreIdRoot_, false, true);
    return finish(Instruction::MoveToNonSSA, id, makeVoidType(), ValueVector{std::move(pValue), std::move(pPointerValue)},
                  block, function);
}

std::shared_ptr<Instruction> InstructionBuilder::createMoveArrayElementToSSA(std::shared_ptr<Value> array,
                                                                             std::shared_ptr<Value> pIndex,
                                                                             const QorString& name,
                                                                             const std::shared_ptr<BasicBlock>& block) {
    QOR_CHECK(array && pIndex && block, "pArray && pIndex && pBlock");
    auto function = block->parentFunction();
    const Identifier id = function->generateIdentifier(name, false, true);
    // `array` is copied, not moved, because its type is still needed below.
    ValueVector operands{array, std::move(pIndex)};
    // The cast gives null for a type that is not an array; the assertion stops that before the
    // element type is read for the result.
    auto pArrayType = std::dynamic_pointer_cast<ArrayType>(array->type());
    QOR_ASSERT(pArrayType);
    return finish(Instruction::MoveArrayElementToSSA, id, pArrayType->elementType(), std::move(operands), block,
                  function);
}

std::shared_ptr<Instruction> InstructionBuilder::createMoveArrayElementToNonSSA(std::shared_ptr<Value> pValue,
                                                                                std::shared_ptr<Value> array,
                                                                                std::shared_ptr<Value> pIndex,
                                                                                const std::shared_ptr<BasicBlock>& block) {
    QOR_CHECK(pValue && array && pIndex && block, "pValue && pArray && pIndex && pBlock");
    auto function = block->parentFunction();
    // The element type comes from the array, so a value for a float3 array must be a float3, not a
    // float.
    auto pArrayType = std::dynamic_pointer_cast<ArrayType>(array->type());
    QOR_ASSERT(pArrayType);
    QOR_CHECK(*(pValue->type()) == *(pArrayType->elementType()), "*(pValue->type()) == *(pArrayType->elementType())");
    QOR_ASSERT(pIndex->type()->isAtomicInt());
    const Identifier id = function->generateIdentifier(GWIRConstants::anonStoreIdRoot_, false, true);
    // Operand order is value, array, index: the value comes first, as in `createMoveToNonSSA`.
    return finish(Instruction::MoveArrayElementToNonSSA, id, makeVoidType(),
                  ValueVector{std::move(pValue), std::move(array), std::move(pIndex)}, block, function);
}

std::shared_ptr<Instruction> InstructionBuilder::createBranch(std::shared_ptr<Value> pCondition,
                                                              const std::shared_ptr<BasicBlock>& pOnTrue,
                                                              const std::shared_ptr<BasicBlock>& pOnFalse,
                                                              const std::shared_ptr<BasicBlock>& pContainingBlock) {
    QOR_ASSERT(pCondition && pOnTrue && pOnFalse && pContainingBlock);
    // Only an atomic bool can decide a branch; a bool vector must be reduced first, for example
    // with Any or All.
    QOR_ASSERT(pCondition->type()->isAtomicBool());
    auto function = pContainingBlock->parentFunction();
    const Identifier id = function->generateIdentifier(GWIRConstants::anonBranchIdRoot_, false, true);
    // The order is condition, true target, false target, and readers of the operands depend on it.
    // Blocks are not values, so each is wrapped in a `BasicBlockValue` made for the containing
    // function, not for the target.
    ValueVector operands{std::move(pCondition), BasicBlockValue::create(pOnTrue, pOnTrue->name(), function),
                         BasicBlockValue::create(pOnFalse, pOnFalse->name(), function)};
    return finish(Instruction::Branch, id, makeVoidType(), std::move(operands), pContainingBlock, function);
}

std::shared_ptr<Instruction> InstructionBuilder::createJump(const std::shared_ptr<BasicBlock>& target,
                                                            const std::shared_ptr<BasicBlock>& pContainingBlock) {
    QOR_CHECK(target && pContainingBlock, "pTargetBlock && pContainingBlock");
    auto function = pContainingBlock->parentFunction();
    const Identifier id = function->generateIdentifier(GWIRConstants::anonJumpIdRoot_, false, true);
    // The target block is the only operand, wrapped as in `createBranch`.
    ValueVector operands{BasicBlockValue::create(target, target->name(), function)};
    return finish(Instruction::Jump, id, makeVoidType(), std::move(operands), pContainingBlock, function);
}

std::shared_ptr<Instruction> InstructionBuilder::createSelection(std::shared_ptr<Value> pSelector,
                                                                 std::shared_ptr<Value> pOnTrue,
                                                                 std::shared_ptr<Value> pOnFalse, const QorString& name,
                                                                 const std::shared_ptr<BasicBlock>& pContainingBlock) {
    QOR_ASSERT(pSelector && pOnTrue && pOnFalse && pContainingBlock);
    QOR_ASSERT(pSelector->type()->isAtomicBool());
    // Both alternatives must have one type, because it becomes the type of the result whichever is
    // chosen.
    QOR_ASSERT(*pOnTrue->type() == *pOnFalse->type());
    auto function = pContainingBlock->parentFunction();
    const Identifier id = function->generateIdentifier(name, false, false);
    // Copied before `pOnTrue` is moved into the operands, for the same reason as in
    // `createMoveToSSA`.
    TypePtr type = pOnTrue->type();
    return finish(Instruction::Select, id, std::move(type),
                  ValueVector{std::move(pSelector), std::move(pOnTrue), std::move(pOnFalse)}, pContainingBlock, function);
}

std::shared_ptr<Instruction> InstructionBuilder::createDomainOfDefinition(std::shared_ptr<Value> pImageOrImageRef,
                                                                          const QorString& name,
                                                                          const std::shared_ptr<BasicBlock>& block) {
    QOR_CHECK(block, "pBlock");
    auto function = block->parentFunction();
    // Accepts both images and image references; the result is a region in either case.
    QOR_ASSERT(pImageOrImageRef && (pImageOrImageRef->type()->isImage() || pImageOrImageRef->type()->isImageRef()));
    const Identifier id = function->generateIdentifier(name, false, false);
    return finish(Instruction::DomainOfDefinition, id, RegionType::create(), ValueVector{std::move(pImageOrImageRef)},
                  block, function);
}

// Arguments must already have the exact parameter types, as nothing is converted here. The result
// takes the called function's return type.
std::shared_ptr<Instruction> InstructionBuilder::createFunctionCall(const std::shared_ptr<Function>& pCalledFunction,
                                                                    const ValueVector& preparedArguments,
                                                                    const std::shared_ptr<BasicBlock>& block) {
    QOR_CHECK(block, "pBlock");
    checkOperands(preparedArguments);
    auto function = block->parentFunction();
    // The called function is operand 0 and the arguments follow, so a call with two arguments has
    // three operands and argument i is operand i + 1.
    ValueVector operands{FunctionPointerValue::create(pCalledFunction, function)};
    auto targetArgs = pCalledFunction->arguments().begin();
    auto sourceParameters = preparedArguments.begin();
    // Stops at the end of the shorter list; a difference in length is caught after the loop.
    for (; targetArgs != pCalledFunction->arguments().end() && sourceParameters != preparedArguments.end();
         ++targetArgs, ++sourceParameters) {
        const TypePtr& pTargetType = (*targetArgs)->type();
        const TypePtr& pSourceType = (*sourceParameters)->type();
        QOR_ASSERT(*pTargetType == *pSourceType);
        operands.push_back(*sourceParameters);
    }
    // Both iterators must be at their end. With two parameters and three arguments the loop stops
    // after two, and the second assertion fails on the argument left over.
    QOR_ASSERT(targetArgs == pCalledFunction->arguments().end());
    QOR_ASSERT(sourceParameters == preparedArguments.end());
    // The result's identifier is built from a fixed prefix and the called function's name, but it
    // is generated in the calling function, where the value lives.
    const Identifier id = function->generateIdentifier(
        QorString(GWIRConstants::prefixReturnValueId_) + pCalledFunction->name(), false, true);
    return finish(Instruction::Call, id, pCalledFunction->returnType(), std::move(operands), block, function);
}

}  // namespace Qor::Kernforge::ir
