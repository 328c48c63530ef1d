// Entries of the front-end symbol tables: the symbol base and variables. Functions derive from
// TSymbol too (with the function checks).
#pragma once

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>

#include "framework/kernforge/common/ConstUnion.h"
#include "framework/kernforge/common/TType.h"
#include "framework/kernforge/parser/ParserMetadataEntry.h"

namespace Qor::Kernforge {

class TSymbol {
public:
    explicit TSymbol(std::string name) : name_(std::move(name)) {}
    TSymbol(const TSymbol&) = default;
    TSymbol& operator=(const TSymbol&) = default;
    virtual ~TSymbol() = default;

    // The key of the symbol in a level; a function answers its name and mangled signature.
    virtual std::string getName() const { return name_; }
    virtual bool isFunction() const { return false; }
    virtual bool isVariable() const { return false; }
    virtual void dump(std::ostream& os) const = 0;
    virtual std::shared_ptr<TSymbol> clone() const = 0;
    // Ties a built-in function to a parse-tree operator; only functions hold an operator code.
    virtual void relateToOperator(int32_t /*op*/) {}

    // The declared name as written (for a function without its signature).
    const std::string& plainName() const { return name_; }
    int32_t getUniqueId() const { return id_; }
    void setUniqueId(int32_t id) { id_ = id; }

private:
    std::string name_;
    int32_t id_ = 0;
};

class TVariable : public TSymbol {
public:
    // The type is copied; constant value, array-information head and metadata start empty.
    static std::shared_ptr<TVariable> create(const std::string& name, const TType& type, uint64_t location);

    TVariable(const std::string& name, const TType& type, uint64_t location)
        : TSymbol(name), type_(type), location_(location) {}

    bool isVariable() const override { return true; }
    // "name: qualifier basic[0] (line)\n".
    void dump(std::ostream& os) const override;
    std::shared_ptr<TSymbol> clone() const override;

    TType& getType() { return type_; }
    const TType& getType() const { return type_; }
    uint64_t location() const { return location_; }
    int32_t line() const { return int32_t(location_ >> 32); }

    // Present only for a constant whose value is known.
    const ConstUnionArrayPtr& constantValue() const { return constant_; }
    void setConstantValue(ConstUnionArrayPtr value) { constant_ = std::move(value); }
    TType* arrayInformationHead() const { return arrayInformationHead_; }
    void setArrayInformationHead(TType* t) { arrayInformationHead_ = t; }

    ParserMetadataEntries metadata() const { return metadata_; }
    void appendMetadata(const ParserMetadataEntries& entries) {
        metadata_.insert(metadata_.end(), entries.begin(), entries.end());
    }

private:
    TType type_;
    uint64_t location_ = 0;
    ConstUnionArrayPtr constant_;
    TType* arrayInformationHead_ = nullptr;
    ParserMetadataEntries metadata_;
};

}  // namespace Qor::Kernforge
