// Conversions between the installer's wide strings (UTF-16) and the narrow UTF-8 texts that every
// value exchanged with the interface content holds.
//
// Each walks its input code point by code point with the foundation's Unicode conversion
// (kitharbor/zrfc/Unicode.h). Ill-formed input (a lone surrogate, a bad UTF-8 lead byte, a cut
// sequence) raises that conversion's std::runtime_error; these functions add no handling of their
// own, so callers that take text from outside catch it.
#pragma once

#include "kitharbor/zrfc/ValueArray.h"

#include <string>

// Appends the UTF-8 form of `text` to `out` (callers pass an empty `out`).
void ConvertToNarrowString(const std::u16string& text, std::string& out);
// `out` becomes the UTF-16 form of `utf8`; on an error `out` is left as it was.
void ConvertToWideString(const std::string& utf8, std::u16string& out);
// `out` becomes the UTF-16 form of the text value's bytes without their terminating zero.
void ConvertValueToWideString(const talvo::ValueArray::Value& value, std::u16string& out);
// Appends the UTF-16 form of `utf8` to `appender`.
void AppendWideFromUtf8(const std::string& utf8, std::u16string& appender);
// Appends the UTF-16 form of the text value's bytes without their terminating zero.
void AppendWideFromValue(const talvo::ValueArray::Value& value, std::u16string& appender);

// The XML character references of a text the content sends back ("&amp;", "&lt;", "&gt;",
// "&quot;", "&apos;") replaced by their characters, one pass per reference in this order (so
// "&amp;lt;" ends as "<", as the content's answers are read everywhere). Cannot fail.
std::u16string DecodeXmlEntities(const std::u16string& text);
