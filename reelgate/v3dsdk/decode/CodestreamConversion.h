// Turns a frame's compressed picture into what a JPEG 2000 decoder takes.
//
// Major 3 frames carry their code-stream in a "jp2c" box among other boxes. Major 4 frames
// carry a scrambled 189-byte header and headerless tile-parts: the main header and the
// tile-part headers are rebuilt around the stored packets (on the card path the packet headers
// are also rewritten to the standard Lblock convention). Major 5 frames hold vertical strips of
// four headerless component streams: the result is a strip directory followed by one complete
// code-stream per strip.
//
// Every offset, size and length taken from a frame is checked against the bytes the frame
// holds, and every write against the room of the output, before it is used: a frame that fails
// a check fails the conversion, with the output length 0.
#pragma once

#include <cstdint>

#include "reelgate/v3dsdk/container/AtomRecords.h"
#include "reelgate/v3dsdk/container/MetadataVisitors.h"

namespace V3DSDK {

// The start key of the compact header's scrambling, fixed by the camera's recording format.
inline constexpr uint8_t kCompactHeaderKey = 0x6B;
inline constexpr uint32_t kCompactHeaderSize = 189;

// The fixed Part 2 arbitrary-transformation-kernel segment: the 5/3 kernel applied
// irreversibly (kernel index 2, two lifting steps with -0.5 and 0.25).
inline constexpr uint8_t kAtkSegment[21] = {0xFF, 0x79, 0x00, 0x13, 0x4A, 0x02, 0x3F,
                                            0x80, 0x00, 0x00, 0x02, 0x01, 0x3E, 0x80,
                                            0x00, 0x00, 0x01, 0xBF, 0x00, 0x00, 0x00};

// Recovers the compact header from its stored, scrambled form.
void DescrambleCompactHeader(const uint8_t* stored, uint8_t header[kCompactHeaderSize]);

// The three conversions. On success the record's output (a buffer the record is given, or one
// created and kept by the record) holds the result from its start and outputLength its size.
bool ConvertBoxedFrame(FrameRecord& frame, FrameVisitor& visitor);
bool ConvertCompactFrame(FrameRecord& frame, FrameVisitor& visitor);
bool ConvertStripFrame(FrameRecord& frame, FrameVisitor& visitor);

// SOT for a tile-part of `length` bytes, a comment segment that fills `padding` bytes when the
// padding is at least 5, then SOD. Writes 14 bytes (padding + 14 with the comment) and returns
// `length`. The caller guarantees the room.
uint32_t WriteTilePartHeader(uint8_t* position, uint16_t tile, uint8_t part, uint32_t padding,
                             uint32_t length);
// The byte, then the value as a big-endian uint32; returns 5.
uint32_t WriteTaggedWord(uint8_t* position, uint8_t byte, uint32_t value);

// One strip of a strip frame, as stored (corrected and, for half resolution, halved).
struct StripRecord {
    uint16_t x = 0, width = 0;
    uint8_t top = 0, bottom = 0, left = 0, right = 0;
    struct Component {
        uint32_t offset = 0;   // from the start of the strip data
        uint32_t words[9] = {};  // words[0]: data size; words[6]: the finest resolution's part
    } components[4];
};

// Appends strip j's code-stream (main header and its four tile-parts) to `destination`.
// `stripData` holds `stripDataSize` bytes; `quantisation` the 88 step-size words. Returns the
// bytes written: 129 + 7 × levels + the tile-part lengths; 0 when a component lies outside the
// strip data, is too small for its tile-part header, or the room is too small.
uint32_t BuildStripCodestream(const uint8_t* stripData, uint32_t stripDataSize,
                              uint8_t* destination, uint32_t capacity, const StripRecord* strips,
                              uint32_t j, uint32_t pictureHeight, const uint16_t* quantisation,
                              uint32_t levels, uint32_t layers, bool guard);

}  // namespace V3DSDK
