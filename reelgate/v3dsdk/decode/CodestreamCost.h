// What a code-stream's coding parameters make the JPEG 2000 engine keep while it decodes a tile,
// besides the tile's samples: a record for every code-block and for every precinct of every
// subband, and an entry for every packet. Their number follows the code-block and precinct
// sizes, the wavelet levels and the quality layers against the tile's size, all of which a
// header states in a few bytes: a frame that declares precincts of 2 x 2 samples asks for
// a record per sample (gigabytes for a 4K frame) before a single code-block is read. The
// figure is read from the marker segments alone, so a frame is judged before the engine
// allocates for it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "reelgate/v3dsdk/decode/JpegEngine.h"

namespace V3DSDK {

// Bytes either engine (OpenJPEG, or the engine's own decoder for the streams OpenJPEG cannot
// take) keeps at most, as measured on both: per code-block, per precinct of one subband, per
// packet.
inline constexpr uint64_t kCodeBlockRecordBytes = 400;
inline constexpr uint64_t kPrecinctRecordBytes = 400;
inline constexpr uint64_t kPacketRecordBytes = 24;

// The largest such figure in bytes over the tiles of the stream whose SIZ segment `layout`
// describes, by the coding styles (COD, COC) of its main header and of its tile-part headers.
// False when the main header holds no coding style that can be read: both engines refuse
// such a stream. Tile-parts the walk cannot follow end it: the engines fail there too.
bool TileBookkeepingBytes(const uint8_t* data, size_t size, const CodestreamLayout& layout, uint64_t& bytes);

// What one frame's code-stream may make the engine keep for a tile: a few times the stream's
// own samples, which the engine holds as 32-bit values (16 bytes a sample), and 1 MiB whatever
// the size (the few records of small frames). Camera frames need a small part of it (64 x 64
// or 64 x 16 code-blocks, precincts of 256 samples or whole resolutions, a few layers).
uint64_t TileBookkeepingBudget(const CodestreamLayout& layout);

}  // namespace V3DSDK
