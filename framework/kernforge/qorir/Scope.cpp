/*
 * Turns root names into identifiers with the help of two maps: one counts the unique forms given
 * out per root, the other holds the top SSA version per complete name. Both counters start at -1
 * and are raised before use, so the first number handed out is 0.
 */
#include "framework/kernforge/qorir/Scope.h"

#include <string>

#include "framework/kernforge/qorir/Utils.h"
#include "outside/qor_core/Exceptions.h"

namespace Qor::Kernforge::ir {

Scope::Scope(const QorString& scopeName) : name_(scopeName) {
    QOR_CHECK(Utils::isGoodName(scopeName), "Utils::isGoodName(scopeName)");
}

Identifier Scope::generateIdentifier(const QorString& root, bool versioned, bool unique) {
    QorString name = root;
    if (identifiers_.find(root) == identifiers_.end()) {
        identifiers_[root] = -1;
        // A name made unique earlier may already carry versions; they stay, so a version is
        // never handed out twice.
        if (!unique) topVersion_.emplace(root, -1);
    }
    auto location = identifiers_.find(root);
    QOR_CHECK(location != identifiers_.end(), "location != identifiers_.end()");

    if (unique) {
        const int32_t count = ++location->second;
        name += "%";
        // Count 0 appends "A", 9 appends "J", and 10 becomes "BA" from its digits 1 and 0.
        for (char digit : std::to_string(count)) name += static_cast<char>('A' + (digit - '0'));
        // The new name needs its own entry, or the versioned step below would fail; it then gets
        // version 0.
        topVersion_[name] = -1;
    }

    int32_t version = -1;
    if (versioned) {
        auto top = topVersion_.find(name);
        QOR_CHECK(top != topVersion_.end(), "location != topVersion_.end()");
        version = ++top->second;
    }
    return Identifier(name_, name, version);
}

void Scope::clear() {
    topVersion_.clear();
    identifiers_.clear();
}

}  // namespace Qor::Kernforge::ir
