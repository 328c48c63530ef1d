/*
 * Resolves names through a stack of shared scope levels, and brings in symbols of imported
 * libraries only when a lookup or an insertion needs them. A search runs from the innermost level
 * outwards; at a level with imports, a miss goes on to findImported, which enters its result into
 * that level so that the next search hits directly. The search state for imports lives in the
 * level and survives between calls until another import resets it. Tables that share a level
 * therefore also share the symbols entered this way.
 */
#include "framework/kernforge/parser/SymbolTable.h"

#include <algorithm>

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
    // Function keys carry the signature, so overloads of one name sit under different keys and the
    // whole level is scanned by plain name.
    for (auto& [key, symbol] : level_)
        if (symbol->isFunction() && symbol->plainName() == name) symbol->relateToOperator(op);
}

std::shared_ptr<TSymbolTableLevel> TSymbolTableLevel::clone() const {
    auto copy = create();
    // Inserting the clones one by one also rebuilds the function-name set. Of the import data only
    // the list itself is copied below; the search state starts empty and grows again on demand.
    for (const auto& [key, symbol] : level_) copy->insert(symbol->clone());
    copy->imports_ = imports_;
    return copy;
}

std::vector<std::shared_ptr<TSymbol>> TSymbolTableLevel::symbols() const {
    std::vector<std::shared_ptr<TSymbol>> out;
    out.reserve(level_.size());
    for (const auto& [key, symbol] : level_) out.push_back(symbol);
    return out;
}

// Resetting the search state matters because findImported seeds itself from the imports only while
// reached_ is empty: left filled, it would never see the new library. Symbols already entered into
// the level stay there.
void TSymbolTableLevel::addImport(const Library& library) {
    for (const Library& known : imports_)
        if (known.name == library.name) return;
    imports_.push_back(library);
    // What is reachable is found again from the imports.
    reached_.clear();
    unexpanded_.clear();
    scopeOrder_.clear();
}

TSymbolTable::TSymbolTable(const TSymbolTable& other) : uniqueId_(other.uniqueId_) {
    if (!other.levels_.empty()) levels_.push_back(other.levels_.front());
}

// The level pointers are copied, so a symbol inserted through one table shows up in the other,
// while a later push or pop changes only the table it is called on.
TSymbolTable& TSymbolTable::operator=(const TSymbolTable& other) {
    levels_ = other.levels_;
    importLookup_ = other.importLookup_;
    return *this;
}

