/*
 * Walks the tagged records of a clip's metadata block, copies their values into a ClipHeaderRecord
 * and publishes named items to an optional MetadataStore. ParseMetadataBlock drives it: for each
 * record it reads the payload, offers it to HashTagValue for the clip identifier, then lets
 * ApplyTag decode it. Values that depend on several tags wait in Scratch and the record until the
 * loop ends, when Derive settles sensor, white balance, ISO, gains, aspect ratio and guides. The
 * record must already hold image size, frame rate and camera type, because timecodes and guide
 * rectangles are converted while tags are still arriving.
 */
#include "reelgate/v3dsdk/metadata/MetadataBlock.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <type_traits>

#include "reelgate/v3dsdk/colour/WhiteBalance.h"
#include "reelgate/v3dsdk/metadata/IsoSnap.h"
#include "reelgate/v3dsdk/metadata/MetadataItems.h"
#include "reelgate/v3dsdk/metadata/Timecode.h"

namespace V3DSDK {

namespace {

constexpr uint16_t kCameraR1 = 0x5231;

// Little-endian bytes of a value, as the identifier digest takes them.
template <typename T>
void FeedLE(EVP_MD_CTX* ctx, T value) {
    uint8_t b[sizeof(T)];
    uint64_t v;
    // A float goes in by its bit pattern, since a cast to integer would drop the fraction: 1.0f is
    // 0x3F800000 and feeds 00 00 80 3F. Integers take the other branch.
    if constexpr (sizeof(T) == 4 && std::is_floating_point_v<T>) {
        uint32_t bits;
        std::memcpy(&bits, &value, 4);
        v = bits;
    } else {
        v = static_cast<uint64_t>(value);
    }
    // Shifting instead of copying memory keeps the digest the same on a host of either byte order.
    for (size_t i = 0; i < sizeof(T); ++i) b[i] = static_cast<uint8_t>(v >> (8 * i));
    EVP_DigestUpdate(ctx, b, sizeof(T));
}

void FeedFloats(EVP_MD_CTX* ctx, ByteBuffer& p, int n) {
    // The array size is the upper limit for n; tag 53 uses all ten.
    float v[10];
    for (int i = 0; i < n; ++i) v[i] = p.ReadFloat();
    for (int i = 0; i < n; ++i) FeedLE(ctx, v[i]);
}

void FeedU16s(EVP_MD_CTX* ctx, ByteBuffer& p, int n) {
    uint16_t v[4];
    for (int i = 0; i < n; ++i) v[i] = p.ReadU16();
    for (int i = 0; i < n; ++i) FeedLE(ctx, v[i]);
}

// Feeds the characters without the terminator, so an empty text adds nothing. The cap must not
// exceed the 64-byte buffer.
void FeedText(EVP_MD_CTX* ctx, ByteBuffer& p, uint32_t cap) {
    char text[64];
    const uint32_t n = ReadText(p, text, cap);
    EVP_DigestUpdate(ctx, text, n);
}

// Null-tolerant item setters: a parse without a store still fills the record.
struct ItemSink {
    MetadataStore* store;
    void Int(const char* name, uint32_t v) const {
        if (store) store->SetInt(name, v);
    }
    void Float(const char* name, float v) const {
        if (store) store->SetFloat(name, v);
    }
    void String(const char* name, const char* v) const {
        if (store) store->SetString(name, v);
    }
    bool Has(const char* name) const { return store && store->Exists(name); }
};

// Tag values that have no field of their own in the record but are needed by Derive once the loop
// is over. The initial values stand when a tag is absent; 255 in stereoSetup makes Derive fall
// back to linkedSetup.
struct Scratch {
    uint8_t anamorphic = 0;
    uint8_t sensorFamily = 0;
    uint32_t sensorVariant = 0;
    uint8_t linkedSetup = 0;
    uint8_t stereoSetup = 255;
};

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

uint32_t TimecodeRate(const ClipHeaderRecord& r) {
    // Rounds to the nearest whole rate, so 23.976 gives 24 and 29.97 gives 30. The bounds come
    // before the cast because converting a float outside the range of uint32_t is undefined; NaN
    // fails both comparisons and yields 0.
    const float v = r.frameRate + 0.5f;
    return v > 0 && v < 4294967040.0f ? static_cast<uint32_t>(v) : 0;
}

void StartTimecode(const ClipHeaderRecord& r, const ItemSink& items, const char* name,
                   const char* text, uint32_t copied) {
    Timecode tc;
    // The text must have filled all 11 characters of HH:MM:SS:FF and be accepted by Set; otherwise
    // the item becomes one hour exactly. The record's own text field keeps what was read in either
    // case.
    if (copied == 11 && tc.Set(text, TimecodeRate(r), r.cameraType == kCameraR1))
        items.String(name, tc.Format(0));
    else
        items.String(name, "01:00:00:00");
}

// Publishes the pin as three groups of three joined by dashes, or nothing when the text doesn't
// have the expected layout. The raw text stays in the record, where SensorAndColour searches it.
void CameraPin(ClipHeaderRecord& r, const ItemSink& items, uint32_t copied, uint16_t version) {
    const char* t = r.cameraPinText;
    if (version >= 0x500) {
        // The length test comes first so that the indexed characters are known to have been read.
        // Longer text is accepted, but just its first 11 characters count.
        if (copied < 11 || !IsDigit(t[0]) || t[3] != '-' || t[7] != '-') return;
        for (int i = 0; i < 11; ++i) {
            const char c = t[i];
            // Lower-case hexadecimal digits are refused here.
            if (!(IsDigit(c) || (c >= 'A' && c <= 'F') || c == '-')) return;
        }
        char pin[12];
        std::memcpy(pin, t, 11);
        pin[11] = '\0';
        items.String(Items::kCameraPin, pin);
    } else {
        // The older layout is fixed at 32 characters, with the pin as nine undivided characters
        // from offset 14. A run of 102475ECA is published as 102-475-ECA.
        if (copied != 32 || std::memcmp(t, "RED ONE ", 8) != 0 || t[23] != 'M' || t[30] != 'X' ||
            t[31] != 'X')
            return;
        char pin[12];
        std::memcpy(pin, t + 14, 3);
        pin[3] = '-';
        std::memcpy(pin + 4, t + 17, 3);
        pin[7] = '-';
        std::memcpy(pin + 8, t + 20, 3);
        pin[11] = '\0';
        items.String(Items::kCameraPin, pin);
    }
}

void VedcodeName(const ItemSink& items, uint16_t r, uint16_t version) {
    // Below 0x500 the code selects one of three fixed names, and an unlisted code publishes
    // nothing. From 0x500 on the ratio is computed from the value.
    if (version < 0x500) {
        const char* name = r == 28   ? "VEDcode 10:1 (VEDcode 28)"
                           : r == 36 ? "VEDcode 9:1 (VEDcode 36)"
                           : r == 42 ? "VEDcode 7.5:1 (VEDcode 42)"
                                     : nullptr;
        if (name) items.String(Items::kVedcode, name);
        return;
    }
    if (r == 0) return;
    const float x = static_cast<float>(double(r) * 1024 * 1024 / 24);
    // The constants reduce to 288 / r, rounded to a whole ratio below: 36 gives 8:1 and 57 gives
    // 5.05, hence 5:1. Zero has to return earlier because it is the divisor.
    const float q = 12582912.0f / x;
    char text[32];
    std::snprintf(text, sizeof text, "VEDcode %d:1", static_cast<int>(q + 0.5f));
    items.String(Items::kVedcode, text);
}

float RecordRateItem(float v, uint16_t version) {
    // Snaps rates just under a whole number to their usual fractional names, with both limits
    // excluded; others round to a whole number. 23.98 becomes 23.976 and 24.0 stays 24. A rate of
    // 47.95 keeps its fraction from version 0x500 on but becomes 48 before that.
    if (v > 23.0f && v < 23.99f) return 23.976f;
    if (v > 29.0f && v < 29.99f) return 29.97f;
    if (version >= 0x500) {
        if (v > 47.0f && v < 47.99f) return 47.95f;
        if (v > 59.0f && v < 59.99f) return 59.94f;
    }
    return std::floor(v + 0.5f);
}

void ReadGuide(ByteBuffer& p, uint16_t g[4]) {
    for (int i = 0; i < 4; ++i) g[i] = p.ReadU16();
}

// Decodes one payload into the record, the items or Scratch. A tag that occurs twice overwrites
// its earlier value, so record order matters. A numeric read past the payload's end throws
// BufferOverrun; apart from the optional second value of tag 100 it isn't caught here, and it
// leaves ParseMetadataBlock before the identifier is written and before Derive runs.
void ApplyTag(ClipHeaderRecord& r, const ItemSink& items, Scratch& s, uint32_t tag, ByteBuffer& p,
              uint16_t version) {
    switch (tag) {
    case 0:
        StartTimecode(r, items, Items::kStartEdgeTimecode, r.edgeTimecodeText,
                      ReadText(p, r.edgeTimecodeText, 12));
        break;
    case 1:
        StartTimecode(r, items, Items::kStartAbsoluteTimecode, r.absoluteTimecodeText,
                      ReadText(p, r.absoluteTimecodeText, 12));
        break;
    case 2: ReadText(p, r.tag2Text, 42); break;
    case 3: ReadText(p, r.tag3Text, 42); break;
    case 4: ReadText(p, r.tag4Text, 42); break;
    case 5: ReadText(p, r.tag5Text, 42); break;
    case 6: CameraPin(r, items, ReadText(p, r.cameraPinText, 42), version); break;
    case 7:
        for (float& v : r.tag7Values) v = p.ReadFloat();
        break;
    case 8:
        r.exposureTime = p.ReadFloat();
        items.Float(Items::kExposureTime, r.exposureTime);
        break;
    case 13: r.kelvin = p.ReadFloat(); break;
    case 14: r.tint = p.ReadFloat(); break;
    case 15:
        // Stored as an offset from 1, so a payload of 0 means a saturation of 1. HashTagValue
        // applies the same offset and must stay in step.
        r.saturation = p.ReadFloat() + 1.0f;
        items.Float(Items::kSaturation, r.saturation);
        break;
    // Tags 16 and 24 fill the same field, this one with a bias of 0.4 removed, so a stored 0.4
    // means 0. Whichever comes later wins. The item is published by Derive, after the ISO may have
    // changed the value.
    case 16: r.exposureCompensation = p.ReadFloat() - 0.4f; break;
    case 17:
        r.brightness = p.ReadFloat();
        items.Float(Items::kBrightness, r.brightness);
        break;
    case 19:
        r.contrast = p.ReadFloat();
        items.Float(Items::kContrast, r.contrast);
        break;
    case 20: r.gainScale = p.ReadFloat(); break;
    case 21:
        r.gainRed = p.ReadFloat();
        r.gainGreen = p.ReadFloat();
        r.gainBlue = p.ReadFloat();
        break;
    case 23: {
        const uint16_t v = p.ReadU16();
        r.tag23Value = v == 0 ? 50 : v;
        break;
    }
    case 24: r.exposureCompensation = p.ReadFloat(); break;
    case 25:
        // Caps include the terminator: 2 leaves one character here, and the caps of 4 below leave
        // three for reel and clip.
        ReadText(p, r.cameraId, 2);
        items.String(Items::kCameraId, r.cameraId);
        break;
    case 26:
        ReadText(p, r.reelId, 4);
        items.String(Items::kReelId, r.reelId);
        break;
    case 27:
        ReadText(p, r.clipId, 4);
        items.String(Items::kClipId, r.clipId);
        break;
    case 28: case 29: case 30: case 31: case 32: case 33: case 34:
        r.tag28Values[tag - 28] = p.ReadU8();
        break;
    case 35:
        ReadText(p, r.localDate, 9);
        items.String(Items::kLocalDate, r.localDate);
        break;
    case 36:
        ReadText(p, r.localTime, 7);
        items.String(Items::kLocalTime, r.localTime);
        break;
    case 37:
        ReadText(p, r.firmwareVersionText, 46);
        items.String(Items::kCameraFirmwareVersion, r.firmwareVersionText);
        break;
    case 38: {
        const uint8_t b = p.ReadU8();
        // The record reduces the byte to 0 or 1 while the item receives it unchanged. Publishing
        // it also stops Derive from supplying the default.
        r.userTimecodePreference = b == 1 ? 1 : 0;
        items.Int(Items::kUserTimecodePreference, b);
        break;
    }
    case 39: r.frameDuration = p.ReadFloat(); break;
    case 40: items.Float(Items::kShutterPhaseOffset, p.ReadFloat()); break;
    case 43: {
        const uint8_t b = p.ReadU8();
        // Bytes 0, 1, 4 and 5 map to 0, 1, 3 and 4, and other values become 2. At version 0x500
        // the result is 2 whatever the byte says, though the byte is still read.
        r.gammaCode = b == 0 ? 0 : b == 1 ? 1 : b == 4 ? 3 : b == 5 ? 4 : 2;
        if (version == 0x500) r.gammaCode = 2;
        break;
    }
    case 45: items.Int(Items::kGenlockSetting, p.ReadU8()); break;
    case 46: items.Int(Items::kJamsyncSetting, p.ReadU8()); break;
    case 48:
    case 49: {
        char text[64];
        ReadText(p, text, 64);
        items.String(tag == 48 ? Items::kGmtDate : Items::kGmtTime, text);
        break;
    }
    case 53: {
        for (float& v : r.curve) v = p.ReadFloat();
        for (int i = 0; i < 10; ++i) items.Float(Items::kUserCurve[i], r.curve[i]);
        break;
    }
    case 54: {
        char text[64];
        ReadText(p, text, 64);
        items.String(Items::kFrameGuideName, text);
        break;
    }
    case 55: ReadGuide(p, r.frameGuide); break;
    case 56: r.timestamp = p.ReadU64(); break;
    case 59: {
        const uint16_t v = p.ReadU16();
        // 1250 is replaced by 1280, which is an entry of the table that SnapIso chooses from. A
        // value of 0 is kept and tells Derive to pick an ISO itself.
        r.iso = v == 1250 ? 1280 : v;
        break;
    }
    case 60:
        // Sets the flag but doesn't clear it: a later record with another value leaves an earlier
        // 1 in force.
        if (p.ReadU8() == 1) s.anamorphic = 1;
        break;
    case 67: {
        const uint8_t b = p.ReadU8();
        s.sensorFamily = b == 255 ? 4 : b;
        break;
    }
    case 68:
        r.vedcode = p.ReadU16();
        VedcodeName(items, r.vedcode, version);
        break;
    case 70: r.colourVersion = p.ReadU8(); break;
    case 71:
        r.flutControl = p.ReadFloat();
        items.Float(Items::kFlutControl, r.flutControl);
        break;
    case 72: s.sensorVariant = p.ReadU32(); break;
    case 73: {
        const uint8_t b = p.ReadU8();
        // Bit 0 is the horizontal flip and the bits above it the vertical one, so 2 gives 0 and 1,
        // and 3 gives 1 and 1.
        items.Int(Items::kFlipHorizontal, b & 1);
        items.Int(Items::kFlipVertical, b >> 1);
        break;
    }
    case 74: items.Float(Items::kShadow, p.ReadFloat()); break;
    case 77:
        s.linkedSetup = p.ReadU8();
        items.Int(Items::kLinkedCameraSetup, s.linkedSetup);
        break;
    case 78: ReadGuide(p, r.userActionGuide); break;
    case 79: ReadGuide(p, r.userTitleGuide); break;
    // The value is dropped, but the read still requires the byte to be there. The same holds for
    // the 16-bit values of tags 106 to 108.
    case 85: p.ReadU8(); break;
    case 89:
    case 90: r.guideFlags = p.ReadU8(); break;
    case 91:
    case 92: {
        const float a = p.ReadFloat(), b = p.ReadFloat(), c = p.ReadFloat(), d = p.ReadFloat();
        // Tags 78 and 79 deliver these guides in pixels; 91 and 92 give proportions that need the
        // image size now. Both kinds write the same fields, so the later record wins.
        GuideRect(r, a, b, c, d, tag == 91 ? r.userActionGuide : r.userTitleGuide);
        break;
    }
    case 93: s.stereoSetup = p.ReadU8(); break;
    case 100: {
        const float v = p.ReadFloat();
        r.hdrStopsOver = v;
        // A first value within 0.001 of zero means that the real one follows as a second float.
        // The payload may end after the first, in which case the result is exactly 0.
        if (v >= -0.001f && v <= 0.001f) {
            try {
                r.hdrStopsOver = p.ReadFloat();
            } catch (const BufferOverrun&) {
                r.hdrStopsOver = 0;
            }
        }
        break;
    }
    case 102: {
        const float v = p.ReadFloat();
        r.recordFrameRate = v;
        // The record keeps the rate as stored; just the published item is snapped.
        items.Float(Items::kRecordFramerate, RecordRateItem(v, version));
        break;
    }
    case 106:
    case 107:
    case 108: p.ReadU16(); break;
    default: break;
    }
}

// Needs both a leading number and the number after the last '#' to be at least 20, in a text of
// nine characters or more. "20.1.4#21" passes and "20.1.4#19" doesn't; text without '#' fails.
bool NewerFirmware(const char* text) {
    if (std::strlen(text) < 9 || std::atoi(text) < 20) return false;
    const char* hash = std::strrchr(text, '#');
    return hash && std::atoi(hash + 1) >= 20;
}

// Picks the sensor type and colour version from the first matching branch, so the order of the
// tests is part of the rule: the version and camera-type branches override the family tag. A
// family and variant with no match leave sensorType as it was.
void SensorAndColour(ClipHeaderRecord& r, const Scratch& s, uint16_t version) {
    const uint8_t f = s.sensorFamily;
    const uint32_t v = s.sensorVariant;
    if (version == 0x500) {
        r.sensorType = 5;
        r.colourVersion = 3;
    } else if (version > 0x500 && f == 2) {
        r.sensorType = r.width > 3072 ? 5 : 6;
        r.colourVersion = std::max<uint8_t>(r.colourVersion, 3);
    } else if (f != 4 && (r.cameraType == 4 || r.cameraType == 5) && version > 0x500) {
        r.sensorType = 5;
        r.colourVersion = 3;
    } else if (f == 0) {
        r.sensorType = 0;
        // A colour version of 3 or more is kept. Lower ones are decided again from the firmware
        // text, and a result of 1 makes Derive convert the white balance.
        if (r.colourVersion < 3) r.colourVersion = NewerFirmware(r.firmwareVersionText) ? 2 : 1;
    } else {
        // Raises the version to at least 3 but doesn't lower a higher one.
        r.colourVersion = std::max<uint8_t>(r.colourVersion, 3);
        if (f == 1 && v == 0) {
            r.sensorType = 1;
            // These pins have no dashes, so they match the undivided form in the raw text, not the
            // published item.
            for (const char* pin : {"102475ECA", "10247ADF9", "102475F38", "102475EAF"})
                if (std::strstr(r.cameraPinText, pin)) r.sensorType = 3;
        } else if (f == 1 && v == 1) {
            r.sensorType = 4;
        } else if (f == 2 && v == 0) {
            r.sensorType = 3;
        } else if (f == 2 && v == 1) {
            r.sensorType = 2;
        } else if (f == 3) {
            r.sensorType = 6;
        } else if (f == 4) {
            r.sensorType = v == 2 ? 7 : 5;
        }
    }
}

// An image size with the ratio to publish for it. The numerator and denominator are whole numbers
// where the ratio has a common name, such as 16 and 9 for 1.78; otherwise they are the rounded
// ratio over 1.
struct AspectEntry {
    uint32_t w, h;
    float ratio, numerator, denominator;
};
constexpr AspectEntry kAspects[] = {
    {4096, 2304, 1.78f, 16, 9},   {4096, 2048, 2.0f, 2, 1},     {4096, 1888, 2.17f, 2.17f, 1},
    {4096, 2160, 1.9f, 1.9f, 1},  {2048, 1152, 1.78f, 16, 9},   {2048, 1024, 2.0f, 2, 1},
    {2048, 1080, 1.9f, 1.9f, 1},  {2048, 854, 2.4f, 2.4f, 1},   {3072, 1728, 1.78f, 16, 9},
    {3072, 1536, 2.0f, 2, 1},     {3072, 1620, 1.9f, 1.9f, 1},  {3072, 1280, 2.4f, 2.4f, 1},
    {3840, 2160, 1.78f, 16, 9},   {3840, 1664, 2.33f, 2.33f, 1}, {2880, 1620, 1.78f, 16, 9},
    {4800, 2700, 1.78f, 16, 9},   {1920, 1080, 1.78f, 16, 9},   {4352, 2176, 2.0f, 2, 1},
    {5120, 2560, 2.0f, 2, 1},     {5120, 2160, 2.37f, 2.37f, 1}, {5120, 2700, 1.9f, 1.9f, 1},
    {4480, 1920, 2.33f, 2.33f, 1},
};

bool IsSize(uint32_t w, uint32_t h, uint32_t a, uint32_t b) { return w == a && h == b; }

void AspectRatios(const ClipHeaderRecord& r, const ItemSink& items, const Scratch& s) {
    const uint32_t W = r.width, H = r.height;
    bool anamorphic;
    // With the flag set, every size but 3840x2160 counts as anamorphic; without it, just the
    // listed sizes do.
    if (s.anamorphic == 1)
        anamorphic = !IsSize(W, H, 3840, 2160);
    else
        anamorphic = IsSize(W, H, 2816, 2304) || IsSize(W, H, 2112, 1728) ||
                     IsSize(W, H, 1408, 1152) || IsSize(W, H, 3240, 2700) ||
                     IsSize(W, H, 3296, 2700) || IsSize(W, H, 2768, 2304);
    if (anamorphic) {
        items.Float(Items::kPixelAspectRatio, 2.0f);
        // Pixels twice as wide as high double the shape of the stored image: 2816 / 2304 is 1.22,
        // which is shown as 2.44. The same figure is used for all anamorphic sizes.
        items.Float(Items::kClipAspectRatio, 2.44f);
        items.Float(Items::kClipAspectRatioNumerator, 2.44f);
        items.Float(Items::kClipAspectRatioDenominator, 1.0f);
        return;
    }
    items.Float(Items::kPixelAspectRatio, 1.0f);
    for (const AspectEntry& e : kAspects) {
        if (IsSize(W, H, e.w, e.h)) {
            items.Float(Items::kClipAspectRatio, e.ratio);
            items.Float(Items::kClipAspectRatioNumerator, e.numerator);
            items.Float(Items::kClipAspectRatioDenominator, e.denominator);
            return;
        }
    }
    // Sizes outside the table publish their plain quotient. An empty image stops here, before the
    // division, with just the pixel aspect ratio published.
    if (W == 0 || H == 0) return;
    items.Float(Items::kClipAspectRatio, static_cast<float>(W) / static_cast<float>(H));
    items.Float(Items::kClipAspectRatioNumerator, static_cast<float>(W));
    items.Float(Items::kClipAspectRatioDenominator, static_cast<float>(H));
}

void StoreGuide(const ClipHeaderRecord& r, const ItemSink& items, const uint16_t g[4],
                const char* const names[5], uint32_t bit) {
    const float W = static_cast<float>(r.width), H = static_cast<float>(r.height);
    // Positions are divided by the last index and sizes by the full extent. In an image 4096 wide,
    // column 4095 and a width of 4096 both come out as 1.0.
    items.Float(names[0], g[0] / (W - 1));
    items.Float(names[1], g[1] / (H - 1));
    items.Float(names[2], g[2] / W);
    items.Float(names[3], g[3] / H);
    items.Int(names[4], (r.guideFlags >> bit) & 1);
}

// Replaces certain guides with the area meant for the image size, resets one that doesn't fit to
// the whole image, and writes the result back to the record before publishing. A guide of zero
// width or height is left alone and publishes nothing.
void FrameGuide(ClipHeaderRecord& r, const ItemSink& items) {
    uint16_t* g = r.frameGuide;
    if (g[2] == 0 || g[3] == 0) return;
    const uint32_t W = r.width, H = r.height;
    // Widened to 32 bits so that the sums below can't wrap: 65433 + 4319 is 69752, which as a
    // 16-bit value would look like a small, fitting edge.
    uint32_t x = g[0], y = g[1], w = g[2], h = g[3];
    bool full = false;
    bool widthTest = true;
    const auto set = [&](uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
        x = a, y = b, w = c, h = d;
    };
    if (IsSize(W, H, 2816, 2304) || IsSize(W, H, 2112, 1728) || IsSize(W, H, 1408, 1152)) {
        if (x == 0 && y == 0 && w == 1920) {
            widthTest = false;
            if (h == 1080) {
                set(0, 0, W, H);
                items.String(Items::kFrameGuideName, "FULL");
            }
        }
    } else if (IsSize(W, H, 3840, 2160)) {
        if (x == 120 && y == 68 && w == 3600) {
            widthTest = false;
            if (h == 2024) set(0, 0, 3840, 2160);
        }
    } else if (IsSize(W, H, 4480, 1920) && y == 205 && h == 1464) {
        if (x == 65433 && w == 4319) {
            set(0, 23, 4480, 1874);
            widthTest = false;
        } else if (x == 385 && w == 3343) {
            set(464, 0, 3552, 1920);
            widthTest = false;
        } else if (x == 852 && w == 2409) {
            set(960, 0, 2560, 1920);
            widthTest = false;
        } else if (x == 451 && w == 3213) {
            set(533, 0, 3414, 1920);
            widthTest = false;
        }
    }
    if (widthTest && (w > W || h > H)) full = true;
    if (x + w > W || y + h > H) full = true;
    if (full) {
        set(0, 0, W, H);
        // Overwrites a name that tag 54 may have published earlier.
        items.String(Items::kFrameGuideName, "FULL");
    }
    g[0] = static_cast<uint16_t>(x);
    g[1] = static_cast<uint16_t>(y);
    g[2] = static_cast<uint16_t>(w);
    g[3] = static_cast<uint16_t>(h);
    StoreGuide(r, items, g, Items::kFrameGuide, 0);
}

// Completes the record once all tags are in. It must run once per record: a second pass would
// multiply the gains by gainScale again and treat a substituted ISO as one that was present.
void Derive(ClipHeaderRecord& r, const ItemSink& items, const Scratch& s, uint16_t version) {
    // Has to come first, as the white balance conversion and the sensor items below depend on the
    // types it settles.
    SensorAndColour(r, s, version);
    if (r.colourVersion == 1)
        ConvertLegacyWhiteBalance(r.kelvin, r.tint,
                                  r.sensorType >= 1 && r.sensorType <= 5 ? r.sensorType : 0);
    switch (r.sensorType) {
    case 0:
        items.String(Items::kSensorName, "VEZEDADOR O35");
        items.Int(Items::kSensorId, 0);
        break;
    case 1: case 2: case 3: case 4: case 5: case 7:
        items.String(Items::kSensorName, "DODIVIRAD-O S35");
        items.Int(Items::kSensorId, 1);
        break;
    case 6:
        items.String(Items::kSensorName, "DODIVIRAD-O 2/3\"");
        items.Int(Items::kSensorId, 2);
        break;
    default:
        break;
    }
    items.Float(Items::kWhiteBalanceKelvin, r.kelvin);
    items.Float(Items::kWhiteBalanceTint, r.tint);
    if (r.iso == 0)
        r.iso = static_cast<uint16_t>(SnapIso(320, r.exposureCompensation));
    else
        r.isoPresent = 1;
    items.Float(Items::kExposureCompensation, r.exposureCompensation);
    items.Int(Items::kIso, r.iso);
    r.gainRed *= r.gainScale;
    r.gainGreen *= r.gainScale;
    r.gainBlue *= r.gainScale;
    items.Float(Items::kDigitalGainRed, r.gainRed);
    items.Float(Items::kDigitalGainGreen, r.gainGreen);
    items.Float(Items::kDigitalGainBlue, r.gainBlue);
    // A preference already in the store, from tag 38 or from before this parse, is kept.
    if (!items.Has(Items::kUserTimecodePreference)) items.Int(Items::kUserTimecodePreference, 1);
    AspectRatios(r, items, s);
    // At 255 the flags are rebuilt from the guides that have an area: bit 0 frame, bit 1 action,
    // bit 2 title, so frame and title alone give 5. This must precede the guide output, which
    // reads the bits.
    if (r.guideFlags == 255) {
        const auto present = [](const uint16_t* g) { return g[2] != 0 && g[3] != 0; };
        r.guideFlags = static_cast<uint8_t>((present(r.frameGuide) ? 1 : 0) |
                                            (present(r.userActionGuide) ? 2 : 0) |
                                            (present(r.userTitleGuide) ? 4 : 0));
    }
    FrameGuide(r, items);
    if (r.userActionGuide[2] && r.userActionGuide[3])
        StoreGuide(r, items, r.userActionGuide, Items::kUserActionGuide, 1);
    if (r.userTitleGuide[2] && r.userTitleGuide[3])
        StoreGuide(r, items, r.userTitleGuide, Items::kUserTitleGuide, 2);
    items.Int(Items::kStereoSetup, s.stereoSetup != 255 ? s.stereoSetup : s.linkedSetup);
}

struct DigestDeleter {
    void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

bool AllZero(const uint8_t* p, size_t n) {
    for (size_t i = 0; i < n; ++i)
        if (p[i]) return false;
    return true;
}

// Compares the whole word, including the upper four type bits, so a listed tag number under a
// different type is refused.
bool KeptAt0x500(uint16_t word) {
    for (uint16_t k : {0x1000, 0x1001, 0x2008, 0x200D, 0x200E, 0x302B, 0x403B, 0x1056})
        if (word == k) return true;
    return false;
}

}  // namespace

// The cap counts the terminator: a 20-byte payload with a cap of 12 yields 11 characters and
// leaves the rest unread. It takes no more than remains, so short payloads give short text instead
// of an overrun. With a cap of 0 the destination isn't touched, not even terminated.
uint32_t ReadText(ByteBuffer& payload, char* destination, uint32_t cap) {
    if (cap == 0) return 0;
    const uint32_t left = payload.Size() - payload.Position();
    const uint32_t n = std::min(left, cap - 1);
    payload.ReadBytes(destination, n);
    destination[n] = '\0';
    return n;
}

// Adds one tag's value to the identifier digest, or nothing if there is no digest, no payload or
// no rule for the tag. Caps, offsets and field widths here are part of the identifier: changing
// one gives existing clips a different result. They need not equal those in ApplyTag; tag 48, for
// example, hashes 14 characters but publishes up to 63.
void HashTagValue(EVP_MD_CTX* ctx, uint32_t tag, ByteBuffer* payload) {
    if (!ctx || !payload || tag == 0) return;
    // A separate view, so that the parser's own reads start at the payload's beginning.
    ByteBuffer p(payload->Data(), payload->Size());
    // Hash into a scratch context first: a short payload must feed nothing at all.
    std::unique_ptr<EVP_MD_CTX, DigestDeleter> scratch(EVP_MD_CTX_new());
    if (!scratch || !EVP_MD_CTX_copy_ex(scratch.get(), ctx)) return;
    EVP_MD_CTX* c = scratch.get();
    try {
        switch (tag) {
        case 2: case 3: case 4: case 5: case 6: FeedText(c, p, 42); break;
        case 7: case 91: case 92: FeedFloats(c, p, 4); break;
        case 21: FeedFloats(c, p, 3); break;
        case 13: case 14: case 17: case 19: case 20: case 24: case 40: case 71: case 74:
        case 102: FeedFloats(c, p, 1); break;
        case 15: FeedLE(c, p.ReadFloat() + 1.0f); break;
        case 16: FeedLE(c, p.ReadFloat() - 0.4f); break;
        case 11: case 12: case 38: case 43: case 45: case 46: case 60: case 67: case 70:
        case 73: case 77: case 89: case 90: case 93: FeedLE(c, p.ReadU8()); break;
        case 59: case 61: case 68: FeedLE(c, p.ReadU16()); break;
        case 44: case 72: FeedLE(c, p.ReadU32()); break;
        case 25: {
            // Hashed at its full, zero-filled width, terminator included, so the length is
            // constant even for an empty payload text. FeedText would add just the characters
            // read.
            char field[2] = {};
            ReadText(p, field, 2);
            EVP_DigestUpdate(c, field, 2);
            break;
        }
        case 26: case 27: {
            char field[4] = {};
            ReadText(p, field, 4);
            EVP_DigestUpdate(c, field, 4);
            break;
        }
        case 35: FeedText(c, p, 9); break;
        case 36: FeedText(c, p, 7); break;
        case 37: FeedText(c, p, 46); break;
        case 41: case 42: case 48: case 49: case 50: case 51: case 54: case 65: case 66:
        case 81: case 82: FeedText(c, p, 15); break;
        case 53: FeedFloats(c, p, 10); break;
        case 55: case 78: case 79: FeedU16s(c, p, 4); break;
        default: return;
        }
    } catch (const BufferOverrun&) {
        return;
    }
    // Commits the tag: the running digest advances only after every read for it has succeeded.
    EVP_MD_CTX_copy_ex(ctx, c);
}

// Turns a guide given as aspect a, relative position b and c, and relative height d into pixels.
// It works on a surface of Wp by Hp around the image and then subtracts half the margins. For
// 4096x2304 with 16:9, 0.5, 0.5 and 0.8, the surface is 4480x2520, the guide 3584x2016, and its
// corner 256, 144, which is centred.
void GuideRect(const ClipHeaderRecord& r, float a, float b, float c, float d, uint16_t out[4]) {
    const uint32_t W = r.width, H = r.height;
    float E, K;
    switch (W) {
    case 2048: E = 192, K = 1260; break;
    case 3072: E = 288, K = 1890; break;
    // These widths hold anamorphic images, whose pixels are twice as wide, so the same shape needs
    // half as many columns.
    case 2816: E = 210, K = 2520, a /= 2; break;
    case 2112: E = 158, K = 1890, a /= 2; break;
    case 1408: E = 106, K = 1260, a /= 2; break;
    // Makes Wp come out as 4480 for each width not listed; E is negative for wider images, for
    // example -640 at 5120.
    default: E = 4480.0f - static_cast<float>(W), K = 2520; break;
    }
    float Hd = static_cast<float>(H);
    // Replaces the height just for the margin. At 4096x1888 Hm becomes -28 and Hp 1860, where the
    // true height would give 632 and 2520.
    if (IsSize(W, H, 4096, 1888)) Hd = 2548;
    if (IsSize(W, H, 3840, 1664)) Hd = 2257;
    const float Wp = static_cast<float>(W) + E;
    const float Hm = K - Hd;
    const float Hp = static_cast<float>(H) + Hm;
    const float gh = d * Hp;
    const float gw = d * Hp * a;
    const float left = (Wp - gw) * b - E / 2;
    const float top = (Hp - gh) * c - Hm / 2;
    // Rounded half up; values no 16-bit field can hold make the guide the whole image.
    const auto round16 = [](float v, bool& ok) -> uint32_t {
        const float t = v + 0.5f;
        // Written as a negated range test so that NaN fails too.
        if (!(t >= 0 && t < 65536.0f)) {
            ok = false;
            return 0;
        }
        return static_cast<uint32_t>(t);
    };
    // Tested before rounding, because -0.3 would otherwise round to 0 and pass as a valid edge.
    bool ok = !(left < 0 || top < 0);
    const uint32_t rl = round16(left, ok), rt = round16(top, ok), rw = round16(gw, ok),
                   rh = round16(gh, ok);
    if (!ok || rl + rw > W || rt + rh > H) {
        out[0] = 0;
        out[1] = 0;
        out[2] = static_cast<uint16_t>(W);
        out[3] = static_cast<uint16_t>(H);
        return;
    }
    out[0] = static_cast<uint16_t>(rl);
    out[1] = static_cast<uint16_t>(rt);
    out[2] = static_cast<uint16_t>(rw);
    out[3] = static_cast<uint16_t>(rh);
}

// Reads records until the cursor has no further header, then finishes the identifier and the
// derived values. The store may be null. Returns 0 whenever it returns; short numeric payloads
// surface as BufferOverrun instead.
int ParseMetadataBlock(ClipHeaderRecord& r, MetadataStore* store, RecordCursor& cursor,
                       uint16_t version) {
    const ItemSink items{store};
    Scratch s;
    std::unique_ptr<EVP_MD_CTX, DigestDeleter> digest;
    // An identifier is computed just when the record has none yet and the image width is known.
    // Otherwise digest stays null and HashTagValue ignores the tags.
    if (r.width != 0 && AllZero(r.clipIdentifier, 16)) {
        digest.reset(EVP_MD_CTX_new());
        if (digest && EVP_DigestInit_ex(digest.get(), EVP_md5(), nullptr)) {
            EVP_MD_CTX* c = digest.get();
            // The header values start the digest in this fixed order, ahead of the tags, so clips
            // with equal tags but different sizes or rates still differ.
            FeedLE(c, r.width);
            FeedLE(c, r.height);
            FeedLE(c, r.rateNumerator);
            FeedLE(c, r.rateDenominator);
            FeedLE(c, r.clipValue);
            FeedLE(c, r.version);
            FeedLE(c, r.channelCount);
            if (r.version < 0x205) EVP_DigestUpdate(c, r.recordedFileName, 16);
        } else {
            digest.reset();
        }
    }

    while (cursor.ReadHeader()) {
        uint16_t word = static_cast<uint16_t>(cursor.Tag());
        const uint32_t n = cursor.PayloadLength();
        std::unique_ptr<ByteBuffer> payload;
        if (n) {
            payload = std::make_unique<ByteBuffer>(n, "tag payload");
            // A payload that can't be allocated or read in full is treated like an empty one and
            // isn't hashed.
            if (payload->Size() != n || !cursor.Source().Read(*payload, n)) payload.reset();
        }
        // An empty payload reads as empty text and fails a numeric read.
        ByteBuffer empty(nullptr, 0);
        ByteBuffer& p = payload ? *payload : empty;
        if (version == 0x500) {
            if (!KeptAt0x500(word)) {
                // Tag 0xFFE is above 108 and has no hashing rule, so the record is consumed
                // without effect.
                word = 0xFFE;
            } else {
                const uint32_t type = word >> 12;
                // The first four bytes are turned round in place, ahead of both hashing and
                // decoding, so that the two see the same value.
                if ((type == 2 || type == 6) && p.Size() >= 4) std::reverse(p.Data(), p.Data() + 4);
            }
        }
        const uint32_t tag = word & 0xFFF;
        HashTagValue(digest.get(), tag, payload.get());
        if (tag <= 108) ApplyTag(r, items, s, tag, p, version);
    }

    if (digest) {
        uint8_t id[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        // If finishing fails, the identifier stays all zero.
        if (EVP_DigestFinal_ex(digest.get(), id, &length) && length == 16)
            std::memcpy(r.clipIdentifier, id, 16);
    }
    // Waits until the loop is done because tags may come in any order, such as a gain scale after
    // the gains it multiplies.
    Derive(r, items, s, version);
    return 0;
}

}  // namespace V3DSDK
