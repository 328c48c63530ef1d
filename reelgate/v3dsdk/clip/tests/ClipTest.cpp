// The clip handle and its reader over clips written by the kit's own writer and clips built
// byte by byte: header values, metadata, timecodes, as-shot and loaded settings with the
// sidecar, audio codes, and the empty answers of handles that hold no clip.
#include "reelgate/v3dsdk/clip/Clip.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "platform/testsupport/TempDir.h"
#include "reelgate/v3dsdk/clip/ClipReader.h"
#include "reelgate/v3dsdk/clip/VmdSidecar.h"
#include "reelgate/v3dsdk/clip/tests/ClipFiles.h"
#include "reelgate/v3dsdk/metadata/tests/TagBlock.h"

using namespace V3DSDK;
using namespace reelgate_test;

namespace {

// Joins the name to the test folder, so clips and the sidecars saved beside them land in the same
// place.
std::string PathOf(const std::string& name) { return (suite::test::testFolder() / name).string(); }

// Values are picked so that a mixed-up field shows: the three gains of tag 21 differ from one
// another, and 4300, 800 and 0.75 differ from what a clip without tags gives. Tags 0 and 1 are the
// two timecodes that EdgeTimecode and AbsoluteTimecode count on from.
std::vector<uint8_t> LookTags() {
    return TagBlock()
        .Text(0, "10:20:30:04")
        .Text(1, "01:00:00:00")
        .Floats(13, {4300})
        .Floats(14, {2})
        .Floats(15, {0.5f})
        .Floats(17, {0.25f})
        .Floats(19, {-0.5f})
        .Floats(21, {1.125f, 1.25f, 1.375f})
        .Floats(24, {1.5f})
        .U16s(59, {800})
        .Byte(43, 4)
        .Byte(70, 3)
        .Floats(71, {2})
        .Floats(74, {0.75f})
        .Floats(53, {0, 0.1f, 0.2f, 0.3f, 0.5f, 0.5f, 0.7f, 0.8f, 1, 0.9f})
        .Byte(25, 'C')
        .Text(86, "A002_C007_001.V3D")  // the recorded file name, as the header carries it
        .Bytes();
}

// Owns one block aligned to 512 bytes, the alignment that the audio reads below insist on. Keep n
// a multiple of 512, as std::aligned_alloc expects of its size, and hand on the data pointer
// rather than a copy of the struct, because the destructor frees the block.
struct AlignedBuffer {
    explicit AlignedBuffer(size_t n) : size(n), data(static_cast<uint8_t*>(std::aligned_alloc(512, n))) {}
    ~AlignedBuffer() { std::free(data); }
    size_t size;
    uint8_t* data;
};

}  // namespace

