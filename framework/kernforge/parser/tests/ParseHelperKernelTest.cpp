// Function symbols and call resolution, the kernel rules, kernel records with their declared
// symbols and imports, and metadata, on a real context and symbol table.
#include <sstream>

#include "framework/kernforge/parser/CompileDriver.h"
#include "framework/kernforge/parser/tests/ContextFixture.h"
#include "framework/tidewire/Parameter.h"

namespace Qor::Kernforge::test {
namespace {

// Builds a symbol usable both as a declaration and as a call. Parameters are named p0, p1 and so
// on by position, which is where the 'p0' and 'p1' in later diagnostics come from, and each type
// is cloned so the function does not share the caller's object. The result is float unless given.
std::shared_ptr<TFunction> function(const std::string& name, std::initializer_list<TType> parameters,
                                    const TType& result = TType(EbtFloat)) {
    auto f = TFunction::create(name, result);
    int i = 0;
    for (const TType& t : parameters) f->addParameter("p" + std::to_string(i++), t.clone());
    return f;
}

TEST(TFunction, MangledNamesPrintingAndClones) {
    auto f = function("f", {TType(EbtFloat), TType(EbtFloat, EvqLocal, 3), TType(EbtInt)});
    // The name is also the lookup key: the plain name, an opening bracket, then one code with a
    // semicolon per parameter. Float, float vector of 3 and int give f1;vf3;i1;. No closing
    // bracket follows, so a function without parameters is just "g(".
    EXPECT_EQ(f->getName(), "f(f1;vf3;i1;");
    EXPECT_EQ(f->getMangledName(), f->getName());
    EXPECT_EQ(f->plainName(), "f");
    EXPECT_TRUE(f->isFunction());
    EXPECT_FALSE(f->isVariable());
    std::ostringstream printed;
    f->print(printed);
    EXPECT_EQ(printed.str(), "f: float f(f1;vf3;i1;\n");

    // These four settings are made before cloning, so a clone that dropped one of them would fail
    // the comparisons below.
    f->setDefined();
    f->setSpecialKind(kFunctionNeeded);
    f->setUniqueId(12);
    f->relateToOperator(EOpSin);
    // Later lines dereference the copy, so a clone of another type has to stop the test at the
    // assertion.
    const auto copy = std::dynamic_pointer_cast<TFunction>(f->clone());
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->getName(), f->getName());
    EXPECT_EQ(copy->getUniqueId(), 12);
    EXPECT_TRUE(copy->isDefined());
    EXPECT_EQ(copy->specialKind(), kFunctionNeeded);
    EXPECT_EQ(copy->getBuiltInOp(), EOpSin);
    EXPECT_EQ(copy->getParam(1).name, "p1");
    // Deep copies: changing the clone's parameter and return types leaves the source function alone.
    copy->getParam(1).type->setType(EbtInt, 2, false);
    // The return type is changed through the reference the getter hands out, so a type shared
    // between clone and source would show up as bool in the source.
    copy->getReturnType().setType(EbtBool, 1, false);
    EXPECT_EQ(f->getParam(1).type->getBasicType(), EbtFloat);
    EXPECT_EQ(f->getReturnType().getBasicType(), EbtFloat);

