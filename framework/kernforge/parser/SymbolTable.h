// The front-end symbol table: a stack of scope levels, the built-in level at the bottom and the
// innermost scope on top, with scoped lookup and unique symbol ids.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "framework/kernforge/parser/Symbol.h"

namespace Qor::Kernforge {

class TSymbolTableLevel {
public:
    static std::shared_ptr<TSymbolTableLevel> create();

    // Enters the symbol under getName() unless the key is present; a function's plain name
    // joins the function-name set either way. True when entered.
    bool insert(const std::shared_ptr<TSymbol>& symbol);
    std::shared_ptr<TSymbol> find(const std::string& name) const;
    bool hasFunctionName(const std::string& name) const { return functionNames_.count(name) != 0; }
    // Gives every function of that plain name the operator code.
    void relateToOperator(const std::string& name, int32_t op);
    // A new level holding a clone of every symbol.
    std::shared_ptr<TSymbolTableLevel> clone() const;
    std::vector<std::shared_ptr<TSymbol>> symbols() const;
    std::size_t size() const { return level_.size(); }

    // A library as the imports know it: its name and its place in the compile order (a
    // library imports only libraries compiled before it).
    struct Library {
        std::string name;
        std::size_t order = 0;
    };
    // The libraries imported at this level, in order (each once).
    void addImport(const Library& library);

private:
    friend class TSymbolTable;

    std::map<std::string, std::shared_ptr<TSymbol>> level_;
    std::set<std::string> functionNames_;
    std::vector<Library> imports_;
    // The libraries reachable through the imports, found so far, and those found whose own
    // imports are still to be followed, latest in compile order on top: a library compiled
    // before another can never lead to it, so the search for one stops below its place.
    std::unordered_map<std::string, std::size_t> reached_;
    std::vector<std::pair<std::size_t, std::string>> unexpanded_;  // a heap
    // Every reachable library in the order its symbols come into scope (see TSymbolTable),
    // made the first time a name is declared by more than one of them.
    std::unordered_map<std::string, std::size_t> scopeOrder_;
};

class TSymbolTable {
public:
    // What the table asks the function library about imported libraries: the libraries whose
    // own symbols hold a key (with that symbol, in compile order), and the libraries a library
    // imports.
    struct ImportedSymbol {
        TSymbolTableLevel::Library library;
        std::shared_ptr<TSymbol> symbol;
    };
    struct ImportLookup {
        std::function<std::vector<ImportedSymbol>(const std::string& key)> declarers;
        std::function<std::vector<TSymbolTableLevel::Library>(const std::string& library)> importsOf;
    };

    TSymbolTable() = default;
    // Shares the source's first (built-in) level only and copies the counter.
    TSymbolTable(const TSymbolTable& other);
    // Shares all of the source's levels; the counter is copied separately (setUniqueIdCounter).
    TSymbolTable& operator=(const TSymbolTable& other);
    // A table holding a clone of every level, with the same counter.
    TSymbolTable deepCopy() const;

    void push() { levels_.push_back(TSymbolTableLevel::create()); }
    // Does nothing on an empty table.
    void pop() {
        if (!levels_.empty()) levels_.pop_back();
    }
    // Numbers the symbol with the next id (also when the level refuses it) and enters it into
    // the innermost level. False when there is no level or the key is taken (also by a symbol
    // the level's imports bring).
    bool insert(const std::shared_ptr<TSymbol>& symbol);
    // Innermost level first. `builtIn` tells whether the search ended at level 0, `sameScope`
    // whether it ended at the innermost level.
    //
    // A level with imports holds, besides its own symbols, those of the imported libraries and
    // of every library they import in turn, as if each library's symbol list had been entered
    // there in import order, a library's imports before its own symbols (the first of a key
    // wins). They are not entered at the import: a name the level lacks is looked up among the
    // libraries that declare it, and the first of those that the imports reach is entered then,
    // with the next id. So each library's symbols are entered once, by its own compile, and a
    // chain or lattice of libraries importing one another costs each compile only what it
    // uses.
    std::shared_ptr<TSymbol> find(const std::string& name, bool* builtIn = nullptr,
                                  bool* sameScope = nullptr) const;
    // Imports the library at the innermost level (nothing on an empty table); the lookup must be
    // set for the import to bring anything.
    void importLibrary(const TSymbolTableLevel::Library& library);
    void setImportLookup(ImportLookup lookup) { importLookup_ = std::move(lookup); }
    bool isFunctionName(const std::string& name) const;
    // Relates the built-in level's functions of that name to an operator.
    void relateToOperator(const std::string& name, int32_t op);

    // The symbols of the innermost level (none for an empty table).
    std::vector<std::shared_ptr<TSymbol>> innermostLevelSymbols() const;
    // The symbols of every level from the third one inwards, level by level: what user code
    // declared below its global scope (the built-in and the global levels are left out).
    std::vector<std::shared_ptr<TSymbol>> symbolsBelowGlobalScope() const;

    std::size_t levelCount() const { return levels_.size(); }
    const std::shared_ptr<TSymbolTableLevel>& level(std::size_t i) const { return levels_.at(i); }
    int32_t uniqueIdCounter() const { return uniqueId_; }
    void setUniqueIdCounter(int32_t v) { uniqueId_ = v; }

private:
    // The imported symbol of the key at the level, entered there; empty when none is in scope.
    std::shared_ptr<TSymbol> findImported(TSymbolTableLevel& level, const std::string& key) const;

    std::vector<std::shared_ptr<TSymbolTableLevel>> levels_;
    // Also counted by the look-ups that enter an imported symbol.
    mutable int32_t uniqueId_ = 0;
    ImportLookup importLookup_;
};

// "parameter" for kind 1, "global dependent variable" otherwise.
const char* globalKindWord(int32_t kind);

}  // namespace Qor::Kernforge
