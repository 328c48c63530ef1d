// Descriptions of node types (name, namespace, vendor, optional version, description and client
// id), their order, and the factories that create nodes of a described type.
#pragma once

#include <cstdint>
#include <iosfwd>

#include "outside/qor_core/Memory.h"

namespace Qor::Tidewire {

class Node;

class MetaDataBase {
public:
    MetaDataBase(const QorString& name, const QorString& nameSpace, const QorString& vendor, uint32_t version);
    // No version: version reads as 0.
    MetaDataBase(const QorString& name, const QorString& nameSpace, const QorString& vendor);
    virtual ~MetaDataBase();
    MetaDataBase(const MetaDataBase&) = default;
    MetaDataBase& operator=(const MetaDataBase&) = default;

    const QorString& name() const { return name_; }
    const QorString& nameSpace() const { return nameSpace_; }
    const QorString& vendor() const { return vendor_; }
    uint32_t version() const { return hasVersion_ ? version_ : 0; }
    bool hasVersion() const { return hasVersion_; }

private:
    QorString name_;
    QorString nameSpace_;
    QorString vendor_;
    uint32_t version_;
    bool hasVersion_;
};

class NodeMetaData : public MetaDataBase {
public:
    NodeMetaData(const QorString& name, const QorString& nameSpace, const QorString& vendor, uint32_t version,
                 const QorString& description, const QorString& clientID);
    // No version, empty description and client id.
    NodeMetaData(const QorString& name, const QorString& nameSpace, const QorString& vendor);
    ~NodeMetaData() override;
    NodeMetaData(const NodeMetaData&) = default;
    NodeMetaData& operator=(const NodeMetaData&) = default;

    const QorString& description() const { return description_; }
    const QorString& clientID() const { return clientID_; }

private:
    QorString description_;
    QorString clientID_;
};

// "name(<name>) namespace(<ns>) vendor(<vendor>) [version(<n>) ]description(<text>) clientID(<id>)".
std::ostream& operator<<(std::ostream& os, const NodeMetaData& metaData);

// Orders descriptions by vendor, then namespace, then name (by character code, a prefix
// first), then version (no version counts as 0). Description and client id take no part.
struct NodeMetaDataSorter {
    bool operator()(const MetaDataBase& a, const MetaDataBase& b) const;
    bool operator()(const MetaDataBase* a, const MetaDataBase* b) const { return (*this)(*a, *b); }
};

// Handed unchanged from the caller of a create operation to the factory, which decides what to
// build for it: the framework's callers ask for a CPU node (0) or a GPU node (1).
enum NodeTargetType : int32_t { eNodeTargetCPU = 0, eNodeTargetGPU = 1 };

class NodeFactory {
public:
    virtual ~NodeFactory();
    // A new node owned by the caller, or null.
    virtual Node* create(NodeTargetType target) = 0;
};

class CreateNodeFunctionNodeFactory : public NodeFactory {
public:
    using CreateNodeFunction = Node* (*)(NodeTargetType target);
    explicit CreateNodeFunctionNodeFactory(CreateNodeFunction function) : function_(function) {}
    CreateNodeFunctionNodeFactory(const CreateNodeFunctionNodeFactory&) = default;
    CreateNodeFunctionNodeFactory& operator=(const CreateNodeFunctionNodeFactory&) = default;
    Node* create(NodeTargetType target) override { return function_(target); }

private:
    CreateNodeFunction function_;
};

}  // namespace Qor::Tidewire
