// The importer's entry point: the selector table, start-up and shutdown, and the answers that
// need no file (format, pixel formats, fixed answers).
#pragma once

#include <cstdint>

#include "outside/mediahost/HostApi.h"

namespace reelgate {

// Selector results.
inline constexpr int32_t kResultSuccess = 0;
inline constexpr int32_t kResultUnsupported = 3;
inline constexpr int32_t kResultBadIndex = 301;
inline constexpr int32_t kResultStarted = 400;

int32_t ImportEntry(int32_t selector, HostStandardParms* stdParms, void* param1, void* param2);

int32_t HandleGetFormat(int32_t index, uint8_t* formatRecord);
int32_t HandleGetPixelFormat(int32_t index, uint8_t* record);
// Writes the importer information record (the fields at the byte offsets the host reads).
void WriteImporterInfo(uint8_t* record);

// Whether the plug-in keeps a decode-queue reference (between start-up and shutdown).
bool HoldsDecodeQueue();

}  // namespace reelgate

extern "C" __attribute__((visibility("default"))) int32_t xImportEntry(int32_t selector,
                                                                       HostStandardParms* stdParms,
                                                                       void* param1, void* param2);
