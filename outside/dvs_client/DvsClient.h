// Stand-in for the DVS client library that drives VED Odorir cards: devices, values and limits,
// processing contexts, job records, card buffers, transfers and the decode processing itself.
//
// Every call returns 0 for success or a library code. "Processing" a job decodes the uploaded
// JPEG 2000 code-stream with OpenJPEG, samples it at the decode size and then at the output
// size (nearest sample), turns components 0 (green), 1 (half blue difference) and 2 (half red
// difference), 12-bit with 2048 as zero difference, into camera red, green, blue (limited to
// 0..4095), scales them to 16 bits (× 16), applies the colour block (3 × 3 matrix and offsets ×
// 65535), limits the results to 0..65535, and, with a table, replaces each value v by entry
// v >> 4 of the channel's 4096-entry table of 32-bit values (limited to 0..65535). The 16-bit
// results are written in the output buffer's card format (see kFormat*); a wrong stream, size,
// table or buffer shows in the picture.
//
// No card exists until a test sets one up (dvs::test).
#pragma once

#include <cstddef>
#include <cstdint>

namespace dvs {

struct Device;
struct Context;
struct JobRecord;
struct CardBuffer;

// Library codes.
inline constexpr int kOk = 0;
inline constexpr int kRetry = 2;               // memory allocation failed; try again
inline constexpr int kWrongHardware = 62;      // the video-board query on a processing card
inline constexpr int kVersionMismatch = 147;
inline constexpr int kDeviceInUse = 161;
inline constexpr int kDeviceNotFound = 162;
inline constexpr int kNoPrivileges = 179;
inline constexpr int kParameter = 12;
inline constexpr int kTransferWarning = 0x100000;

// Card formats and their layouts (16-bit values v per channel, rows top down unless stated):
// BGR8 bytes B, G, R (v >> 8); BRA8 bytes B, G, R, 255; BR8B the same rows bottom up; DP0B a
// big-endian word R << 22 | G << 12 | B << 2 of 10-bit values (v >> 6); RGB16 (the format of
// both RB6I and RBHF) little-endian 16-bit R, G, B; BR12 two pixels in nine bytes, the 12-bit
// values (v >> 4) B0 G0 R0 B1 G1 R1 packed most significant bit first.
inline constexpr uint32_t kFormatBgr8 = 0x40040000;
inline constexpr uint32_t kFormatBr12 = 0x48040000;
inline constexpr uint32_t kFormatBgra8BottomUp = 0xC00C0000;
inline constexpr uint32_t kFormatBgra8 = 0x400C0000;
inline constexpr uint32_t kFormatRgb10 = 0x430B0000;
inline constexpr uint32_t kFormatRgb16 = 0x490B0000;
// Bytes of one output row of the format; 0 for an unknown format.
uint64_t RowBytes(uint32_t format, uint32_t width);

int OpenDevice(Device** out, const char* text, int one, uint32_t flags, int zero1, int zero2);
int CloseDevice(Device* device);
int VideoBoardInformation(Device* device, int32_t* out);
int DeviceInformation(Device* device, int32_t* kind);
// Values: 2 driver version, 81 firmware version (each rotated right by 8 bits: build in the
// top byte), 133 transfer granularity, 181 link width, sensors 121-128, 141, 180, 87 (index 0
// or 1).
int QueryValue(Device* device, int code, int index, int32_t* out);
// 1: processing units per card (1); 2: cards (3).
int Limit(int which);
int OpenProcessing(Device* device, Context** out);
int CloseProcessing(Device* device, Context* context);
int SetProcessingOption(Device* device, Context* context, int option, int value);
// The 348-byte answer holds bytes per pixel at word 31, byte granularity at word 32 and pixel
// granularity at word 58.
int FormatInformation(Device* device, uint32_t format, const void* request, void* answer,
                      int size, int count);
int CreateJobRecord(Device* device, Context* context, JobRecord** out);
int DestroyJobRecord(Device* device, Context* context, JobRecord* record);
// Kind 2 input (descriptor width, height, capacity), kind 3 output (width, height, format).
int AllocateBuffer(Device* device, Context* context, CardBuffer** out, int kind, int descSize,
                   const void* descriptor);
int FreeBuffer(Device* device, Context* context, CardBuffer* buffer);
uint64_t BufferSize(const CardBuffer* buffer);
// Direction 1 host to card, 0 card to host. The library reads or writes `length` bytes at
// `host`. A host-to-card transfer moves whole units of the transfer granularity (value 133):
// an offset or length that is not a multiple of it answers kParameter.
int Transfer(Device* device, Context* context, CardBuffer* buffer, int direction, void* host,
             uint64_t offset, uint64_t length, int zero);
int AttachInput(Device* device, Context* context, JobRecord* record, CardBuffer* buffer);
int SetInput(Device* device, Context* context, JobRecord* record, int kind, const void* data, int size);
int SetParameterBlock(Device* device, Context* context, JobRecord* record, int kind,
                      const void* data, int size);
int SetTable(Device* device, Context* context, JobRecord* record, int kind, const void* data, int size);
int SetOutputSize(Device* device, Context* context, JobRecord* record, int kind, const void* data,
                  int size);
int AttachOutput(Device* device, Context* context, JobRecord* record, CardBuffer* buffer);
// Runs the job; *status receives its completion status (0 done).
int IssueAndWait(Device* device, Context* context, JobRecord* record, int zero, int32_t* status);
int ReleaseJob(Device* device, Context* context, JobRecord* record);
// The card's playback stream: 11 while none runs.
int PlaybackStatus(Device* device, uint32_t* shown, uint32_t* queued, uint32_t* dropped, int reset);

// What tests set up and observe.
namespace test {

struct Card {
    bool present = true;
    bool odorir = true;          // false: another kind of card
    bool inUse = false;          // opened by another application
    uint8_t driver[4] = {1, 4, 19, 0};
    uint8_t firmware[4] = {1, 1, 16, 5};
    int32_t lanes = 16;
    int32_t transferGranularity = 256;
    bool sensorsReadable = true;
};

// Removes every card and clears every hook and counter.
void Reset();
void SetCard(uint32_t index, const Card& card);
// The granularities and bytes per pixel the card reports for a format (defaults: pixel 16,
// byte 16, bytes per pixel of the layout).
void SetFormatInformation(uint32_t format, int32_t pixelGranularity, int32_t byteGranularity,
                          int32_t bytesPerPixel);
// The next n card-buffer allocations answer kRetry.
void AnswerRetryOnAllocation(int n);
// The next n processings of any job complete with `status`.
void FailProcessing(int n, int32_t status);
// Every upload answers kTransferWarning (after transferring).
void WarnOnUpload(bool warn);
// Processing waits until ReleaseProcessing (a card slow to finish its jobs).
void HoldProcessing(bool hold);
// Starts the playback stream with these counters.
void StartPlayback(uint32_t shown, uint32_t queued, uint32_t dropped);

struct Counters {
    int openAttempts[8] = {};  // OpenDevice by index (index 7 collects higher ones)
    int processings = 0;
    int tablesSent = 0;
    int openDevices = 0;       // devices open now
    int liveBuffers = 0;       // card buffers allocated now
};
Counters Read();

}  // namespace test

}  // namespace dvs
