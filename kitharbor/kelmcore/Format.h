// The format engine: printf-like text written into any string appender. Besides the C
// library's conversions it has "%@" (an IKCType's description) and "%&" (the class name of any
// polymorphic object), and it writes every "\n" of the format as "\r\n".
//
// Arguments follow the C calling convention of this platform: "%d" and friends take an int,
// with "l" a long and "ll" a long long, exactly as the C library reads the same conversion text.
#pragma once

#include "kitharbor/kelmcore/TextBuilder.h"

#include <cstdarg>
#include <string>

namespace kelmcore::util {

// Throws KCNullPtr for a null format and KCIllegalArgument for a conversion it cannot read (an
// unknown letter, a conversion cut off by the end, one longer than 15 characters, or '*' as a
// field width or precision); the exception's text names which.
void AppendFormat(data::IKCStringAppender& appender, const char* format, ...);
void AppendFormatV(data::IKCStringAppender& appender, const char* format, va_list arguments);

// The formatted text as UTF-8 (for exception messages and log lines).
std::string FormatUTF8(const char* format, ...);
std::string FormatUTF8V(const char* format, va_list arguments);

// Ends a variable argument list when the scope ends, also when formatting it throws.
class VaListEnd {
public:
    explicit VaListEnd(va_list& arguments) : arguments_(arguments) {}
    ~VaListEnd() { va_end(arguments_); }
    VaListEnd(const VaListEnd&) = delete;
    VaListEnd& operator=(const VaListEnd&) = delete;

private:
    va_list& arguments_;
};

// The type name of a polymorphic object, demangled, without a leading "class ".
std::string ClassNameOf(const void* polymorphicObject);

}  // namespace kelmcore::util
