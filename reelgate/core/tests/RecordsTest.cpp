// The shared records byte for byte: the image block against the kit's record, the bounds and
// list corrections of the conversion, the upgrade of older settings layouts, and the clip
// record's path and frame duration.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "reelgate/core/ClipRecord.h"
#include "reelgate/core/LittleEndian.h"
#include "reelgate/core/SourceSettings.h"

using namespace reelgate;
using V3DSDK::ImageProcessingSettings;

namespace {

// Every field given a value of its own, so a field written to the wrong offset shows.
ImageProcessingSettings Distinct() {
    ImageProcessingSettings k;
    k.version = 2, k.kelvin = 4300, k.tint = 3.5f, k.exposurecompensation = -1.25f;
    k.gain = {1.5f, 0.75f, 2.0f};
    k.saturation = 1.25f, k.contrast = -0.5f, k.brightness = 2.5f, k.drx = 0.25f, k.iso = 800;
    k.gammaspace = 7, k.colorspace = 3, k.blacklevel = 100, k.whitelevel = 700, k.tonegamma = 1.5f;
    k.detail = 1, k.sharpness = 3, k.denoise = 4, k.shadow = -1.5f, k.flut = 6.0f;
    const float pts[10] = {0.0f, 0.1f, 0.2f, 0.3f, 0.5f, 0.55f, 0.7f, 0.8f, 1.0f, 0.9f};
    std::memcpy(k.lumacurve.Values(), pts, sizeof pts);
    std::memcpy(k.greencurve.Values(), pts, sizeof pts);
    for (int c = 0; c < 3; ++c) k.liftgammagain[c] = {0.1f * float(c + 1), 1.0f + 0.5f * float(c), 1.5f - 0.25f * float(c)};
    return k;
}

}  // namespace

TEST(SourceSettingsRecord, ImageBlockHoldsEveryKitFieldAtItsOffsetLittleEndian) {
    ImageProcessingSettings k = Distinct();
    ImageBlock b{};
    SourceSettingsFromKit(b.data(), k);
    // Offsets and values as the layout table gives them, read back by hand.
    EXPECT_EQ(le::I32(&b[0]), 2);
    EXPECT_EQ(le::F32(&b[4]), 4300.0f);
    EXPECT_EQ(le::F32(&b[8]), 3.5f);
    EXPECT_EQ(le::F32(&b[12]), -1.25f);
    EXPECT_EQ(le::F32(&b[16]), 1.5f);
    EXPECT_EQ(le::F32(&b[20]), 0.75f);
    EXPECT_EQ(le::F32(&b[24]), 2.0f);
    EXPECT_EQ(le::F32(&b[40]), 0.25f);
    EXPECT_EQ(le::I32(&b[44]), 800);
    EXPECT_EQ(le::I32(&b[48]), 7);
    EXPECT_EQ(le::I32(&b[52]), 3);
    EXPECT_EQ(le::U32(&b[56]), 100u);
    EXPECT_EQ(le::U32(&b[60]), 700u);
    EXPECT_EQ(le::F32(&b[64]), 1.5f);
    EXPECT_EQ(le::F32(&b[68 + 4 * 9]), 0.9f);
    EXPECT_EQ(le::I32(&b[108]), 1);
    EXPECT_EQ(le::I32(&b[112]), 3);
    EXPECT_EQ(le::I32(&b[116]), 4);
    EXPECT_EQ(le::F32(&b[120]), -1.5f);
    EXPECT_EQ(le::F32(&b[124]), 6.0f);
    EXPECT_EQ(le::F32(&b[168 + 4 * 4]), 0.5f);
    EXPECT_EQ(le::F32(&b[248]), 0.1f);
    EXPECT_EQ(le::F32(&b[256]), 1.5f);
    EXPECT_EQ(le::F32(&b[280]), 1.0f);
    // Bytes, not just values: kelvin 4300.0f is 0x45866000, least significant byte first.
    EXPECT_EQ(b[4], 0x00);
    EXPECT_EQ(b[5], 0x60);
    EXPECT_EQ(b[6], 0x86);
    EXPECT_EQ(b[7], 0x45);
    ImageProcessingSettings back;
    KitSettingsFromSource(back, b.data());
    EXPECT_EQ(std::memcmp(&back, &k, sizeof k), 0);
}

