// The real plug-in loaded by the media host stand-in opens a clip written around OpenJPEG
// code-streams, reads its information and frame sizes, and reads frames synchronously
// (selector 47) and through an asynchronous importer and the host's frame cache (selector 46)
// from real reelgateServer processes; the frames equal the camera kit's own decode. Closing
// the file while its importer still works leaves the importer working. A clip written with two
// audio channels and the camera's identifiers gives each stream's samples into the host's one
// buffer, and its details, reel name and preferred timecode through the same real servers.
#include <gtest/gtest.h>
#include <grp.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <set>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "outside/dvs_client/DvsClient.h"
#include "outside/mediahost/HostCore.h"
#include "outside/mediahost/MediaHost.h"
#include "platform/testsupport/InChild.h"
#include "platform/testsupport/TempDir.h"
#include "reelgate/core/ClipFileCopy.h"
#include "reelgate/core/ClipInfoSelectors.h"
#include "reelgate/core/LittleEndian.h"
#include "reelgate/core/tests/PluginSession.h"
#include "reelgate/core/tests/ServerProcesses.h"
#include "reelgate/core/tests/StreamReader.h"
#include "reelgate/core/tests/TestClip.h"
#include "reelgate/v3dsdk/clip/tests/ClipFiles.h"
#include "reelgate/v3dsdk/metadata/tests/TagBlock.h"

using namespace reelgate;

namespace {

constexpr int64_t kTicks = 254016000000;

using reelgate_test::OpenClip;

struct EndToEnd : reelgate_test::PluginTest {
    void SetUp() override {
        PluginTest::SetUp();
        if (HasFatalFailure()) return;
        path = (suite::test::testFolder() / "A001_C001_0101AB_001.V3D").string();
        reelgate_test::WriteClip(path);
        path16 = Qbx::MakeString(path);
    }
    // The kit's frame for `frame` at 40 x 26, 8 bits a channel, in the given mode.
    std::vector<uint8_t> Kit(uint32_t frame, int32_t mode, const uint8_t* image) {
        V3DSDK::Clip kit(path.c_str());
        EXPECT_EQ(kit.Status(), V3DSDK::Clip::kLoaded);
        return reelgate_test::KitFrame(kit, frame, mode, kKitPixel8, 48, 26, image);
    }
    void ExpectFrame(HostFrame f, const std::vector<uint8_t>& want) {
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(mediahost::MediaHost::FrameWidth(f), 40);
        ASSERT_EQ(mediahost::MediaHost::FrameHeight(f), 26);
        ASSERT_EQ(mediahost::MediaHost::FrameFormat(f), kHostPixelFormatBGRX8u);
        const uint8_t* px = mediahost::MediaHost::FramePixels(f);
        const int32_t rb = mediahost::MediaHost::FrameRowBytes(f);
        int differ = 0;
        for (int y = 0; y < 26; ++y) differ += std::memcmp(px + y * rb, &want[size_t(y) * 48 * 4], 40 * 4) != 0;
        EXPECT_EQ(differ, 0);
    }
    std::string path;
    std::u16string path16;
};

}  // namespace

TEST_F(EndToEnd, OpenInformationAndFramesSynchronousAndThroughTheCache) {
    HostFileOpenRec open{};
    open.inPath = path16.c_str();
    open.inFileId = 7;
    void* handle = nullptr;
    ASSERT_EQ(host.Call(39, &handle, &open), 0);
    ASSERT_NE(open.privateData, nullptr);
    EXPECT_EQ(open.outRecord, open.privateData);
    EXPECT_NE(handle, nullptr);
    EXPECT_EQ(open.outValue, 32000000);
    const uint8_t* record = static_cast<const uint8_t*>(open.privateData);
    EXPECT_EQ(le::I64(record + ClipRecord::kFileId), 7);
    // 25 frames a second (answered as the clip states it, 25 / 1) at the host's ticks.
    EXPECT_EQ(le::I64(record + ClipRecord::kFrameDuration), kTicks / 25);

    // Video information: no stored settings yet, so the server's settings are stored.
    HostFileInfoRec info{};
    info.privateData = open.privateData;
    EXPECT_EQ(host.Call(37, nullptr, &info), 0);  // no audio
    EXPECT_EQ(info.fields[0], 1);
    EXPECT_EQ(le::I32(info.fields + 2), 80);
    EXPECT_EQ(le::I32(info.fields + 6), 52);
    EXPECT_EQ(le::U32(info.fields + 14), 0x52454443u);
    EXPECT_EQ(info.fields[31], 0);  // two frames
    EXPECT_EQ(le::U32(info.fields + 162), 25u);
    EXPECT_EQ(le::U32(info.fields + 166), 1u);
    EXPECT_EQ(le::U32(info.fields + 170), 2u);
    ASSERT_NE(info.prefs, nullptr);
    EXPECT_EQ(le::I32(reinterpret_cast<uint8_t*>(info.prefs)), 17);
    EXPECT_EQ(std::memcmp(record + ClipRecord::kSettings, info.prefs, SourceSettings::kSize), 0);

    HostFrameSizeRec sizes{};
    sizes.privateData = open.privateData;
    sizes.inIndex = 3;
    EXPECT_EQ(host.Call(45, &sizes), 24);
    EXPECT_EQ(sizes.outWidth, 40);
    EXPECT_EQ(sizes.outHeight, 26);

    const uint8_t* image = reinterpret_cast<const uint8_t*>(info.prefs) + SourceSettings::kImage;
    const HostFrameFormat formats[1] = {{40, 26, kHostPixelFormatBGRX8u}};

    // Selector 47, frame 1: decoded in full-quality half resolution.
    HostFrame frame = nullptr;
    HostGetFrameRec get{};
    get.privateData = open.privateData;
    get.inFrameTime = kTicks / 25;
    get.inFrameFormats = formats;
    get.inNumFrameFormats = 1;
    get.outFrame = &frame;
    get.inPrefs = info.prefs;
    ASSERT_EQ(host.Call(47, nullptr, &get), 0);
    const std::vector<uint8_t> sync1 = Kit(1, kDecodeHalfPremium, image);
    ExpectFrame(frame, sync1);
    mediahost::MediaHost::ReleaseFrame(frame);

    // Selector 46: an importer requests frame 0, the host finds it in its cache.
    HostAsyncImporterCreateRec create{};
    create.inPrivateData = open.privateData;
    ASSERT_EQ(host.Call(46, &create), 0);
    ASSERT_NE(create.outEntry, nullptr);
    ASSERT_NE(create.outImporter, nullptr);
    HostAsyncFrameRequestRec request{};
    request.importer = create.outImporter;
    request.request.inFrameTime = 0;
    request.request.inFrameFormats = formats;
    request.request.inNumFrameFormats = 1;
    request.request.inPrefs = info.prefs;
    request.request.inPrefsSize = 431;
    EXPECT_EQ(create.outEntry(0, &request), 0);
    host.WaitForThreadedWork();
    HostFrame cached = nullptr;
    HostGetFrameRec fromCache = get;
    fromCache.privateData = create.outImporter;
    fromCache.inFrameTime = 0;
    fromCache.outFrame = &cached;
    // The host asks for track 1 of a one-track clip; the importer stored it under those settings.
    SourceSettings track1;
    std::memcpy(track1.bytes.data(), info.prefs, SourceSettings::kSize);
    le::PutI32(&track1.bytes[SourceSettings::kHdrTrack], 1);
    fromCache.inPrefs = track1.bytes.data();
    ASSERT_EQ(create.outEntry(3, &fromCache), 0);
    ExpectFrame(cached, Kit(0, kDecodeHalfGood, image));
    mediahost::MediaHost::ReleaseFrame(cached);

    // The file is closed while its importer lives: the importer keeps the clip record.
    EXPECT_EQ(host.Call(9, nullptr, open.privateData), 0);
    request.request.inFrameTime = kTicks / 25;
    EXPECT_EQ(create.outEntry(0, &request), 0);
    host.WaitForThreadedWork();
    cached = nullptr;
    fromCache.inFrameTime = kTicks / 25;
    ASSERT_EQ(create.outEntry(3, &fromCache), 0);
    ExpectFrame(cached, Kit(1, kDecodeHalfGood, image));
    mediahost::MediaHost::ReleaseFrame(cached);
    EXPECT_EQ(create.outEntry(2, create.outImporter), 0);
    EXPECT_EQ(create.outEntry(4, create.outImporter), 0);
    host.StandardParms()->funcs->memFuncs->disposePtr(info.prefs);
}

