// One incoming edge of a phi function: the value that reaches it along one path and the
// predecessor block at the end of that path. The edge holds both weakly. An edge made from a
// block's name knows only that name until a block is bound.
#pragma once

#include <memory>

#include "framework/kernforge/qorir/Value.h"

namespace Qor::Kernforge::ir {

class BasicBlock;
struct IRTestAccess;

class PhiEdge : public Value {
public:
    // Refuses an empty value, block or function ("pSourceValue && pSourceBlock && pContainingFunction").
    static std::shared_ptr<PhiEdge> create(const std::shared_ptr<Value>& pSourceValue,
                                           const std::shared_ptr<BasicBlock>& pSourceBlock,
                                           const std::shared_ptr<Function>& pContainingFunction);
    // Refuses an empty value or function ("pSourceValue && pContainingFunction"), then an empty
    // name ("blockReference != QorString()").
    static std::shared_ptr<PhiEdge> create(const std::shared_ptr<Value>& pSourceValue, const QorString& blockReference,
                                           const std::shared_ptr<Function>& pContainingFunction);

    PhiEdge(const PhiEdge&) = default;
    PhiEdge& operator=(const PhiEdge&) = default;
    ~PhiEdge() override = default;

    // Empty once the value is gone.
    std::shared_ptr<Value> sourceValue() const { return pSourceValue_.lock(); }
    // Empty while no block is bound or once it is gone.
    std::shared_ptr<BasicBlock> sourcePath() const { return pSourcePath_.lock(); }
    // The bound block's name, else the stored reference text.
    QorString sourcePathReference() const;

    // Takes the new value when the source is the old one (two empty pointers count as one).
    void swapReferencedValue(std::shared_ptr<Value> oldValue, std::shared_ptr<Value> newValue) override;
    // "edge(" source identifier ", " block name ")"; a vanished source is refused ("pSourceValue").
    void serialize(std::ostream& os, std::shared_ptr<SerializationContext> context) const override;
    int32_t binaryClassId() const override;

private:
    friend class IRParser;
    friend struct IRTestAccess;

    PhiEdge(const Identifier& id, const std::shared_ptr<Value>& sourceValue, const std::shared_ptr<BasicBlock>& block,
            const std::shared_ptr<Module>& module);
    PhiEdge(const Identifier& id, const std::shared_ptr<Value>& sourceValue, const QorString& blockName,
            const std::shared_ptr<Module>& module);

    // Binds the block and forgets the reference text ("pSourcePath" for an empty block).
    void setSourcePath(const std::shared_ptr<BasicBlock>& pSourcePath);
    // The source (a reference for an operation), whether the block is written, then a
    // reference to it or its name.
    void persistToObjectGraphWriterAux(ObjectGraphWriter& writer) const override;

    std::weak_ptr<Value> pSourceValue_;
    std::weak_ptr<BasicBlock> pSourcePath_;
    QorString sourcePathReference_;
};

}  // namespace Qor::Kernforge::ir
