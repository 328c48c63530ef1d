// The clip record (19236 bytes): what the decode server tells of one opened clip, kept with
// the file. Packed and little-endian; the plug-in reads and writes the fields named here and
// carries every other byte unchanged between server replies and later commands.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "reelgate/core/SourceSettings.h"
#include "reelgate/v3dsdk/metadata/MetadataItems.h"

namespace reelgate {

struct ClipRecord {
    static constexpr size_t kFileId = 0;            // int64
    static constexpr size_t kAudioStream = 8;       // int64
    static constexpr size_t kHostFlag = 16;         // byte: 1 for the 'Cndr' application
    static constexpr size_t kPath = 17;             // char[4096], UTF-8
    static constexpr size_t kPathSize = 4096;
    static constexpr size_t kSettings = 4113;       // SourceSettings
    static constexpr size_t kDefaultImage = 4544;   // image block of the "Default" look
    static constexpr size_t kReelId = 4828;         // char[512]
    static constexpr size_t kTimecodePreference = 5340;  // int32
    static constexpr size_t kEdgeTimecode = 5344;
    static constexpr size_t kAbsoluteTimecode = 5856;
    static constexpr size_t kCameraId = 6368;
    static constexpr size_t kClipId = 6880;
    static constexpr size_t kWidth = 7392;          // int32
    static constexpr size_t kHeight = 7396;         // int32
    static constexpr size_t kAspectNumerator = 7400;    // uint32
    static constexpr size_t kAspectDenominator = 7404;  // uint32
    static constexpr size_t kRateDenominator = 7408;    // uint32
    static constexpr size_t kRateNumerator = 7412;      // uint32
    static constexpr size_t kFrameCount = 7416;     // int32
    static constexpr size_t kFrameDuration = 7420;  // int64, host ticks
    static constexpr size_t kHasAudio = 7428;       // int32
    static constexpr size_t kSampleRate = 7432;     // float
    static constexpr size_t kChannelMask = 7440;    // uint32
    static constexpr size_t kAudioPosition = 7444;  // int64
    static constexpr size_t kMetadataTexts = 7452;  // 22 x char[512]
    static constexpr size_t kMetadataTextCount = 22;
    static constexpr size_t kFirmware = 18716;      // char[512]
    static constexpr size_t kMinimumColourVersion = 19228;  // int32
    static constexpr size_t kHdrTracks = 19232;     // int32
    static constexpr size_t kTextSize = 512;
    static constexpr size_t kSize = 19236;

    std::array<uint8_t, kSize> bytes{};

    int64_t FileId() const;
    void SetFileId(int64_t id);
    // The UTF-8 path up to its terminator (at most 4095 bytes are read).
    std::string Path() const;
    // False (the field unchanged) for a path of 4096 bytes or more.
    bool SetPath(const std::string& utf8);
    SourceSettings Settings() const;
    void SetSettings(const SourceSettings& s);
    int32_t Width() const;
    int32_t Height() const;
    uint32_t AspectNumerator() const;
    uint32_t AspectDenominator() const;
    uint32_t RateNumerator() const;
    uint32_t RateDenominator() const;
    int64_t FrameDuration() const;
    // The audio channels: the bits set in the channel mask.
    int32_t AudioChannelCount() const;
    void SetFrameDuration(int64_t ticks);
    // A text field (zero-terminated within its width).
    std::string Text(size_t offset, size_t width = kTextSize) const;
    void SetText(size_t offset, const std::string& text, size_t width = kTextSize);

    int32_t I32(size_t offset) const;
    void PutI32(size_t offset, int32_t v);
};
static_assert(ClipRecord::kPath + ClipRecord::kPathSize == ClipRecord::kSettings);
static_assert(ClipRecord::kSettings + SourceSettings::kSize == ClipRecord::kDefaultImage);
static_assert(ClipRecord::kDefaultImage + image::kSize == ClipRecord::kReelId);
static_assert(ClipRecord::kReelId + ClipRecord::kTextSize == ClipRecord::kTimecodePreference);
static_assert(ClipRecord::kClipId + ClipRecord::kTextSize == ClipRecord::kWidth);
static_assert(ClipRecord::kFrameDuration + 8 == ClipRecord::kHasAudio);
static_assert(ClipRecord::kAudioPosition + 8 == ClipRecord::kMetadataTexts);
static_assert(ClipRecord::kMetadataTexts + ClipRecord::kMetadataTextCount * ClipRecord::kTextSize ==
              ClipRecord::kFirmware);
static_assert(ClipRecord::kFirmware + ClipRecord::kTextSize == ClipRecord::kMinimumColourVersion);
static_assert(ClipRecord::kHdrTracks + 4 == ClipRecord::kSize);
static_assert(sizeof(ClipRecord) == 19236);

// The clip record's metadata texts, in its order: the label the clip details show each under,
// and the kit's item it comes from (null: the kit records no such value; the text stays empty,
// which means absent).
struct ClipMetadataText {
    const char* label;
    const char* item;
};
inline constexpr ClipMetadataText kClipMetadataTexts[ClipRecord::kMetadataTextCount] = {
    {"Brightness: ", V3DSDK::Items::kBrightness},
    {"Contrast: ", V3DSDK::Items::kContrast},
    {"Digital Gain Blue: ", V3DSDK::Items::kDigitalGainBlue},
    {"Digital Gain Green: ", V3DSDK::Items::kDigitalGainGreen},
    {"Digital Gain Red: ", V3DSDK::Items::kDigitalGainRed},
    {"Exposure Compensation: ", V3DSDK::Items::kExposureCompensation},
    {"Exposure Time: ", V3DSDK::Items::kExposureTime},
    {"GenLock Setting: ", V3DSDK::Items::kGenlockSetting},
    {"GMT Date: ", V3DSDK::Items::kGmtDate},
    {"GMT Time: ", V3DSDK::Items::kGmtTime},
    {"ISO: ", V3DSDK::Items::kIso},
    {"Jam Sync Setting: ", V3DSDK::Items::kJamsyncSetting},
    {"Local Date: ", V3DSDK::Items::kLocalDate},
    {"Local Time: ", V3DSDK::Items::kLocalTime},
    {"Monitor Color Space: ", nullptr},
    {"Saturation: ", V3DSDK::Items::kSaturation},
    {"Shadow: ", V3DSDK::Items::kShadow},
    {"Shutter Degrees: ", V3DSDK::Items::kShutterDegrees},
    {"Shutter Fractions: ", V3DSDK::Items::kShutterFractions},
    {"Shutter Phase Offset: ", V3DSDK::Items::kShutterPhaseOffset},
    {"White Balance Kelvin: ", V3DSDK::Items::kWhiteBalanceKelvin},
    {"White Balance Tint: ", V3DSDK::Items::kWhiteBalanceTint}};

// The host's ticks per second times the rate denominator over the rate numerator (64-bit);
// 0 when the numerator is 0.
int64_t FrameDurationTicks(int64_t ticksPerSecond, uint32_t rateDenominator, uint32_t rateNumerator);

}  // namespace reelgate