TEST_F(EndToEnd, FailedOpensLeaveTheRecordUntouched) {
    HostFileOpenRec open{};
    const std::u16string missing = path16 + u".gone";
    open.inPath = missing.c_str();
    void* handle = nullptr;
    EXPECT_EQ(host.Call(39, &handle, &open), 2);
    // A path too long for the server's field.
    const std::u16string longPath = u"/" + std::u16string(5000, u'a');
    open.inPath = longPath.c_str();
    EXPECT_EQ(host.Call(39, &handle, &open), 2);
    // A file that is no clip: the server answers no record.
    const std::string junk = (suite::test::testFolder() / "junk.V3D").string();
    FILE* f = std::fopen(junk.c_str(), "wb");
    std::fputs("not a clip", f);
    std::fclose(f);
    const std::u16string junk16 = Qbx::MakeString(junk);
    open.inPath = junk16.c_str();
    EXPECT_EQ(host.Call(39, &handle, &open), 2);
    EXPECT_EQ(open.privateData, nullptr);
    EXPECT_EQ(open.outRecord, nullptr);
    EXPECT_EQ(open.outValue, 0);
    EXPECT_EQ(handle, nullptr);
    // Selectors given no record, or one that is not an open file's, answer without touching it.
    uint8_t notOurs[64] = {};
    HostGetFrameRec get{};
    HostFrame frame = nullptr;
    get.outFrame = &frame;
    EXPECT_EQ(host.Call(47, nullptr, &get), 5);
    get.privateData = notOurs;
    EXPECT_EQ(host.Call(47, nullptr, &get), 5);
    EXPECT_EQ(host.Call(9, nullptr, notOurs), 0);
    EXPECT_EQ(host.Call(9, nullptr, nullptr), 0);
    HostAsyncImporterCreateRec create{};
    EXPECT_EQ(host.Call(46, &create), 99);
    create.inPrivateData = notOurs;
    EXPECT_EQ(host.Call(46, &create), 99);
    EXPECT_EQ(create.outImporter, nullptr);
}

// A first-generation clip of 24 frames at 25 a second with two audio channels (sample frame i
// holds the big-endian words i and 0xA0000000 + i) and the camera's identifiers and timecodes.
TEST_F(EndToEnd, AudioAndClipDetailsOfAWrittenClip) {
    const std::string clip = (suite::test::testFolder() / "B042_C017_0101XY_001.V3D").string();
    reelgate_test::WriteFirstGenerationClip(clip, 24, {20000, 20000, 6080},
                                            reelgate_test::TagBlock()
                                                .Text(0, "01:00:00:00")
                                                .Text(1, "10:20:30:04")
                                                .Text(25, "B")
                                                .Text(26, "042")
                                                .Text(27, "017")
                                                .Text(37, "V3.2.1 b77")
                                                .Byte(38, 1)
                                                .U16s(59, {800})
                                                .Bytes());
    void* record = OpenClip(host, Qbx::MakeString(clip), 9);
    ASSERT_NE(record, nullptr);

    // Two audio streams of 24 / 25 s at 48 kHz, each read in pieces of 10000 sample frames
    // until the end into the host's one buffer.
    const int32_t kTotal = 46080, kPiece = 10000;
    reelgate_test::StreamReader reader(kPiece);
    for (int32_t stream : {1, 2}) {
        HostFileInfoRec info{};
        info.privateData = record;
        info.streamIndex = stream;
        EXPECT_EQ(host.Call(37, nullptr, &info), stream == 1 ? 18 : 0);
        EXPECT_EQ(le::F32(info.fields + 178), 48000.0f);
        EXPECT_EQ(le::I32(info.fields + 186), kTotal);
        for (int32_t position = 0; position < kTotal; position += kPiece) {
            ASSERT_EQ(reader.Read(host, record, position, kPiece), 0) << position;
            EXPECT_EQ(reader.Wrong(uint32_t(stream - 1), position, std::min(kPiece, kTotal - position), kPiece), 0)
                << stream << " at " << position;
        }
    }
    EXPECT_EQ(reader.WrittenBehind(), 0);

    // Details (selector 12): the announced size first, then the text.
    HostClipDetailsRec details{};
    details.privateData = record;
    ASSERT_EQ(host.Call(12, nullptr, &details), 0);
    ASSERT_EQ(details.outSize, 8192);
    std::vector<char> text(8192, 0);
    details.buffer = text.data();
    ASSERT_EQ(host.Call(12, nullptr, &details), 0);
    const std::string shown(text.data());
    for (const char* line : {"\nCamera Firmware Version: V3.2.1 b77\n", "\nResolution: 2048x1080\n",
                             "\nReel ID: 042\n", "\nTimecode Preference: Absolute\n",
                             "\nEdge Timecode: 01:00:00:00\n", "\nAbsolute Timecode: 10:20:30:04\n",
                             "\nCamera ID: B\n", "\nClip ID: 017\n", "\nISO: 800\n"})
        EXPECT_NE(shown.find(line), std::string::npos) << line << " in\n" << shown;
    // No value the camera did not record.
    for (const char* absent : {"Monitor Color Space", "GMT Date", "Local Time"})
        EXPECT_EQ(shown.find(absent), std::string::npos) << absent << " in\n" << shown;

    // Timecode and reel name (selector 52) by the settings' timecode choice; 2 follows the clip.
    struct Choice {
        int32_t choice;
        const char* timecode;
    } choices[] = {{0, "01:00:00:00"}, {1, "10:20:30:04"}, {2, "10:20:30:04"}};
    for (const Choice& c : choices) {
        SourceSettings settings;
        le::PutI32(&settings.bytes[SourceSettings::kTimecodeChoice], c.choice);
        HostTimecodeRec tc{};
        tc.privateData = record;
        tc.inPrefs = settings.bytes.data();
        ASSERT_EQ(host.Call(52, nullptr, &tc), 0);
        EXPECT_STREQ(tc.timecode, c.timecode) << c.choice;
        EXPECT_STREQ(tc.timecode2, c.timecode) << c.choice;
        EXPECT_STREQ(tc.reelName, "B042_C017");
        EXPECT_STREQ(tc.reelName2, "B042_C017");
        EXPECT_EQ(tc.rateNumerator, 25);
        EXPECT_EQ(tc.rateDenominator, 1);
    }
    EXPECT_EQ(host.Call(9, nullptr, record), 0);
}

