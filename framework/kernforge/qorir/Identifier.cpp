/*
 * Builds, compares and prints the names of IR values. serialize alone decides the text form:
 * fullName and operator<< call it with no context and so get the scope-qualified name. Equality
 * and ordering rest on the same scope, name and version, so two identifiers are equal exactly when
 * neither sorts before the other.
 */
#include "framework/kernforge/qorir/Identifier.h"

#include <sstream>

#include "framework/kernforge/type/ObjectGraphWriter.h"
#include "framework/kernforge/utils/SerializationContext.h"
#include "outside/qor_core/Exceptions.h"

namespace Qor::Kernforge::ir {

Identifier::Identifier(const QorString& scopeName, const QorString& name, int32_t version)
    : scopeName_(scopeName), name_(name), version_(version) {
    QOR_CHECK(version_ >= -1, "version_ >= -1");
    QOR_CHECK(!name.empty(), "!name.empty()");
}

QorString Identifier::fullName() const {
    std::ostringstream os;
    serialize(os, nullptr);
    const std::string s = os.str();
    return QorString(s.begin(), s.end());
}

void Identifier::serialize(std::ostream& os, const std::shared_ptr<SerializationContext>& context) const {
    if (!scopeName_.empty() && (!context || context->isFlagSet(4))) os << scopeName_ << "::";
    os << name_;
    // Version 0 counts as versioned: x prints as "x-0" with version 0 and as plain "x" with -1.
    if (isVersioned()) os << "-" << version_;
}

void Identifier::persistValueObjectToObjectGraphWriter(ObjectGraphWriter& writer) const {
    writer.writeString(name_);
    writer.writeInt(version_);
}

bool operator==(const Identifier& a, const Identifier& b) {
    return a.isVersioned() == b.isVersioned() && a.scopeName() == b.scopeName() &&
           a.name() == b.name() && a.version() == b.version();
}

bool operator<(const Identifier& a, const Identifier& b) {
    if (a.scopeName() != b.scopeName()) return a.scopeName() < b.scopeName();
    if (a.name() != b.name()) return a.name() < b.name();
    // An unversioned name holds -1, so it sorts before version 0 of the same name.
    return a.version() < b.version();
}

std::ostream& operator<<(std::ostream& os, const Identifier& id) {
    id.serialize(os, nullptr);
    return os;
}

}  // namespace Qor::Kernforge::ir
