// The clip-information selectors: the details text (12), timecode, rate, reel and look names
// (52), audio samples (25), the destination of a clip's copy (56) and the copy of all files of
// a clip (51).
#pragma once

#include <cstdint>
#include <string>

#include "outside/mediahost/HostApi.h"
#include "reelgate/core/ClipFileCopy.h"
#include "reelgate/core/ClipRecord.h"

namespace reelgate {

inline constexpr int32_t kDetailsSize = 8192;

int32_t HandleGetClipDetails(HostClipDetailsRec* rec);
int32_t HandleGetTimecode(HostTimecodeRec* rec);
int32_t HandleImportAudio(HostAudioRec* rec);
int32_t HandleGetCopyDestination(HostStandardParms* parms, HostCopyDestinationRec* rec);
int32_t HandleCopyFile(HostCopyFilesRec* rec);
// Removes the folders selector 56 made for its answers that no copy went into and that are
// still empty (at shutdown).
void RemoveUnusedCopyDestinations();

// The details text of a clip record (uncut).
std::string ClipDetailsText(const ClipRecord& clip);
// Camera id, reel id, "_C" and clip id; "untitled" without a reel id.
std::string ReelName(const ClipRecord& clip);

}  // namespace reelgate
