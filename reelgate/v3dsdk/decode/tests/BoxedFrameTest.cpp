// Boxed (major-3) frames: the "jp2c" box's code-stream comes out whole and decodes in OpenJPEG
// to the encoded pixels.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "reelgate/v3dsdk/container/AtomKinds.h"
#include "reelgate/v3dsdk/container/MetadataVisitors.h"
#include "reelgate/v3dsdk/decode/tests/FramePictures.h"
#include "reelgate/v3dsdk/decode/tests/OpenJpeg.h"
#include "reelgate/v3dsdk/metadata/tests/TagBlock.h"

using namespace V3DSDK;
using namespace reelgate_test;

namespace {

void PutBox(std::vector<uint8_t>& out, const char* code, const std::vector<uint8_t>& payload) {
    uint8_t h[8];
    StoreU32(h, static_cast<uint32_t>(payload.size() + 8));
    std::memcpy(h + 4, code, 4);
    out.insert(out.end(), h, h + 8);
    out.insert(out.end(), payload.begin(), payload.end());
}

// The "free" box makes the reader step over a box before it finds anything useful, and the
// metadata box carries its 16-byte identifier ahead of the tags. The code-stream comes last, so
// bytes cut from the end of the result come off its payload.
std::vector<uint8_t> Boxes(const std::vector<uint8_t>& stream, const std::vector<uint8_t>& tags) {
    std::vector<uint8_t> f;
    PutBox(f, "free", std::vector<uint8_t>(20, 0));
    std::vector<uint8_t> uuid(Atoms::kMetadataUuid, Atoms::kMetadataUuid + 16);
    uuid.insert(uuid.end(), tags.begin(), tags.end());
    PutBox(f, "uuid", uuid);
    PutBox(f, "jp2c", stream);
    return f;
}

}  // namespace

TEST(BoxedFrame, TheCodeStreamDecodesToTheEncodedPixels) {
    const Planes planes = TestPlanes(80, 50, 3);
    EncodeOptions o;
    // Reversible coding is what allows the exact pixel comparison below.
    o.irreversible = false;
    o.levels = 3;
    const std::vector<uint8_t> stream = EncodeJ2k(planes, o);
    const std::vector<uint8_t> tags = TagBlock().Text(25, "B").Text(2, "padding text").Bytes();
    for (int mode : {0, 1}) {
        // A new record and store for each mode, so the camera_id found below can't be left over
        // from the previous pass.
        ClipHeaderRecord record;
        MetadataStore store;
        const ConvertedPicture out =
            ConvertPicture(3, Boxes(stream, tags), 0, 0, mode, 0, &record, &store);
        ASSERT_TRUE(out.ok);
        EXPECT_EQ(out.bytes, stream);
        // The reported size is twice that of the encoded planes: 80 × 50 becomes 160 × 100.
        EXPECT_EQ(out.width, 160u);
        EXPECT_EQ(out.height, 100u);
        EXPECT_EQ(store.GetString("camera_id"), "B");
        Planes got;
        ASSERT_TRUE(DecodeJ2k(out.bytes.data(), out.bytes.size(), got));
        EXPECT_TRUE(got.components == planes.components);
    }
    EXPECT_FALSE(ConvertPicture(3, Boxes(stream, tags), 0, 0, 2).ok);
}

TEST(BoxedFrame, BoxesWithoutAUsableCodeStreamFail) {
    // 165 bytes is the shortest stream this test expects to pass; the same bytes less one must
    // fail. Beyond the first four bytes it is all zeros, so conversion succeeds without a
    // decodable picture.
    std::vector<uint8_t> stream(165, 0);
    stream[0] = 0xFF, stream[1] = 0x4F, stream[2] = 0xFF, stream[3] = 0x51;
    EXPECT_TRUE(ConvertPicture(3, Boxes(stream, {}), 0, 0, 0).ok);
    std::vector<uint8_t> wrong = stream;
    wrong[3] = 0x52;  // large enough, but not SOC and SIZ
    EXPECT_FALSE(ConvertPicture(3, Boxes(wrong, {}), 0, 0, 0).ok);
    std::vector<uint8_t> shorter(stream.begin(), stream.end() - 1);
    EXPECT_FALSE(ConvertPicture(3, Boxes(shorter, {}), 0, 0, 0).ok);
    std::vector<uint8_t> none;
    // With 200 bytes the payload is above that minimum, so it is the missing "jp2c" box that makes
    // this fail.
    PutBox(none, "free", std::vector<uint8_t>(200, 0));
    EXPECT_FALSE(ConvertPicture(3, none, 0, 0, 0).ok);
    EXPECT_FALSE(ConvertPicture(3, {}, 0, 0, 0).ok);
    // A box that claims more than the frame holds ends at the frame's end.
    std::vector<uint8_t> cut = Boxes(stream, {});
    // Leaves 155 of the 165 payload bytes, while the box header still claims them all.
    cut.resize(cut.size() - 10);
    EXPECT_FALSE(ConvertPicture(3, cut, 0, 0, 0).ok);

    // A given output smaller than the payload.
    std::vector<uint8_t> picture = Boxes(stream, {});
    ByteBuffer input(picture.data(), static_cast<uint32_t>(picture.size()));
    // One byte short of the 165-byte stream, so the visit must fail and report no output.
    ByteBuffer small(164);
    FrameRecord f;
    f.major = 3;
    f.input = &input;
    f.output = &small;
    FrameVisitor visitor(nullptr, nullptr);
    EXPECT_FALSE(f.Accept(visitor));
    EXPECT_EQ(f.outputLength, 0u);
}
