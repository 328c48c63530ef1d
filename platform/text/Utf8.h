// UTF-8 encoding shared by the message server and the extension installer.
#pragma once

#include <cstdint>
#include <string>

namespace talvo {

// Appends the UTF-8 form of `codePoint` to `output` in the multi-byte scheme of RFC 2279 (one
// to six bytes). Never fails; surrogates and values above 0x10FFFF are encoded like any other
// value, because peers that wrote such text expect it back unchanged.
void append_utf8_code_point(uint32_t codePoint, std::string& output);

}  // namespace talvo
