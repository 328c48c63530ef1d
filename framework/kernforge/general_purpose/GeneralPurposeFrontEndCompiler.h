// Compiles general-purpose code: functions that compute values from named inputs rather than
// pixels (a graph node's evaluateParameters). The code sees each given parameter as a global
// of qualifier "global parameter" and each dependent as a "global dependent". Nothing is
// imported; the standard definitions are combined with the caller's. All work happens in the
// constructor; compile problems are diagnostics of the result.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "framework/kernforge/general_purpose/GeneralPurposeParseTree.h"
#include "framework/kernforge/parser/ParserMetadataEntry.h"

namespace Qor::Kernforge {

class GeneralPurposeFrontEndCompiler {
public:
    // InternalException "frontEnd.frontEndDatas().size() == 1" (source
    // "general_purpose/GeneralPurposeFrontEndCompiler") when the text is not one unit.
    GeneralPurposeFrontEndCompiler(const std::string& source, const std::vector<ParameterNameType>& parameters,
                                   const std::vector<ParameterNameType>& dependents,
                                   const std::map<std::string, std::string>& definitions);
    ~GeneralPurposeFrontEndCompiler();

    std::shared_ptr<GeneralPurposeParseTree> pParseTree() const { return pParseTree_; }

private:
    std::shared_ptr<GeneralPurposeParseTree> pParseTree_;
};

}  // namespace Qor::Kernforge
