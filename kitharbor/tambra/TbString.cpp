/*
 * Keeps byte strings in malloc buffers and converts text between UTF-8 and UTF-16. Copying
 * constructors and assignments end in assign, which asks reserveFor for room without keeping the
 * old bytes; append asks for room with the old bytes kept. Moves take over the buffer instead and
 * leave the source with a null pointer and length 0, which is why assign and compare test data_
 * first. UTF-16 input is turned into UTF-8 by utf16ToUtf8 before it is stored, and toUTF16 goes
 * back through utf8ToUtf16.
 */
#include "kitharbor/tambra/TbString.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

namespace Tambra {

// A size of 0 asks malloc for one byte, because malloc(0) may answer null, which would then be
// taken for lack of memory.
void* TbHeap::operator new(std::size_t size) {
    void* p = std::malloc(size == 0 ? 1 : size);
    if (!p) throw std::bad_alloc();
    return p;
}

void TbHeap::operator delete(void* pointer) noexcept { std::free(pointer); }

// ---- conversions ----

namespace {

// Writes the code point in the shortest UTF-8 form: 0x20AC is above 0x7FF, so it takes three
// bytes, E2 82 AC.
void appendCodePoint(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp <= 0xFFFF) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        // UTF-16 gives at most 0x10FFFF: four bytes.
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

}  // namespace

std::string utf16ToUtf8(const char16_t* text, std::size_t length) {
    std::string out;
    if (!text) return out;
    out.reserve(length);
    for (std::size_t i = 0; i < length; ++i) {
        uint32_t unit = text[i];
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < length && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            // Each half of the pair carries ten bits. D83D DE00 gives 0x10000 + (0x3D << 10) +
            // 0x200 = 0x1F600, and the extra step of i passes over the second half.
            unit = 0x10000 + ((unit - 0xD800) << 10) + (static_cast<uint32_t>(text[i + 1]) - 0xDC00);
            ++i;
        }
        appendCodePoint(out, unit);  // unpaired surrogates are written as they stand
    }
    return out;
}

// Decodes one sequence per turn. The lead byte sets the count of bytes and the first bits of cp,
// and the following bytes add six bits each. The result counts units written, with the closing
// zero included only when the text ended and a unit was left for it; a full buffer therefore has
// no terminator.
std::size_t utf8ToUtf16(std::string_view text, char16_t* buffer, std::size_t capacity) {
    std::size_t units = 0;
    std::size_t i = 0;
    bool ended = false;
    while (units < capacity) {
        if (i >= text.size()) {
            ended = true;
            break;
        }
        const auto first = static_cast<unsigned char>(text[i]);
        std::size_t count;
        uint32_t cp;
        if (first < 0x80) {
            count = 1, cp = first;
        } else if (first < 0xC0) {
            count = 1, cp = 0xFFFD;  // a continuation byte starts no sequence
        } else if (first < 0xE0) {
            count = 2, cp = first & 0x1F;
        } else if (first < 0xF0) {
            count = 3, cp = first & 0x0F;
        } else if (first < 0xF8) {
            count = 4, cp = first & 0x07;
        } else if (first < 0xFC) {
            count = 5, cp = first & 0x03;
        } else {
            count = 6, cp = first & 0x01;
        }
        if (first >= 0xC0) {
            if (i + count > text.size()) {
                // Cut by the end of the text: never read past it.
                cp = 0xFFFD;
                count = text.size() - i;
            } else {
                for (std::size_t k = 1; k < count; ++k)
                    cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
            }
        }
        // A zero code point ends the text, also when it is spelled with more bytes, as in C0 80.
        // No zero unit but the terminator is ever written, and toUTF16 relies on that.
        if (cp == 0) {
            ended = true;
            break;
        }
        if (cp >= 0x10000 && cp <= 0x10FFFF) {
            if (units + 2 > capacity) break;  // the pair does not fit: the text did not end
            // For 0x1F600 the offset is 0xF600: its top bits give D800 + 0x3D = D83D, and the low
            // ten bits give DC00 + 0x200 = DE00.
            buffer[units++] = static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
            buffer[units++] = static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
        } else {
            buffer[units++] = static_cast<char16_t>(cp > 0x10FFFF ? 0xFFFD : cp);
        }
        i += count;
    }
    if (!ended && units < capacity && i >= text.size()) ended = true;
    if (ended && units < capacity) buffer[units++] = 0;
    return units;
}

// ---- TbString ----

void TbString::reserveFor(std::size_t length, bool keep) {
    if (data_ && length < capacity_) return;
    std::size_t capacity = kInitialCapacity;
    // Rounds to a multiple of 128 strictly above the length, so the zero byte always has room:
    // length 128 gives 256, and length 300 gives 428 cut down to 384.
    if (length >= capacity) capacity = (length + 128) & ~static_cast<std::size_t>(127);
    if (capacity <= length) capacity += 128;
    char* fresh;
    if (keep) {
        fresh = static_cast<char*>(std::malloc(capacity));
        if (!fresh) throw std::bad_alloc();
        if (data_) std::memcpy(fresh, data_, length_ + 1);
        std::free(data_);
    } else {
        // Assignment lets go of the old text first.
        std::free(data_);
        // Cleared before malloc so that the destructor does not free the old buffer a second time
        // if the allocation throws.
        data_ = nullptr;
        fresh = static_cast<char*>(std::malloc(capacity));
        if (!fresh) throw std::bad_alloc();
        fresh[0] = 0;
    }
    data_ = fresh;
    capacity_ = capacity;
}

