// Spanned clips built byte by byte as first-generation parts with audio: part discovery,
// frame and audio numbering across parts, the audio trim and the timecodes.
#include "reelgate/v3dsdk/container/SpannedClip.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/testsupport/TempDir.h"
#include "reelgate/v3dsdk/container/tests/ClipBuilder.h"
#include "reelgate/v3dsdk/decode/tests/FramePictures.h"
#include "reelgate/v3dsdk/metadata/tests/TagBlock.h"

using namespace V3DSDK;
using namespace reelgate_test;

namespace {

// What the parts of one clip have in common. `clipValue` is the identity by which the search tells
// a clip's own parts from a stranger's; a part with another value ends the search even when its
// name fits.
struct Gen1Clip {
    uint32_t width = 4096, height = 2304;
    uint32_t rateNumerator = 25;
    uint16_t rateDenominator = 1;
    uint8_t channels = 2;
    uint32_t clipValue = 77;
};

// Appends one atom whose size includes the 8 header bytes, so the 16-byte padding payload used
// below makes an atom of 24.
void Atom(std::string& file, const char* code, const std::string& payload) {
    std::string a(8, '\0');
    PutBe32(a, 0, static_cast<uint32_t>(8 + payload.size()));
    std::memcpy(a.data() + 4, code, 4);
    file += a + payload;
}

std::string Header(const Gen1Clip& c, uint32_t partNumber) {
    std::string h(316, '\0');
    h[0] = 4;
    h[2] = 'R';
    h[3] = '1';
    PutBe32(h, 4, c.clipValue);
    // The part number is stored in the header as well as in the file name, and the tests keep the
    // two equal.
    PutBe32(h, 8, partNumber);
    PutBe32(h, 44, c.width);
    PutBe32(h, 48, c.height);
    PutBe32(h, 52, c.rateNumerator);
    PutBe16(h, 56, c.rateDenominator);
    h[58] = static_cast<char>(c.channels);
    // Copies 13 characters without a terminator; the zero bytes that `h` was filled with end the
    // name.
    std::memcpy(h.data() + 59, "A001_C002.V3D", 13);
    std::string f;
    Atom(f, "VED1", h);
    return f;
}

// A major-4 frame: value, number, version, kept value, size, the tag block, a picture.
std::string Frame(uint32_t number, const std::vector<uint8_t>& tags) {
    std::string p(28, '\0');
    PutBe32(p, 0, 0xF00D0000u + number);
    // The frame number runs through the whole clip, so a read can be checked against it whichever
    // part the frame lies in.
    PutBe32(p, 4, number);
    p[8] = 4;
    PutBe32(p, 16, 4096);
    PutBe32(p, 20, 2304);
    // The length of the tag block has to match the bytes appended next, because the picture begins
    // right behind them.
    PutBe32(p, 24, static_cast<uint32_t>(tags.size()));
    p.append(tags.begin(), tags.end());
    // 4096 × 2304 is a large frame: two tiles of four tile-parts.
    const std::vector<uint8_t> picture = FillerCompactPicture(600, 8, static_cast<uint8_t>(number));
    p.append(picture.begin(), picture.end());
    return p;
}

// An audio block of `frames` sample frames of two channels; sample frame i of the clip holds
// the words i and 0xA0000000 + i.
std::string Audio(uint32_t firstSample, uint32_t frames) {
    std::string p(28, '\0');
    PutBe32(p, 4, 48000);
    // The header counts words over both channels, hence twice the number of sample frames.
    PutBe32(p, 8, frames * 2);
    p[16] = 3;
    p[17] = 32;
    p[18] = 4;
    std::string data(frames * 8, '\0');
    for (uint32_t i = 0; i < frames; ++i) {
        // The first word is the position in the whole clip, so a read across blocks or parts shows
        // a skipped or repeated sample at once.
        PutBe32(data, 8 * i, firstSample + i);
        PutBe32(data, 8 * i + 4, 0xA0000000u + firstSample + i);
    }
    return p + data;
}

// Describes one part file. `firstFrame` counts from 1 and `firstSample` from 0, both over the
// whole clip, so the parts have to be given values that follow on from each other.
struct PartSpec {
    uint32_t number;
    uint32_t firstFrame, frames;
    std::vector<uint32_t> audioBlocks;  // sample frames per block
    uint32_t firstSample = 0;
    Gen1Clip clip{};
};

std::string PathOf(const std::string& name) { return (suite::test::testFolder() / name).string(); }

// Writes frames and audio blocks in turn. The first frame alone carries `firstTags`.
void WritePart(const std::string& name, const PartSpec& s,
               const std::vector<uint8_t>& firstTags = {}) {
    std::string f = Header(s.clip, s.number);
    uint32_t sample = s.firstSample;
    // Runs to the longer of the two lists; when frames or blocks run out, the other kind goes on
    // alone. The type is spelled out because the two counts differ in type.
    for (uint32_t i = 0; i < std::max<size_t>(s.frames, s.audioBlocks.size()); ++i) {
        if (i < s.frames) {
            std::vector<uint8_t> tags = i == 0 ? firstTags : std::vector<uint8_t>{};
            Atom(f, "VEDV", Frame(s.firstFrame + i, tags));
        }
        if (i < s.audioBlocks.size()) {
            Atom(f, "VEDA", Audio(sample, s.audioBlocks[i]));
            sample += s.audioBlocks[i];
        }
    }
    // A part that ends in a frame looks like an interrupted recording: its last frame would not
    // be trusted. Parts written whole end with a padding atom.
    Atom(f, "RPAD", std::string(16, '\0'));
    WriteAll(PathOf(name), f);
}

// Reads the big-endian words that PutBe32 stored.
uint32_t Word(const uint8_t* p) { return LoadU32(p); }

}  // namespace

