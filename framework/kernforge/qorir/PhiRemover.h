// Takes a module out of SSA form for code generation: every phi function P of type T becomes a
// non-SSA variable V (allocNonSSA at the front of the entry block), one store of each incoming
// value into V right after that value's definition (or, for an argument or a read-only variable,
// at the end of the entry block before its jump or branch), and a load of V at P's place under
// P's identifier; every use of P then uses the load. Profile text: "PHIREMOVAL".
#pragma once

#include <map>
#include <memory>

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

    // V, the stores and L for one phi function; records P -> L. A dead-value edge is refused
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

    QorVector<std::shared_ptr<BasicBlock>> phiFunctionLocations_;
    QorVector<std::shared_ptr<PhiFunction>> phiFunctions_;
    Replacements phiReplacements_;
};

}  // namespace Qor::Kernforge::ir
