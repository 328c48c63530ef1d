// Takes a module out of SSA form for code generation: every phi function P of type T becomes a
// non-SSA variable V (allocNonSSA at the front of the entry block), one store of each incoming
// value into V right after that value's definition (or, for an argument or a read-only variable,
// at the end of the entry block before its jump or branch), and a load of V at P's place under
// P's identifier; every use of P then uses the load. Profile text: "PHIREMOVAL".
#pragma once

#include <map>
#include <memory>
#include <unordered_map>
#include <unordered_set>

#include "framework/kernforge/qorir/PhiFunction.h"
#include "framework/kernforge/qorir/Transformer.h"

namespace Qor::Kernforge::ir {

class PhiRemover : public Transformer {
public:
    static std::shared_ptr<PhiRemover> create();

    PhiRemover(const PhiRemover&) = default;
    PhiRemover& operator=(const PhiRemover&) = default;
    ~PhiRemover() override = default;

protected:
    PhiRemover();

    // Collects the block's phi functions; changes nothing yet.
    void transformBasicBlock(std::shared_ptr<BasicBlock> block) override;
    // Replaces the collected phi functions, substitutes their loads everywhere and puts the
    // variables in front of the entry block.
    void performEndOfFunctionWork() override;
    void cleanFunctionState() override;

    // V, the stores and L for one phi function; records P -> L. The store of a value that a
    // block holds waits for the block to be rebuilt; that of an argument or a read-only
    // variable goes before the entry block's jump or branch at once. A dead-value edge is refused
    // ("!(dynamic_pointer_cast<DeadValue>(pEdgeValue))"), as is an edge value in no block that
    // is neither an argument nor a read-only variable.
    void replacePhiFunction(std::shared_ptr<PhiFunction> pPhi, std::shared_ptr<BasicBlock> pBlock);
    // Every reference the value holds to a recorded phi function now names its load.
    void replacePhiReferences(std::shared_ptr<Value> value);
    // The conversion of one phi function on its own: V and the stores (each registered as a use
    // of its edge value and of V), then the load, which every user of P is sent to. The load is
    // returned in no block.
    std::shared_ptr<Instruction> transformPhiFunctionIntoStoresAndALoad(std::shared_ptr<PhiFunction> pPhi);

private:
    std::shared_ptr<Instruction> makeVariable(const std::shared_ptr<PhiFunction>& pPhi);
    std::shared_ptr<Instruction> makeStore(const std::shared_ptr<Value>& pValue,
                                           const std::shared_ptr<Instruction>& pVariable);

    using Replacements = std::map<std::shared_ptr<Value>, std::shared_ptr<Value>, std::owner_less<std::shared_ptr<Value>>>;

    // The first kernel line among a block's operations (0 when none has one), kept for the
    // block asked last: the phi functions of a block come one after another.
    int32_t lineOfBlock(const std::shared_ptr<BasicBlock>& block);
    std::shared_ptr<BasicBlock> lineBlock_;
    int32_t lineOfLineBlock_ = 0;
    // The values the function's blocks hold, and the stores to put after each of them, in the
    // order they were made; both filled when the function is finished.
    std::unordered_set<const Value*> definedValues_;
    std::unordered_map<const Value*, QorVector<std::shared_ptr<Value>>> storesAfter_;
    QorVector<std::shared_ptr<BasicBlock>> phiFunctionLocations_;
    QorVector<std::shared_ptr<PhiFunction>> phiFunctions_;
    Replacements phiReplacements_;
};

}  // namespace Qor::Kernforge::ir
