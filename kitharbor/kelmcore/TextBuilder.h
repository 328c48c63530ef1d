// Text builders: the string appender interface every description and the format engine write
// through, a UTF-16 builder that turns into a string, and a UTF-8 builder for log lines.
// Both start in inline storage and grow onto the heap in steps of 256 characters or 512
// bytes. A builder belongs to one thread.
#pragma once

#include "kitharbor/kelmcore/Encodings.h"
#include "kitharbor/kelmcore/Values.h"

#include <cstdint>
#include <string>

namespace kelmcore::data {

class IKCStringAppender {
public:
    virtual ~IKCStringAppender() = default;
    virtual void AppendChars(const char16_t* chars, int32_t count) = 0;
    // count characters of the string from start (range checked by the string).
    virtual void AppendString(const IKCString* string, int32_t start, int32_t count) = 0;
    // Decodes the bytes with the encoding.
    virtual void AppendBytes(const uint8_t* bytes, int32_t count, const util::IKCEncoding* encoding) = 0;
    // 8-bit characters.
    virtual void AppendASCII(const char* chars, int32_t count) = 0;
    // A NUL-terminated 8-bit text through AppendASCII; null throws KCNullPtr.
    void AppendCString(const char* text);
};

}  // namespace kelmcore::data

namespace kelmcore::impl {

class UTF16Builder : public data::IKCStringAppender {
public:
    // Characters of room kept in front of the text of a heap block for a string's header, so
    // that ToString turns the block into the string without copying the text.
    static constexpr int32_t kHeaderChars = data::UTF16String::kHeaderChars;

    ~UTF16Builder() override;
    UTF16Builder(const UTF16Builder&) = delete;
    UTF16Builder& operator=(const UTF16Builder&) = delete;

    void AppendChars(const char16_t* chars, int32_t count) override;
    void AppendString(const data::IKCString* string, int32_t start, int32_t count) override;
    void AppendBytes(const uint8_t* bytes, int32_t count, const util::IKCEncoding* encoding) override;
    void AppendASCII(const char* chars, int32_t count) override;
    // Inserts at a position from 0 to Length(), moving the following characters up.
    void InsertChars(int32_t position, const char16_t* chars, int32_t count);

    int32_t Length() const { return length_; }
    int32_t Capacity() const { return capacity_; }
    const char16_t* Chars() const { return buffer_; }
    // A new owned string of the text; the builder is left empty in its inline storage. Text in
    // a heap block is not copied: the block becomes the string.
    data::IKCString* ToString();

protected:
    UTF16Builder(char16_t* inlineStorage, int32_t inlineCapacity);

private:
    // Opens a gap of count characters at position and answers its start.
    char16_t* MakeRoom(int32_t position, int32_t count);
    void Reset();

    char16_t* buffer_;
    int32_t length_ = 0;
    int32_t capacity_;
    int32_t initialCapacity_;
    char16_t* inline_;
    char16_t* block_ = nullptr;  // the heap block (header room, then buffer_), or null
};

template <int N>
class UTF16BuilderT final : public UTF16Builder {
public:
    UTF16BuilderT() : UTF16Builder(storage_, N) {}

private:
    char16_t storage_[N + 1] = {};
};

class UTF8Builder : public data::IKCStringAppender {
public:
    ~UTF8Builder() override;
    UTF8Builder(const UTF8Builder&) = delete;
    UTF8Builder& operator=(const UTF8Builder&) = delete;

    void AppendChars(const char16_t* chars, int32_t count) override;
    void AppendString(const data::IKCString* string, int32_t start, int32_t count) override;
    void AppendBytes(const uint8_t* bytes, int32_t count, const util::IKCEncoding* encoding) override;
    void AppendASCII(const char* chars, int32_t count) override;

    int32_t Length() const { return length_; }
    int32_t Capacity() const { return capacity_; }
    // The bytes, with a NUL written at the length (there is always room for it).
    const char* Text() {
        buffer_[length_] = '\0';
        return buffer_;
    }
    std::string Str() const { return std::string(buffer_, size_t(length_)); }

protected:
    UTF8Builder(char* inlineStorage, int32_t inlineCapacity);

private:
    char* MakeRoom(int32_t count);

    char* buffer_;
    int32_t length_ = 0;
    int32_t capacity_;
    char* inline_;
};

template <int N>
class UTF8BuilderT final : public UTF8Builder {
public:
    UTF8BuilderT() : UTF8Builder(storage_, N) {}

private:
    char storage_[N + 1] = {};
};

}  // namespace kelmcore::impl
