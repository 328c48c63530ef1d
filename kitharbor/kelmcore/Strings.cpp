#include "kitharbor/kelmcore/Strings.h"

#include "kitharbor/kelmcore/Format.h"
#include "kitharbor/kelmcore/TextBuilder.h"

#include <cstdarg>

namespace kelmcore::data {

int32_t Encode(const IKCString* string, int32_t start, int32_t count, const util::IKCEncoding* encoding,
               uint8_t replacement, uint8_t* destination, int32_t size, int32_t* written) {
    if (string == nullptr || encoding == nullptr)
        base::ThrowNullPtr();
    if (written != nullptr)
        *written = 0;
    base::CheckRange(start, count, string->Length());
    const char16_t* chars = string->Chars().data() + start;
    if (destination == nullptr) {
        if (written != nullptr)
            *written = encoding->EncodedLength(chars, count, replacement);
        return count;
    }
    base::CheckBuffer(size, destination);
    return encoding->Encode(chars, count, replacement, destination, size, written);
}

bool EncodeInto(const IKCString* string, uint8_t* destination, int32_t size, const util::IKCEncoding* encoding) {
    if (size < 1)
        throw base::KCIllegalArgument("no room for the terminating NUL");
    base::CheckBuffer(size, destination);
    int32_t written = 0;
    int32_t converted = Encode(string, 0, string ? string->Length() : 0, encoding, 0, destination, size - 1, &written);
    destination[written] = 0;
    return converted == string->Length();
}

const char* CString(const IKCString* string, const util::IKCEncoding* encoding) {
    if (string == nullptr || encoding == nullptr)
        base::ThrowNullPtr();
    int32_t n = string->Length();
    int64_t m = encoding->MaxBytes(n);
    if (m + 1 > INT32_MAX)
        base::ThrowOutOfMemory();
    // The buffer lives in a pool-owned byte block, freed when the current pool drains.
    IKCData* buffer = DataOf(std::vector<uint8_t>(size_t(m + 1)));
    auto* bytes = const_cast<uint8_t*>(buffer->Bytes().data());
    int32_t written = 0;
    if (Encode(string, 0, n, encoding, 0, bytes, int32_t(m), &written) < n)
        throw base::KCException("IKCString::CString failed");
    bytes[written] = 0;
    return reinterpret_cast<const char*>(bytes);
}

const char* CString(const IKCString* string) { return CString(string, util::UTF8()); }

IKCString* StringWithChars(const char16_t* chars, int32_t count) {
    base::CheckBuffer(count, chars);
    return NewString(std::u16string(chars, size_t(count)));
}

IKCString* StringWithText(const char16_t* text) {
    if (text == nullptr)
        base::ThrowNullPtr();
    return NewString(std::u16string(text));
}

IKCString* StringWithFormat(const char* format, ...) {
    va_list args;
    va_start(args, format);
    struct End {
        va_list& list;
        ~End() { va_end(list); }
    } end{args};
    impl::UTF16BuilderT<255> builder;
    util::AppendFormatV(builder, format, args);
    return builder.ToString();
}

IKCString* StringWithBytes(const uint8_t* bytes, int32_t count, const util::IKCEncoding* encoding) {
    impl::UTF16BuilderT<255> builder;
    builder.AppendBytes(bytes, count, encoding);
    return builder.ToString();
}

IKCString* Concat(const IKCString* first, const IKCString* second) {
    if (first == nullptr || second == nullptr)
        base::ThrowNullPtr();
    return StringOf(first->Chars() + second->Chars());
}

}  // namespace kelmcore::data
