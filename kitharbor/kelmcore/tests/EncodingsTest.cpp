/*
 * Checks the conversion between UTF-16 text and bytes through the shared ASCII and UTF-8 encoding
 * objects. Encode and Decode answer how much input they took and report the size of their output
 * separately, so the tests look at both. A conversion that runs out of room, or meets input it
 * cannot take, stops early and leaves the rest to the caller. EncodedLength and DecodedLength must
 * agree with what a full conversion would produce.
 */
#include "kitharbor/kelmcore/Encodings.h"

#include <gtest/gtest.h>

#include <vector>

using namespace kelmcore;
using util::ASCII;
using util::UTF8;

namespace {

// The result is cut to the size Encode reports, so the text may need at most 16 bytes. A
// replacement of 0 means none: conversion stops at the first character the encoding lacks.
std::vector<uint8_t> EncodeAll(util::IKCEncoding* e, const std::u16string& s, uint8_t replacement = 0) {
    std::vector<uint8_t> out(16);
    int32_t written = -1;
    e->Encode(s.data(), int32_t(s.size()), replacement, out.data(), int32_t(out.size()), &written);
    out.resize(size_t(written));
    return out;
}

}  // namespace

TEST(EncodingsTest, PropertiesAndNames) {
    EXPECT_EQ(ASCII(), ASCII());
    EXPECT_TRUE(ASCII()->IsImmortal());
    EXPECT_EQ(ASCII()->Name()->Utf8(), "US-ASCII");
    EXPECT_EQ(UTF8()->Name()->Utf8(), "UTF-8");
    EXPECT_EQ(ASCII()->MaxChar(), 127u);
    EXPECT_EQ(UTF8()->MaxChar(), 0x10FFFFu);
    EXPECT_EQ(ASCII()->MaxBytes(7), 7);
    // Three bytes per UTF-16 unit is enough, as a surrogate pair needs four bytes for its two
    // units.
    EXPECT_EQ(UTF8()->MaxBytes(7), 21);
    EXPECT_TRUE(ASCII()->IsASCIICompatible());
    EXPECT_TRUE(UTF8()->IsASCIICompatible());
    EXPECT_FALSE(ASCII()->IsUnicode());
    EXPECT_TRUE(UTF8()->IsUnicode());
    std::string text;
    UTF8()->Describe(text);
    EXPECT_EQ(text, "UTF-8");
}

TEST(EncodingsTest, Utf8EncodeByteSequences) {
    struct Case {
        std::u16string in;
        std::vector<uint8_t> out;
    } cases[] = {
        {u"A", {0x41}},
        {u"\u00E9", {0xC3, 0xA9}},
        {u"\u20AC", {0xE2, 0x82, 0xAC}},
        {u"\xD83D\xDE00", {0xF0, 0x9F, 0x98, 0x80}},
        {u"\xD83D", {0xED, 0xA0, 0xBD}},              // lone high surrogate
        {u"\xDE00\xD83D", {0xED, 0xB8, 0x80, 0xED, 0xA0, 0xBD}},  // reversed pair: two code points
    };
    // The pair D83D DE00 is 0x10000 + 0x3D × 0x400 + 0x200 = U+1F600, four bytes. A surrogate
    // without its partner is written as a three-byte sequence of its own value instead of being
    // refused.
    for (const auto& c : cases)
        EXPECT_EQ(EncodeAll(UTF8(), c.in), c.out);
    // 1 + 2 + 4 bytes.
    EXPECT_EQ(UTF8()->EncodedLength(u"a\u00E9\xD83D\xDE00", 4, 0), 7);
}

TEST(EncodingsTest, Utf8EncodeNeverSplitsACodePoint) {
    const std::u16string s = u"a\xD83D\xDE00";
    uint8_t out[5] = {};
    int32_t written = 0;
    // Three bytes of room: the pair needs four, so only "a" is converted.
    EXPECT_EQ(UTF8()->Encode(s.data(), 3, 0, out, 3, &written), 1);
    EXPECT_EQ(written, 1);
    // "a" takes one of the four bytes, which leaves three, still too few for the pair. Five bytes
    // take all three units.
    EXPECT_EQ(UTF8()->Encode(s.data(), 3, 0, out, 4, &written), 1);
    EXPECT_EQ(UTF8()->Encode(s.data(), 3, 0, out, 5, &written), 3);
}

TEST(EncodingsTest, Utf8Decode) {
    struct Case {
        std::vector<uint8_t> in;
        std::u16string out;
        // Bytes taken, which may be fewer than given. A caller feeding a stream must pass the
        // remaining ones again together with what follows.
        int32_t consumed;
    } cases[] = {
        {{0x41, 0xC3, 0xA9}, u"A\u00E9", 3},
        {{0xE2, 0x82, 0xAC}, u"\u20AC", 3},
        {{0xF0, 0x9F, 0x98, 0x80}, u"\xD83D\xDE00", 4},
        {{0x41, 0xC3}, u"A", 1},             // incomplete sequence at the end stays
        {{0x41, 0xF8, 0x41}, u"A", 1},       // not a lead byte: never consumed
        {{0xF7, 0xBF, 0xBF, 0xBF}, u"\uFFFD", 4},  // beyond U+10FFFF
        {{0x80}, u"\u0080", 1},              // a stray continuation byte stands for itself
    };
    for (const auto& c : cases) {
        char16_t out[8] = {};
        int32_t written = -1;
        EXPECT_EQ(UTF8()->Decode(c.in.data(), int32_t(c.in.size()), out, 8, &written), c.consumed);
        EXPECT_EQ(std::u16string(out, size_t(written)), c.out);
        EXPECT_EQ(UTF8()->DecodedLength(c.in.data(), int32_t(c.in.size())), int32_t(c.out.size()));
    }
}

TEST(EncodingsTest, Utf8DecodePairNeedsTwoCharactersOfRoom) {
    const uint8_t bytes[] = {0xF0, 0x9F, 0x98, 0x80};
    // The marker shows that not even the first half of the pair is written when the second has no
    // room.
    char16_t out[1] = {u'x'};
    int32_t written = -1;
    EXPECT_EQ(UTF8()->Decode(bytes, 4, out, 1, &written), 0);
    EXPECT_EQ(written, 0);
    EXPECT_EQ(out[0], u'x');
}

TEST(EncodingsTest, AsciiEncodeAndDecode) {
    EXPECT_EQ(EncodeAll(ASCII(), u"\u00E9"), std::vector<uint8_t>{});
    EXPECT_EQ(EncodeAll(ASCII(), u"\u00E9", 0x3F), std::vector<uint8_t>{0x3F});
    // Conversion ends at the é, so the c behind it is not reached even though it could be encoded.
    EXPECT_EQ(EncodeAll(ASCII(), u"ab\u00E9c"), (std::vector<uint8_t>{'a', 'b'}));
    uint8_t small[2];
    int32_t written = 0;
    EXPECT_EQ(ASCII()->Encode(u"abc", 3, 0, small, 2, &written), 2);
    EXPECT_EQ(written, 2);

    const uint8_t bytes[] = {'a', 0xE9, 0xFF};
    char16_t out[2];
    // Decoding widens each byte to the character of the same value, even above 127. It stops here
    // because the output is full, not because of 0xFF.
    EXPECT_EQ(ASCII()->Decode(bytes, 3, out, 2, &written), 2);
    EXPECT_EQ(std::u16string(out, 2), u"a\u00E9");
    EXPECT_EQ(ASCII()->DecodedLength(bytes, 3), 3);
}
