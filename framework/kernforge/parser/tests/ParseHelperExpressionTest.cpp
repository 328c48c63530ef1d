// The parse context's expression and constructor checks, and field selection with constant
// indexing, on a real context, symbol table and tree builder.
#include <functional>

#include "framework/kernforge/parser/tests/ContextFixture.h"

namespace Qor::Kernforge::test {
namespace {

class ExpressionChecks : public ContextFixture {
protected:
    // Builds the node that the grammar would make for a field selection such as x.yx, here with
    // offsets 1 and 0. The order and any duplicates are kept, since those are what the l-value
    // check looks at.
    ParseTreeTypedPtr swizzle(const ParseTreeTypedPtr& base, std::initializer_list<int32_t> offsets) {
        VectorFields f;
        for (int32_t o : offsets) f.offsets[f.num++] = o;
        return builder_.AddIndex(EOpVectorSwizzle, base, builder_.AddSwizzle(f, at(1)), at(1));
    }
};

TEST_F(ExpressionChecks, LValues) {
    make();
    const auto p = declare("p", TType(EbtFloat, EvqGlobalParameter, 4));
    const auto k = declare("k", TType(EbtFloat, EvqFunctionParameterConst));
    const auto nothing = declare("nothing", TType(EbtVoid));
    const auto x = declare("x", TType(EbtFloat, EvqLocal, 4));
    // A const that has a value turns into a constant node when used, and such a node has no name.
    // That is why its message lacks the quoted name that the const parameter k gets.
    const auto k0 = declare("c", TType(EbtFloat, EvqConst));
    (*k0->constantValues())[0].setFConst(1.0f);
    TType arrayType(EbtFloat, EvqGlobalParameter);
    arrayType.setArraySize(3);
    const auto a = declare("a", arrayType);

    struct Case {
        const char* what;
        // Held as a function so that each row builds its own tree when it runs.
        std::function<ParseTreeTypedPtr()> target;
        const char* op;
        const char* diagnostic;  // nullptr: assignable
    };
    // The check goes through indexing and swizzles down to the variable, so writing to a[1] is
    // refused in the name of a. A duplicate such as x.xx would write one component twice. With
    // offsets 2 and 2 it is refused even when an index then picks a single component.
    const Case cases[] = {
        {"parameter", [&] { return node(p); }, "assign", "'assign' :  l-value required \"p\" (can't modify a parameter)"},
        {"const parameter", [&] { return node(k); }, "++", "'++' :  l-value required \"k\" (can't modify a const)"},
        {"void", [&] { return node(nothing); }, "--", "'--' :  l-value required \"nothing\" (can't modify void)"},
        {"folded const", [&] { return node(k0); }, "assign", "'assign' :  l-value required (can't modify a const)"},
        {"arithmetic", [&] { return builder_.AddBinaryMath(EOpAdd, node(x), node(x), at(1), scratch_); }, "assign",
         "'assign' :  l-value required "},
        {"local", [&] { return node(x); }, "assign", nullptr},
        {"indexed parameter",
         [&] { return builder_.AddIndex(EOpIndexDirect, node(a), ints({1}), at(1)); }, "assign",
         "'assign' :  l-value required \"a\" (can't modify a parameter)"},
        {"duplicate swizzle", [&] { return swizzle(node(x), {0, 0}); }, "assign",
         "'assign' :  l-value of swizzle cannot have duplicate components "},
        {"descending swizzle in an image kernel", [&] { return swizzle(node(x), {1, 0}); }, "assign", nullptr},
        {"indexed swizzle of a parameter",
         [&] { return builder_.AddIndex(EOpIndexDirect, swizzle(node(p), {0, 1}), ints({1}), at(1)); }, "assign",
         "'assign' :  l-value required \"p\" (can't modify a parameter)"},
        {"indexed duplicate swizzle",
         [&] { return builder_.AddIndex(EOpIndexDirect, swizzle(node(x), {2, 2}), ints({1}), at(1)); }, "assign",
         "'assign' :  l-value of swizzle cannot have duplicate components "},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.what);
        // The rows share one context, so each one is measured by how many diagnostics it adds.
        const std::size_t before = count();
        const bool failed = c().checkLValue(at(7), test.op, test.target());
        EXPECT_EQ(failed, test.diagnostic != nullptr);
        if (test.diagnostic) {
            // Exactly one message is expected, also for nested targets: the check must not report
            // again at each level it passes through.
            ASSERT_EQ(count(), before + 1);
            EXPECT_EQ(last(), test.diagnostic);
            EXPECT_EQ(lastLine(), 7);
        } else {
            EXPECT_EQ(count(), before);
        }
    }
    EXPECT_FALSE(c().errorRecovery);  // the grammar marks recovery, not the check
}

TEST_F(ExpressionChecks, SwizzleOrderMattersInMaterialAndVertexKernels) {
    for (EShLanguage language : {EShLangMaterialKernel, EShLangVertexKernel}) {
        make(language);
        const auto x = declare("x", TType(EbtFloat, EvqLocal, 4));
        // Offsets 1 and 0 descend and are refused here, though an image kernel takes them. Offsets
        // 0, 2 and 3 ascend and pass, so a gap does no harm.
        EXPECT_TRUE(c().checkLValue(at(2), "assign", swizzle(node(x), {1, 0})));
        EXPECT_EQ(last(), "'assign' :  swizzle components must be in order ");
        EXPECT_FALSE(c().checkLValue(at(2), "assign", swizzle(node(x), {0, 2, 3})));
        // The next language declares x again, which needs an empty table, and the language is
        // given when the context is made.
        context_.reset();
        table_ = TSymbolTable();
    }
}

TEST_F(ExpressionChecks, TuplesPassWhenOneElementIsAssignable) {
    make();
    const auto p = declare("p", TType(EbtFloat, EvqGlobalParameter));
    const auto x = declare("x", TType(EbtFloat));
    // Joins two expressions into a list and marks it as a tuple. Without that operator it would be
    // a plain list and not a target to assign to.
    auto tuple = [&](ParseTreeTypedPtr first, ParseTreeTypedPtr second) {
        auto t = builder_.SetAggregateOperator(builder_.AppendToAggregate(first, second, at(1)), EOpExpressionTuple, at(1));
        return std::static_pointer_cast<ParseTreeTyped>(t);
    };
    // The result false means that the tuple is accepted, yet the parameter in it has already
    // written its message. A caller can't take an accepted tuple to mean that nothing was
    // reported.
    EXPECT_FALSE(c().checkLValue(at(3), "assign", tuple(node(p), node(x))));
    EXPECT_EQ(count(), 1u);  // the parameter still reports
    EXPECT_TRUE(c().checkLValue(at(3), "assign", tuple(node(p), node(p))));
    // Two more messages bring the count from 1 to 3: the check doesn't stop at the first element
    // that fails.
    EXPECT_EQ(count(), 3u);
}

TEST_F(ExpressionChecks, SwizzleComponentHelpers) {
    make();
    // Makes the swizzle's list of offsets without a base vector, which is all that the helpers
    // read.
    auto list = [&](std::initializer_list<int32_t> offsets) {
        VectorFields f;
        for (int32_t o : offsets) f.offsets[f.num++] = o;
        return builder_.AddSwizzle(f, at(1));
    };
    // The two 3s aren't next to each other, so comparing neighbours would miss them.
    EXPECT_TRUE(hasDuplicateSwizzleComponents(list({3, 1, 3})));
    EXPECT_FALSE(hasDuplicateSwizzleComponents(list({3, 1, 2, 0})));
    // Equal neighbours count as being in order. Finding duplicates is left to the other helper, so
    // a target has to pass both.
    EXPECT_TRUE(areSwizzleComponentsInOrder(list({0, 0, 2})));
    EXPECT_FALSE(areSwizzleComponentsInOrder(list({0, 2, 1})));
    EXPECT_TRUE(swizzleComponentLess(ints({1}), ints({2})));
    EXPECT_TRUE(isScalarInt(ints({4})));
    // Two values make this a vector, and the float below has the wrong basic type; a scalar int
    // needs one value and type int.
    EXPECT_FALSE(isScalarInt(ints({4, 5})));
    EXPECT_FALSE(isScalarInt(floats({4.0f})));
}

TEST_F(ExpressionChecks, OperatorAndTypeReports) {
    make();
    // The target's type comes before the value's type in the call, but the message names them the
    // other way round.
    c().reportAssignmentError(at(2), "assign", "float", "3-component vector of float");
    EXPECT_EQ(last(), "'assign' :  cannot convert from '3-component vector of float' to 'float'");
    c().reportUnaryOperatorError(at(3), "-", "bool");
    EXPECT_EQ(last(), "'-' :  wrong operand type no operation '-' exists that takes an operand of type bool (or there "
                      "is no acceptable conversion)");
    c().reportBinaryOperatorError(at(4), "+", "float", "bool");
    EXPECT_EQ(last(), "'+' :  wrong operand types  no operation '+' exists that takes a left-hand operand of type "
                      "'float' and a right operand of type 'bool' (or there is no acceptable conversion)");
    EXPECT_EQ(c().errorCount, 3);

    const auto x = declare("x", TType(EbtFloat));
    EXPECT_TRUE(c().checkConstantExpression(node(x, 9)));
    EXPECT_EQ(last(), "'' : constant expression required ");
    EXPECT_EQ(lastLine(), 9);  // the node's own line
    EXPECT_FALSE(c().checkConstantExpression(floats({1.0f})));

    // Being of type bool isn't enough for a condition: a vector of two is refused, since it
    // doesn't give one answer.
    EXPECT_TRUE(c().checkBooleanExpression(at(5), bools({true, false})));
    EXPECT_EQ(last(), "'' : boolean expression expected ");
    EXPECT_FALSE(c().checkBooleanExpression(at(5), bools({true})));
    EXPECT_TRUE(c().checkBooleanType(at(5), publicType(EbtBool, EvqLocal, 2)));
    EXPECT_FALSE(c().checkBooleanType(at(5), publicType(EbtBool, EvqLocal)));
    // An int is not taken as a condition; no conversion to bool happens here.
    EXPECT_TRUE(c().checkBooleanType(at(5), publicType(EbtInt, EvqLocal)));
}

class ConstructorChecks : public ContextFixture {
protected:
    // A constructor's call record: the constructed type and one parameter per argument type.
    std::shared_ptr<TFunction> call(const TType& result, std::initializer_list<TType> arguments) {
        // The name is empty because the record only carries types. Each argument type is cloned,
        // so the record owns its copies and doesn't depend on the caller's list.
        auto f = TFunction::create("", result);
        for (const TType& t : arguments) f->addParameter("", t.clone());
        return f;
    }
    // Const float types, because the qualifier of the arguments decides whether the constructed
    // value is a constant.
    static TType cf(int n = 1, bool matrix = false) { return TType(EbtFloat, EvqConst, n, matrix, false); }
};

TEST_F(ConstructorChecks, ArgumentTable) {
    make();
    TType floatArray(EbtFloat, EvqConst);
    floatArray.setArraySize(4);
    struct Case {
        const char* what;
        TType result;
        std::vector<TType> arguments;
        BasicOperator op;
        // A single node serves for any number of arguments: their types and count come from the
        // record. The node is looked at for having a type at all and for not being void.
        ParseTreeNodePtr argumentNode;
        // Kept apart from the failed flag because a message doesn't have to mean failure: two
        // float2 arguments for a float4 report once each, and the check still passes.
        std::vector<std::string> diagnostics;
        bool failed;
    };
    const ParseTreeNodePtr typed = floats({1.0f});
    const ParseTreeNodePtr voidNode = symbol(TType(EbtVoid));
    // The number of components decides the count rows. One scalar fills a float4, but two scalars
    // for a float3 are not enough and a fourth is too many. The array, matrix, untyped and void
    // rows fail whatever the count.
    const Case cases[] = {
        {"one scalar fills a vector", floatType(4), {cf()}, EOpConstructFloat4, typed, {}, false},
        {"two float2 into a float4", floatType(4), {cf(2), cf(2)}, EOpConstructFloat4, typed,
         {"'constructor' : cannot convert vector type ", "'constructor' : cannot convert vector type "}, false},
        {"too many", floatType(3), {cf(), cf(), cf(), cf()}, EOpConstructFloat3, typed,
         {"'constructor' : too many arguments "}, true},
        {"not enough", floatType(3), {cf(), cf()}, EOpConstructFloat3, typed,
         {"'constructor' : not enough arguments "}, true},
        {"matrix from matrix", floatType(2, true), {cf(2, true)}, EOpConstructFloat2x2, typed,
         {"'constructor' : constructing matrix from matrix (reserved)"}, true},
        {"array result", floatArray, {cf()}, EOpConstructFloat, typed,
         {"'constructor' : array constructors are not supported "}, true},
        {"array argument", floatType(4), {floatArray}, EOpConstructFloat4, typed,
         {"'constructor' : constructing from a non-dereferenced array "}, true},
        {"untyped argument", floatType(), {cf()}, EOpConstructFloat, nullptr,
         {"'constructor' : constructor argument does not have a type "}, true},
        {"void argument", floatType(), {cf()}, EOpConstructFloat, voidNode, {"'constructor' : cannot convert a void "},
         true},
        {"region from a float4", TType(EbtRegion), {cf(4)}, EOpConstructRegion, typed, {}, false},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.what);
        auto record = TFunction::create("", test.result);
        for (const TType& t : test.arguments) record->addParameter("", t.clone());
        const std::size_t before = count();
        TType constructed;
        EXPECT_EQ(c().checkConstructorArguments(at(4), test.argumentNode, *record, test.op, constructed), test.failed);
        // An assertion that stops the test, because the loop below indexes the list by the
        // expected number of diagnostics.
        ASSERT_EQ(count(), before + test.diagnostics.size());
        for (std::size_t i = 0; i < test.diagnostics.size(); ++i)
            EXPECT_EQ(diagnostics()[before + i].text, test.diagnostics[i]);
        // The constructed type is filled in for refused calls as well, so the caller has a type to
        // go on with after an error.
        EXPECT_EQ(constructed.getBasicType(), test.result.getBasicType());
    }
}

