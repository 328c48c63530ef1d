// Conversion between Windows code pages and wide (UTF-16) text, and the charset names that
// documents declare. The system's multi-language converter is stood in for by glibc's iconv
// with a table of code pages and charset names; the "system ANSI code page" is a setting.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

inline constexpr uint32_t kCodePageAnsi = 65535;  // stands for the system's ANSI code page
inline constexpr uint32_t kCodePageUtf8 = 65001;
inline constexpr uint32_t kCodePageUtf16LE = 1200;
inline constexpr uint32_t kCodePageUtf16BE = 1201;
inline constexpr uint32_t kCodePageUtf32LE = 12000;
inline constexpr uint32_t kCodePageUtf32BE = 12001;

// Creates the multi-language converter once; until then conversions use the plain code-page
// conversion and CharsetToCodePage fails.
void InitMultiLanguage();
bool HasMultiLanguage();

// The system's ANSI code page: the value given to SetAnsiCodePage, else the environment
// variable TALVO_ANSI_CODEPAGE (a decimal number), else 1252. SetAnsiCodePage(0) drops the
// value set.
uint32_t GetAnsiCodePage();
void SetAnsiCodePage(uint32_t codePage);

bool IsUtf8CodePage(uint32_t codePage);
// Bytes to reserve for converting `count` wide characters: 4n for UTF-8, 2n otherwise.
size_t GetConversionBufferSize(uint32_t codePage, size_t count);

// Converts `sourceBytes` bytes of `codePage` into at most `capacity` wide characters at
// `destination`; returns the characters produced. A NUL follows them when there is room. A
// null destination only counts. Bytes that do not belong to the code page become U+FFFD; a
// code page that cannot be converted at all produces 0. The conversions here throw
// std::bad_alloc when the converter runs out of memory, as an allocation would.
size_t ConvertBytesToUnicode(uint32_t codePage, const void* source, size_t sourceBytes,
                             char16_t* destination, size_t capacity);
// Converts `count` wide characters into at most `capacity` bytes of `codePage`; returns the
// bytes produced, followed by a NUL when there is room. Characters the code page lacks become
// "?" (U+FFFD in the Unicode code pages). Whole characters only: a character that does not fit
// ends the conversion.
size_t ConvertUnicodeToBytes(uint32_t codePage, const char16_t* source, size_t count,
                             void* destination, size_t capacity);
inline size_t ConvertFromUnicode(uint32_t codePage, const char16_t* source, size_t count,
                                 void* destination, size_t capacity) {
    return ConvertUnicodeToBytes(codePage, source, count, destination, capacity);
}
// Converts into `out` (room for byteCount + 1 characters) and returns the characters produced.
size_t ConvertToUnicode(uint32_t codePage, const void* bytes, size_t byteCount, std::u16string& out);

// As ConvertBytesToUnicode, and reports in `incompleteTail` how many bytes at the end form only
// the beginning of a character (nothing is produced for them), so that a reader working in
// chunks can read them again with the bytes that follow.
size_t ConvertBytesToUnicodeChunk(uint32_t codePage, const void* source, size_t sourceBytes,
                                  char16_t* destination, size_t capacity, size_t& incompleteTail);

// Finds the charset or encoding named in `text` (a content type such as
// "text/html; charset=utf-8" or an XML declaration) and gives its code page.
bool CharsetToCodePage(const char16_t* text, size_t length, uint32_t& codePage);
