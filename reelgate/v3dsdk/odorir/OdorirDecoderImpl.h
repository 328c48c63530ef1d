// The inside of an OdorirDecoder: the card half (finding, opening and closing a card, widths,
// per-thread card contexts, decoding one compressed frame on the card) and the pipeline half
// (a one-thread read pool, an eight-thread decode pool and the HDRv compositing thread).
#pragma once

#include <cstdint>
#include <memory>

#include "outside/dvs_client/DvsClient.h"
#include "reelgate/v3dsdk/colour/ColorPipeline.h"
#include "reelgate/v3dsdk/odorir/OdorirDecoder.h"
#include "reelgate/v3dsdk/odorir/Task.h"
#include "reelgate/v3dsdk/odorir/WorkPool.h"

namespace V3DSDK {

class HdrvCompositingTask;
class OdorirReadStage;
class OdorirDecodeStage;

// The card format of a pixel type; 0 when the card has none.
uint32_t OdorirCardFormat(uint32_t pixelType);

// Card result values (DecodeFrameOnCard adds the staged codes below).
namespace CardResult {
inline constexpr int32_t kOk = 0;
inline constexpr int32_t kParameter = 1;
inline constexpr int32_t kNotFound = 2;
inline constexpr int32_t kInUse = 3;
inline constexpr int32_t kNotPermitted = 4;
inline constexpr int32_t kVersionMismatch = 5;
inline constexpr int32_t kBadMode = 6;
inline constexpr int32_t kLibrary = 9;
inline constexpr int32_t kNoCard = 10;
inline constexpr int32_t kRelease = 0x10000;
inline constexpr int32_t kInputBuffer = 0x20000;
inline constexpr int32_t kUpload = 0x30000;
inline constexpr int32_t kAttachInput = 0x40000;
inline constexpr int32_t kSetInput = 0x50000;
inline constexpr int32_t kFirstBlock = 0x60000;
inline constexpr int32_t kColourBlock = 0x70000;
inline constexpr int32_t kTable = 0x80000;
inline constexpr int32_t kOutputBuffer = 0x90000;
inline constexpr int32_t kOutputSize = 0xA0000;
inline constexpr int32_t kAttachOutput = 0xB0000;
inline constexpr int32_t kProcessing = 0xC0000;
inline constexpr int32_t kDownload = 0xD0000;
inline constexpr int32_t kTurnTimedOut = 0xE0000;
inline constexpr int32_t kNoFrame = 0xF0000;
inline constexpr int32_t kWarning = 0x100000;
}  // namespace CardResult

// The 24-byte descriptor of a card buffer: width, height, capacity (input) or card format
// (output), three zero words.
struct OdorirBufferDesc {
    uint32_t words[6] = {};
};
static_assert(sizeof(OdorirBufferDesc) == 24);

struct OdorirTurnState {
    uint32_t uploadTurn = 1;  // the lowest sequence number that may claim buffers next
    CriticalSection turnLock;
};

struct OdorirThreadContext {
    dvs::JobRecord* jobRecord = nullptr;
    dvs::CardBuffer* inputBuffer = nullptr;
    OdorirBufferDesc inputDesc;
    dvs::CardBuffer* outputBuffer = nullptr;
    OdorirBufferDesc outputDesc;
};

// The status values ReadCardStatus gathers.
struct OdorirCardStatus {
    int32_t pcieLanes = 0;
    uint32_t driverVersion = 0, firmwareVersion = 0;
    int32_t sensors[12] = {};
};

class OdorirDecoderImpl {
public:
    OdorirDecoderImpl();
    ~OdorirDecoderImpl();
    OdorirDecoderImpl(const OdorirDecoderImpl&) = delete;
    OdorirDecoderImpl& operator=(const OdorirDecoderImpl&) = delete;

    // The card half.
    int32_t ProbeCard(int mode, uint32_t cardIndex);
    static int32_t CountCards(uint32_t& count);
    int32_t OpenCard(uint32_t cardIndex);
    void CloseCard();
    bool ReadCardStatus(OdorirCardStatus& status);
    int32_t AlignWidth(uint32_t& width, uint32_t format);
    OdorirThreadContext* CreateThreadContext();
    void DestroyThreadContext(OdorirThreadContext* context);
    int32_t DecodeFrameOnCard(OdorirThreadContext* context, const uint8_t* data, uint32_t size,
                              uint32_t clipWidth, uint32_t clipHeight, uint32_t decodeWidth,
                              uint32_t decodeHeight, uint32_t outputWidth, uint32_t outputHeight,
                              void* outputBuffer, uint32_t outputBufferSize, uint32_t pixelType,
                              const void* tables, const float* colourBlock, uint32_t sequence);
    // The card's playback stream: 1 no card; 10 no stream state; 11 no stream; else 0.
    int32_t PlaybackStatus(uint32_t* shown, uint32_t* queued, uint32_t* dropped, bool reset);

    bool Attached() const { return device != nullptr; }
    uint32_t UploadTurn();
    uint32_t NextSequence();

    // Card fields.
    dvs::Device* device = nullptr;
    dvs::Context* processingContext = nullptr;
    int32_t transferGranularity = 0;
    int32_t pcieLanes = 0;
    std::unique_ptr<OdorirTurnState> turnState;
    uint32_t driverVersion = 0;
    uint32_t firmwareVersion = 0;

    // Pipeline fields.
    std::unique_ptr<WorkPool> readPool;
    std::unique_ptr<OdorirReadStage> readStage;
    std::unique_ptr<WorkPool> decodePool;
    std::unique_ptr<OdorirDecodeStage> decodeStage;
    std::unique_ptr<HdrvCompositingTask> compositor;
    std::unique_ptr<TaskThread> compositorThread;
    CriticalSection lock;
    uint32_t nextSequence = 1;

private:
    int32_t PrepareInput(OdorirThreadContext* c, uint32_t w, uint32_t h, uint32_t size);
    int32_t PrepareOutput(OdorirThreadContext* c, uint32_t w, uint32_t h, uint32_t format);
    int32_t Upload(OdorirThreadContext* c, const uint8_t* data, uint32_t size);
    int32_t Download(OdorirThreadContext* c, void* destination, uint32_t length);
    int32_t Process(OdorirThreadContext* c, const uint8_t* data, uint32_t size, uint32_t clipWidth,
                    uint32_t clipHeight, uint32_t decodeWidth, uint32_t decodeHeight,
                    uint32_t outputWidth, uint32_t outputHeight, uint32_t format,
                    const void* table, const float* colourBlock, uint32_t sequence);
    void FreeBuffer(dvs::CardBuffer*& buffer);
    void AdvanceTurn();
};

class ClipReader;

// The colour record of a card decode from settings S of a clip and the output pixel type; false
// when S's gamma or colour space is outside the card's tables.
bool OdorirPipelineRecord(const ImageProcessingSettings& s, ClipReader& clip, uint32_t pixelType,
                          ColorPipelineParams& record);

// Checks and queues one plain job (no blend settings): a result code.
int32_t PrepareJob(OdorirDecoderImpl* impl, OdorirDecodeJob* job);

}  // namespace V3DSDK
