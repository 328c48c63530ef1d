// A function symbol for the symbol-table tests: keyed by name and signature, holding the
// operator code a level relates it to.
#pragma once

#include "framework/kernforge/parser/Symbol.h"

namespace Qor::Kernforge::test {

class FakeFunction : public TSymbol {
public:
    FakeFunction(const std::string& name, std::string signature)
        : TSymbol(name), signature_(std::move(signature)) {}
    std::string getName() const override { return plainName() + "(" + signature_; }
    bool isFunction() const override { return true; }
    void dump(std::ostream& os) const override { os << getName() << '\n'; }
    std::shared_ptr<TSymbol> clone() const override { return std::make_shared<FakeFunction>(*this); }
    void relateToOperator(int32_t op) override { op_ = op; }
    int32_t op() const { return op_; }

private:
    std::string signature_;
    int32_t op_ = 0;
};

}  // namespace Qor::Kernforge::test