namespace {

// The code-stream with its SIZ segment's image size (Xsiz, Ysiz) and tile size (XTsiz, YTsiz)
// altered, the rest as written.
std::vector<uint8_t> WithSiz(std::vector<uint8_t> s, uint32_t width, uint32_t height, uint32_t tile) {
    V3DSDK::StoreU32(&s[8], width);
    V3DSDK::StoreU32(&s[12], height);
    V3DSDK::StoreU32(&s[24], tile);
    V3DSDK::StoreU32(&s[28], tile);
    return s;
}

// A boxed clip of width x height whose frames hold the given code-streams, opened through
// selectors 39 and 37; its frames asked for through selector 47 at the clip's size, 8 bits a
// channel.
struct OpenedClip {
    mediahost::MediaHost& host;
    HostFrameFormat format;
    void* record = nullptr;
    HostFileInfoRec info{};
    OpenedClip(mediahost::MediaHost& h, const std::string& name, uint32_t width, uint32_t height,
               const std::vector<std::vector<uint8_t>>& frames)
        : host(h), format{int32_t(width), int32_t(height), kHostPixelFormatBGRX8u} {
        const std::string clip = (suite::test::testFolder() / name).string();
        reelgate_test::WriteBoxedClip(clip, width, height, uint32_t(frames.size()), 25, frames);
        record = OpenClip(host, Qbx::MakeString(clip), 12);
        info.privateData = record;
        EXPECT_EQ(host.Call(37, nullptr, &info), 0);
    }
    ~OpenedClip() {
        if (info.prefs) host.StandardParms()->funcs->memFuncs->disposePtr(info.prefs);
        EXPECT_EQ(host.Call(9, nullptr, record), 0);
    }
    // Frame k at the clip's size shifted right by `shift` (8 bits a channel): selector 47's
    // result, and into `rows`, when given and the call gave a frame, its rows one after the
    // other (the width's pixels of each).
    int32_t Frame(int32_t k, int32_t shift = 0, std::vector<uint8_t>* rows = nullptr) {
        HostFrame f = nullptr;
        HostGetFrameRec get{};
        get.privateData = record;
        get.inFrameTime = k * (kTicks / 25);
        const HostFrameFormat sized{format.width >> shift, format.height >> shift, format.pixelFormat};
        get.inFrameFormats = &sized;
        get.inNumFrameFormats = 1;
        get.outFrame = &f;
        get.inPrefs = info.prefs;
        const int32_t result = host.Call(47, nullptr, &get);
        if (rows) rows->clear();
        if (f && rows) {
            const uint8_t* px = mediahost::MediaHost::FramePixels(f);
            const size_t row = size_t(sized.width) * 4;
            for (int32_t y = 0; y < sized.height; ++y) {
                const uint8_t* at = px + int64_t(y) * mediahost::MediaHost::FrameRowBytes(f);
                rows->insert(rows->end(), at, at + row);
            }
        }
        if (f) mediahost::MediaHost::ReleaseFrame(f);
        return result;
    }
};

}  // namespace

// A 512 x 272 clip whose frames 1 and 3 carry altered SIZ segments: 65535 x 65535 samples in
// tiles of 257 (65,025 tiles), and the frame's own size in tiles of one sample (34,816). Read
// by the codec, such headers would cost the server hundreds of megabytes; both frames are
// refused from their headers, the servers' most resident memory does not grow, and the clip's
// good frames still decode.
TEST_F(EndToEnd, FramesWhoseHeadersDoNotFitTheClipAreRefusedWithoutTheServerGrowing) {
    const std::vector<uint8_t> good = reelgate_test::CameraCodestream(512, 272);
    OpenedClip clip(host, "A001_C001_0101DM_001.V3D", 512, 272,
                    {good, WithSiz(good, 65535, 65535, 257), good, WithSiz(good, 256, 136, 1)});
    ASSERT_NE(clip.record, nullptr);
    ASSERT_EQ(clip.Frame(0), 0);
    const long before = reelgate_test::MostOfTheServers(getpid(), "VmHWM:");
    ASSERT_GT(before, 0);
    EXPECT_EQ(clip.Frame(1), 5);
    EXPECT_EQ(clip.Frame(3), 5);
    EXPECT_EQ(clip.Frame(2), 0);
    EXPECT_LT(reelgate_test::MostOfTheServers(getpid(), "VmHWM:"), before + 32 * 1024)
        << "KiB at most before the damaged frames: " << before;
}

// A frame of a 2048 x 1080 clip whose header fits the clip, in tiles of 16 x 16 samples, but
// whose data was coded as one tile: the codec takes tens of megabytes before it fails. What it
// took goes back: the servers hold no more after the failed frame than before it.
TEST_F(EndToEnd, WhatAFailedDecodeTookGoesBackToTheSystem) {
    const std::vector<uint8_t> good = reelgate_test::CameraCodestream(2048, 1080);
    OpenedClip clip(host, "A001_C001_0101DF_001.V3D", 2048, 1080, {good, WithSiz(good, 1024, 540, 16)});
    ASSERT_NE(clip.record, nullptr);
    const long held = reelgate_test::MostOfTheServers(getpid(), "VmRSS:");
    const long most = reelgate_test::MostOfTheServers(getpid(), "VmHWM:");
    ASSERT_GT(held, 0);
    EXPECT_EQ(clip.Frame(1), 5);
    // The codec did take memory for the frame ...
    EXPECT_GT(reelgate_test::MostOfTheServers(getpid(), "VmHWM:"), most + 16 * 1024);
    // ... and none of it stays.
    EXPECT_LT(reelgate_test::MostOfTheServers(getpid(), "VmRSS:"), held + 8 * 1024) << "KiB held before: " << held;
    EXPECT_EQ(clip.Frame(0), 0);
}