// Two handles go through the same checks: one that never had a path and one whose loads have all
// failed. A failed Load must leave the handle answering just like a new one, apart from its
// status.
TEST(Clip, HandlesWithoutAClipAnswerEmpty) {
    Clip empty;
    EXPECT_EQ(empty.Status(), Clip::kNotLoaded);
    suite::test::writeFile(PathOf("not_a_clip.V3D"), std::string(9000, 'x'));
    Clip failed(PathOf("not_a_clip.V3D").c_str());
    EXPECT_EQ(failed.Status(), Clip::kOpenFailed);
    EXPECT_EQ(failed.Load(PathOf("missing.V3D").c_str()), Clip::kOpenFailed);
    EXPECT_EQ(failed.Load(nullptr), Clip::kOpenFailed);
    for (Clip* c : {&empty, &failed}) {
        EXPECT_EQ(c->Width(), 0u);
        EXPECT_EQ(c->Height(), 0u);
        EXPECT_EQ(c->FrameCount(), 0u);
        EXPECT_EQ(c->FrameRate(), 0.0f);
        EXPECT_EQ(c->TimecodeRate(), 0.0f);
        EXPECT_EQ(c->VideoTrackCount(), 0u);
        uint8_t id[16];
        EXPECT_FALSE(c->GetClipIdentifier(id));
        EXPECT_EQ(c->Timecode(0), nullptr);
        EXPECT_EQ(c->AbsoluteTimecode(0), nullptr);
        // The odd starting value shows whether an output is written. Here 77 has to survive,
        // whereas the track number and the sample count further down have to be set to 0.
        uint32_t largest = 77;
        EXPECT_EQ(c->AudioBlockCount(&largest), 0u);
        EXPECT_EQ(largest, 77u);
        EXPECT_EQ(c->AudioChannelCount(), 0u);
        EXPECT_EQ(c->AudioSampleCount(), 0u);
        EXPECT_EQ(c->MinimumSettingsVersion(), 2);
        EXPECT_EQ(c->MetadataCount(), 0u);
        EXPECT_FALSE(c->MetadataExists("iso"));
        EXPECT_EQ(c->MetadataString("camera_id"), "");
        EXPECT_EQ(c->MetadataNameAt(0), "");
        ImageProcessingSettings s;
        // A marker that none of the three getters may overwrite: without a clip they leave the
        // caller's settings alone instead of filling in defaults.
        s.kelvin = 1234;
        c->GetDefaultImageProcessingSettings(s);
        c->GetAsShotImageProcessingSettings(s);
        c->GetLoadedImageProcessingSettings(s);
        EXPECT_EQ(s.kelvin, 1234);
        EXPECT_FALSE(c->SaveSettingsToVmd(s));
        HdrBlendSettings blend;
        uint32_t track = 5;
        EXPECT_EQ(c->GetVmdHdrChoice(blend, track), 0);
        EXPECT_EQ(track, 0u);
        std::string xmp;
        EXPECT_FALSE(c->ReadXmpFromVmd(xmp));
        uint32_t size = 512;
        AlignedBuffer b(512);
        // Reads on an empty handle answer 9, while the exports below answer 10, so a caller can
        // tell the two kinds of request apart by code.
        EXPECT_EQ(c->ReadAudioBlock(0, b.data, &size), 9);
        uint32_t count = 4;
        EXPECT_EQ(c->ReadAudioSamples(0, &count, b.data, 512), 9);
        EXPECT_EQ(count, 0u);
        EXPECT_EQ(c->Reader(), nullptr);
        EXPECT_EQ(c->SaveFrameAsClip(PathOf("one.V3D").c_str(), 0), 10);
        EXPECT_EQ(c->ExportRange(suite::test::testFolder().c_str(), 0, 0, nullptr, nullptr), 10);
        c->ReleaseFileHandles();
    }
    // SaveSettingsToVmd was called on the handle that had been given this path, and its refusal
    // must not leave a sidecar behind.
    EXPECT_FALSE(std::filesystem::exists(PathOf("not_a_clip.VMD")));
}