TSymbolTable TSymbolTable::deepCopy() const {
    TSymbolTable copy;
    for (const auto& level : levels_) copy.levels_.push_back(level->clone());
    copy.uniqueId_ = uniqueId_;
    copy.importLookup_ = importLookup_;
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

void TSymbolTable::importLibrary(const TSymbolTableLevel::Library& library) {
    if (!levels_.empty()) levels_.back()->addImport(library);
}

std::shared_ptr<TSymbol> TSymbolTable::findImported(TSymbolTableLevel& level, const std::string& key) const {
    if (level.imports_.empty() || !importLookup_.declarers || !importLookup_.importsOf) return nullptr;
    // Asking for declarers first means that a name no library declares ends here, without
    // following a single import.
    const std::vector<ImportedSymbol> declarers = importLookup_.declarers(key);
    if (declarers.empty()) return nullptr;
    using Library = TSymbolTableLevel::Library;
    // Queues a library the first time it is met; a library reached by several paths is expanded
    // once.
    const auto reach = [&level](const Library& library) {
        if (!level.reached_.emplace(library.name, library.order).second) return;
        level.unexpanded_.emplace_back(library.order, library.name);
        std::push_heap(level.unexpanded_.begin(), level.unexpanded_.end());
    };
    if (level.reached_.empty())
        for (const Library& library : level.imports_) reach(library);
    // Whether the imports reach the library: the libraries found are followed, latest first,
    // only as long as one compiled no earlier than it is left.
    const auto reaches = [&](const Library& library) {
        // Example: the level imports A (order 5), which imports B (3) and C (1). Asked for B, the
        // loop expands A and stops, as B is now reached. Asked next for D (4), it finds B on top
        // with 3 < 4 and answers no without expanding B or C.
        while (level.reached_.count(library.name) == 0 && !level.unexpanded_.empty() &&
               level.unexpanded_.front().first >= library.order) {
            std::pop_heap(level.unexpanded_.begin(), level.unexpanded_.end());
            const std::string next = std::move(level.unexpanded_.back().second);
            level.unexpanded_.pop_back();
            for (const Library& imported : importLookup_.importsOf(next)) reach(imported);
        }
        return level.reached_.count(library.name) != 0;
    };
    std::vector<const ImportedSymbol*> found;
    for (const ImportedSymbol& d : declarers)
        if (reaches(d.library)) found.push_back(&d);
    if (found.empty()) return nullptr;
    const ImportedSymbol* chosen = found.front();
    if (found.size() > 1) {
        // More than one library in reach declares the key: the first in scope order wins, a
        // library's imports coming before its own symbols, left to right, each library at its
        // first place. That order is made once for the level, from everything in reach.
        if (level.scopeOrder_.empty()) {
            struct Open {
                std::string library;
                std::vector<Library> imports;
                std::size_t next = 0;
            };
            // A depth-first walk with its own stack, numbering a library once its imports are
            // done. If the level imports A then B, and A imports C, the order is C 0, A 1, B 2, so
            // a key declared by both A and C resolves to C.
            std::unordered_map<std::string, bool> started;
            for (const Library& top : level.imports_) {
                if (started[top.name]) continue;
                started[top.name] = true;
                std::vector<Open> open{{top.name, importLookup_.importsOf(top.name)}};
                while (!open.empty()) {
                    Open& o = open.back();
                    if (o.next < o.imports.size()) {
                        const std::string child = o.imports[o.next++].name;
                        if (started[child]) continue;
                        started[child] = true;
                        // This push may move the elements of the stack, so `o` must not be used
                        // after it; the child's name was copied and `next` advanced beforehand.
                        open.push_back({child, importLookup_.importsOf(child)});
                        continue;
                    }
                    level.scopeOrder_.emplace(o.library, level.scopeOrder_.size());
                    open.pop_back();
                }
            }
        }
        for (const ImportedSymbol* d : found)
            if (level.scopeOrder_.at(d->library.name) < level.scopeOrder_.at(chosen->library.name)) chosen = d;
    }
    // Entered like an import's insert: numbered anew for this compile.
    chosen->symbol->setUniqueId(++uniqueId_);
    level.insert(chosen->symbol);
    return chosen->symbol;
}

bool TSymbolTable::insert(const std::shared_ptr<TSymbol>& symbol) {
    symbol->setUniqueId(++uniqueId_);
    if (levels_.empty()) return false;
    // The new symbol already has its id here. With the counter at 7 it takes 8, an imported symbol
    // of the same key entered now takes 9, and the insertion then returns false.
    TSymbolTableLevel& level = *levels_.back();
    // A key an import brings is taken as if the import had entered it.
    if (!level.imports_.empty() && !level.find(symbol->getName())) findImported(level, symbol->getName());
    return level.insert(symbol);
}

std::shared_ptr<TSymbol> TSymbolTable::find(const std::string& name, bool* builtIn, bool* sameScope) const {
    if (levels_.empty()) {
        if (builtIn) *builtIn = true;
        if (sameScope) *sameScope = false;
        return nullptr;
    }
    std::size_t i = levels_.size() - 1;
    std::shared_ptr<TSymbol> found;
    // A failed search also ends at level 0 and so reports `builtIn` as true; the flags tell
    // something about a symbol only when the result is not null.
    for (;;) {
        found = levels_[i]->find(name);
        if (!found && !levels_[i]->imports_.empty()) found = findImported(*levels_[i], name);
        if (found || i == 0) break;
        --i;
    }
    if (builtIn) *builtIn = (i == 0);
    if (sameScope) *sameScope = (i == levels_.size() - 1);
    return found;
}

// Consults only names already entered and does not search the imports.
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