namespace {

// Caps the address space of every decode server of this process: a server that read what such
// a header asks for fails its frame instead of taking the machine's memory.
void CapTheServers(rlim_t bytes) {
    const rlimit cap{bytes, bytes};
    for (pid_t server : reelgate_test::ServersOf(getpid())) EXPECT_EQ(prlimit(server, RLIMIT_AS, &cap, nullptr), 0);
}

}  // namespace

// Frames of a 4096 x 2160 clip whose coding styles ask the codec for far more than the frame
// holds: precincts of 2 x 2 samples (a record for every sample: some 5 GB), in the COD (also
// with the camera's packet-header convention, code-block style 0x40, which the engine's own
// decoder takes), in a COD behind or ahead of COCs that keep three components as they were
// coded (the fourth takes the COD's precincts), in the first tile-part's header under COCs of
// every component in the main header (a tile's styles come before the main header's), and in a
// tile-part COD behind or ahead of tile-part COCs of three components, and behind a marker that
// stands alone (0xFF30), also where a reading that takes a length after that marker lands on an
// ordinary COD at an odd offset that covers it. Each is refused from its headers, the second
// time too: no server grows by the frame's own size (35 MB) or spends processor time on it, and
// the clip's good frame still decodes. COCs of every component ahead of a COD of 2 x 2 precincts
// keep the stream as it was coded (a COC overrides its header's COD wherever it stands), and so
// do markers that stand alone among the COD and COCs: those frames are the good frame, at no
// more cost. The picture is flat, so
// that the test writes its 4K stream quickly; the damage is in the headers alone.
TEST_F(EndToEnd, CodingStylesThatAskForGigabytesAreRefusedAtOnce) {
    constexpr uint32_t kWidth = 4096, kHeight = 2160;
    reelgate_test::Planes flat;
    flat.width = kWidth / 2, flat.height = kHeight / 2;
    flat.components.assign(4, std::vector<int32_t>(size_t{flat.width} * flat.height, 2048));
    reelgate_test::EncodeOptions o;
    o.irreversible = true;
    o.levels = 5;
    o.codeBlockWidth = o.codeBlockHeight = 64;
    const std::vector<uint8_t> good = reelgate_test::EncodeJ2k(flat, o);
    const std::vector<uint8_t> small = reelgate_test::WithCodingStyle(good, 1);
    const std::vector<uint8_t> smallCod = reelgate_test::CodSegment(small);
    const std::vector<uint8_t> threeCocs = reelgate_test::CocSegments(good, {1, 2, 3});
    const std::vector<uint8_t> everyCoc = reelgate_test::CocSegments(good, {0, 1, 2, 3});
    auto join = [](std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    auto tileHeader = [](const std::vector<uint8_t>& s) { return reelgate_test::TileParts(s).front().start + 12; };
    const std::vector<uint8_t> mainCocs = reelgate_test::WithSegments(good, reelgate_test::AfterMainCod(good), everyCoc);
    const size_t smallAt = reelgate_test::MainSegmentAt(small, 0xFF52);
    const struct {
        const char* what;
        std::vector<uint8_t> stream;
    } damaged[] = {
        {"2 x 2 precincts", small},
        {"2 x 2 precincts, camera packet headers", reelgate_test::WithCodingStyle(good, 1, 0, 0x40)},
        {"a COD of 2 x 2 precincts behind COCs of three components", reelgate_test::WithSegments(small, smallAt, threeCocs)},
        {"a COD of 2 x 2 precincts ahead of COCs of three components",
         reelgate_test::WithSegments(small, reelgate_test::AfterMainCod(small), threeCocs)},
        {"a tile-part COD of 2 x 2 precincts under COCs of every component",
         reelgate_test::WithSegments(mainCocs, tileHeader(mainCocs), smallCod)},
        {"a tile-part COD of 2 x 2 precincts behind tile-part COCs of three components",
         reelgate_test::WithSegments(good, tileHeader(good), join(threeCocs, smallCod))},
        {"a tile-part COD of 2 x 2 precincts ahead of tile-part COCs of three components",
         reelgate_test::WithSegments(good, tileHeader(good), join(smallCod, threeCocs))},
        {"a COD of 2 x 2 precincts hidden behind 0xFF30", reelgate_test::WithCodHiddenBehindAMarkerThatStandsAlone(good, smallCod)},
        {"0xFF30 ahead of a COD of 2 x 2 precincts", reelgate_test::WithSegments(small, smallAt, {0xFF, 0x30})},
    };
    std::vector<std::vector<uint8_t>> frames{good};
    for (const auto& d : damaged) frames.push_back(d.stream);
    // Markers that stand alone ahead of the COD, between it and the COCs and behind them.
    const size_t cod = reelgate_test::MainSegmentAt(good, 0xFF52), afterCod = reelgate_test::AfterMainCod(good);
    frames.push_back(reelgate_test::WithSegments(
        reelgate_test::WithSegments(reelgate_test::WithSegments(mainCocs, afterCod + everyCoc.size(), {0xFF, 0x3F}),
                                    afterCod, {0xFF, 0x35}),
        cod, {0xFF, 0x30}));
    frames.push_back(reelgate_test::WithSegments(small, smallAt, everyCoc));
    OpenedClip clip(host, "A001_C001_0101GB_001.V3D", kWidth, kHeight, frames);
    ASSERT_NE(clip.record, nullptr);
    std::vector<uint8_t> want, got;
    ASSERT_EQ(clip.Frame(0, 0, &want), 0);
    CapTheServers(rlim_t{2} << 30);
    const long before = reelgate_test::MostOfTheServers(getpid(), "VmHWM:");
    ASSERT_GT(before, 0);
    for (size_t k = 0; k < std::size(damaged); ++k)
        for (int call = 0; call < 2; ++call) {
            SCOPED_TRACE(std::string(damaged[k].what) + (call ? ", asked again" : ""));
            const double spent = reelgate_test::ServersProcessorSeconds(getpid());
            EXPECT_EQ(clip.Frame(int32_t(k + 1)), 5);
            // Reading the frame and its headers, not decoding it (which takes the codec seconds).
            EXPECT_LT(reelgate_test::ServersProcessorSeconds(getpid()) - spent, 1.0);
        }
    EXPECT_LT(reelgate_test::MostOfTheServers(getpid(), "VmHWM:"), before + long{kWidth} * kHeight * 4 / 1024)
        << "KiB at most before the damaged frames: " << before;
    EXPECT_EQ(clip.Frame(int32_t(frames.size() - 2), 0, &got), 0);
    EXPECT_TRUE(got == want) << "markers that stand alone among the COD and COCs";
    EXPECT_EQ(clip.Frame(int32_t(frames.size() - 1), 0, &got), 0);
    EXPECT_TRUE(got == want) << "COCs of every component ahead of a COD of 2 x 2 precincts";
    EXPECT_LT(reelgate_test::MostOfTheServers(getpid(), "VmHWM:"), before + long{kWidth} * kHeight * 4 / 1024);
    EXPECT_EQ(clip.Frame(0), 0);
}

// 4096 x 2160 frames coded in code-blocks of 4 x 4 samples, and in code-blocks of 8 x 8 in
// precincts of 32 x 32, which OpenJPEG decodes within twice what an ordinary frame costs a
// server (their records: some 25 and 16 bytes a sample, an ordinary frame some 24), are decoded,
// to the pixels of the same picture coded in the camera's code-blocks of 64 x 64 (all three
// lossless), each by a server that grows to no more than three times what the ordinary frame
// made it.
TEST_F(EndToEnd, FramesOfSmallCodeBlocksOrPrecinctsAreDecoded) {
    constexpr uint32_t kWidth = 4096, kHeight = 2160;
    // A picture of little depth (a few bit-planes, so that the test codes it quickly).
    reelgate_test::Planes planes;
    planes.width = kWidth / 2, planes.height = kHeight / 2;
    for (uint32_t c = 0; c < 4; ++c) {
        std::vector<int32_t> v(size_t{planes.width} * planes.height);
        for (uint32_t y = 0; y < planes.height; ++y)
            for (uint32_t x = 0; x < planes.width; ++x)
                v[size_t{y} * planes.width + x] = 2048 + int32_t((x / 8 + y / 8 + 3 * c) % 16);
        planes.components.push_back(std::move(v));
    }
    reelgate_test::EncodeOptions o;
    o.irreversible = false;
    o.levels = 5;
    o.codeBlockWidth = o.codeBlockHeight = 64;
    const std::vector<uint8_t> camera = reelgate_test::EncodeJ2k(planes, o);
    o.codeBlockWidth = o.codeBlockHeight = 4;
    const std::vector<uint8_t> blocks = reelgate_test::EncodeJ2k(planes, o);
    o.codeBlockWidth = o.codeBlockHeight = 8;
    o.precinct = 5;
    const std::vector<uint8_t> precincts = reelgate_test::EncodeJ2k(planes, o);
    OpenedClip clip(host, "A001_C001_0101SB_001.V3D", kWidth, kHeight, {camera, blocks, precincts});
    ASSERT_NE(clip.record, nullptr);
    std::vector<uint8_t> want, got;
    ASSERT_EQ(clip.Frame(0, 1, &want), 0);
    const long ordinary = reelgate_test::MostOfTheServers(getpid(), "VmHWM:");
    ASSERT_GT(ordinary, 0);
    for (const int32_t k : {1, 2}) {
        SCOPED_TRACE(k == 1 ? "code-blocks of 4 x 4" : "code-blocks of 8 x 8 in precincts of 32 x 32");
        ASSERT_EQ(clip.Frame(k, 1, &got), 0);
        EXPECT_TRUE(got == want);
    }
    EXPECT_LT(reelgate_test::MostOfTheServers(getpid(), "VmHWM:"), 3 * ordinary) << "KiB for the ordinary frame: " << ordinary;
}

// The three rates of NTSC-derived clips, each stated exactly by the camera.
struct ExactRate {
    uint32_t numerator, denominator;
};
constexpr ExactRate kExactRates[] = {{24000, 1001}, {30000, 1001}, {60000, 1001}};

// Clips at 24000/1001, 30000/1001 and 60000/1001 frames a second reach the host at exactly
// that rate (clip record, selectors 37 and 52), and a host that asks for frame k at k times
// the exact period (exact in its 254016000000 ticks a second) gets frame k, for every k.
TEST_F(EndToEnd, ExactRatesPlaceEveryFrameAskedForByItsTime) {
    // Three different pictures; frame f holds picture f % 3.
    reelgate_test::EncodeOptions o;
    o.irreversible = false;
    o.levels = 3;
    o.tileWidth = o.tileHeight = 16;
    o.codeBlockWidth = o.codeBlockHeight = 16;
    std::vector<std::vector<uint8_t>> streams;
    for (int32_t v = 0; v < 3; ++v) {
        reelgate_test::Planes planes = reelgate_test::TestPlanes(40, 26, 4);
        for (std::vector<int32_t>& component : planes.components)
            for (int32_t& sample : component) sample = std::min(4095, sample + 900 * v);
        streams.push_back(reelgate_test::EncodeJ2k(planes, o));
    }
    constexpr int32_t kFrames = 12;
    const HostFrameFormat formats[1] = {{40, 26, kHostPixelFormatBGRX8u}};
    int32_t fileId = 20;
    for (const ExactRate& rate : kExactRates) {
        SCOPED_TRACE(std::to_string(rate.numerator) + "/" + std::to_string(rate.denominator));
        const std::string clip = (suite::test::testFolder() /
                                  ("A001_C001_0101R" + std::to_string(rate.numerator / 1000) + "_001.V3D")).string();
        reelgate_test::WriteBoxedClip(clip, 80, 52, kFrames, rate.numerator, streams, {}, rate.denominator);
        void* record = OpenClip(host, Qbx::MakeString(clip), ++fileId);
        ASSERT_NE(record, nullptr);
        const uint8_t* r = static_cast<const uint8_t*>(record);
        EXPECT_EQ(le::U32(r + ClipRecord::kRateNumerator), rate.numerator);
        EXPECT_EQ(le::U32(r + ClipRecord::kRateDenominator), rate.denominator);
        const int64_t period = kTicks * rate.denominator / rate.numerator;
        ASSERT_EQ(period * rate.numerator, kTicks * rate.denominator);  // exact in these ticks
        EXPECT_EQ(le::I64(r + ClipRecord::kFrameDuration), period);

        HostFileInfoRec info{};
        info.privateData = record;
        EXPECT_EQ(host.Call(37, nullptr, &info), 0);
        EXPECT_EQ(le::U32(info.fields + 162), rate.numerator);
        EXPECT_EQ(le::U32(info.fields + 166), rate.denominator);
        EXPECT_EQ(le::U32(info.fields + 170), uint32_t(kFrames) * rate.denominator);
        HostTimecodeRec tc{};
        tc.privateData = record;
        tc.inPrefs = info.prefs;
        ASSERT_EQ(host.Call(52, nullptr, &tc), 0);
        EXPECT_EQ(tc.rateNumerator, int32_t(rate.numerator));
        EXPECT_EQ(tc.rateDenominator, int32_t(rate.denominator));
        EXPECT_EQ(tc.rateNumerator2, int32_t(rate.numerator));
        EXPECT_EQ(tc.rateDenominator2, int32_t(rate.denominator));

        // The three pictures as the kit decodes them, with the kit's default image settings (the
        // as-shot gains of a clip without metadata are 0: every picture would be black).
        SourceSettings settings;
        std::memcpy(settings.bytes.data(), info.prefs, SourceSettings::kSize);
        V3DSDK::ImageProcessingSettings defaults;
        SourceSettingsFromKit(settings.Image(), defaults);
        V3DSDK::Clip kit(clip.c_str());
        std::vector<std::vector<uint8_t>> pictures;
        for (uint32_t v = 0; v < 3; ++v)
            pictures.push_back(reelgate_test::KitFrame(kit, v, kDecodeHalfPremium, kKitPixel8, 48, 26, settings.Image()));
        ASSERT_NE(pictures[0], pictures[1]);
        ASSERT_NE(pictures[1], pictures[2]);
        // Which picture a frame shows; -1 for none of them.
        auto pictureOf = [&](HostFrame f) {
            const uint8_t* px = mediahost::MediaHost::FramePixels(f);
            const int32_t rb = mediahost::MediaHost::FrameRowBytes(f);
            for (int32_t v = 0; v < 3; ++v) {
                bool same = true;
                for (int y = 0; y < 26 && same; ++y)
                    same = std::memcmp(px + y * rb, &pictures[size_t(v)][size_t(y) * 48 * 4], 40 * 4) == 0;
                if (same) return v;
            }
            return -1;
        };
        int wrong = 0;
        for (int32_t k = 0; k < kFrames; ++k) {
            HostFrame frame = nullptr;
            HostGetFrameRec get{};
            get.privateData = record;
            get.inFrameTime = int64_t(k) * kTicks * rate.denominator / rate.numerator;
            get.inFrameFormats = formats;
            get.inNumFrameFormats = 1;
            get.outFrame = &frame;
            get.inPrefs = settings.bytes.data();
            ASSERT_EQ(host.Call(47, nullptr, &get), 0) << k;
            wrong += pictureOf(frame) != k % 3;
            mediahost::MediaHost::ReleaseFrame(frame);
        }
        EXPECT_EQ(wrong, 0) << "frames of " << kFrames << " that were not the frame asked for";
        host.StandardParms()->funcs->memFuncs->disposePtr(info.prefs);
        EXPECT_EQ(host.Call(9, nullptr, record), 0);
    }
}

// First-generation clips at the three rates, each holding exactly 1,001,000 sample frames of
// 48 kHz audio (500, 625 and 1250 frames): selector 37 announces that count, and reading the
// announced count gives every sample frame while nothing can be read beyond it.
TEST_F(EndToEnd, ExactRatesAnnounceTheAudioTheClipHolds) {
    constexpr int32_t kHeld = 1001000, kPiece = 250000;
    const uint32_t frames[] = {500, 625, 1250};
    std::vector<uint32_t> blocks(20, 50000);
    blocks.push_back(1000);
    reelgate_test::StreamReader reader(kPiece);
    for (size_t i = 0; i < std::size(kExactRates); ++i) {
        const ExactRate& rate = kExactRates[i];
        SCOPED_TRACE(std::to_string(rate.numerator) + "/" + std::to_string(rate.denominator));
        const std::string clip = (suite::test::testFolder() / ("B001_C00" + std::to_string(i) + "_0101XY_001.V3D")).string();
        reelgate_test::WriteFirstGenerationClip(clip, frames[i], blocks, {}, "B001_C001.V3D", rate.numerator,
                                                uint16_t(rate.denominator));
        void* record = OpenClip(host, Qbx::MakeString(clip), 30 + int32_t(i));
        ASSERT_NE(record, nullptr);
        HostFileInfoRec info{};
        info.privateData = record;
        info.streamIndex = 1;
        EXPECT_EQ(host.Call(37, nullptr, &info), 18);
        EXPECT_EQ(le::F32(info.fields + 178), 48000.0f);
        const int32_t announced = le::I32(info.fields + 186);
        EXPECT_EQ(announced, kHeld);

        // The announced sample frames of either stream, read in pieces from the start, are all
        // there, and nothing lies beyond them.
        for (int32_t stream : {1, 2}) {
            ASSERT_EQ(reelgate_test::StreamReader::Select(host, record, stream), stream == 1 ? 18 : 0);
            int wrong = 0;
            for (int32_t position = 0; position < announced; position += kPiece) {
                const int32_t wanted = std::min(kPiece, announced - position);
                ASSERT_EQ(reader.Read(host, record, position, wanted), 0) << position;
                wrong += reader.Wrong(uint32_t(stream - 1), position, wanted, wanted);
            }
            EXPECT_EQ(wrong, 0) << stream;
            EXPECT_EQ(reader.Read(host, record, announced, 1), 2);
        }
        EXPECT_EQ(host.Call(9, nullptr, record), 0);
    }
}

// With one simulated card wanted and installed, the importer's frames come from the card.
TEST(EndToEndCards, FramesFromTheSimulatedCard) {
    dvs::test::Reset();
    dvs::test::SetCard(0, dvs::test::Card{});
    qelvcore::debug::DebugDatabase::Instance().SetEntry("VEDOdorirMaximumNumberOfCardsToUse", "1");
    mediahost::MediaHost host;
    std::string error;
    ASSERT_TRUE(host.LoadPlugin(REELGATE_PLUGIN, &error)) << error;
    uint8_t info[100] = {};
    ASSERT_EQ(host.Call(0, info), 400);
    const std::string path = (suite::test::testFolder() / "A001_C001_0101EF_001.V3D").string();
    reelgate_test::WriteClip(path);
    void* record = OpenClip(host, Qbx::MakeString(path), 8);
    ASSERT_NE(record, nullptr);
    HostFileInfoRec fileInfo{};
    fileInfo.privateData = record;
    ASSERT_EQ(host.Call(37, nullptr, &fileInfo), 0);
    HostAsyncImporterCreateRec create{};
    create.inPrivateData = record;
    ASSERT_EQ(host.Call(46, &create), 0);

    SourceSettings prefs;
    std::memcpy(prefs.bytes.data(), fileInfo.prefs, SourceSettings::kSize);
    V3DSDK::ImageProcessingSettings kit;
    kit.kelvin = 4300.0f;
    SourceSettingsFromKit(prefs.Image(), kit);
    le::PutI32(&prefs.bytes[SourceSettings::kHdrTrack], 1);
    const HostFrameFormat formats[1] = {{80, 52, kHostPixelFormatBGRX32f}};
    HostAsyncFrameRequestRec request{};
    request.importer = create.outImporter;
    request.request.inFrameTime = 0;
    request.request.inFrameFormats = formats;
    request.request.inNumFrameFormats = 1;
    request.request.inPrefs = prefs.bytes.data();
    request.request.inPrefsSize = 431;
    host.PauseThreadedWork(true);  // a request that reached the decode queue would stay there
    EXPECT_EQ(create.outEntry(0, &request), 0);
    const std::vector<uint8_t> key(prefs.bytes.begin(), prefs.bytes.end());
    while (!host.CachedFrame(8, 0, key)) std::this_thread::yield();
    host.PauseThreadedWork(false);
    EXPECT_EQ(create.outEntry(4, create.outImporter), 0);
    EXPECT_EQ(host.Call(9, nullptr, record), 0);
    EXPECT_EQ(host.Call(1), 0);  // the card closes with the pool
    reelgate_test::ExpectCardFrame(host.CachedFrame(8, 0, key),
                                   reelgate_test::CardPacked12(path, 0, 80, 52, prefs.Image()), 80, 52);
    host.ClearCache();
    host.StandardParms()->funcs->memFuncs->disposePtr(fileInfo.prefs);
    dvs::test::Reset();
    qelvcore::debug::DebugDatabase::Instance().Clear();
}


#ifdef REELGATE_PLUGIN
namespace {

// A clip of `frames` frames spanned over parts of at most `partKiB` KiB (16: three frames a part,
// 12: two), as "A001_C001_0101BB_001.V3D" and the parts after it in `folder`; the path of part 1.
std::string SpannedClip(const std::filesystem::path& folder, uint32_t frames, uint64_t partKiB = 16) {
    std::filesystem::create_directories(folder);
    const std::string path = (folder / "A001_C001_0101BB_001.V3D").string();
    reelgate_test::EncodeOptions o;
    o.irreversible = false;
    o.levels = 3;
    o.tileWidth = o.tileHeight = 16;
    o.codeBlockWidth = o.codeBlockHeight = 16;
    const std::vector<uint8_t> stream = reelgate_test::EncodeJ2k(reelgate_test::TestPlanes(40, 26, 4), o);
    reelgate_test::WriteBoxedClip(path, 80, 52, frames, 25, {stream}, {}, 1, partKiB << 10);
    return path;
}

// The frames of the clip at `path` as a host opening it sees them; -1 when the open fails.
int32_t OpenedFrames(const std::string& path, std::string* said = nullptr) {
    reelgate_test::PluginSession session(path, 1, false);
    for (const auto& e : session.host.Events())
        if (said) *said += qelvcore::utility::UTF16to8(e.text) + "; ";
    if (!session.open.privateData) return -1;
    return reelgate::le::I32(static_cast<const uint8_t*>(session.open.privateData) + reelgate::ClipRecord::kFrameCount);
}

}  // namespace

// A copy of a take of 9 frames (three parts of 3) over an earlier take of 4 (two parts of 2), and
// of the take of 4 over one of 9, in a folder, killed before each change of a name: a host that
// opens the clip next (no copy, no pass since) settles the record first and sees one take whole,
// never a mix (the parts of the two takes are such that no mix of them holds 4 frames or 9). A
// record of another user that cannot be settled makes the open fail and say why. A host that
// opens the clip while a copy names its files waits for it and sees the new take whole.
TEST(ClipOpen, AnOpenNeverSeesAClipHalfCopied) {
    const std::filesystem::path root = suite::test::testFolder();
    const struct {
        uint32_t frames, earlierFrames;
        uint64_t partKiB, earlierPartKiB;
    } takes[] = {{9, 4, 16, 12}, {4, 9, 12, 16}};
    const auto copy = [&](const std::string& take, const std::filesystem::path& into) {
        const std::u16string clip16 = Qbx::MakeString(take), dest16 = Qbx::MakeString((into / "A001_C001_0101BB_001.V3D").string());
        HostCopyFilesRec rec{clip16.c_str(), dest16.c_str(), nullptr, nullptr};
        return reelgate::HandleCopyFile(&rec);
    };
    int n = 0;
    for (const auto& t : takes) {
        SCOPED_TRACE(std::to_string(t.frames) + " frames over " + std::to_string(t.earlierFrames));
        const std::filesystem::path card = root / ("card" + std::to_string(n++)) / "Card";
        const std::string take = SpannedClip(card, t.frames, t.partKiB);
        size_t parts = 0;
        for (const auto& e : std::filesystem::directory_iterator(card)) parts += e.is_regular_file();
        ASSERT_GE(parts, 2u) << "the new take is spanned";
        int steps = 0;
        {
            const std::filesystem::path counted = root / ("counted" + std::to_string(n++));
            SpannedClip(counted, t.earlierFrames, t.earlierPartKiB);
            reelgate::SetNameChangeSeamForTesting([&](reelgate::NameChange, const std::string&, const std::string&) {
                ++steps;
                return true;
            });
            EXPECT_EQ(copy(take, counted), 0);
            reelgate::SetNameChangeSeamForTesting(nullptr);
            EXPECT_EQ(OpenedFrames((counted / "A001_C001_0101BB_001.V3D").string()), int32_t(t.frames));
        }
        ASSERT_GE(steps, 4);
        // With exchanging renames, and on a file system without them (where part 1 is put aside
        // before the new part 1 takes its name, so a kill between leaves no file at the name; the
        // renames that stand for the exchanges are more changes).
        for (const bool exchanging : {true, false}) {
            std::set<int32_t> seen;
            for (int killAt = 1; killAt <= steps * 2; ++killAt) {
                SCOPED_TRACE(std::string(exchanging ? "" : "without exchanging renames, ") + "killed before change " +
                             std::to_string(killAt));
                const std::filesystem::path target = root / ("kill" + std::to_string(n++));
                SpannedClip(target, t.earlierFrames, t.earlierPartKiB);
                const std::string ended = suite::test::inChild([&] {
                    int counter = 0;
                    reelgate::SetNameChangeSeamForTesting(
                        [&](reelgate::NameChange change, const std::string&, const std::string&) {
                            if (change == reelgate::NameChange::kExchange && !exchanging) return false;
                            if (++counter == killAt) raise(SIGKILL);
                            return true;
                        });
                    return std::to_string(copy(take, target));
                });
                if (ended == "0") break;  // past the last change
                const int32_t frames = OpenedFrames((target / "A001_C001_0101BB_001.V3D").string());
                EXPECT_TRUE(frames == int32_t(t.frames) || frames == int32_t(t.earlierFrames)) << frames << " frames";
                seen.insert(frames);
                for (const auto& e : std::filesystem::directory_iterator(target))
                    EXPECT_FALSE(reelgate::IsCopyRecordName(e.path().filename().string())) << e.path();
            }
            EXPECT_EQ(seen, (std::set<int32_t>{int32_t(t.frames), int32_t(t.earlierFrames)}));
        }
    }

    // Another user's record, cut off while it named the files: the open is refused, and says why.
    const std::filesystem::path theirs = root / "theirs";
    SpannedClip(theirs, 4, 12);
    const std::filesystem::path record = theirs / ".A001_C001_0101BB_001.V3D.copy-5.clip";
    suite::test::writeFile(record, "a record this user cannot read");
    ASSERT_EQ(chown(record.c_str(), 65534, 65534), 0);
    ASSERT_EQ(chmod(record.c_str(), 0600), 0);
    std::string said;
    EXPECT_EQ(OpenedFrames((theirs / "A001_C001_0101BB_001.V3D").string(), &said), -1);
    EXPECT_NE(said.find(".A001_C001_0101BB_001.V3D.copy-5.clip (of user 65534) could not be settled"), std::string::npos)
        << said;

    // An open while a copy names its files (held after its first exchange) waits for it.
    const std::filesystem::path during = root / "during";
    SpannedClip(during, 4, 12);
    std::atomic<bool> naming{false};
    reelgate::SetNameChangeSeamForTesting([&](reelgate::NameChange change, const std::string&, const std::string&) {
        if (change == reelgate::NameChange::kExchange && !naming.exchange(true))
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
        return true;
    });
    int32_t copied = -1;
    std::thread copier([&] { copied = copy((root / "card0" / "Card" / "A001_C001_0101BB_001.V3D").string(), during); });
    while (!naming) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(OpenedFrames((during / "A001_C001_0101BB_001.V3D").string()), 9);
    copier.join();
    reelgate::SetNameChangeSeamForTesting(nullptr);
    EXPECT_EQ(copied, 0);
}

// User 2002's copy of a take of 9 frames (three parts of 3) over an earlier take of 4 (two parts
// of 2) in a folder both users may use (2002's own 0755, and a group's root:4000 2775, there also
// without exchanging renames, where a kill can leave no file at part 1's name), killed before
// each change of a name: the next open by another user, who may not read or settle 2002's
// record, gives the earlier take's 4 frames where the copy changed none of the clip's names yet
// (at least up to its first change after the record), the new take's 9 once its record is gone,
// and between is refused and says that another user's unfinished copy holds the clip's names:
// never a mix, never a refusal without a word.
// 2002's own open then settles the folder and sees one take whole.
TEST(ClipOpen, AnotherUsersCopyCutOffLeavesTheEarlierClipOpenOrSaysWhatHoldsIt) {
    const std::filesystem::path root = suite::test::testFolder();
    ASSERT_EQ(chmod(root.c_str(), 0755), 0);
    const std::string take = SpannedClip(root / "card" / "Card", 9, 16);
    const auto asUser2002 = [](const std::function<std::string()>& piece) {
        return suite::test::inChild([&] {
            const gid_t groups[] = {4000};
            if (setgroups(1, groups) != 0 || setgid(4000) != 0 || setuid(2002) != 0) return std::string("not user 2002");
            return piece();
        });
    };
    const auto copy = [&](const std::filesystem::path& into, int killAt, bool exchanging) {
        return asUser2002([&] {
            int counter = 0;
            reelgate::SetNameChangeSeamForTesting([&](reelgate::NameChange change, const std::string&, const std::string&) {
                if (change == reelgate::NameChange::kExchange && !exchanging) return false;
                if (++counter == killAt) raise(SIGKILL);
                return true;
            });
            const std::u16string clip16 = Qbx::MakeString(take),
                                 dest16 = Qbx::MakeString((into / "A001_C001_0101BB_001.V3D").string());
            HostCopyFilesRec rec{clip16.c_str(), dest16.c_str(), nullptr, nullptr};
            const int32_t result = reelgate::HandleCopyFile(&rec);
            return std::to_string(result) + " after " + std::to_string(counter) + " changes";
        });
    };
    const auto share = [&](const std::filesystem::path& folder, bool group) {
        SpannedClip(folder, 4, 12);
        const bool given = group ? chown(folder.c_str(), 0, 4000) == 0 && chmod(folder.c_str(), 02775) == 0
                                 : chown(folder.c_str(), 2002, 2002) == 0 && chmod(folder.c_str(), 0755) == 0;
        EXPECT_TRUE(given) << folder;
    };
    int n = 0;
    for (const auto& [group, exchanging] : {std::pair{false, true}, std::pair{true, true}, std::pair{true, false}}) {
        const std::filesystem::path counted = root / ("counted" + std::to_string(n++));
        share(counted, group);
        const std::string whole = copy(counted, 0, exchanging);
        int steps = 0;
        ASSERT_EQ(std::sscanf(whole.c_str(), "0 after %d changes", &steps), 1) << whole;
        ASSERT_GE(steps, 5) << whole;
        int opened = 0, refused = 0;
        for (int killAt = 1; killAt <= steps; ++killAt) {
            SCOPED_TRACE(std::string(group ? "the group's folder" : "2002's folder") +
                         (exchanging ? "" : " without exchanging renames") + ", killed before change " +
                         std::to_string(killAt));
            const std::filesystem::path target = root / ("kill" + std::to_string(n++));
            share(target, group);
            EXPECT_EQ(copy(target, killAt, exchanging), "the child ended with status " + std::to_string(SIGKILL));
            const std::string clip = (target / "A001_C001_0101BB_001.V3D").string();
            std::string said;
            const int32_t frames = OpenedFrames(clip, &said);
            EXPECT_TRUE(frames == 4 || frames == 9 || frames == -1) << frames << " frames";
            EXPECT_TRUE(frames != -1 || said.find("another user's unfinished copy holds the clip's names") != std::string::npos)
                << said;
            EXPECT_TRUE(killAt > 2 || frames == 4) << "the copy had changed none of the clip's names";
            opened += frames == 4;
            refused += frames == -1;
            EXPECT_EQ(asUser2002([&] {
                          const int32_t settled = OpenedFrames(clip);
                          return settled == 4 || settled == 9 ? std::string() : std::to_string(settled) + " frames";
                      }), "") << "2002's own open";
        }
        EXPECT_GT(opened, 0);
        EXPECT_GT(refused, 0);
    }
}
#endif
