// The card layer and the Odorir decoder on the simulated card library: probing and counting,
// opening with old firmware or a narrow link, width alignment, upload turns, retries, job
// refusals, callbacks, and flat-colour clips decoded on the card in every mode and pixel type.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

#include "outside/dvs_client/DvsClient.h"
#include "platform/testsupport/TempDir.h"
#include "reelgate/v3dsdk/clip/Clip.h"
#include "reelgate/v3dsdk/clip/ClipReader.h"
#include "reelgate/v3dsdk/clip/tests/ClipFiles.h"
#include "reelgate/v3dsdk/colour/ColorTableCaches.h"
#include "reelgate/v3dsdk/container/SpannedClipWriter.h"
#include "reelgate/v3dsdk/decode/tests/OpenJpeg.h"
#include "reelgate/v3dsdk/io/ByteBuffer.h"
#include "reelgate/v3dsdk/odorir/OdorirDecoder.h"
#include "reelgate/v3dsdk/odorir/OdorirDecoderImpl.h"
#include "reelgate/v3dsdk/odorir/OdorirStatusMonitor.h"

using namespace V3DSDK;
using namespace reelgate_test;

namespace {

std::string PathOf(const std::string& name) { return (suite::test::testFolder() / name).string(); }

void PutBox(std::vector<uint8_t>& out, const char* code, const std::vector<uint8_t>& payload) {
    uint8_t h[8];
    StoreU32(h, static_cast<uint32_t>(payload.size() + 8));
    std::memcpy(h + 4, code, 4);
    out.insert(out.end(), h, h + 8);
    out.insert(out.end(), payload.begin(), payload.end());
}

// A first-generation clip of `frames` frames whose pictures have flat components: green g,
// half blue difference bd and half red difference rd (12-bit, 2048 = no difference), stored as
// boxed code-streams made by OpenJPEG.
void WriteFlatClip(const std::string& path, uint32_t width, uint32_t height, int32_t g, int32_t bd,
                   int32_t rd, uint32_t frames = 2) {
    Planes p;
    p.width = width / 2, p.height = height / 2;
    for (int32_t v : {g, bd, rd, g}) p.components.emplace_back(size_t{p.width} * p.height, v);
    EncodeOptions o;
    o.irreversible = false;
    o.levels = 3;
    const std::vector<uint8_t> stream = EncodeJ2k(p, o);
    SpannedClipWriter writer;
    ASSERT_EQ(writer.Begin(path.c_str(), 0x300, width, height, 25, 1, 0), 0);
    for (uint32_t i = 0; i < frames; ++i) {
        std::vector<uint8_t> boxes;
        PutBox(boxes, "free", std::vector<uint8_t>(12, 0));
        PutBox(boxes, "jp2c", stream);
        const uint32_t size = static_cast<uint32_t>(20 + boxes.size());
        ByteBuffer atom((size + 4095) / 4096 * 4096 + 4096);
        std::memset(atom.Data(), 0, atom.Size());
        atom.Data()[16] = 3;  // major version: a boxed code-stream
        std::memcpy(atom.Data() + 20, boxes.data(), boxes.size());
        ASSERT_TRUE(writer.WriteFrame(&atom, size));
    }
    writer.End();
}

struct Aligned {
    explicit Aligned(size_t n, size_t alignment = 512)
        : size((n + alignment - 1) / alignment * alignment),
          data(static_cast<uint8_t*>(std::aligned_alloc(alignment, size))) {
        std::memset(data, 0xA5, size);
    }
    ~Aligned() { std::free(data); }
    size_t size;
    uint8_t* data;
};

// Callbacks by job, with their results.
struct Calls {
    std::mutex m;
    std::map<OdorirDecodeJob*, std::vector<int32_t>> results;
    static void Record(OdorirDecodeJob* job, int32_t result) {
        Calls* c = static_cast<Calls*>(job->privateData);
        std::lock_guard<std::mutex> l(c->m);
        c->results[job].push_back(result);
    }
    std::vector<int32_t> Of(OdorirDecodeJob* job) {
        std::lock_guard<std::mutex> l(m);
        return results[job];
    }
};

class OdorirCardTest : public ::testing::Test {
protected:
    void SetUp() override { dvs::test::Reset(); }
    void TearDown() override { dvs::test::Reset(); }
    static void Cards(uint32_t n) {
        for (uint32_t i = 0; i < n; ++i) dvs::test::SetCard(i, dvs::test::Card{});
    }
};

}  // namespace