TEST_F(ConstructorChecks, AllConstantArgumentsMakeAConstant) {
    make();
    TType constructed;
    // The result is const when all the arguments are. One argument that isn't, as in the second
    // call, makes it a local, and the constructor is then not treated as a constant.
    EXPECT_FALSE(c().checkConstructorArguments(at(1), floats({1.0f}), *call(floatType(2), {cf(), cf()}),
                                               EOpConstructFloat2, constructed));
    EXPECT_EQ(constructed.getQualifier(), EvqConst);
    EXPECT_FALSE(c().checkConstructorArguments(at(1), floats({1.0f}), *call(floatType(2), {cf(), floatType()}),
                                               EOpConstructFloat2, constructed));
    EXPECT_EQ(constructed.getQualifier(), EvqLocal);
}

TEST_F(ConstructorChecks, BuildingSteps) {
    make();
    const auto i = declare("i", TType(EbtInt));
    const auto x = declare("x", TType(EbtFloat));

    // float(i): the builder's conversion already has the constructed type.
    const auto converted = c().buildConstructor(floatType(), EOpConstructFloat, node(i), at(2), false);
    ASSERT_TRUE(converted);
    EXPECT_EQ(converted->getBasicType(), EbtFloat);
    // A unary node is the conversion itself; no constructor aggregate is put around it when the
    // types already agree.
    EXPECT_TRUE(getAsUnary(converted));

    // float3(x): a constructor aggregate around the argument; the single form hands x back.
    const auto wrapped = getAsAggregate(c().buildConstructor(floatType(3), EOpConstructFloat3, node(x), at(2), false));
    ASSERT_TRUE(wrapped);
    EXPECT_EQ(wrapped->getOp(), EOpConstructFloat3);
    // The last argument selects the single form, meant for an argument that is one of several. The
    // caller builds the aggregate around them all, so none is added here.
    EXPECT_TRUE(getAsSymbol(c().buildConstructor(floatType(3), EOpConstructFloat3, node(x), at(2), true)));

    // Struct construction isn't handled by this method: it reports, marks recovery and returns
    // null, so a caller has to test the result.
    EXPECT_FALSE(c().buildConstructor(TType(EbtStruct), EOpConstructStruct, node(x), at(3), false));
    EXPECT_EQ(last(), "'' : unsupported construction ");
    EXPECT_TRUE(c().errorRecovery);
    // Cleared so that the next failure can be judged by itself. A conversion that fails reports an
    // error and returns null but leaves the recovery flag alone.
    c().errorRecovery = false;

    // A float2 is no region: the conversion fails.
    EXPECT_FALSE(c().buildConstructor(TType(EbtRegion), EOpConstructRegion, node(declare("v2", floatType(2))), at(4),
                                      false));
    EXPECT_EQ(last(), "'constructor' : can't convert ");
    EXPECT_FALSE(c().errorRecovery);

    // Struct fields: equal types pass, others report the basic types.
    const auto xNode = node(x);
    // The flag has the same meaning as above: with true an argument of the right type comes back
    // as the very same node, with false it is wrapped in a struct constructor.
    EXPECT_EQ(c().convertConstructorArgument(xNode, floatType(), 1, at(5), true), xNode);
    const auto field = getAsAggregate(c().convertConstructorArgument(node(x), floatType(), 1, at(5), false));
    ASSERT_TRUE(field);
    EXPECT_EQ(field->getOp(), EOpConstructStruct);
    // The number is the argument's position and is used in the message alone. No int to float
    // conversion is tried for a field, and this failure does mark recovery.
    EXPECT_FALSE(c().convertConstructorArgument(node(i), floatType(), 2, at(5), true));
    EXPECT_EQ(last(), "'constructor' :  cannot convert parameter 2 from 'int' to 'float'");
    EXPECT_TRUE(c().errorRecovery);
}

