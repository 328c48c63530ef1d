// The SSA phi function: defined at the start of a basic block, it takes for each predecessor
// the value that arrives along that edge.
#pragma once

#include <memory>

#include "framework/kernforge/qorir/PhiEdge.h"
#include "framework/kernforge/qorir/Value.h"

namespace Qor::Kernforge::ir {

class PhiFunction : public Value {
public:
    using Edges = QorVector<std::shared_ptr<PhiEdge>>;

    // Registered in the block's function; not placed in the block (the caller does that).
    // Refuses a missing or void type ("Type of a phi function must be defined and must be
    // non-NULL").
    static std::shared_ptr<PhiFunction> create(const Identifier& id, std::shared_ptr<Type> type,
                                               const std::shared_ptr<BasicBlock>& block);
    // Named from the base name in the function's scope, neither versioned nor unique.
    static std::shared_ptr<PhiFunction> create(const QorString& baseName, std::shared_ptr<Type> type,
                                               const std::shared_ptr<BasicBlock>& block);

    PhiFunction(const PhiFunction&) = default;
    PhiFunction& operator=(const PhiFunction&) = default;
    ~PhiFunction() override = default;

    // "pNewEdge" for an empty edge.
    void addEdge(const std::shared_ptr<PhiEdge>& pNewEdge);
    const Edges& edges() const { return edges_; }

    // Records the phi function as a user of each edge's source, once per edge.
    void calculateUses() override;
    // Passes the swap to each edge, then redirects its own use list.
    void swapReferencedValue(std::shared_ptr<Value> oldValue, std::shared_ptr<Value> newValue) override;
    // The phi line.
    void serialize(std::ostream& os, std::shared_ptr<SerializationContext> context) const override;
    int32_t binaryClassId() const override;

protected:
    friend class IRParser;
    PhiFunction(const Identifier& id, std::shared_ptr<Type> type, const std::shared_ptr<Module>& module);
    // Identifier, type object, then the edges as a list.
    void persistToObjectGraphWriterAux(ObjectGraphWriter& writer) const override;

private:
    Edges edges_;
};

}  // namespace Qor::Kernforge::ir
