#include "framework/kernforge/LibraryFrontEndCompiler.h"

#include <algorithm>
#include <utility>

#include "framework/kernforge/FrontEndCompiler.h"
#include "framework/kernforge/backend_utils/FunctionCallTraverser.h"
#include "framework/kernforge/backend_utils/KernelData.h"
#include "framework/kernforge/parser/Function.h"
#include "outside/qor_core/Exceptions.h"
#include "outside/qor_core/Memory.h"

namespace Qor::Kernforge {

namespace {

// The functions the library's code calls among those it declares or imports without defining.
// Its analysis needs a record of each of them, not of everything its imports bring into scope:
// in a chain of libraries each importing the one before, that would be a record of every
// function below in every library.
std::vector<std::shared_ptr<TFunction>> calledDeclarations(const FrontEndData& record) {
    FunctionCallTraverser calls(record.parseTree());
    const std::set<std::string>& called = calls.calledFunctions();
    std::vector<std::shared_ptr<TFunction>> declarations;
    for (const auto& function : record.declaredSymbols())
        if (function && called.count(function->getMangledName()) != 0) declarations.push_back(function);
    return declarations;
}

}  // namespace

LibraryFrontEndCompiler::LibraryFrontEndCompiler(const std::vector<std::string>& librarySources,
                                                 const std::map<std::string, std::string>& definitions)
    : definitions_(definitions) {
    const auto oneCompileAtATime = lockFrontEnd();
    for (std::size_t i = 0; i < librarySources.size(); ++i)
        libraries_.push_back(LibraryData{librarySources[i], int(i), std::string(), {}});

    const std::vector<ErrorWarningInfo> ordering = sortLibrariesIntoCompileOrder();
    functionLibrary_ = makeShared<FunctionLibrary>();
    functionLibrary_->addErrorsAndWarnings(ordering);

    for (const LibraryData& library : libraries_) {
        FrontEndCompiler frontEnd(EShLangFunctionLibrary, library.source, library.index, functionLibrary_,
                                  definitions_, {}, {}, 0);
        for (const FrontEndData& record : frontEnd.frontEndDatas()) {
            if (!record.parseTree()) {
                functionLibrary_->addErrorsAndWarnings(record.diagnostics());
                continue;
            }
            auto kernelData = makeShared<KernelData>();
            kernelData->construct(record.variableMap(), record.parseTree(), KernelData::CodeSourceImageKernel,
                                  calledDeclarations(record));
            functionLibrary_->addLibrary(record.kernelName(), record.parseTree(), record.globalSymbols(),
                                         record.importedLibraries(), record.diagnostics(), kernelData);
        }
    }
}

LibraryFrontEndCompiler::~LibraryFrontEndCompiler() = default;

std::vector<ErrorWarningInfo> LibraryFrontEndCompiler::sortLibrariesIntoCompileOrder() {
    for (LibraryData& library : libraries_)
        if (library.name.empty()) updateLibraryName(library);
    const auto stop = dependencySort(libraries_.begin(), libraries_.end());
    if (stop == libraries_.end()) return {};
    return {ErrorWarningInfo(0, 0,
                             stop->name + " could not import everything it needs (possible illegal library recursion)",
                             kInfoError)};
}

void LibraryFrontEndCompiler::updateLibraryName(LibraryData& library) const {
    FrontEndCompiler frontEnd(EShLangFunctionLibrary, library.source, library.index,
                              makeShared<FunctionLibrary>(), definitions_, {}, {}, 0);
    if (frontEnd.frontEndDatas().size() != 1)
        throw InternalException("LibraryFrontEndCompiler", __LINE__, "frontEnd.frontEndDatas().size() == 1");
    const FrontEndData& record = frontEnd.frontEndDatas().front();
    library.name = record.kernelName();
    library.imports = record.importedLibraries();
}

LibraryFrontEndCompiler::LibraryList::iterator LibraryFrontEndCompiler::dependencySort(LibraryList::iterator first,
                                                                                       LibraryList::iterator last) {
    std::set<std::string> known;
    while (first != last) {
        const auto next =
            std::find_if(first, last, [&](const LibraryData& library) { return isSubset(known, library); });
        if (next == last) return first;
        known.insert(next->name);
        std::swap(*first, *next);
        ++first;
    }
    return last;
}

bool LibraryFrontEndCompiler::isSubset(const std::set<std::string>& known, const LibraryData& library) {
    return std::all_of(library.imports.begin(), library.imports.end(),
                       [&](const std::string& name) { return known.count(name) != 0; });
}

}  // namespace Qor::Kernforge