TEST_F(ConstructorChecks, ConstantConstructorsAreRecognised) {
    make();
    auto aggregate = builder_.SetAggregateOperator(builder_.AppendToAggregate(floats({1.0f}), floats({2.0f}), at(1)),
                                                   EOpConstructFloat2, at(1));
    EXPECT_TRUE(isConstantConstructor(aggregate));
    // The sequence is the node's own list and not a copy, so adding x changes the aggregate and it
    // stops being constant.
    aggregate->getSequence().push_back(node(declare("x", floatType())));
    EXPECT_FALSE(isConstantConstructor(aggregate));
    // A plain constant is not an aggregate, and the list below has constant content but a sequence
    // operator. Both a constructor operator and constant arguments are needed.
    EXPECT_FALSE(isConstantConstructor(floats({1.0f})));
    EXPECT_FALSE(isConstantConstructor(
        builder_.SetAggregateOperator(builder_.AppendToAggregate(floats({1.0f}), nullptr, at(1)), EOpSequence, at(1))));
}

class FieldSelection : public ContextFixture {};

TEST_F(FieldSelection, VectorFields) {
    make();
    struct Case {
        const char* text;
        int32_t size;
        std::vector<int32_t> offsets;  // when accepted
        const char* diagnostic;
    };
    // Each letter maps to its place in one of the sets xyzw, rgba and stpq, so "qpts" gives 3, 2,
    // 1, 0. "xg" mixes two sets, and z has offset 2, which a vector of two doesn't have. A
    // repeated letter is accepted here, because reading it is fine; the l-value check refuses it
    // for writing.
    const Case cases[] = {
        {"xyz", 4, {0, 1, 2}, nullptr},
        {"rgb", 4, {0, 1, 2}, nullptr},
        {"qpts", 4, {3, 2, 1, 0}, nullptr},
        {"xx", 2, {0, 0}, nullptr},
        {"xyzwx", 4, {}, "'xyzwx' : illegal vector field selection "},
        {"xk", 4, {}, "'xk' : illegal vector field selection "},
        {"xg", 4, {}, "'xg' : illegal - vector component fields not from the same set "},
        {"z", 2, {}, "'z' : vector field selection out of range "},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.text);
        VectorFieldSelection fields;
        const std::size_t before = count();
        // This method and its matrix counterpart return true when the text is accepted, the
        // reverse of the other checks here.
        EXPECT_EQ(c().checkVectorFieldSelection(test.text, test.size, fields, at(3)), test.diagnostic == nullptr);
        // The count is the length of the text even for a refused one, so "xyzwx" leaves 5. The
        // return value has to be tested before the offsets are used.
        EXPECT_EQ(fields.num, int32_t(std::string(test.text).size()));
        if (test.diagnostic) {
            EXPECT_EQ(last(), test.diagnostic);
        } else {
            EXPECT_EQ(count(), before);
            EXPECT_EQ(std::vector<int32_t>(fields.offsets, fields.offsets + fields.num), test.offsets);
        }
    }
}