TEST(Clip, WrittenClipReportsItsValues) {
    ClipPlan plan;
    plan.frames = 7;
    plan.tags = LookTags();
    // 24576 bytes a part, few enough that the seven frames run into a third part; the test opens
    // the clip by its second part here and by its third at the end.
    plan.partLimit = 4096 + 3 * 4096 + 4096 + 4096;
    const WrittenClip written = WriteClip(PathOf("A002_C007_001.V3D"), plan);
    // Opened through part 002, the handle must still find the whole clip: the frame count is 7,
    // and frame 0's timecode is the base of the ones checked below.
    Clip clip(PathOf("A002_C007_002.V3D").c_str());
    ASSERT_EQ(clip.Status(), Clip::kLoaded);
    EXPECT_EQ(clip.Width(), 4096u);
    EXPECT_EQ(clip.Height(), 2160u);
    EXPECT_EQ(clip.FrameCount(), 7u);
    EXPECT_EQ(clip.FrameRate(), 25.0f);
    EXPECT_EQ(clip.TimecodeRate(), 25.0f);
    EXPECT_EQ(clip.VideoTrackCount(), 1u);
    uint8_t id[16];
    ASSERT_TRUE(clip.GetClipIdentifier(id));
    EXPECT_EQ(0, std::memcmp(id, written.clipIdentifier, 16));
    EXPECT_FALSE(clip.GetClipIdentifier(nullptr));
    // Frame 0 carries 10:20:30:04, and six frames later the frame field reads 04 + 6 = 10, with no
    // carry at 25 frames a second. Frame 7 is one past the end and gives null.
    EXPECT_STREQ(clip.EdgeTimecode(6), "10:20:30:10");
    EXPECT_STREQ(clip.AbsoluteTimecode(1), "01:00:00:01");
    EXPECT_STREQ(clip.Timecode(1), "01:00:00:01");  // the camera preferred absolute time
    EXPECT_EQ(clip.EdgeTimecode(7), nullptr);
    EXPECT_EQ(clip.MinimumSettingsVersion(), 2);
    // The upper-case name finds the same item as "iso" on the next line, so lookup by name ignores
    // case.
    EXPECT_EQ(clip.MetadataInt("ISO"), 800u);
    EXPECT_EQ(clip.MetadataType("iso"), 1u);
    EXPECT_EQ(clip.MetadataFloat("white_balance_kelvin"), 4300.0f);
    EXPECT_EQ(clip.MetadataString("camera_id"), "C");
    EXPECT_EQ(clip.MetadataString("original_filename"), "A002_C007_001.V3D");
    ASSERT_GT(clip.MetadataCount(), 10u);
    // Access by index and access by name must agree for each item; the name is streamed into the
    // message so that a failure tells which item differs.
    for (uint32_t i = 0; i < clip.MetadataCount(); ++i) {
        const std::string name = clip.MetadataNameAt(i);
        EXPECT_EQ(clip.MetadataTypeAt(i), clip.MetadataType(name.c_str())) << name;
        EXPECT_EQ(clip.MetadataIntAt(i), clip.MetadataInt(name.c_str())) << name;
        EXPECT_EQ(clip.MetadataStringAt(i), clip.MetadataString(name.c_str())) << name;
    }
    EXPECT_EQ(clip.MetadataInt("no such item"), 0u);
    EXPECT_EQ(clip.MetadataInt(nullptr), 0u);
    uint32_t largest = 0;
    EXPECT_EQ(clip.AudioBlockCount(&largest), 0u);

    // The reader behind it: raw frames as stored, code-streams for the card path.
    ClipReader* reader = clip.Reader();
    ASSERT_NE(reader, nullptr);
    EXPECT_EQ(reader->RawFrameBufferSize() % 16, 0u);
    EXPECT_TRUE(reader->IsLoaded(0));
    EXPECT_FALSE(reader->IsLoaded(1));  // not a first-generation clip
    EXPECT_TRUE(reader->IsVersion5());
    std::vector<uint8_t> raw(reader->RawFrameBufferSize());
    // The first argument picks the track: 1 is the A track, and the HDRv test below passes 0 to
    // get the X track. The result is the byte count, or 0 for a frame past the end.
    const uint32_t n = reader->ReadRawFrame(1, 6, raw.data(), static_cast<uint32_t>(raw.size()));
    // The raw frame leaves out the first 8 bytes of the atom, which is why offset 88 in the buffer
    // is compared with offset 96 in the atom as built.
    ASSERT_EQ(n, written.a[6].size() - 8);
    // The writer sets the atom's own fields; the tag block and the picture are the frame's.
    EXPECT_EQ(0, std::memcmp(raw.data() + 88, written.a[6].data() + 96, n - 88));
    EXPECT_EQ(reader->ReadRawFrame(1, 7, raw.data(), static_cast<uint32_t>(raw.size())), 0u);
    std::vector<uint8_t> stream(raw.size() + 4096);
    uint32_t length = 0;
    ASSERT_EQ(reader->ReadFrameCodestream(1, 2, stream.data(), static_cast<uint32_t>(stream.size()),
                                          false, &length),
              stream.data());
    EXPECT_EQ(stream[0], 1);  // one strip
    // The directory, then one strip stream: its main header (129 + 7 × 3 levels), components
    // 0 to 2 less two bytes each, and component 3, which fills the rest of the 3000-byte
    // picture after the 384 bytes of header, record and table and the 120 of components 0 to 2.
    EXPECT_EQ(length, 6u + 10 + 129 + 7 * 3 + 3 * 38 + (3000 - 384 - 120));
    uint32_t half = 0;
    ASSERT_NE(reader->ReadFrameCodestream(1, 2, stream.data(), static_cast<uint32_t>(stream.size()),
                                          true, &half),
              nullptr);
    EXPECT_EQ(V3DSDK::LoadU16(&stream[2]), 2048);  // half the width
    EXPECT_EQ(reader->ReadFrameCodestream(1, 7, stream.data(), 100000, false), nullptr);
    // Starting values that differ from the expected answers, so a call that wrote nothing could
    // not pass the checks on newScience and minPipeline.
    uint32_t newScience = 9;
    int32_t decodeType = -1, minPipeline = -1;
    EXPECT_EQ(reader->ColorScienceInfo(newScience, decodeType, minPipeline), 600u);
    EXPECT_EQ(newScience, 1u);
    EXPECT_EQ(minPipeline, 3);

    // The same object is closed and then loaded again, this time by its third part; the reader
    // pointer fetched above is not used after this.
    clip.Close();
    EXPECT_EQ(clip.Status(), Clip::kNotLoaded);
    EXPECT_EQ(clip.Width(), 0u);
    EXPECT_EQ(clip.Load(PathOf("A002_C007_003.V3D").c_str()), Clip::kLoaded);
    EXPECT_EQ(clip.FrameCount(), 7u);
}

