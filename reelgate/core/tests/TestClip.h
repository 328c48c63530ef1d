// The test clip the plug-in's tests decode: two frames of 80 x 52 at 25 frames per second,
// each a boxed JPEG 2000 code-stream of a varied picture, and the camera kit's own decode of
// a frame to compare with.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "reelgate/core/FrameRequest.h"
#include "reelgate/core/SourceSettings.h"
#include "reelgate/v3dsdk/clip/Clip.h"
#include "reelgate/v3dsdk/container/SpannedClipWriter.h"
#include "reelgate/v3dsdk/decode/tests/OpenJpeg.h"
#include "reelgate/v3dsdk/io/ByteBuffer.h"

namespace reelgate_test {

inline void WriteClip(const std::string& path) {
    using namespace V3DSDK;
    EncodeOptions o;
    o.irreversible = false;
    o.levels = 3;
    o.tileWidth = o.tileHeight = 16;
    o.codeBlockWidth = o.codeBlockHeight = 16;
    SpannedClipWriter writer;
    ASSERT_EQ(writer.Begin(path.c_str(), 0x300, 80, 52, 25, 1, 0), 0);
    for (uint32_t f = 0; f < 2; ++f) {
        const std::vector<uint8_t> stream = EncodeJ2k(TestPlanes(40, 26, 4), o);
        std::vector<uint8_t> boxes;
        auto box = [&](const char* code, const std::vector<uint8_t>& payload) {
            uint8_t h[8];
            StoreU32(h, uint32_t(payload.size() + 8));
            std::memcpy(h + 4, code, 4);
            boxes.insert(boxes.end(), h, h + 8);
            boxes.insert(boxes.end(), payload.begin(), payload.end());
        };
        box("free", std::vector<uint8_t>(12 + f, 0));
        box("jp2c", stream);
        const uint32_t size = uint32_t(20 + boxes.size());
        ByteBuffer atom((size + 4095) / 4096 * 4096 + 4096);
        std::memset(atom.Data(), 0, atom.Size());
        atom.Data()[16] = 3;
        std::memcpy(atom.Data() + 20, boxes.data(), boxes.size());
        ASSERT_TRUE(writer.WriteFrame(&atom, size));
    }
    writer.End();
}

// The kit's decode of one frame of the clip in the given mode and pixel type, `width` pixels
// of each row of `stride` pixels kept, 4 or 16 bytes a pixel.
inline std::vector<uint8_t> KitFrame(V3DSDK::Clip& kit, uint32_t frame, int32_t mode, int32_t pixelType,
                                     int32_t stride, int32_t height, const uint8_t* image) {
    V3DSDK::ImageProcessingSettings s;
    reelgate::KitSettingsFromSource(s, image);
    const int32_t bpp = pixelType == reelgate::kKitPixel8 ? 4 : 16;
    const size_t rowBytes = size_t(stride) * bpp;
    std::vector<uint8_t> buffer(rowBytes * height + 16);
    uint8_t* aligned = reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(buffer.data()) + 15) & ~uintptr_t(15));
    V3DSDK::VideoDecodeJob job;
    job.mode = uint32_t(mode);
    job.pixelType = uint32_t(pixelType);
    job.outputBuffer = aligned;
    job.bytesPerRow = uint32_t(rowBytes);
    job.outputBufferSize = uint32_t(rowBytes * height);
    job.settings = &s;
    EXPECT_EQ(kit.DecodeFrame(frame, job), 0);
    return std::vector<uint8_t>(aligned, aligned + rowBytes * height);
}

}  // namespace reelgate_test
