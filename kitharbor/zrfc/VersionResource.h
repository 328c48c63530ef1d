// Reading the version of a program file: the version resource of a Windows program file (PE32 or PE32+): the resource
// directory is found through the optional header's data directory, the first RT_VERSION entry
// is taken, and its VS_VERSIONINFO blocks are searched like the system's version query. Every
// offset and length is checked against the file, so any bytes can be given.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kitharbor::version {

// The VS_VERSIONINFO bytes of the image; nothing when it has none.
std::optional<std::vector<uint8_t>> FindVersionResource(const uint8_t* image, size_t size);

// The (language, code page) pairs of "\VarFileInfo\Translation".
std::vector<std::pair<uint16_t, uint16_t>> Translations(const std::vector<uint8_t>& info);

// The string value at "\StringFileInfo\<table>\<name>" (keys compared without case).
std::optional<std::u16string> StringValue(const std::vector<uint8_t>& info, const std::u16string& table,
                                          const std::u16string& name);

// The product version text of the ELF note (name "Talvo", type 1) of a Linux program file
// (ELF32 or ELF64, little-endian), found through the section headers; printable ASCII only.
// Nothing when the file has no such note. Every offset is checked against the file.
std::optional<std::u16string> FindElfProductVersion(const uint8_t* image, size_t size);

}  // namespace kitharbor::version
