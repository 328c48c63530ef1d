// The entry of the kernel-language front end: the process-wide built-in symbol tables (one per
// language, parsed once from built-in declaration texts) and one compile, which preprocesses
// and parses a source and hands every kernel it found, with its lists and diagnostics, to the
// calling compiler's hook.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "framework/kernforge/parse_tree/ParseTreeDepth.h"
#include "framework/kernforge/parser/ErrorWarningInfo.h"
#include "framework/kernforge/parser/ParseHelper.h"
#include "framework/kernforge/parser/ParserMetadataEntry.h"
#include "framework/kernforge/parser/ShLanguage.h"
#include "framework/kernforge/parser/SymbolTable.h"

namespace Qor::Kernforge {

// Base of the compiler objects a compile reports to.
class TCompiler {
public:
    explicit TCompiler(EShLanguage language) : language_(language) {}
    TCompiler(const TCompiler&) = default;
    TCompiler& operator=(const TCompiler&) = default;
    virtual ~TCompiler() = default;

    // The per-kernel hook. `root` is empty when the kernel has no tree (the hook takes the
    // reference over). True when the kernel was accepted.
    virtual bool compile(const std::string& name, const ParserMetadataEntries& metadata,
                         std::shared_ptr<ParseTreeNode> root, std::vector<std::string>& inputImages,
                         std::vector<std::string>& outputs, std::vector<std::string>& parameters,
                         std::vector<std::string>& dependents,
                         std::vector<std::shared_ptr<TSymbol>>& declaredSymbols,
                         std::vector<std::string>& importedLibraries,
                         std::vector<ErrorWarningInfo>& diagnostics) = 0;
    virtual TCompiler* getAsCompiler() { return this; }
    EShLanguage getLanguage() const { return language_; }

private:
    EShLanguage language_;
};

// The services a compile calls on the generated scanners and parsers, the built-in texts and
// the parse tree. The grammars and the parse-tree library install theirs with
// setCompileDriverServices; until then (and for tests) any of them may be replaced.
struct LanguageFrontEnd {
    // Runs the preprocessor, scanner and parser over the strings (null lengths: each text up
    // to its NUL). 0 when the parse succeeded.
    std::function<int(const char* const* strings, int32_t count, const int32_t* lengths,
                      int32_t inputStringId, ParseHelper& context)>
        parse;
    std::function<void()> resetScanner;
    std::function<void()> releaseScannerBuffer;
};

struct CompileDriverServices {
    // Indexed by EShLanguage 0..5 (4 and 5 use the image grammar).
    std::array<LanguageFrontEnd, 6> languages;
    // Six lists of built-in declaration texts, one per language.
    std::function<std::array<std::vector<std::string>, 6>()> builtInDeclarationTexts;
    // Relates the built-in function names to operator codes in the table's first level.
    std::function<void(EShLanguage, TSymbolTable&)> identifyBuiltIns;
    // A new parse-tree builder for one parse (may be empty).
    std::function<std::shared_ptr<ParseTreeBuilder>()> makeBuilder;

    // Parse-tree operations.
    // A tree nested deeper than the language allows is taken apart without recursion and
    // dropped (the root becomes empty); the answer says what nested too deeply
    // and the kernel line where it did, and is empty for a tree that is kept. Without it no
    // tree is checked.
    std::function<std::optional<NestingTooDeep>(std::shared_ptr<ParseTreeNode>& root)> dropIfNestedTooDeep;
    std::function<bool(std::shared_ptr<ParseTreeNode>& root, EShLanguage)> postProcess;
    std::function<bool(const std::shared_ptr<ParseTreeNode>&)> isSequence;
    std::function<void(const std::shared_ptr<ParseTreeNode>&, const std::string&)> setName;
    // A new sequence aggregate with the node's location and the node as its only child.
    std::function<std::shared_ptr<ParseTreeNode>(const std::shared_ptr<ParseTreeNode>&)> wrapInSequence;
    std::function<std::shared_ptr<ParseTreeNode>(const std::shared_ptr<ParseTreeNode>& first,
                                                 const std::shared_ptr<ParseTreeNode>& second)>
        joinTrees;
    // A library's tree and the names of the libraries it imports (unknown names are an
    // internal error of the function library).
    std::function<std::shared_ptr<ParseTreeNode>(FunctionLibrary&, const std::string&)> libraryTree;
    std::function<std::vector<std::string>(FunctionLibrary&, const std::string&)> libraryImports;
    // Whether the function library holds a library of that name, and which of its libraries
    // declare a symbol key themselves, with the symbol, in compile order (what an "import"
    // statement brings into scope, see TSymbolTable). Without them nothing imports.
    std::function<bool(FunctionLibrary&, const std::string&)> hasLibrary;
    std::function<std::vector<TSymbolTable::ImportedSymbol>(FunctionLibrary&, const std::string& key)> symbolDeclarers;
    // A library's place in the compile order, and the libraries it imports with theirs (empty
    // for an unknown name).
    std::function<std::size_t(FunctionLibrary&, const std::string&)> libraryOrder;
    std::function<std::vector<TSymbolTableLevel::Library>(FunctionLibrary&, const std::string&)> libraryImportOrders;
};

void setCompileDriverServices(CompileDriverServices services);
CompileDriverServices& compileDriverServices();

// The preprocessor's atom table: "!atable" when one exists already / "atable" when none does.
void initializeAtomTable();
void terminateAtomTable();

// Builds the six built-in tables. Failures of the built-in parses are appended to
// `diagnostics`; the result is false when any language failed, true otherwise.
bool initializeBuiltInSymbolTables(std::vector<ErrorWarningInfo>& diagnostics);
bool terminateBuiltInSymbolTables();
bool builtInSymbolTablesExist();
// The built-in table of a language (InternalException when the tables do not exist).
const TSymbolTable& builtInSymbolTable(EShLanguage language);

// The front end's state is process-wide (scanners, preprocessor, parse context, current source
// location): it serves one compile at a time. A compile holds this lock from its start to its
// end. compileKernelSource takes it, and every public entry that compiles text takes it for its
// whole run, so a host may call them from several threads at once. It is recursive: an entry
// runs others inside it (a library's texts, the front end inside a kernel compile).
[[nodiscard]] std::unique_lock<std::recursive_mutex> lockFrontEnd();

// One compile (under lockFrontEnd); true when the parse and every kernel succeeded.
bool compileKernelSource(TCompiler* compiler, const char* const* strings, int32_t count,
                         int32_t inputStringId, std::shared_ptr<FunctionLibrary> library,
                         const std::vector<PredefinedVariable>& predefined, int32_t mode);

// Helpers of the compile, exposed for the parts of the front end that name kernels and link
// their libraries.
void nameKernelRoot(ParseHelper& context, KernelParseData& record);
std::shared_ptr<ParseTreeNode> linkLibraryFunctions(const std::shared_ptr<ParseTreeNode>& root,
                                                    std::vector<std::string> names, FunctionLibrary* library);

}  // namespace Qor::Kernforge