TEST(SourceSettingsRecord, ConversionCorrectsListsIsoAndCurves) {
    struct Case {
        const char* what;
        int32_t gamma, colour;
        uint32_t iso;
        int32_t wantGamma, wantColour;
        uint32_t wantIso;
    };
    const Case cases[] = {
        {"gamma 6 is not listed", 6, 6, 320, 10, 6, 320},
        {"colour 7 is not listed", 10, 7, 320, 10, 6, 320},
        {"listed codes stay", 3, 2, 320, 3, 2, 320},
        {"iso 330 nearest 320", 10, 6, 330, 10, 6, 320},
        {"iso 115 nearer 125", 10, 6, 115, 10, 6, 125},
        {"iso 90 tie takes 80", 10, 6, 90, 10, 6, 80},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ImageProcessingSettings k;
        k.gammaspace = c.gamma, k.colorspace = c.colour, k.iso = c.iso;
        ImageBlock b{};
        SourceSettingsFromKit(b.data(), k);
        EXPECT_EQ(le::I32(&b[image::kGammaSpace]), c.wantGamma);
        EXPECT_EQ(le::I32(&b[image::kColorSpace]), c.wantColour);
        EXPECT_EQ(le::U32(&b[image::kIso]), c.wantIso);
    }
    // A red curve whose second x equals the first is reset; the others stay.
    ImageProcessingSettings k = Distinct();
    k.redcurve.toex = k.redcurve.blackx = 0.2f;
    ImageBlock b{};
    SourceSettingsFromKit(b.data(), k);
    const float identity[10] = {0, 0, 0.25f, 0.25f, 0.5f, 0.5f, 0.75f, 0.75f, 1, 1};
    for (int i = 0; i < 10; ++i) EXPECT_EQ(le::F32(&b[image::kRedCurve + 4 * i]), identity[i]);
    EXPECT_EQ(le::F32(&b[image::kGreenCurve + 4 * 9]), 0.9f);
}

TEST(SourceSettingsRecord, CurveAndLiftGammaGainCopiesTakeOnlyTheirBytes) {
    ImageBlock from{}, to{};
    for (size_t i = 0; i < from.size(); ++i) from[i] = uint8_t(i + 1);
    CopyColourCurves(from.data(), to.data());
    for (size_t i = 0; i < to.size(); ++i) EXPECT_EQ(to[i], i >= 128 && i < 248 ? from[i] : 0) << i;
    ImageBlock to2{};
    CopyLiftGammaGain(from.data(), to2.data());
    for (size_t i = 0; i < to2.size(); ++i) EXPECT_EQ(to2[i], i >= 248 ? from[i] : 0) << i;
}

namespace {

SourceSettings ServerSettings() {
    SourceSettings s;
    ImageProcessingSettings k = Distinct();
    SourceSettingsFromKit(s.Image(), k);
    s.SetVersion(17);
    le::PutI32(&s.bytes[SourceSettings::kTimecodeChoice], 2);
    s.SetLookName(u"As Shot");
    le::PutI32(&s.bytes[SourceSettings::kHdrTrack], 1);
    return s;
}

void PutLook(uint8_t* at, const std::u16string& name) {
    for (size_t i = 0; i < name.size(); ++i) {
        at[2 * i] = uint8_t(name[i]);
        at[2 * i + 1] = uint8_t(name[i] >> 8);
    }
}

}  // namespace

