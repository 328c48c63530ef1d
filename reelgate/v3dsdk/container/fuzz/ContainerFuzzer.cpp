// Feeds arbitrary bytes to the container reader: as a part file (header, footer, index or walk,
// then every frame, audio block and auxiliary record), and to the record parsers directly.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "reelgate/v3dsdk/container/AtomRecords.h"
#include "reelgate/v3dsdk/container/PartFile.h"
#include "reelgate/v3dsdk/io/RecordCursor.h"

using namespace V3DSDK;

namespace {

// Frame buffers are sized by the part's largest index entry; entries that claim more than
// this are left to the real readers' own refusal and are not allocated here.
constexpr uint32_t kMaxBuffer = 64u << 20;

void ReadPart(const char* path) {
    PartFile part;
    PartHeader header;
    if (part.Open(path, &header) != 0) return;
    if (header.maxFrameSize <= kMaxBuffer) {
        std::vector<uint8_t> frame(header.maxFrameSize + 1);
        for (uint32_t n = 0; n <= header.frameCount + 1 && n < 4096; ++n) {
            part.ReadFrame(n, frame.data());
            part.ReadFrameSecondTrack(n, frame.data());
            uint64_t offset, size;
            part.FrameLocation(n, offset, size);
            part.FrameLocationSecondTrack(n, offset, size);
        }
    }
    if (header.maxAudioBlockSize <= kMaxBuffer) {
        std::vector<uint8_t> audio(header.maxAudioBlockSize + 1);
        for (uint32_t n = 0; n <= header.audioBlockCount + 1 && n < 4096; ++n) {
            part.ReadAudioBlock(n, audio.data());
            part.ReadAudioSamples(n, audio.data());
            part.ReadAudioSpan(n, 3, static_cast<uint32_t>(audio.size()), audio.data());
            uint64_t offset, size;
            part.AudioBlockLocation(n, offset, size);
        }
        uint32_t blocks = header.audioBlockCount;
        part.TrimAudio(header.audioSampleCount / 2 + 1, blocks);
    }
    if (header.maxAuxSize <= kMaxBuffer) {
        std::vector<uint8_t> aux(header.maxAuxSize + 1);
        for (uint32_t n = 0; n <= header.auxCount + 1 && n < 4096; ++n) part.ReadAuxRecord(n, aux.data());
    }
}

void ParseRecords(const uint8_t* data, size_t size) {
    std::vector<uint8_t> copy(data, data + size);
    ByteBuffer buffer(copy.data(), static_cast<uint32_t>(copy.size()));
    FrameRecord::Create(buffer);
    AudioDescription::Create(buffer, 0x500, 38366, 5);
    AudioDescription::Create(buffer, 0x403, -1, 2);
    HeaderRecord::Parse(FourCC("VED1"), buffer);
    HeaderRecord::Parse(FourCC("VED2"), buffer);
    ByteSource source;
    source.Attach(buffer);
    AtomCursor cursor(source);
    while (cursor.ReadHeader()) {
        MetadataBlob::FromCursor(cursor);
        cursor.Align(12);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (16u << 20)) return 0;
    ParseRecords(data, size);
    const int fd = memfd_create("v3d-fuzz", MFD_CLOEXEC);
    if (fd < 0) return 0;
    size_t written = 0;
    while (written < size) {
        const ssize_t w = write(fd, data + written, size - written);
        if (w <= 0) break;
        written += static_cast<size_t>(w);
    }
    char path[64];
    std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
    ReadPart(path);
    close(fd);
    return 0;
}