TbString::TbString() { reserveFor(0, false); }

TbString::TbString(const char* text, int64_t length) {
    reserveFor(0, false);
    assign(text, length);
}

TbString::TbString(std::string_view text) : TbString(text.data(), static_cast<int64_t>(text.size())) {}

TbString::TbString(const char16_t* text, int64_t length) {
    reserveFor(0, false);
    if (!text) return;
    std::size_t n = 0;
    if (length < 0) {
        while (n < 65536 && text[n] != 0) ++n;
    } else {
        n = static_cast<std::size_t>(length);
    }
    const std::string utf8 = utf16ToUtf8(text, n);
    assign(utf8.data(), static_cast<int64_t>(utf8.size()));
}

TbString::TbString(const TbString& other) : TbHeap(other) {
    reserveFor(0, false);
    assign(other.data_, static_cast<int64_t>(other.length_));
}

TbString::TbString(TbString&& other) noexcept : TbHeap(other) {
    data_ = other.data_;
    length_ = other.length_;
    capacity_ = other.capacity_;
    // The source must give up its pointer, or both destructors would free the same buffer. Its
    // c_str() is null until it is assigned again.
    other.data_ = nullptr;
    other.length_ = other.capacity_ = 0;
}

TbString& TbString::operator=(const TbString& other) {
    if (this != &other) assign(other.data_, static_cast<int64_t>(other.length_));
    return *this;
}

TbString& TbString::operator=(TbString&& other) noexcept {
    if (this != &other) {
        std::free(data_);
        data_ = other.data_;
        length_ = other.length_;
        capacity_ = other.capacity_;
        other.data_ = nullptr;
        other.length_ = other.capacity_ = 0;
    }
    return *this;
}

TbString& TbString::operator=(std::string_view text) {
    assign(text.data(), static_cast<int64_t>(text.size()));
    return *this;
}

TbString& TbString::operator=(const char* text) {
    assign(text, -1);
    return *this;
}

TbString::~TbString() { std::free(data_); }

// A null text counts as length 0 whatever length was passed. The zero byte is written after the
// copy, since the given bytes need not be terminated.
void TbString::assign(const char* text, int64_t length) {
    std::size_t n = 0;
    if (text) n = length < 0 ? std::strlen(text) : static_cast<std::size_t>(length);
    // The source lies inside this string's own buffer, which reserveFor might free before the
    // copy. The bytes are moved in place instead, with memmove because the two ranges may overlap.
    if (text && data_ && text >= data_ && text < data_ + capacity_) {
        // Assigning a part of itself.
        std::memmove(data_, text, n);
        length_ = n;
        data_[n] = 0;
        return;
    }
    reserveFor(n, false);
    if (n) std::memcpy(data_, text, n);
    length_ = n;
    data_[n] = 0;
}

void TbString::append(const char* text, int64_t length) {
    if (!text) return;
    const std::size_t n = length < 0 ? std::strlen(text) : static_cast<std::size_t>(length);
    if (n == 0) {
        if (!data_) reserveFor(0, true);
        return;
    }
    // Growing the buffer would free the bytes being appended when they belong to this string, so
    // they are copied out first. The inner call then sees a foreign pointer and goes the normal
    // way.
    if (data_ && text >= data_ && text < data_ + capacity_) {
        const std::string copy(text, n);
        append(copy.data(), static_cast<int64_t>(n));
        return;
    }
    reserveFor(length_ + n, true);
    std::memcpy(data_ + length_, text, n);
    length_ += n;
    data_[length_] = 0;
}

void TbString::appendNumber(uint64_t value) {
    char text[24];
    std::snprintf(text, sizeof text, "%lu", static_cast<unsigned long>(static_cast<uint32_t>(value)));
    append(text);
}

void TbString::appendNumber(double value) {
    char text[400];
    std::snprintf(text, sizeof text, "%.0f", value);
    append(text);
}

void TbString::truncate(int64_t n) {
    if (n >= 0 && static_cast<std::size_t>(n) < length_) {
        length_ = static_cast<std::size_t>(n);
        data_[length_] = 0;
    }
}

// strcmp stops at the first zero byte, while operator== looks at the whole length, so two texts
// that differ only after an embedded zero compare as 0 here and are still unequal there.
int TbString::compare(const char* text) const { return std::strcmp(data_ ? data_ : "", text ? text : ""); }

// Works byte by byte under the current C locale. The cast to unsigned char is needed because
// tolower is undefined for negative values other than EOF.
TbString TbString::toLower() const {
    TbString out(*this);
    for (std::size_t i = 0; i < out.length_; ++i)
        out.data_[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(out.data_[i])));
    return out;
}

std::size_t TbString::toUTF16(char16_t* buffer, std::size_t capacity) const {
    return utf8ToUtf16(view(), buffer, capacity);
}

std::u16string TbString::toUTF16() const {
    // One unit per byte plus one for the zero is always enough: a sequence of four bytes gives two
    // units at most, and shorter ones give one.
    std::u16string out(length_ + 1, u'\0');
    const std::size_t n = utf8ToUtf16(view(), out.data(), out.size());
    out.resize(n > 0 && out[n - 1] == 0 ? n - 1 : n);
    return out;
}

}  // namespace Tambra
