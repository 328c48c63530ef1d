// Frame requests: the decode mode for a width, building a request from the host's frame
// request, and which fields make two requests the same.
#include <gtest/gtest.h>

#include "reelgate/core/FrameRequest.h"
#include "reelgate/core/LittleEndian.h"

using namespace reelgate;

// The half size is the one mode here that depends on the output: with float output a 2048 wide
// frame of a 4096 clip gets the premium half mode, otherwise the good one.
TEST(DecodeModeForWidth, FollowsTheClipWidthDividedByPowersOfTwo) {
    struct Case {
        bool floatOutput;
        int32_t clip, width, mode;
    };
    // A width must match a halving of the clip width exactly. 4095 / 2 truncates to 2047, so an
    // odd width still finds its half mode, while 3000 is none of 2048, 1024, 512 or 256 and falls
    // back to full.
    const Case cases[] = {
        {true, 4096, 4096, kDecodeFull},      {true, 4096, 2048, kDecodeHalfPremium},
        {false, 4096, 2048, kDecodeHalfGood}, {true, 4096, 1024, kDecodeQuarter},
        {true, 4096, 512, kDecodeEighth},     {true, 4096, 256, kDecodeSixteenth},
        {true, 4096, 3000, kDecodeFull},      {true, 4095, 2047, kDecodeHalfPremium},
        {false, 4095, 2047, kDecodeHalfGood},
    };
    for (const Case& c : cases)
        EXPECT_EQ(DecodeModeForWidth(c.floatOutput, c.clip, c.width), c.mode) << c.clip << " " << c.width;
}

namespace {

ClipRecord Clip4096() {
    ClipRecord r;
    r.SetFileId(0x1234);
    r.SetPath("/clips/A001_C002.V3D");
    r.PutI32(ClipRecord::kWidth, 4096);
    r.PutI32(ClipRecord::kHeight, 2160);
    r.PutI32(ClipRecord::kAspectNumerator, 1);
    r.PutI32(ClipRecord::kAspectDenominator, 1);
    // With 1000 time units a frame, the expected frame numbers below can be read straight off the
    // host times.
    r.SetFrameDuration(1000);
    return r;
}

}  // namespace