TEST_F(OdorirCardTest, CountingProbesUntilTheFirstMissingCard) {
    EXPECT_EQ(OdorirDecoder::InstalledCardCount(), 0);
    Cards(3);
    dvs::test::Card busy;
    busy.inUse = true;
    dvs::test::SetCard(1, busy);
    EXPECT_EQ(OdorirDecoder::InstalledCardCount(), 3);  // the card in use still counts
    const dvs::test::Counters c = dvs::test::Read();
    EXPECT_EQ(c.openAttempts[3], 0);  // the fourth index is beyond the library's limit
    OdorirDecoderImpl impl;
    EXPECT_EQ(impl.ProbeCard(0, 3), CardResult::kNotFound);
    EXPECT_EQ(impl.OpenCard(1), CardResult::kInUse);
    OdorirDecoder decoder;
    EXPECT_EQ(decoder.Open(1, nullptr), RSResourceInUse);
    // Another kind of card is not a Odorir.
    dvs::test::Card other;
    other.odorir = false;
    dvs::test::SetCard(2, other);
    EXPECT_EQ(decoder.Open(2, nullptr), RSResourceNotAvailable);
    EXPECT_EQ(dvs::test::Read().openDevices, 0);
}

TEST_F(OdorirCardTest, OpenFillsTheCardInformation) {
    struct Case {
        uint8_t firmware[4];
        int32_t lanes;
        int32_t result;
        bool fullSpeed;
    } cases[] = {
        {{1, 1, 16, 5}, 16, RSOk, true},
        {{1, 1, 16, 5}, 4, RSOk, false},
        {{1, 1, 16, 4}, 16, RSOldDriverFirmware, true},
        {{2, 0, 0, 0}, 8, RSOk, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.firmware[3]) + " lanes " + std::to_string(c.lanes));
        dvs::test::Reset();
        dvs::test::Card card;
        std::memcpy(card.firmware, c.firmware, 4);
        card.lanes = c.lanes;
        dvs::test::SetCard(0, card);
        OdorirDecoder decoder;
        OdorirCardInfo info;
        EXPECT_EQ(decoder.Open(0, &info), c.result);
        const int32_t driver[4] = {1, 4, 19, 0};
        EXPECT_EQ(0, std::memcmp(info.driverVersion, driver, sizeof driver));
        for (int i = 0; i < 4; ++i) EXPECT_EQ(info.firmwareVersion[i], c.firmware[i]);
        EXPECT_EQ(info.fullSpeedPcie, c.fullSpeed);
        EXPECT_EQ(info.requiredFirmwareVersion[3], 5);
        // A decoder refused for its firmware is closed again.
        OdorirDecodeJob job;
        EXPECT_EQ(decoder.Submit(&job, 1), c.result == RSOk ? RSOutputBufferInvalid : RSResourceNotOpened);
    }
    OdorirDecoder decoder;
    OdorirCardInfo info;
    info.fullSpeedPcie = true;
    EXPECT_EQ(decoder.Open(7, &info), RSResourceNotAvailable);
    EXPECT_EQ(info.driverVersion[0], 0);
    EXPECT_FALSE(info.fullSpeedPcie);
    EXPECT_EQ(info.requiredDriverVersion[2], 19);
    EXPECT_EQ(info.requiredFirmwareVersion[2], 16);
    // Sensors that cannot be read: the card opens with zero versions.
    dvs::test::Card quiet;
    quiet.sensorsReadable = false;
    dvs::test::SetCard(0, quiet);
    EXPECT_EQ(decoder.Open(0, &info), RSOk);
    EXPECT_EQ(info.driverVersion[1], 0);
}

TEST_F(OdorirCardTest, WidthsAreAlignedToTheCardsGranularities) {
    Cards(1);
    dvs::test::SetFormatInformation(0x400C0000, 16, 128, 4);
    OdorirDecoder decoder;
    uint32_t width = 4095;
    EXPECT_EQ(decoder.AlignOutputWidth(&width, FourCc("BRA8")), RSResourceNotOpened);
    EXPECT_EQ(width, 4095u);
    ASSERT_EQ(decoder.Open(0, nullptr), RSOk);
    EXPECT_EQ(decoder.AlignOutputWidth(&width, FourCc("BRA8")), RSOk);
    EXPECT_EQ(width, 4096u);
    width = 1000;
    EXPECT_EQ(decoder.AlignOutputWidth(&width, FourCc("BGR8")), RSOk);
    EXPECT_EQ(width, 1008u);  // pixel granularity 16, byte granularity 16 at 3 bytes
    width = 0;
    EXPECT_EQ(decoder.AlignOutputWidth(&width, FourCc("BRA8")), RSInvalidParameter);
    width = 100;
    EXPECT_EQ(decoder.AlignOutputWidth(&width, FourCc("XXXX")), RSInvalidPixelType);
    EXPECT_EQ(width, 100u);
    EXPECT_EQ(decoder.SetPlaybackOutput(1, 2), RSPlatformNotSupported);
    EXPECT_EQ(decoder.ShowFrame(nullptr), RSPlatformNotSupported);
    EXPECT_EQ(decoder.FlushPlayback(), RSOk);
}

