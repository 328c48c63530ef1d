// String operations over the encodings and the format engine: encoding a string into bytes,
// NUL-terminated texts in temporary buffers, and the constructors that build strings from
// characters, texts, formats and bytes.
#pragma once

#include "kitharbor/kelmcore/Encodings.h"
#include "kitharbor/kelmcore/Values.h"

#include <cstdint>

namespace kelmcore::data {

// Converts count characters from start with the encoding, stopping at the first character
// that does not fit the destination. With a null destination the bytes are only counted and
// every character counts as converted. Returns the characters converted; *written the bytes.
int32_t Encode(const IKCString* string, int32_t start, int32_t count, const util::IKCEncoding* encoding,
               uint8_t replacement, uint8_t* destination, int32_t size, int32_t* written);
// All characters into at most size - 1 bytes followed by a NUL; true when all were converted.
bool EncodeInto(const IKCString* string, uint8_t* destination, int32_t size, const util::IKCEncoding* encoding);
// The NUL-terminated text in the encoding, in a buffer owned by the current auto-release pool.
// Throws KCException "IKCString::CString failed" when a character cannot be encoded.
const char* CString(const IKCString* string, const util::IKCEncoding* encoding);
// The same in UTF-8.
const char* CString(const IKCString* string);

// New owned strings (hand them to AutoReleaseT for a pool-owned one).
IKCString* StringWithChars(const char16_t* chars, int32_t count);
IKCString* StringWithText(const char16_t* text);  // NUL-terminated; null throws KCNullPtr
IKCString* StringWithFormat(const char* format, ...);
IKCString* StringWithBytes(const uint8_t* bytes, int32_t count, const util::IKCEncoding* encoding);
// The first string followed by the second, pool-owned; a null string throws KCNullPtr.
IKCString* Concat(const IKCString* first, const IKCString* second);

}  // namespace kelmcore::data
