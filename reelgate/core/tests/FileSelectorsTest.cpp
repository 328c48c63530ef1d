// The file and audio selectors in this process against the pattern test server: open with an
// existing record, frame durations, frame sizes, stored settings blocks, audio streams, and an
// audio reply that holds more samples than the host asked for.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "outside/mediahost/HostCore.h"
#include "outside/mediahost/MediaHost.h"
#include "platform/testsupport/TempDir.h"
#include "reelgate/core/ClipInfoSelectors.h"
#include "reelgate/core/DecodeServerClient.h"
#include "reelgate/core/FileSelectors.h"
#include "reelgate/core/LittleEndian.h"
#include "reelgate/core/SharedClipRecords.h"
#include "reelgate/core/SuiteCache.h"

using namespace reelgate;

namespace {

struct Selectors : ::testing::Test {
    void SetUp() override {
        qelvcore::utility::SetCPUCount(1);
        ServerSettings s;
        s.program = REELGATE_PATTERN_SERVER;
        SetServerSettings(s);
        RegisterBasicSuite(host.BasicSuite());
        clipPath = (suite::test::testFolder() / "clip.V3D").string();
        FILE* f = std::fopen(clipPath.c_str(), "wb");
        std::fclose(f);
        clipPath16 = Qbx::MakeString(clipPath);
    }
    void TearDown() override {
        ReleaseSuites();
        SetServerSettings(ServerSettings{});
        qelvcore::utility::SetCPUCount(0);
    }
    ClipRecord* Open(int32_t fileId) {
        HostFileOpenRec open{};
        open.inPath = clipPath16.c_str();
        open.inFileId = fileId;
        void* handle = nullptr;
        EXPECT_EQ(HandleOpenFile(&handle, &open, host.StandardParms()), 0);
        return static_cast<ClipRecord*>(open.privateData);
    }
    HostMemoryFuncs* Memory() { return host.StandardParms()->funcs->memFuncs; }
    mediahost::MediaHost host;
    std::string clipPath;
    std::u16string clipPath16;
};

std::unique_ptr<ClipRecord> Record(int32_t width, int32_t height) {
    auto r = std::make_unique<ClipRecord>();
    r->PutI32(ClipRecord::kWidth, width);
    r->PutI32(ClipRecord::kHeight, height);
    return r;
}

}  // namespace

TEST_F(Selectors, FrameDurationFromTheHostsTicks) {
    struct Case {
        int64_t ticks, duration;
    } cases[] = {{24000, 1001}, {1000, 41}};
    for (const Case& c : cases) {
        host.SetTicksPerSecond(c.ticks);
        ClipRecord* r = Open(3);
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->FrameDuration(), c.duration) << c.ticks;
        EXPECT_EQ(r->FileId(), 3);
        HandleCloseFile(nullptr, r);
    }
}

TEST_F(Selectors, OpenWithExistingPrivateDataSendsItAndKeepsIt) {
    ClipRecord* first = Open(4);
    ASSERT_NE(first, nullptr);
    first->bytes[ClipRecord::kReelId] = 'R';  // a mark the server sends back
    HostFileOpenRec open{};
    open.inPath = clipPath16.c_str();
    open.inFileId = 4;
    open.privateData = first;
    void* handle = nullptr;
    ASSERT_EQ(HandleOpenFile(&handle, &open, host.StandardParms()), 0);
    EXPECT_EQ(open.privateData, first);
    ASSERT_NE(open.outRecord, nullptr);
    EXPECT_NE(open.outRecord, first);
    EXPECT_EQ(static_cast<ClipRecord*>(open.outRecord)->bytes[ClipRecord::kReelId], 'R');
    HandleCloseFile(nullptr, open.outRecord);
    HandleCloseFile(nullptr, first);
    // A second close of the same record finds nothing and frees nothing.
    EXPECT_EQ(HandleCloseFile(nullptr, first), 0);
}

TEST_F(Selectors, FrameSizes) {
    struct Case {
        int32_t width, height, index, result, outWidth, outHeight;
    } cases[] = {
        {4096, 2160, 0, 24, 256, 135}, {4096, 2160, 4, 24, 4096, 2160}, {4096, 2160, 5, 0, -1, -1},
        {4096, 2160, -1, 0, -1, -1},   {3296, 2700, 0, 24, 412, 337},   {3296, 2700, 3, 24, 3296, 2700},
        {3296, 2700, 4, 0, -1, -1},
    };
    for (const Case& c : cases) {
        ClipRecord* r = AdoptClipRecord(Record(c.width, c.height));
        HostFrameSizeRec rec{};
        rec.privateData = r;
        rec.inIndex = c.index;
        rec.outWidth = rec.outHeight = -1;
        EXPECT_EQ(HandleGetFrameSizes(&rec), c.result) << c.width << " " << c.index;
        EXPECT_EQ(rec.outWidth, c.outWidth);
        EXPECT_EQ(rec.outHeight, c.outHeight);
        ReleaseClipRecord(r);
    }
}

