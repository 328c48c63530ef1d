// Preset files ("<name>.rpr"): the magic "VEDPRO", an int32 version and a settings record —
// version 2 holds the 431-byte record of layout 17 as it is, version 1 (read only) a 125-byte
// record of layout 13 or 14, which is brought to layout 17 here.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace Dialog::PresetFile {

using Record = std::array<uint8_t, 431>;
inline constexpr size_t kMagicSize = 6, kHeaderSize = 10, kVersion1Size = 125;

// The record a preset file's bytes hold (extra bytes after it are not looked at); false for
// anything that is not a preset of version 1 or 2.
bool Parse(const std::vector<uint8_t>& bytes, Record& out);
// A layout-13 or 14 record of 125 bytes as a layout-17 record; false for another layout.
bool ConvertVersion1(const uint8_t* old, Record& out);
// A version-2 file's bytes.
std::vector<uint8_t> Make(const Record& record);

// A preset name the prompt accepts: not empty, at most 63 characters (the record's look name),
// none of \ / : * ? " < > | or control characters, and not "." or "..".
bool IsValidPresetName(const std::u16string& name);

}  // namespace Dialog::PresetFile
