// The name of an IR value: the scope that made it, the name within the scope and an SSA version
// (-1 for an unversioned name). A small value object: copied, compared and ordered, never
// shared. Identifiers are minted by scopes and by a few friends; everyone else copies them.
#pragma once

#include <cstdint>
#include <memory>
#include <ostream>

#include "outside/qor_core/Memory.h"

namespace Qor::Kernforge {
class ObjectGraphWriter;
class SerializationContext;
class FrontEndToIRConverter;
}  // namespace Qor::Kernforge

namespace Qor::Kernforge::ir {

class AssignmentPathReduction;
class DeadValue;
class IRParser;
class Scope;
struct IRTestAccess;

class Identifier {
public:
    Identifier(const Identifier&) = default;
    Identifier& operator=(const Identifier&) = default;
    ~Identifier() = default;

    const QorString& scopeName() const { return scopeName_; }
    const QorString& name() const { return name_; }
    int32_t version() const { return version_; }
    bool isVersioned() const { return version_ >= 0; }

    // The identifier as written without a context: always scope-qualified ("f::x-2").
    QorString fullName() const;
    // Writes the scope and "::" only when there is a scope name and either no context or one
    // with flag 4 set; then the name; then "-" and the version when versioned.
    void serialize(std::ostream& os, const std::shared_ptr<SerializationContext>& context) const;
    // Name, then version; the scope is not written.
    void persistValueObjectToObjectGraphWriter(ObjectGraphWriter& writer) const;

private:
    friend class Scope;
    friend class IRParser;
    friend class DeadValue;
    friend class AssignmentPathReduction;
    friend class ::Qor::Kernforge::FrontEndToIRConverter;
    friend struct IRTestAccess;

    // Empty scope and name, version 0: a placeholder its holder assigns before use.
    Identifier() = default;
    // Refuses a version below -1 ("version_ >= -1"), then an empty name ("!name.empty()").
    Identifier(const QorString& scopeName, const QorString& name, int32_t version);

    QorString scopeName_;
    QorString name_;
    int32_t version_ = 0;
};

// Versioned-ness, scope, name and version must all agree.
bool operator==(const Identifier& a, const Identifier& b);
inline bool operator!=(const Identifier& a, const Identifier& b) { return !(a == b); }
// Scope, then name, then version.
bool operator<(const Identifier& a, const Identifier& b);
// serialize with no context.
std::ostream& operator<<(std::ostream& os, const Identifier& id);

}  // namespace Qor::Kernforge::ir
