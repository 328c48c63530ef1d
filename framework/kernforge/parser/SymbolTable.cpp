#include "framework/kernforge/parser/SymbolTable.h"

#include "outside/qor_core/Memory.h"

namespace Qor::Kernforge {

std::shared_ptr<TSymbolTableLevel> TSymbolTableLevel::create() {
    return std::shared_ptr<TSymbolTableLevel>(QOR_NEW TSymbolTableLevel(), QorDeleter(),
                                              QorAllocator<TSymbolTableLevel>());
}

bool TSymbolTableLevel::insert(const std::shared_ptr<TSymbol>& symbol) {
    const bool inserted = level_.emplace(symbol->getName(), symbol).second;
    if (symbol->isFunction()) functionNames_.insert(symbol->plainName());
    return inserted;
}

std::shared_ptr<TSymbol> TSymbolTableLevel::find(const std::string& name) const {
    const auto it = level_.find(name);
    return it == level_.end() ? nullptr : it->second;
}

void TSymbolTableLevel::relateToOperator(const std::string& name, int32_t op) {
    for (auto& [key, symbol] : level_)
        if (symbol->isFunction() && symbol->plainName() == name) symbol->relateToOperator(op);
}

std::shared_ptr<TSymbolTableLevel> TSymbolTableLevel::clone() const {
    auto copy = create();
    for (const auto& [key, symbol] : level_) copy->insert(symbol->clone());
    return copy;
}

std::vector<std::shared_ptr<TSymbol>> TSymbolTableLevel::symbols() const {
    std::vector<std::shared_ptr<TSymbol>> out;
    out.reserve(level_.size());
    for (const auto& [key, symbol] : level_) out.push_back(symbol);
    return out;
}

TSymbolTable::TSymbolTable(const TSymbolTable& other) : uniqueId_(other.uniqueId_) {
    if (!other.levels_.empty()) levels_.push_back(other.levels_.front());
}

TSymbolTable& TSymbolTable::operator=(const TSymbolTable& other) {
    levels_ = other.levels_;
    return *this;
}

TSymbolTable TSymbolTable::deepCopy() const {
    TSymbolTable copy;
    for (const auto& level : levels_) copy.levels_.push_back(level->clone());
    copy.uniqueId_ = uniqueId_;
    return copy;
}

std::vector<std::shared_ptr<TSymbol>> TSymbolTable::innermostLevelSymbols() const {
    if (levels_.empty()) return {};
    return levels_.back()->symbols();
}

std::vector<std::shared_ptr<TSymbol>> TSymbolTable::symbolsBelowGlobalScope() const {
    std::vector<std::shared_ptr<TSymbol>> out;
    for (std::size_t i = 2; i < levels_.size(); ++i) {
        const auto level = levels_[i]->symbols();
        out.insert(out.end(), level.begin(), level.end());
    }
    return out;
}

bool TSymbolTable::insert(const std::shared_ptr<TSymbol>& symbol) {
    symbol->setUniqueId(++uniqueId_);
    if (levels_.empty()) return false;
    return levels_.back()->insert(symbol);
}

std::shared_ptr<TSymbol> TSymbolTable::find(const std::string& name, bool* builtIn, bool* sameScope) const {
    if (levels_.empty()) {
        if (builtIn) *builtIn = true;
        if (sameScope) *sameScope = false;
        return nullptr;
    }
    std::size_t i = levels_.size() - 1;
    std::shared_ptr<TSymbol> found;
    for (;;) {
        found = levels_[i]->find(name);
        if (found || i == 0) break;
        --i;
    }
    if (builtIn) *builtIn = (i == 0);
    if (sameScope) *sameScope = (i == levels_.size() - 1);
    return found;
}

bool TSymbolTable::isFunctionName(const std::string& name) const {
    for (auto it = levels_.rbegin(); it != levels_.rend(); ++it)
        if ((*it)->hasFunctionName(name)) return true;
    return false;
}

void TSymbolTable::relateToOperator(const std::string& name, int32_t op) {
    if (!levels_.empty()) levels_.front()->relateToOperator(name, op);
}

const char* globalKindWord(int32_t kind) { return kind == 1 ? "parameter" : "global dependent variable"; }

}  // namespace Qor::Kernforge