TEST(Clip, AsShotSettingsComeFromTheMetadataAndTheSidecarFromBesideTheClip) {
    ClipPlan plan;
    plan.tags = LookTags();
    WriteClip(PathOf("B001_C001_0101XY_001.V3D"), plan);
    // The sidecar takes the clip's name without the part number, so all parts of a clip share one.
    const std::string vmd = PathOf("B001_C001_0101XY.VMD");
    ImageProcessingSettings look;
    look.kelvin = 3000;
    look.iso = 1600;
    // This has to happen before the clip is opened, because the loaded settings are those the
    // sidecar held at load time.
    ASSERT_TRUE(WriteVmdLook(vmd.c_str(), look));
    ASSERT_TRUE(WriteVmdUserInfo(vmd.c_str(), "XMP", "<xmp/>"));

    Clip clip(PathOf("B001_C001_0101XY_001.V3D").c_str());
    ASSERT_EQ(clip.Status(), Clip::kLoaded);
    ImageProcessingSettings asShot;
    clip.GetAsShotImageProcessingSettings(asShot);
    // 4300 from tag 13 and not the sidecar's 3000: as-shot settings take nothing from the sidecar.
    EXPECT_EQ(asShot.kelvin, 4300);
    EXPECT_EQ(asShot.tint, 2);
    EXPECT_EQ(asShot.iso, 800u);
    EXPECT_EQ(asShot.saturation, 1.5f);
    EXPECT_EQ(asShot.brightness, 0.25f);
    EXPECT_EQ(asShot.contrast, -0.5f);
    EXPECT_EQ(asShot.exposurecompensation, 1.5f);
    EXPECT_EQ(asShot.gain.red, 1.125f);
    EXPECT_EQ(asShot.gain.blue, 1.375f);
    EXPECT_EQ(asShot.shadow, 0.75f);
    EXPECT_EQ(asShot.flut, 2.0f);
    // Tag 53 holds five x, y pairs. The toe is the second pair (0.2, 0.3) and the white point the
    // last (1, 0.9), so toey is the fourth float and whitey the tenth.
    EXPECT_EQ(asShot.lumacurve.toey, 0.3f);
    EXPECT_EQ(asShot.lumacurve.whitey, 0.9f);
    EXPECT_EQ(asShot.gammaspace, 10);  // tag 43 value 4: curve 34
    EXPECT_EQ(asShot.colorspace, 6);
    EXPECT_EQ(asShot.tonegamma, 0.6f);  // not in the metadata: the default
    EXPECT_EQ(asShot.redcurve.toey, 0.25f);

    ImageProcessingSettings loaded;
    clip.GetLoadedImageProcessingSettings(loaded);
    EXPECT_EQ(loaded.kelvin, 3000);
    EXPECT_EQ(loaded.iso, 1600u);
    // The default settings read the sidecar again; the loaded ones keep what it had at load.
    look.kelvin = 6500;
    ASSERT_TRUE(clip.SaveSettingsToVmd(look));
    ImageProcessingSettings now;
    clip.GetDefaultImageProcessingSettings(now);
    EXPECT_EQ(now.kelvin, 6500);
    clip.GetLoadedImageProcessingSettings(loaded);
    EXPECT_EQ(loaded.kelvin, 3000);
    std::string xmp;
    // The look was saved again since this text was written, so SaveSettingsToVmd must keep the
    // other contents of the sidecar.
    ASSERT_TRUE(clip.ReadXmpFromVmd(xmp));
    EXPECT_EQ(xmp, "<xmp/>");

    // Not an HDRv clip: no HDRv choice can be saved.
    HdrBlendSettings blend;
    EXPECT_FALSE(clip.SaveVmdHdrChoice(1, blend, 0));
    EXPECT_FALSE(clip.SaveVmdHdrChoice(0, blend, 0));

    // A second load of another clip keeps no value of the first.
    WriteClip(PathOf("plain.V3D"), ClipPlan{});
    // Loaded over the open clip without a Close in between. This clip has no tags and no sidecar,
    // so any value left from the first, such as the shadow of 0.75, would show.
    ASSERT_EQ(clip.Load(PathOf("plain.V3D").c_str()), Clip::kLoaded);
    clip.GetAsShotImageProcessingSettings(asShot);
    EXPECT_EQ(asShot.shadow, 0);
    EXPECT_EQ(asShot.saturation, 1);
    EXPECT_EQ(asShot.lumacurve.toey, 0.25f);
    EXPECT_EQ(asShot.gammaspace, 1);  // no ISO tag: Rec.709 and camera RGB
    EXPECT_EQ(asShot.colorspace, 0);
    EXPECT_FALSE(clip.ReadXmpFromVmd(xmp));
}

