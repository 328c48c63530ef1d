// The metadata tag block of a frame: a run of tag records (uint16 size, uint16 tag word,
// payload; big-endian) in which the camera states its as-shot settings, identifiers,
// timecodes, frame guides and recording parameters. Parsing it fills a clip header record and
// a metadata store, then derives sensor, colour version, ISO, gains, aspect ratios and guides.
#pragma once

#include <openssl/evp.h>

#include <cstdint>

#include "reelgate/v3dsdk/container/ClipHeaderRecord.h"
#include "reelgate/v3dsdk/io/ByteBuffer.h"
#include "reelgate/v3dsdk/io/RecordCursor.h"
#include "reelgate/v3dsdk/metadata/MetadataStore.h"

namespace V3DSDK {

// Parses every tag record the cursor yields, then the derived values. `store` may be null (the
// record is still filled). Returns 0; a payload too short for its tag throws BufferOverrun,
// which the caller turns into a failed load.
int ParseMetadataBlock(ClipHeaderRecord& record, MetadataStore* store, RecordCursor& cursor,
                       uint16_t version);

// Feeds one tag's canonical bytes (values as read, little-endian) into the identifier digest.
// Nothing without a context, a payload or a non-zero tag number; a payload too short for the
// tag's values feeds nothing.
void HashTagValue(EVP_MD_CTX* digest, uint32_t tag, ByteBuffer* payload);

// The guide rectangle (x, y, width, height) of the four numbers of a guide tag: aspect,
// horizontal position, vertical position and height fraction, on the clip's sensor framing.
void GuideRect(const ClipHeaderRecord& record, float a, float b, float c, float d,
               uint16_t out[4]);

// Copies min(payload bytes left, cap − 1) bytes and a NUL; returns the bytes copied.
uint32_t ReadText(ByteBuffer& payload, char* destination, uint32_t cap);

}  // namespace V3DSDK