TEST(SourceSettingsUpgrade, OlderLayoutsTakeOverTheirValues) {
    const SourceSettings server = ServerSettings();

    // Layout 13 with its own image values and a preset look.
    std::vector<uint8_t> v13(254, 0);
    le::PutI32(&v13[0], 13);
    le::PutI32(&v13[4], 1);
    v13[8] = 1;
    for (int i = 0; i < 116; ++i) v13[9 + i] = uint8_t(0x40 + i % 7);
    PutLook(&v13[125], u"Night");
    v13[253] = 1;
    SourceSettings up = UpgradeSourceSettings(v13.data(), v13.size(), server);
    EXPECT_EQ(up.Version(), 17);
    EXPECT_EQ(up.TimecodeChoice(), 1);
    EXPECT_EQ(up.bytes[SourceSettings::kFloatOutput], 1);
    EXPECT_EQ(up.LookFlag(), 1);
    EXPECT_EQ(up.LookName(), u"Night");
    EXPECT_EQ(le::I32(up.Image() + image::kVersion), 1);
    EXPECT_EQ(std::memcmp(up.Image() + 4, &v13[9], 116), 0);
    EXPECT_EQ(le::F32(up.Image() + image::kShadow), 0.0f);
    EXPECT_EQ(le::F32(up.Image() + image::kFlut), 0.0f);
    EXPECT_EQ(up.HdrTrack(), 1);  // the rest comes from the server

    // Layout 13 named "As Shot": the server's image values and processing version 2.
    PutLook(&v13[125], u"As Shot");
    v13[125 + 14] = v13[126 + 14] = 0;
    up = UpgradeSourceSettings(v13.data(), v13.size(), server);
    EXPECT_EQ(up.LookName(), u"As Shot");
    EXPECT_EQ(le::I32(up.Image() + image::kVersion), 2);
    EXPECT_EQ(std::memcmp(up.Image() + 4, server.Image() + 4, 116), 0);
    EXPECT_EQ(le::F32(up.Image() + image::kShadow), 0.0f);

    // Layout 14: timecode, float output, block bytes 0-127, look name and flag.
    std::vector<uint8_t> v14(266, 0);
    le::PutI32(&v14[0], 14);
    le::PutI32(&v14[4], 0);
    for (int i = 0; i < 128; ++i) v14[9 + i] = uint8_t(0x11 + i % 5);
    PutLook(&v14[137], u"Old");
    v14[265] = 1;
    up = UpgradeSourceSettings(v14.data(), v14.size(), server);
    EXPECT_EQ(up.Version(), 17);
    EXPECT_EQ(up.TimecodeChoice(), 0);
    EXPECT_EQ(std::memcmp(up.Image(), &v14[9], 128), 0);
    EXPECT_EQ(std::memcmp(up.Image() + 128, server.Image() + 128, image::kSize - 128), 0);
    EXPECT_EQ(up.LookName(), u"Old");
    EXPECT_EQ(up.LookFlag(), 1);

    // Layouts 15 and 16 replace the start of the record.
    for (size_t size : {size_t(422), size_t(427)}) {
        std::vector<uint8_t> v(size);
        for (size_t i = 0; i < size; ++i) v[i] = uint8_t(i * 7);
        le::PutI32(&v[0], size == 422 ? 15 : 16);
        up = UpgradeSourceSettings(v.data(), v.size(), server);
        EXPECT_EQ(up.Version(), 17);
        EXPECT_EQ(std::memcmp(up.bytes.data() + 4, v.data() + 4, size - 4), 0);
        EXPECT_EQ(std::memcmp(up.bytes.data() + size, server.bytes.data() + size, 431 - size), 0);
    }

    // Layout 17 of full size is used unchanged; an unknown version or a block shorter than
    // its layout gives the server's settings.
    SourceSettings mine = server;
    mine.SetLookName(u"Mine");
    up = UpgradeSourceSettings(mine.bytes.data(), 431, server);
    EXPECT_EQ(up.bytes, mine.bytes);
    std::vector<uint8_t> odd(300, 0xEE);
    le::PutI32(&odd[0], 12);
    EXPECT_EQ(UpgradeSourceSettings(odd.data(), odd.size(), server).bytes, server.bytes);
    std::vector<uint8_t> shortBlock(100, 0);
    le::PutI32(&shortBlock[0], 14);
    EXPECT_EQ(UpgradeSourceSettings(shortBlock.data(), shortBlock.size(), server).bytes, server.bytes);
}

TEST(ClipRecordFields, PathDurationAndOffsets) {
    ClipRecord r;
    r.SetFileId(-5);
    EXPECT_EQ(r.bytes[0], 0xFB);
    EXPECT_EQ(r.bytes[7], 0xFF);
    EXPECT_TRUE(r.SetPath("/clips/A001.V3D"));
    EXPECT_EQ(r.Path(), "/clips/A001.V3D");
    EXPECT_EQ(r.bytes[17], '/');
    EXPECT_FALSE(r.SetPath(std::string(4096, 'x')));  // needs 4097 bytes with its terminator
    EXPECT_EQ(r.Path(), "/clips/A001.V3D");
    EXPECT_TRUE(r.SetPath(std::string(4095, 'y')));
    EXPECT_EQ(r.Path().size(), 4095u);
    // 24000/1001 frames a second with 254016000000 ticks a second.
    EXPECT_EQ(FrameDurationTicks(254016000000, 1001, 24000), 10594584000);
    EXPECT_EQ(FrameDurationTicks(254016000000, 1, 0), 0);
}