    std::ostringstream list;
    list << std::vector<std::shared_ptr<TSymbol>>{function("g", {}), TVariable::create("v", TType(EbtInt), TSourceLoc{0, 3})};
    // Each symbol prints its own line end and the list operator adds another, hence the blank line
    // after each. The (3) is the line from the variable's source location; the function prints
    // none.
    EXPECT_EQ(list.str(), "g: float g(\n\nv: local int (3)\n\n");
}

// Adds nothing to the fixture; it exists to give these tests their own suite name.
class CallResolution : public ContextFixture {};

TEST_F(CallResolution, ExactMatchesOnly) {
    make();
    // Level 0 holds the built-ins. A function found there is reported as built in, while one put
    // in through the table's plain insert, as on the next line, is not.
    table_.level(0)->insert(function("sin", {TType(EbtFloat)}));
    table_.insert(function("f", {TType(EbtInt)}));
    declare("v", TType(EbtFloat));
    // Starts as true so that the false expected after the first call proves the resolver wrote it.
    bool builtIn = true;

    // A call is described by a function symbol made from its argument types, so resolving it is a
    // search for the same key, here f(i1;.
    auto call = function("f", {TType(EbtInt)});
    EXPECT_TRUE(c().resolveFunctionCall(at(2), *call, builtIn));
    EXPECT_FALSE(builtIn);
    auto sinCall = function("sin", {TType(EbtFloat)});
    EXPECT_TRUE(c().resolveFunctionCall(at(2), *sinCall, builtIn));
    EXPECT_TRUE(builtIn);
    EXPECT_EQ(count(), 0u);

    // This call's key is f(f1; and the table holds just f(i1;. No conversion from float to int is
    // tried, so the call fails even though the name exists.
    auto wrong = function("f", {TType(EbtFloat)});
    EXPECT_FALSE(c().resolveFunctionCall(at(3), *wrong, builtIn));
    EXPECT_EQ(last(), "'f' : no matching overloaded function found ");
    EXPECT_EQ(lastLine(), 3);

    // Without arguments the key is "v(", which does not reach the variable declared as "v" above.
    // The next line therefore enters a variable under the key with the bracket, so that the search
    // succeeds but finds something that is not a function.
    auto variableCall = function("v", {});
    table_.insert(TVariable::create("v(", TType(EbtFloat), at(1)));  // a variable under a call's key
    EXPECT_FALSE(c().resolveFunctionCall(at(4), *variableCall, builtIn));
    EXPECT_EQ(last(), "'v' : function name expected ");

    // Only the function being defined is caught.
    c().inFunctionDefinition = true;
    // The current function is held by its full key, not its plain name. It has to equal the key of
    // the call, f(i1;, for the recursion check to fire; the sin call under the same flag still
    // resolves.
    c().currentFunctionName = "f(i1;";
    EXPECT_FALSE(c().resolveFunctionCall(at(5), *call, builtIn));
    EXPECT_EQ(last(), "'f' : recursive call not allowed ");
    EXPECT_TRUE(c().resolveFunctionCall(at(5), *sinCall, builtIn));
}

TEST_F(CallResolution, LibraryFunctionsAreFoundUnderTheirQualifiedName) {
    make(EShLangFunctionLibrary);
    c().libraryName = "L";
    // The library's function is stored as L::g(f1; while the call below says just g, so the match
    // depends on the resolver adding the library name.
    const auto own = function("L::g", {TType(EbtFloat)});
    table_.insert(own);
    bool builtIn = false;
    auto call = function("g", {TType(EbtFloat)});
    // Compares pointers: the result is the very symbol in the table, not a copy.
    EXPECT_EQ(c().resolveFunctionCall(at(2), *call, builtIn), own);
    // A successful search leaves the call renamed to the qualified name, so code that runs
    // afterwards sees L::g. The caller's symbol is changed, which is why it is not passed as a
    // constant.
    EXPECT_EQ(call->plainName(), "L::g");
    auto missing = function("h", {});
    EXPECT_FALSE(c().resolveFunctionCall(at(3), *missing, builtIn));
    EXPECT_EQ(missing->plainName(), "h");  // back to its name
    EXPECT_EQ(last(), "'h' : no matching overloaded function found ");
}

TEST_F(CallResolution, SpecialFunctionRules) {
    make();
    const auto none = function("evaluatePixel", {});
    const auto one = function("evaluatePixel", {TType(EbtFloat, EvqLocal, 2)});
    using Check = bool (ParseHelper::*)(TSourceLoc, const TFunction&);
    // The six checks share one signature, so a table of member pointers can run them all through
    // the same two cases.
    const std::pair<Check, const char*> checks[] = {
        {&ParseHelper::checkEvaluatePixelParameters,
         "evaluatePixel takes no parameters - this might be an old style Glintwork program"},
        {&ParseHelper::checkEvaluateFragmentParameters, "evaluateFragment takes no parameters"},
        {&ParseHelper::checkEvaluateVertexParameters, "evaluateVertex takes no parameters"},
        {&ParseHelper::checkMaterialEvaluateVertexParameters, "evaluateVertex in the material kernel takes no parameters"},
        {&ParseHelper::checkEvaluateDependentsParameters, "evaluateDependents takes no parameters"},
        {&ParseHelper::checkGeneratedParameters, "generated takes no parameters"},
    };
    for (const auto& [check, message] : checks) {
        SCOPED_TRACE(message);
        // These checks return true when they have found and reported a problem, and false when the
        // function is acceptable. That is the reverse of the call resolver, whose result is empty
        // on failure.
        EXPECT_FALSE((c().*check)(at(2), *none));
        EXPECT_TRUE((c().*check)(at(3), *one));
        // The expected text is the quoted token, the message and a trailing space. These checks
        // give no token, so the quotes are empty.
        EXPECT_EQ(last(), std::string("'' : ") + message + " ");
    }

    const TType region(EbtRegion), imageRef(EbtImageRef);
    // The accepted form is exactly two parameters, a region followed by an imageRef.
    EXPECT_FALSE(c().checkRegionFunctionSignature(at(4), "needed", *function("needed", {region, imageRef})));
    // A third parameter on "needed" earns the longer message with the hint about old style; the
    // wrong count on "changed" below gets the plain one.
    EXPECT_TRUE(c().checkRegionFunctionSignature(at(4), "needed", *function("needed", {region, imageRef, TType(EbtInt)})));
    EXPECT_EQ(last(), "'needed' : must have 2 parameters (possibly using old-style Glintwork) ");
    EXPECT_TRUE(c().checkRegionFunctionSignature(at(4), "changed", *function("changed", {region})));
    EXPECT_EQ(last(), "'changed' : must have 2 parameters ");
    EXPECT_TRUE(c().checkRegionFunctionSignature(at(4), "changed", *function("changed", {TType(EbtFloat), imageRef})));
    EXPECT_EQ(last(), "'p0' : must be of type region ");
    // With the two types swapped, both parameters are wrong and both are reported: the check does
    // not stop at p0. The count rises by 2 and the last text names p1.
    const std::size_t before = count();
    EXPECT_TRUE(c().checkRegionFunctionSignature(at(4), "changed", *function("changed", {imageRef, region})));
    EXPECT_EQ(count(), before + 2);
    EXPECT_EQ(last(), "'p1' : must be of type imageRef ");
}

TEST_F(CallResolution, LoopsAndSampleOptions) {
    for (EShLanguage language : {EShLangImageKernel, EShLangMaterialKernel, EShLangVertexKernel, EShLangFunctionLibrary}) {
        make(language);
        c().checkLoopAllowed(at(2));
        const bool refused = language == EShLangMaterialKernel || language == EShLangVertexKernel;
        // Material and vertex kernels come one after the other in the list, so expecting 1 for
        // both also requires that diagnostics do not carry over from one round to the next.
        EXPECT_EQ(count(), refused ? 1u : 0u);
        if (refused) {
            EXPECT_EQ(last(), "'Error' :  Loop not supported in this kernel");
        }
        // Each language starts from a new context and an empty symbol table. The context is
        // dropped first, because it works on the table replaced in the next line.
        context_.reset();
        table_ = TSymbolTable();
    }
    make(EShLangMaterialKernel);
    // Each unsupported bit is reported by itself, so two bits give the same message twice rather
    // than once.
    c().checkSampleOptions(at(3), sampleOption((1 << 28) | (1 << 29)));
    ASSERT_EQ(count(), 2u);
    EXPECT_EQ(diagnostics()[0].text, "'Error' :  mipmapping not supported");
    EXPECT_EQ(diagnostics()[1].text, "'Error' :  mipmapping not supported");
    // The context is the same as before, so these two messages land at index 2 and 3.
    c().checkSampleOptions(at(3), sampleOption((1 << 8) | (1 << 9)));
    EXPECT_EQ(diagnostics()[2].text, "'Error' :  cube sampling not supported");
    EXPECT_EQ(diagnostics()[3].text, "'Error' :  3D sampling not supported");
    // Supported options add nothing, and the count stays at the four collected so far.
    c().checkSampleOptions(at(3), sampleOption((1 << 24) | (1 << 16)));  // linear, repeat
    EXPECT_EQ(count(), 4u);
    // A sample option that is a variable rather than a constant, and below it a constant that is
    // not a sample option, raise an exception. These are not reported as diagnostics in the user's
    // program.
    EXPECT_THROW(c().checkSampleOptions(at(3), node(declare("s", TType(EbtSampleOption)))), InternalException);
    EXPECT_THROW(c().checkSampleOptions(at(3), ints({1})), InternalException);
}

// Covers the life of a kernel record from begin to end. The two symbol members are kept in the
// fixture so that tests can compare what the table returns with the very objects a library
// declared.
class KernelRecords : public ContextFixture {
protected:
    // The driver's services are shared state that outlives a test, and one of the callbacks
    // captures this fixture. Clearing them here keeps a later test from calling into a destroyed
    // object.
    void TearDown() override {
        compileDriverServices().hasLibrary = nullptr;
        compileDriverServices().symbolDeclarers = nullptr;
        compileDriverServices().libraryImportOrders = nullptr;
        ContextFixture::TearDown();
    }
    // Two libraries: "blur" declares a function and a constant, "tone" one function.
    void installLibraries() {
        // The context only hands the library on to the driver's services, which answer for it
        // here: a stand-in address is all it needs.
        auto holder = std::make_shared<int>(0);
        // Uses the aliasing form of shared_ptr: the pointer owns the int and merely exposes its
        // address under another type. Releasing it frees an int and runs no FunctionLibrary
        // destructor. The callbacks below must therefore not touch their library argument.
        c().functionLibrary = std::shared_ptr<FunctionLibrary>(holder, reinterpret_cast<FunctionLibrary*>(holder.get()));
        // The order matters to the tests: index 0 is the function and index 1 the constant. The
        // names already carry the library prefix, since lookups use the qualified key.
        blur_ = {function("blur::box", {TType(EbtFloat)}), TVariable::create("blur::radius", TType(EbtFloat), at(1))};
        compileDriverServices().hasLibrary = [](FunctionLibrary&, const std::string& name) {
            return name == "blur" || name == "tone";
        };
        tone_ = function("tone::map", {});
        // Answers a lookup by key with each symbol of that name and the library it comes from. For
        // functions the key is the mangled name, so blur::box(f1; matches while blur::box does
        // not. An unknown key gives an empty list.
        compileDriverServices().symbolDeclarers = [this](FunctionLibrary&, const std::string& key) {
            std::vector<TSymbolTable::ImportedSymbol> out;
            for (const auto& symbol : blur_)
                if (symbol->getName() == key) out.push_back({{"blur", 0}, symbol});
            if (tone_->getName() == key) out.push_back({{"tone", 0}, tone_});
            return out;
        };
        // Reports no import order for any library.
        compileDriverServices().libraryImportOrders = [](FunctionLibrary&, const std::string&) {
            return std::vector<TSymbolTableLevel::Library>();
        };
    }
    std::vector<std::shared_ptr<TSymbol>> blur_;
    std::shared_ptr<TSymbol> tone_;
};

TEST_F(KernelRecords, TwoImageKernelsTwoRecordsAndFreshScopes) {
    make();
    // Given before a record exists, this warning has to be kept and copied into every record
    // opened later; the loop at the end of the test looks for it in both.
    c().warning(at(1), "before any kernel");
    c().beginKernelDefinition();
    EXPECT_EQ(c().imageKernelCount, 1);
    // The declaring call returns true on error, so false means the variable was accepted.
    EXPECT_TRUE(c().declareVariable(at(2), "amount", publicType(EbtFloat, EvqGlobalParameter)) == false);
    EXPECT_FALSE(c().declareVariable(at(3), "dst", publicType(EbtFloat, EvqGlobalOutputPixel, 4)));
    c().endKernelDefinition();
    // The counter tells whether a definition is open: it goes up at begin and returns to 0 at end,
    // rather than adding up over the file.
    EXPECT_EQ(c().imageKernelCount, 0);
    // Ending the kernel removes its scope, so "amount" can no longer be found and the second
    // kernel may declare it again.
    EXPECT_EQ(table_.levelCount(), 3u);
    EXPECT_FALSE(table_.find("amount"));

    c().beginKernelDefinition();
    EXPECT_FALSE(c().declareVariable(at(5), "amount", publicType(EbtFloat, EvqGlobalParameter)));  // no redefinition
    c().endKernelDefinition();

    ASSERT_EQ(c().kernelRecords.size(), 2u);
    auto names = [](const KernelParseData& r) {
        std::vector<std::string> out;
        for (const auto& s : r.declaredSymbols) out.push_back(s->getName());
        return out;
    };
    // The records hold on to the symbols in order of declaration, although the scope they lived in
    // is gone by now.
    EXPECT_EQ(names(c().kernelRecords[0]), (std::vector<std::string>{"amount", "dst"}));
    EXPECT_EQ(names(c().kernelRecords[1]), (std::vector<std::string>{"amount"}));
    for (const auto& record : c().kernelRecords) {
        // An assertion rather than an expectation, because the next line reads the first element.
        ASSERT_EQ(record.diagnostics.size(), 1u);
        EXPECT_EQ(record.diagnostics[0].text, "before any kernel");
    }
    // After the end, diagnostics still go to the closed record.
    c().warning(at(9), "late");
    EXPECT_EQ(c().kernelRecords[1].diagnostics.back().text, "late");
}

TEST_F(KernelRecords, OtherDefinitionsKeepTheirSymbols) {
    make(EShLangFunctionLibrary);
    c().beginLibraryDefinition();
    EXPECT_EQ(c().libraryCount, 1);
    declare("L::k", TType(EbtFloat, EvqConst));
    // The extra level is deliberately left open. Ending the library still collects the symbols of
    // both levels, the outer one first.
    table_.push();
    declare("L::inner", TType(EbtFloat));
    c().endLibraryDefinition();
    EXPECT_EQ(c().libraryCount, 0);
    ASSERT_EQ(c().kernelRecords[0].declaredSymbols.size(), 2u);
    EXPECT_EQ(c().kernelRecords[0].declaredSymbols[0]->getName(), "L::k");
    EXPECT_EQ(c().kernelRecords[0].declaredSymbols[1]->getName(), "L::inner");

    // Kind 0 is a material kernel, 1 a vertex kernel and 2 a plain translation unit. The last one
    // raises neither counter, hence the expected 0 for it.
    for (int kind = 0; kind < 3; ++kind) {
        SCOPED_TRACE(kind);
        if (kind == 0) c().beginMaterialKernelDefinition();
        if (kind == 1) c().beginVertexKernelDefinition();
        if (kind == 2) c().beginTranslationUnit();
        EXPECT_EQ(c().materialKernelCount + c().vertexKernelCount, kind < 2 ? 1 : 0);
        declare("x" + std::to_string(kind), TType(EbtFloat));
        if (kind == 0) c().endMaterialKernelDefinition();
        if (kind == 1) c().endVertexKernelDefinition();
        if (kind == 2) c().endTranslationUnit();
        EXPECT_EQ(c().materialKernelCount + c().vertexKernelCount, 0);
        EXPECT_EQ(c().kernelRecords.back().declaredSymbols.back()->getName(), "x" + std::to_string(kind));
    }
    // One record for the library and one for each of the three kinds.
    EXPECT_EQ(c().kernelRecords.size(), 4u);
}

TEST_F(KernelRecords, Imports) {
    make();
    installLibraries();
    // An import before any definition opens a record that lists it.
    c().importLibrary(at(1), "blur");
    ASSERT_EQ(c().kernelRecords.size(), 1u);
    EXPECT_EQ(c().kernelRecords[0].importedLibraries, std::vector<std::string>{"blur"});
    // The import makes the library's own symbol object available under its key, so the pointers
    // are equal.
    EXPECT_EQ(table_.find("blur::box(f1;"), blur_[0]);
    EXPECT_EQ(table_.find("blur::radius"), blur_[1]);
    // Remembered to show that the second import does not give the symbol a new id.
    const int32_t idAfterFirst = blur_[0]->getUniqueId();

    // Twice: listed twice, nothing entered again and no diagnostic.
    c().importLibrary(at(2), "blur");
    EXPECT_EQ(c().kernelRecords[0].importedLibraries, (std::vector<std::string>{"blur", "blur"}));
    EXPECT_EQ(count(), 0u);
    EXPECT_EQ(table_.find("blur::box(f1;"), blur_[0]);
    EXPECT_EQ(blur_[0]->getUniqueId(), idAfterFirst);
    // A symbol the import brings takes its key at the level: the level refuses another.
    EXPECT_FALSE(table_.insert(TVariable::create("blur::radius", TType(EbtFloat), at(4))));
    // Nothing imported stands for an unknown key.
    EXPECT_FALSE(table_.find("blur::missing"));

    c().importLibrary(at(3), "missing");
    EXPECT_EQ(last(), "'missing' : Could not import library ");
    EXPECT_EQ(lastLine(), 3);
    // A failed import is still listed in the record, so the list holds what the source asked for
    // and not just what was loaded.
    EXPECT_EQ(c().kernelRecords[0].importedLibraries.back(), "missing");
    // An import in an image kernel file adds no level. Function libraries differ, as the next test
    // shows.
    EXPECT_EQ(table_.levelCount(), 3u);
}

TEST_F(KernelRecords, LibrariesImportIntoANewLevel) {
    make(EShLangFunctionLibrary);
    installLibraries();
    c().beginLibraryDefinition();
    c().importLibrary(at(1), "tone");
    // One level more than the three seen after imports in the image kernel test: here the imported
    // symbols get a level of their own.
    EXPECT_EQ(table_.levelCount(), 4u);
    EXPECT_TRUE(table_.find("tone::map("));
    // Without a function library nothing is known.
    c().functionLibrary = nullptr;
    // The service would still answer yes for "tone", so this failure comes from the null library
    // alone. It gives the same diagnostic as an unknown name and no crash.
    c().importLibrary(at(2), "tone");
    EXPECT_EQ(last(), "'tone' : Could not import library ");
}

class Metadata : public ContextFixture {
protected:
    // The type of the value passed decides the type of the parameter: 0.0f makes a float entry and
    // 0 an int entry. The table of cases below relies on that difference.
    template <typename T>
    static ParserMetadataEntry entry(const char* name, const T& value) {
        return ParserMetadataEntry(Tidewire::Parameter<T>::create(value, name));
    }
    ParserMetadataEntries list(std::initializer_list<ParserMetadataEntry> entries) { return entries; }
};

TEST_F(Metadata, ConstantEntries) {
    make();
    // The builder folds 1 + 2 into a constant 3, so a constant expression is as good as a literal
    // for metadata.
    const auto folded = builder_.AddBinaryMath(EOpAdd, floats({1.0f}), floats({2.0f}), at(1), scratch_);
    const auto e = c().makeConstantMetadataEntry("defaultValue", folded, at(2));
    ASSERT_TRUE(e.parameter());
    EXPECT_EQ(e.parameter()->typedValue<float>(), 3.0f);
    EXPECT_TRUE(e.isEqualByName("defaultValue"));
    // The number of components picks the parameter type: three floats become a float3.
    const auto v = c().makeConstantMetadataEntry("minValue", floats({1, 2, 3}), at(2));
    EXPECT_EQ(v.parameter()->typedValue<float3>(), float3(1, 2, 3));

    struct Case {
        const char* what;
        ParseTreeTypedPtr value;
        const char* diagnostic;
    };
    const Case cases[] = {
        {"a parameter", node(declare("p", TType(EbtFloat, EvqGlobalParameter))), "'m' : metadata must be constant "},
        {"an array", floats({1, 2}, arrayType(EbtFloat, 2)), "'m' : cannot have an array as metadata value in version 1.0 "},
        {"a sample option", sampleOption(1 << 24), "'m' : contains mismatched type and value "},
        {"a region", floats({0, 0, 1, 1}, TType(EbtRegion, EvqConst)), "'m' : contains mismatched type and value "},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.what);
        // Failure shows in two ways at once: a diagnostic, and an entry without a parameter.
        // Callers can test the entry alone.
        EXPECT_FALSE(c().makeConstantMetadataEntry("m", test.value, at(3)).parameter());
        EXPECT_EQ(last(), test.diagnostic);
    }
}

