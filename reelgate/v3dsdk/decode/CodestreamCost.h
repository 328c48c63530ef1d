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
#include <vector>

#include "reelgate/v3dsdk/decode/JpegEngine.h"

namespace V3DSDK {

// Bytes either engine (OpenJPEG, or the engine's own decoder for the streams OpenJPEG cannot
// take) keeps at most, as measured on both: per code-block, per precinct of one subband, per
// packet. OpenJPEG keeps about these for code-blocks and two thirds of them for precincts; the
// engine's own decoder less.
inline constexpr uint64_t kCodeBlockRecordBytes = 400;
inline constexpr uint64_t kPrecinctRecordBytes = 400;
inline constexpr uint64_t kPacketRecordBytes = 24;

// The largest such figure in bytes over the tiles of the stream whose SIZ segment `layout`
// describes, by the coding styles (COD, COC) of its main header and of its tiles' first
// tile-part headers, each component's taken in the standard's order whatever the order of the
// segments in a header: a tile's COC, the tile's COD, the main header's COC, its COD. The
// headers are read by the standard's marker syntax: markers that stand alone (SOC, SOD, EOC,
// EPH, 0xFF30-0xFF3F) take no length, every other marker segment is passed over by its length.
// False when the styles cannot be judged: a header cannot be read so, or, for a stream OpenJPEG
// decodes, OpenJPEG would read it otherwise (it passes over the main-header markers it does not
// know two bytes at a time, and takes a length after every tile-part header marker); the main
// header holds no COD, a style cannot be read, a header holds two CODs or two COCs of one
// component, or a tile-part other than a tile's first holds one; more tiles than the standard
// allows; a tile-part shorter than its SOT segment and SOD (the standard allows none of these).
// Tile-parts whose SOT segments the walk cannot follow end it: the engines fail there too.
bool TileBookkeepingBytes(const uint8_t* data, size_t size, const CodestreamLayout& layout, uint64_t& bytes);

// What one frame's code-stream may make the engine keep for a tile: 64 bytes a sample of the
// stream, and 1 MiB whatever the size (the few records of small frames). An ordinary frame
// costs a decode server some 24 bytes a sample at full size (206 MB for 4096 x 2160, 8 bits a
// channel), OpenJPEG's own decode of it some 5; every stream OpenJPEG decodes within twice an
// ordinary frame's cost stays within the budget (precincts of 8 x 8 samples: 52 bytes a sample
// by the figures above; code-blocks of 4 x 4: 25), and what stays within it costs a server at
// most some 3.7 times an ordinary frame. Camera frames need under half a byte a sample.
uint64_t TileBookkeepingBudget(const CodestreamLayout& layout);

// OpenJPEG takes the coding style it reads last: a COD behind a COC of the same header would
// override the COC. When a header (the main header or a tile-part's) holds a COC ahead of its
// COD, `ordered` receives the stream with each such COD moved in front of the header's first
// COC, which means the same by the standard and makes OpenJPEG take the style the standard
// gives (the one the budget judges); true then. False, with `ordered` empty, for a stream whose
// styles already stand so, or whose headers cannot be walked.
bool CodingStylesInStandardOrder(const uint8_t* data, size_t size, std::vector<uint8_t>& ordered);

}  // namespace V3DSDK
