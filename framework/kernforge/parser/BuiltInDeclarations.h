// The built-in functions of the kernel languages, declared as kernel-language source text, and
// the table that ties each built-in name to the operator code its calls are built with.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "framework/kernforge/parser/ShLanguage.h"

namespace Qor::Kernforge {

class TSymbolTable;

// Each text is a run of prototypes, each ended by ";", the whole ended by ";" and a newline.
std::string commonBuiltInDeclarations();                // 222 prototypes
std::string imageSamplingBuiltInDeclarations();         // 12
std::string materialSamplingBuiltInDeclarations();      // 8
std::string inverseTrigonometryBuiltInDeclarations();   // 16

// One list of texts per language (EShLanguage 0 to 5).
class BuiltInTexts {
public:
    // Fills every list with exactly one string: the texts that language declares.
    void assemble();
    const std::vector<std::string>& texts(EShLanguage language) const { return lists_.at(language); }
    const std::array<std::vector<std::string>, EShLangCount>& lists() const { return lists_; }

private:
    std::array<std::vector<std::string>, EShLangCount> lists_;
};

// Gives every built-in function symbol of the table's built-in level its operator code, by
// name; all overloads of a name share the code, names the level lacks change nothing.
void relateBuiltInOperators(EShLanguage language, TSymbolTable& symbolTable);

}  // namespace Qor::Kernforge