TEST_F(Metadata, KernelBlockKeepsTheFirstOfEachName) {
    make();
    ParserMetadataEntries block;
    EXPECT_TRUE(c().addKernelMetadataEntry(at(1), block, ParseHelper::makeIntMetadataEntry("version", 1)));
    EXPECT_TRUE(c().addKernelMetadataEntry(at(2), block, ParseHelper::makeStringMetadataEntry("vendor", "\"A\"")));
    // The second "version" is reported and dropped; the block keeps the value 1.
    EXPECT_FALSE(c().addKernelMetadataEntry(at(3), block, ParseHelper::makeIntMetadataEntry("version", 2)));
    EXPECT_EQ(last(), "'version' : redefinition ");
    // An empty entry is what a failed conversion returns, and its cause was reported at that
    // point. It is refused without a second diagnostic, so the count stays at 1.
    EXPECT_FALSE(c().addKernelMetadataEntry(at(4), block, ParserMetadataEntry()));
    EXPECT_EQ(count(), 1u);
    ASSERT_EQ(block.size(), 2u);
    EXPECT_EQ(block[0].parameter()->typedValue<int>(), 1);
}

TEST_F(Metadata, ParameterMetadataTable) {
    make();
    // An image is declared as a float vector of 4 with the sampler flag on top. The 4 is its
    // channel count for the color space check, which is why GRAY is refused for it.
    TType image4(EbtFloat, EvqGlobalInputImage, 4);
    image4.setSampler(true);
    declare("amount", TType(EbtFloat, EvqGlobalParameter));
    declare("tint", TType(EbtFloat, EvqGlobalParameter, 3));
    declare("dst", TType(EbtFloat, EvqGlobalOutputPixel, 4));
    declare("src", image4);
    declare("dep", TType(EbtFloat, EvqGlobalDependent));
    declare("k", TType(EbtFloat, EvqConst));
    declare("where", TType(EbtRegion, EvqGlobalParameter));
    table_.insert(function("f", {}));
    // The name is the key to look up, so functions need their bracket. The declared type is passed
    // separately from the type of the variable in the table, which lets one case give void for a
    // float variable.
    struct Case {
        const char* name;
        TBasicType declared;
        ParserMetadataEntries entries;
        const char* diagnostic;  // nullptr: accepted
    };
    // Held as QorString variables because a bare literal would make the helper deduce a character
    // type instead of a string parameter.
    const QorString rgb = "RGB", none = "NONE", lower = "rgb", gray = "GRAY";
    // Value entries must match the variable's type exactly, so minValue 0 fails on a float where
    // 0.0f passes, while stepInterval is accepted as an int. Color spaces are compared by
    // channels: RGB fits the 3 of "tint" but not the 4 of "dst", and NONE is accepted on "dst".
    // Their names are case sensitive.
    const Case cases[] = {
        {"amount", EbtFloat, {entry("minValue", 0.0f), entry("maxValue", 1.0f), entry("stepInterval", 7)}, nullptr},
        {"amount", EbtFloat, {entry("minValue", 0)}, "'amount' : contains mismatched type and value "},
        {"tint", EbtFloat, {entry("defaultValue", float3(1, 1, 1))}, nullptr},
        {"dst", EbtFloat, {entry("colorSpace", rgb)}, "'RGB' : color space # channels does not match "},
        {"dst", EbtFloat, {entry("colorSpace", none)}, nullptr},
        {"tint", EbtFloat, {entry("colorSpace", rgb)}, nullptr},
        {"tint", EbtFloat, {entry("colorSpace", lower)}, "'rgb' : unknown color space "},
        {"tint", EbtFloat, {entry("colorSpace", 3)}, "'tint' : color space metadata must be a string "},
        {"src", EbtFloat, {entry("colorSpace", gray)}, "'GRAY' : color space # channels does not match "},
        // Images and regions have no value type: a value entry reports instead of failing inside.
        {"src", EbtFloat, {entry("defaultValue", float4(0, 0, 0, 0))}, "'src' : contains mismatched type and value "},
        {"where", EbtRegion, {entry("minValue", 0.0f)}, "'where' : contains mismatched type and value "},
        {"dep", EbtFloat, {entry("minValue", 0.0f)}, "'EvqGlobalDependent' : cannot have metadata on this variable type "},
        {"k", EbtFloat, {entry("minValue", 0.0f)}, "'EvqConst' : cannot have metadata on this variable type "},
        {"amount", EbtVoid, {entry("minValue", 0.0f)}, "'amount' : illegal use of type 'void' "},
        {"nobody", EbtFloat, {}, "'nobody' :  undeclared identifier "},
        {"f(", EbtFloat, {}, "'f(' :  expected a variable "},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(std::string(test.name) + (test.diagnostic ? test.diagnostic : ""));
        // The cases share one context, so an accepted case is recognised by an unchanged count,
        // not by a count of zero.
        const std::size_t before = count();
        EXPECT_EQ(c().attachParameterMetadata(at(4), test.name, publicType(test.declared, EvqGlobalParameter), test.entries),
                  test.diagnostic == nullptr);
        if (test.diagnostic) {
            EXPECT_EQ(last(), test.diagnostic);
        } else {
            EXPECT_EQ(count(), before);
        }
    }
    // Entries stay attached even where a check failed.
    const auto amount = std::static_pointer_cast<TVariable>(table_.find("amount"));
    // The sum over the three cases that name "amount": 3 from the accepted one, 1 from the
    // mismatched minValue and 1 from the void case.
    EXPECT_EQ(amount->metadata().size(), 5u);
}