TEST(Clip, HdrvChoicesAreCheckedAndSaved) {
    ClipPlan plan;
    plan.hdrv = true;
    plan.rateNumerator = 48;
    plan.xTags = TagBlock().Floats(100, {0.0f, 2.0f}).Byte(38, 0).Text(0, "10:00:00:00").Bytes();
    const WrittenClip written = WriteClip(PathOf("H_001.V3D"), plan);
    Clip clip(PathOf("H_001.V3D").c_str());
    ASSERT_EQ(clip.Status(), Clip::kLoaded);
    EXPECT_EQ(clip.VideoTrackCount(), 2u);
    // Recorded at 48 frames a second, the clip counts timecode at 24, half its rate, whereas the
    // 25 frame clip above counts at its own rate.
    EXPECT_EQ(clip.TimecodeRate(), 24.0f);
    EXPECT_STREQ(clip.Timecode(0), clip.EdgeTimecode(0));  // the camera preferred edge time
    HdrBlendSettings blend;
    uint32_t track = 9;
    // No sidecar exists yet. The answer is mode 0 with track 0, and the 9 in track is overwritten.
    EXPECT_EQ(clip.GetVmdHdrChoice(blend, track), 0);
    EXPECT_EQ(track, 0u);

    struct Case {
        int mode;
        uint32_t algorithm;
        float bias;
        uint32_t track;
        bool saved;
    };
    // For mode 1 the algorithm and the bias are judged: -1 is accepted, 1.5 is not, and neither is
    // an unknown algorithm code. For mode 0 the track must be 0 or 1, as the clip has two. Mode 2
    // is refused whatever the rest says.
    const Case cases[] = {
        {1, HdrBlendSettings::kZadevOruviv, 0.5f, 0, true},
        {1, HdrBlendSettings::kSimple, -1, 0, true},
        {1, HdrBlendSettings::kSimple, 1.5f, 0, false},
        {1, 0x41424344, 0, 0, false},
        {0, HdrBlendSettings::kSimple, 0, 1, true},
        {0, HdrBlendSettings::kSimple, 0, 2, false},
        {2, HdrBlendSettings::kSimple, 0, 0, false},
    };
    for (const Case& c : cases) {
        HdrBlendSettings b;
        b.blendAlgorithm = c.algorithm;
        b.bias = c.bias;
        EXPECT_EQ(clip.SaveVmdHdrChoice(c.mode, b, c.track), c.saved) << c.mode << " " << c.bias;
        if (!c.saved) continue;
        HdrBlendSettings read;
        uint32_t t = 9;
        if (c.mode == 1) {
            EXPECT_EQ(clip.GetVmdHdrChoice(read, t), 1);
            EXPECT_EQ(read.blendAlgorithm, c.algorithm);
            EXPECT_EQ(read.bias, c.bias);
        } else {
            // Mode 0 is also the answer when nothing was saved, so it is the track, 1 in the saved
            // case, that proves the choice was stored and replaced the earlier mode 1.
            EXPECT_EQ(clip.GetVmdHdrChoice(read, t), 0);
            EXPECT_EQ(t, c.track);
        }
    }
    // Both tracks' raw frames come back as written.
    std::vector<uint8_t> raw(clip.Reader()->RawFrameBufferSize());
    ASSERT_GT(clip.Reader()->ReadRawFrame(0, 1, raw.data(), static_cast<uint32_t>(raw.size())), 0u);
    EXPECT_EQ(0, std::memcmp(raw.data() + 88, written.x[1].data() + 96, written.x[1].size() - 96));
}