TEST_F(OdorirCardTest, UploadTurnsMoveOnForMissingFramesAndTurnsThatNeverCome) {
    Cards(1);
    OdorirDecoderImpl impl;
    ASSERT_EQ(impl.OpenCard(0), 0);
    OdorirThreadContext* c = impl.CreateThreadContext();
    ASSERT_NE(c, nullptr);
    ColorTables12 tables{};
    uint8_t data[64] = {};
    Aligned out(64 * 64 * 4);
    EXPECT_EQ(impl.UploadTurn(), 1u);
    EXPECT_EQ(impl.DecodeFrameOnCard(c, data, 0, 128, 128, 64, 64, 64, 64, out.data, out.size,
                                     FourCc("BRA8"), &tables, tables.results, 1),
              CardResult::kNoFrame);
    EXPECT_EQ(impl.UploadTurn(), 2u);
    // Sequence 5 while the turn is at 2: it never comes; the turn is moved on.
    EXPECT_EQ(impl.DecodeFrameOnCard(c, data, 64, 128, 128, 64, 64, 64, 64, out.data, out.size,
                                     FourCc("BRA8"), &tables, tables.results, 5),
              CardResult::kTurnTimedOut);
    EXPECT_EQ(impl.UploadTurn(), 3u);
    EXPECT_EQ(impl.DecodeFrameOnCard(c, data, 64, 128, 128, 64, 64, 64, 64, out.data, out.size,
                                     FourCc("XXXX"), &tables, tables.results, 3),
              CardResult::kParameter);
    impl.DestroyThreadContext(c);
    impl.CloseCard();
    EXPECT_EQ(impl.DecodeFrameOnCard(nullptr, data, 64, 1, 1, 1, 1, 1, 1, out.data, 1, FourCc("BRA8"),
                                     &tables, tables.results, 1),
              CardResult::kNoCard);
    EXPECT_EQ(dvs::test::Read().liveBuffers, 0);
}

TEST_F(OdorirCardTest, APersistentProcessingStatusIsRetriedThirtyFiveTimes) {
    Cards(1);
    OdorirDecoderImpl impl;
    ASSERT_EQ(impl.OpenCard(0), 0);
    OdorirThreadContext* c = impl.CreateThreadContext();
    ASSERT_NE(c, nullptr);
    ColorTables12 tables{};
    uint8_t data[64] = {};
    Aligned out(64 * 64 * 4);
    dvs::test::FailProcessing(1000, 0x33);
    dvs::test::AnswerRetryOnAllocation(3);  // allocations that answer 2 are tried again
    EXPECT_EQ(impl.DecodeFrameOnCard(c, data, 64, 128, 128, 64, 64, 64, 64, out.data, out.size,
                                     FourCc("BRA8"), &tables, tables.results, 1),
              CardResult::kProcessing + 0x33);
    EXPECT_EQ(dvs::test::Read().processings, 36);
    EXPECT_EQ(dvs::test::Read().liveBuffers, 0);  // both card buffers are freed after a failure
    impl.DestroyThreadContext(c);
}

