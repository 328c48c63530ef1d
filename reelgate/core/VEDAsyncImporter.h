// The asynchronous importer the host creates per open clip (selector 46) and drives through
// the entry callback: frame requests go to the decode queue, one per HDR track the settings
// ask for; a cache-only get blends the two tracks of a frame from the host's frame cache.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "outside/mediahost/HostApi.h"
#include "reelgate/core/ClipRecord.h"
#include "reelgate/core/Odorir.h"
#include "reelgate/core/SourceSettings.h"

namespace reelgate {

class VEDDecodeQueue;

inline constexpr int32_t kResultNoImporter = 99;

namespace Importer {
// The host-facing operations and the answers of the base class.
class AsyncImporter {
public:
    virtual ~AsyncImporter() = default;
    virtual int32_t RequestFrame(const HostSourceVideoRec&) { return 1; }
    virtual int32_t CancelFrameRequest(const HostSourceVideoRec&) { return 1; }
    virtual int32_t Flush() { return 1; }
    virtual int32_t GetCachedFrame(const HostGetFrameRec&) { return 3; }
};
}  // namespace Importer

class VEDAsyncImporter : public Importer::AsyncImporter {
public:
    VEDAsyncImporter() = default;
    ~VEDAsyncImporter() override;
    VEDAsyncImporter(const VEDAsyncImporter&) = delete;
    VEDAsyncImporter& operator=(const VEDAsyncImporter&) = delete;

    // Attaches the open file's clip record (held until the importer goes); -1 without a queue
    // or when the record is not an open file's.
    int32_t Initialize(const void* clipRecord);
    int32_t RequestFrame(const HostSourceVideoRec& request) override;
    int32_t CancelFrameRequest(const HostSourceVideoRec& request) override;
    int32_t Flush() override;
    int32_t GetCachedFrame(const HostGetFrameRec& request) override;

    int64_t FileId() const { return fileId_; }

private:
    VEDDecodeQueue& Queue() const;
    int32_t FrameNumber(int64_t frameTime) const;
    // Offers one track of a frame to the cards; true when they took it.
    bool SubmitToCards(const HostSourceVideoRec& host, const SourceSettings& s) const;

    int64_t fileId_ = -1;
    VEDDecodeQueue* queue_ = nullptr;
    std::shared_ptr<ClipRecord> clip_;
    std::shared_ptr<Odorir::Clip> odorirClip_;
};

int32_t HandleCreateAsyncImporter(HostAsyncImporterCreateRec* rec);
int32_t AsyncImporterEntry(int32_t selector, void* argument);

// The tracks to request, in order: (1) for a one-track clip; for two tracks none when the
// settings name a track themselves (false), else by the blend: -1 (1), +1 (2), other (2, 1).
bool ChooseHDRTracks(int32_t trackCount, const SourceSettings& settings, std::vector<int32_t>& tracks);

// Blends A and X into O with the factor 0.5 + 0.5 x bias (A at -1, X at +1). False, nothing
// written, when a frame is missing or the three differ in size or pixel format.
bool CrossDissolveFrames(HostFrame a, HostFrame x, float bias, HostFrame out);

}  // namespace reelgate
