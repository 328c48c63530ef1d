// The message server's one place for UTF-8 / UTF-16 conversion (texts inside the server are
// UTF-8; identifiers stored in the key store are UTF-16).
#pragma once

#include <string>

namespace talvo::wirrow {

// UTF-16 to UTF-8; an unpaired surrogate is encoded as it stands.
std::string toUtf8(const std::u16string& text);
// UTF-8 to UTF-16; a byte that starts no valid sequence becomes U+FFFD.
std::u16string toUtf16(const std::string& text);

}  // namespace talvo::wirrow
