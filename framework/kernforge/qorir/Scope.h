// Hands out the identifiers of one module or function: the scope's name, a unique form of a root
// name when asked ("t%A", "t%B", ... "t%BA"), and the next SSA version of a name.
#pragma once

#include <cstdint>

#include "framework/kernforge/qorir/Identifier.h"
#include "outside/qor_core/Memory.h"

namespace Qor::Kernforge::ir {

class Scope {
public:
    // An unnamed scope.
    Scope() = default;
    // A named scope; the name must not be empty ("Utils::isGoodName(scopeName)").
    explicit Scope(const QorString& scopeName);
    Scope(const Scope&) = default;
    Scope& operator=(const Scope&) = default;

    const QorString& name() const { return name_; }

    // A root seen for the first time is entered with counter -1 and, unless `unique`, with top
    // version -1. `unique` raises the root's counter and names the identifier root + "%" + the
    // counter's decimal digits written as the letters A to J. `versioned` raises the name's top
    // version and uses it ("location != topVersion_.end()" when the name has none); otherwise
    // the version is -1.
    Identifier generateIdentifier(const QorString& root, bool versioned, bool unique);

    void clear();

private:
    QorString name_;
    QorMap<QorString, int32_t> topVersion_;
    QorMap<QorString, int32_t> identifiers_;
};

}  // namespace Qor::Kernforge::ir