TEST_F(FieldSelection, MatrixFields) {
    make();
    struct Case {
        const char* text;
        int32_t dimension;
        MatrixFieldSelection expected;
        const char* diagnostic;
    };
    // Digits count from 0 and an underscore leaves that index open, stored as -1 with a flag for
    // the one that is given. With dimension 2, "3_" is a proper digit out of range, while "_4" is
    // no valid digit even for dimension 4.
    const Case cases[] = {
        {"12", 3, {false, false, 1, 2}, nullptr},
        {"_1", 2, {false, true, -1, 1}, nullptr},
        {"2_", 3, {true, false, 2, -1}, nullptr},
        {"3_", 2, {}, "'3_' : matrix field selection out of range "},
        {"_4", 4, {}, "'_4' : illegal matrix field selection "},
        {"__", 4, {}, "'__' : illegal matrix field selection "},
        {"123", 4, {}, "'123' : illegal length of matrix field selection "},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.text);
        MatrixFieldSelection fields;
        EXPECT_EQ(c().checkMatrixFieldSelection(test.text, test.dimension, fields, at(3)), test.diagnostic == nullptr);
        if (test.diagnostic) {
            EXPECT_EQ(last(), test.diagnostic);
            // The contents of a refused selection are not compared; they mean nothing to a caller.
            continue;
        }
        EXPECT_EQ(fields.firstIndexOnly, test.expected.firstIndexOnly);
        EXPECT_EQ(fields.secondIndexOnly, test.expected.secondIndexOnly);
        EXPECT_EQ(fields.firstIndex, test.expected.firstIndex);
        EXPECT_EQ(fields.secondIndex, test.expected.secondIndex);
    }
}

