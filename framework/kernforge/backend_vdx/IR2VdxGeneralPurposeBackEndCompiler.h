// The CPU back end for general-purpose code (a graph's evaluateParameters): compiles the one
// requested function of a general-purpose parse tree one lane wide into
// IR2VdxGeneralPurposeCompiledFunctions, which IR2VdxGeneralPurposeRuntime runs.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "framework/kernforge/backend_vdx/IR2VdxBackEndCompiler.h"
#include "framework/kernforge/backend_vdx/VdxContextInfo.h"
#include "framework/kernforge/parser/NameTypeMetadata.h"
#include "framework/kernforge/parser/ParserMetadataEntry.h"

namespace Qor::Kernforge {
class GeneralPurposeParseTree;

class IR2VdxGeneralPurposeCompiledFunctions {
public:
    IR2VdxGeneralPurposeCompiledFunctions() = default;
    ~IR2VdxGeneralPurposeCompiledFunctions() { delete pFunction_; }
    IR2VdxGeneralPurposeCompiledFunctions(const IR2VdxGeneralPurposeCompiledFunctions&) = delete;
    IR2VdxGeneralPurposeCompiledFunctions& operator=(const IR2VdxGeneralPurposeCompiledFunctions&) = delete;

    // The function's counts with the defaults for counts not given; refused ("pFunction_")
    // when the requested function was not found.
    VdxContextInfo getContextInfo() const;

    // Absent when the source has no function of the requested name.
    VdxFunction* pFunction_ = nullptr;
};

class IR2VdxGeneralPurposeBackEndCompiler {
public:
    // Does the whole compile; module and compile failures leave with their exception.
    IR2VdxGeneralPurposeBackEndCompiler(const std::shared_ptr<GeneralPurposeParseTree>& parseTree,
                                        const std::string& functionName, const std::vector<NameTypeMetadata>& parameters,
                                        const std::vector<ParserMetadataEntry>& metadata);

    std::shared_ptr<IR2VdxGeneralPurposeCompiledFunctions> pCompiledFunctions() const { return compiled_; }

private:
    std::shared_ptr<IR2VdxGeneralPurposeCompiledFunctions> compiled_;
};

}  // namespace Qor::Kernforge