TEST(Clip, AudioReadsCheckTheirArguments) {
    WriteFirstGenerationClip(PathOf("S_001.V3D"), 4, {3000, 3000, 3000},
                             TagBlock().Text(0, "01:00:00:00").Bytes());
    Clip clip(PathOf("S_001.V3D").c_str());
    ASSERT_EQ(clip.Status(), Clip::kLoaded);
    EXPECT_EQ(clip.AudioChannelCount(), 2u);  // channel mask 3
    // 4 / 25 s × 48000 = 7680, although the three blocks hold 9000 sample frames: the count stops
    // where the video does.
    EXPECT_EQ(clip.AudioSampleCount(), 7680u);  // 4 frames at 25 fps
    uint32_t largest = 0;
    EXPECT_EQ(clip.AudioBlockCount(nullptr), 0u);
    EXPECT_EQ(clip.AudioBlockCount(&largest), 3u);
    // 3000 sample frames × 2 channels × 4 bytes = 24000, and 47 × 512 = 24064 is the next
    // multiple.
    EXPECT_EQ(largest, 24064u);  // 24000 bytes, raised to a multiple of 512

    AlignedBuffer buffer(32768);
    struct BlockCase {
        uint32_t block;
        uint8_t* data;
        uint32_t size;
        bool nullSize;
        int code;
    };
    // Size and address must both be multiples of 512, else the code is 1. The misaligned case also
    // has a size below the largest block, 23552, yet expects 1 and not 6, so alignment is judged
    // before capacity.
    const BlockCase blocks[] = {
        {0, buffer.data, 24064, false, 0},
        {0, buffer.data, 1000, false, 1},
        {0, nullptr, 24064, false, 1},
        {0, buffer.data, 24064, true, 1},
        {3, buffer.data, 24064, false, 3},
        {0, buffer.data + 16, 24064 - 512, false, 1},
        {0, buffer.data, 512, false, 6},  // below the largest block
    };
    for (const BlockCase& c : blocks) {
        // A fresh copy for each case, because the call takes the capacity in this variable and
        // returns the block's true length in it: 24064 goes in and 24000 comes out.
        uint32_t size = c.size;
        EXPECT_EQ(clip.ReadAudioBlock(c.block, c.data, c.nullSize ? nullptr : &size), c.code)
            << c.block << " " << c.size;
        if (c.code == 0) {
            EXPECT_EQ(size, 24000u);
        }
    }
    // A sample frame is two 4-byte words, so byte 8 is channel 0 of sample frame 1, whose word is
    // 1. The refused reads after the first case must have left it alone.
    EXPECT_EQ(LoadU32(buffer.data + 8), 1u);

    struct SampleCase {
        uint64_t position;
        uint32_t count;
        uint8_t* data;
        uint32_t size;
        int code;
        uint32_t read;
    };
    // The first case runs from 2990 to 3009 and so crosses from block 0 into block 1. A start at
    // or past 7680, or a request for no samples, gives 3; a bad buffer, or one too small for the
    // request, gives 1.
    const SampleCase samples[] = {
        {2990, 20, buffer.data, 512, 0, 20},
        {7670, 20, buffer.data, 512, 0, 10},  // the audio ends at the video's end
        {7680, 1, buffer.data, 512, 3, 0},
        {0, 0, buffer.data, 512, 3, 0},
        {0, 65, buffer.data, 512, 1, 0},  // 65 × 2 × 4 bytes do not fit
        {0, 1, buffer.data + 8, 512, 1, 0},
        {0, 1, buffer.data, 500, 1, 0},
        {0, 1, nullptr, 512, 1, 0},
    };
    for (const SampleCase& c : samples) {
        uint32_t count = c.count;
        EXPECT_EQ(clip.ReadAudioSamples(c.position, &count, c.data, c.size), c.code) << c.position;
        // Refused reads must set the count to 0, so a caller who looks at the count alone does not
        // take stale bytes for audio.
        EXPECT_EQ(count, c.read);
    }
    EXPECT_EQ(clip.ReadAudioSamples(0, nullptr, buffer.data, 512), 4);
    uint32_t count = 2;
    ASSERT_EQ(clip.ReadAudioSamples(2999, &count, buffer.data, 512), 0);
    EXPECT_EQ(LoadU32(buffer.data), 2999u);
    EXPECT_EQ(LoadU32(buffer.data + 8), 3000u);  // across a block boundary

    // Released files are reopened by the next read.
    clip.ReleaseFileHandles();
    uint32_t size = 24064;
    EXPECT_EQ(clip.ReadAudioBlock(2, buffer.data, &size), 0);
    // Block 2 starts after two blocks of 3000, so its first word is 6000.
    EXPECT_EQ(LoadU32(buffer.data), 6000u);
}

