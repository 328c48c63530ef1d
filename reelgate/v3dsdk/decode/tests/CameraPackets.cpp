/*
 * Rewrites JPEG 2000 packets so that their length fields follow the camera's Lblock, which starts
 * at 4, and not the standard's, which starts at 3. The constructor works out the code-block grid
 * and tag trees of each band; Packet then reads a header bit by bit, repeats its decisions in a
 * new header, codes the lengths again and copies the body as it is. Trees, Lblock values and
 * inclusion flags carry over between layers, so the packets of a resolution must come in layer
 * order, beginning with layer 0, which resets them.
 */
#include "reelgate/v3dsdk/decode/tests/CameraPackets.h"

#include <cmath>
#include <stdexcept>

#include "reelgate/v3dsdk/decode/GridCells.h"

namespace reelgate_test {

namespace {

// The largest value, so an undecided node compares above any bound in Decode and is never taken as
// below the threshold.
constexpr uint32_t kUnknown = 0xFFFFFFFF;

// Reads bits from the top of each byte down. After a 0xFF byte the next one holds only 7 bits,
// because its top bit is stuffing.
struct Bits {
    const uint8_t* data;
    size_t size;
    size_t pos = 0;
    int left = 0;
    uint8_t byte = 0;

    uint32_t Get() {
        if (left == 0) {
            if (pos >= size) throw std::runtime_error("packet header runs out");
            // Has to be worked out before the next line overwrites the previous byte.
            const bool stuffed = pos > 0 && byte == 0xFF;
            byte = data[pos++];
            left = stuffed ? 7 : 8;
        }
        --left;
        return (byte >> left) & 1;
    }
    uint32_t Get(int n) {
        uint32_t v = 0;
        for (int i = 0; i < n; ++i) v = v << 1 | Get();
        return v;
    }
    void End() {
        // A header whose last byte is 0xFF is followed by one stuffed byte, which must be skipped
        // for pos to point at the body.
        if (pos > 0 && byte == 0xFF) ++pos;
    }
};

// The writing counterpart of Bits, with the same stuffing: after 0xFF has gone out, room is 7 and
// the first bit lands in bit 6, leaving the top bit zero.
struct Sink {
    std::vector<uint8_t> bytes;
    uint8_t byte = 0;
    int used = 0, room = 8;