namespace {

// `bytes` copied to the very end of a readable page that is followed by an unreadable one:
// reading one byte past them faults.
struct GuardedBytes {
    explicit GuardedBytes(const std::vector<uint8_t>& bytes) : page(size_t(sysconf(_SC_PAGESIZE))) {
        base = static_cast<uint8_t*>(mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
        if (base == MAP_FAILED || bytes.size() > page || mprotect(base + page, page, PROT_NONE) != 0) {
            ADD_FAILURE() << "no guarded page";
            return;
        }
        data = base + page - bytes.size();
        std::memcpy(data, bytes.data(), bytes.size());
    }
    ~GuardedBytes() {
        if (base != MAP_FAILED) munmap(base, 2 * page);
    }
    size_t page;
    uint8_t* base = static_cast<uint8_t*>(MAP_FAILED);
    uint8_t* data = nullptr;
};

}  // namespace

// The card takes whole units of its transfer granularity, and a frame's compressed data seldom
// fills its last unit. The upload must not read past the data to fill it: the data here ends
// at an unreadable page, and the picture must match a decode of the same data given with
// zeros up to the next whole unit.
TEST_F(OdorirCardTest, UploadsReadNothingPastTheCompressedData) {
    EncodeOptions o;
    o.irreversible = false;
    o.levels = 2;
    const std::vector<uint8_t> stream = EncodeJ2k(TestPlanes(16, 8, 4), o);
    ASSERT_LT(stream.size(), 4096u);
    // Identity colour block and tables that keep 12 bits: the output shows the picture.
    auto tables = std::make_unique<ColorTables12>();
    for (int c = 0; c < 3; ++c)
        for (int i = 0; i < 4096; ++i) tables->tables[c][i] = 16 * i;
    std::fill(std::begin(tables->results), std::end(tables->results), 0.0f);
    tables->results[0] = tables->results[5] = tables->results[10] = 1.0f;
    const uint32_t size = static_cast<uint32_t>(stream.size());
    for (int32_t granularity : {1, 64, 256, 4096}) {
        SCOPED_TRACE("granularity " + std::to_string(granularity));
        dvs::test::Reset();
        dvs::test::Card card;
        card.transferGranularity = granularity;
        dvs::test::SetCard(0, card);
        OdorirDecoderImpl impl;
        ASSERT_EQ(impl.OpenCard(0), 0);
        OdorirThreadContext* c = impl.CreateThreadContext();
        ASSERT_NE(c, nullptr);
        const uint32_t g = static_cast<uint32_t>(granularity);
        std::vector<uint8_t> padded(stream);
        padded.resize((size + g - 1) / g * g, 0);
        Aligned roomy(16 * 8 * 4), guarded(16 * 8 * 4);
        EXPECT_EQ(impl.DecodeFrameOnCard(c, padded.data(), size, 32, 16, 16, 8, 16, 8, roomy.data, roomy.size,
                                         FourCc("BRA8"), tables.get(), tables->results, 1),
                  CardResult::kOk);
        GuardedBytes data(stream);
        ASSERT_NE(data.data, nullptr);
        EXPECT_EQ(impl.DecodeFrameOnCard(c, data.data, size, 32, 16, 16, 8, 16, 8, guarded.data, guarded.size,
                                         FourCc("BRA8"), tables.get(), tables->results, 2),
                  CardResult::kOk);
        EXPECT_EQ(std::memcmp(roomy.data, guarded.data, roomy.size), 0);
        std::set<uint8_t> values(roomy.data, roomy.data + roomy.size);
        EXPECT_GT(values.size(), 4u);  // a picture, not a flat frame
        impl.DestroyThreadContext(c);
    }
}

namespace {

struct Opened {
    OdorirDecoder decoder;
    Calls calls;
};

OdorirDecodeJob Job(Clip& clip, Calls& calls, const char* mode, const char* pixelType, void* buffer,
                    uint32_t size) {
    OdorirDecodeJob j;
    j.clip = &clip;
    j.callback = Calls::Record;
    j.privateData = &calls;
    j.mode = FourCc(*reinterpret_cast<const char(*)[5]>(mode));
    j.pixelType = FourCc(*reinterpret_cast<const char(*)[5]>(pixelType));
    j.outputBuffer = buffer;
    j.outputBufferSize = size;
    return j;
}

}  // namespace

TEST_F(OdorirCardTest, SubmitRefusesBadJobsBeforeTheyReachTheCard) {
    Cards(1);
    WriteFlatClip(PathOf("BIG_001.V3D"), 4096, 2160, 2400, 2048, 2048, 1);
    Clip clip(PathOf("BIG_001.V3D").c_str());
    ASSERT_EQ(clip.Status(), Clip::kLoaded);
    Calls calls;
    OdorirDecoder decoder;
    Aligned big(4096 * 2160 * 6);
    OdorirDecodeJob j = Job(clip, calls, "DFRP", "BRA8", big.data, 1000);
    EXPECT_EQ(decoder.Submit(&j, 1), RSResourceNotOpened);
    ASSERT_EQ(decoder.Open(0, nullptr), RSOk);
    EXPECT_EQ(decoder.Submit(nullptr, 1), RSInvalidParameter);
    EXPECT_EQ(decoder.Submit(&j, 1), RSOutputBufferInvalid);  // size 1000
    j.outputBufferSize = 4096;
    j.outputBuffer = big.data + 256;  // 256-byte aligned only
    EXPECT_EQ(decoder.Submit(&j, 1), RSOutputBufferInvalid);

    struct Case {
        const char* mode;
        const char* pixelType;
        uint32_t dw, dh, ow, oh;
        uint32_t size;
        int32_t gammaspace;
        int32_t result;
    } cases[] = {
        // DERG on 4096 × 2160 gives 512 × 270; BR12 needs (512 >> 1) × 9 × 270 bytes.
        {"DERG", "BR12", 0, 0, 0, 0, 256 * 9 * 270, 2, RSOk},
        {"DERG", "BR12", 0, 0, 0, 0, 256 * 9 * 270 - 512, 2, RSOutputBufferInvalid},
        {"DRCR", "BRA8", 0, 0, 1920, 1080, 1920 * 1080 * 4, 2, RSOk},
        {"DRCR", "BRA8", 0, 0, 0, 0, 1 << 20, 2, RSInvalidParameter},
        {"DRCR", "BRA8", 0, 0, 1000, 64, 1 << 20, 2, RSCustomSizeNotSupported},
        {"DRCR", "BRA8", 4097, 64, 0, 0, 1 << 20, 2, RSInvalidParameter},
        {"DRCR", "BRA8", 1024, 512, 4112, 64, 1 << 21, 2, RSInvalidParameter},
        {"DQRG", "XXXX", 0, 0, 0, 0, 1 << 20, 2, RSInvalidPixelType},
        {"XQRG", "BRA8", 0, 0, 0, 0, 1 << 20, 2, RSInvalidPixelType},
        {"DSRG", "BRA8", 0, 0, 0, 0, 1 << 20, 11, RSInvalidParameter},
        {"DSRG", "BRA8", 0, 0, 0, 0, 1 << 20, -1, RSInvalidParameter},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.mode) + " " + c.pixelType + " " + std::to_string(c.ow));
        calls.results.clear();
        ImageProcessingSettings s;
        s.gammaspace = c.gammaspace;
        OdorirDecodeJob job = Job(clip, calls, c.mode, c.pixelType, big.data, c.size);
        job.decodeWidth = c.dw, job.decodeHeight = c.dh, job.outputWidth = c.ow, job.outputHeight = c.oh;
        job.imageProcessingSettings = &s;
        EXPECT_EQ(decoder.Submit(&job, 1), c.result);
        decoder.Close();  // every accepted job has called back
        EXPECT_EQ(calls.Of(&job).size(), c.result == RSOk ? 1u : 0u);
        ASSERT_EQ(decoder.Open(0, nullptr), RSOk);
    }
    OdorirDecodeJob frame = Job(clip, calls, "DSRG", "BRA8", big.data, 1 << 20);
    frame.frameNumber = 1;
    EXPECT_EQ(decoder.Submit(&frame, 1), RSInvalidParameter);
    Clip closed;
    frame.clip = &closed;
    EXPECT_EQ(decoder.Submit(&frame, 1), RSClipNotOpen);
}

