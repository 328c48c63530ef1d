/*
 * Checks how Timecode parses a start text with Set and counts frames from it with Format. Format
 * takes an offset from the start, so calls do not build on one another. Above 30 frames per second
 * two frames share one frame number, and the separators show which of the pair is meant. Refusals
 * are covered too, including what they leave in the object.
 */
#include "reelgate/v3dsdk/metadata/Timecode.h"

#include <gtest/gtest.h>

#include <string>

using namespace V3DSDK;

TEST(Timecode, DefaultIsOneHourAt24) {
    Timecode t;
    EXPECT_STREQ(t.text, "01:00:00:00");
    EXPECT_EQ(t.rate, 24u);
    EXPECT_STREQ(t.Format(25), "01:00:01:01");
}

TEST(Timecode, CountsAndWrapsAtIntegerRates) {
    Timecode t;
    ASSERT_TRUE(t.Set("10:00:00:00", 24, false));
    EXPECT_STREQ(t.Format(0), "10:00:00:00");
    EXPECT_STREQ(t.Format(24), "10:00:01:00");
    // 86400 seconds of 24 frames are one full day, so the count comes back to its start.
    EXPECT_STREQ(t.Format(86400u * 24), "10:00:00:00");
    ASSERT_TRUE(t.Set("23:59:59:23", 24, false));
    EXPECT_STREQ(t.Format(1), "00:00:00:00");
    // Fields out of range are reduced.
    ASSERT_TRUE(t.Set("25:61:59:30", 24, false));
    // Each field is reduced on its own with no carry: 25 mod 24 is 1, 61 mod 60 is 1, and 30 mod
    // 24 is 6.
    EXPECT_STREQ(t.text, "01:01:59:06");
}

TEST(Timecode, ClassifyAndStrictSeparators) {
    struct Case {
        const char* text;
        uint32_t rate;
        bool strict;
        uint32_t kind;
    };
    // Kind 0 is a refusal. At 60 without strict, dots give 2 and colons 3; the other accepted
    // texts here give 1.
    const Case cases[] = {
        {"01;00;00;00", 30, true, 1},  {"01;00;00;00", 30, false, 0},
        {"01:00:00;00", 30, true, 0},  {"01x00y00:00", 24, false, 1},
        {"01x00y00:00", 24, true, 0},  {"01:00:00:00", 60, false, 3},
        {"01.00.00.00", 60, false, 2}, {"01;00;00;00", 60, true, 0},
        {"1:00:00:00", 24, false, 0},  {"01:00:0a:00", 24, false, 0},
        {nullptr, 24, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text ? c.text : "(null)");
        EXPECT_EQ(Timecode::Classify(c.text, c.rate, c.strict), c.kind);
    }
    Timecode t;
    EXPECT_TRUE(t.Set("01;00;00;00", 30, true));
    EXPECT_STREQ(t.text, "01:00:00:00");
    EXPECT_FALSE(t.Set("02;00;00;00", 30, false));
    EXPECT_STREQ(t.text, "01:00:00:00");
}

TEST(Timecode, FramePairsAboveThirty) {
    Timecode t;
    ASSERT_TRUE(t.Set("01:00:00:00", 60, false));
    EXPECT_EQ(t.pairOffset, 1u);
    EXPECT_STREQ(t.Format(0), "01:00:00:00");
    // The colon start has offset 1, so frame 1 is (1 + 1) / 2 = pair 1 with no remainder, printed
    // with dots. Frame 2 leaves a remainder of 1 and gets colons.
    EXPECT_STREQ(t.Format(1), "01.00.00.01");
    EXPECT_STREQ(t.Format(2), "01:00:00:01");

    ASSERT_TRUE(t.Set("01.00.00.00", 60, false));
    EXPECT_EQ(t.pairOffset, 0u);
    EXPECT_STREQ(t.Format(0), "01.00.00.00");
    EXPECT_STREQ(t.Format(1), "01:00:00:00");

    ASSERT_TRUE(t.Set("01:00:00:00", 60, true));
    // With strict set, the colon text starts on the first frame of a pair, so the output changes
    // to dots.
    EXPECT_EQ(t.pairOffset, 0u);
    EXPECT_STREQ(t.Format(0), "01.00.00.00");

    // 60 pairs make a second at 60 frames per second (30 pairs).
    ASSERT_TRUE(t.Set("01.00.00.00", 60, false));
    EXPECT_STREQ(t.Format(60), "01.00.01.00");
}

TEST(Timecode, RefusedRatesAndTexts) {
    // A refused rate leaves the earlier rate and text untouched.
    for (uint32_t rate : {0u, 99u, 59u}) {
        Timecode t;
        t.Set("02:00:00:00", 25, false);
        EXPECT_FALSE(t.Set("03:00:00:00", rate, false)) << rate;
        EXPECT_EQ(t.rate, 25u);
        EXPECT_STREQ(t.text, "02:00:00:00");
    }
    Timecode t;
    EXPECT_TRUE(t.Set("03:00:00:00", 98, false));
    EXPECT_TRUE(t.Set("03:00:00:00", 60, false));
    EXPECT_FALSE(t.Set("garbage", 50, false));
    // A refused text, unlike a refused rate, does change the object: it falls back to one hour,
    // written with dots at this rate.
    EXPECT_STREQ(t.text, "01.00.00.00");
    EXPECT_EQ(t.hours, 1u);
}
