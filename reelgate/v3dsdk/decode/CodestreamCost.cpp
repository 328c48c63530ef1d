#include "reelgate/v3dsdk/decode/CodestreamCost.h"

#include <algorithm>
#include <map>
#include <vector>

#include "reelgate/v3dsdk/decode/GridCells.h"
#include "reelgate/v3dsdk/io/ByteBuffer.h"

namespace V3DSDK {

namespace {

constexpr uint16_t kSoc = 0xFF4F, kCod = 0xFF52, kCoc = 0xFF53, kSot = 0xFF90, kSop = 0xFF91, kEph = 0xFF92,
                   kSod = 0xFF93, kEoc = 0xFFD9;

// Markers that stand alone, without a length or a segment behind them: the delimiters SOC, SOD
// and EOC, EPH, and the range 0xFF30-0xFF3F that the standard keeps for such markers. Every
// other marker is followed by a 16-bit length that counts itself.
bool StandsAlone(uint16_t m) { return m == kSoc || m == kSod || m == kEoc || m == kEph || (m >= 0xFF30 && m <= 0xFF3F); }

// The markers OpenJPEG reads with their segments. In a main header it passes over any other
// marker two bytes at a time, up to the next of these, without reading a length; in a
// tile-part header it takes the next two bytes of any marker for a length and fails on one it
// does not know.
bool OpenJpegReads(uint16_t m) {
    switch (m) {
    case 0xFF50: case 0xFF51: case 0xFF52: case 0xFF53: case 0xFF55: case 0xFF57: case 0xFF58: case 0xFF59:
    case 0xFF5C: case 0xFF5D: case 0xFF5E: case 0xFF5F: case 0xFF60: case 0xFF61: case 0xFF63: case 0xFF64:
    case 0xFF74: case 0xFF75: case 0xFF77: case 0xFF78: case kSot: case kSop:
        return true;
    default:
        return false;
    }
}

// Whether OpenJPEG, passing over the markers it does not know from `from` on, two bytes at a
// time, comes to the next marker it reads exactly at `to`, where the standard's syntax has it.
bool OpenJpegPassesOverTo(const uint8_t* data, size_t from, size_t to) {
    if ((to - from) % 2) return false;
    for (size_t q = from + 2; q < to; q += 2)
        if (OpenJpegReads(LoadU16(data + q))) return false;
    return true;
}

// One coding style (SPcod or SPcoc): the wavelet levels, the code-block size exponents and the
// precinct size exponents by resolution (PPx in the low nibble, PPy in the high one; 15 when
// the style declares none).
struct Style {
    bool set = false;
    uint32_t levels = 0, xcb = 6, ycb = 6;
    uint8_t precincts[33] = {};
};

// The coding styles of one header (the main header or a tile's first tile-part header).
struct Styles {
    Style cod;
    uint32_t layers = 0;
    std::map<uint32_t, Style> coc;  // by component
};

uint64_t Add(uint64_t a, uint64_t b) {
    uint64_t r;
    return __builtin_add_overflow(a, b, &r) ? UINT64_MAX : r;
}

uint64_t Mul(uint64_t a, uint64_t b) {
    uint64_t r;
    return __builtin_mul_overflow(a, b, &r) ? UINT64_MAX : r;
}

// SPcod or SPcoc: levels, xcb, ycb, code-block style, transform, then the precincts when the
// style byte asks for them. False for what the standard does not allow.
bool ReadStyle(const uint8_t* p, size_t n, bool precincts, Style& s) {
    if (n < 5) return false;
    s.levels = p[0];
    s.xcb = p[1] + 2u;
    s.ycb = p[2] + 2u;
    if (s.levels > 32 || s.xcb > 10 || s.ycb > 10 || s.xcb + s.ycb > 12) return false;
    if (precincts && n < 5 + size_t{s.levels} + 1) return false;
    for (uint32_t r = 0; r <= s.levels; ++r) s.precincts[r] = precincts ? p[5 + r] : 0xFF;
    s.set = true;
    return true;
}

// A COD or COC segment's body into the header's styles; other segments leave them. False for a
// coding style that cannot be read, and for a second COD, or a second COC of a component, in
// one header (the standard allows one of each).
bool ReadSegment(uint16_t marker, const uint8_t* body, size_t n, uint32_t components, Styles& into) {
    if (marker == kCod) {
        // Scod, progression, layers (2), multiple-component transform, SPcod.
        if (n < 5 || into.cod.set) return false;
        into.layers = LoadU16(body + 2);
        return ReadStyle(body + 5, n - 5, body[0] & 1, into.cod);
    }
    if (marker == kCoc) {
        // Ccoc (two bytes beyond 256 components), Scoc, SPcoc.
        const size_t index = components > 256 ? 2 : 1;
        if (n < index + 1) return false;
        const uint32_t c = index == 2 ? LoadU16(body) : body[0];
        if (c >= components || into.coc.count(c)) return false;
        return ReadStyle(body + index + 1, n - index - 1, body[index] & 1, into.coc[c]);
    }
    return true;
}

// One marker segment of a header: where its marker code stands, and its bytes from there (2 for
// a marker that stands alone).
struct Segment {
    uint16_t marker = 0;
    size_t at = 0, size = 0;
};

// The main header (behind SIZ up to the first SOT) or one tile-part's header (behind SOT up to
// SOD): its segments in stream order.
struct Header {
    bool main = true;
    uint32_t tile = 0, part = 0;  // of a tile-part: Isot, TPsot
    std::vector<Segment> segments;
};

// The headers of the stream in order, read by the standard's marker syntax: the main header,
// then the tile-parts' as far as their SOT segments can be followed (a tile-part the walk cannot
// follow ends it: the engines cannot follow it either). False for a header that cannot be read
// so: a marker missing where one must stand, a segment that overruns its header, a delimiter or
// packet marker within a header, or, for a stream OpenJPEG decodes (`openJpeg`), a header that
// it would read otherwise (its reading of the markers it does not know lands elsewhere, or a
// tile-part header holds a marker that stands alone).
bool ReadHeaders(const uint8_t* data, size_t size, uint64_t tiles, bool openJpeg, std::vector<Header>& headers) {
    headers.clear();
    if (!data || size < 6) return false;
    Header main;
    size_t pos = 4 + size_t{LoadU16(data + 4)};
    // Where the run of markers OpenJPEG passes over began, while one is open.
    size_t passedFrom = SIZE_MAX;
    for (; pos + 2 <= size; pos += main.segments.back().size) {
        const uint16_t marker = LoadU16(data + pos);
        if ((marker >> 8) != 0xFF) return false;
        if (openJpeg && passedFrom != SIZE_MAX && OpenJpegReads(marker)) {
            if (!OpenJpegPassesOverTo(data, passedFrom, pos)) return false;
            passedFrom = SIZE_MAX;
        }
        if (marker == kSot) break;
        if (marker == kSoc || marker == kSod || marker == kEoc || marker == kSop || marker == kEph) return false;
        size_t length = 2;
        if (!StandsAlone(marker)) {
            if (pos + 4 > size) return false;
            length = 2 + size_t{LoadU16(data + pos + 2)};
            if (length < 4 || pos + length > size) return false;
        }
        if (!OpenJpegReads(marker) && passedFrom == SIZE_MAX) passedFrom = pos;
        main.segments.push_back({marker, pos, length});
    }
    headers.push_back(std::move(main));
    // The tile-parts: SOT (Lsot, Isot, Psot, TPsot, TNsot), their headers up to SOD.
    while (pos + 12 <= size && LoadU16(data + pos) == kSot && LoadU16(data + pos + 2) == 10) {
        Header h;
        h.main = false;
        h.tile = LoadU16(data + pos + 4);
        h.part = data[pos + 10];
        const uint64_t psot = LoadU32(data + pos + 6);
        const uint64_t end = psot ? pos + psot : size;
        // A tile-part shorter than its SOT segment and SOD is none the standard allows; OpenJPEG
        // takes one of 12 bytes for an empty tile-part and reads on behind it.
        if (psot && psot < 14) return false;
        if (h.tile >= tiles || end > size) break;
        for (size_t q = pos + 12; q + 2 <= end;) {
            const uint16_t marker = LoadU16(data + q);
            if (marker == kSod) break;
            if ((marker >> 8) != 0xFF || marker == kSoc || marker == kEoc || marker == kSot || marker == kSop ||
                marker == kEph)
                return false;
            size_t length = 2;
            if (StandsAlone(marker)) {
                if (openJpeg) return false;
            } else {
                if (q + 4 > end) return false;
                length = 2 + size_t{LoadU16(data + q + 2)};
                if (length < 4 || q + length > end) return false;
            }
            h.segments.push_back({marker, q, length});
            q += length;
        }
        headers.push_back(std::move(h));
        if (!psot) break;
        pos = static_cast<size_t>(end);
    }
    return true;
}

// The style of component c in a tile, in the standard's order whatever the order of the segments
// in a header: the tile's COC, the tile's COD, the main COC, the main COD.
const Style& StyleOf(uint32_t c, const Styles& main, const Styles* tile) {
    if (tile) {
        auto own = tile->coc.find(c);
        if (own != tile->coc.end()) return own->second;
        if (tile->cod.set) return tile->cod;
    }
    auto own = main.coc.find(c);
    return own != main.coc.end() ? own->second : main.cod;
}

// The bookkeeping of tile (i, j): its code-blocks and subband precincts in every resolution of
// every component, and its packets (at least one record a layer, component, resolution and
// precinct: OpenJPEG sizes its packet table by the resolution with the most precincts).
uint64_t TileCost(const CodestreamLayout& l, uint32_t i, uint32_t j, const Styles& main, const Styles* tile) {
    const int64_t ax = std::max<int64_t>(int64_t{l.tileX0} + int64_t{i} * l.tileWidth, l.x0);
    const int64_t bx = std::min<int64_t>(int64_t{l.tileX0} + int64_t{i + 1} * l.tileWidth, l.x1);
    const int64_t ay = std::max<int64_t>(int64_t{l.tileY0} + int64_t{j} * l.tileHeight, l.y0);
    const int64_t by = std::min<int64_t>(int64_t{l.tileY0} + int64_t{j + 1} * l.tileHeight, l.y1);
    const uint32_t layers = tile && tile->cod.set ? tile->layers : main.layers;
    uint64_t blocks = 0, bands = 0, precincts = 0, mostPrecincts = 0, mostResolutions = 0;
    for (uint32_t c = 0; c < l.components; ++c) {
        const Style& s = StyleOf(c, main, tile);
        const int64_t x0 = CeilDiv(ax, l.sampling[c].first), x1 = CeilDiv(bx, l.sampling[c].first);
        const int64_t y0 = CeilDiv(ay, l.sampling[c].second), y1 = CeilDiv(by, l.sampling[c].second);
        mostResolutions = std::max<uint64_t>(mostResolutions, s.levels + 1);
        for (uint32_t r = 0; r <= s.levels; ++r) {
            const int64_t d = int64_t{1} << (s.levels - r);
            const int64_t rx0 = CeilDiv(x0, d), rx1 = CeilDiv(x1, d), ry0 = CeilDiv(y0, d), ry1 = CeilDiv(y1, d);
            const uint32_t ppx = s.precincts[r] & 15, ppy = s.precincts[r] >> 4;
            const uint64_t count = Mul(GridCells(rx0, rx1, ppx), GridCells(ry0, ry1, ppy));
            precincts = Add(precincts, count);
            mostPrecincts = std::max(mostPrecincts, count);
            // Code-blocks never reach past a precinct of the subbands (half its size above
            // resolution 0).
            const uint32_t cbw = std::min(s.xcb, r ? (ppx ? ppx - 1 : 0) : ppx);
            const uint32_t cbh = std::min(s.ycb, r ? (ppy ? ppy - 1 : 0) : ppy);
            if (r == 0) {
                bands = Add(bands, count);
                blocks = Add(blocks, Mul(GridCells(rx0, rx1, cbw), GridCells(ry0, ry1, cbh)));
                continue;
            }
            bands = Add(bands, Mul(count, 3));
            const int64_t e = 2 * d, h = d;  // the subbands of this resolution: 2^level, half of it
            for (int b = 0; b < 3; ++b) {
                const int64_t xo = b == 1 ? 0 : 1, yo = b == 0 ? 0 : 1;  // HL, LH, HH
                const uint64_t across = GridCells(CeilDiv(x0 - h * xo, e), CeilDiv(x1 - h * xo, e), cbw);
                const uint64_t down = GridCells(CeilDiv(y0 - h * yo, e), CeilDiv(y1 - h * yo, e), cbh);
                blocks = Add(blocks, Mul(across, down));
            }
        }
    }
    const uint64_t packets = std::max(Mul(layers, precincts),
                                      Mul(Mul(layers, l.components), Mul(mostResolutions, mostPrecincts)));
    return Add(Add(Mul(blocks, kCodeBlockRecordBytes), Mul(bands, kPrecinctRecordBytes)),
               Mul(packets, kPacketRecordBytes));
}

}  // namespace

bool TileBookkeepingBytes(const uint8_t* data, size_t size, const CodestreamLayout& l, uint64_t& bytes) {
    bytes = 0;
    std::vector<Header> headers;
    // More tiles than the standard allows are refused before any is weighed.
    if (l.components == 0 || l.sampling.size() != l.components || l.tiles > kMaxTiles ||
        !ReadHeaders(data, size, l.tiles, !OpensOnOwnDecoder(data, size), headers))
        return false;
    Styles main;
    std::map<uint32_t, Styles> tiles;
    for (const Header& h : headers)
        for (const Segment& g : h.segments) {
            if (g.marker != kCod && g.marker != kCoc) continue;
            // A tile's coding styles stand in its first tile-part alone.
            if (!h.main && h.part != 0) return false;
            if (!ReadSegment(g.marker, data + g.at + 4, g.size - 4, l.components, h.main ? main : tiles[h.tile]))
                return false;
        }
    if (!main.cod.set) return false;
    for (uint32_t j = 0; j < l.tilesHigh; ++j)
        for (uint32_t i = 0; i < l.tilesWide; ++i) {
            auto own = tiles.find(j * l.tilesWide + i);
            bytes = std::max(bytes, TileCost(l, i, j, main, own == tiles.end() ? nullptr : &own->second));
        }
    return true;
}

bool CodingStylesInStandardOrder(const uint8_t* data, size_t size, std::vector<uint8_t>& ordered) {
    ordered.clear();
    CodestreamLayout l;
    std::vector<Header> headers;
    if (!ReadCodestreamLayout(data, size, l) || !ReadHeaders(data, size, l.tiles, true, headers)) return false;
    for (const Header& h : headers) {
        // The header's COD, and its first COC when that stands before the COD.
        const Segment* cod = nullptr;
        const Segment* firstCoc = nullptr;
        for (const Segment& g : h.segments) {
            if (g.marker == kCoc && !firstCoc && !cod) firstCoc = &g;
            if (g.marker == kCod && !cod) cod = &g;
        }
        if (!cod || !firstCoc) continue;
        // The COD goes in front of that COC; what stood between them moves up behind it. The
        // header keeps its bytes, so every length and pointer in the stream stays true.
        if (ordered.empty()) ordered.assign(data, data + size);
        std::copy(data + cod->at, data + cod->at + cod->size, ordered.begin() + static_cast<ptrdiff_t>(firstCoc->at));
        std::copy(data + firstCoc->at, data + cod->at,
                  ordered.begin() + static_cast<ptrdiff_t>(firstCoc->at + cod->size));
    }
    return !ordered.empty();
}

uint64_t TileBookkeepingBudget(const CodestreamLayout& l) {
    constexpr uint64_t kFloor = uint64_t{1} << 20;
    constexpr uint64_t kPerSample = 64;
    return Add(kFloor, Mul(kPerSample, Mul(Mul(l.width, l.height), l.components)));
}

}  // namespace V3DSDK