TEST_F(OdorirCardTest, CallbacksComeOnceAndARefusedJobStallsNothing) {
    Cards(1);
    WriteFlatClip(PathOf("CB_001.V3D"), 256, 128, 2400, 2048, 2048, 2);
    Clip clip(PathOf("CB_001.V3D").c_str());
    ASSERT_EQ(clip.Status(), Clip::kLoaded);
    Calls calls;
    OdorirDecoder decoder;
    ASSERT_EQ(decoder.Open(0, nullptr), RSOk);
    Aligned a(1 << 17), b(1 << 17), c(1 << 17);
    // Two jobs in one call, the second with a bad pixel type: 9, and the first calls back.
    OdorirDecodeJob two[2] = {Job(clip, calls, "DQRG", "BRA8", a.data, a.size),
                              Job(clip, calls, "DQRG", "ABCD", b.data, b.size)};
    EXPECT_EQ(decoder.Submit(two, 2), RSInvalidPixelType);
    // A job refused for its settings after its sizes were checked, then a good one: the good
    // one is not held up by a turn nobody takes.
    ImageProcessingSettings bad;
    bad.colorspace = 9;
    OdorirDecodeJob refused = Job(clip, calls, "DQRG", "BRA8", b.data, b.size);
    refused.imageProcessingSettings = &bad;
    EXPECT_EQ(decoder.Submit(&refused, 1), RSInvalidParameter);
    OdorirDecodeJob after = Job(clip, calls, "DQRG", "BRA8", c.data, c.size);
    after.frameNumber = 1;
    dvs::test::HoldProcessing(true);
    EXPECT_EQ(decoder.Submit(&after, 1), RSOk);
    dvs::test::HoldProcessing(false);
    decoder.Close();  // returns after every accepted job has called back
    EXPECT_EQ(calls.Of(&two[0]), std::vector<int32_t>{RSOk});
    EXPECT_TRUE(calls.Of(&two[1]).empty());
    EXPECT_TRUE(calls.Of(&refused).empty());
    EXPECT_EQ(calls.Of(&after), std::vector<int32_t>{RSOk});
    EXPECT_EQ(dvs::test::Read().liveBuffers, 0);

    // A frame that cannot be read calls back with 11.
    ASSERT_EQ(decoder.Open(0, nullptr), RSOk);
    std::filesystem::remove(PathOf("CB_001.V3D"));
    clip.ReleaseFileHandles();
    OdorirDecodeJob lost = Job(clip, calls, "DQRG", "BRA8", a.data, a.size);
    EXPECT_EQ(decoder.Submit(&lost, 1), RSOk);
    decoder.Close();
    EXPECT_EQ(calls.Of(&lost), std::vector<int32_t>{RSCannotReadFromFile});
    // A processing status that persists arrives as 4.
    WriteFlatClip(PathOf("CB_001.V3D"), 256, 128, 2400, 2048, 2048, 2);
    ASSERT_EQ(decoder.Open(0, nullptr), RSOk);
    dvs::test::FailProcessing(36, 0x44);
    OdorirDecodeJob failing = Job(clip, calls, "DQRG", "BRA8", a.data, a.size);
    EXPECT_EQ(decoder.Submit(&failing, 1), RSOk);
    decoder.Close();
    EXPECT_EQ(calls.Of(&failing), std::vector<int32_t>{RSUnknownError});
    // Uploads answered with the warning 0x100000, and allocations answered with 2 a few times,
    // still decode.
    ASSERT_EQ(decoder.Open(0, nullptr), RSOk);
    dvs::test::WarnOnUpload(true);
    dvs::test::AnswerRetryOnAllocation(4);
    std::memset(a.data, 0, a.size);
    OdorirDecodeJob warned = Job(clip, calls, "DQRG", "BRA8", a.data, a.size);
    EXPECT_EQ(decoder.Submit(&warned, 1), RSOk);
    decoder.Close();
    EXPECT_EQ(calls.Of(&warned), std::vector<int32_t>{RSOk});
    EXPECT_EQ(a.data[3], 255);  // the picture arrived (alpha of the first pixel)
}

