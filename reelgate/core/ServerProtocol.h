// The decode-server protocol: the 23968-byte command block, the reply section's fields and the
// command codes. Both sides (the plug-in and reelgateServer) build and read the blocks with
// these offsets.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "reelgate/core/ClipRecord.h"
#include "reelgate/core/FrameRequest.h"

namespace reelgate {

enum ServerCommandCode : int32_t {
    kServerHello = 0,
    kServerDecodeFrame = 1,
    kServerQuietFile = 2,
    kServerOpenClip = 3,
    kServerGetSettings = 4,
    kServerSaveVMD = 5,
    kServerReadAudio = 6,
    kServerGetDialogOptions = 7,
    kServerGetFrameText = 8,
    kServerQuit = 9,
    kServerSampleWhitePoint = 10,
};

// The exit code of a server that found no room for its data section's fixed part (it could not
// answer at all); the client names the folder that lacked it.
inline constexpr int kServerExitNoRoom = 4;

namespace cmd {
inline constexpr size_t kCode = 0;              // int32
inline constexpr size_t kClipRecord = 4;        // clip record (3, 4, 5, 6)
inline constexpr size_t kClientPid = 4;         // uint32 (0)
inline constexpr size_t kPreviewFrame = 4;      // int32 (10)
inline constexpr size_t kSampleX = 8;           // float (10)
inline constexpr size_t kSampleY = 12;          // float (10)
inline constexpr size_t kHostFlag = 20;         // byte (3): byte 16 of the clip record area
inline constexpr size_t kTimecodeChoice = 4121; // int32 (8)
inline constexpr size_t kRequestPart = 19240;   // everything from here is a request's own part
inline constexpr size_t kPath = 19240;          // char[4096]
inline constexpr size_t kPathSize = 4096;
inline constexpr size_t kFileId = 23336;        // int64
inline constexpr size_t kFrameIndex = 23344;    // int32
inline constexpr size_t kRender = 23348;        // 300 bytes
inline constexpr size_t kModeWord = 23648;      // int32
inline constexpr size_t kWidth = 23652;         // int32
inline constexpr size_t kHeight = 23656;        // int32
inline constexpr size_t kImage = 23660;         // 284 bytes: settings bytes 9-292
inline constexpr size_t kLookFlag = 23944;      // int32
inline constexpr size_t kHdrTrack = 23948;      // int32
inline constexpr size_t kHdrBlend = 23952;      // float
inline constexpr size_t kAudioPosition = 23956; // int64
inline constexpr size_t kAudioCount = 23964;    // int32
inline constexpr size_t kSize = 23968;
static_assert(kClipRecord + ClipRecord::kSize == kPath);
static_assert(kPath + kPathSize == kFileId);
static_assert(kRender + render::kSize == kModeWord);
static_assert(kImage + image::kSize == kLookFlag);
static_assert(kAudioCount + 4 == kSize);
}  // namespace cmd

namespace reply {
inline constexpr size_t kStatus = 0;            // int32
inline constexpr size_t kTotalSize = 4;         // uint64
inline constexpr size_t kClipRecord = 4116;     // clip record (3)
inline constexpr size_t kDefaultImage = 8660;   // the record's "Default" image block (4)
inline constexpr size_t kSettings = 23352;      // settings record (4)
inline constexpr size_t kSettingsImage = 23361; // its bytes 9-292 (4, 10)
inline constexpr size_t kRowBytes = 23791;      // int32 (1)
inline constexpr size_t kPayloadOffset = 23799; // int32 (1, 6): payload at 23803 + this
inline constexpr size_t kPayloadBase = 23803;
inline constexpr size_t kMirror = 23804;        // byte (1)
inline constexpr size_t kFlip = 23805;          // byte (1)
inline constexpr size_t kSampleCount = 23806;   // int32 (6)
inline constexpr size_t kDialogOptions = 23810; // 13316 bytes (7)
inline constexpr size_t kDialogOptionsSize = 13316;
inline constexpr size_t kText = 37126;          // char[256] (8); in a failed reply, why, when known
inline constexpr size_t kTextSize = 256;
inline constexpr size_t kFixedSize = 37382;
static_assert(kClipRecord + ClipRecord::kDefaultImage == kDefaultImage);
static_assert(kSettings + SourceSettings::kImage == kSettingsImage);
static_assert(kDialogOptions + kDialogOptionsSize == kText);
static_assert(kText + kTextSize == kFixedSize);
}  // namespace reply

struct ServerCommand {
    std::array<uint8_t, cmd::kSize> bytes{};

    int32_t Code() const;
    void SetCode(int32_t code);
    // Places the UTF-8 form of the path; false (the field untouched) when it needs 4096 bytes
    // or more.
    bool SetPath(const std::u16string& path);
    // Copies the clip record's 4096-byte path field as it is.
    void SetPathFromRecord(const ClipRecord& record);
    void SetFileId(int64_t id);
    void SetI32(size_t offset, int32_t v);
};
static_assert(sizeof(ServerCommand) == cmd::kSize);

// The object names of a server in this process.
std::string MakeClientEventName(int32_t serverId);
std::string MakeServerEventName(int32_t serverId);
std::string MakeCommandMapName(int32_t serverId);
std::string MakeDataMapName(int32_t serverId);
// The same for any client process (the server builds its names from its command line).
std::string MakeObjectName(const char* prefix, uint32_t clientPid, int32_t serverId);
// The server's command line argument: server id, "_", client process id.
std::string MakeServerArgument(int32_t serverId, uint32_t clientPid);

}  // namespace reelgate