TEST_F(Selectors, StoredSettingsBlocksAreKeptUpgradedOrReplaced) {
    ClipRecord* r = Open(5);
    ASSERT_NE(r, nullptr);
    struct Case {
        int32_t size, version;
        bool kept;
    } cases[] = {{431, 17, true}, {431, 16, false}, {427, 17, false}};
    for (const Case& c : cases) {
        char* block = static_cast<char*>(Memory()->newPtr(c.size));
        std::memset(block, 0, size_t(c.size));
        le::PutI32(reinterpret_cast<uint8_t*>(block), c.version);
        le::PutF32(reinterpret_cast<uint8_t*>(block) + SourceSettings::kImage + image::kKelvin, 5000.0f);
        HostFileInfoRec info{};
        info.privateData = r;
        info.prefs = block;
        EXPECT_EQ(HandleGetInfo(&info, host.StandardParms()), 0);
        const uint8_t* now = reinterpret_cast<const uint8_t*>(info.prefs);
        EXPECT_EQ(info.prefs == block, c.kept) << c.size << " " << c.version;
        EXPECT_EQ(Memory()->getPtrSize(info.prefs), 431);
        EXPECT_EQ(le::I32(now), 17);
        // A block of layout 17 and the wrong size is not read: the server's settings replace it.
        if (c.size == 427) {
            EXPECT_EQ(le::F32(now + SourceSettings::kImage + image::kKelvin), 4321.0f);
        }
        if (!c.kept) {
            EXPECT_EQ(std::memcmp(&r->bytes[ClipRecord::kSettings], now, 431), 0);
        }
        Memory()->disposePtr(info.prefs);
    }
    HandleCloseFile(nullptr, r);
}

// The audio a clip's duration holds, by hand: frames x denominator / numerator seconds at the
// sample rate, truncated.
TEST(AudioSampleFrames, TheClipsDurationAtTheSampleRate) {
    struct Case {
        int32_t frames;
        uint32_t numerator, denominator;
        float sampleRate;
        int64_t want;
    } cases[] = {
        {500, 24000, 1001, 48000.0f, 1001000},  // 20.854166... s, exactly 2.002 sample frames a frame
        {625, 30000, 1001, 48000.0f, 1001000},
        {1250, 60000, 1001, 48000.0f, 1001000},
        {7, 30000, 1001, 48000.0f, 11211},      // 11211.2
        {24, 25, 1, 48000.0f, 46080},
        {48, 24000, 1000, 44100.5f, 88201},     // a rate that is not whole: 2 s
        {3, 24000, 1001, 0.0f, 0},
        {3, 0, 1, 48000.0f, 0},
        {0, 24000, 1001, 48000.0f, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(AudioSampleFrames(c.frames, c.numerator, c.denominator, c.sampleRate), c.want)
            << c.frames << " at " << c.numerator << "/" << c.denominator;
}

TEST_F(Selectors, AudioStreamsAndAReplyLongerThanTheHostsBuffer) {
    ClipRecord* r = Open(6);
    ASSERT_NE(r, nullptr);
    r->PutI32(ClipRecord::kFrameCount, 48);
    le::PutU32(&r->bytes[ClipRecord::kChannelMask], 0x3);
    le::PutF32(&r->bytes[ClipRecord::kSampleRate], 48000.0f);
    le::PutU32(&r->bytes[ClipRecord::kRateDenominator], 1000);
    struct Case {
        int32_t stream, result;
    } streams[] = {{1, 18}, {2, 0}};
    for (const Case& c : streams) {
        HostFileInfoRec info{};
        info.privateData = r;
        info.streamIndex = c.stream;
        EXPECT_EQ(HandleGetInfo(&info, host.StandardParms()), c.result);
        EXPECT_EQ(info.fields[1], 1);
        // 48 frames at 24 a second: 2 s of 48 kHz.
        EXPECT_EQ(le::I32(info.fields + 186), 96000);
        EXPECT_EQ(le::I64(&r->bytes[ClipRecord::kAudioStream]), c.stream);
    }

    // The host's record holds one buffer, for the stream it selected last (2). The server
    // answers 5 samples more than asked; the buffer gets only what the host asked for, the
    // word behind the one-entry array is never read nor written through, and the running
    // position moves by that much.
    std::vector<float> samples(16, -1.0f), behind(16, -1.0f);
    float* buffers[2] = {samples.data(), behind.data()};
    HostAudioRec audio{};
    audio.inPosition = 0;
    audio.inSampleFrames = 8;
    audio.buffers = buffers;
    audio.privateData = r;
    ASSERT_EQ(HandleImportAudio(&audio), 0);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(samples[size_t(i)], i < 8 ? float(2 * i + 1) : -1.0f) << i;
    EXPECT_EQ(std::count(behind.begin(), behind.end(), -1.0f), 16);
    EXPECT_EQ(le::I64(&r->bytes[ClipRecord::kAudioPosition]), 8);
    audio.inPosition = 12345;  // continues from the running position
    ASSERT_EQ(HandleImportAudio(&audio), 0);
    EXPECT_EQ(le::I64(&r->bytes[ClipRecord::kAudioPosition]), 16);
    audio.inPosition = 0;  // restarts
    ASSERT_EQ(HandleImportAudio(&audio), 0);
    EXPECT_EQ(le::I64(&r->bytes[ClipRecord::kAudioPosition]), 8);
    // Stream 1 selected: its samples.
    le::PutI64(&r->bytes[ClipRecord::kAudioStream], 1);
    ASSERT_EQ(HandleImportAudio(&audio), 0);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(samples[size_t(i)], float(2 * i)) << i;
    // No buffer for the stream: nothing is asked of a server.
    buffers[0] = nullptr;
    EXPECT_EQ(HandleImportAudio(&audio), 5);
    EXPECT_EQ(le::I64(&r->bytes[ClipRecord::kAudioPosition]), 8);
    buffers[0] = samples.data();
    // A stream the clip does not have: the server refuses it.
    le::PutI64(&r->bytes[ClipRecord::kAudioStream], 3);
    EXPECT_EQ(HandleImportAudio(&audio), 2);
    EXPECT_EQ(std::count(behind.begin(), behind.end(), -1.0f), 16);

    le::PutI64(&r->bytes[ClipRecord::kAudioStream], 0);
    EXPECT_EQ(HandleImportAudio(&audio), 5);
    audio.privateData = nullptr;
    EXPECT_EQ(HandleImportAudio(&audio), 0);
    HandleCloseFile(nullptr, r);
}
