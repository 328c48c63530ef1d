/*
 * Copies a range of stored frames to a new clip without decoding them. ExportWorker checks the
 * header, makes one buffer per track, opens the writer, then repeats read, write and callback up
 * to the last frame or a stop. Its exits all go through one helper, so the callback also gets the
 * final status.
 */
#include "reelgate/v3dsdk/clip/ClipExport.h"

#include <memory>

#include "reelgate/v3dsdk/container/SpannedClipWriter.h"
#include "reelgate/v3dsdk/io/ByteBuffer.h"

namespace V3DSDK {

bool IsPlainFileName(const std::string& name) {
    if (name.empty() || name == "." || name == "..") return false;
    return name.find_first_of("/\\") == std::string::npos;
}

int ExportWorker(ExportCallback callback, void* user, ClipReader& reader, const char* path,
                 uint32_t first, uint32_t last, const std::atomic<bool>* stop) {
    const auto report = [&](int status) {
        if (callback) callback(status, user, last, last);
        return status;
    };
    const ClipHeaderRecord* h = reader.Header();
    if (!h) return report(ExportStatus::kNotExportable);
    const uint16_t v = h->version;
    const bool exportable = v >= 0x400 && v <= 0x5FF && v != 0x500 &&
                            !(h->hdrvTracks && v >= 0x501 && v <= 0x508 && h->firmwareBuild == -1);
    if (!exportable) return report(ExportStatus::kNotExportable);

    // RawFrameBufferSize answers 0 for a size that does not fit, so 0 is refused before anything
    // is allocated. The sum is 64-bit because the added 4104 bytes could pass 32 bits.
    const uint64_t size = uint64_t{reader.RawFrameBufferSize()} + 4104;
    if (reader.RawFrameBufferSize() == 0 || size > UINT32_MAX) return report(ExportStatus::kNoMemory);
    auto frame = std::make_unique<ByteBuffer>(static_cast<uint32_t>(size), "export frame");
    std::unique_ptr<ByteBuffer> second;
    if (h->hdrvTracks) second = std::make_unique<ByteBuffer>(static_cast<uint32_t>(size), "export frame");
    if (frame->Size() != size || (h->hdrvTracks && second->Size() != size))
        return report(ExportStatus::kNoMemory);

    SpannedClipWriter writer;
    if (writer.Begin(path, v, h->width, h->height, h->rateNumerator, h->rateDenominator,
                     h->clipValue) != 0)
        return report(ExportStatus::kBadDestination);
    for (uint32_t f = first; f <= last; ++f) {
        const uint32_t room = static_cast<uint32_t>(size - 8);
        // The frame lands 8 bytes into the buffer, and the length given to the writer counts those
        // 8 bytes.
        const uint32_t n = reader.ReadRawFrame(1, f, frame->Data() + 8, room);
        if (n == 0) return report(ExportStatus::kReadFailed);
        uint32_t n2 = 0;
        if (second) {
            n2 = reader.ReadRawFrame(0, f, second->Data() + 8, room);
            if (n2 == 0) return report(ExportStatus::kReadFailed);
        }
        if (!writer.WriteFrame(frame.get(), n + 8, second.get(), second ? n2 + 8 : 0))
            return report(ExportStatus::kWriteRefused);
        bool more = true;
        if (callback) more = callback(ExportStatus::kFrameWritten, user, f, last);
        // A cancel leaves the loop as the last frame does, so End still runs and the status is
        // kFinished. Testing f == last here keeps ++f from wrapping when last is UINT32_MAX.
        if (!more || (stop && stop->load()) || f == last) break;
    }
    writer.End();
    return report(ExportStatus::kFinished);
}

}  // namespace V3DSDK
