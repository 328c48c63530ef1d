/*
 * Drives one parse context directly and reads its public fields back, without running a grammar.
 * The fixture owns what the context refers to (symbol table, scratch diagnostics, predefined
 * variables), and make() builds the context over them. The tests then cover the single-instance
 * rule, the starting state, the wording, limits and destination of diagnostics, extension checks,
 * kernel records, identifier lookup and metadata entries. Some tests also touch state outside the
 * context, namely the atom table, the preprocessor and the scanner's metadata flag, and put it
 * back themselves.
 */
#include <gtest/gtest.h>

#include "framework/kernforge/parser/AtomTable.h"
#include "framework/kernforge/parser/CPPStruct.h"
#include "framework/kernforge/parser/ParseHelper.h"
#include "framework/kernforge/parser/SymbolTable.h"
#include "framework/tidewire/Parameter.h"
#include "outside/qor_core/Exceptions.h"

namespace Qor::Kernforge {
namespace {

// A compile's context over a two-level table, as the driver makes it.
class ParseHelperTest : public ::testing::Test {
protected:
    // Call this once per test. make_unique would construct a new context before the assignment
    // released the old one, which breaks the one-instance rule. Each call also pushes two more
    // table levels. The reference stays valid until context_ is reset.
    ParseHelper& make(EShLanguage language = EShLangImageKernel, int32_t mode = 0) {
        table_.push();
        table_.push();
        context_ = std::make_unique<ParseHelper>(table_, nullptr, language, scratch_, nullptr, predefined_, mode);
        return *context_;
    }
    TSymbolTable table_;
    std::vector<ErrorWarningInfo> scratch_;
    std::vector<PredefinedVariable> predefined_;
    // Declared last, so it is destroyed first, while the table the context points to still exists.
    std::unique_ptr<ParseHelper> context_;
};

TEST_F(ParseHelperTest, OneCurrentInstanceAtATime) {
    // Holds only if earlier tests in the process released their context; the fixture's unique_ptr
    // does that.
    EXPECT_FALSE(ParseHelper::hasInstance());
    EXPECT_THROW(ParseHelper::instance(), InternalException);
    ParseHelper& c = make();
    EXPECT_EQ(&ParseHelper::instance(), &c);
    try {
        ParseHelper second;
        FAIL() << "a second context was made";
    } catch (const InternalException& e) {
        // The message carries the text of the failed condition, which tells this exception from
        // any other internal one.
        EXPECT_NE(std::string(e.what()).find("! pInstance_"), std::string::npos);
    }
    EXPECT_EQ(&ParseHelper::instance(), &c);  // the failed one did not unset the first
    context_.reset();
    EXPECT_FALSE(ParseHelper::hasInstance());
}

TEST_F(ParseHelperTest, StartsAsTheTableSays) {
    ParseHelper& c = make(EShLangFunctionLibrary, 1);
    EXPECT_EQ(c.language, EShLangFunctionLibrary);
    EXPECT_EQ(c.stopAfterMetadata, 1);
    EXPECT_TRUE(c.optimizePragma);
    EXPECT_FALSE(c.debugPragma);
    EXPECT_EQ(c.errorCount, 0);
    EXPECT_FALSE(c.errorRecovery);
    EXPECT_TRUE(c.kernelRecords.empty());
    EXPECT_TRUE(c.kernelName.empty());
    EXPECT_EQ(c.symbolTable, &table_);
    c.initializeExtensionBehavior();
    // at() throws for a missing key, so these lines check that the entry exists as well as its
    // value.
    EXPECT_EQ(c.extensionBehaviors.at("GL_ARB_texture_rectangle"), EBhRequire);
    EXPECT_EQ(c.extensionBehaviors.at("GL_3DL_array_objects"), EBhEnable);
}

TEST_F(ParseHelperTest, ErrorTextsAndWhereDiagnosticsGo) {
    ParseHelper& c = make();
    // The text is built as quoted token, reason, then the formatted extra: "%d items" with 4 gives
    // "4 items". A warning has only its own text, with no token or reason frame.
    c.error(TSourceLoc{0, 3}, "reason", "tok", "%d items", 4);
    c.warning(TSourceLoc{0, 4}, "early warning");
    ASSERT_EQ(c.globalDiagnostics.size(), 2u);
    EXPECT_EQ(c.globalDiagnostics[0].text, "'tok' : reason 4 items");
    EXPECT_EQ(c.globalDiagnostics[0].line, 3);
    EXPECT_EQ(c.globalDiagnostics[0].kind, kInfoError);
    EXPECT_EQ(c.globalDiagnostics[1].text, "early warning");
    EXPECT_EQ(c.errorCount, 1);  // warnings do not count
    EXPECT_FALSE(c.errorRecovery);

    // Records start with what came before them; later diagnostics go to the newest record.
    c.addKernelRecord();
    c.addKernelRecord();
    // errorText takes the extra as finished text, so percent signs come through unchanged; error()
    // is the form that formats.
    c.errorText(TSourceLoc{2, 9}, "r", "t", "%s %n literally");
    EXPECT_EQ(c.kernelRecords[0].diagnostics.size(), 2u);
    // Two entries carried over from before plus the new one make three. The older record stays at
    // two, and so does the global list once a record is open.
    ASSERT_EQ(c.kernelRecords[1].diagnostics.size(), 3u);
    EXPECT_EQ(c.kernelRecords[1].diagnostics[2].text, "'t' : r %s %n literally");
    EXPECT_EQ(c.kernelRecords[1].diagnostics[2].id, 2);
    EXPECT_EQ(&c.currentDiagnostics(), &c.kernelRecords[1].diagnostics);
    EXPECT_EQ(c.globalDiagnostics.size(), 2u);
}

TEST_F(ParseHelperTest, DiagnosticsAreBounded) {
    ParseHelper& c = make();
    const std::string longText(10000, 'x');
    c.error(TSourceLoc{}, "", "", "%s", longText.c_str());
    // The formatted extra is cut to 399 characters before the frame goes round it. With an empty
    // token and reason the frame is "'' :  ", whose two blanks stand on either side of the missing
    // reason.
    EXPECT_EQ(c.globalDiagnostics.back().text, "'' :  " + std::string(399, 'x'));
    c.errorText(TSourceLoc{}, "", "", longText);
    EXPECT_EQ(c.globalDiagnostics.back().text, "'' :  " + std::string(399, 'x'));
    // Here the extra is empty and the token and reason are long, so the limit on the whole message
    // applies instead of the one on the extra.
    c.errorText(TSourceLoc{}, longText, longText, "");
    EXPECT_EQ(c.globalDiagnostics.back().text.size(), ParseHelper::kMaxDiagnosticLength);
    c.warning(TSourceLoc{}, longText);
    EXPECT_EQ(c.globalDiagnostics.back().text.size(), ParseHelper::kMaxDiagnosticLength);
}

TEST_F(ParseHelperTest, SyntaxErrors) {
    ParseHelper& c = make();
    c.setCurrentTokenText("}");
    // An empty token argument makes the report use the current token text, here "}".
    c.reportSyntaxError(TSourceLoc{0, 5}, "", "syntax error");
    EXPECT_EQ(c.globalDiagnostics.back().text, "'}' :  syntax error");
    // Unlike error(), which leaves this flag alone, a syntax error turns recovery on.
    EXPECT_TRUE(c.errorRecovery);
    c.reportSyntaxError(TSourceLoc{0, 5}, "tok", "%s%s%n");  // never a format
    EXPECT_EQ(c.globalDiagnostics.back().text, "'tok' :  %s%s%n");

    // At the end of the input: only when tokens came before.
    c.afterEndOfInput = true;
    resetAtomTable();
    ASSERT_EQ(initializePreprocessor(), 0);
    const std::size_t before = c.globalDiagnostics.size();
    // After the end of input with no token handed out, nothing is recorded, so empty source yields
    // no syntax error.
    c.reportSyntaxError(TSourceLoc{0, 6}, "", "syntax error");
    EXPECT_EQ(c.globalDiagnostics.size(), before);
    // Set by hand to imitate a source that had tokens; the same call now reports, with 'pre-mature
    // EOF' in place of the token.
    preprocessorState().tokenHandedOut_ = true;
    c.reportSyntaxError(TSourceLoc{0, 6}, "", "syntax error");
    EXPECT_EQ(c.globalDiagnostics.back().text, "'pre-mature EOF' :  syntax error");
    finalizePreprocessor();
    releaseAtomTable();

    c.reportReservedWord(TSourceLoc{0, 7}, "goto");
    EXPECT_EQ(c.globalDiagnostics.back().text, "'goto' : Reserved word. ");
}

TEST_F(ParseHelperTest, ExtensionUse) {
    ParseHelper& c = make();
    c.initializeExtensions();
    c.extensionBehaviors["GL_ARB_texture_rectangle"] = EBhWarn;
    // The result is true when the use must be refused: warn records a warning and returns false,
    // disable records an error and returns true.
    EXPECT_FALSE(c.checkExtensionUse(TSourceLoc{0, 1}, "GL_ARB_texture_rectangle"));
    EXPECT_EQ(c.globalDiagnostics.back().text, "extension GL_ARB_texture_rectangle is being used");
    EXPECT_EQ(c.globalDiagnostics.back().kind, kInfoWarning);
    c.extensionBehaviors["GL_ARB_texture_rectangle"] = EBhDisable;
    EXPECT_TRUE(c.checkExtensionUse(TSourceLoc{0, 2}, "GL_ARB_texture_rectangle"));
    EXPECT_EQ(c.globalDiagnostics.back().text, "'GL_ARB_texture_rectangle' : extension is disabled");
    EXPECT_FALSE(c.checkExtensionUse(TSourceLoc{0, 3}, "GL_new"));
    // An unknown name is accepted and entered with the require behaviour, so the check can add to
    // the map.
    EXPECT_EQ(c.extensionBehaviors.at("GL_new"), EBhRequire);
}

TEST_F(ParseHelperTest, KernelRecordLists) {
    ParseHelper& c = make();
    EXPECT_THROW(c.addParameterName("p"), InternalException);  // no record open
    c.addKernelRecord();
    for (int i = 1; i <= 15; ++i) c.addInputImage(TSourceLoc{0, i}, "src" + std::to_string(i));
    EXPECT_EQ(c.errorCount, 0);
    c.addInputImage(TSourceLoc{0, 16}, "src16");
    EXPECT_EQ(c.errorCount, 1);
    // The sixteenth image is reported but still stored, so the list can be longer than the allowed
    // 15.
    EXPECT_EQ(c.kernelRecords[0].inputImages.size(), 16u);
    EXPECT_EQ(c.kernelRecords[0].diagnostics.back().text,
              "'src16' : Too many input images - a maximum of 15 are allowed ");
    c.addOutputPixel("dst");
    c.addParameterName("p");
    c.addDependentName("d");
    EXPECT_EQ(c.kernelRecords[0].outputs, std::vector<std::string>{"dst"});
    EXPECT_EQ(c.kernelRecords[0].parameters, std::vector<std::string>{"p"});
    EXPECT_EQ(c.kernelRecords[0].dependents, std::vector<std::string>{"d"});
}

TEST_F(ParseHelperTest, IdentifierLookupTriesTheLibraryQualifiedName) {
    ParseHelper& c = make(EShLangFunctionLibrary);
    const auto qualified = TVariable::create("L::f", TType(EbtFloat), 0);
    table_.insert(qualified);
    EXPECT_EQ(c.lookupIdentifier("f"), nullptr);  // no library name yet
    c.libraryName = "L";
    EXPECT_EQ(c.libraryQualifiedName("f"), "L::f");
    EXPECT_EQ(c.lookupIdentifier("f"), qualified);
    const auto plain = TVariable::create("f", TType(EbtInt), 0);
    // With both names in the table the plain one wins; the qualified name is only the fallback.
    table_.insert(plain);
    EXPECT_EQ(c.lookupIdentifier("f"), plain);
    c.language = EShLangImageKernel;
    // Qualification depends on the language too: libraryName is still "L", yet the name comes back
    // unchanged.
    EXPECT_EQ(c.libraryQualifiedName("f"), "f");
}

TEST_F(ParseHelperTest, MetadataEntriesAndScannerMode) {
    const auto i = ParseHelper::makeIntMetadataEntry("version", 2);
    EXPECT_TRUE(i.isEqualByName("version"));
    EXPECT_EQ(std::static_pointer_cast<Tidewire::Parameter<int>>(i.parameter())->value(), 2);
    const auto s = ParseHelper::makeStringMetadataEntry("vendor", "\"Acme\"");
    EXPECT_EQ(std::static_pointer_cast<Tidewire::Parameter<QorString>>(s.parameter())->value(), "Acme");
    // A lone quote is the edge case of stripping the surrounding quotes; it must give an empty
    // string.
    const auto e = ParseHelper::makeStringMetadataEntry("x", "\"");
    EXPECT_EQ(std::static_pointer_cast<Tidewire::Parameter<QorString>>(e.parameter())->value(), "");

    // This flag lives outside the context, so it is cleared here and again at the end to keep
    // other tests independent.
    setEndInputAfterMetadata(false);
    make(EShLangKernelMetadata, 0).applyScannerMode();
    EXPECT_FALSE(endInputAfterMetadata());
    // Changing the field alone does not reach the scanner; applyScannerMode has to run again to
    // pass it on.
    context_->stopAfterMetadata = 1;
    context_->applyScannerMode();
    EXPECT_TRUE(endInputAfterMetadata());
    setEndInputAfterMetadata(false);
}

TEST(IsLanguageOneOf, Candidates) {
    EXPECT_TRUE(isLanguageOneOf(EShLangVertexKernel, EShLangImageKernel, EShLangVertexKernel));
    EXPECT_FALSE(isLanguageOneOf(EShLangVertexKernel, EShLangImageKernel));
    // EShLangCount may fill a candidate slot and matches no real language, but asking about it as
    // the language throws.
    EXPECT_FALSE(isLanguageOneOf(EShLangGeneralPurpose, EShLangCount, EShLangCount));
    EXPECT_THROW(isLanguageOneOf(EShLangCount, EShLangCount), InternalException);
}

}  // namespace
}  // namespace Qor::Kernforge