namespace {

uint16_t Limit16(double v) { return static_cast<uint16_t>(v < 0 ? 0 : v > 65535 ? 65535 : v); }

// The 16-bit values the card makes of a flat pixel, by the card's documented arithmetic, from
// the table set the decode lends for the record.
void ExpectedValues(const float* m, const void* tables, bool withTable, int32_t g, int32_t bd, int32_t rd,
                    uint16_t v[3]) {
    auto limit12 = [](int32_t x) { return x < 0 ? 0 : x > 4095 ? 4095 : x; };
    const double rgb[3] = {16.0 * limit12(g + 2 * (rd - 2048)), 16.0 * limit12(g),
                           16.0 * limit12(g + 2 * (bd - 2048))};
    for (int c = 0; c < 3; ++c) {
        const double s = double{m[4 * c]} * rgb[0] + double{m[4 * c + 1]} * rgb[1] +
                         double{m[4 * c + 2]} * rgb[2] + double{m[4 * c + 3]} / 65535.0 * 65535.0;
        uint16_t o = Limit16(static_cast<double>(static_cast<int64_t>(s)));
        if (withTable) {
            const int32_t t = static_cast<const int32_t*>(tables)[c * 4096 + (o >> 4)];
            o = static_cast<uint16_t>(t < 0 ? 0 : t > 65535 ? 65535 : t);
        } else {
            o = static_cast<const uint16_t*>(tables)[o];
        }
        v[c] = o;
    }
}

// One pixel in the card format's layout.
std::vector<uint8_t> Packed(uint32_t pixelType, const uint16_t v[3]) {
    switch (pixelType) {
    case FourCc("BGR8"): return {uint8_t(v[2] >> 8), uint8_t(v[1] >> 8), uint8_t(v[0] >> 8)};
    case FourCc("BRA8"): case FourCc("BR8B"):
        return {uint8_t(v[2] >> 8), uint8_t(v[1] >> 8), uint8_t(v[0] >> 8), 255};
    case FourCc("DP0B"): {
        const uint32_t w = uint32_t(v[0] >> 6) << 22 | uint32_t(v[1] >> 6) << 12 | uint32_t(v[2] >> 6) << 2;
        return {uint8_t(w >> 24), uint8_t(w >> 16), uint8_t(w >> 8), uint8_t(w)};
    }
    case FourCc("BR12"): {
        // A pair of equal pixels: six 12-bit values B G R B G R, most significant bit first.
        const uint32_t t[3] = {uint32_t(v[2] >> 4), uint32_t(v[1] >> 4), uint32_t(v[0] >> 4)};
        std::vector<uint8_t> out(9, 0);
        for (int k = 0; k < 6; ++k)
            for (int b = 0; b < 12; ++b)
                if (t[k % 3] >> (11 - b) & 1) out[(12 * k + b) / 8] |= uint8_t(0x80 >> ((12 * k + b) % 8));
        return out;
    }
    default:
        return {uint8_t(v[0]), uint8_t(v[0] >> 8), uint8_t(v[1]), uint8_t(v[1] >> 8), uint8_t(v[2]),
                uint8_t(v[2] >> 8)};
    }
}

}  // namespace

