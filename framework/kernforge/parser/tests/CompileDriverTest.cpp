// The compile driver over a stand-in grammar: the fake parse routine reads the real
// preprocessor's tokens and understands a few words ("kernel NAME { ... }", "import NAME ;",
// "float NAME ;", "bad", ...), and the parse tree is a small fake whose nodes list labels.
#include <gtest/gtest.h>

#include <map>

#include "framework/kernforge/parser/AtomTable.h"
#include "framework/kernforge/parser/CPPStruct.h"
#include "framework/kernforge/parser/CompileDriver.h"
#include "framework/kernforge/parser/Directives.h"
#include "outside/qor_core/Exceptions.h"

namespace Qor::Kernforge {
namespace {

// --- fake parse tree ---------------------------------------------------------------------------
struct FakeNode {
    bool sequence = false;
    std::string name;
    // Labels instead of child nodes: joining trees yields one flat list, so a test can compare the
    // order of linking directly.
    std::vector<std::string> children;
};

// The result shares ownership with the FakeNode, so the node is destroyed as what it really is.
// The cast pointer is only a handle here: it must go back through fake() before anything is read
// from it.
std::shared_ptr<ParseTreeNode> asTree(std::shared_ptr<FakeNode> n) {
    return std::shared_ptr<ParseTreeNode>(n, reinterpret_cast<ParseTreeNode*>(n.get()));
}
FakeNode* fake(const std::shared_ptr<ParseTreeNode>& n) { return reinterpret_cast<FakeNode*>(n.get()); }
std::shared_ptr<ParseTreeNode> leaf(const std::string& label) {
    auto n = std::make_shared<FakeNode>();
    n->children = {label};
    return asTree(n);
}

// --- fake grammar ------------------------------------------------------------------------------
struct World {
    std::map<EShLanguage, int> parses;           // parse-routine calls per language
    std::map<std::string, std::vector<std::string>> libraryImports;
    // Holding the symbol by shared pointer lets a test inspect it after the compile has ended.
    std::shared_ptr<TSymbol> seenGain;           // what a parse found under "gain"
    bool failMaterialBuiltIns = false;
};
// The service functions have no parameter for test data, so they reach it through this pointer. It
// must be set before a parse or a libraryImports call runs.
World* world = nullptr;

// Serves both the built-in declaration texts and the kernel sources. It joins the strings, lets
// the preprocessor split them into tokens, then acts on the known words and ignores the rest, such
// as braces and semicolons. The result is 0 for success and 1 when the context holds errors.
int fakeParse(EShLanguage language, const char* const* strings, int32_t count, const int32_t* lengths,
              int32_t inputStringId, ParseHelper& context) {
    ++world->parses[language];
    std::string text;
    // Without a length array the strings are taken as zero-terminated.
    for (int32_t i = 0; i < count; ++i)
        text += lengths ? std::string(strings[i], std::size_t(lengths[i])) : std::string(strings[i]);
    // The built-in text itself declares builtin_marker, so a parse that cannot find it yet is
    // taken to be the one reading that text. It fails before any source is pushed.
    if (language == EShLangMaterialKernel && world->failMaterialBuiltIns && !context.symbolTable->find("builtin_marker")) {
        context.errorText(TSourceLoc{inputStringId, 1}, "broken built-in", "sample", "");
        return 1;
    }
    CPPStruct& state = preprocessorState();
    pushSourceString(text.c_str());
    state.pParseContext_ = &context;
    state.textCount_ = 1;
    state.statementSeen_ = 0;
    currentLocation = TSourceLoc{inputStringId, 1};
    // Looked up before a token is read, so a hit was declared ahead of the parse and not by the
    // text. Each parse overwrites the previous result.
    world->seenGain = context.symbolTable->find("gain");

    std::vector<std::string> tokens;
    char buffer[256];
    // The whole text is read before a word is acted on, so each word can look at its successor.
    // Diagnostics from directives are therefore raised before this routine adds its first kernel
    // record.
    for (int n; (n = readTokenText(buffer, sizeof buffer)) != 0;) tokens.emplace_back(buffer, std::size_t(n));
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        const std::string& t = tokens[i];
        const std::string next = i + 1 < tokens.size() ? tokens[i + 1] : "";
        if (t == "kernel" || t == "library") {
            // Opens a new record; the "param", "import" and "bad" words that follow are meant to
            // count for it until the next one opens.
            KernelParseData& record = context.addKernelRecord();
            record.name = next;
            (t == "kernel" ? context.kernelName : context.libraryName) = next;
            record.root = leaf(next + "-body");
            ++i;
        } else if (t == "empty") {
            // A record with a name but no root, which stands for a kernel whose parse left no
            // tree.
            context.addKernelRecord().name = next;
            context.kernelName = next;
            ++i;
        } else if (t == "import") {
            context.currentKernelRecord().importedLibraries.push_back(next);
            ++i;
        } else if (t == "param") {
            context.addParameterName(next);
            ++i;
        } else if (t == "float") {
            context.symbolTable->insert(TVariable::create(next, TType(EbtFloat), 0));
            ++i;
        } else if (t == "bad") {
            // The loop goes on after the error, so later words still take effect and the failure
            // shows in the return value.
            context.errorText(currentLocation, "bad word", t, "");
        }
    }
    return context.errorCount != 0 || context.errorRecovery ? 1 : 0;
}

LanguageFrontEnd fakeFrontEnd(EShLanguage language) {
    LanguageFrontEnd f;
    // The language is captured by value, since the front end outlives this call.
    f.parse = [language](const char* const* s, int32_t n, const int32_t* l, int32_t id, ParseHelper& c) {
        return fakeParse(language, s, n, l, id, c);
    };
    return f;
}

CompileDriverServices fakeServices() {
    CompileDriverServices s;
    for (int l = 0; l < 6; ++l) s.languages[std::size_t(l)] = fakeFrontEnd(EShLanguage(l));
    s.builtInDeclarationTexts = [] {
        std::array<std::vector<std::string>, 6> texts;
        const std::string common = "float builtin_marker; float radians;";
        // Slot 2 is the one with "sample", and slots 0, 1, 4 and 5 are those with "sampleLinear".
        // A look-up of these names thus tells which text a symbol table came from.
        for (int l : {0, 1, 4, 5}) texts[std::size_t(l)] = {common + " float sampleLinear;"};
        texts[2] = {common + " float sample;"};
        texts[3] = {common};
        return texts;
    };
    s.postProcess = [](std::shared_ptr<ParseTreeNode>&, EShLanguage) { return true; };
    s.isSequence = [](const std::shared_ptr<ParseTreeNode>& n) { return n && fake(n)->sequence; };
    s.setName = [](const std::shared_ptr<ParseTreeNode>& n, const std::string& name) { fake(n)->name = name; };
    // Copies the labels into a new node and drops the name; the original node is left as it was.
    s.wrapInSequence = [](const std::shared_ptr<ParseTreeNode>& n) {
        auto seq = std::make_shared<FakeNode>();
        seq->sequence = true;
        seq->children = fake(n)->children;
        return asTree(seq);
    };
    // The labels of the first tree come before those of the second, and a null tree adds nothing.
    // The joined node gets no name, which the import test relies on.
    s.joinTrees = [](const std::shared_ptr<ParseTreeNode>& a, const std::shared_ptr<ParseTreeNode>& b) {
        auto seq = std::make_shared<FakeNode>();
        seq->sequence = true;
        for (const auto& n : {a, b})
            if (n) seq->children.insert(seq->children.end(), fake(n)->children.begin(), fake(n)->children.end());
        return asTree(seq);
    };
    s.libraryTree = [](FunctionLibrary&, const std::string& name) { return leaf(name + "-defs"); };
    s.libraryImports = [](FunctionLibrary&, const std::string& name) {
        const auto it = world->libraryImports.find(name);
        // A library that a test did not list throws here. A library without imports therefore
        // needs an entry with an empty list.
        QOR_CHECK(it != world->libraryImports.end(), "i != libraries_.end()");
        return it->second;
    };
    return s;
}

// --- the compiler the driver reports to ---------------------------------------------------------
struct Delivered {
    std::string name;
    // Kept apart from the labels, because a missing root and a root without labels both give an
    // empty list.
    bool hasRoot;
    std::string rootName;
    std::vector<std::string> tree;
    std::vector<std::string> parameters;
    std::vector<std::string> imports;
    std::vector<std::string> diagnostics;
};

// Stands at the end of the driver's path: it stores what is delivered for each kernel, so tests
// can check the order, the trees and the diagnostics. Its two switches make the hook refuse
// kernels or throw.
class RecordingCompiler : public TCompiler {
public:
    explicit RecordingCompiler(EShLanguage language) : TCompiler(language) {}
    bool compile(const std::string& name, const ParserMetadataEntries&, std::shared_ptr<ParseTreeNode> root,
                 std::vector<std::string>&, std::vector<std::string>&, std::vector<std::string>& parameters,
                 std::vector<std::string>&, std::vector<std::shared_ptr<TSymbol>>&,
                 std::vector<std::string>& imports, std::vector<ErrorWarningInfo>& diagnostics) override {
        Delivered d{name, bool(root), root ? fake(root)->name : "", root ? fake(root)->children : std::vector<std::string>{},
                    parameters, imports, {}};
        for (const auto& e : diagnostics)
            d.diagnostics.push_back((e.kind == kInfoError ? "E" : "W") + std::to_string(e.line) + ":" + e.text);
        delivered.push_back(d);
        if (throwOnce) {
            // Cleared before the throw, so the next compile with the same object runs through. The
            // delivery was already stored.
            throwOnce = false;
            QOR_THROW("hook failed");
        }
        return accept;
    }
    std::vector<Delivered> delivered;
    bool accept = true;
    bool throwOnce = false;
};

// A function library handle: the fake services never look inside it.
std::shared_ptr<FunctionLibrary> someLibrary() {
    static int storage;
    // The empty owner means nothing is counted or deleted, yet the pointer is not null. The static
    // variable merely supplies a valid address.
    return std::shared_ptr<FunctionLibrary>(std::shared_ptr<int>(), reinterpret_cast<FunctionLibrary*>(&storage));
}

class CompileDriverTest : public ::testing::Test {
protected:
    // The order matters: building the symbol tables runs fakeParse, which needs the world, the
    // services and the atom table. initializeAtomTable throws if a table exists, so a leftover one
    // is released first.
    void SetUp() override {
        world = &world_;
        setCompileDriverServices(fakeServices());
        if (atomTableExists()) releaseAtomTable();
        initializeAtomTable();
        ASSERT_TRUE(initializeBuiltInSymbolTables(builtInDiagnostics_));
    }
    void TearDown() override {
        terminateBuiltInSymbolTables();
        // terminateAtomTable throws without a table, hence the check. The world pointer is cleared
        // last, after the services that use it are gone.
        if (atomTableExists()) terminateAtomTable();
        setCompileDriverServices(CompileDriverServices());
        world = nullptr;
    }
    // Compiles one source string with the placeholder library; it passes on the driver's result,
    // and an exception from the driver reaches the test.
    bool compile(RecordingCompiler& c, const std::string& source, std::vector<PredefinedVariable> predefined = {}) {
        const char* strings[] = {source.c_str()};
        return compileKernelSource(&c, strings, 1, 0, someLibrary(), predefined, 0);
    }
    World world_;
    std::vector<ErrorWarningInfo> builtInDiagnostics_;
};

TEST_F(CompileDriverTest, BuiltInsAreParsedOncePerLanguage) {
    EXPECT_TRUE(builtInDiagnostics_.empty());
    EXPECT_EQ(world_.parses[EShLangImageKernel], 1);
    // `count` is used because indexing the map would insert an entry for the language being asked
    // about.
    EXPECT_EQ(world_.parses.count(EShLangKernelMetadata), 0u);  // never parsed
    EXPECT_EQ(world_.parses[EShLangMaterialKernel], 1);
    EXPECT_EQ(world_.parses[EShLangVertexKernel], 1);
    EXPECT_EQ(world_.parses.count(EShLangFunctionLibrary), 0u);

    EXPECT_TRUE(builtInSymbolTable(EShLangImageKernel).find("sampleLinear"));
    EXPECT_TRUE(builtInSymbolTable(EShLangMaterialKernel).find("sample"));
    EXPECT_FALSE(builtInSymbolTable(EShLangVertexKernel).find("sample"));
    EXPECT_EQ(builtInSymbolTable(EShLangKernelMetadata).level(0)->size(), 0u);
    // These two languages were not parsed, yet they know the image kernel's names. The checks show
    // that they hold copies: equal contents and id counter, but separate level and symbol objects.
    for (EShLanguage l : {EShLangFunctionLibrary, EShLangGeneralPurpose}) {
        const TSymbolTable& t = builtInSymbolTable(l);
        ASSERT_EQ(t.levelCount(), 1u);
        EXPECT_TRUE(t.find("sampleLinear"));
        EXPECT_NE(t.level(0), builtInSymbolTable(EShLangImageKernel).level(0));  // separate objects
        EXPECT_NE(t.find("radians"), builtInSymbolTable(EShLangImageKernel).find("radians"));
        EXPECT_EQ(t.uniqueIdCounter(), builtInSymbolTable(EShLangImageKernel).uniqueIdCounter());
    }

    RecordingCompiler c(EShLangImageKernel);
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(compile(c, "kernel K { }"));
    EXPECT_EQ(world_.parses[EShLangImageKernel], 4);  // one built-in parse, then one per compile
    // Nothing a compile declares stays behind in the built-in level.
    EXPECT_TRUE(compile(c, "kernel K { float mine ; }"));
    EXPECT_FALSE(builtInSymbolTable(EShLangImageKernel).find("mine"));
}

TEST_F(CompileDriverTest, EachKernelReachesTheHookWithItsOwnName) {
    RecordingCompiler c(EShLangImageKernel);
    // fakeParse overwrites the context's kernel name, which is "Second" once the parse is over.
    // Getting "First" for the first delivery shows that the name comes from each kernel's own
    // record.
    EXPECT_TRUE(compile(c, "kernel First { param a }\nkernel Second { param b }"));
    ASSERT_EQ(c.delivered.size(), 2u);
    EXPECT_EQ(c.delivered[0].name, "First");
    EXPECT_EQ(c.delivered[0].parameters, std::vector<std::string>{"a"});
    EXPECT_EQ(c.delivered[1].name, "Second");
    EXPECT_EQ(c.delivered[1].tree, std::vector<std::string>{"Second-body"});
}

TEST_F(CompileDriverTest, NothingToCompile) {
    RecordingCompiler c(EShLangImageKernel);
    const char* none[] = {nullptr};
    // A count of zero succeeds without a hook call, even with a null library. Below, a null
    // compiler fails although there is text.
    EXPECT_TRUE(compileKernelSource(&c, none, 0, 0, nullptr, {}, 0));
    EXPECT_TRUE(c.delivered.empty());
    const char* text[] = {"kernel K { }"};
    EXPECT_FALSE(compileKernelSource(nullptr, text, 1, 0, nullptr, {}, 0));
    // A parse that records no kernel calls no hook; the result is the parse's.
    EXPECT_TRUE(compile(c, "float x ;"));
    EXPECT_FALSE(compile(c, "bad"));
    EXPECT_TRUE(c.delivered.empty());
}

TEST_F(CompileDriverTest, AKernelWithoutTreeLeavesTheOthersAsTheyAre) {
    RecordingCompiler c(EShLangImageKernel);
    EXPECT_FALSE(compile(c, "empty A kernel B { }"));
    ASSERT_EQ(c.delivered.size(), 2u);
    EXPECT_EQ(c.delivered[0].name, "A");
    EXPECT_FALSE(c.delivered[0].hasRoot);
    EXPECT_EQ(c.delivered[0].diagnostics, std::vector<std::string>{"E0:No kernel found (possibly empty file)"});
    // The second kernel keeps its tree: the first one's failure is not its own.
    EXPECT_EQ(c.delivered[1].name, "B");
    EXPECT_TRUE(c.delivered[1].hasRoot);
    EXPECT_EQ(c.delivered[1].tree, std::vector<std::string>{"B-body"});
    EXPECT_TRUE(c.delivered[1].diagnostics.empty());

    // An error of the second kernel (here after its tree was recorded) takes its tree, not the
    // first one's.
    c.delivered.clear();
    // The word "bad" comes after B's record was opened, so the error is B's. B then loses its root
    // although fakeParse had recorded one.
    EXPECT_FALSE(compile(c, "kernel A { } kernel B { } bad"));
    ASSERT_EQ(c.delivered.size(), 2u);
    EXPECT_TRUE(c.delivered[0].hasRoot);
    EXPECT_TRUE(c.delivered[0].diagnostics.empty());
    EXPECT_FALSE(c.delivered[1].hasRoot);
    EXPECT_EQ(c.delivered[1].diagnostics, std::vector<std::string>{"E1:'bad' : bad word "});

    // A kernel with an error of its own gets no extra "No kernel found".
    c.delivered.clear();
    EXPECT_FALSE(compile(c, "empty A bad"));
    ASSERT_EQ(c.delivered.size(), 1u);
    EXPECT_EQ(c.delivered[0].diagnostics, std::vector<std::string>{"E1:'bad' : bad word "});
}

TEST_F(CompileDriverTest, RefusedKernelFailsTheCompile) {
    RecordingCompiler c(EShLangImageKernel);
    // The hook returns false for both kernels; the driver must still call it for B and fail the
    // compile as a whole.
    c.accept = false;
    EXPECT_FALSE(compile(c, "kernel A { } kernel B { }"));
    ASSERT_EQ(c.delivered.size(), 2u);
    EXPECT_TRUE(c.delivered[1].hasRoot);  // the hook refusing A says nothing about B
}

TEST_F(CompileDriverTest, DiagnosticsBeforeTheFirstKernelReachEveryKernel) {
    RecordingCompiler c(EShLangImageKernel);
    EXPECT_FALSE(compile(c, "#error %s%n stays text\nkernel A { }\nkernel B { }"));
    ASSERT_EQ(c.delivered.size(), 2u);
    for (const auto& d : c.delivered) {
        ASSERT_EQ(d.diagnostics.size(), 1u) << d.name;
        // The message is rebuilt from its tokens with blanks between them, which turns "%s%n" into
        // "% s % n". Finding the percent signs intact shows that the text was not used as a
        // format.
        EXPECT_NE(d.diagnostics[0].find("% s % n stays text"), std::string::npos) << d.diagnostics[0];
        // Searching backwards from position 0 can match only at the start, so this tests for the
        // prefix.
        EXPECT_EQ(d.diagnostics[0].rfind("E1:", 0), 0u) << d.diagnostics[0];
    }
}

TEST_F(CompileDriverTest, ImportedLibrariesAreLinkedInFrontOnce) {
    // A imports B, so B's definitions must precede A's, and both must precede the kernel body. The
    // three sources reach B directly, through A or both ways, and must give the same tree with
    // each library once.
    world_.libraryImports = {{"A", {"B"}}, {"B", {}}};
    RecordingCompiler c(EShLangImageKernel);
    for (const char* source : {"kernel K { import A ; }", "kernel K { import A ; import A ; }",
                               "kernel K { import A ; import B ; }"}) {
        c.delivered.clear();
        EXPECT_TRUE(compile(c, source)) << source;
        ASSERT_EQ(c.delivered.size(), 1u);
        EXPECT_EQ(c.delivered[0].tree, (std::vector<std::string>{"B-defs", "A-defs", "K-body"})) << source;
        EXPECT_EQ(c.delivered[0].rootName, "");  // the joined tree carries no name
    }
    // A library the function library does not hold ends the compile, and the next one runs.
    EXPECT_THROW(compile(c, "kernel K { import Missing ; }"), InternalException);
    // The exception must also have taken down the parse helper, so that the compile below can
    // start anew.
    EXPECT_FALSE(ParseHelper::hasInstance());
    c.delivered.clear();
    EXPECT_TRUE(compile(c, "kernel K { }"));
    EXPECT_EQ(c.delivered.size(), 1u);
}

TEST_F(CompileDriverTest, LibrariesAreNamedAfterTheLibraryAndNotLinked) {
    // The import is listed as known, so linking it would succeed and show up as "A-defs" in the
    // tree. Its absence shows that libraries pass their imports on by name.
    world_.libraryImports = {{"A", {}}};
    for (EShLanguage l : {EShLangFunctionLibrary, EShLangGeneralPurpose}) {
        RecordingCompiler c(l);
        EXPECT_TRUE(compile(c, "library Lib { import A ; }"));
        ASSERT_EQ(c.delivered.size(), 1u);
        EXPECT_EQ(c.delivered[0].name, "Lib");
        EXPECT_EQ(c.delivered[0].rootName, "Lib");
        EXPECT_EQ(c.delivered[0].tree, std::vector<std::string>{"Lib-body"});
        EXPECT_EQ(c.delivered[0].imports, std::vector<std::string>{"A"});
    }
    RecordingCompiler metadata(EShLangKernelMetadata);
    // Kernel metadata is not linked either, although it is declared with "kernel" and not
    // "library".
    EXPECT_TRUE(compile(metadata, "kernel M { import A ; }"));
    EXPECT_EQ(metadata.delivered.at(0).tree, std::vector<std::string>{"M-body"});
}

TEST_F(CompileDriverTest, PredefinedVariablesAreDeclaredGlobals) {
    RecordingCompiler c(EShLangGeneralPurpose);
    std::vector<PredefinedVariable> predefined(2);
    predefined[0].name = "gain";
    // The type says EvqLocal while the entry asks for EvqGlobalDependent. The declared variable
    // must take the entry's qualifier, and the type in the caller's list must keep its own.
    predefined[0].type = TType(EbtFloat, EvqLocal, 3);
    predefined[0].qualifier = EvqGlobalDependent;
    predefined[1].name = "gain";
    predefined[1].type = TType(EbtInt);
    EXPECT_TRUE(compile(c, "library L { }", predefined));
    // The cast gives null both when "gain" was not found and when it is not a variable, so the
    // assertion below covers both cases.
    const auto gain = std::dynamic_pointer_cast<TVariable>(world_.seenGain);
    ASSERT_TRUE(gain);
    EXPECT_EQ(gain->getType().getQualifier(), EvqGlobalDependent);
    EXPECT_EQ(gain->getType().getBasicType(), EbtFloat);  // the second of one name was not entered
    EXPECT_EQ(predefined[0].type.getQualifier(), EvqLocal);  // the caller's list is unchanged
}

TEST_F(CompileDriverTest, AThrowingHookLeavesNothingBehind) {
    RecordingCompiler c(EShLangImageKernel);
    c.throwOnce = true;
    EXPECT_THROW(compile(c, "kernel A { }"), InternalException);
    // Both objects must be gone after the exception has passed through the driver. The compile at
    // the end uses the same compiler object, whose throw switch has already reset itself.
    EXPECT_FALSE(ParseHelper::hasInstance());
    EXPECT_FALSE(preprocessorStateExists());
    EXPECT_TRUE(compile(c, "kernel A { }"));
}

TEST_F(CompileDriverTest, LanguagesOutsideTheTableAreRefused) {
    // The front ends fill slots 0 to 5, so 7 has no entry. The driver must refuse it with an
    // exception and leave no parse helper behind.
    RecordingCompiler c(EShLanguage(7));
    try {
        compile(c, "kernel A { }");
        FAIL();
    } catch (const InternalException& e) {
        EXPECT_NE(std::string(e.what()).find("Not implemented: Language not supported for compilation"),
                  std::string::npos);
    }
    EXPECT_FALSE(ParseHelper::hasInstance());
}

TEST_F(CompileDriverTest, AtomTableLifecycle) {
    EXPECT_THROW(initializeAtomTable(), InternalException);  // exists
    terminateAtomTable();
    EXPECT_THROW(terminateAtomTable(), InternalException);
    // Creates the table again, so the test ends in the state that SetUp left.
    initializeAtomTable();
}

// Does without the fixture, whose SetUp demands that the built-in tables are built without error.
// The steps of SetUp and TearDown are therefore done by hand.
TEST(CompileDriverBuiltIns, FailuresAreReportedAndTheOtherLanguagesStillBuilt) {
    World w;
    w.failMaterialBuiltIns = true;
    world = &w;
    setCompileDriverServices(fakeServices());
    if (!atomTableExists()) initializeAtomTable();
    std::vector<ErrorWarningInfo> diagnostics;
    EXPECT_FALSE(initializeBuiltInSymbolTables(diagnostics));
    // The general message comes first, followed by the error that the failing parse reported. One
    // failed language gives both entries, and the others add none.
    ASSERT_EQ(diagnostics.size(), 2u);
    EXPECT_EQ(diagnostics[0].text, "Unable to parse built-ins");
    EXPECT_EQ(diagnostics[1].text, "'sample' : broken built-in ");
    EXPECT_TRUE(builtInSymbolTable(EShLangVertexKernel).find("radians"));
    EXPECT_TRUE(builtInSymbolTable(EShLangImageKernel).find("radians"));
    EXPECT_FALSE(ParseHelper::hasInstance());
    EXPECT_FALSE(preprocessorStateExists());

    // Compiles of the other languages go on.
    RecordingCompiler c(EShLangVertexKernel);
    const char* text[] = {"kernel V { }"};
    EXPECT_TRUE(compileKernelSource(&c, text, 1, 0, someLibrary(), {}, 0));
    EXPECT_EQ(c.delivered.size(), 1u);
    // Releases what the test set up, as TearDown would. The world is a local variable here, so the
    // pointer to it must not stay set after the test.
    terminateBuiltInSymbolTables();
    EXPECT_FALSE(builtInSymbolTablesExist());
    terminateAtomTable();
    setCompileDriverServices(CompileDriverServices());
    world = nullptr;
}

}  // namespace
}  // namespace Qor::Kernforge
