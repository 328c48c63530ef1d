#include "framework/kernforge/FunctionLibrary.h"

#include <algorithm>

#include "framework/kernforge/parser/CompileDriver.h"
#include "framework/kernforge/parser/ParseTreeDump.h"
#include "framework/kernforge/parser/Symbol.h"
#include "outside/qor_core/Exceptions.h"

namespace Qor::Kernforge {

FunctionLibrary::FunctionLibrary() = default;
FunctionLibrary::~FunctionLibrary() = default;

bool FunctionLibrary::hasLibrary(const std::string& name) const {
    return std::any_of(libraries_.begin(), libraries_.end(),
                       [&](const LibraryData& library) { return compareName(name, library); });
}

const FunctionLibrary::LibraryData& FunctionLibrary::libraryData(const std::string& name) const {
    const auto i = std::find_if(libraries_.begin(), libraries_.end(),
                                [&](const LibraryData& library) { return compareName(name, library); });
    if (i == libraries_.end()) throw InternalException("FunctionLibrary", __LINE__, "i != libraries_.end()");
    return *i;
}

void FunctionLibrary::addLibrary(const std::string& name, const ParseTreeNodePtr& parseTree,
                                 const std::vector<std::shared_ptr<TSymbol>>& symbols,
                                 const std::vector<std::string>& imports,
                                 const std::vector<ErrorWarningInfo>& diagnostics,
                                 const std::shared_ptr<KernelData>& kernelData) {
    libraries_.push_back(LibraryData{name, symbols, parseTree, imports, kernelData});
    addErrorsAndWarnings(diagnostics);
    parseTreeText_ += parseTreeText(parseTree);
}

void FunctionLibrary::addErrorsAndWarnings(const std::vector<ErrorWarningInfo>& diagnostics) {
    diagnostics_.insert(diagnostics_.end(), diagnostics.begin(), diagnostics.end());
}

void addFunctionLibraryServices(CompileDriverServices& services) {
    services.hasLibrary = [](FunctionLibrary& library, const std::string& name) { return library.hasLibrary(name); };
    services.libraryDeclaredSymbols = [](FunctionLibrary& library, const std::string& name) {
        return library.libraryData(name).symbols;
    };
    services.libraryImports = [](FunctionLibrary& library, const std::string& name) {
        return library.libraryData(name).imports;
    };
    services.libraryTree = [](FunctionLibrary& library, const std::string& name) -> ParseTreeNodePtr {
        const ParseTreeNodePtr& tree = library.libraryData(name).parseTree;
        return tree ? tree->clone() : nullptr;
    };
}

}  // namespace Qor::Kernforge