TEST(SpannedClip, FindsEveryPartFromAnyOfThem) {
    // Part p holds frames 2p − 1 and 2p, so part 3 holds 5 and 6 and the four parts hold 1 to 8.
    for (uint32_t p = 1; p <= 4; ++p)
        WritePart("A001_C002_00" + std::to_string(p) + ".V3D", {p, 2 * p - 1, 2, {}});
    // Whichever part is opened, the search has to go both down and up from it and give the same
    // clip.
    for (uint32_t opened = 1; opened <= 4; ++opened) {
        SCOPED_TRACE(opened);
        SpannedClip clip;
        ClipHeaderRecord info;
        MetadataStore store;
        ASSERT_EQ(clip.Load(PathOf("A001_C002_00" + std::to_string(opened) + ".V3D").c_str(),
                            &info, &store),
                  0);
        EXPECT_EQ(clip.PartCount(), 4u);
        EXPECT_EQ(clip.FirstPart(), 1u);
        EXPECT_EQ(clip.LastPart(), 4u);
        EXPECT_EQ(clip.FrameCount(), 8u);
        EXPECT_EQ(info.frameCount, 8u);
        ByteBuffer out(clip.RawFrameBufferSize());
        for (uint32_t n = 1; n <= 8; ++n) {
            // ReadRawFrame writes from the buffer's cursor on, so the cursor has to go back before
            // each frame.
            out.Rewind();
            // The length leaves out the atom header: 28 bytes of frame header and the 600-byte
            // picture.
            ASSERT_EQ(clip.ReadRawFrame(1, n, &out), 28u + 600u);
            EXPECT_EQ(Word(out.Data() + 4), n);
        }
        EXPECT_EQ(clip.ReadRawFrame(1, 0, &out), 0u);
        EXPECT_EQ(clip.ReadRawFrame(1, 9, &out), 0u);
        // `blocks` starts at 9, so the 0 expected below must have been written by the call.
        uint32_t frames = 0, blocks = 9;
        // Parts are indexed from 0 here, unlike their numbers: index 2 is part 3 and index 4 is
        // past the end.
        const char* name = clip.PartName(2, &frames, &blocks);
        ASSERT_NE(name, nullptr);
        EXPECT_EQ(std::string(name), PathOf("A001_C002_003.V3D"));
        EXPECT_EQ(frames, 2u);
        EXPECT_EQ(blocks, 0u);
        EXPECT_EQ(clip.PartName(4, &frames, &blocks), nullptr);
        uint64_t offset = 0, size = 0;
        // Part and frame both count from 0, so this is the second frame of part 4.
        EXPECT_TRUE(clip.PartFrameLocation(3, 1, offset, size));
        // The location covers the whole atom, 636 bytes, where the raw read gives 628.
        EXPECT_EQ(size, 8u + 28u + 600u);
        EXPECT_FALSE(clip.PartFrameLocation(3, 2, offset, size));
        EXPECT_TRUE(clip.ReopenFiles());
        EXPECT_FALSE(clip.LacksPartNumber());
    }
}

