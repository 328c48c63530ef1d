/*
 * Copies packet headers bit by bit while decoding them, because the place of each inserted bit is
 * known only once the header before it has been decoded. RewritePacket drives a HeaderBitReader
 * and a HeaderBitWriter together; each applies its own 0xFF stuffing, since an inserted bit shifts
 * the later byte boundaries. BuildTileGeometry must come first, and the layers of a resolution
 * must then follow in order from 0, as the tag trees, inclusion flags and Lblock values carry over
 * between packets.
 */
#include "reelgate/v3dsdk/decode/PacketRewriter.h"

#include <algorithm>
#include <cstddef>
#include <limits>

#include "reelgate/v3dsdk/decode/GridCells.h"

namespace V3DSDK {

namespace {

// No 32-bit threshold exceeds this, so an undecided node never counts as below one.
constexpr uint32_t kUnknown = std::numeric_limits<uint32_t>::max();

// Code-blocks of a band extent [b0, b1) with blocks of 2^e, anchored at 0.
uint32_t BlockCount(int64_t b0, int64_t b1, uint32_t e) { return static_cast<uint32_t>(GridCells(b0, b1, e)); }

uint32_t FloorLog2(uint32_t v) {
    uint32_t r = 0;
    while (v >>= 1) ++r;
    return r;
}

}  // namespace

bool HeaderBitReader::Read(uint32_t& bit) {
    if (bits_ == 0) {
        if (consumed_ >= size_) return false;
        // Has to be taken before byte_ is replaced, since the previous byte decides; with 7 bits
        // the stuffed top bit is passed over unchecked.
        const bool afterFF = consumed_ > 0 && byte_ == 0xFF;
        byte_ = data_[consumed_++];
        bits_ = afterFF ? 7 : 8;
    }
    --bits_;
    bit = (byte_ >> bits_) & 1u;
    return true;
}

bool HeaderBitReader::ReadBits(uint32_t n, uint32_t& value) {
    value = 0;
    for (uint32_t i = 0; i < n; ++i) {
        uint32_t bit;
        if (!Read(bit)) return false;
        value = value << 1 | bit;
    }
    return true;
}

bool HeaderBitReader::Finish() {
    bits_ = 0;
    if (consumed_ > 0 && byte_ == 0xFF) {
        if (consumed_ >= size_) return false;
        byte_ = data_[consumed_++];
    }
    return true;
}

bool HeaderBitWriter::Store() {
    if (produced_ >= capacity_) return false;
    data_[produced_++] = byte_;
    width_ = byte_ == 0xFF ? 7 : 8;
    free_ = width_;
    byte_ = 0;
    return true;
}

// Lack of room shows only when a byte is full: with a capacity of 0 the first seven bits succeed
// and the eighth fails.
bool HeaderBitWriter::Put(uint32_t bit) {
    --free_;
    byte_ = static_cast<uint8_t>(byte_ | (bit & 1u) << free_);
    return free_ > 0 || Store();
}

// One store is enough: a partly filled byte still has a zero low bit, so it cannot be a 0xFF that
// needs a stuffing byte after it.
bool HeaderBitWriter::Finish() {
    // A partly filled byte is stored; with nothing pending after a stored 0xFF, the stuffing
    // byte (all 7 bits 0) is stored instead.
    if (free_ < width_ || width_ == 7) return Store();
    return true;
}

// A 5 × 3 grid gives levels of 15, 6, 2 and 1 nodes, 24 in total. Leaves are in row order, so a
// code-block's number is also its leaf index.
void PacketRewriter::TagTree::Build(uint32_t columns, uint32_t rows) {
    nodes.clear();
    if (columns == 0 || rows == 0) return;
    // Level sizes, leaves first.
    std::vector<std::pair<uint32_t, uint32_t>> levels;
    uint32_t w = columns, h = rows;
    size_t total = 0;
    for (;;) {
        levels.emplace_back(w, h);
        total += size_t{w} * h;
        if (w == 1 && h == 1) break;
        w = (w + 1) / 2;
        h = (h + 1) / 2;
    }
    nodes.resize(total);
    size_t start = 0;
    // In a 5 × 3 grid, leaf (4, 2) is node 14 and gets parent 15 + 1 × 3 + 2 = 20. The root is
    // left out and keeps parent -1, which ends the walk in Decode.
    for (size_t k = 0; k + 1 < levels.size(); ++k) {
        const auto [lw, lh] = levels[k];
        const size_t parentStart = start + size_t{lw} * lh;
        const uint32_t pw = levels[k + 1].first;
        for (uint32_t y = 0; y < lh; ++y)
            for (uint32_t x = 0; x < lw; ++x)
                nodes[start + size_t{y} * lw + x].parent =
                    static_cast<int32_t>(parentStart + size_t{y / 2} * pw + x / 2);
        start = parentStart;
    }
    Reset();
}

void PacketRewriter::TagTree::Reset() {
    for (Node& n : nodes) {
        n.value = kUnknown;
        n.low = 0;
    }
}

// Nodes remember what was learnt, so a later call continues where the last one stopped. For a
// one-node tree holding 2, threshold 1 reads 0 and answers no; threshold 3 then reads 0 and 1 and
// answers yes.
bool PacketRewriter::TagTree::Decode(uint32_t leaf, uint32_t threshold, HeaderBitReader& in,
                                     HeaderBitWriter& out, bool& below) {
    // The path from the root down to the leaf.
    uint32_t path[40];
    uint32_t depth = 0;
    // Tiles are at most 2^15 samples a side and blocks at least 32, so a grid side is at most 1025
    // and the tree 12 levels deep, within the 40 places.
    for (int32_t n = static_cast<int32_t>(leaf); n >= 0 && depth < 40; n = nodes[n].parent)
        path[depth++] = static_cast<uint32_t>(n);
    uint32_t low = 0;
    Node* node = nullptr;
    while (depth > 0) {
        node = &nodes[path[--depth]];
        // A node's value is at least its parent's, so the bound reached above is carried down and
        // no bits are spent on it again.
        if (low > node->low)
            node->low = low;
        else
            low = node->low;
        while (low < threshold && low < node->value) {
            uint32_t bit;
            if (!in.Read(bit) || !out.Put(bit)) return false;
            if (bit)
                node->value = low;
            else
                ++low;
        }
        node->low = low;
    }
    below = node && node->value < threshold;
    return node != nullptr;
}

bool PacketRewriter::BuildTileGeometry(uint32_t width, uint32_t height, uint32_t x0, uint32_t y0,
                                       uint32_t levels) {
    FreeTileGeometry();
    if (width > kMaxTileSide || height > kMaxTileSide || levels > 32) return false;
    const int64_t tx0 = x0, ty0 = y0, tx1 = tx0 + width, ty1 = ty0 + height;
    resolutions_.resize(levels + 1);
    for (uint32_t r = 0; r <= levels; ++r) {
        // Resolution 0 holds the LL band of the last level; the others HL, LH, HH.
        const uint32_t nb = r == 0 ? levels : levels - r + 1;
        const int64_t d = int64_t{1} << nb;
        const int64_t half = nb > 0 ? int64_t{1} << (nb - 1) : 0;
        static const int kOffsets[4][2] = {{0, 0}, {1, 0}, {0, 1}, {1, 1}};
        const int first = r == 0 ? 0 : 1, last = r == 0 ? 0 : 3;
        for (int b = first; b <= last; ++b) {
            // For a tile from 0 to 1001 at nb = 1, offset 0 gives ceil(1001 / 2) = 501 columns of
            // samples and offset 1 gives ceil(1000 / 2) = 500, which together make up the tile.
            const int64_t bx0 = CeilDiv(tx0 - half * kOffsets[b][0], d);
            const int64_t bx1 = CeilDiv(tx1 - half * kOffsets[b][0], d);
            const int64_t by0 = CeilDiv(ty0 - half * kOffsets[b][1], d);
            const int64_t by1 = CeilDiv(ty1 - half * kOffsets[b][1], d);
            Band band;
            band.columns = BlockCount(bx0, bx1, kCodeBlockWidthExponent);
            band.rows = BlockCount(by0, by1, kCodeBlockHeightExponent);
            if (band.columns == 0 || band.rows == 0) band.columns = band.rows = 0;
            band.inclusion.Build(band.columns, band.rows);
            band.zeroPlanes.Build(band.columns, band.rows);
            band.lblock.assign(size_t{band.columns} * band.rows, 4);
            band.included.assign(size_t{band.columns} * band.rows, 0);
            resolutions_[r].push_back(std::move(band));
        }
    }
    return true;
}

void PacketRewriter::FreeTileGeometry() { resolutions_.clear(); }

uint32_t PacketRewriter::BandCount(uint32_t resolution) const {
    return resolution < resolutions_.size() ? static_cast<uint32_t>(resolutions_[resolution].size())
                                            : 0;
}

bool PacketRewriter::BandGrid(uint32_t resolution, uint32_t band, uint32_t& columns,
                              uint32_t& rows) const {
    if (band >= BandCount(resolution)) return false;
    columns = resolutions_[resolution][band].columns;
    rows = resolutions_[resolution][band].rows;
    return true;
}

bool PacketRewriter::RewritePacket(uint32_t resolution, uint32_t layer, const uint8_t* source,
                                   uint32_t size, uint8_t* destination, uint32_t capacity,
                                   PacketRewrite& result) {
    // A failure leaves result zeroed but may leave bytes in the destination and partly advanced
    // trees, so the resolution has to restart from layer 0.
    result = {};
    if (resolution >= resolutions_.size()) return false;
    std::vector<Band>& bands = resolutions_[resolution];
    if (layer == 0) {
        for (Band& b : bands) {
            b.inclusion.Reset();
            b.zeroPlanes.Reset();
            std::fill(b.lblock.begin(), b.lblock.end(), 4u);
            std::fill(b.included.begin(), b.included.end(), uint8_t{0});
        }
    }
    HeaderBitReader in(source, size);
    HeaderBitWriter out(destination, capacity);
    const auto copy = [&](uint32_t& bit) { return in.Read(bit) && out.Put(bit); };

    uint64_t body = 0;
    uint32_t bit;
    if (!copy(bit)) return false;
    if (bit) {
        for (Band& b : bands) {
            const uint32_t count = b.columns * b.rows;
            for (uint32_t cb = 0; cb < count; ++cb) {
                const bool first = !b.included[cb];
                bool in_layer;
                if (first) {
                    // The tree holds the first layer that includes the block, so a value below
                    // layer + 1 means included by now.
                    if (!b.inclusion.Decode(cb, layer + 1, in, out, in_layer)) return false;
                } else {
                    if (!copy(bit)) return false;
                    in_layer = bit != 0;
                }
                if (!in_layer) continue;
                if (first) {
                    // The value itself is not used; the threshold rises until the tree yields it,
                    // so that its bits are copied and the read position stays right.
                    bool known = false;
                    for (uint32_t i = 0; !known; ++i)
                        if (!b.zeroPlanes.Decode(cb, i, in, out, known)) return false;
                }
                // Number of coding passes (the codeword table of the packet header).
                uint32_t passes = 1, v = 0;
                // 0 is one pass, 10 two, 11 plus two bits 3 to 5, five more bits 6 to 36 and seven
                // more 37 to 164; 1101 gives 3 + 1 = 4.
                if (!copy(bit)) return false;
                if (bit) {
                    passes = 2;
                    if (!copy(bit)) return false;
                    if (bit) {
                        for (int i = 0; i < 2; ++i) {
                            if (!copy(bit)) return false;
                            v = v << 1 | bit;
                        }
                        passes = 3 + v;
                        if (v == 3) {
                            v = 0;
                            for (int i = 0; i < 5; ++i) {
                                if (!copy(bit)) return false;
                                v = v << 1 | bit;
                            }
                            passes = 6 + v;
                            if (v == 31) {
                                v = 0;
                                for (int i = 0; i < 7; ++i) {
                                    if (!copy(bit)) return false;
                                    v = v << 1 | bit;
                                }
                                passes = 37 + v;
                            }
                        }
                    }
                }
                // A standard decoder starts Lblock at 3, so this extra 1 raises it to the 4 held
                // here and both then read lengths of the same width.
                if (first) {
                    // The bit the camera leaves out.
                    if (!out.Put(1)) return false;
                    b.included[cb] = 1;
                }
                for (;;) {
                    if (!copy(bit)) return false;
                    if (!bit) break;
                    ++b.lblock[cb];
                }
                // Lblock 4 and 6 passes give 4 + 2 = 6 length bits; more than 32 would not fit
                // length.
                const uint32_t n = b.lblock[cb] + FloorLog2(passes);
                if (n > 32) return false;
                uint32_t length = 0;
                for (uint32_t i = 0; i < n; ++i) {
                    if (!copy(bit)) return false;
                    length = length << 1 | bit;
                }
                body += length;
            }
        }
    }
    if (!in.Finish() || !out.Finish()) return false;
    // The reader never goes past size, so the subtraction cannot wrap. Only header bytes were
    // checked against capacity; room for the body is the caller's to check.
    if (body > size - in.Consumed()) return false;
    result.bytesRead = in.Consumed();
    result.bytesWritten = out.Produced();
    result.bodyLength = static_cast<uint32_t>(body);
    return true;
}

}  // namespace V3DSDK
