#include "kitharbor/kelmcore/Format.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cxxabi.h>
#include <typeinfo>

namespace kelmcore::util {

namespace {

constexpr int kMaxSpec = 14;  // percent sign included

enum class ArgClass { kPointer, kInteger, kFloating };

[[noreturn]] void InvalidSpec() { throw base::KCIllegalArgument("Invalid format spec"); }

// Appends the text padded with blanks to the width (left or right aligned).
template <class AppendFn>
void Padded(data::IKCStringAppender& out, int32_t length, int32_t width, bool left, AppendFn append) {
    static const char kBlanks[] = "                                ";
    auto pad = [&out](int32_t n) {
        while (n > 0) {
            int32_t step = n < 32 ? n : 32;
            out.AppendASCII(kBlanks, step);
            n -= step;
        }
    };
    if (!left && width > length)
        pad(width - length);
    append();
    if (left && width > length)
        pad(width - length);
}

int32_t BoundedLength8(const char* text, int32_t precision) {
    if (precision < 0)
        return int32_t(std::strlen(text));
    const void* end = std::memchr(text, 0, size_t(precision));
    return end ? int32_t(static_cast<const char*>(end) - text) : precision;
}

int32_t BoundedLength16(const char16_t* text, int32_t precision) {
    int32_t n = 0;
    while ((precision < 0 || n < precision) && text[n] != 0)
        ++n;
    return n;
}

}  // namespace

std::string ClassNameOf(const void* object) {
    if (object == nullptr)
        return "(null)";
    // Itanium C++ ABI: a polymorphic object starts with its virtual table pointer, and the slot
    // in front of the table's address point holds the most derived class's type_info.
    const void* const* vtable = *static_cast<const void* const* const*>(object);
    const auto* type = static_cast<const std::type_info*>(vtable[-1]);
    int status = 0;
    char* demangled = abi::__cxa_demangle(type->name(), nullptr, nullptr, &status);
    std::string name = (status == 0 && demangled != nullptr) ? demangled : type->name();
    std::free(demangled);
    if (name.rfind("class ", 0) == 0)
        name.erase(0, 6);
    return name;
}

void AppendFormatV(data::IKCStringAppender& out, const char* format, va_list arguments) {
    if (format == nullptr)
        base::ThrowNullPtr();
    va_list args;
    va_copy(args, arguments);
    VaListEnd end(args);

    const char* p = format;
    while (*p != 0) {
        // A run of plain bytes up to the next directive or line feed.
        const char* run = p;
        while (*p != 0 && *p != '%' && *p != '\n')
            ++p;
        if (p > run)
            out.AppendASCII(run, int32_t(p - run));
        if (*p == '\n') {
            out.AppendASCII("\r\n", 2);
            ++p;
            continue;
        }
        if (*p != '%')
            continue;
        if (p[1] == '%') {
            out.AppendASCII("%", 1);
            p += 2;
            continue;
        }

        // A directive: flags, width, precision, length modifiers, conversion.
        char directive[kMaxSpec + 1];
        int specLength = 0;
        auto take = [&](char c) {
            if (specLength >= kMaxSpec)
                InvalidSpec();
            directive[specLength++] = c;
        };
        bool left = false, longLong = false;
        int32_t width = -1, precision = -1;
        int longs = 0;
        take(*p++);
        while (*p == '-' || *p == ' ' || *p == '#' || *p == '+') {
            if (*p == '-')
                left = true;
            take(*p++);
        }
        if (*p == '*')
            throw base::KCIllegalArgument("'*' not supported as field width");
        if (*p >= '0' && *p <= '9') {
            width = 0;
            while (*p >= '0' && *p <= '9') {
                if (width < 100000000)
                    width = width * 10 + (*p - '0');
                take(*p++);
            }
        }
        if (*p == '.') {
            take(*p++);
            if (*p == '*')
                throw base::KCIllegalArgument("'*' not supported as field precision");
            precision = 0;
            while (*p >= '0' && *p <= '9') {
                if (precision < 100000000)
                    precision = precision * 10 + (*p - '0');
                take(*p++);
            }
        }
        while (*p == 'h' || *p == 'l') {
            if (*p == 'l')
                ++longs;
            take(*p++);
        }
        longLong = longs >= 2;
        char conversion = *p;
        ArgClass argClass;
        switch (conversion) {
        case 's': case 'S': case '@': case '&': case 'p': argClass = ArgClass::kPointer; break;
        case 'c': case 'C': case 'd': case 'i': case 'o': case 'u': case 'x': case 'X':
            argClass = ArgClass::kInteger;
            break;
        case 'e': case 'f': case 'g': case 'E': case 'G': argClass = ArgClass::kFloating; break;
        default: InvalidSpec();  // includes the end of the format
        }
        take(conversion);
        ++p;
        directive[specLength] = 0;

        char number[256];
        auto appendNumber = [&](int n) {
            if (n < 0)
                return;  // the C library refused the directive: nothing to append
            out.AppendASCII(number, n < int(sizeof number) ? n : int(sizeof number) - 1);
        };
        switch (conversion) {
        case 's': {
            const char* text = va_arg(args, const char*);
            if (text == nullptr)
                text = "(null)";
            int32_t n = BoundedLength8(text, precision);
            Padded(out, n, width, left, [&] { out.AppendASCII(text, n); });
            break;
        }
        case 'S': {
            const char16_t* text = va_arg(args, const char16_t*);
            if (text == nullptr)
                text = u"(null)";
            int32_t n = BoundedLength16(text, precision);
            Padded(out, n, width, left, [&] { out.AppendChars(text, n); });
            break;
        }
        case '@': {
            const IKCType* object = va_arg(args, const IKCType*);
            if (object == nullptr) {
                out.AppendASCII("(null)", 6);
            } else {
                std::string text;
                object->Describe(text);
                out.AppendBytes(reinterpret_cast<const uint8_t*>(text.data()), int32_t(text.size()), UTF8());
            }
            break;
        }
        case '&': {
            std::string name = ClassNameOf(va_arg(args, const void*));
            out.AppendASCII(name.data(), int32_t(name.size()));
            break;
        }
        case 'c': {
            char c = char(va_arg(args, int) & 0xFF);
            out.AppendASCII(&c, 1);
            break;
        }
        case 'C': {
            char16_t c = char16_t(va_arg(args, int) & 0xFFFF);
            out.AppendChars(&c, 1);
            break;
        }
        case 'p': {
            const void* pointer = va_arg(args, const void*);
            if (pointer == nullptr)
                out.AppendASCII("(null)", 6);
            else
                appendNumber(std::snprintf(number, sizeof number, directive, pointer));
            break;
        }
        default:
            if (argClass == ArgClass::kFloating) {
                appendNumber(std::snprintf(number, sizeof number, directive, va_arg(args, double)));
            } else if (longLong) {
                appendNumber(std::snprintf(number, sizeof number, directive, va_arg(args, long long)));
            } else if (longs == 1) {
                appendNumber(std::snprintf(number, sizeof number, directive, va_arg(args, long)));
            } else {
                appendNumber(std::snprintf(number, sizeof number, directive, va_arg(args, int)));
            }
            break;
        }
    }
}

void AppendFormat(data::IKCStringAppender& appender, const char* format, ...) {
    va_list args;
    va_start(args, format);
    VaListEnd end(args);
    AppendFormatV(appender, format, args);
}

std::string FormatUTF8V(const char* format, va_list arguments) {
    impl::UTF8BuilderT<1023> builder;
    AppendFormatV(builder, format, arguments);
    return builder.Str();
}

std::string FormatUTF8(const char* format, ...) {
    va_list args;
    va_start(args, format);
    VaListEnd end(args);
    return FormatUTF8V(format, args);
}

}  // namespace kelmcore::util
