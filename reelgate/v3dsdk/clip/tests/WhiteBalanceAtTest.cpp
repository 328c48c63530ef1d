// Clip::WhiteBalanceAt on first-generation clips whose pictures OpenJPEG encodes: the 9 × 9
// window cut at the edges, refusals, and grey pictures of a known Kelvin and tint measured back.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "platform/testsupport/TempDir.h"
#include "reelgate/v3dsdk/clip/Clip.h"
#include "reelgate/v3dsdk/colour/ColourMatrix.h"
#include "reelgate/v3dsdk/colour/WhiteBalance.h"
#include "reelgate/v3dsdk/container/AtomKinds.h"
#include "reelgate/v3dsdk/container/SpannedClipWriter.h"
#include "reelgate/v3dsdk/decode/tests/OpenJpeg.h"
#include "reelgate/v3dsdk/io/ByteBuffer.h"
#include "reelgate/v3dsdk/metadata/tests/TagBlock.h"

using namespace V3DSDK;
using namespace reelgate_test;

namespace {

std::string PathOf(const std::string& name) { return (suite::test::testFolder() / name).string(); }

void PutBox(std::vector<uint8_t>& out, const char* code, const std::vector<uint8_t>& payload) {
    uint8_t h[8];
    StoreU32(h, static_cast<uint32_t>(payload.size() + 8));
    std::memcpy(h + 4, code, 4);
    out.insert(out.end(), h, h + 8);
    out.insert(out.end(), payload.begin(), payload.end());
}

struct Rgb12 {
    int32_t r, g, b;
};

// A one-frame clip of width × height whose camera red, green and blue at component sample
// (x, y) are `at(x, y)` (12-bit), stored as green, half blue and half red differences.
void WriteRgbClip(const std::string& path, uint32_t width, uint32_t height,
                  const std::function<Rgb12(uint32_t, uint32_t)>& at,
                  const std::vector<uint8_t>& tags = {}) {
    Planes p;
    p.width = width / 2, p.height = height / 2;
    p.components.assign(4, std::vector<int32_t>(size_t{p.width} * p.height));
    for (uint32_t y = 0; y < p.height; ++y)
        for (uint32_t x = 0; x < p.width; ++x) {
            const Rgb12 c = at(x, y);
            const size_t i = size_t{y} * p.width + x;
            p.components[0][i] = p.components[3][i] = c.g;
            p.components[1][i] = 2048 + (c.b - c.g) / 2;
            p.components[2][i] = 2048 + (c.r - c.g) / 2;
        }
    EncodeOptions o;
    o.irreversible = false;
    o.levels = 3;
    SpannedClipWriter writer;
    ASSERT_EQ(writer.Begin(path.c_str(), 0x300, width, height, 25, 1, 0), 0);
    std::vector<uint8_t> boxes;
    PutBox(boxes, "free", std::vector<uint8_t>(12, 0));
    if (!tags.empty()) {
        std::vector<uint8_t> uuid(Atoms::kMetadataUuid, Atoms::kMetadataUuid + 16);
        uuid.insert(uuid.end(), tags.begin(), tags.end());
        PutBox(boxes, "uuid", uuid);
    }
    PutBox(boxes, "jp2c", EncodeJ2k(p, o));
    const uint32_t size = static_cast<uint32_t>(20 + boxes.size());
    ByteBuffer atom((size + 4095) / 4096 * 4096 + 4096);
    std::memset(atom.Data(), 0, atom.Size());
    atom.Data()[16] = 3;  // a boxed code-stream
    std::memcpy(atom.Data() + 20, boxes.data(), boxes.size());
    ASSERT_TRUE(writer.WriteFrame(&atom, size));
    writer.End();
}

WhiteBalanceRequest Measure(const std::string& name, float x, float y, int* result = nullptr,
                            int32_t version = 2) {
    Clip clip(PathOf(name).c_str());
    EXPECT_EQ(clip.Status(), Clip::kLoaded);
    WhiteBalanceRequest r;
    r.version = version;
    const int code = clip.WhiteBalanceAt(r, 0, x, y);
    if (result) *result = code;
    else EXPECT_EQ(code, 0);
    return r;
}

}  // namespace

TEST(WhiteBalanceAt, RefusalsCheckTheClipFrameAndPoint) {
    WriteRgbClip(PathOf("WB_001.V3D"), 128, 64, [](uint32_t, uint32_t) { return Rgb12{1800, 2000, 1600}; });
    Clip clip(PathOf("WB_001.V3D").c_str()), closed;
    WhiteBalanceRequest r;
    EXPECT_EQ(closed.WhiteBalanceAt(r, 0, 0.5f, 0.5f), 9);
    EXPECT_EQ(clip.WhiteBalanceAt(r, 1, 0.5f, 0.5f), 3);
    for (float bad : {-0.01f, 1.01f, NAN}) {
        EXPECT_EQ(clip.WhiteBalanceAt(r, 0, bad, 0.5f), 3);
        EXPECT_EQ(clip.WhiteBalanceAt(r, 0, 0.5f, bad), 3);
    }
    EXPECT_EQ(clip.WhiteBalanceAt(r, 0, 1.0f, 1.0f), 0);
}

