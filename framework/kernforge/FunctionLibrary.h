// Compiled function libraries: each a named kernel-language text of functions with the libraries
// it imports, its global symbols (what an importing text brings into scope), its parse tree and
// its analysis. LibraryFrontEndCompiler fills one in compile order; afterwards it is read-only
// and the kernel front ends resolve "import" statements against it.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "framework/kernforge/parse_tree/ParseTreeNode.h"
#include "framework/kernforge/parser/ErrorWarningInfo.h"
#include "framework/kernforge/parser/SymbolTable.h"

namespace Qor::Kernforge {

class KernelData;
class LibraryFrontEndCompiler;
class TSymbol;
struct CompileDriverServices;

class FunctionLibrary {
public:
    struct LibraryData {
        std::string name;
        // The symbols the library declares itself; an import brings these and, through the
        // imports, those of the libraries it imports.
        std::vector<std::shared_ptr<TSymbol>> symbols;
        ParseTreeNodePtr parseTree;
        std::vector<std::string> imports;
        std::shared_ptr<KernelData> kernelData;
    };

    FunctionLibrary();
    ~FunctionLibrary();

    int nLibraries() const { return int(libraries_.size()); }
    bool hasLibrary(const std::string& name) const;
    // The first library of that name in compile order; InternalException "i != libraries_.end()"
    // (source "FunctionLibrary") when there is none.
    const LibraryData& libraryData(const std::string& name) const;
    // Every library record, in the order the libraries were compiled.
    const std::vector<LibraryData>& libraries() const { return libraries_; }
    // The libraries that declare the key themselves, with their symbol, in compile order.
    std::vector<TSymbolTable::ImportedSymbol> declarers(const std::string& key) const;
    // The place of the first library of the name in the compile order (nLibraries() for none),
    // and the libraries it imports with theirs (none for an unknown name).
    std::size_t order(const std::string& name) const;
    std::vector<TSymbolTableLevel::Library> importsWithOrder(const std::string& name) const;
    std::vector<ErrorWarningInfo> errorsAndWarnings() const { return diagnostics_; }
    // The parse-tree dumps of every library, in the order they were added.
    std::string parseTreeAsString() const { return parseTreeText_; }

private:
    friend class LibraryFrontEndCompiler;

    void addLibrary(const std::string& name, const ParseTreeNodePtr& parseTree,
                    const std::vector<std::shared_ptr<TSymbol>>& symbols, const std::vector<std::string>& imports,
                    const std::vector<ErrorWarningInfo>& diagnostics, const std::shared_ptr<KernelData>& kernelData);
    void addErrorsAndWarnings(const std::vector<ErrorWarningInfo>& diagnostics);

    std::vector<ErrorWarningInfo> diagnostics_;
    std::string parseTreeText_;
    std::vector<LibraryData> libraries_;
    // Look-ups without scans: the first library of each name, the libraries declaring each
    // symbol key, and every symbol some library declares.
    std::unordered_map<std::string, std::size_t> byName_;
    std::unordered_map<std::string, std::vector<TSymbolTable::ImportedSymbol>> declaring_;
    std::unordered_set<const TSymbol*> declared_;
};

// Gives the compile driver the library look-ups an "import" needs: whether a library exists,
// its symbols, its imports and its tree. The tree handed out is a deep copy, so a kernel's
// passes that rewrite their trees in place never reach the library or another kernel.
void addFunctionLibraryServices(CompileDriverServices& services);

}  // namespace Qor::Kernforge
