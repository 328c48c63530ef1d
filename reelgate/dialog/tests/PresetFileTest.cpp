// Preset files: the version-2 round trip, the conversion of version-1 records of layouts 13 and
// 14, and files that are not presets.
#include <gtest/gtest.h>

#include <cstring>

#include "reelgate/core/LittleEndian.h"
#include "reelgate/dialog/PresetFile.h"

using namespace Dialog;
namespace le = reelgate::le;

namespace {
// A version-1 file: layout, timecode choice 1, float flag 1, then 116 bytes whose 32-bit words
// count 1, 2, 3, … from old byte 9.
std::vector<uint8_t> Version1(int32_t layout) {
    // Ten header bytes (six of magic, four of version) come before a 125-byte record, so record
    // byte n sits at file byte 10 + n.
    std::vector<uint8_t> f(10 + 125, 0);
    std::memcpy(f.data(), "VEDPRO", 6);
    le::PutI32(f.data() + 6, 1);
    uint8_t* r = f.data() + 10;
    le::PutI32(r, layout);
    le::PutI32(r + 4, 1);
    r[8] = 1;
    // Word i holds 1000 + i at record byte 9 + 4i; the last, 1028, fills bytes 121 to 124 and ends
    // the record. As the values differ, a test can tell which old word landed at an offset.
    for (int i = 0; i < 29; ++i) le::PutI32(r + 9 + i * 4, 1000 + i);
    return f;
}
}  // namespace

TEST(PresetFile, Version2RoundTripAndExtraBytesIgnored) {
    PresetFile::Record record;
    // The product wraps at 256, and since 7 is odd the pattern repeats only after 256 bytes, so a
    // record read back a few bytes off would not compare equal.
    for (size_t i = 0; i < record.size(); ++i) record[i] = uint8_t(i * 7);
    std::vector<uint8_t> bytes = PresetFile::Make(record);
    ASSERT_EQ(bytes.size(), 441u);
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 6), "VEDPRO");
    EXPECT_EQ(le::I32(bytes.data() + 6), 2);
    bytes.push_back(99);
    PresetFile::Record back{};
    ASSERT_TRUE(PresetFile::Parse(bytes, back));
    EXPECT_EQ(back, record);
}

TEST(PresetFile, FilesThatAreNotPresets) {
    PresetFile::Record record{};
    // The version-2 cases each differ from this well-formed file in one respect, so a refusal
    // points to that respect alone.
    const std::vector<uint8_t> good = PresetFile::Make(record);
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
    };
    std::vector<Case> cases = {{"empty", {}}, {"short record", {good.begin(), good.end() - 1}}};
    auto lower = good;
    std::memcpy(lower.data(), "vedpro", 6);
    cases.push_back({"lower-case magic", lower});
    auto v3 = good;
    le::PutI32(v3.data() + 6, 3);
    cases.push_back({"version 3", v3});
    // Length, magic and version match the files of layouts 13 and 14 that parse below, which
    // leaves the layout number as the reason for refusal.
    auto v1 = Version1(15);
    cases.push_back({"version 1 of layout 15", v1});
    auto v1short = Version1(13);
    v1short.pop_back();
    cases.push_back({"short version 1", v1short});
    for (const Case& c : cases) {
        PresetFile::Record out{};
        EXPECT_FALSE(PresetFile::Parse(c.bytes, out)) << c.what;
    }
}

TEST(PresetFile, Version1Layout13IsShiftedByTheMissingProcessingVersion) {
    PresetFile::Record r{};
    ASSERT_TRUE(PresetFile::Parse(Version1(13), r));
    // The parsed record carries layout 17, not the 13 it was stored with.
    EXPECT_EQ(le::I32(r.data()), 17);
    EXPECT_EQ(le::I32(r.data() + 4), 1);
    EXPECT_EQ(r[8], 1);
    EXPECT_EQ(le::I32(r.data() + 9), 1);        // processing version 1
    EXPECT_EQ(le::I32(r.data() + 13), 1000);    // old byte 9 (Kelvin) at Kelvin
    EXPECT_EQ(le::I32(r.data() + 125), 1028);   // old bytes 121-124 at 125-128
    EXPECT_EQ(le::F32(r.data() + 129), 0.0f);   // Shadow
    EXPECT_EQ(le::F32(r.data() + 133), 0.0f);   // FLUT
    for (size_t i = 137; i < 293; ++i) EXPECT_EQ(r[i], 0) << i;  // colour curves, lift/gamma/gain
    EXPECT_EQ(r[421], 0);
}

TEST(PresetFile, Version1Layout14KeepsItsProcessingVersionAndFieldsInPlace) {
    auto file = Version1(14);
    // The 10 skips the file header. These three writes replace words 0, 1 and 3 of the counting
    // pattern; the others keep their values.
    le::PutI32(file.data() + 10 + 9, 2);                // processing version
    le::PutF32(file.data() + 10 + 13, 4300.0f);         // Kelvin
    le::PutF32(file.data() + 10 + 21, 1.5f);            // exposure
    PresetFile::Record r{};
    ASSERT_TRUE(PresetFile::Parse(file, r));
    EXPECT_EQ(le::I32(r.data() + 9), 2);
    EXPECT_EQ(le::F32(r.data() + 13), 4300.0f);
    EXPECT_EQ(le::F32(r.data() + 21), 1.5f);
    EXPECT_EQ(le::I32(r.data() + 121), 1028);  // the last old word stays at its offset
    EXPECT_EQ(le::I32(r.data() + 125), 0);
    // Identity colour curves and lift 0, gamma 1, gain 1 from the kit's defaults.
    const float identity[10] = {0, 0, 0.25f, 0.25f, 0.5f, 0.5f, 0.75f, 0.75f, 1, 1};
    // A curve takes 40 bytes, five x, y pairs of floats, so the third ends at byte 256, just
    // before the first lift.
    for (size_t c = 0; c < 3; ++c)
        for (size_t i = 0; i < 10; ++i) EXPECT_EQ(le::F32(r.data() + 137 + c * 40 + i * 4), identity[i]);
    // Each channel has 12 bytes in the order lift, gamma, gain; the last gain is at 265 + 24 =
    // 289.
    for (size_t ch = 0; ch < 3; ++ch) {
        EXPECT_EQ(le::F32(r.data() + 257 + ch * 12), 0.0f);
        EXPECT_EQ(le::F32(r.data() + 261 + ch * 12), 1.0f);
        EXPECT_EQ(le::F32(r.data() + 265 + ch * 12), 1.0f);
    }
}

TEST(PresetFile, NamesThePromptAccepts) {
    // The two long names pin the limit: 63 UTF-16 units pass and 64 do not.
    const struct {
        std::u16string name;
        bool ok;
    } cases[] = {{u"Warm", true},        {u"", false},        {u"a/b", false}, {u"..", false},
                 {u"a\\b", false},       {u"x:y", false},     {u"q?", false},  {std::u16string(63, u'n'), true},
                 {std::u16string(64, u'n'), false}, {u"tab\t", false}};
    for (const auto& c : cases) EXPECT_EQ(PresetFile::IsValidPresetName(c.name), c.ok);
}
