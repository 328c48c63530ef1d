// The front-end symbol table: a stack of scope levels, the built-in level at the bottom and the
// innermost scope on top, with scoped lookup and unique symbol ids.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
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

private:
    std::map<std::string, std::shared_ptr<TSymbol>> level_;
    std::set<std::string> functionNames_;
};

class TSymbolTable {
public:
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
    // the innermost level. False when there is no level or the key is taken.
    bool insert(const std::shared_ptr<TSymbol>& symbol);
    // Innermost level first. `builtIn` tells whether the search ended at level 0, `sameScope`
    // whether it ended at the innermost level.
    std::shared_ptr<TSymbol> find(const std::string& name, bool* builtIn = nullptr,
                                  bool* sameScope = nullptr) const;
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
    std::vector<std::shared_ptr<TSymbolTableLevel>> levels_;
    int32_t uniqueId_ = 0;
};

// "parameter" for kind 1, "global dependent variable" otherwise.
const char* globalKindWord(int32_t kind);

}  // namespace Qor::Kernforge