TEST(Clip, ReaderOnItsOwn) {
    ClipReader none;
    EXPECT_FALSE(none.IsLoaded());
    EXPECT_EQ(none.FrameCount(), 0u);
    EXPECT_EQ(none.RawFrameBufferSize(), 0u);
    EXPECT_EQ(none.MetadataCount(), 0u);
    EXPECT_EQ(none.MetadataString("camera_id"), "");
    EXPECT_EQ(none.EdgeTimecode(0), nullptr);
    uint32_t newScience = 0;
    int32_t decodeType = 7, minPipeline = 7;
    // Without a clip the call still answers: 50 and newScience 1, while decodeType keeps the
    // caller's 7.
    EXPECT_EQ(none.ColorScienceInfo(newScience, decodeType, minPipeline), 50u);
    EXPECT_EQ(newScience, 1u);
    EXPECT_EQ(decodeType, 7);
    // Create reports failure by a null result, where Clip stays usable and reports it through
    // Status.
    EXPECT_EQ(ClipReader::Create(PathOf("missing.V3D").c_str()), nullptr);

    WriteFirstGenerationClip(PathOf("R1_001.V3D"), 2, {}, {});
    auto reader = ClipReader::Create(PathOf("R1_001.V3D").c_str());
    ASSERT_NE(reader, nullptr);
    // With argument 1 IsLoaded asks for a first-generation clip, so it is true here and was false
    // for the clip of version 0x501 above.
    EXPECT_TRUE(reader->IsLoaded(1));
    EXPECT_FALSE(reader->IsVersion5());
    EXPECT_EQ(reader->AsShotCurve(), 1);  // no ISO tag
    EXPECT_EQ(reader->AsShotColor(), 9);

    // The decode mutex raised the open-file limit toward 2048.
    rlimit limit{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
    // A soft limit cannot go above the hard one, hence the minimum: with a hard limit of 1024 the
    // test asks for 1024 and not 2048.
    EXPECT_GE(limit.rlim_cur, std::min<rlim_t>(2048, limit.rlim_max));
}

TEST(Clip, KitIdentityAndPipelineVersions) {
    int major = 0, minor = 0;
    KitVersion(major, minor);
    EXPECT_EQ(major, 4);
    EXPECT_EQ(minor, 2);
    EXPECT_STREQ(KitBuildId(), "18C34");
    EXPECT_STREQ(KitBuildDate(), "20111219");
    EXPECT_STREQ(KitReleaseName(), "R183");
    // Each row is the two arguments and the expected version. A second argument of 3 lifts the
    // answer for 1 from 2 to 3, and a first argument of 3 with 0 gives 0.
    const int cases[][3] = {{1, 0, 2}, {2, 0, 3}, {3, 0, 0}, {1, 3, 3}, {2, 3, 3}, {1, 2, 2}, {0, 1, 3}};
    for (const auto& c : cases) EXPECT_EQ(PipelineVersionFor(c[0], c[1]), c[2]) << c[0] << "," << c[1];
}