TEST_F(Metadata, InterpolatedIdsCountPerCompile) {
    make(EShLangMaterialKernel);
    declare("vColor", TType(EbtFloat, EvqGlobalInterpolated, 4));
    declare("vUV", TType(EbtFloat, EvqGlobalInterpolated, 2));
    // Ids are numbered in the order of these calls, starting at 0, and not by name.
    c().assignInterpolatedId(at(1), "vColor");
    c().assignInterpolatedId(at(2), "vUV");
    c().assignInterpolatedId(at(3), "missing");
    EXPECT_EQ(last(), "'missing' :  undeclared identifier ");
    // Reads back the one entry the assignment should have attached. Its value is an underscore,
    // the running number, another underscore and the variable's name, so the second variable gives
    // _1_vUV.
    auto id = [&](const char* name) {
        const auto m = std::static_pointer_cast<TVariable>(table_.find(name))->metadata();
        EXPECT_EQ(m.size(), 1u);
        EXPECT_TRUE(m[0].isEqualByName("id"));
        return std::string(m[0].parameter()->typedValue<QorString>().c_str());
    };
    EXPECT_EQ(id("vColor"), "_0_vColor");
    EXPECT_EQ(id("vUV"), "_1_vUV");
}

}  // namespace
}  // namespace Qor::Kernforge::test
