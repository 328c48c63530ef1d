// The parse context's declaration checks, variable declarations and initialisers, unsized
// arrays, identifier nodes and constructor calls, on a real context, table and builder.
#include "framework/kernforge/parser/tests/ContextFixture.h"

namespace Qor::Kernforge::test {
namespace {

class DeclarationChecks : public ContextFixture {
protected:
    // The basic type stays float and the sampler flag is what makes it an image, with the channel
    // count as the vector size. The row "input without image type" is the same float4 without the
    // flag, and it is refused.
    static TPublicType image(int channels, TypeQualifier q) {
        TPublicType t = publicType(EbtFloat, q, channels);
        t.sampler = true;
        return t;
    }
    // Takes the type by value, so the caller's copy stays as it was. A size of 0 stands for an
    // unsized array, as the test on growing arrays uses it.
    static TPublicType array(TPublicType t, int size) {
        t.setArray(true, size);
        return t;
    }
};

TEST_F(DeclarationChecks, ScopeTable) {
    // The context has no scope value of its own in these tests. Each scope is put together below
    // from the kernel language, two counters and the function flag.
    enum Scope { kKernel, kLibrary, kFunction, kMaterialGlobal };
    struct Case {
        const char* what;
        Scope scope;
        TPublicType type;
        const char* diagnostic;  // nullptr: accepted
    };
    const Case cases[] = {
        {"local at kernel scope", kKernel, publicType(EbtInt, EvqLocal),
         "'n' : only parameters, dependents and constants allowed at kernel scope "},
        {"local in a material kernel", kMaterialGlobal, publicType(EbtInt, EvqLocal), nullptr},
        {"float array parameter", kKernel, array(publicType(EbtFloat, EvqGlobalParameter), 4), nullptr},
        {"float2 array parameter", kKernel, array(publicType(EbtFloat, EvqGlobalParameter, 2), 4),
         "'n' : only a float type of array is supported "},
        {"int array dependent", kKernel, array(publicType(EbtInt, EvqGlobalDependent), 4),
         "'n' : only a float type of array is supported "},
        {"image parameter", kKernel, image(4, EvqGlobalParameter), "'parameter' : can not have image type "},
        {"imageRef dependent", kKernel, publicType(EbtImageRef, EvqGlobalDependent),
         "'dependent' : can not have imageRef type "},
        {"region parameter", kKernel, publicType(EbtRegion, EvqGlobalParameter), "'parameter' : can not have region type "},
        {"input image", kKernel, image(4, EvqGlobalInputImage), nullptr},
        {"input without image type", kKernel, publicType(EbtFloat, EvqGlobalInputImage, 4),
         "'n' : requires image input type "},
        {"float4 output", kKernel, publicType(EbtFloat, EvqGlobalOutputPixel, 4), nullptr},
        {"float output", kKernel, publicType(EbtFloat, EvqGlobalOutputPixel), nullptr},
        {"int4 output", kKernel, publicType(EbtInt, EvqGlobalOutputPixel, 4), "'n' : requires pixel or float output type "},
        {"matrix output", kKernel, publicType(EbtFloat, EvqGlobalOutputPixel, 2, true),
         "'n' : requires pixel or float output type "},
        {"const array", kKernel, array(publicType(EbtFloat, EvqConst), 2),
         "'n' : no const arrays allowed (only parameter or dependent variable can be declared as an array) "},
        {"const image", kKernel, image(4, EvqConst), "'const' : can not have image type "},
        {"const in a library", kLibrary, publicType(EbtFloat, EvqConst), nullptr},
        {"parameter in a library", kLibrary, publicType(EbtFloat, EvqGlobalParameter),
         "'n' : only constants allowed at library scope "},
        {"local array", kFunction, array(publicType(EbtFloat, EvqLocal), 2),
         "'n' : no local arrays allowed (only parameter or dependent variable can be declared as an array) "},
        {"local image", kFunction, image(3, EvqLocal), "'n' : no local images allowed "},
        {"local in a function", kFunction, publicType(EbtFloat, EvqLocal), nullptr},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.what);
        // The material row differs from the others in its language; both counters stay 0 and the
        // function flag false. That is enough to let a local variable through that an image kernel
        // refuses at kernel scope.
        make(test.scope == kMaterialGlobal ? EShLangMaterialKernel : EShLangImageKernel);
        // A function body lies inside a kernel, so the function scope sets the kernel count as
        // well as the function flag. If the flag were left out, those rows would be judged as
        // kernel scope and the plain local would be refused.
        c().imageKernelCount = test.scope == kKernel || test.scope == kFunction ? 1 : 0;
        c().libraryCount = test.scope == kLibrary ? 1 : 0;
        c().inFunctionDefinition = test.scope == kFunction;
        // The check methods return true when they refuse something. A row with a diagnostic
        // therefore expects true, and a row with nullptr expects false.
        EXPECT_EQ(c().checkDeclarationScope(test.type, "n", at(6)), test.diagnostic != nullptr);
        if (test.diagnostic) {
            EXPECT_EQ(last(), test.diagnostic);
            EXPECT_EQ(lastLine(), 6);
        } else {
            // Comparing with zero works because the context and the table are replaced after each
            // row; a diagnostic left over from an earlier row would fail this.
            EXPECT_EQ(count(), 0u);
        }
        context_.reset();
        table_ = TSymbolTable();
    }
}

TEST_F(DeclarationChecks, ReservedNamesAndGlobalScope) {
    make();
    EXPECT_TRUE(c().checkReservedName(at(2), "gl_Foo"));
    EXPECT_EQ(last(), "'gl_' : reserved built-in name ");
    // Two underscores inside a name bring a warning and not an error: the method returns false and
    // the declaration may go on.
    EXPECT_FALSE(c().checkReservedName(at(3), "my__var"));
    EXPECT_EQ(last(), "Two consecutive underscores are reserved for future use.");
    EXPECT_EQ(diagnostics().back().kind, kInfoWarning);
    // The flag says whether the caller is at global level. The text is the construct's name, used
    // as the token in the message.
    EXPECT_TRUE(c().checkGlobalScope(at(4), false, "kernel"));
    EXPECT_EQ(last(), "'kernel' : only allowed at global scope ");
    EXPECT_FALSE(c().checkGlobalScope(at(4), true, "kernel"));

    // With two levels (the built-in declarations) reserved names pass.
    table_.pop();
    // Earlier diagnostics are still in the list, so silence is shown by an unchanged count rather
    // than by an empty list.
    const std::size_t before = count();
    EXPECT_FALSE(c().checkReservedName(at(5), "gl_Foo"));
    EXPECT_EQ(count(), before);
}

TEST_F(DeclarationChecks, InsertingVariables) {
    make();
    // The function goes into level 0, beneath the level the variable is declared in, so the two
    // share a name without being in the same scope.
    table_.level(0)->insert(TFunction::create("sample", TType(EbtFloat, EvqLocal, 4)));
    // insertVariable returns true when the variable went in, the reverse of the check methods.
    // Hiding the function brings a warning only, and the redefinition reported by the next call
    // shows that this first variable really was stored.
    EXPECT_TRUE(c().insertVariable(at(2), TVariable::create("sample", TType(EbtFloat), at(2))));
    EXPECT_EQ(last(), "'sample' : function already exists with this name");
    EXPECT_EQ(diagnostics().back().kind, kInfoWarning);
    EXPECT_FALSE(c().insertVariable(at(3), TVariable::create("sample", TType(EbtInt), at(3))));
    EXPECT_EQ(last(), "'sample' : redefinition ");
    // The redefinition is counted as an error, but the warning before it is not.
    EXPECT_EQ(c().errorCount, 1);
}

TEST_F(DeclarationChecks, ArraySizes) {
    make();
    // An odd starting value makes it visible whether the method writes to size. An expression that
    // isn't a constant integer leaves -7 in place, while the zero further down replaces it with 1.
    int32_t size = -7;
    EXPECT_TRUE(c().checkArraySize(at(2), floats({2.0f}), size));
    EXPECT_EQ(last(), "'' : array size must be a constant integer expression ");
    EXPECT_EQ(size, -7);
    // Being an int isn't enough: the value of a plain variable isn't known while parsing, so it is
    // refused like the float.
    EXPECT_TRUE(c().checkArraySize(at(2), node(declare("n", TType(EbtInt))), size));
    EXPECT_TRUE(c().checkArraySize(at(3), ints({0}), size));
    EXPECT_EQ(last(), "'' : array size must be a positive integer ");
    // After a size that isn't positive the caller gets 1, so it still holds a usable array size.
    EXPECT_EQ(size, 1);

    // Accepted sizes add up over the whole context: 4000 + 96 = 4096 just fits, and one more makes
    // 4097. The refused zero above took nothing from this budget, or the 96 would not fit.
    EXPECT_FALSE(c().checkArraySize(at(4), ints({4000}), size));
    EXPECT_EQ(size, 4000);
    EXPECT_FALSE(c().checkArraySize(at(4), ints({96}), size));  // exactly 4096
    EXPECT_TRUE(c().checkArraySize(at(5), ints({1}), size));
    EXPECT_EQ(last(), "'' : combined size of arrays must be less than 4096 ");
}

TEST_F(DeclarationChecks, CombinedArraySizeNeverWraps) {
    make();
    int32_t size = 0;
    // Leaves room for exactly one more element, since 4095 + 1 = 4096 would still pass.
    EXPECT_FALSE(c().checkArraySize(at(1), ints({4095}), size));
    // A size that would carry an int total past its range is refused like any other.
    EXPECT_TRUE(c().checkArraySize(at(2), ints({2147483647}), size));
    EXPECT_TRUE(c().checkArraySize(at(3), ints({2147483647}), size));
    // On its own this 1 would fit after the 4095. It is refused because the oversized requests
    // before it stay in the total, so one such array uses up the budget for the rest of the parse.
    EXPECT_TRUE(c().checkArraySize(at(4), ints({1}), size));
    EXPECT_EQ(c().errorCount, 3);
    // The total stays above the limit after the refusals. A wrapped sum would have turned negative
    // here and let later arrays through.
    EXPECT_GT(c().combinedArraySize, ParseHelper::kMaxCombinedArraySize);
}

TEST_F(DeclarationChecks, ArraysOfArraysConstsAndParameterQualifiers) {
    make();
    // The type passed in is already an array, which is what the check looks at. The message spells
    // out the complete type, with its qualifier.
    EXPECT_TRUE(c().checkArrayOfArrays(at(2), array(publicType(EbtFloat, EvqGlobalParameter), 3)));
    EXPECT_EQ(last(), "'global parameter array of float' : cannot declare arrays of arrays ");
    EXPECT_FALSE(c().checkArrayOfArrays(at(2), publicType(EbtFloat, EvqLocal)));

    TPublicType k = publicType(EbtFloat, EvqConst);
    EXPECT_TRUE(c().checkConstInitialised(at(3), "k", k));
    EXPECT_EQ(last(), "'k' : variables with qualifier 'const' must be initialized ");
    // The type is passed by reference and loses its const on failure, so the rest of the
    // declaration treats k as a local. This is why the same call passes the second time.
    EXPECT_EQ(k.qualifier, EvqLocal);
    EXPECT_FALSE(c().checkConstInitialised(at(3), "k", k));

    TType t(EbtFloat);
    // The first qualifier is the one written before the parameter, the second its direction. A
    // const parameter can't also be written to, so const with out is refused.
    EXPECT_TRUE(c().applyParameterQualifier(at(4), EvqConst, EvqFunctionParameterOut, t));
    EXPECT_EQ(last(), "'const' : qualifier not allowed with  out");
    EXPECT_TRUE(c().applyParameterQualifier(at(4), EvqGlobalParameter, EvqFunctionParameterIn, t));
    EXPECT_EQ(last(), "'global parameter' : qualifier not allowed on function parameter ");
    // The result is written into the type: const with in becomes the const parameter qualifier,
    // while a plain local takes over the direction, here inout.
    EXPECT_FALSE(c().applyParameterQualifier(at(4), EvqConst, EvqFunctionParameterIn, t));
    EXPECT_EQ(t.getQualifier(), EvqFunctionParameterConst);
    EXPECT_FALSE(c().applyParameterQualifier(at(4), EvqLocal, EvqFunctionParameterInOut, t));
    EXPECT_EQ(t.getQualifier(), EvqFunctionParameterInOut);
    // By now k is a local, because the const check above changed its qualifier.
    EXPECT_FALSE(c().checkStructMemberQualifier(at(4), k));
    EXPECT_FALSE(c().checkParameterSamplers(at(4), EvqFunctionParameterIn, t));

    // The extension behaviours have to be filled in before this check, which decides by the state
    // of GL_3DL_array_objects.
    c().initializeExtensions();
    EXPECT_FALSE(c().checkConstArray(at(5), publicType(EbtFloat, EvqConst)));
    c().extensionBehaviors["GL_3DL_array_objects"] = EBhDisable;
    EXPECT_TRUE(c().checkConstArray(at(5), publicType(EbtFloat, EvqConst)));
    EXPECT_EQ(last(), "'GL_3DL_array_objects' : extension is disabled");
    // The extension matters for const types alone; a local passes even while it is disabled.
    EXPECT_FALSE(c().checkConstArray(at(5), publicType(EbtFloat, EvqLocal)));
}

TEST_F(DeclarationChecks, UnsizedArraysGrowAndTakeTheirSizeLater) {
    make();
    std::shared_ptr<TVariable> a;
    // Size 0 declares the array without a size. It is reused below for several names, each of
    // which meets a different rule.
    TPublicType unsized = array(publicType(EbtFloat, EvqGlobalParameter), 0);
    EXPECT_FALSE(c().declareArray(at(2), "a", unsized, a));
    ASSERT_TRUE(a);
    EXPECT_TRUE(a->getType().isArray());
    EXPECT_EQ(a->getType().getArraySize(), 0);

    // a[5] makes the maximum size 6; a[2] leaves it; every indexed node follows.
    const auto first = node(a, 3);
    // The third argument says whether the maximum may be updated. Index 5 needs 5 + 1 = 6
    // elements.
    EXPECT_FALSE(c().setArrayMaxSize(first, 5, true, at(3)));
    EXPECT_EQ(a->getType().getMaxArraySize(), 6);
    // The node is checked apart from the variable because it has a type of its own, which would go
    // out of date if only the variable's changed.
    EXPECT_EQ(first->getTypePointer()->getMaxArraySize(), 6);
    const auto second = node(a, 4);
    EXPECT_EQ(second->getTypePointer()->getMaxArraySize(), 6);  // a new node copies the variable's type
    // Without the update flag the maximum is left alone. With it, index 2 would need only 3
    // elements, and 6 is already larger.
    EXPECT_FALSE(c().setArrayMaxSize(second, 2, false, at(4)));
    EXPECT_EQ(a->getType().getMaxArraySize(), 6);
    EXPECT_FALSE(c().setArrayMaxSize(second, 2, true, at(4)));  // only grows
    EXPECT_EQ(second->getTypePointer()->getMaxArraySize(), 6);
    // The call is made through the second node, but the first node and the variable grow to 9 + 1
    // = 10 as well. Code holding an older node for the same array sees the new maximum.
    EXPECT_FALSE(c().setArrayMaxSize(second, 9, true, at(4)));
    EXPECT_EQ(first->getTypePointer()->getMaxArraySize(), 10);
    EXPECT_EQ(a->getType().getMaxArraySize(), 10);
    EXPECT_EQ(count(), 0u);

    // Redeclaring with a size smaller than an index used: refused; with room: every node gets it.
    std::shared_ptr<TVariable> again;
    // The highest index used is 9, so a size of 9 would leave a[9] outside the array, while 10
    // just covers it.
    EXPECT_TRUE(c().declareArray(at(5), "a", array(publicType(EbtFloat, EvqGlobalParameter), 9), again));
    EXPECT_EQ(last(), "'a' : higher index value already used for the array ");
    EXPECT_FALSE(c().declareArray(at(6), "a", array(publicType(EbtFloat, EvqGlobalParameter), 10), again));
    // Redeclaring gives the size to the existing variable and hands that one back. Nodes made
    // earlier keep referring to the right symbol.
    EXPECT_EQ(again, a);
    EXPECT_EQ(a->getType().getArraySize(), 10);
    EXPECT_EQ(first->getTypePointer()->getArraySize(), 10);
    EXPECT_EQ(second->getTypePointer()->getArraySize(), 10);

    // A size can be given once. Even a larger one is refused after that, although 11 would cover
    // the indices used.
    EXPECT_TRUE(c().declareArray(at(7), "a", array(publicType(EbtFloat, EvqGlobalParameter), 11), again));
    EXPECT_EQ(last(), "'a' : redeclaration of array with size ");
    declare("s", TType(EbtFloat));
    EXPECT_TRUE(c().declareArray(at(7), "s", unsized, again));
    EXPECT_EQ(last(), "'s' : redeclaring non-array as array ");
    EXPECT_FALSE(c().declareArray(at(8), "b", unsized, again));
    EXPECT_TRUE(c().declareArray(at(8), "b", array(publicType(EbtInt, EvqGlobalParameter), 2), again));
    EXPECT_EQ(last(), "'b' : redeclaration of array with a different type ");
    // A function is stored under its name with an opening bracket, so looking for "f(" finds a
    // symbol that isn't a variable.
    table_.level(2)->insert(TFunction::create("f", TType(EbtFloat)));
    EXPECT_TRUE(c().declareArray(at(8), "f(", unsized, again));
    EXPECT_EQ(last(), "'f(' : variable expected ");
    EXPECT_TRUE(c().declareArray(at(9), "gl_x", unsized, again));
    EXPECT_EQ(last(), "'gl_' : reserved built-in name ");
    EXPECT_TRUE(c().declareArray(at(9), "v", array(publicType(EbtVoid, EvqGlobalParameter), 2), again));
    EXPECT_EQ(last(), "'v' : illegal use of type 'void' ");

    // This node carries a name that was never declared, so there is no variable whose maximum
    // could grow.
    EXPECT_TRUE(c().setArrayMaxSize(symbol(floatType(), "missing"), 1, true, at(10)));
    EXPECT_EQ(last(), "'missing' :  undeclared identifier ");
}

TEST_F(DeclarationChecks, TexCoordIsLimitedByMaxTextureCoords) {
    make();
    const auto texCoord = declare("gl_TexCoord", arrayType(EbtFloat, 0));
    // Remembered so that the missing limit can be shown to leave the error count alone, although
    // the call fails and a message is written.
    const std::size_t errors = std::size_t(c().errorCount);
    EXPECT_TRUE(c().setArrayMaxSize(node(texCoord), 1, true, at(2)));
    EXPECT_EQ(last(), "gl_MaxTextureCoords not defined");
    EXPECT_EQ(std::size_t(c().errorCount), errors);

    // The limit is read from this constant's value. Index 3 needs 4 elements and fits; index 4
    // would need 5 and is refused, so the maximum stays at 4.
    const auto limit = declare("gl_MaxTextureCoords", TType(EbtInt, EvqConst));
    (*limit->constantValues())[0].setIConst(4);
    EXPECT_FALSE(c().setArrayMaxSize(node(texCoord), 3, true, at(3)));
    EXPECT_TRUE(c().setArrayMaxSize(node(texCoord), 4, true, at(4)));
    EXPECT_EQ(last(), "'[' :  gl_TexCoord can only have a max array size of up to gl_MaxTextureCoords");
    EXPECT_EQ(texCoord->getType().getMaxArraySize(), 4);
}

class VariableDeclarations : public ContextFixture {};

TEST_F(VariableDeclarations, DeclareVariable) {
    make();
    // The public type's vector size has to reach the stored variable, which is looked up again
    // here to check it.
    EXPECT_FALSE(c().declareVariable(at(2), "x", publicType(EbtFloat, EvqLocal, 3)));
    const auto x = std::dynamic_pointer_cast<TVariable>(table_.find("x"));
    ASSERT_TRUE(x);
    EXPECT_EQ(x->getType().getNominalSize(), 3);
    EXPECT_TRUE(c().declareVariable(at(3), "x", publicType(EbtFloat, EvqLocal)));
    EXPECT_EQ(last(), "'x' : redefinition ");
    EXPECT_TRUE(c().declareVariable(at(4), "nothing", publicType(EbtVoid, EvqLocal)));
    EXPECT_EQ(last(), "'nothing' : illegal use of type 'void' ");
    EXPECT_TRUE(table_.find("nothing"));  // stays declared
    // Cleared first so that the flag seen afterwards comes from this call. A reserved name marks
    // recovery but the method returns false and still declares the variable, so a caller that
    // looks at the return value alone misses the error.
    c().errorRecovery = false;
    EXPECT_FALSE(c().declareVariable(at(5), "gl_y", publicType(EbtFloat, EvqLocal)));
    EXPECT_TRUE(c().errorRecovery);
    EXPECT_TRUE(table_.find("gl_y"));
}

TEST_F(VariableDeclarations, ConstInitialisersFoldIntoTheSymbol) {
    make();
    // Receives the assignment node when the initialiser needs one at run time. A const needs none,
    // because its value goes into the symbol.
    ParseTreeTypedPtr out;
    // const float k = 2.0;  no node, k's value is 2.0 and a use of k is a constant.
    EXPECT_FALSE(c().initializeVariable(at(2), "k", publicType(EbtFloat, EvqConst), floats({2.0f}), out, nullptr));
    EXPECT_FALSE(out);
    const auto k = std::static_pointer_cast<TVariable>(table_.find("k"));
    EXPECT_EQ(floatValues(c().makeVariableNode(k, "k", at(3))), std::vector<float>{2.0f});

    // const float2 v = float2(1.0, 2.0);  shares the folded constructor's values.
    const auto folded = c().makeBuiltInCall(
        builder_.AppendToAggregate(floats({1.0f}), floats({2.0f}), at(4)), TType(EbtFloat, EvqConst, 2),
        EOpConstructFloat2, at(4));
    ASSERT_TRUE(getAsConstantUnion(folded));
    EXPECT_FALSE(c().initializeVariable(at(4), "v", publicType(EbtFloat, EvqConst, 2), folded, out, nullptr));
    const auto v = std::static_pointer_cast<TVariable>(table_.find("v"));
    // The pointers are compared, not the values: the variable and the folded node use one array,
    // so a change made through either would show in both.
    EXPECT_EQ(v->constantValue(), getAsConstantUnion(folded)->getUnionArrayPointer());

    // From another const's symbol node: shares its values.
    const auto w = declare("w", TType(EbtFloat, EvqConst, 2));
    // The node is built from a type and the name v, and w ends up with v's own array of values.
    const auto wNode = symbol(TType(EbtFloat, EvqConst, 2), "v");
    // Passing w as the last argument initialises a variable that is already declared. With
    // nullptr, as above, the method declares the name itself.
    EXPECT_FALSE(c().initializeVariable(at(5), "w", publicType(EbtFloat, EvqConst, 2), wNode, out, w));
    EXPECT_EQ(w->constantValue(), v->constantValue());
    EXPECT_EQ(count(), 0u);
}

TEST_F(VariableDeclarations, InitialiserErrors) {
    make();
    const auto x = declare("x", TType(EbtFloat));
    ParseTreeTypedPtr out;
    struct Case {
        const char* name;
        TPublicType type;
        // Held as a function so that each tree is built when its row runs.
        std::function<ParseTreeTypedPtr()> initializer;
        const char* diagnostic;
        // The qualifier the variable has after the failure. A const whose initialiser failed has
        // no value, so it becomes a local; parameters and dependents keep their qualifier.
        TypeQualifier after;
    };
    // The const rows fail in different ways: a, c because a variable is involved, even inside a
    // sum with a constant; b because two values can't initialise one float. The last two rows fail
    // on the name and on the type void, before the initialiser matters.
    const Case cases[] = {
        {"a", publicType(EbtFloat, EvqConst), [&] { return node(x); },
         "'=' :  assigning non-constant to 'const float'", EvqLocal},
        {"b", publicType(EbtFloat, EvqConst), [&] { return floats({1, 2}); },
         "'const' :  non-matching types for const initializer  ", EvqLocal},
        {"c", publicType(EbtFloat, EvqConst),
         [&] { return builder_.AddBinaryMath(EOpAdd, floats({1.0f}), node(x), at(1), scratch_); },
         "'=' :  assigning non-constant to 'const float'", EvqLocal},
        {"p", publicType(EbtFloat, EvqGlobalParameter), [&] { return floats({1.0f}); },
         "'global parameter' :  cannot initialize this type of qualifier  ", EvqGlobalParameter},
        {"d", publicType(EbtFloat, EvqGlobalDependent), [&] { return floats({1.0f}); },
         "'global dependent' :  cannot initialize this type of qualifier  ", EvqGlobalDependent},
        {"l", publicType(EbtFloat, EvqLocal), [&] { return bools({true}); },
         "'=' :  cannot convert from 'const bool' to 'float'", EvqLocal},
        {"gl_z", publicType(EbtFloat, EvqLocal), [&] { return floats({1.0f}); }, "'gl_' : reserved built-in name ",
         EvqLocal},
        {"nothing", publicType(EbtVoid, EvqLocal), [&] { return floats({1.0f}); },
         "'nothing' : illegal use of type 'void' ", EvqLocal},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        // Cleared in each row, so the later check shows that a failed initialiser hands back no
        // node.
        out = nullptr;
        EXPECT_TRUE(c().initializeVariable(at(6), test.name, test.type, test.initializer(), out, nullptr));
        EXPECT_EQ(last(), test.diagnostic);
        EXPECT_FALSE(out);
        // The qualifier is compared only where a variable of that name exists; a row that declares
        // nothing is judged by its diagnostic.
        if (const auto v = std::dynamic_pointer_cast<TVariable>(table_.find(test.name))) {
            EXPECT_EQ(v->getType().getQualifier(), test.after);
        }
    }
}

TEST_F(VariableDeclarations, LocalInitialisersBecomeAssignments) {
    make();
    ParseTreeTypedPtr out;
    // The method declares y and returns false for success. The assignment comes back through out,
    // and the caller has to put it into the tree for the value to be set.
    EXPECT_FALSE(c().initializeVariable(at(3), "y", publicType(EbtFloat, EvqLocal), floats({2.0f}), out, nullptr));
    const auto assignment = getAsBinary(out);
    ASSERT_TRUE(assignment);
    EXPECT_EQ(assignment->getOp(), EOpAssign);
    EXPECT_EQ(getAsSymbol(assignment->getLeft())->getName(), "y");
    EXPECT_EQ(floatValues(assignment->getRight()), std::vector<float>{2.0f});
    // The assignment takes the line of the declaration, so later messages about it point there.
    EXPECT_EQ(assignment->sourceLoc().line, 3);
}

TEST_F(VariableDeclarations, IdentifierNodes) {
    make();
    c().errorRecovery = false;
    // A null symbol means that the look-up found nothing. The method reports this once and makes
    // up a float variable, so the expression can still be parsed.
    const auto first = c().makeVariableNode(nullptr, "u", at(2));
    EXPECT_EQ(last(), "'u' : undeclared identifier ");
    EXPECT_TRUE(c().errorRecovery);
    ASSERT_TRUE(getAsSymbol(first));
    EXPECT_EQ(first->getBasicType(), EbtFloat);
    // Its later uses find the substitute and report nothing.
    const std::size_t before = count();
    const auto again = c().makeVariableNode(table_.find("u"), "u", at(3));
    EXPECT_EQ(count(), before);
    // Equal ids show that the substitute was put into the table under the name u, which is why the
    // second look-up succeeds.
    EXPECT_EQ(getAsSymbol(again)->getId(), getAsSymbol(first)->getId());

    table_.level(2)->insert(TFunction::create("f", TType(EbtFloat)));
    // Here a symbol exists but is a function. The result is a constant 0.0 at the place of use, so
    // the caller has a typed node to go on with.
    const auto notVariable = c().makeVariableNode(table_.find("f("), "f", at(4));
    EXPECT_EQ(last(), "'f' : variable expected ");
    EXPECT_EQ(floatValues(notVariable), std::vector<float>{0.0f});
    EXPECT_EQ(notVariable->sourceLoc().line, 4);

    const auto x = declare("x", TType(EbtFloat, EvqLocal, 2));
    const auto symbolNode = getAsSymbol(c().makeVariableNode(x, "x", at(5)));
    ASSERT_TRUE(symbolNode);
    // The node refers to its variable by this id, which tells apart variables of the same name in
    // different scopes.
    EXPECT_EQ(symbolNode->getId(), x->getUniqueId());
    EXPECT_EQ(symbolNode->getNominalSize(), 2);
    EXPECT_EQ(symbolNode->sourceLoc().line, 5);
}

TEST_F(VariableDeclarations, ConstructorCallsFoldWhenConstant) {
    make();
    // The arguments are chained one by one into a single list, and the constructor's operator and
    // type are applied to that list as a whole.
    const auto folded = c().makeBuiltInCall(
        builder_.AppendToAggregate(builder_.AppendToAggregate(floats({1.0f}), floats({2.0f}), at(1)), floats({3.0f}),
                                   at(1)),
        TType(EbtFloat, EvqConst, 3), EOpConstructFloat3, at(2));
    EXPECT_EQ(floatValues(folded), (std::vector<float>{1, 2, 3}));
    EXPECT_EQ(folded->getNominalSize(), 3);

    const auto x = declare("x", TType(EbtFloat));
    // One variable among the arguments keeps the constructor in the tree. Each argument is still
    // converted by itself, so the constant int 3 is already 3.0 in the sequence.
    const auto mixed = getAsAggregate(c().makeBuiltInCall(
        builder_.AppendToAggregate(builder_.AppendToAggregate(node(x), floats({2.0f}), at(1)), ints({3}), at(1)),
        TType(EbtFloat, EvqLocal, 3), EOpConstructFloat3, at(2)));
    ASSERT_TRUE(mixed);
    EXPECT_EQ(mixed->getOp(), EOpConstructFloat3);
    EXPECT_EQ(mixed->getNominalSize(), 3);
    ASSERT_EQ(mixed->getSequence().size(), 3u);
    EXPECT_EQ(floatValues(mixed->getSequence()[2]), std::vector<float>{3.0f});  // the int became a float

    // One argument: float4(2) folds to four values; int(x) converts.
    EXPECT_EQ(floatValues(c().makeBuiltInCall(ints({2}), TType(EbtFloat, EvqConst, 4), EOpConstructFloat4, at(3))),
              (std::vector<float>{2, 2, 2, 2}));
    // A scalar constructor with a variable acts as a type conversion: x is a float and the result
    // an int.
    const auto conversion = c().makeBuiltInCall(node(x), TType(EbtInt), EOpConstructInt, at(3));
    ASSERT_TRUE(conversion);
    EXPECT_EQ(conversion->getBasicType(), EbtInt);
    // Without an argument node there is nothing to construct from; the result is null and no
    // message is written, as the count below confirms.
    EXPECT_FALSE(c().makeBuiltInCall(nullptr, TType(EbtInt), EOpConstructInt, at(3)));
    EXPECT_EQ(count(), 0u);

    // The fold itself: the aggregate takes the type whatever happens.
    auto open = builder_.SetAggregateOperator(node(x), EOpConstructFloat2, at(4));
    EXPECT_FALSE(c().foldConstantConstructor(open, floatType(2)));
    EXPECT_EQ(open->getNominalSize(), 2);
}

}  // namespace
}  // namespace Qor::Kernforge::test
