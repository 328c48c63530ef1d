/*
 * Turns the bytes of a preset file into a settings record and back, and checks the names such
 * files may be given. Parse tests magic, version and length before it copies anything; a version 1
 * body goes through ConvertVersion1, while Make writes version 2 with the record unchanged, so
 * Parse returns exactly what Make was given.
 */
#include "reelgate/dialog/PresetFile.h"

#include <cstring>

#include "reelgate/core/LittleEndian.h"
#include "reelgate/v3dsdk/colour/ImageProcessingSettings.h"
#include "reelgate/core/SourceSettings.h"

namespace Dialog::PresetFile {

namespace le = reelgate::le;

// Reads 125 bytes from `old` without knowing its length, so the caller must have checked the size,
// as Parse does. An unsupported layout returns before `out` is touched.
bool ConvertVersion1(const uint8_t* old, Record& out) {
    const int32_t layout = le::I32(old);
    if (layout != 13 && layout != 14) return false;
    out.fill(0);
    le::PutI32(out.data(), 17);
    std::memcpy(out.data() + 4, old + 4, 4);
    out[8] = old[8];
    if (layout == 13) {
        // Layout 13's image block had no processing version: its fields start with Kelvin.
        std::memcpy(out.data() + 13, old + 9, 116);
        le::PutI32(out.data() + 9, 1);
        // The 116 bytes copied to offset 13 end at 129, so the two floats that follow, at 129 and
        // 133, are set explicitly.
        le::PutF32(out.data() + 129, 0.0f);
        le::PutF32(out.data() + 133, 0.0f);
    } else {
        // Layout 14 keeps the processing version at the block's start, as layout 17 does: its
        // fields land where they are, not four bytes on.
        std::memcpy(out.data() + 9, old + 9, 116);
        V3DSDK::ImageProcessingSettings kit;
        uint8_t defaults[reelgate::image::kSize];
        reelgate::SourceSettingsFromKit(defaults, kit);
        reelgate::CopyColourCurves(defaults, out.data() + 9);
        reelgate::CopyLiftGammaGain(defaults, out.data() + 9);
    }
    out[421] = 0;
    return true;
}

bool Parse(const std::vector<uint8_t>& bytes, Record& out) {
    if (bytes.size() < kHeaderSize || std::memcmp(bytes.data(), "VEDPRO", kMagicSize) != 0) return false;
    const int32_t version = le::I32(bytes.data() + kMagicSize);
    if (version == 2) {
        if (bytes.size() < kHeaderSize + out.size()) return false;
        std::memcpy(out.data(), bytes.data() + kHeaderSize, out.size());
        return true;
    }
    if (version == 1) {
        if (bytes.size() < kHeaderSize + kVersion1Size) return false;
        return ConvertVersion1(bytes.data() + kHeaderSize, out);
    }
    return false;
}

std::vector<uint8_t> Make(const Record& record) {
    std::vector<uint8_t> bytes(kHeaderSize + record.size());
    std::memcpy(bytes.data(), "VEDPRO", kMagicSize);
    le::PutI32(bytes.data() + kMagicSize, 2);
    std::memcpy(bytes.data() + kHeaderSize, record.data(), record.size());
    return bytes;
}

bool IsValidPresetName(const std::u16string& name) {
    // The size counts UTF-16 units, so a character outside the basic plane uses two of the 63.
    if (name.empty() || name.size() > 63 || name == u"." || name == u"..") return false;
    for (char16_t c : name)
        if (c < 0x20 || c == 0x7F || std::u16string_view(u"\\/:*?\"<>|").find(c) != std::u16string_view::npos)
            return false;
    return true;
}

}  // namespace Dialog::PresetFile
