// The test clip the plug-in's tests decode: two frames of 80 x 52 at 25 frames per second,
// each a boxed JPEG 2000 code-stream of a varied picture; the camera kit's own decode of a
// frame and the simulated card's own output to compare with.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <cstring>
#include <string>
#include <vector>

#include "outside/mediahost/HostCore.h"
#include "outside/mediahost/MediaHost.h"
#include "reelgate/core/FrameRequest.h"
#include "reelgate/core/SourceSettings.h"
#include "reelgate/v3dsdk/clip/Clip.h"
#include "reelgate/v3dsdk/container/AtomKinds.h"
#include "reelgate/v3dsdk/container/SpannedClipWriter.h"
#include "reelgate/v3dsdk/decode/tests/OpenJpeg.h"
#include "reelgate/v3dsdk/io/ByteBuffer.h"
#include "reelgate/v3dsdk/odorir/OdorirDecoder.h"

namespace reelgate_test {

// Writes a clip of `frames` frames of width x height mosaic pixels at `rate` / `rateDenominator`
// frames a second whose frames are boxed JPEG 2000 code-streams: frame f holds
// `streams[f % streams.size()]`, after a free box of 12 + f bytes and, when `tags` is given, a
// metadata box with that tag block; with a part size limit, spanned over parts of that size.
inline void WriteBoxedClip(const std::string& path, uint32_t width, uint32_t height, uint32_t frames,
                           uint32_t rate, const std::vector<std::vector<uint8_t>>& streams,
                           const std::vector<uint8_t>& tags = {}, uint32_t rateDenominator = 1,
                           uint64_t partSizeLimit = 0) {
    using namespace V3DSDK;
    SpannedClipWriter writer;
    if (partSizeLimit) writer.SetPartSizeLimit(partSizeLimit);
    ASSERT_EQ(writer.Begin(path.c_str(), 0x300, width, height, rate, rateDenominator, 0), 0);
    for (uint32_t f = 0; f < frames; ++f) {
        std::vector<uint8_t> boxes;
        auto box = [&](const char* code, const std::vector<uint8_t>& payload) {
            uint8_t h[8];
            StoreU32(h, uint32_t(payload.size() + 8));
            std::memcpy(h + 4, code, 4);
            boxes.insert(boxes.end(), h, h + 8);
            boxes.insert(boxes.end(), payload.begin(), payload.end());
        };
        box("free", std::vector<uint8_t>(12 + f, 0));
        if (!tags.empty()) {
            std::vector<uint8_t> uuid(Atoms::kMetadataUuid, Atoms::kMetadataUuid + 16);
            uuid.insert(uuid.end(), tags.begin(), tags.end());
            box("uuid", uuid);
        }
        box("jp2c", streams[f % streams.size()]);
        const uint32_t size = uint32_t(20 + boxes.size());
        ByteBuffer atom((size + 4095) / 4096 * 4096 + 4096);
        std::memset(atom.Data(), 0, atom.Size());
        atom.Data()[16] = 3;
        std::memcpy(atom.Data() + 20, boxes.data(), boxes.size());
        ASSERT_TRUE(writer.WriteFrame(&atom, size));
    }
    writer.End();
}

// The test clip: two frames of 80 x 52 at 25 frames a second, each its own code-stream of a
// varied picture. `tags`, when given, is a metadata tag block every frame carries.
inline void WriteClip(const std::string& path, const std::vector<uint8_t>& tags = {}) {
    EncodeOptions o;
    o.irreversible = false;
    o.levels = 3;
    o.tileWidth = o.tileHeight = 16;
    o.codeBlockWidth = o.codeBlockHeight = 16;
    const std::vector<uint8_t> stream = EncodeJ2k(TestPlanes(40, 26, 4), o);
    WriteBoxedClip(path, 80, 52, 2, 25, {stream, stream}, tags);
}

#ifdef REELGATE_PLUGIN
// A test with the real plug-in loaded by the host stand-in and started (selector 0) in a host
// of two processors; it ends with the shutdown selector and no host frame left alive.
struct PluginTest : ::testing::Test {
    void SetUp() override {
        qelvcore::utility::SetCPUCount(2);
        std::string error;
        ASSERT_TRUE(host.LoadPlugin(REELGATE_PLUGIN, &error)) << error;
        uint8_t info[100] = {};
        ASSERT_EQ(host.Call(0, info), 400);
    }
    void TearDown() override {
        EXPECT_EQ(host.Call(1), 0);
        host.ClearCache();
        EXPECT_EQ(host.LiveFrames(), 0);
        qelvcore::utility::SetCPUCount(0);
    }
    mediahost::MediaHost host;
};
#endif

// Opens a clip through selector 39 as the host does; its private data (the clip record), or null.
inline void* OpenClip(mediahost::MediaHost& host, const std::u16string& path, int32_t fileId) {
    HostFileOpenRec open{};
    open.inPath = path.c_str();
    open.inFileId = fileId;
    void* handle = nullptr;
    EXPECT_EQ(host.Call(39, &handle, &open), 0);
    return open.privateData;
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

// The first simulated card's own full-size 12-bit packed output (9 bytes for two pixels) for
// one frame of the clip; the card must not be open elsewhere.
inline std::vector<uint8_t> CardPacked12(const std::string& path, uint32_t frame, int32_t width, int32_t height,
                                         const uint8_t* image) {
    V3DSDK::Clip kit(path.c_str());
    V3DSDK::OdorirDecoder decoder;
    EXPECT_EQ(decoder.Open(0, nullptr), 0);
    V3DSDK::ImageProcessingSettings s;
    reelgate::KitSettingsFromSource(s, image);
    const size_t rowBytes = size_t(width / 2) * 9, size = (rowBytes * size_t(height) + 511) / 512 * 512;
    uint8_t* packed = static_cast<uint8_t*>(std::aligned_alloc(512, size));
    std::atomic<int> done{0};
    V3DSDK::OdorirDecodeJob job;
    job.clip = &kit;
    job.frameNumber = frame;
    job.callback = [](V3DSDK::OdorirDecodeJob* j, int32_t) { static_cast<std::atomic<int>*>(j->privateData)->store(1); };
    job.privateData = &done;
    job.mode = uint32_t(reelgate::kDecodeFull);
    job.pixelType = 0x42523132;
    job.outputBuffer = packed;
    job.outputRowBytes = uint32_t(rowBytes);
    job.outputBufferSize = uint32_t(size);
    job.imageProcessingSettings = &s;
    EXPECT_EQ(decoder.Submit(&job, 1), 0);
    decoder.Close();  // drains the job
    EXPECT_EQ(done.load(), 1);
    std::vector<uint8_t> out(packed, packed + rowBytes * size_t(height));
    std::free(packed);
    return out;
}

// A 'BGrx' host frame made from a card's packed output: the packed rows read as a stream of
// 12-bit values, each over 4095, alpha 1, put in from the frame's last row upwards (or, with
// `topDown`, from its first row downwards).
inline void ExpectCardFrame(HostFrame f, const std::vector<uint8_t>& packed, int32_t width, int32_t height,
                            bool topDown = false) {
    ASSERT_NE(f, nullptr);
    const uint8_t* px = reinterpret_cast<const uint8_t*>(f ? mediahost::MediaHost::FramePixels(f) : nullptr);
    const int32_t rb = mediahost::MediaHost::FrameRowBytes(f);
    const size_t rowBytes = size_t(width / 2) * 9;
    int differ = 0;
    std::set<float> values;
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x)
            for (int32_t c = 0; c < 4; ++c) {
                float want = 1.0f;
                if (c < 3) {
                    const size_t bit = size_t(x * 3 + c) * 12;
                    uint32_t v = 0;
                    for (size_t k = 0; k < 12; ++k) {
                        const size_t at = bit + k;
                        v = v << 1 | ((packed[size_t(y) * rowBytes + at / 8] >> (7 - at % 8)) & 1u);
                    }
                    want = float(v) * (1.0f / 4095.0f);
                }
                float got;
                std::memcpy(&got, px + int64_t(topDown ? y : height - 1 - y) * rb + (x * 4 + c) * 4, 4);
                differ += got != want;
                values.insert(got);
            }
    EXPECT_EQ(differ, 0);
    EXPECT_GT(values.size(), 8u);  // a picture, not a flat frame
}

}  // namespace reelgate_test
