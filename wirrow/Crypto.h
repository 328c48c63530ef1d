// Digest, random identifiers and payload encryption of the inter-application messages.
// MD5 and AES-128-CBC come from OpenSSL's libcrypto; random bytes from its cryptographic
// generator.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

namespace talvo::wirrow {

// 32 upper-case hexadecimal digits from 16 random bytes; empty when the generator fails.
std::string randomHexId();

// The digest text: each of the 16 MD5 bytes as upper-case hexadecimal, high digit left out
// when it is 0 (05 -> "5", 00 -> "0", A0 -> "A0"); 16 to 32 characters; empty on failure.
std::string md5HexText(const std::string& bytes);
// The digest text of the pieces one after the other, without joining them first.
std::string md5HexText(std::initializer_list<std::string_view> pieces);

// The 16 bytes of a key or vector text: padded on the right with 'F' to 32 characters, the
// first 32 read as hexadecimal digits of either case. False on a non-hexadecimal character.
bool keyBytes(const std::string& text, unsigned char out[16]);

// AES-128-CBC of `plain` completed with zero bytes to whole blocks, as upper-case hexadecimal
// (32 digits per block). Empty for an empty input or an unusable key; an unusable vector also
// prints "cipherInit error -7" to the standard error stream.
std::string aesEncryptHex(const std::string& plain, const std::string& key, const std::string& vector);
// The reverse: reads n/2 bytes of hexadecimal (an odd last digit is ignored), completes them
// with zero bytes to whole blocks, decrypts and answers the text up to the first NUL byte.
// Empty for any unusable input.
std::string aesDecryptHex(const std::string& payload, const std::string& key, const std::string& vector);

}  // namespace talvo::wirrow
