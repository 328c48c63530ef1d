// The file selectors: open (39), quiet (8), close (9), file information (37), frame sizes (45)
// and one frame read while the host waits (47). The clip record the decode server answers at
// open is the file's private data; it is shared with the file's asynchronous importers.
#pragma once

#include <cstdint>

#include "outside/mediahost/HostApi.h"
#include "reelgate/core/ClipRecord.h"
#include "reelgate/core/FrameRequest.h"
#include "reelgate/core/ServerProtocol.h"

namespace reelgate {

class ServerLease;
struct ServerReply;

inline constexpr int32_t kResultFileFailure = 2;
inline constexpr int32_t kResultMissing = 5;
inline constexpr int32_t kResultMoreStreams = 18;
inline constexpr int32_t kFrameSizeListed = 24;
inline constexpr int32_t kHostOpenValue = 32000000;
inline constexpr int32_t kAppCndr = 0x436E6472;  // 'Cndr'
inline constexpr int32_t kAppVstl = 0x5673746C;  // 'Vstl'

int32_t HandleOpenFile(void** fileHandle, HostFileOpenRec* rec, HostStandardParms* parms);
int32_t HandleQuietFile(void* param1, void* privateData);
int32_t HandleCloseFile(void* param1, void* privateData);
int32_t HandleGetInfo(HostFileInfoRec* rec, HostStandardParms* parms);
int32_t HandleGetFrameSizes(HostFrameSizeRec* rec);
int32_t HandleGetFrame(HostGetFrameRec* rec);

// The audio sample frames of a clip of `frames` frames at rateNumerator / rateDenominator
// frames a second, at `sampleRate` (what selector 37 announces for an audio stream); 0 for a
// clip without a rate, frames or sample rate.
int64_t AudioSampleFrames(int32_t frames, uint32_t rateNumerator, uint32_t rateDenominator, float sampleRate);

// Sends one command through a borrowed server; true with the reply when it answered status 0.
// The reply stays readable while the lease is held.
bool SendLeased(const ServerLease& lease, const ServerCommand& block, ServerReply* reply);

// Decodes one frame of one track (or two tracks blended) as the synchronous frame selector
// does; the frame goes to `out` (left null when none could be made).
void DecodeFrameForRequest(FrameRequest& request, HostFrame* out);

}  // namespace reelgate
