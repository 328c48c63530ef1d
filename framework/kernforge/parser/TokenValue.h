// Token codes of the kernel-language preprocessor and the value that travels with a token.
#pragma once

#include <cstdint>
#include <string>

namespace Qor::Kernforge {

// A token is an int. Codes 1 to 255 are single characters (their byte value), 10 is the line
// break, -1 the end of input. The codes below are the multi-character tokens and the token
// classes; each is also a fixed atom of the same number (see AtomTable).
namespace Token {
constexpr int32_t EndOfInput = -1;
constexpr int32_t LineBreak = 10;
constexpr int32_t AndAnd = 257;         // &&
constexpr int32_t SubAssign = 259;      // -=
constexpr int32_t ModAssign = 260;      // %=
constexpr int32_t AddAssign = 261;      // +=
constexpr int32_t DivAssign = 262;      // /=
constexpr int32_t MulAssign = 263;      // *=
constexpr int32_t Equal = 264;          // ==
constexpr int32_t XorXor = 265;         // ^^
constexpr int32_t Error = 266;          // a string constant that was not closed
constexpr int32_t FloatConstant = 267;
constexpr int32_t GreaterEqual = 268;   // >=
constexpr int32_t ShiftRight = 269;     // >>
constexpr int32_t Identifier = 270;
constexpr int32_t IntConstant = 271;
constexpr int32_t LessEqual = 272;      // <=
constexpr int32_t ShiftLeft = 273;      // <<
constexpr int32_t Decrement = 274;      // --
constexpr int32_t NotEqual = 275;       // !=
constexpr int32_t OrOr = 276;           // ||
constexpr int32_t Increment = 277;      // ++
constexpr int32_t StringConstant = 278;
constexpr int32_t TypeIdentifier = 279; // only ever read back from a recorded token stream
constexpr int32_t ShiftRightAssign = 280;  // >>=
constexpr int32_t ShiftLeftAssign = 281;   // <<=
constexpr int32_t AndAssign = 282;      // &=
constexpr int32_t OrAssign = 283;       // |=
constexpr int32_t XorAssign = 284;      // ^=
constexpr int32_t LessColon = 285;      // <:
constexpr int32_t ColonGreater = 286;   // :>
constexpr int32_t LessPercent = 287;    // <%
constexpr int32_t PercentGreater = 288; // %>
constexpr int32_t ColonColon = 289;     // ::
}  // namespace Token

// The value of a token. The caller owns it and passes it to every scan.
struct TokenValue {
    // The value of an integer constant; for every other token 1 when a blank, tab or carriage
    // return directly preceded it, else 0 (macro definitions look at it on "(").
    int32_t intValue = 0;
    // The value of a float constant.
    float floatValue = 0.0f;
    // The atom of an identifier or string constant (a string constant's atom keeps its quotes).
    int32_t atom = 0;
    // The characters of an integer or float constant as written.
    std::string text;
};

// The name the token-stream code and the scanner feed use for the same record.
using PreprocessorTokenValue = TokenValue;

}  // namespace Qor::Kernforge
