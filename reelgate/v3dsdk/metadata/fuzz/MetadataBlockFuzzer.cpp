// Feeds arbitrary bytes to the metadata tag block parser at each format generation. The
// first two bytes choose the version and the header values; the rest is the tag block.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "reelgate/v3dsdk/io/ByteSource.h"
#include "reelgate/v3dsdk/metadata/MetadataBlock.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    static const uint16_t kVersions[] = {0x300, 0x400, 0x500, 0x501};
    static const uint32_t kWidths[] = {4096, 3840, 4480, 2816, 5120, 0, 1, 65535};
    V3DSDK::ClipHeaderRecord record;
    record.version = kVersions[data[0] & 3];
    record.cameraType = (data[0] & 4) ? 0x5231 : (data[0] >> 3) & 7;
    record.width = kWidths[data[1] & 7];
    record.height = (data[1] & 8) ? 2160 : 1;
    record.frameRate = static_cast<float>(data[1] >> 4) * 7.0f;
    std::vector<uint8_t> block(data + 2, data + size);
    V3DSDK::ByteBuffer buffer(block.data(), static_cast<uint32_t>(block.size()));
    V3DSDK::ByteSource source;
    source.Attach(buffer);
    V3DSDK::TagCursor cursor(source);
    V3DSDK::MetadataStore store;
    try {
        V3DSDK::ParseMetadataBlock(record, &store, cursor, record.version);
    } catch (const V3DSDK::BufferOverrun&) {
    }
    for (uint32_t i = 0; i < store.Count(); ++i) (void)store.StringAt(i);
    return 0;
}
