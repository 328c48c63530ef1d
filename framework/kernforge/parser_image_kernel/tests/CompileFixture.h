// The front end as the library set-up leaves it: the atom table, the legal-operation table, the
// driver's services and the built-in symbol tables; and a compiler that records what the driver
// hands it for each kernel.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "framework/kernforge/parser/CompileDriver.h"

namespace Qor::Kernforge::test {

struct CompiledKernel {
    std::string name;
    std::string tree;  // the parse-tree text dump
    bool hasTree = false;
    std::vector<std::string> metadata;  // "name=value"
    std::vector<std::string> inputs, outputs, parameters, dependents;
    std::vector<std::string> declared;  // declared symbols' keys
    std::vector<std::string> imports;
    std::vector<std::string> diagnostics;  // "E|line: text" / "W|line: text"
    // Metadata attached to declared variables: "variable: name=value; ...".
    std::map<std::string, std::vector<std::string>> variableMetadata;
};

struct CompileRun {
    bool success = false;
    std::vector<CompiledKernel> kernels;
};

// One metadata entry as "name=value" (strings quoted, floats as written by the stream).
std::string printEntry(const ParserMetadataEntry& entry);

class CompileFixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    CompileRun compile(const std::string& text, EShLanguage language = EShLangImageKernel,
                       const std::vector<PredefinedVariable>& predefined = {});

    std::vector<ErrorWarningInfo> builtInDiagnostics_;
};

}  // namespace Qor::Kernforge::test
