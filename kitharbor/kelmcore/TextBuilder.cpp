#include "kitharbor/kelmcore/TextBuilder.h"

#include <cstdlib>
#include <cstring>
#include <limits>

namespace kelmcore {

namespace data {

void IKCStringAppender::AppendCString(const char* text) {
    if (text == nullptr)
        base::ThrowNullPtr();
    size_t n = std::strlen(text);
    if (n > size_t(std::numeric_limits<int32_t>::max()))
        throw base::KCIllegalArgument("text too long");
    AppendASCII(text, int32_t(n));
}

}  // namespace data

namespace impl {

namespace {
void CheckEncoding(const util::IKCEncoding* encoding) {
    if (encoding == nullptr)
        base::ThrowNullPtr();
}
void CheckString(const data::IKCString* string) {
    if (string == nullptr)
        base::ThrowNullPtr();
}
}  // namespace

// ---- UTF-16 builder ----

UTF16Builder::UTF16Builder(char16_t* inlineStorage, int32_t inlineCapacity)
    : buffer_(inlineStorage), capacity_(inlineCapacity), initialCapacity_(inlineCapacity),
      inline_(inlineStorage) {}

UTF16Builder::~UTF16Builder() { std::free(block_); }

char16_t* UTF16Builder::MakeRoom(int32_t position, int32_t count) {
    base::CheckIndex(position, int64_t(length_) + 1);
    if (count < 0)
        throw base::KCIllegalArgument("length < 0");
    if (capacity_ - length_ < count) {
        // Blocks grow in steps of 256 characters, header room and NUL included.
        int64_t size = (int64_t(length_) + count + 256 + kHeaderChars) / 256 * 256;
        if (size - kHeaderChars - 1 > std::numeric_limits<int32_t>::max())
            base::ThrowOutOfMemory();
        char16_t* block;
        if (block_ == nullptr) {
            block = static_cast<char16_t*>(std::calloc(size_t(size), sizeof(char16_t)));
            if (block == nullptr)
                base::ThrowOutOfMemory();
            std::memcpy(block + kHeaderChars, buffer_, size_t(length_) * sizeof(char16_t));
        } else {
            block = static_cast<char16_t*>(std::realloc(block_, size_t(size) * sizeof(char16_t)));
            if (block == nullptr)
                base::ThrowOutOfMemory();
        }
        block_ = block;
        buffer_ = block + kHeaderChars;
        capacity_ = int32_t(size - kHeaderChars - 1);
    }
    char16_t* gap = buffer_ + position;
    std::memmove(gap + count, gap, size_t(length_ - position) * sizeof(char16_t));
    return gap;
}

void UTF16Builder::InsertChars(int32_t position, const char16_t* chars, int32_t count) {
    base::CheckBuffer(count, chars);
    char16_t* gap = MakeRoom(position, count);
    if (count > 0)
        std::memcpy(gap, chars, size_t(count) * sizeof(char16_t));
    length_ += count;
}

void UTF16Builder::AppendChars(const char16_t* chars, int32_t count) { InsertChars(length_, chars, count); }

void UTF16Builder::AppendString(const data::IKCString* string, int32_t start, int32_t count) {
    CheckString(string);
    base::CheckRange(start, count, string->Length());
    char16_t* gap = MakeRoom(length_, count);
    string->GetChars(gap, start, count);
    length_ += count;
}

void UTF16Builder::AppendBytes(const uint8_t* bytes, int32_t count, const util::IKCEncoding* encoding) {
    CheckEncoding(encoding);
    base::CheckBuffer(count, bytes);
    int32_t n = encoding->DecodedLength(bytes, count);
    char16_t* gap = MakeRoom(length_, n);
    int32_t produced = 0;
    int32_t consumed = encoding->Decode(bytes, count, gap, n, &produced);
    // Bytes left over (an incomplete or undecodable sequence) reject the whole append, so the
    // builder keeps only what it held before.
    if (consumed != count)
        throw base::KCIllegalArgument("decode failed");
    length_ += produced;
}

void UTF16Builder::AppendASCII(const char* chars, int32_t count) {
    base::CheckBuffer(count, chars);
    char16_t* gap = MakeRoom(length_, count);
    for (int32_t i = 0; i < count; ++i)
        gap[i] = char16_t(static_cast<unsigned char>(chars[i]));
    length_ += count;
}

void UTF16Builder::Reset() {
    std::free(block_);
    block_ = nullptr;
    buffer_ = inline_;
    capacity_ = initialCapacity_;
    length_ = 0;
}

data::IKCString* UTF16Builder::ToString() {
    if (block_ == nullptr) {
        data::IKCString* string = data::UTF16String::New(buffer_, length_);
        length_ = 0;
        return string;
    }
    // The block shrinks to the string's exact size and becomes the string in place.
    void* block = std::realloc(block_, data::UTF16String::BlockSize(length_));
    if (block == nullptr)
        base::ThrowOutOfMemory();  // the builder still owns its block
    data::IKCString* string = data::UTF16String::Adopt(block, length_);
    block_ = nullptr;
    Reset();
    return string;
}

// ---- UTF-8 builder ----

UTF8Builder::UTF8Builder(char* inlineStorage, int32_t inlineCapacity)
    : buffer_(inlineStorage), capacity_(inlineCapacity), inline_(inlineStorage) {}

UTF8Builder::~UTF8Builder() {
    if (buffer_ != inline_)
        std::free(buffer_);
}

char* UTF8Builder::MakeRoom(int32_t count) {
    if (count < 0)
        throw base::KCIllegalArgument("length < 0");
    if (capacity_ - length_ < count) {
        int64_t size = (int64_t(length_) + count + 512) / 512 * 512;
        if (size - 1 > std::numeric_limits<int32_t>::max())
            base::ThrowOutOfMemory();
        char* block;
        if (buffer_ == inline_) {
            block = static_cast<char*>(std::calloc(size_t(size), 1));
            if (block == nullptr)
                base::ThrowOutOfMemory();
            std::memcpy(block, buffer_, size_t(length_));
        } else {
            block = static_cast<char*>(std::realloc(buffer_, size_t(size)));
            if (block == nullptr)
                base::ThrowOutOfMemory();
        }
        buffer_ = block;
        capacity_ = int32_t(size - 1);
    }
    return buffer_ + length_;
}

void UTF8Builder::AppendChars(const char16_t* chars, int32_t count) {
    base::CheckBuffer(count, chars);
    util::IKCEncoding* utf8 = util::UTF8();
    int32_t n = utf8->EncodedLength(chars, count, 0);
    char* gap = MakeRoom(n);
    int32_t written = 0;
    utf8->Encode(chars, count, 0, reinterpret_cast<uint8_t*>(gap), n, &written);
    length_ += written;
}

void UTF8Builder::AppendString(const data::IKCString* string, int32_t start, int32_t count) {
    CheckString(string);
    util::IKCEncoding* utf8 = util::UTF8();
    int32_t bytes = 0;
    string->Encode(start, count, utf8, 0, nullptr, 0, &bytes);
    char* gap = MakeRoom(bytes);
    int32_t written = 0;
    string->Encode(start, count, utf8, 0, reinterpret_cast<uint8_t*>(gap), bytes, &written);
    length_ += written;
}

void UTF8Builder::AppendBytes(const uint8_t* bytes, int32_t count, const util::IKCEncoding* encoding) {
    CheckEncoding(encoding);
    base::CheckBuffer(count, bytes);
    if (encoding == util::ASCII() || encoding == util::UTF8()) {
        AppendASCII(reinterpret_cast<const char*>(bytes), count);
        return;
    }
    UTF16BuilderT<255> chars;
    chars.AppendBytes(bytes, count, encoding);
    AppendChars(chars.Chars(), chars.Length());
}

void UTF8Builder::AppendASCII(const char* chars, int32_t count) {
    base::CheckBuffer(count, chars);
    char* gap = MakeRoom(count);
    if (count > 0)
        std::memcpy(gap, chars, size_t(count));
    length_ += count;
}

}  // namespace impl
}  // namespace kelmcore