TEST(MakeFrameRequest, ChoosesFormatSizeAndFrame) {
    const ClipRecord clip = Clip4096();
    SourceSettings prefs;
    // A marker byte: finding it again in the render description shows that the host's settings
    // were carried over.
    prefs.bytes[SourceSettings::kImage] = 0x77;
    HostSourceVideoRec host{};
    host.inPrefs = prefs.bytes.data();
    host.inFrameTime = 2500;

    // The 8-bit entry is taken although the float one stands first, and its own 960 x 540 comes
    // with it.
    const HostFrameFormat both[2] = {{1920, 1080, kHostPixelFormatBGRX32f}, {960, 540, kHostPixelFormatBGRX8u}};
    host.inFrameFormats = both;
    host.inNumFrameFormats = 2;
    FrameRequest r;
    ASSERT_TRUE(MakeFrameRequest(r, clip, host));
    EXPECT_EQ(r.pixelFormat, kHostPixelFormatBGRX8u);
    EXPECT_EQ(r.width, 960);
    EXPECT_EQ(r.height, 540);
    // 2500 / 1000 leaves half a frame over, which is dropped rather than rounded up to 3.
    EXPECT_EQ(r.frameNumber, 2);
    EXPECT_EQ(le::I32(&r.render[render::kPixelType]), kKitPixel8);
    EXPECT_EQ(le::I32(&r.render[render::kMode]), kDecodeFull);  // 960 is no power-of-two part of 4096
    EXPECT_EQ(r.render[render::kImage], 0x77);
    EXPECT_EQ(r.path, u"/clips/A001_C002.V3D");
    EXPECT_EQ(r.fileId, 0x1234);
    EXPECT_EQ(r.modeWord, 0);

    // A size of 0 x 0 keeps the asked pixel format but takes width and height from the clip
    // record.
    const HostFrameFormat zero[1] = {{0, 0, kHostPixelFormatBGRX32f}};
    host.inFrameFormats = zero;
    host.inNumFrameFormats = 1;
    host.inFrameTime = -2500;
    ASSERT_TRUE(MakeFrameRequest(r, clip, host));
    EXPECT_EQ(r.pixelFormat, kHostPixelFormatBGRX32f);
    EXPECT_EQ(r.width, 4096);
    EXPECT_EQ(r.height, 2160);
    EXPECT_EQ(le::I32(&r.render[render::kMode]), kDecodeFull);
    EXPECT_EQ(le::I32(&r.render[render::kPixelType]), kKitPixelFloat);
    EXPECT_EQ(r.frameNumber, -2);  // truncated towards zero

    // The count is still 1 here, so a null list has to be recognised by its pointer before any
    // entry is read.
    host.inFrameFormats = nullptr;
    ASSERT_TRUE(MakeFrameRequest(r, clip, host));
    EXPECT_EQ(r.pixelFormat, kHostPixelFormatBGRX32f);
    EXPECT_EQ(r.width, 4096);

    const HostFrameFormat firstZero[1] = {{10, 10, 0}};
    host.inFrameFormats = firstZero;
    ASSERT_TRUE(MakeFrameRequest(r, clip, host));
    EXPECT_EQ(r.width, 4096);  // format 0 asks for the clip's size in 'BGrx'

    // A pixel format that is neither zero nor one of the host formats used above is refused, not
    // replaced by the default.
    const HostFrameFormat foreign[1] = {{10, 10, 0x41424344}};
    host.inFrameFormats = foreign;
    EXPECT_FALSE(MakeFrameRequest(r, clip, host));
    // A list that is present but counted as empty is refused too, unlike the null list.
    host.inNumFrameFormats = 0;
    EXPECT_FALSE(MakeFrameRequest(r, clip, host));

    // A clip record without a frame duration gives no request instead of dividing by zero.
    ClipRecord noDuration = clip;
    noDuration.SetFrameDuration(0);
    // The null list is accepted with a valid clip, so the zero duration alone causes this refusal.
    host.inFrameFormats = nullptr;
    EXPECT_FALSE(MakeFrameRequest(r, noDuration, host));
}

TEST(FrameRequestKey, HdrTrackCountsOtherSettingsPathAndModeDoNot) {
    FrameRequest a;
    // The pixel format keeps its default, which has to differ from 8-bit for the format case below
    // to change anything.
    a.fileId = 9, a.frameNumber = 3, a.width = 64, a.height = 32;
    struct Case {
        const char* what;
        void (*change)(FrameRequest&);
        bool same;
    };
    // Adding 1 << 32 to file id 9 leaves its low 32 bits at 9, so a comparison cut to 32 bits
    // would wrongly call the two requests the same.
    const Case cases[] = {
        {"hdr track", [](FrameRequest& r) { le::PutI32(&r.settings.bytes[SourceSettings::kHdrTrack], 2); }, false},
        {"other settings", [](FrameRequest& r) { r.settings.bytes[100] = 5; r.settings.bytes[427] = 1; }, true},
        {"path", [](FrameRequest& r) { r.path = u"/other"; }, true},
        {"mode word", [](FrameRequest& r) { r.modeWord = 1; }, true},
        {"render description", [](FrameRequest& r) { r.render[0] = 1; }, true},
        {"file id high bits", [](FrameRequest& r) { r.fileId += int64_t(1) << 32; }, false},
        {"frame", [](FrameRequest& r) { r.frameNumber = 4; }, false},
        {"width", [](FrameRequest& r) { r.width = 65; }, false},
        {"height", [](FrameRequest& r) { r.height = 33; }, false},
        {"format", [](FrameRequest& r) { r.pixelFormat = kHostPixelFormatBGRX8u; }, false},
    };
    for (const Case& c : cases) {
        // Each case starts from a fresh copy, so a failure points to that one change.
        FrameRequest b = a;
        c.change(b);
        EXPECT_EQ(a.SameRequest(b), c.same) << c.what;
    }
}
