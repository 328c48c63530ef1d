// Rewrites the packet headers of the camera's compact (major-4) frames into standard JPEG 2000
// packet headers for the card decoder.
//
// The camera starts a code-block's Lblock at 4 instead of 3, so at a code-block's first
// inclusion its run of Lblock-raising 1 bits is one bit shorter than the standard asks. The
// rewrite copies each packet header bit by bit and inserts that missing 1 bit; the packet body
// is copied unchanged by the caller. Every read stops at the end of the bytes it was given and
// every write at the end of the room it was given: a header that runs past either fails.
#pragma once

#include <cstdint>
#include <vector>

namespace V3DSDK {

// Reads the bits of a packet header: 8 bits per byte, 7 after a 0xFF byte (whose follower's
// top bit is a stuffed 0).
class HeaderBitReader {
public:
    HeaderBitReader(const uint8_t* data, uint32_t size) : data_(data), size_(size) {}
    // False at the end of the bytes.
    bool Read(uint32_t& bit);
    // Reads n bits (at most 32), most significant first.
    bool ReadBits(uint32_t n, uint32_t& value);
    // Ends the header at a byte boundary: a final 0xFF takes its stuffing byte with it.
    bool Finish();
    uint32_t Consumed() const { return consumed_; }

private:
    const uint8_t* data_;
    uint32_t size_;
    uint32_t consumed_ = 0;
    uint8_t byte_ = 0;
    uint32_t bits_ = 0;
};

// Writes header bits from the most significant end; after a stored 0xFF the next byte takes
// only 7 bits (its top bit stays 0).
class HeaderBitWriter {
public:
    HeaderBitWriter(uint8_t* data, uint32_t capacity) : data_(data), capacity_(capacity) {}
    // False when the room is used up.
    bool Put(uint32_t bit);
    // Stores a partly filled byte, or the stuffing byte that must follow a stored 0xFF.
    bool Finish();
    uint32_t Produced() const { return produced_; }

private:
    bool Store();

    uint8_t* data_;
    uint32_t capacity_;
    uint32_t produced_ = 0;
    uint8_t byte_ = 0;
    uint32_t free_ = 8;
    uint32_t width_ = 8;  // bits the current byte takes
};

struct PacketRewrite {
    uint32_t bytesRead = 0;
    uint32_t bytesWritten = 0;
    uint32_t bodyLength = 0;
};

class PacketRewriter {
public:
    // The largest tile side on the component plane: one precinct of 2^15 samples must cover
    // every resolution.
    static constexpr uint32_t kMaxTileSide = 1u << 15;
    static constexpr uint32_t kCodeBlockWidthExponent = 7;   // 128 samples
    static constexpr uint32_t kCodeBlockHeightExponent = 5;  // 32 samples

    // The code-block grids, tag trees and Lblock values of one tile of the component plane for
    // resolutions 0 to levels; false (and no geometry) for a tile larger than kMaxTileSide.
    bool BuildTileGeometry(uint32_t width, uint32_t height, uint32_t x0, uint32_t y0,
                           uint32_t levels);
    void FreeTileGeometry();

    // Rewrites the header of one packet of resolution r and layer l from `source` (size bytes
    // up to the tile-part's end) into `destination` (capacity bytes of room). Layer 0 resets
    // the resolution's tag trees and Lblock values. False for a header that runs past either
    // end, for a resolution the geometry lacks, and for a code-block length that cannot be
    // represented.
    bool RewritePacket(uint32_t resolution, uint32_t layer, const uint8_t* source, uint32_t size,
                       uint8_t* destination, uint32_t capacity, PacketRewrite& result);

    // The geometry, for tests: bands of a resolution and a band's code-block grid.
    uint32_t BandCount(uint32_t resolution) const;
    bool BandGrid(uint32_t resolution, uint32_t band, uint32_t& columns, uint32_t& rows) const;

private:
    // A quad tree over a band's code-block grid (the leaves first, then each coarser level).
    struct TagTree {
        struct Node {
            int32_t parent = -1;
            uint32_t value = 0;
            uint32_t low = 0;
        };
        std::vector<Node> nodes;
        void Build(uint32_t columns, uint32_t rows);
        void Reset();
        // Decodes leaf against the threshold, copying every bit read; sets `below` when the
        // leaf's value is below the threshold.
        bool Decode(uint32_t leaf, uint32_t threshold, HeaderBitReader& in, HeaderBitWriter& out,
                    bool& below);
    };
    struct Band {
        uint32_t columns = 0, rows = 0;
        TagTree inclusion, zeroPlanes;
        std::vector<uint32_t> lblock;
        std::vector<uint8_t> included;
    };
    std::vector<std::vector<Band>> resolutions_;
};

}  // namespace V3DSDK
