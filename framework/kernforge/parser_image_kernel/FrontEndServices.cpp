/*
 * Fills the table of functions through which the compile driver reaches the scanners, the built-in
 * declarations and the parse tree code. Each language gets a LanguageFrontEnd made of a parse
 * entry, a scanner reset and a buffer release; the remaining entries are small lambdas around the
 * tree builder and its helpers. The driver sees only this table, so a new language or service has
 * to be entered here before installCompileDriverServices hands it over.
 */
#include "framework/kernforge/parser_image_kernel/FrontEndServices.h"

#include "framework/kernforge/FunctionLibrary.h"
#include "framework/kernforge/parse_tree/ParseTreeBuilder.h"
#include "framework/kernforge/parse_tree/ParseTreeDepth.h"
#include "framework/kernforge/parse_tree/ParseTreeUtils.h"
#include "framework/kernforge/parser/BuiltInDeclarations.h"
#include "framework/kernforge/parser_image_kernel/ImageKernelScanner.h"
#include "framework/kernforge/parser_kernel_metadata/KernelMetadataScanner.h"
#include "framework/kernforge/parser_material_kernel/MaterialKernelScanner.h"
#include "framework/kernforge/parser_vertex_kernel/VertexKernelScanner.h"
#include "outside/qor_core/Memory.h"

namespace Qor::Kernforge {

namespace {

using EntryFunction = int (*)(const char* const*, const int32_t*, int32_t, int32_t, ParseHelper&);

// The driver hands (strings, count, lengths); the scanner entries take (strings, lengths, count).
LanguageFrontEnd frontEnd(EntryFunction entry, void (*reset)(), void (*release)()) {
    LanguageFrontEnd f;
    // The entry pointer is captured by value because the lambda outlives this call. Count and
    // lengths change places on the way through.
    f.parse = [entry](const char* const* strings, int32_t count, const int32_t* lengths, int32_t inputStringId,
                      ParseHelper& context) { return entry(strings, lengths, count, inputStringId, context); };
    f.resetScanner = reset;
    f.releaseScannerBuffer = release;
    return f;
}

}  // namespace

CompileDriverServices makeCompileDriverServices() {
    CompileDriverServices s;
    // One front end is copied into three slots: function libraries and general purpose kernels go
    // through the image kernel scanner and share its reset and release functions.
    const LanguageFrontEnd image =
        frontEnd(parseImageKernelStrings, resetImageKernelScanner, releaseImageKernelScanner);
    s.languages[EShLangImageKernel] = image;
    s.languages[EShLangFunctionLibrary] = image;
    s.languages[EShLangGeneralPurpose] = image;
    s.languages[EShLangKernelMetadata] =
        frontEnd(parseKernelMetadataStrings, resetKernelMetadataScanner, releaseKernelMetadataScanner);
    s.languages[EShLangMaterialKernel] =
        frontEnd(parseMaterialKernelStrings, resetMaterialKernelScanner, releaseMaterialKernelScanner);
    s.languages[EShLangVertexKernel] =
        frontEnd(parseVertexKernelStrings, resetVertexKernelScanner, releaseVertexKernelScanner);

    s.builtInDeclarationTexts = [] {
        BuiltInTexts texts;
        // The texts have to be assembled before lists() is read. This happens anew on every call,
        // and the result holds copies, so nothing refers to the local object afterwards.
        texts.assemble();
        std::array<std::vector<std::string>, 6> lists;
        for (std::size_t i = 0; i < lists.size(); ++i) lists[i] = texts.lists()[i];
        return lists;
    };
    s.identifyBuiltIns = relateBuiltInOperators;
    s.makeBuilder = [] { return makeShared<ParseTreeBuilder>(); };

    // Returns true when the tree was given up; the caller then holds an empty root and must not go
    // on with it.
    s.dropIfNestedTooDeep = [](std::shared_ptr<ParseTreeNode>& root) {
        const auto deep = nestingDeeperThan(root);
        if (deep) releaseParseTree(std::move(root));  // leaves the root empty
        return deep;
    };
    // The language is ignored: every tree is finished the same way, by a builder made just for
    // this call.
    s.postProcess = [](std::shared_ptr<ParseTreeNode>& root, EShLanguage) { return ParseTreeBuilder().FinishTree(root); };
    s.isSequence = [](const std::shared_ptr<ParseTreeNode>& node) {
        const auto aggregate = getAsAggregate(node);
        return aggregate && aggregate->getOp() == EOpSequence;
    };
    // A node that is not an aggregate is left alone without any report.
    s.setName = [](const std::shared_ptr<ParseTreeNode>& node, const std::string& name) {
        if (const auto aggregate = getAsAggregate(node)) aggregate->setName(name);
    };
    // A null node gives an empty sequence without a location. A node that already is a sequence is
    // wrapped once more, so callers who want to avoid nesting ask isSequence first.
    s.wrapInSequence = [](const std::shared_ptr<ParseTreeNode>& node) -> std::shared_ptr<ParseTreeNode> {
        auto sequence = ParseTreeAggregate::create(EOpSequence);
        if (node) {
            sequence->setSourceLoc(node->sourceLoc());
            sequence->getSequence().push_back(node);
        }
        return sequence;
    };
    s.joinTrees = [](const std::shared_ptr<ParseTreeNode>& first,
                     const std::shared_ptr<ParseTreeNode>& second) -> std::shared_ptr<ParseTreeNode> {
        return ParseTreeBuilder().ConcatenateSequences(first, second);
    };
    // Takes the table by reference and adds the function library entries to it, so it has to run
    // before the table is returned.
    addFunctionLibraryServices(s);
    return s;
}

void installCompileDriverServices() { setCompileDriverServices(makeCompileDriverServices()); }

}  // namespace Qor::Kernforge