    void Put(uint32_t b) {
        byte = static_cast<uint8_t>(byte | b << (room - 1 - used));
        if (++used == room) Flush();
    }
    void Put(uint32_t v, int n) {
        for (int i = n - 1; i >= 0; --i) Put((v >> i) & 1);
    }
    void Flush() {
        bytes.push_back(byte);
        room = byte == 0xFF ? 7 : 8;
        byte = 0;
        used = 0;
    }
    void End() {
        // Pads a partly filled byte with zeros, and adds a zero byte after a final 0xFF, the one
        // Bits::End skips.
        if (used > 0 || room == 7) Flush();
    }
};

using V3DSDK::CeilDiv;
using V3DSDK::FloorDiv;

// Decodes one leaf of a tag tree against a threshold, passing every bit read on to `out`.
bool Decode(std::vector<uint32_t>& width, std::vector<std::vector<uint32_t>>& value,
            std::vector<std::vector<uint32_t>>& low, uint32_t x, uint32_t y, uint32_t threshold,
            Bits& in, Sink& out) {
    const size_t levels = width.size();
    uint32_t carried = 0;
    uint32_t v = kUnknown;
    // Runs from the root down to the leaf. Level k halves the coordinates k times, so leaf (5, 2)
    // lies under node (2, 1) at level 1.
    for (size_t k = levels; k-- > 0;) {
        const uint32_t i = (y >> k) * width[k] + (x >> k);
        uint32_t& l = low[k][i];
        uint32_t& val = value[k][i];
        // A child's value is never below its parent's, so the parent's bound is where the child
        // starts.
        if (carried > l) l = carried;
        carried = l;
        while (carried < threshold && carried < val) {
            const uint32_t b = in.Get();
            out.Put(b);
            if (b)
                val = carried;
            else
                ++carried;
        }
        // Keeping the bound lets a later call with a higher threshold go on from here without
        // reading the same bits again.
        l = carried;
        v = val;
    }
    return v < threshold;
}

}  // namespace

CameraPackets::CameraPackets(uint32_t width, uint32_t height, uint32_t x0, uint32_t y0,
                             uint32_t levels) {
    // Signed 64-bit, because the band offsets subtracted below can take a coordinate under zero.
    const int64_t tx0 = x0, ty0 = y0, tx1 = tx0 + width, ty1 = ty0 + height;
    bands_.resize(levels + 1);
    for (uint32_t r = 0; r <= levels; ++r) {
        const uint32_t nb = r == 0 ? levels : levels + 1 - r;
        const int64_t scale = int64_t{1} << nb;
        const int64_t shift = nb ? int64_t{1} << (nb - 1) : 0;
        const int kinds = r == 0 ? 1 : 3;
        for (int k = 0; k < kinds; ++k) {
            // HL, LH, HH: HL and HH lie to the right, LH and HH below.
            const int ox = r == 0 ? 0 : (k == 0 || k == 2);
            const int oy = r == 0 ? 0 : (k == 1 || k == 2);
            const int64_t bx0 = CeilDiv(tx0 - shift * ox, scale), bx1 = CeilDiv(tx1 - shift * ox, scale);
            const int64_t by0 = CeilDiv(ty0 - shift * oy, scale), by1 = CeilDiv(ty1 - shift * oy, scale);
            Band b;
            if (bx1 > bx0 && by1 > by0) {
                // Blocks of 128 × 32 lie on a grid anchored at 0, so partial blocks at both ends
                // count: samples 100 to 299 touch 3 - 0 = 3 columns.
                b.columns = static_cast<uint32_t>(CeilDiv(bx1, 128) - FloorDiv(bx0, 128));
                b.rows = static_cast<uint32_t>(CeilDiv(by1, 32) - FloorDiv(by0, 32));
            }
            for (Tree* t : {&b.inclusion, &b.zero}) {
                uint32_t w = b.columns, h = b.rows;
                // Each level halves the one before, rounding up, until a single root is left: 5 ×
                // 3, 3 × 2, 2 × 1, 1 × 1.
                while (w > 0 && h > 0) {
                    t->width.push_back(w);
                    t->height.push_back(h);
                    if (w == 1 && h == 1) break;
                    w = (w + 1) / 2;
                    h = (h + 1) / 2;
                }
            }
            bands_[r].push_back(std::move(b));
        }
    }
}

void CameraPackets::Grid(uint32_t r, uint32_t band, uint32_t& columns, uint32_t& rows) const {
    columns = bands_[r][band].columns;
    rows = bands_[r][band].rows;
}

// Returns the bytes consumed, or 0 when the header runs out or the body is longer than the data.
// Nothing is appended to out before both checks pass, though the trees and Lblock values may have
// advanced by then.
size_t CameraPackets::Packet(uint32_t r, uint32_t layer, const uint8_t* data, size_t size,
                             std::vector<uint8_t>& out) {
    std::vector<Band>& bands = bands_[r];
    if (layer == 0) {
        for (Band& b : bands) {
            for (Tree* t : {&b.inclusion, &b.zero}) {
                t->value.assign(t->width.size(), {});
                t->low.assign(t->width.size(), {});
                for (size_t k = 0; k < t->width.size(); ++k) {
                    t->value[k].assign(size_t{t->width[k]} * t->height[k], kUnknown);
                    t->low[k].assign(size_t{t->width[k]} * t->height[k], 0);
                }
            }
            b.standard.assign(size_t{b.columns} * b.rows, 3);
            b.camera.assign(size_t{b.columns} * b.rows, 4);
            b.included.assign(size_t{b.columns} * b.rows, false);
        }
    }
    Bits in{data, size};
    Sink sink;
    uint64_t body = 0;
    try {
        const uint32_t present = in.Get();
        sink.Put(present);
        // A zero first bit marks an empty packet: no block is visited, and just the short header
        // is written.
        if (present) {
            for (Band& b : bands) {
                for (uint32_t y = 0; y < b.rows; ++y)
                    for (uint32_t x = 0; x < b.columns; ++x) {
                        const size_t i = size_t{y} * b.columns + x;
                        const bool first = !b.included[i];
                        bool in_layer;
                        if (first) {
                            // The tree holds the first layer that includes the block, so a value
                            // below layer + 1 means it is included by now.
                            in_layer = Decode(b.inclusion.width, b.inclusion.value, b.inclusion.low,
                                              x, y, layer + 1, in, sink);
                        } else {
                            in_layer = in.Get() != 0;
                            sink.Put(in_layer);
                        }
                        if (!in_layer) continue;
                        if (first) {
                            uint32_t t = 0;
                            // The threshold rises until the value is settled. The number itself
                            // isn't needed, since Decode has already passed its bits on.
                            while (!Decode(b.zero.width, b.zero.value, b.zero.low, x, y, t, in, sink))
                                ++t;
                            b.included[i] = true;
                        }
                        uint32_t passes;
                        // Pass counts have a prefix code: 0 is 1, 10 is 2, 11 and two bits give 3
                        // to 5, 1111 and five bits 6 to 36, and nine ones and seven bits 37 to
                        // 164. Eight passes are 1111 00010.
                        if (!in.Get()) {
                            passes = 1, sink.Put(0);
                        } else if (!in.Get()) {
                            passes = 2, sink.Put(2, 2);
                        } else {
                            const uint32_t v = in.Get(2);
                            if (v < 3) {
                                passes = 3 + v, sink.Put(3, 2), sink.Put(v, 2);
                            } else {
                                const uint32_t w = in.Get(5);
                                sink.Put(15, 4), sink.Put(w, 5);
                                if (w < 31) {
                                    passes = 6 + w;
                                } else {
                                    const uint32_t z = in.Get(7);
                                    sink.Put(z, 7);
                                    passes = 37 + z;
                                }
                            }
                        }
                        uint32_t k = 0;
                        while (in.Get()) ++k;
                        b.standard[i] += k;
                        // The length field grows with the pass count: 5 passes add 2 bits, so an
                        // Lblock of 3 reads 5 bits.
                        const auto extra = static_cast<uint32_t>(std::floor(std::log2(passes)));
                        const uint32_t length = in.Get(static_cast<int>(b.standard[i] + extra));
                        // The camera raises its own Lblock only as far as the standard's.
                        const uint32_t raise =
                            b.standard[i] > b.camera[i] ? b.standard[i] - b.camera[i] : 0;
                        if (first && k == 0) ++padded_;
                        // Raised before the length is written. It now equals the larger of 4 and
                        // the standard's value, so the length always fits. A first k of 3 takes
                        // the standard's from 3 to 6 and the camera's from 4 to 6, written as 110.
                        b.camera[i] += raise;
                        sink.Put((1u << raise) - 1, static_cast<int>(raise));
                        sink.Put(0);
                        sink.Put(length, static_cast<int>(b.camera[i] + extra));
                        body += length;
                    }
            }
        }
        in.End();
        sink.End();
    } catch (const std::runtime_error&) {
        return 0;
    }
    // Catches lengths that add up to more than the data left after the header.
    if (in.pos + body > size) return 0;
    out.insert(out.end(), sink.bytes.begin(), sink.bytes.end());
    out.insert(out.end(), data + in.pos, data + in.pos + body);
    return in.pos + body;
}

}  // namespace reelgate_test