// The search stops at the first number that has no file or belongs to another clip, and it does
// not look beyond it.
TEST(SpannedClip, GapsAndStrangersEndTheSearch) {
    for (uint32_t p : {1u, 2u, 4u})
        WritePart("B_00" + std::to_string(p) + ".V3D", {p, 2 * p - 1, 2, {}});
    PartSpec stranger{3, 5, 2, {}};
    // C_003 has a fitting name and part number; only the clip value keeps it out.
    stranger.clip.clipValue = 78;  // another clip's identity
    WritePart("C_003.V3D", stranger);
    WritePart("C_002.V3D", {2, 3, 2, {}});
    WritePart("C_004.V3D", {4, 7, 2, {}});
    struct Case {
        const char* name;
        uint32_t parts, first, last, frames;
    };
    // The columns are part count, first part, last part and frames. B_001 finds part 2 but not
    // part 4 behind the gap, and B_004 stays alone for the same reason.
    const Case cases[] = {{"B_001.V3D", 2, 1, 2, 4},
                          {"B_004.V3D", 1, 4, 4, 2},
                          {"C_002.V3D", 1, 2, 2, 2},
                          {"C_004.V3D", 1, 4, 4, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SpannedClip clip;
        ASSERT_EQ(clip.Load(PathOf(c.name).c_str(), nullptr, nullptr), 0);
        EXPECT_EQ(clip.PartCount(), c.parts);
        // A clip need not begin with part 1: opening B_004 gives a clip whose first part is 4.
        EXPECT_EQ(clip.FirstPart(), c.first);
        EXPECT_EQ(clip.LastPart(), c.last);
        EXPECT_EQ(clip.FrameCount(), c.frames);
    }
}

TEST(SpannedClip, NamesWithoutAPartNumberAndNumberLimits) {
    WritePart("clip.V3D", {1, 1, 3, {}});
    // The digits do not stand at the end of the name before its last extension, so they are no
    // part number, and A_002.V3D.bak is not picked up although it exists.
    WritePart("A_001.V3D.bak", {1, 1, 3, {}});
    WritePart("A_002.V3D.bak", {2, 4, 3, {}});
    for (const char* name : {"clip.V3D", "A_001.V3D.bak"}) {
        SpannedClip clip;
        ASSERT_EQ(clip.Load(PathOf(name).c_str(), nullptr, nullptr), 0);
        EXPECT_EQ(clip.PartCount(), 1u);
        EXPECT_TRUE(clip.LacksPartNumber());
        // Without a part number even the one part that is counted has no name or frame location by
        // index, but its frames still count.
        EXPECT_EQ(clip.PartName(0, nullptr, nullptr), nullptr);
        uint64_t offset, size;
        EXPECT_FALSE(clip.PartFrameLocation(0, 0, offset, size));
        EXPECT_EQ(clip.FrameCount(), 3u);
    }
    // Two digits: 99 is the last part number there is.
    WritePart("D_98.V3D", {98, 1, 1, {}});
    WritePart("D_99.V3D", {99, 2, 1, {}});
    SpannedClip clip;
    // From 99 the search can only go down, since 100 does not fit two digits.
    ASSERT_EQ(clip.Load(PathOf("D_99.V3D").c_str(), nullptr, nullptr), 0);
    EXPECT_EQ(clip.PartCount(), 2u);
    EXPECT_EQ(clip.LastPart(), 99u);
    EXPECT_EQ(clip.FirstPart(), 98u);
}

// Load returns 1 for a null or empty path, 2 for a file that is not there and 3 for content that
// is not a clip.
TEST(SpannedClip, LoadErrors) {
    SpannedClip clip;
    EXPECT_EQ(clip.Load(nullptr, nullptr, nullptr), 1);
    EXPECT_EQ(clip.Load("", nullptr, nullptr), 1);
    EXPECT_EQ(clip.Load(PathOf("missing_001.V3D").c_str(), nullptr, nullptr), 2);
    WriteAll(PathOf("junk_001.V3D"), std::string(5000, 'x'));
    EXPECT_EQ(clip.Load(PathOf("junk_001.V3D").c_str(), nullptr, nullptr), 3);
    // After a failed Load the clip is empty but can still be asked: counts and reads give 0, texts
    // give null.
    EXPECT_FALSE(clip.Loaded());
    EXPECT_EQ(clip.FrameCount(), 0u);
    EXPECT_EQ(clip.EdgeTimecodeText(1), nullptr);
    ByteBuffer out(64);
    EXPECT_EQ(clip.ReadRawFrame(1, 1, &out), 0u);
    EXPECT_EQ(clip.ReadAudioBlock(1, &out), 0u);
}

TEST(SpannedClip, RawFrameIntoASmallBufferReportsWhatWasCopied) {
    WritePart("E_001.V3D", {1, 1, 2, {}});
    SpannedClip clip;
    ASSERT_EQ(clip.Load(PathOf("E_001.V3D").c_str(), nullptr, nullptr), 0);
    std::vector<uint8_t> small(100, 0xEE);
    ByteBuffer out(small.data(), 100);
    // The frame has 628 bytes but the buffer only 100, so the start of the frame is copied and its
    // length returned, not the length needed.
    EXPECT_EQ(clip.ReadRawFrame(1, 2, &out), 100u);
    EXPECT_EQ(Word(small.data() + 4), 2u);
    // From the buffer's cursor on.
    ByteBuffer full(clip.RawFrameBufferSize());
    // The buffer size leaves more than these 16 bytes of room over the frame, so all 628 still fit
    // behind them.
    full.Skip(16);
    EXPECT_EQ(clip.ReadRawFrame(1, 1, &full), 628u);
    EXPECT_EQ(Word(full.Data() + 16 + 4), 1u);
    // A clip without a second track has no frames there.
    EXPECT_EQ(clip.ReadRawFrame(0, 1, &full), 0u);
}

TEST(SpannedClip, TimecodesPerFrame) {
    Gen1Clip c;
    // Text 0 is the edge timecode and text 1 the absolute one. They stand only in the first frame
    // of part 1.
    WritePart("F_001.V3D", {1, 1, 2, {}, 0, c}, TagBlock().Text(0, "10:00:00:00").Text(1, "23:59:59:24").Bytes());
    WritePart("F_002.V3D", {2, 3, 2, {}, 0, c});
    SpannedClip clip;
    MetadataStore store;
    // Opens part 2, which has no timecode of its own; the start values have to come from part 1.
    ASSERT_EQ(clip.Load(PathOf("F_002.V3D").c_str(), nullptr, &store), 0);
    EXPECT_STREQ(clip.EdgeTimecodeText(1), "10:00:00:00");
    // Frame 4 lies 3 frames after the start, and the count runs on from part 1 into part 2.
    EXPECT_STREQ(clip.EdgeTimecodeText(4), "10:00:00:03");
    // At 25 frames per second, 24 is the last frame of a second, so one more frame passes midnight
    // to 00:00:00:00.
    EXPECT_STREQ(clip.AbsoluteTimecodeText(2), "00:00:00:00");
    EXPECT_EQ(clip.EdgeTimecodeText(0), nullptr);
    EXPECT_EQ(clip.EdgeTimecodeText(5), nullptr);
    EXPECT_EQ(store.GetString("start_edge_timecode"), "10:00:00:00");
}

TEST(SpannedClip, AudioAcrossPartsIsTrimmedToTheVideoLength) {
    // 4 frames at 25 fps expect 7680 sample frames; 8000 are stored, 4000 in each part.
    WritePart("G_001.V3D", {1, 1, 2, {2000, 2000}, 0});
    // The last value lets the sample words go on at 4000, where part 1 ends.
    WritePart("G_002.V3D", {2, 3, 2, {2000, 2000}, 4000});
    SpannedClip clip;
    ClipHeaderRecord info;
    MetadataStore store;
    ASSERT_EQ(clip.Load(PathOf("G_001.V3D").c_str(), &info, &store), 0);
    // 4 / 25 s × 48000 = 7680, so 320 sample frames are cut from the end of the last part.
    EXPECT_EQ(clip.AudioSampleCount(), 7680u);
    EXPECT_EQ(clip.AudioBlockCount(), 4u);
    EXPECT_EQ(store.GetInt("samplerate"), 48000u);
    // Each channel sets one bit, so two channels give 3.
    EXPECT_EQ(store.GetInt("channel_mask"), 3u);
    EXPECT_EQ(store.GetInt("sample_size"), 32u);

    std::vector<uint8_t> out(8 * 400, 0);
    // Across the end of part 1 into block 1 of part 2.
    ASSERT_EQ(clip.ReadAudioSamples(3990, 20, out.data(), 2), 20u);
    // Sample positions count from 0 over the clip. 3990 to 3999 come from part 1, 4000 to 4009
    // from part 2.
    for (uint32_t i = 0; i < 20; ++i) {
        EXPECT_EQ(Word(out.data() + 8 * i), 3990 + i);
        EXPECT_EQ(Word(out.data() + 8 * i + 4), 0xA0000000u + 3990 + i);
    }
    // Across a block boundary inside a part.
    ASSERT_EQ(clip.ReadAudioSamples(1999, 2, out.data(), 2), 2u);
    EXPECT_EQ(Word(out.data()), 1999u);
    EXPECT_EQ(Word(out.data() + 8), 2000u);
    // The trimmed end reads as nothing.
    EXPECT_EQ(clip.ReadAudioSamples(7600, 200, out.data(), 2), 80u);
    // Positions 7600 to 7679 are left, 80 of the 200 asked for.
    EXPECT_EQ(Word(out.data() + 8 * 79), 7679u);
    EXPECT_EQ(clip.ReadAudioSamples(7700, 10, out.data(), 2), 0u);
    EXPECT_EQ(clip.ReadAudioSamples(0, 0, out.data(), 2), 0u);

    ByteBuffer block(clip.MaxAudioBlockSize());
    // Blocks are numbered from 1 across the parts, so block 3 is the first one of part 2. The
    // result is in bytes, 8 for each sample frame.
    EXPECT_EQ(clip.ReadAudioBlock(3, &block), 2000u * 8);
    EXPECT_EQ(Word(block.Data()), 4000u);
    // The trimmed last block has 2000 − 320 = 1680 sample frames left.
    EXPECT_EQ(clip.ReadAudioBlock(4, &block), 1680u * 8);
    EXPECT_EQ(clip.ReadAudioBlock(0, &block), 0u);
    EXPECT_EQ(clip.ReadAudioBlock(5, &block), 0u);
    ByteBuffer tooSmall(16);
    // Unlike a raw frame, an audio block is not cut to fit: a buffer that is too small gets 0.
    EXPECT_EQ(clip.ReadAudioBlock(1, &tooSmall), 0u);
}

// The trim works on the last part alone. When that part holds fewer sample frames than there are
// to cut, nothing is cut at all.
TEST(SpannedClip, ARefusedTrimKeepsTheLongerAudio) {
    // 2 frames expect 3840 sample frames; the last part holds only 100 of the 260 extra.
    WritePart("H_001.V3D", {1, 1, 1, {4000}, 0});
    WritePart("H_002.V3D", {2, 2, 1, {100}, 4000});
    SpannedClip clip;
    MetadataStore store;
    ASSERT_EQ(clip.Load(PathOf("H_001.V3D").c_str(), nullptr, &store), 0);
    EXPECT_EQ(clip.FrameCount(), 2u);
    // All 4000 + 100 stay, although the video needs only 3840.
    EXPECT_EQ(clip.AudioSampleCount(), 4100u);
    std::vector<uint8_t> out(8 * 10);
    // Positions 4095 to 4099 are left before the end, so 5 of the 10 are read.
    EXPECT_EQ(clip.ReadAudioSamples(4095, 10, out.data(), 2), 5u);
    EXPECT_EQ(Word(out.data() + 8 * 4), 4099u);
}

TEST(SpannedClip, ClipsWithoutAudioHaveNoAudioItems) {
    WritePart("I_001.V3D", {1, 1, 2, {}});
    SpannedClip clip;
    MetadataStore store;
    ASSERT_EQ(clip.Load(PathOf("I_001.V3D").c_str(), nullptr, &store), 0);
    // The items are absent and not zero, so a caller can tell a clip without audio by asking
    // whether they exist.
    EXPECT_FALSE(store.Exists("samplerate"));
    EXPECT_FALSE(store.Exists("channel_mask"));
    std::vector<uint8_t> out(64);
    EXPECT_EQ(clip.ReadAudioSamples(0, 4, out.data(), 2), 0u);
}

TEST(SpannedClip, ExpectedAudioLength) {
    struct Case {
        uint32_t n, num, den;
        uint64_t expected;
    };
    // The length is frames × 48000 × denominator / numerator, rounded up: 3 frames at 60000/1001
    // are 2402.4 and give 2403. A numerator of 0 gives the largest value instead of a division by
    // zero, so that no audio counts as too long.
    const Case cases[] = {
        {1000, 24000, 1001, 2002000}, {10, 24000, 1000, 20000},  {10, 25000, 1000, 19200},
        {1000, 30000, 1001, 1601600}, {1001, 30000, 1001, 1603202}, {10, 48000, 1001, 10010},
        {10, 50000, 1000, 9600},      {10, 60000, 1001, 8008},    {3, 60000, 1001, 2403},
        {4, 25, 1, 7680},             {7, 0, 1, UINT64_MAX},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ExpectedAudioLength(c.n, c.num, c.den), c.expected) << c.n << " " << c.num;
}
