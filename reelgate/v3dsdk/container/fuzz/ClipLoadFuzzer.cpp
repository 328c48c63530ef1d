// Loads arbitrary bytes as a one-part clip: the part file, the first frame's metadata, the
// frame-rate measurement and the audio description all see them, then every per-frame and
// audio query runs over the loaded clip.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "reelgate/v3dsdk/container/SpannedClip.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string path =
        "/tmp/reelgate_clip_fuzz_" + std::to_string(static_cast<long>(getpid())) + ".V3D";
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return 0;
    std::fwrite(data, 1, size, f);
    std::fclose(f);
    V3DSDK::SpannedClip clip;
    V3DSDK::ClipHeaderRecord info;
    V3DSDK::MetadataStore store;
    if (clip.Load(path.c_str(), &info, &store) == 0) {
        V3DSDK::ByteBuffer out(clip.RawFrameBufferSize());
        for (uint32_t n = 0; n <= clip.FrameCount() + 1 && n < 64; ++n) {
            out.Rewind();
            clip.ReadRawFrame(1, n, &out);
            clip.ReadRawFrame(0, n, &out);
            clip.EdgeTimecodeText(n);
        }
        V3DSDK::ByteBuffer block(clip.MaxAudioBlockSize());
        for (uint32_t n = 0; n <= clip.AudioBlockCount() + 1 && n < 64; ++n)
            clip.ReadAudioBlock(n, &block);
        std::vector<uint8_t> samples(8 * 1024);
        clip.ReadAudioSamples(0, 1024, samples.data(), 2);
    }
    std::remove(path.c_str());
    return 0;
}
