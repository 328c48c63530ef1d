/*
 * Turns a general-purpose text into a parse tree, its diagnostics and its analysis, all within one
 * constructor. The front end runs under a lock and must yield exactly one unit; the tree is then
 * taken from that unit, analysed if present, and handed with the collected diagnostics to a shared
 * result object.
 */
#include "framework/kernforge/general_purpose/GeneralPurposeFrontEndCompiler.h"


#include "framework/kernforge/FrontEndCompiler.h"
#include "framework/kernforge/FunctionLibrary.h"
#include "framework/kernforge/parser/ParseTreeDump.h"
#include "outside/qor_core/Exceptions.h"
#include "outside/qor_core/Memory.h"

namespace Qor::Kernforge {

GeneralPurposeParseTree::GeneralPurposeParseTree(ParseTreeNodePtr parseTree, std::vector<ErrorWarningInfo> diagnostics,
                                                 std::shared_ptr<KernelData> kernelData)
    : pParseTree_(std::move(parseTree)), diagnostics_(std::move(diagnostics)), pKernelData_(std::move(kernelData)) {}

GeneralPurposeParseTree::~GeneralPurposeParseTree() = default;

std::string GeneralPurposeParseTree::parseTreeAsString() const {
    return parseTreeText(pParseTree_);
}

GeneralPurposeFrontEndCompiler::GeneralPurposeFrontEndCompiler(const std::string& source,
                                                               const std::vector<ParameterNameType>& parameters,
                                                               const std::vector<ParameterNameType>& dependents,
                                                               const std::map<std::string, std::string>& definitions) {
    // Held until the constructor returns, so the analysis below runs under the lock too. The guard
    // needs its name: an unnamed temporary would be released at once.
    const auto oneCompileAtATime = lockFrontEnd();
    FrontEndCompiler frontEnd(EShLangGeneralPurpose, source, 0, makeShared<FunctionLibrary>(),
                              combine(standardDefinitions(), definitions), parameters, dependents, 0);
    if (frontEnd.frontEndDatas().size() != 1)
        throw InternalException("general_purpose/GeneralPurposeFrontEndCompiler", __LINE__,
                                "frontEnd.frontEndDatas().size() == 1");
    // Refers into frontEnd, so it is valid just as long as that local object.
    FrontEndData& record = frontEnd.frontEndDatas().front();
    std::vector<ErrorWarningInfo> diagnostics = record.diagnostics();

    ParseTreeNodePtr tree = record.takeParseTree();
    std::shared_ptr<KernelData> kernelData;
    // A text with a syntax error leaves no tree. The analysis is then skipped, and the result
    // carries diagnostics but a null tree and null analysis.
    if (tree) {
        kernelData = makeShared<KernelData>();
        kernelData->construct(record.variableMap(), tree, KernelData::CodeSourceGeneralPurpose,
                              record.declaredSymbols());
        const auto& own = kernelData->errorsAndWarnings();
        diagnostics.insert(diagnostics.end(), own.begin(), own.end());
    }
    // The result's constructor is private and open to this class as a friend, so the object is
    // created here and given its deleter by hand. The moves come last because construct and the
    // diagnostics insert still need the values.
    auto* result = new (kMemoryTypeObject, __FILE__, __LINE__)
        GeneralPurposeParseTree(std::move(tree), std::move(diagnostics), std::move(kernelData));
    pParseTree_ = std::shared_ptr<GeneralPurposeParseTree>(result, QorDeleter(), QorAllocator<GeneralPurposeParseTree>());
}

GeneralPurposeFrontEndCompiler::~GeneralPurposeFrontEndCompiler() = default;

}  // namespace Qor::Kernforge
