// Entries of the front-end symbol tables: the symbol base and variables. Functions derive from
// TSymbol too (Function.h).
#pragma once

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "framework/kernforge/common/ConstUnion.h"
#include "framework/kernforge/common/TType.h"
#include "framework/kernforge/parser/ParserMetadataEntry.h"
#include "framework/kernforge/parser/SourceLocation.h"

namespace Qor::Kernforge {

class ParseTreeTyped;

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
    // Renames the symbol (a call record retried under its library-qualified name).
    void setName(std::string name) { name_ = std::move(name); }
    int32_t getUniqueId() const { return id_; }
    void setUniqueId(int32_t id) { id_ = id; }

private:
    std::string name_;
    int32_t id_ = 0;
};

class TVariable : public TSymbol {
public:
    // The type is copied; constant value, array followers and metadata start empty. The flag
    // marks a variable that names a user-defined type (the scanners then answer a type-name
    // token for it); the grammars pass false.
    static std::shared_ptr<TVariable> create(const std::string& name, const TType& type, uint64_t location,
                                             bool userType = false);
    static std::shared_ptr<TVariable> create(const std::string& name, const TType& type, TSourceLoc loc,
                                             bool userType = false) {
        return create(name, type, toLocation64(loc), userType);
    }

    TVariable(const std::string& name, const TType& type, uint64_t location, bool userType = false)
        : TSymbol(name), type_(type), location_(location), userType_(userType) {}

    bool isVariable() const override { return true; }
    // "name: qualifier basic[0] (line)\n".
    void dump(std::ostream& os) const override;
    std::shared_ptr<TSymbol> clone() const override;

    TType& getType() { return type_; }
    const TType& getType() const { return type_; }
    uint64_t location() const { return location_; }
    int32_t line() const { return int32_t(location_ >> 32); }

    bool isUserType() const { return userType_; }

    // Present only for a constant whose value is known.
    const ConstUnionArrayPtr& constantValue() const { return constant_; }
    void setConstantValue(ConstUnionArrayPtr value) { constant_ = std::move(value); }
    // The value array, made first (object size of the type, no values set) when there is none.
    const ConstUnionArrayPtr& constantValues();
    // Shares the given value array (a const initialised from a folded constant).
    void setConstantValues(ConstUnionArrayPtr value) { constant_ = std::move(value); }

    // The nodes whose types follow this array variable's size: the symbol nodes it was indexed
    // through with a constant while it had no declared size. The variable holds them, so their
    // types stay valid for as long as it may write to them.
    const std::vector<std::shared_ptr<ParseTreeTyped>>& arrayFollowers() const { return arrayFollowers_; }
    // Adds the node once.
    void addArrayFollower(const std::shared_ptr<ParseTreeTyped>& node);

    ParserMetadataEntries metadata() const { return metadata_; }
    void appendMetadata(const ParserMetadataEntries& entries) {
        metadata_.insert(metadata_.end(), entries.begin(), entries.end());
    }

private:
    TType type_;
    uint64_t location_ = 0;
    bool userType_ = false;
    ConstUnionArrayPtr constant_;
    std::vector<std::shared_ptr<ParseTreeTyped>> arrayFollowers_;
    ParserMetadataEntries metadata_;
};

}  // namespace Qor::Kernforge