// The quarter-size picture of a 256 × 128 clip is 64 × 32; quarter pixel (X, Y) comes from the
// component samples 2X..2X+1, 2Y..2Y+1. At x = y = 0 the window is 5 × 5 quarter pixels.
TEST(WhiteBalanceAt, TheCornerWindowIsFiveByFive) {
    const Rgb12 warm{2600, 2000, 1200}, cool{1300, 2000, 2700};
    auto corner = [&](uint32_t size) {
        return [=](uint32_t x, uint32_t y) { return x < 2 * size && y < 2 * size ? warm : cool; };
    };
    WriteRgbClip(PathOf("WARM_001.V3D"), 256, 128, [&](uint32_t, uint32_t) { return warm; });
    WriteRgbClip(PathOf("C5_001.V3D"), 256, 128, corner(7));
    WriteRgbClip(PathOf("C4_001.V3D"), 256, 128, corner(4));
    const WhiteBalanceRequest flat = Measure("WARM_001.V3D", 0, 0);
    const WhiteBalanceRequest five = Measure("C5_001.V3D", 0, 0);  // warm reaches past the window
    const WhiteBalanceRequest four = Measure("C4_001.V3D", 0, 0);
    EXPECT_EQ(five.kelvin, flat.kelvin);
    EXPECT_EQ(five.tint, flat.tint);
    EXPECT_NE(four.kelvin, flat.kelvin);  // a 4 × 4 corner leaves cool pixels in the window
    // The opposite corner sees only the cool colour.
    const WhiteBalanceRequest far = Measure("C5_001.V3D", 1, 1);
    EXPECT_GT(far.kelvin, flat.kelvin);
}

// A grey lit by a light of `kelvin` and `tint` as the sensor records it, decoded by the kit's
// linear camera-RGB decode and measured back, in both pipelines (settings versions 2 and 1) and
// on clips whose black offset (tag 23) is the usual 50 or another. The sensor's linear levels of
// a neutral are the camera RGB that the calibration maps to the light's white, divided by the
// calibration's gains (the inverse of what the measurement computes): the interpolated
// calibration in the newer pipeline, the default matrix and gains in the older one. The clip's
// codes are what the decode curve squares (linear = (code / 4096)² × 65535) and sit on the black
// offset (× 16 in the linear domain).
TEST(WhiteBalanceAt, AGreyClipGivesBackItsKelvinAndTint) {
    struct Case {
        int32_t version;
        float kelvin, tint;
        uint8_t black;
    };
    const Case cases[] = {{2, 3200, 0, 50},  {2, 4300, 0, 50},   {2, 5600, 0, 50},
                          {2, 7500, 0, 50},  {2, 5600, 10, 50},  {2, 3200, -10, 50},
                          {2, 5600, 0, 100}, {2, 3200, 0, 20},   {2, 7500, 5, 200},
                          {1, 4300, 0, 50},  {1, 6500, -5, 100}, {1, 3200, 0, 20}};
    int i = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE("version " + std::to_string(c.version) + ", " + std::to_string(c.kelvin) +
                     " K, tint " + std::to_string(c.tint) + ", black " + std::to_string(c.black));
        const int32_t pipeline = c.version == 2 ? 3 : 2;
        Matrix3 toXyz, toCamera, balance;
        Vector3 gains, white, camera;
        if (pipeline == 3) {
            ASSERT_TRUE(CalibrationFor(0, 3, c.kelvin, 0, toXyz, gains));
        } else {
            CameraToXYZ(toXyz, 0, pipeline, 0, 0);
            DefaultWhiteBalance(balance, 4337, 0, pipeline, 0, 0);
            gains = Vector3{balance.m[0], balance.m[4], balance.m[8]};
        }
        ASSERT_TRUE(Invert(toCamera, toXyz));
        KelvinTintToXYZ(white, c.kelvin, c.tint);
        Transform(camera, white, toCamera);
        const double level[3] = {camera.x / gains.x, camera.y / gains.y, camera.z / gains.z};
        const double top = std::max({level[0], level[1], level[2]});
        auto code = [&](int k) {
            const double linear = c.black * 16.0 + 20000.0 * level[k] / top;
            return static_cast<int32_t>(std::lround(4096.0 * std::sqrt(linear / 65535.0)));
        };
        const Rgb12 grey{code(0), code(1), code(2)};
        const std::string name = "GREY" + std::to_string(i++) + "_001.V3D";
        // Tag 23 and a tag the parser passes over (the box needs a few bytes more).
        WriteRgbClip(PathOf(name), 128, 64, [&](uint32_t, uint32_t) { return grey; },
                     TagBlock().Raw(23, {0, c.black}).Raw(200, std::vector<uint8_t>(8, 0)).Bytes());
        for (float at : {0.0f, 0.5f, 1.0f}) {
            const WhiteBalanceRequest r = Measure(name, at, 1.0f - at, nullptr, c.version);
            // Within 0.5 % of the Kelvin and 0.25 of the tint: the codes are whole numbers, and
            // the measurement interpolates the calibration a little differently from the decode.
            EXPECT_NEAR(r.kelvin, c.kelvin, 0.005f * c.kelvin);
            EXPECT_NEAR(r.tint, c.tint, 0.25f);
        }
    }
}
