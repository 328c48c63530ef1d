// Feeds arbitrary bytes to the three code-stream conversions in every mode, through the frame
// visit, with and without a given output buffer, a clip header record and a metadata blob.
//
// Input: byte 0 picks the major version (3, 4 or 5: value mod 3), the mode (bits 2-3, mod 3),
// the minor version (bit 4), a given output buffer (bit 5) and a metadata blob with a record
// (bit 6); bytes 1-2 and 3-4 are the picture width and height (big-endian); the rest is the
// compressed picture.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "reelgate/v3dsdk/container/AtomRecords.h"
#include "reelgate/v3dsdk/container/MetadataVisitors.h"
#include "reelgate/v3dsdk/metadata/MetadataStore.h"

using namespace V3DSDK;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 5 || size > (8u << 20)) return 0;
    const uint8_t control = data[0];
    std::vector<uint8_t> picture(data + 5, data + size);
    ByteBuffer input(picture.data(), static_cast<uint32_t>(picture.size()));
    FrameRecord frame;
    frame.major = static_cast<uint8_t>(3 + control % 3);
    frame.minor = (control >> 4) & 1;
    frame.width = LoadU16(data + 1);
    frame.height = LoadU16(data + 3);
    frame.input = &input;
    // Room for what every conversion may need, as the clip's own output buffer has.
    ByteBuffer given(static_cast<uint32_t>(picture.size() + 4096));
    if ((control >> 5) & 1) frame.output = &given;
    ClipHeaderRecord record;
    MetadataStore store;
    uint8_t tags[] = {0x00, 0x08, 0x10, 0x19, 'C', 'A', 'M', 0};
    ByteBuffer tagBuffer(tags, sizeof tags);
    const bool withRecord = (control >> 6) & 1;
    if (withRecord) frame.blob = MetadataBlob::FromBuffer(tagBuffer, sizeof tags);
    FrameVisitor visitor(withRecord ? &record : nullptr, withRecord ? &store : nullptr);
    visitor.SetMode(((control >> 2) & 3) % 3);
    try {
        if (frame.Accept(visitor) && frame.output) {
            // Touch every byte reported as written.
            volatile uint8_t sink = 0;
            for (uint32_t i = 0; i < frame.outputLength; ++i) sink = static_cast<uint8_t>(sink ^ frame.output->Data()[i]);
            (void)sink;
        }
    } catch (const BufferOverrun&) {
        // The tag block parser's report of a short tag; the clip loader catches it.
    }
    frame.input = nullptr;
    return 0;
}
