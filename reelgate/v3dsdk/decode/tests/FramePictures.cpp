/*
 * Builds compressed pictures in a compact and a strip layout and runs them through the frame
 * conversion, so that tests know exactly what went in. A compact picture is a fixed-size scrambled
 * header followed by tile-parts, each behind a reserved gap; a strip picture is a header, strip
 * records, a step-size table and then the data. Sizes and offsets are worked out when Bytes is
 * called, so fields may be changed until then. Contents are either patterned filler or, for flat
 * strips, packets cut out of a freshly encoded JPEG 2000 stream.
 */
#include "reelgate/v3dsdk/decode/tests/FramePictures.h"

#include <algorithm>
#include <stdexcept>

#include "reelgate/v3dsdk/container/MetadataVisitors.h"
#include "reelgate/v3dsdk/decode/CodestreamConversion.h"
#include "reelgate/v3dsdk/decode/tests/OpenJpeg.h"
#include "reelgate/v3dsdk/io/ByteBuffer.h"

namespace reelgate_test {

using V3DSDK::StoreU16;
using V3DSDK::StoreU32;

// Byte 0 stays in the clear, so the header must not be empty. Later bytes are combined with the
// stored byte before them and a changing key.
std::vector<uint8_t> ScrambleCompactHeader(const std::vector<uint8_t>& h) {
    std::vector<uint8_t> p(h.size());
    uint8_t key = V3DSDK::kCompactHeaderKey;
    p[0] = h[0];
    for (size_t k = 1; k < h.size(); ++k) {
        // Chaining on p, not h, means that a reader can undo each byte from stored data alone.
        p[k] = static_cast<uint8_t>(h[k] ^ p[k - 1] ^ key);
        // Rotates the key left by one bit, so that 0x81 would become 0x03.
        key = static_cast<uint8_t>(key << 1 | key >> 7);
    }
    return p;
}

std::vector<uint8_t> CompactPicture::Header() const {
    std::vector<uint8_t> h(V3DSDK::kCompactHeaderSize, 0);
    // The four 33-byte quantisation tables start at 0, 49, 101 and 145; the single values and
    // split sizes below go into the spaces between them.
    for (int i = 0; i < 33; ++i) {
        h[i] = qcd[i];
        h[49 + i] = qcc[0][i];
        h[101 + i] = qcc[1][i];
        h[145 + i] = qcc[2][i];
    }
    // Two four-bit fields, so each must stay below 16: 5 levels and 1 layer give 0x51.
    h[33] = static_cast<uint8_t>(levels << 4 | layers);
    h[39] = format;
    h[134] = codeBlock;
    // The header has eight slots, so tileParts may hold at most eight entries.
    const int gapAt[8] = {136, 82, 188, 100, 135, 48, 91, 38};
    for (size_t k = 0; k < 8; ++k) {
        h[gapAt[k]] = gaps[k];
        // The recorded size includes the gap, and an absent tile-part records 0. Its three bytes
        // go to separate runs: 14 + 300 = 314 is stored as 0x00, 0x01 and 0x3A.
        const uint32_t t = k < tileParts.size() ? gaps[k] + static_cast<uint32_t>(tileParts[k].size())
                                                : 0;
        h[40 + k] = static_cast<uint8_t>(t >> 16);
        h[83 + k] = static_cast<uint8_t>(t >> 8);
        h[178 + k] = static_cast<uint8_t>(t);
    }
    h[186] = static_cast<uint8_t>(tag23 >> 8);
    h[187] = static_cast<uint8_t>(tag23);
    return h;
}

std::vector<uint8_t> CompactPicture::Bytes() const {
    std::vector<uint8_t> out = ScrambleCompactHeader(Header());
    for (size_t k = 0; k < tileParts.size(); ++k) {
        out.insert(out.end(), gaps[k], 0xEE);
        out.insert(out.end(), tileParts[k].begin(), tileParts[k].end());
    }
    // These bytes are not counted in any size in the header.
    out.insert(out.end(), trailing.begin(), trailing.end());
    return out;
}

std::vector<uint8_t> FillerCompactPicture(uint32_t total, uint32_t parts, uint8_t seed,
                                          uint16_t tag23) {
    // Each tile-part needs at least its 14-byte default gap besides the header.
    if (total < V3DSDK::kCompactHeaderSize + 14 * parts) throw std::invalid_argument("too small");
    CompactPicture c;
    c.tag23 = tag23;
    uint32_t left = total - V3DSDK::kCompactHeaderSize - 14 * parts;
    for (uint32_t k = 0; k < parts; ++k) {
        // Shares the remaining bytes evenly and gives the last part the rest: 10 bytes over 3
        // parts become 3, 3 and 4, so the total is met exactly.
        const uint32_t n = k + 1 == parts ? left : left / (parts - k);
        left -= n;
        std::vector<uint8_t> bytes(n);
        for (uint32_t i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>(seed * 11 + i * 5 + k);
        c.tileParts.push_back(std::move(bytes));
    }
    return c.Bytes();
}

uint32_t StripPicture::DataStart() const {
    // The 176 bytes are 88 two-byte step sizes. One strip gives 24 + 168 + 176 = 368, rounded up
    // to the next multiple of 32, 384.
    const uint32_t table = 24 + 168 * static_cast<uint32_t>(strips.size()) + 176;
    return (table + 31) & ~31u;
}

std::vector<uint8_t> StripPicture::Bytes(uint32_t total) const {
    const uint32_t s = static_cast<uint32_t>(strips.size());
    std::vector<uint8_t> p(DataStart(), 0);
    p[0] = form;
    p[1] = 0x14;
    // The strip count has four bits, which limits a picture to 15 strips.
    p[2] = static_cast<uint8_t>(flags << 4 | (s & 15));
    p[3] = static_cast<uint8_t>(levels << 4 | layers);
    StoreU16(p.data() + 6, frameValue);
    uint32_t natural = 0;
    for (const StripLayout& t : strips)
        for (uint32_t z : t.sizes) natural += z;
    // Stays 0 when total is not above the natural size, which also avoids an unsigned underflow.
    const uint32_t grow = total > DataStart() + natural ? total - DataStart() - natural : 0;
    uint32_t offset = 0;
    for (uint32_t j = 0; j < s; ++j) {
        const StripLayout& t = strips[j];
        // A record is 8 bytes of geometry and four component entries of 40 bytes, each an offset
        // followed by nine words.
        uint8_t* r = p.data() + 24 + 168 * j;
        StoreU16(r, t.x);
        StoreU16(r + 2, t.width);
        r[4] = t.top, r[5] = t.bottom, r[6] = t.left, r[7] = t.right;
        for (uint32_t i = 0; i < 4; ++i) {
            uint8_t* q = r + 8 + 40 * i;
            const uint32_t size = t.data.size() == 4 ? static_cast<uint32_t>(t.data[i].size())
                                                     : t.sizes[i] + (j + 1 == s && i == 3 ? grow : 0);
            // Counted from the start of the strip data and running on across strips. Its byte
            // order does not follow littleEndianWords, which affects the nine words alone.
            StoreU32(q, offset);
            uint32_t words[9] = {size, 1, 2, 3, 4, 5, t.finest[i], 7, 8};
            for (uint32_t k = 0; k < 9; ++k) {
                uint8_t* w = q + 4 + 4 * k;
                if (littleEndianWords)
                    w[0] = static_cast<uint8_t>(words[k]), w[1] = static_cast<uint8_t>(words[k] >> 8),
                    w[2] = static_cast<uint8_t>(words[k] >> 16), w[3] = static_cast<uint8_t>(words[k] >> 24);
                else
                    StoreU32(w, words[k]);
            }
            offset += size;
        }
    }
    const uint32_t table = 24 + 168 * s;
    for (uint32_t i = 0; i < 88; ++i) {
        // Entries beyond the given steps fall back to the generated sequence; the low byte is
        // stored first.
        const uint16_t step = i < steps.size() ? steps[i] : StepSize(i);
        p[table + 2 * i] = static_cast<uint8_t>(step);
        p[table + 2 * i + 1] = static_cast<uint8_t>(step >> 8);
    }
    // The first strip decides for the whole picture, so either every strip carries data or none
    // does.
    if (!strips.empty() && strips[0].data.size() == 4) {
        for (const StripLayout& t : strips)
            for (const std::vector<uint8_t>& d : t.data) p.insert(p.end(), d.begin(), d.end());
        return p;
    }
    // By now offset is the sum of the component sizes, so the filler ends where the last component
    // does.
    for (uint32_t i = 0; i < offset; ++i) p.push_back(static_cast<uint8_t>(seed * 7 + i * 13));
    return p;
}

StripPicture FlatStripPicture(uint32_t width, uint32_t height, const uint32_t values[4],
                              uint32_t levels, uint16_t frameValue) {
    FlatStrip one;
    one.width = static_cast<uint16_t>(width);
    std::copy(values, values + 4, one.values);
    return FlatStripPicture(height, {one}, levels, frameValue);
}

StripPicture FlatStripPicture(uint32_t height, const std::vector<FlatStrip>& strips,
                              uint32_t levels, uint16_t frameValue) {
    StripPicture s;
    s.form = 2, s.flags = 1;  // two guard bits
    s.levels = static_cast<uint8_t>(levels), s.layers = 1;
    s.frameValue = frameValue;
    s.littleEndianWords = false;
    for (const FlatStrip& f : strips) {
        Planes planes;
        planes.width = f.width / 2u;
        // Component planes have half the mosaic resolution, and the margins add rows: height 16
        // with top 4 and bottom 2 gives 8 + 2 + 1 = 11.
        planes.height = height / 2 + f.top / 2u + f.bottom / 2u;
        for (int c = 0; c < 4; ++c)
            planes.components.emplace_back(size_t{planes.width} * planes.height, static_cast<int32_t>(f.values[c]));
        EncodeOptions o;
        o.levels = levels;
        o.stripForm = true;
        const std::vector<uint8_t> stream = EncodeJ2k(planes, o);
        if (s.steps.empty()) {
            // One table for every strip: the step sizes depend on the levels alone.
            const std::vector<uint8_t> qcd = MainSegment(stream, 0xFF5C);
            // The step sizes follow two length bytes and one style byte, and are stored high byte
            // first.
            for (size_t i = 3; i + 1 < qcd.size(); i += 2)
                s.steps.push_back(static_cast<uint16_t>(qcd[i] << 8 | qcd[i + 1]));
        }
        StripLayout t;
        t.x = f.x, t.width = f.width;
        t.top = f.top, t.bottom = f.bottom, t.left = f.left, t.right = f.right;
        const std::vector<TilePart> parts = TileParts(stream);
        // A strip record has room for exactly four components, matched to tile-parts by position.
        if (parts.size() != 4) throw std::runtime_error("expected one tile-part per component");
        for (uint32_t i = 0; i < 4; ++i) {
            // 14 reserved bytes for SOT and SOD, the packets, then two bytes that the rebuild
            // drops (components 0 to 2) or keeps as the stream's end (component 3).
            std::vector<uint8_t> d(14, 0xEE);
            d.insert(d.end(), stream.begin() + static_cast<std::ptrdiff_t>(parts[i].dataStart),
                     stream.begin() + static_cast<std::ptrdiff_t>(parts[i].end));
            d.push_back(0xFF), d.push_back(0xD9);
            t.data.push_back(std::move(d));
        }
        s.strips.push_back(std::move(t));
    }
    return s;
}

StripPicture SingleStripPicture(uint32_t width, uint16_t frameValue, uint8_t seed,
                                bool littleEndianWords) {
    StripPicture s;
    s.frameValue = frameValue;
    s.seed = seed;
    s.littleEndianWords = littleEndianWords;
    StripLayout t;
    t.width = static_cast<uint16_t>(width);
    s.strips.push_back(t);
    return s;
}

ConvertedPicture ConvertPicture(int major, std::vector<uint8_t> picture, uint32_t width,
                                uint32_t height, int mode, uint8_t minor,
                                V3DSDK::ClipHeaderRecord* record, V3DSDK::MetadataStore* store,
                                std::unique_ptr<V3DSDK::MetadataBlob> blob,
                                V3DSDK::FrameRecord* keep) {
    V3DSDK::ByteBuffer input(picture.data(), static_cast<uint32_t>(picture.size()));
    V3DSDK::FrameRecord local;
    V3DSDK::FrameRecord& f = keep ? *keep : local;
    f.major = static_cast<uint8_t>(major);
    f.minor = minor;
    f.width = width;
    f.height = height;
    f.input = &input;
    f.blob = std::move(blob);
    V3DSDK::FrameVisitor visitor(record, store);
    // The mode has to be set before Accept runs the conversion.
    visitor.SetMode(mode);
    ConvertedPicture c;
    c.ok = f.Accept(visitor);
    c.width = f.width;
    c.height = f.height;
    c.outputLength = f.outputLength;
    // The output is read on success alone, while the sizes above are reported after a failure too.
    if (c.ok) c.bytes.assign(f.output->Data(), f.output->Data() + f.outputLength);
    // input is local to this call, so a record handed back through keep must not go on pointing at
    // it.
    f.input = nullptr;
    return c;
}

}  // namespace reelgate_test