TEST_F(OdorirCardTest, AFlatClipDecodesToTheColourOfItsTablesInEveryModeAndPixelType) {
    Cards(1);
    const int32_t g = 2400, bd = 2200, rd = 1900;
    WriteFlatClip(PathOf("FLAT_001.V3D"), 256, 128, g, bd, rd, 2);
    Clip clip(PathOf("FLAT_001.V3D").c_str());
    ASSERT_EQ(clip.Status(), Clip::kLoaded);
    OdorirDecoder decoder;
    ASSERT_EQ(decoder.Open(0, nullptr), RSOk);
    const char* modes[] = {"DFRP", "DHRP", "DHRG", "DQRG", "DERG", "DSRG", "DRCR"};
    const char* types[] = {"BRA8", "BR8B", "DP0B", "BGR8", "RB6I", "RBHF", "BR12"};
    struct Run {
        OdorirDecodeJob job;
        std::unique_ptr<Aligned> buffer;
        uint32_t w, h;
    };
    std::vector<std::unique_ptr<Run>> runs;
    Calls calls;
    ImageProcessingSettings s;
    s.kelvin = 4300;
    s.saturation = 1.4f;
    for (const char* mode : modes)
        for (const char* type : types) {
            auto run = std::make_unique<Run>();
            const int shift = std::string(mode) == "DFRP" ? 0 : std::string(mode) == "DQRG" ? 2
                            : std::string(mode) == "DERG" ? 3 : std::string(mode) == "DSRG" ? 4 : 1;
            run->w = std::string(mode) == "DRCR" ? 96 : 256u >> shift;
            run->h = std::string(mode) == "DRCR" ? 40 : 128u >> shift;
            run->buffer = std::make_unique<Aligned>(size_t{run->w} * run->h * 6 + 512);
            run->job = Job(clip, calls, mode, type, run->buffer->data, static_cast<uint32_t>(run->buffer->size));
            run->job.imageProcessingSettings = &s;
            run->job.frameNumber = runs.size() % 2;
            if (std::string(mode) == "DRCR") {
                run->job.decodeWidth = 128, run->job.decodeHeight = 64;
                run->job.outputWidth = run->w, run->job.outputHeight = run->h;
            }
            ASSERT_EQ(decoder.Submit(&run->job, 1), RSOk) << mode << " " << type;
            runs.push_back(std::move(run));
        }
    decoder.Close();
    for (auto& run : runs) {
        const uint32_t type = run->job.pixelType;
        SCOPED_TRACE(std::string(reinterpret_cast<const char*>(&type), 4) + " " + std::to_string(run->w));
        ASSERT_EQ(calls.Of(&run->job), std::vector<int32_t>{RSOk});
        ColorPipelineParams record;
        ASSERT_TRUE(OdorirPipelineRecord(s, *clip.Reader(), type, record));
        uint16_t v[3];
        if (type == FourCc("RBHF")) {
            ColorTables* t = ColorTablesCache::Acquire(record);
            ExpectedValues(t->results, t, false, g, bd, rd, v);
            ColorTablesCache::Release(t);
        } else {
            ColorTables12* t = ColorTables12Cache::Acquire(record);
            ExpectedValues(t->results, t, true, g, bd, rd, v);
            ColorTables12Cache::Release(t);
        }
        // A colour, not black or white, and not grey.
        EXPECT_GT(v[1], 0);
        EXPECT_LT(v[1], 65535);
        EXPECT_NE(v[0], v[2]);
        const std::vector<uint8_t> pixel = Packed(type, v);
        const uint64_t rowBytes = dvs::RowBytes(OdorirCardFormat(type), run->w);
        const size_t step = pixel.size();
        size_t differ = 0;
        for (uint32_t y = 0; y < run->h; ++y)
            for (uint64_t x = 0; x + step <= rowBytes; x += step)
                differ += std::memcmp(run->buffer->data + y * rowBytes + x, pixel.data(), step) != 0;
        EXPECT_EQ(differ, 0u);
        // Bytes past the picture stay as they were.
        EXPECT_EQ(run->buffer->data[rowBytes * run->h], 0xA5);
    }
}

