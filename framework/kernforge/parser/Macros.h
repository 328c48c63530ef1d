// Macro definitions and macro expansion.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "framework/kernforge/parser/InputSrcBase.h"
#include "framework/kernforge/parser/PreprocessorSymbol.h"
#include "framework/kernforge/parser/TokenStream.h"

namespace Qor::Kernforge {

// Function-like macro calls nest inside each other's arguments at most this deep; deeper
// calls are reported and left unexpanded instead of exhausting the stack.
constexpr int32_t kMaxMacroArgumentNesting = 256;

int32_t directiveDefine(TokenValue& value);
int32_t directiveUndef(TokenValue& value);
// Replaces the name `atom` by its expansion: 1 when it replaced (or consumed) the name, 0 when
// the name stays. With `expandUndefined` a name that is no macro becomes the constant 0.
int expandMacro(int32_t atom, TokenValue& value, int expandUndefined);
// The argument with its macro names expanded (the argument itself when it holds none).
std::shared_ptr<TokenStream> prescanMacroArgument(const std::shared_ptr<TokenStream>& argument,
                                                  TokenValue& value);
// Pushes an EOFSrc (text number 0, line 0).
void pushEndOfFileSource();

// Replays a macro body, substituting the arguments for the parameters.
class MacroInputSrc final : public InputSrcBase {
public:
    MacroInputSrc(int32_t textNumber, int32_t line, std::shared_ptr<Symbol> macro);
    int32_t scanToken(TokenValue& value) override;
    // A macro body delivers tokens only: the internal error "false".
    int32_t getChar() override;
    void ungetChar(int32_t ch) override;
    bool replaysExpansion() const noexcept override { return true; }

    std::vector<std::shared_ptr<TokenStream>>& arguments() noexcept { return arguments_; }

private:
    // Bodies of macros with more parameters than this find a parameter by binary search.
    static constexpr std::size_t kLinearParameterSearch = 8;
    // The index of the parameter named `atom` (the last one of that name), or -1.
    int32_t parameterOf(int32_t atom) const noexcept;

    std::shared_ptr<Symbol> macro_;
    // The definition as it was when the expansion began: a redefinition while the body is
    // replayed does not change what this expansion reads.
    std::vector<int32_t> parameters_;
    std::vector<std::pair<int32_t, uint32_t>> parameterIndex_;
    std::shared_ptr<TokenStream> body_;
    // This expansion's read position in the body (the body starts rewound).
    std::size_t position_ = 0;
    std::vector<std::shared_ptr<TokenStream>> arguments_;
};

}  // namespace Qor::Kernforge