TEST_F(FieldSelection, ConstantVectorSelection) {
    make();
    const auto v = floats({10.0f, 20.0f, 30.0f});
    VectorFieldSelection fields;
    // Offsets 2, 0, 2 pick 30, 10, 30: a component may be taken twice, and the result may be in
    // another order than the source.
    fields.num = 3;
    fields.offsets[0] = 2;
    fields.offsets[1] = 0;
    fields.offsets[2] = 2;
    const auto picked = c().addConstVectorNode(fields, v, at(4));
    EXPECT_EQ(floatValues(picked), (std::vector<float>{30.0f, 10.0f, 30.0f}));
    // The new node takes the place of the selection, not that of the constant it reads from.
    EXPECT_EQ(picked->sourceLoc().line, 4);
    EXPECT_EQ(count(), 0u);

    // Offsets outside the constant, below as well as beyond it, take element 0.
    for (int32_t bad : {3, -1, -2147483647 - 1}) {
        SCOPED_TRACE(bad);
        // The first offset is good and gives 20; the bad one is replaced by element 0 and gives
        // 10. The most negative int is written as a subtraction because its digits alone don't fit
        // an int.
        fields.num = 2;
        fields.offsets[0] = 1;
        fields.offsets[1] = bad;
        // Cleared for each offset, so every one of them has to set the flag itself.
        c().errorRecovery = false;
        EXPECT_EQ(floatValues(c().addConstVectorNode(fields, v, at(5))), (std::vector<float>{20.0f, 10.0f}));
        EXPECT_EQ(last(), "'[' :  vector field selection out of range '" + std::to_string(bad) + "'");
        EXPECT_TRUE(c().errorRecovery);
    }

    // A variable has no values to pick from while parsing, so the result is null and not a
    // substitute.
    EXPECT_FALSE(c().addConstVectorNode(fields, node(declare("x", floatType(3))), at(6)));
    EXPECT_EQ(last(), "'Error' : Cannot offset into the vector ");

    const int32_t errorsBefore = c().errorCount;
    // A constant without a value array. It is handed back unchanged, the message uses the line
    // stored in the node, 8 and not 6, and the error count stays the same.
    const auto empty = ParseTreeConstantUnion::create(nullptr, floatType(3));
    empty->setSourceLoc(at(8));
    EXPECT_EQ(c().addConstVectorNode(fields, empty, at(6)), empty);
    EXPECT_EQ(last(), "constUnion not initialized in addConstVectorNode function");
    EXPECT_EQ(lastLine(), 8);
    EXPECT_EQ(c().errorCount, errorsBefore);
}

