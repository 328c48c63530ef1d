// A PNG whose header announces far more pixels than its data holds: one chunk of each kind,
// the header saying width x height pixels of 8-bit RGB, the image data a 3-byte zlib stream
// (checksums right, so only the sizes are wrong). 68 bytes for 16384 x 16384 pixels.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <string>

namespace panora::test {

inline std::string png_header_bomb(std::uint32_t width = 16384, std::uint32_t height = 16384) {
  const auto be32 = [](std::uint32_t v) {
    return std::string{char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
  };
  const auto chunk = [&](const std::string& type, const std::string& body) {
    const std::string typed = type + body;
    const auto crc = std::uint32_t(crc32(crc32(0, nullptr, 0),
                                         reinterpret_cast<const Bytef*>(typed.data()),
                                         uInt(typed.size())));
    return be32(std::uint32_t(body.size())) + typed + be32(crc);
  };
  const std::string header = be32(width) + be32(height) + std::string("\x08\x02\x00\x00\x00", 5);
  const std::string data("\x78\x9c\x63\x60\x60\x00\x00\x00\x03\x00\x01", 11);  // 3 zero bytes
  return std::string("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", header) + chunk("IDAT", data) +
         chunk("IEND", "");
}

}  // namespace panora::test
