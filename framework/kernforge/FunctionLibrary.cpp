/*
 * Keeps compiled libraries in a vector in compile order and answers the driver's import look-ups
 * through hash indexes into it. addLibrary fills the vector and the indexes together, so a
 * position held in byName_ or declaring_ is valid for libraries_. addFunctionLibraryServices wraps
 * the look-ups as callbacks that get the library as an argument.
 */
#include "framework/kernforge/FunctionLibrary.h"

#include <algorithm>

#include "framework/kernforge/parser/CompileDriver.h"
#include "framework/kernforge/parser/ParseTreeDump.h"
#include "framework/kernforge/parser/Symbol.h"
#include "outside/qor_core/Exceptions.h"

namespace Qor::Kernforge {

FunctionLibrary::FunctionLibrary() = default;
FunctionLibrary::~FunctionLibrary() = default;

bool FunctionLibrary::hasLibrary(const std::string& name) const { return byName_.count(name) != 0; }

const FunctionLibrary::LibraryData& FunctionLibrary::libraryData(const std::string& name) const {
    const auto i = byName_.find(name);
    if (i == byName_.end()) throw InternalException("FunctionLibrary", __LINE__, "i != libraries_.end()");
    // The reference points into the vector, so a later addLibrary can invalidate it.
    return libraries_[i->second];
}

std::vector<TSymbolTable::ImportedSymbol> FunctionLibrary::declarers(const std::string& key) const {
    const auto found = declaring_.find(key);
    return found == declaring_.end() ? std::vector<TSymbolTable::ImportedSymbol>() : found->second;
}

std::size_t FunctionLibrary::order(const std::string& name) const {
    const auto i = byName_.find(name);
    // The size is one past the last valid place, so it can't be mistaken for a stored library.
    return i == byName_.end() ? libraries_.size() : i->second;
}

std::vector<TSymbolTableLevel::Library> FunctionLibrary::importsWithOrder(const std::string& name) const {
    std::vector<TSymbolTableLevel::Library> out;
    const auto i = byName_.find(name);
    if (i == byName_.end()) return out;
    // An import that names no stored library is left out, so the result can be shorter than the
    // import list.
    for (const std::string& imported : libraries_[i->second].imports)
        if (const auto j = byName_.find(imported); j != byName_.end()) out.push_back({imported, j->second});
    return out;
}

void FunctionLibrary::addLibrary(const std::string& name, const ParseTreeNodePtr& parseTree,
                                 const std::vector<std::shared_ptr<TSymbol>>& symbols,
                                 const std::vector<std::string>& imports,
                                 const std::vector<ErrorWarningInfo>& diagnostics,
                                 const std::shared_ptr<KernelData>& kernelData) {
    // The symbols an import of another library entered in the library's scope are that
    // library's, not this one's.
    std::vector<std::shared_ptr<TSymbol>> own;
    // Tests against earlier libraries only: declared_ grows in the loop below, after this filter
    // is done.
    for (const auto& symbol : symbols)
        if (symbol && declared_.count(symbol.get()) == 0) own.push_back(symbol);
    // Taken before the push_back, this is the place the new record will have.
    const std::size_t index = libraries_.size();
    for (const auto& symbol : own) {
        declared_.insert(symbol.get());
        // A library's first symbol of a key is the one its scope held.
        auto& libraries = declaring_[symbol->getName()];
        // Looking at the last entry is enough, because one library's symbols are entered in a
        // single run. Two symbols of the same key in one library leave a single entry.
        if (libraries.empty() || libraries.back().library.name != name) libraries.push_back({{name, index}, symbol});
    }
    libraries_.push_back(LibraryData{name, std::move(own), parseTree, imports, kernelData});
    // emplace leaves an existing entry alone, so a repeated name keeps the index of its first
    // library.
    byName_.emplace(name, index);
    addErrorsAndWarnings(diagnostics);
    parseTreeText_ += parseTreeText(parseTree);
}

void FunctionLibrary::addErrorsAndWarnings(const std::vector<ErrorWarningInfo>& diagnostics) {
    diagnostics_.insert(diagnostics_.end(), diagnostics.begin(), diagnostics.end());
}

void addFunctionLibraryServices(CompileDriverServices& services) {
    services.hasLibrary = [](FunctionLibrary& library, const std::string& name) { return library.hasLibrary(name); };
    services.symbolDeclarers = [](FunctionLibrary& library, const std::string& key) { return library.declarers(key); };
    services.libraryOrder = [](FunctionLibrary& library, const std::string& name) { return library.order(name); };
    services.libraryImportOrders = [](FunctionLibrary& library, const std::string& name) {
        return library.importsWithOrder(name);
    };
    services.libraryImports = [](FunctionLibrary& library, const std::string& name) {
        return library.libraryData(name).imports;
    };
    services.libraryTree = [](FunctionLibrary& library, const std::string& name) -> ParseTreeNodePtr {
        const ParseTreeNodePtr& tree = library.libraryData(name).parseTree;
        // A library without a tree gives a null pointer.
        return tree ? tree->clone() : nullptr;
    };
}

}  // namespace Qor::Kernforge