TEST_F(FieldSelection, ConstantMatrixAndArrayIndexing) {
    make();
    const auto m = floats({1, 2, 3, 4}, floatType(2, true));
    // Each index steps over one vector of two values, so index 1 starts at 1 * 2 = 2 and gives 3,
    // 4.
    EXPECT_EQ(floatValues(c().foldConstMatrixIndex(1, m, at(2))), (std::vector<float>{3, 4}));
    for (int32_t bad : {5, -1}) {
        SCOPED_TRACE(bad);
        // An index out of range is reported and then treated as 0, so the values start from the
        // beginning.
        EXPECT_EQ(floatValues(c().foldConstMatrixIndex(bad, m, at(2))), (std::vector<float>{1, 2, 3, 4}));
        EXPECT_EQ(last(), "'[' :  matrix field selection out of range '" + std::to_string(bad) + "'");
    }
    // The range check comes first, then the constant check.
    const std::size_t before = count();
    EXPECT_FALSE(c().foldConstMatrixIndex(7, node(declare("mv", floatType(2, true))), at(3)));
    // Index 7 and a matrix that isn't constant are two errors, and both are reported before null
    // comes back.
    EXPECT_EQ(count(), before + 2);
    EXPECT_EQ(last(), "'Error' : Cannot offset into the matrix ");

    TType arrayOfFloat2(EbtFloat, EvqConst, 2);
    arrayOfFloat2.setArraySize(3);
    const auto a = floats({0, 1, 2, 3, 4, 5}, arrayOfFloat2);
    // Element 1 starts at 1 * 2 = 2. The node holds the values from there to the end, 2, 3, 4, 5,
    // and not just the two of the element, so a reader has to go by the type's size.
    EXPECT_EQ(floatValues(c().foldConstArrayIndex(1, a, at(4))), (std::vector<float>{2, 3, 4, 5}));
    for (int32_t bad : {3, -2}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(floatValues(c().foldConstArrayIndex(bad, a, at(4))), (std::vector<float>{0, 1, 2, 3, 4, 5}));
        EXPECT_EQ(last(), "'[' :  array field selection out of range '" + std::to_string(bad) + "'");
    }
    // The copy must lose its const, or the variable would be a constant and the call would not
    // reach the error tested here.
    TType parameterArray = arrayOfFloat2;
    parameterArray.changeQualifier(EvqGlobalParameter);
    EXPECT_FALSE(c().foldConstArrayIndex(0, node(declare("av", parameterArray)), at(5)));
    EXPECT_EQ(last(), "'Error' : Cannot offset into the array ");

    // A constant holding fewer values than its type claims is never read past its end.
    const auto shortArray = floats({7}, arrayOfFloat2);
    EXPECT_EQ(floatValues(c().foldConstArrayIndex(2, shortArray, at(6))), (std::vector<float>{0, 0}));
}

}  // namespace
}  // namespace Qor::Kernforge::test
