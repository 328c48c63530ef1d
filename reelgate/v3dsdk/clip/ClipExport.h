// Copying a range of a clip's stored frames, undecoded, into a new clip through the spanned
// clip writer.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "reelgate/v3dsdk/clip/Clip.h"
#include "reelgate/v3dsdk/clip/ClipReader.h"

namespace V3DSDK {

// Export status values (the callback's and the worker's).
namespace ExportStatus {
inline constexpr int kFrameWritten = 1;
inline constexpr int kFinished = 2;
inline constexpr int kNoMemory = 3;
inline constexpr int kReadFailed = 6;
inline constexpr int kWriteRefused = 8;
inline constexpr int kNotExportable = 10;
inline constexpr int kBadDestination = 11;
}  // namespace ExportStatus

// Copies frames first to last (0-based) of the reader's clip into a new clip at `path`,
// reporting each frame and the final status through the callback (when given); `stop`, when
// set, ends the export after the current frame as a cancel does. Returns the final status.
int ExportWorker(ExportCallback callback, void* user, ClipReader& reader, const char* path,
                 uint32_t first, uint32_t last, const std::atomic<bool>* stop = nullptr);

// One range export running on its own thread. It shares the reader, so the clip's files stay
// open until it ends.
struct ExportJob {
    std::shared_ptr<ClipReader> reader;
    std::string path;
    std::atomic<bool> stop{false};
    std::atomic<bool> done{false};
    std::thread thread;
};

// The recorded file name is used as a file name only: no separators, not "." or "..".
bool IsPlainFileName(const std::string& name);

}  // namespace V3DSDK
