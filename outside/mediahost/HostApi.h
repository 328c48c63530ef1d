// The media host's plug-in interface as importers see it: the standard-parameters record, the
// host's function tables and the suites, each a table of C functions. Records that hold
// pointers are ordinary structs; what is exchanged by bytes (settings blobs, frame formats)
// keeps its byte layout.
#pragma once

#include <cstdint>

extern "C" {

using HostFrame = struct HostFrameData*;  // an opaque frame handle

// Memory functions: 0 allocate, 1 reallocate, 2 size of a block, 3 free.
struct HostMemoryFuncs {
    void* (*newPtr)(int32_t size);
    void* (*setPtrSize)(void* ptr, int32_t size);
    int32_t (*getPtrSize)(void* ptr);
    void (*disposePtr)(void* ptr);
};

struct HostBasicSuite;

// Utility functions; the eighth returns the basic suite.
struct HostUtilFuncs {
    void* reserved[7];
    HostBasicSuite* (*getSPBasicSuite)();
};

struct HostFunctionTables {
    int32_t version;
    HostMemoryFuncs* memFuncs;
    void* reserved[2];
    HostUtilFuncs* utilFuncs;
};

struct HostStandardParms {
    int32_t interfaceVersion;
    HostFunctionTables* funcs;
};

// Basic suite: 0 acquire (name, version, out suite), 1 release (name, version).
struct HostBasicSuite {
    int32_t (*acquireSuite)(const char* name, int32_t version, const void** suite);
    int32_t (*releaseSuite)(const char* name, int32_t version);
};

struct HostRect {
    int32_t left, top, right, bottom;
};

// "Vistrel PPix Suite" 1.
struct HostPPixSuite {
    int32_t (*dispose)(HostFrame frame);
    int32_t (*getPixels)(HostFrame frame, int32_t access, char** address);
    int32_t (*getBounds)(HostFrame frame, HostRect* bounds);
    int32_t (*getRowBytes)(HostFrame frame, int32_t* rowBytes);
    int32_t (*getPixelAspectRatio)(HostFrame frame, int32_t* numerator, int32_t* denominator);
    int32_t (*getPixelFormat)(HostFrame frame, int32_t* format);
};

// "Vistrel PPix Creator 2 Suite" 3.
// The fourth function makes a frame whose pixels start on, and whose size is a multiple of,
// `alignment` bytes.
struct HostPPixCreator2Suite {
    int32_t (*createPPix)(HostFrame* out, int32_t access, int32_t format, int32_t width,
                          int32_t height, int32_t reserved1, int32_t reserved2,
                          int32_t aspectNumerator, int32_t aspectDenominator);
    void* reserved[2];
    int32_t (*createPPixAligned)(HostFrame* out, int32_t format, int32_t width, int32_t height,
                                 int32_t aspectNumerator, int32_t aspectDenominator,
                                 int32_t alignment, int32_t reserved1, int32_t reserved2);
};

// One acceptable frame format: width, height, pixel format (three int32, as hosts pass them).
struct HostFrameFormat {
    int32_t width, height, pixelFormat;
};

// "Vistrel PPix Cache Suite" 5. Negative results mean failure or not found.
struct HostPPixCacheSuite {
    int32_t (*addFrameToCache)(int32_t importerId, int32_t stream, HostFrame frame,
                               int32_t frameNumber, const void* preferences,
                               int32_t preferencesSize);
    int32_t (*getFrameFromCache)(int32_t importerId, int32_t stream, int32_t frameNumber,
                                 int32_t formatCount, const HostFrameFormat* formats,
                                 HostFrame* out, const void* preferences,
                                 int32_t preferencesSize);
};

// "Vistrel Time Suite" 1.
struct HostTimeSuite {
    int32_t (*getTicksPerSecond)(int64_t* ticks);
};

// "Vistrel Error Suite" 3.
struct HostErrorSuite {
    int32_t (*setEventStringUnicode)(uint32_t eventType, const char16_t* title,
                                     const char16_t* description);
};

// "Vistrel Image Processing Suite" 2; the fifth function copies pixels.
struct HostImageProcessingSuite {
    void* reserved[4];
    int32_t (*copyPixels)(int32_t srcFormat, int32_t srcWidth, int32_t srcHeight,
                          int32_t srcRowBytes, int32_t srcField, const char* src,
                          int32_t dstFormat, int32_t dstWidth, int32_t dstHeight,
                          int32_t dstRowBytes, int32_t dstField, char* dst, int32_t quality);
};

// "Vistrel Threaded Work Suite" 2.
using HostThreadedWorkCallback = void (*)(void* context, int32_t registrationId);
struct HostThreadedWorkSuite {
    int32_t (*registerCallback)(HostThreadedWorkCallback callback, void* context,
                                int32_t* registrationId);
    int32_t (*queueThreadedWork)(int32_t registrationId);
    int32_t (*unregisterCallback)(int32_t registrationId);
};

// "Flumen Transmit Invocation Suite" 1: 0 register (block, refresh callback, its context; 0 is
// success), 1 end the registration, 2 query (block, out int32: nonzero when frames are wanted),
// 3 push a frame (block, frame description).
using HostTransmitRefresh = void (*)(void* context);
// The description of one pushed frame: -1, -1, 0, 3, the frames (a pair: the frame, 0), 1.
struct HostTransmitFrameDescription {
    int32_t first, second, third, fourth;
    void* const* frames;
    int32_t count;
};
struct HostTransmitSuite {
    int32_t (*registerTransmit)(void* block, HostTransmitRefresh refresh, void* context);
    int32_t (*endRegistration)(void* block);
    int32_t (*query)(void* block, int32_t* wanted);
    int32_t (*pushFrame)(void* block, const void* description);
};

// "Flumen App Info Suite" 1: selector 0 answers the application's four-character code.
struct HostAppInfoSuite {
    int32_t (*getAppInfo)(int32_t selector, void* out);
};

// The host's request for one frame (the fields an importer reads): the frame time in host
// ticks, the acceptable formats and the 431-byte source-settings blob.
struct HostSourceVideoRec {
    int32_t reserved0;
    int64_t inFrameTime;
    const HostFrameFormat* inFrameFormats;
    int32_t inNumFrameFormats;
    const void* inPrefs;
    int32_t inPrefsSize;
};

// The importer's file records (the host's; ordinary structs, the fields in the host's order).
// Selector 39: the file's path, the new clip record (out), the private data (in and out), the
// host's file id and a value the importer writes. Param1 points to the file handle.
struct HostFileOpenRec {
    const char16_t* inPath;
    void* outRecord;
    void* privateData;
    int32_t inFileId;
    int32_t outValue;
};

// Selector 37: the stream description is a packed byte area (written by byte offset), then the
// private data, the stored settings block (host memory, in and out) and the stream number.
struct HostFileInfoRec {
    uint8_t fields[198];
    void* privateData;
    char* prefs;
    uint8_t flag206;
    int32_t streamIndex;
    uint8_t flag728;
};

// Selector 45: the private data, the index asked for and the size answered.
struct HostFrameSizeRec {
    void* privateData;
    int32_t reserved[2];
    int32_t inIndex;
    int32_t outWidth;
    int32_t outHeight;
};

// Selector 47, and the asynchronous importer's cache-only request (whose first field is the
// importer object instead of the private data): a frame request with the place for the frame.
struct HostGetFrameRec {
    void* privateData;
    int64_t inFrameTime;
    const HostFrameFormat* inFrameFormats;
    int32_t inNumFrameFormats;
    HostFrame* outFrame;
    const void* inPrefs;
};

// Selector 46: the file's clip record; the importer writes its entry callback and its object.
using HostAsyncImporterEntry = int32_t (*)(int32_t selector, void* argument);
struct HostAsyncImporterCreateRec {
    void* inPrivateData;
    HostAsyncImporterEntry outEntry;
    void* outImporter;
};

// The asynchronous importer's request and cancel argument: the importer, then the request.
struct HostAsyncFrameRequestRec {
    void* importer;
    HostSourceVideoRec request;
};

// Selector 12: the details text (null buffer: the size wanted is written).
struct HostClipDetailsRec {
    void* privateData;
    int32_t outSize;
    char* buffer;
};

// Selector 52: timecode, frame rate, reel and look names (zero-terminated, cut to width).
struct HostTimecodeRec {
    void* privateData;
    const void* inPrefs;
    char timecode[18];
    int32_t rateNumerator;
    int32_t rateDenominator;
    char timecode2[18];
    int32_t rateNumerator2;
    int32_t rateDenominator2;
    char reelName[40];
    char reelName2[40];
    char lookName[256];
    int32_t outFlag;
};

// Selector 25: position asked for, sample frames, the channel buffers (one for every channel
// of the clip, that is every audio stream selector 37 announced; each receives that channel's
// 4-byte samples as the clip stores them), the private data.
struct HostAudioRec {
    int64_t inPosition;
    int32_t inSampleFrames;
    float** buffers;
    void* privateData;
};

// Selector 38: the file (its id and path) and the settings record (the file's settings block,
// in and out; the size wanted when there is none; fetch only, without the dialog).
struct HostSourceSettingsFileRec {
    int32_t inFileId;
    const char16_t* inPath;
};
struct HostSourceSettingsRec {
    char* prefs;
    int32_t outSize;
    uint8_t fetchOnly;
};

// Selector 56: the clip file and the destination; the importer answers the path in a block of
// host memory (entry 0).
struct HostCopyDestinationRec {
    const char16_t* inClipPath;
    const char16_t* inDestination;
    char16_t* outPath;
};

// Selector 51: the clip file, the destination and the progress function (done, total, user
// data; zero stops the copy).
struct HostCopyFilesRec {
    const char16_t* inClipPath;
    const char16_t* inDestination;
    int32_t (*progress)(int32_t done, int32_t total, void* userData);
    void* userData;
};

// The importer's one export.
using HostImportEntry = int32_t (*)(int32_t selector, HostStandardParms* stdParms,
                                    void* param1, void* param2);

}  // extern "C"

// Host pixel formats the importer produces.
inline constexpr int32_t kHostPixelFormatBGRX32f = 0x78724742;  // "BGrx": 16 bytes a pixel
inline constexpr int32_t kHostPixelFormatBGRX8u = 0x78726762;   // "bgrx": 4 bytes a pixel
