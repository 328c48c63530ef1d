/*
 * Describes node types by name, namespace, vendor and an optional version, and defines the order
 * in which they are sorted. The version flag set by the constructors decides whether a lookup is
 * exact or takes the highest version.
 */
#include "framework/tidewire/NodeMetaData.h"

#include <ostream>

namespace Qor::Tidewire {

MetaDataBase::MetaDataBase(const QorString& name, const QorString& nameSpace, const QorString& vendor,
                           uint32_t version)
    : name_(name), nameSpace_(nameSpace), vendor_(vendor), version_(version), hasVersion_(true) {}

// The 0 only fills the field; hasVersion_ tells "no version" from a real version 0.
MetaDataBase::MetaDataBase(const QorString& name, const QorString& nameSpace, const QorString& vendor)
    : name_(name), nameSpace_(nameSpace), vendor_(vendor), version_(0), hasVersion_(false) {}

MetaDataBase::~MetaDataBase() = default;

NodeMetaData::NodeMetaData(const QorString& name, const QorString& nameSpace, const QorString& vendor,
                           uint32_t version, const QorString& description, const QorString& clientID)
    : MetaDataBase(name, nameSpace, vendor, version), description_(description), clientID_(clientID) {}

NodeMetaData::NodeMetaData(const QorString& name, const QorString& nameSpace, const QorString& vendor)
    : MetaDataBase(name, nameSpace, vendor) {}

NodeMetaData::~NodeMetaData() = default;

std::ostream& operator<<(std::ostream& os, const NodeMetaData& metaData) {
    os << "name(" << metaData.name() << ") ";
    os << "namespace(" << metaData.nameSpace() << ") ";
    os << "vendor(" << metaData.vendor() << ") ";
    // Left out when none was given, so the 0 is not printed as a version.
    if (metaData.hasVersion()) os << "version(" << metaData.version() << ") ";
    os << "description(" << metaData.description() << ") ";
    os << "clientID(" << metaData.clientID() << ")";
    return os;
}

bool NodeMetaDataSorter::operator()(const MetaDataBase& a, const MetaDataBase& b) const {
    // Version is compared last, which keeps all versions of a type adjacent;
    // NodeLibrarian::findFactory depends on that. It compares as a number, so 9 sorts before 10.
    if (int c = a.vendor().compare(b.vendor()); c != 0) return c < 0;
    if (int c = a.nameSpace().compare(b.nameSpace()); c != 0) return c < 0;
    if (int c = a.name().compare(b.name()); c != 0) return c < 0;
    return a.version() < b.version();
}

NodeFactory::~NodeFactory() = default;

}  // namespace Qor::Tidewire
