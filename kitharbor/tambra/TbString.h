// The messaging library's base of heap objects and its 8-bit string.
//
// Every object of the library derives from TbHeap and lives in memory from malloc and free.
// TbString holds bytes (UTF-8 where they came from UTF-16, otherwise whatever was given) with
// a terminating zero byte; its capacity starts at 128 and grows to the multiple of 128 at or
// below the needed length + 128.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>

namespace Tambra {

class TbHeap {
public:
    TbHeap() = default;
    TbHeap(const TbHeap&) = default;
    TbHeap& operator=(const TbHeap&) = default;
    virtual ~TbHeap() = default;

    static void* operator new(std::size_t size);
    static void operator delete(void* pointer) noexcept;
};

class TbString : public TbHeap {
public:
    static constexpr std::size_t kInitialCapacity = 128;

    TbString();
    // The first `length` bytes of `text`, or the whole zero-terminated text for a negative
    // length; a null text is the empty text.
    TbString(const char* text, int64_t length = -1);
    TbString(std::string_view text);
    TbString(const std::string& text) : TbString(std::string_view(text)) {}
    // UTF-16 to UTF-8; a negative length counts units up to the first zero, at most 65536.
    TbString(const char16_t* text, int64_t length);
    TbString(const TbString& other);
    TbString(TbString&& other) noexcept;
    TbString& operator=(const TbString& other);
    TbString& operator=(TbString&& other) noexcept;
    TbString& operator=(std::string_view text);
    TbString& operator=(const char* text);
    TbString& operator=(const std::string& text) { return *this = std::string_view(text); }
    ~TbString() override;

    void assign(const char* text, int64_t length = -1);
    void append(const char* text, int64_t length);
    void append(const TbString& other) { append(other.data_, static_cast<int64_t>(other.length_)); }
    void append(const char* text) { append(text, -1); }
    void append(std::string_view text) { append(text.data(), static_cast<int64_t>(text.size())); }
    void append(const std::string& text) { append(text.data(), static_cast<int64_t>(text.size())); }
    void append(char c) { append(&c, 1); }
    // The value's low 32 bits, printed as an unsigned decimal number.
    void appendNumber(uint64_t value);
    // The value rounded to a whole number ("%.0f").
    void appendNumber(double value);
    // When 0 <= n < length, the length becomes n.
    void truncate(int64_t n);
    // strcmp against the text; a null text compares as empty.
    int compare(const char* text) const;
    TbString toLower() const;
    // UTF-8 to UTF-16 into `buffer` of `capacity` units: the number of units written, the
    // terminating zero included when it fitted.
    std::size_t toUTF16(char16_t* buffer, std::size_t capacity) const;
    std::u16string toUTF16() const;

    const char* c_str() const { return data_; }
    std::size_t length() const { return length_; }
    std::size_t capacity() const { return capacity_; }
    bool empty() const { return length_ == 0; }
    std::string_view view() const { return std::string_view(data_, length_); }
    std::string str() const { return std::string(data_, length_); }
    bool contains(std::string_view part) const { return view().find(part) != std::string_view::npos; }
    char operator[](std::size_t i) const { return data_[i]; }

    friend bool operator==(const TbString& a, const TbString& b) { return a.view() == b.view(); }
    friend bool operator==(const TbString& a, std::string_view b) { return a.view() == b; }
    friend bool operator==(const TbString& a, const char* b) { return a.view() == std::string_view(b ? b : ""); }
    friend bool operator==(const TbString& a, const std::string& b) { return a.view() == std::string_view(b); }
    friend std::ostream& operator<<(std::ostream& out, const TbString& s) { return out << s.view(); }

private:
    void reserveFor(std::size_t length, bool keep);

    char* data_ = nullptr;
    std::size_t length_ = 0;
    std::size_t capacity_ = 0;
};

// The conversions, also used on their own.
std::string utf16ToUtf8(const char16_t* text, std::size_t length);
// Stops at a zero code point and after `capacity` units; a sequence cut by the end of the
// text, or a byte that starts none, gives U+FFFD.
std::size_t utf8ToUtf16(std::string_view text, char16_t* buffer, std::size_t capacity);

}  // namespace Tambra
