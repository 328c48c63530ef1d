// A compile's parse context as the driver sets it up: a symbol table of three levels (built-in,
// context, source), a real tree builder and the legal-operation table, with helpers to read
// what the context reported.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "framework/kernforge/common/LegalOperations.h"
#include "framework/kernforge/parse_tree/ParseTreeBuilder.h"
#include "framework/kernforge/parse_tree/ParseTreeUtils.h"
#include "framework/kernforge/parse_tree/tests/TreeTestSupport.h"
#include "framework/kernforge/parser/Function.h"
#include "framework/kernforge/parser/ParseHelper.h"
#include "framework/kernforge/parser/SymbolTable.h"

namespace Qor::Kernforge::test {

class ContextFixture : public ::testing::Test {
protected:
    void SetUp() override { initializeLegalOperations(); }
    void TearDown() override {
        context_.reset();
        terminateLegalOperations();
    }

    ParseHelper& make(EShLanguage language = EShLangImageKernel) {
        table_.push();  // built-in level
        table_.push();  // context level
        table_.push();  // the source's global scope
        context_ = std::make_unique<ParseHelper>(table_, &builder_, language, scratch_, nullptr, predefined_, 0);
        return *context_;
    }
    ParseHelper& c() { return *context_; }

    const std::vector<ErrorWarningInfo>& diagnostics() { return context_->currentDiagnostics(); }
    std::string last() { return diagnostics().empty() ? std::string() : diagnostics().back().text; }
    int32_t lastLine() { return diagnostics().empty() ? -1 : diagnostics().back().line; }
    std::size_t count() { return diagnostics().size(); }

    std::shared_ptr<TVariable> declare(const std::string& name, const TType& type) {
        auto v = TVariable::create(name, type, TSourceLoc{0, 1});
        EXPECT_TRUE(table_.insert(v));
        return v;
    }
    ParseTreeTypedPtr node(const std::shared_ptr<TVariable>& v, int line = 1) {
        return context_->makeVariableNode(v, v->plainName(), at(line));
    }
    static TPublicType publicType(TBasicType b, TypeQualifier q, int size = 1, bool matrix = false) {
        TPublicType t;
        t.setBasic(b, q);
        t.setAggregate(size, matrix);
        return t;
    }

    ParseTreeBuilder builder_;
    TSymbolTable table_;
    std::vector<ErrorWarningInfo> scratch_;
    std::vector<PredefinedVariable> predefined_;
    std::unique_ptr<ParseHelper> context_;
};

}  // namespace Qor::Kernforge::test