// A second-generation frame of two strips (rebuilt with the ATK kernel, overlapping by 16
// columns, with margins above and below) decodes on the card: each strip's columns come out in
// the colour its flat components give, and the overlap and margins are cut away.
TEST_F(OdorirCardTest, ATwoStripFrameDecodesEachStripToItsColour) {
    Cards(1);
    reelgate_test::WriteTwoStripClip(PathOf("STRIPS_001.V3D"));
    Clip clip(PathOf("STRIPS_001.V3D").c_str());
    ASSERT_EQ(clip.Status(), Clip::kLoaded);
    OdorirDecoder decoder;
    ASSERT_EQ(decoder.Open(0, nullptr), RSOk);
    const uint32_t w = 512, h = 256;  // half size: one output pixel a plane sample
    Aligned buffer(size_t{w} * h * 4 + 512);
    Calls calls;
    ImageProcessingSettings s;
    OdorirDecodeJob job = Job(clip, calls, "DHRP", "BRA8", buffer.data, static_cast<uint32_t>(buffer.size));
    job.imageProcessingSettings = &s;
    ASSERT_EQ(decoder.Submit(&job, 1), RSOk);
    decoder.Close();
    ASSERT_EQ(calls.Of(&job), std::vector<int32_t>{RSOk});
    ColorPipelineParams record;
    ASSERT_TRUE(OdorirPipelineRecord(s, *clip.Reader(), FourCc("BRA8"), record));
    ColorTables12* t = ColorTables12Cache::Acquire(record);
    uint16_t left[3], right[3];
    ExpectedValues(t->results, t, true, 2600, 2100, 1990, left);
    ExpectedValues(t->results, t, true, 1400, 2060, 2020, right);
    ColorTables12Cache::Release(t);
    const std::vector<uint8_t> leftPixel = Packed(FourCc("BRA8"), left), rightPixel = Packed(FourCc("BRA8"), right);
    ASSERT_NE(leftPixel, rightPixel);
    size_t differ = 0;
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x)
            differ += std::memcmp(buffer.data + (size_t{y} * w + x) * 4,
                                  (x < 256 ? leftPixel : rightPixel).data(), 4) != 0;
    EXPECT_EQ(differ, 0u);
}

TEST_F(OdorirCardTest, StatusMonitorReportsOnlyWhileAStreamRuns) {
    Cards(1);
    OdorirDecoder decoder;
    ASSERT_EQ(decoder.Open(0, nullptr), RSOk);
    struct Seen {
        std::vector<std::array<int64_t, 3>> reports;
        OdorirStatusMonitor* monitor = nullptr;
        static void Report(void* p, uint32_t shown, uint32_t dropped, int32_t newly) {
            Seen* s = static_cast<Seen*>(p);
            s->reports.push_back({shown, dropped, newly});
            if (s->reports.size() == 3) s->monitor->Stop();
        }
    } seen;
    OdorirStatusMonitor idle(decoder.Impl(), Seen::Report, &seen);
    EXPECT_TRUE(idle.Run(nullptr, nullptr));  // rate 0: no polling
    OdorirStatusMonitor noCallback(decoder.Impl(), nullptr, &seen);
    EXPECT_FALSE(noCallback.Run(nullptr, nullptr));
    // No playback stream: polls never report. The monitor is stopped by the test's own thread
    // after it has polled (the status is asked again here to know that a poll came back).
    {
        OdorirStatusMonitor quiet(decoder.Impl(), Seen::Report, &seen);
        quiet.rate = 1000.0f;
        uint32_t shown = 0, queued = 0, dropped = 0;
        EXPECT_EQ(decoder.Impl()->PlaybackStatus(&shown, &queued, &dropped, false), 11);
        quiet.Stop();
        EXPECT_TRUE(quiet.Run(nullptr, nullptr));  // one sleep and one poll, then it ends
        EXPECT_TRUE(seen.reports.empty());
    }
    dvs::test::StartPlayback(10, 2, 5);
    OdorirStatusMonitor monitor(decoder.Impl(), Seen::Report, &seen);
    monitor.rate = 1000.0f;
    seen.monitor = &monitor;
    EXPECT_TRUE(monitor.Run(nullptr, nullptr));
    ASSERT_EQ(seen.reports.size(), 3u);
    EXPECT_EQ(seen.reports[0], (std::array<int64_t, 3>{10, 5, 5}));
    EXPECT_EQ(seen.reports[1], (std::array<int64_t, 3>{11, 6, 1}));
    OdorirDecoderImpl closed;
    EXPECT_EQ(closed.PlaybackStatus(nullptr, nullptr, nullptr, false), 1);
}
