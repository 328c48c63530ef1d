/*
 * Turns three stored frame layouts into JPEG 2000 codestreams in the frame record's output buffer:
 * a boxed file, a compact frame with a scrambled header, and a frame cut into vertical strips.
 * Each converter checks the input's lengths, gets its buffer from OutputOf and writes marker
 * segments around packet data that is copied or, on the card path, rewritten. Metadata blobs go to
 * the visitor along the way. outputLength is set to 0 at the start and to the real length only on
 * success, so a false return may leave partial bytes in the buffer but no length.
 */
#include "reelgate/v3dsdk/decode/CodestreamConversion.h"

#include <cstring>
#include <memory>

#include "reelgate/v3dsdk/container/AtomKinds.h"
#include "reelgate/v3dsdk/decode/PacketRewriter.h"
#include "reelgate/v3dsdk/io/ByteSource.h"
#include "reelgate/v3dsdk/io/RecordCursor.h"

namespace V3DSDK {

namespace {

// Big-endian writes into a window of known room; a write that does not fit sets `ok` false
// and writes nothing.
struct Writer {
    uint8_t* data;
    uint32_t capacity;
    uint32_t pos = 0;
    bool ok = true;

    bool Room(uint32_t n) {
        // The sum is taken in 64 bits so it cannot wrap. Once ok is false it stays false, so a
        // caller can write a whole header and test ok once at the end.
        if (!ok || uint64_t{pos} + n > capacity) ok = false;
        return ok;
    }
    void U8(uint32_t v) {
        if (Room(1)) data[pos++] = static_cast<uint8_t>(v);
    }
    void U16(uint32_t v) {
        if (Room(2)) StoreU16(data + pos, static_cast<uint16_t>(v)), pos += 2;
    }
    void U32(uint32_t v) {
        if (Room(4)) StoreU32(data + pos, v), pos += 4;
    }
    void Bytes(const uint8_t* p, uint32_t n) {
        if (Room(n)) {
            if (n) std::memcpy(data + pos, p, n);
            pos += n;
        }
    }
};

// The record's output buffer, or a new one of `size` bytes kept by the record; null when a
// given buffer is smaller than `size`.
ByteBuffer* OutputOf(FrameRecord& frame, uint32_t size) {
    // A buffer made by an earlier call is found here through frame.output and reused; if it is too
    // small for the new size the result is null, as it is not regrown.
    if (frame.output) return frame.output->Size() >= size ? frame.output : nullptr;
    frame.ownedOutput = std::make_unique<ByteBuffer>(size, "code-stream");
    if (frame.ownedOutput->Size() < size) {
        frame.ownedOutput.reset();
        return nullptr;
    }
    frame.output = frame.ownedOutput.get();
    return frame.output;
}

// Lets the frame's metadata blob reach the visitor's clip header record, then drops it.
void HandOverBlob(FrameRecord& frame, FrameVisitor& visitor) {
    if (!frame.blob || !visitor.Record()) return;
    // Moving the blob into a local frees it on return, so one frame's blob is handed over once.
    // Without a record the early return leaves it with the frame.
    std::unique_ptr<MetadataBlob> blob = std::move(frame.blob);
    blob->Accept(visitor);
}

uint32_t ReadWord(const uint8_t* p, bool littleEndian) {
    return littleEndian ? uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 |
                              uint32_t{p[3]} << 24
                        : LoadU32(p);
}

}  // namespace

// Undoes a running XOR: each byte was mixed with the scrambled byte before it and a key that
// rotates left one bit per step, so a key of 0x81 would become 0x03. Byte 0 is stored plainly. The
// chain reads p and not h, so descrambling in place would give wrong bytes.
void DescrambleCompactHeader(const uint8_t* p, uint8_t h[kCompactHeaderSize]) {
    uint8_t key = kCompactHeaderKey;
    h[0] = p[0];
    for (uint32_t k = 1; k < kCompactHeaderSize; ++k) {
        h[k] = static_cast<uint8_t>(p[k] ^ p[k - 1] ^ key);
        key = static_cast<uint8_t>(key << 1 | key >> 7);
    }
}

// Writes SOT (12 bytes), an optional COM segment and SOD (2 bytes). The COM segment takes up the
// spare bytes so that SOD ends where the packet data begins. A padding of 20 gives a COM length of
// 18, which leaves out the marker, then 16 zero bytes and SOD at byte 32. The length goes into
// Psot, which counts from the first SOT byte to the end of the tile-part, and is returned for the
// caller to advance by.
uint32_t WriteTilePartHeader(uint8_t* p, uint16_t tile, uint8_t part, uint32_t padding,
                             uint32_t length) {
    p[0] = 0xFF, p[1] = 0x90;
    StoreU16(p + 2, 10);
    StoreU16(p + 4, tile);
    StoreU32(p + 6, length);
    p[10] = part;
    p[11] = 4;
    uint32_t pos = 12;
    if (padding >= 5) {
        p[pos] = 0xFF, p[pos + 1] = 0x64;
        StoreU16(p + pos + 2, static_cast<uint16_t>(padding - 2));
        std::memset(p + pos + 4, 0, padding - 4);
        pos += padding;
    }
    p[pos] = 0xFF, p[pos + 1] = 0x93;
    return length;
}

uint32_t WriteTaggedWord(uint8_t* p, uint8_t byte, uint32_t value) {
    p[0] = byte;
    StoreU32(p + 1, value);
    return 5;
}

// Walks the boxes in file order up to the codestream box. Metadata in UUID boxes is passed on as
// it is met, so boxes behind the codestream are not visited.
bool ConvertBoxedFrame(FrameRecord& frame, FrameVisitor& visitor) {
    frame.outputLength = 0;
    ByteBuffer view(frame.input->Data(), frame.input->Size());
    ByteSource source;
    source.Attach(view);
    AtomCursor cursor(source);
    while (cursor.ReadHeader()) {
        if (cursor.IsAtLeast(FourCC("jp2c"), 165)) {
            const uint32_t size = cursor.PayloadLength();
            const uint64_t at = source.Position();
            // Compared in 64 bits, so a huge box length cannot wrap round and pass.
            if (at + size > view.Size()) return false;
            ByteBuffer* out = OutputOf(frame, size);
            if (!out) return false;
            const uint8_t* payload = view.Data() + at;
            std::memcpy(out->Data(), payload, size);
            // The payload must open with SOC and SIZ, since the sizes below are read at fixed
            // offsets in SIZ.
            if (payload[0] != 0xFF || payload[1] != 0x4F || payload[2] != 0xFF || payload[3] != 0x51)
                return false;
            // SIZ gives the size of one component plane, which is half the picture each way: 2048
            // × 1080 becomes 4096 × 2160.
            frame.width = 2 * LoadU32(payload + 8);
            frame.height = 2 * LoadU32(payload + 12);
            frame.outputLength = size;
            return true;
        }
        if (cursor.IsAtLeast(Atoms::kUuidBox)) {
            auto blob = MetadataBlob::FromCursor(cursor);
            if (blob && visitor.Record()) blob->Accept(visitor);
        }
        if (cursor.Next() >= source.Total()) break;
    }
    return false;
}

// Rebuilds the main header from the descrambled fields and fills the gap in front of each
// tile-part's packets with tile-part headers. The packet data goes in first, behind room left for
// the header; the header follows once the final tile-part lengths are known.
bool ConvertCompactFrame(FrameRecord& frame, FrameVisitor& visitor) {
    frame.outputLength = 0;
    const uint8_t* p = frame.input->Data();
    const uint32_t n = frame.input->Size();
    if (n < kCompactHeaderSize) return false;
    uint8_t h[kCompactHeaderSize];
    DescrambleCompactHeader(p, h);

    const bool large = frame.width >= 3840 || frame.height >= 1876;
    const uint8_t f = h[39];
    if (!((f & 1) || f == 0x52) || (f & 0x80)) return false;
    // One byte packs three choices of two bits each. 0x52 gives progression 2, split 2 and kernel
    // 1: no POC, tiles one above the other, no ATK segment. 0x3D gives 1, 3 and 2, which turns on
    // POC, side-by-side tiles and ATK.
    const uint32_t progression = (f >> 5) & 3, split = (f >> 3) & 3, kernel = (f >> 1) & 3;
    if (progression != 1 && progression != 2) return false;
    if (split != 2 && split != 3) return false;
    if (kernel != 1 && kernel != 2) return false;
    const bool poc = progression == 1, leftRight = split == 3, atk = kernel == 2;
    // How much longer the new main header is than the compact one. Four more TLM entries of 5
    // bytes make 20, a POC segment 2 + 30 and the ATK segment 21. It must agree with the segments
    // written below, which the check on w.pos enforces.
    const uint32_t m = 56 + (large ? 20 : 0) + (poc ? 32 : 0) + (atk ? 21 : 0);

    const uint64_t needed = uint64_t{n} + 1024;
    if (needed > UINT32_MAX) return false;
    const auto c = static_cast<uint32_t>(needed);
    ByteBuffer* output = OutputOf(frame, c);
    if (!output) return false;
    uint8_t* out = output->Data();

    // One byte holds both counts: 0x51 means 5 levels and 1 layer.
    const uint32_t layers = h[33] & 15, levels = h[33] >> 4;
    // A large frame has two tiles of four tile-parts, a smaller one a single tile of four. Part k
    // belongs to tile k / 4 and is its part k % 4.
    const uint32_t parts = large ? 8 : 4;
    const uint8_t gaps[8] = {h[136], h[82], h[188], h[100], h[135], h[48], h[91], h[38]};
    uint32_t lengths[8];
    uint64_t end = kCompactHeaderSize;
    for (uint32_t k = 0; k < parts; ++k) {
        // The 24-bit length is spread over three byte runs, high byte first: 1, 2 and 3 give
        // 0x010203 = 66051.
        lengths[k] = uint32_t{h[40 + k]} << 16 | uint32_t{h[83 + k]} << 8 | h[178 + k];
        // A gap must hold SOT and SOD, and a tile-part its gap; all of them lie in the frame.
        if (gaps[k] < 14 || lengths[k] < gaps[k]) return false;
        end += lengths[k];
    }
    if (end > n) return false;

    uint32_t newLengths[8];
    if (!visitor.cardPath) {
        // Copying the whole frame to offset m puts its tile-parts right behind the new main
        // header; the scrambled header that lands in front of them is overwritten by it.
        std::memcpy(out + m, p, n);
        std::memcpy(newLengths, lengths, sizeof lengths);
    } else {
        PacketRewriter rewriter;
        uint32_t tw = frame.width / 2, th = frame.height / 2;
        // Tile size in component samples: a 4096 × 2160 frame split left and right has tiles of
        // 1024 × 1080.
        if (large) (leftRight ? tw : th) /= 2;
        if (!rewriter.BuildTileGeometry(tw, th, 0, 0, levels)) return false;
        uint32_t src = kCompactHeaderSize, dst = m + kCompactHeaderSize;
        for (uint32_t k = 0; k < parts; ++k) {
            // Part 4 is the first of the second tile, so the geometry is rebuilt from that tile's
            // origin. Frames of 4480 × 1876 are the exception and keep the origin at 0, 0.
            if (k == 4) {
                uint32_t x0 = leftRight ? tw : 0, y0 = leftRight ? 0 : th;
                if (frame.width == 4480 && frame.height == 1876) x0 = y0 = 0;
                if (!rewriter.BuildTileGeometry(tw, th, x0, y0, levels)) return false;
            }
            const uint32_t stop = src + lengths[k];
            // The gap goes over as it is; its headers are written below.
            if (uint64_t{dst} + gaps[k] > c) return false;
            std::memcpy(out + dst, p + src, gaps[k]);
            uint32_t sp = src + gaps[k], dp = dst + gaps[k];
            // Packets must be visited in stored order: layer by layer with POC, otherwise
            // resolution by resolution. With 2 layers and 5 levels both orders visit 12 packets.
            const uint32_t outer = poc ? layers : levels + 1;
            const uint32_t inner = poc ? levels + 1 : layers;
            for (uint32_t a = 0; a < outer; ++a)
                for (uint32_t b = 0; b < inner; ++b) {
                    const uint32_t r = poc ? b : a, l = poc ? a : b;
                    PacketRewrite w;
                    if (!rewriter.RewritePacket(r, l, p + sp, stop - sp, out + dp, c - dp, w))
                        return false;
                    // The packet header may change size, so the read and write positions move
                    // separately; the body is then copied unchanged.
                    sp += w.bytesRead;
                    dp += w.bytesWritten;
                    if (uint64_t{dp} + w.bodyLength > c) return false;
                    std::memcpy(out + dp, p + sp, w.bodyLength);
                    sp += w.bodyLength;
                    dp += w.bodyLength;
                }
            // Measured from the start of the gap, so it includes the headers to be written there.
            // Reading resumes at stop whatever the packets used up.
            newLengths[k] = dp - dst;
            src = stop;
            dst = dp;
        }
    }

    if (frame.blob && visitor.Record()) {
        // Set before the blob is handed over, because Accept works on the same record.
        visitor.Record()->tag23Value = static_cast<uint16_t>(h[186] << 8 | h[187]);
        HandOverBlob(frame, visitor);
    }

    Writer w{out, c};
    w.U16(0xFF4F);
    w.U16(0xFF51);
    w.U16(50);
    w.U16(atk ? 0x8040 : 0);
    const uint32_t xs = frame.width / 2, ys = frame.height / 2;
    w.U32(xs);
    w.U32(ys);
    w.U32(0);
    w.U32(0);
    // With two tiles the tile size is half the image along the split: for xs = 2048 split left and
    // right it is 1024.
    w.U32(large && leftRight ? xs / 2 : xs);
    w.U32(large && !leftRight ? ys / 2 : ys);
    w.U32(0);
    w.U32(0);
    w.U16(4);
    // 0x0B is the bit depth less one, so four unsigned 12-bit components, as
    // BayerPlaneSink::AcceptFormat demands, without subsampling.
    for (int i = 0; i < 4; ++i) w.U8(0x0B), w.U8(1), w.U8(1);
    if (atk) w.Bytes(kAtkSegment, sizeof kAtkSegment);
    w.U16(0xFF52);
    w.U16(12);
    w.U8(0);
    w.U8(4);
    w.U16(layers);
    w.U8(0);
    w.U8(levels);
    w.U8(h[134] & 15);
    w.U8(h[134] >> 4);
    w.U8(visitor.cardPath ? 0 : 0x40);
    // 0 selects the standard 9/7 filter; 2 refers to the filter defined in the ATK segment.
    w.U8(atk ? 2 : 0);
    w.U16(0xFF5C);
    w.U16(35);
    // These 33 bytes serve as the default quantisation, and the loop below gives components 1 to 3
    // their own. One style byte and 16 two-byte steps fit 5 levels, as 3 × 5 + 1 = 16.
    w.Bytes(h, 33);
    const uint32_t qcc[3] = {49, 101, 145};
    for (uint32_t i = 0; i < 3; ++i) {
        w.U16(0xFF5D);
        w.U16(36);
        w.U8(i + 1);
        w.Bytes(h + qcc[i], 33);
    }
    // One progression of 7 bytes per component makes 28, plus the length field itself 30. The end
    // values for layers, levels and component are exclusive.
    if (poc) {
        w.U16(0xFF5F);
        w.U16(30);
        for (uint32_t i = 0; i < 4; ++i) {
            w.U8(0), w.U8(i), w.U16(layers + 1), w.U8(levels + 1), w.U8(i + 1), w.U8(0);
        }
    }
    w.U16(0xFF55);
    // 4 bytes plus 5 per tile-part: 24 for four, 44 for eight. The 0x50 below announces one-byte
    // tile numbers and four-byte lengths.
    w.U16(large ? 44 : 24);
    w.U8(0);
    w.U8(0x50);
    for (uint32_t k = 0; k < parts; ++k) w.U8(k / 4), w.U32(newLengths[k]);
    if (!w.ok || w.pos != m + kCompactHeaderSize) return false;

    uint64_t at = m + kCompactHeaderSize;
    for (uint32_t k = 0; k < parts; ++k) {
        if (at + newLengths[k] > c) return false;
        // A gap of 20 bytes holds SOT and SOD in 14 and leaves 6 as padding. Writing over the gap
        // leaves the packets behind it untouched.
        at += WriteTilePartHeader(out + at, static_cast<uint16_t>(k / 4),
                                  static_cast<uint8_t>(k % 4), gaps[k] - 14u, newLengths[k]);
    }
    if (at + 2 > c) return false;
    StoreU16(out + at, 0xFFD9);
    frame.outputLength = static_cast<uint32_t>(at + 2);
    return true;
}

// Writes one strip as a codestream with a single tile of four tile-parts, one per component.
// Returns the bytes written, or 0 when a component lies outside the data or the room runs out. No
// EOC marker is added. The caller compares the result with 129 + 7 × levels plus the component
// lengths, so a segment added here changes that sum too.
uint32_t BuildStripCodestream(const uint8_t* data, uint32_t dataSize, uint8_t* destination,
                              uint32_t capacity, const StripRecord* strips, uint32_t j,
                              uint32_t pictureHeight, const uint16_t* quantisation,
                              uint32_t levels, uint32_t layers, bool guard) {
    const StripRecord& s = strips[j];
    uint32_t lengths[4];
    for (uint32_t i = 0; i < 4; ++i) {
        const StripRecord::Component& k = s.components[i];
        const uint32_t z = k.words[0];
        // Components 0 to 2 drop their last two bytes; every tile-part must hold SOT and SOD.
        const uint32_t trailing = i < 3 ? 2 : 0;
        if (z < 14 + trailing || uint64_t{k.offset} + z > dataSize) return 0;
        lengths[i] = z - trailing;
    }
    Writer w{destination, capacity};
    w.U16(0xFF4F);
    w.U16(0xFF51);
    w.U16(50);
    w.U16(0x8040);
    const uint32_t xs = s.width / 2u;
    // The coded height includes the strip's margins: a picture of 2160 rows with 8 above and 8
    // below gives 1080 + 4 + 4 = 1088.
    const uint32_t ys = pictureHeight / 2 + s.top / 2u + s.bottom / 2u;
    w.U32(xs);
    w.U32(ys);
    w.U32(0);
    w.U32(0);
    w.U32(xs);
    w.U32(ys);
    w.U32(0);
    w.U32(0);
    w.U16(4);
    for (int i = 0; i < 4; ++i) w.U8(0x0B), w.U8(1), w.U8(1);
    w.U16(0xFF5F);
    w.U16(30);
    for (uint32_t i = 0; i < 4; ++i)
        w.U8(0), w.U8(i), w.U16(layers + 1), w.U8(levels + 1), w.U8(i + 1), w.U8(2);
    w.Bytes(kAtkSegment, sizeof kAtkSegment);
    w.U16(0xFF52);
    // 12 fixed bytes plus one precinct byte per resolution, of which there are levels + 1. The
    // lowest uses 256 × 256 precincts (0x88), the others 512 × 512 (0x99).
    w.U16(13 + levels);
    w.U8(1);
    w.U8(2);
    w.U16(layers);
    w.U8(0);
    w.U8(levels);
    w.U8(4);
    w.U8(2);
    w.U8(0x0E);
    w.U8(2);
    w.U8(0x88);
    for (uint32_t r = 0; r < levels; ++r) w.U8(0x99);
    w.U16(0xFF5C);
    // Length field, style byte and 3 × levels + 1 steps of two bytes: 35 for 5 levels.
    w.U16(5 + 6 * levels);
    // The top three bits are the guard bits, 2 or 1; the low bits say that each subband has its
    // own step.
    w.U8(guard ? 0x42 : 0x22);
    for (uint32_t i = 0; i < 3 * levels + 1; ++i) w.U16(quantisation[i]);
    for (uint32_t i = 0; i < 4; ++i) {
        const uint32_t start = w.pos;
        // The component's bytes are copied whole, then SOT and SOD replace the first 14. The ok
        // test has to come before that, since t is written without a check of its own.
        w.Bytes(data + s.components[i].offset, lengths[i]);
        if (!w.ok) return 0;
        uint8_t* t = destination + start;
        t[0] = 0xFF, t[1] = 0x90;
        StoreU16(t + 2, 10);
        StoreU16(t + 4, 0);
        StoreU32(t + 6, lengths[i]);
        t[10] = static_cast<uint8_t>(i);
        t[11] = 4;
        t[12] = 0xFF, t[13] = 0x93;
    }
    return w.ok ? w.pos : 0;
}

// Reads a 24-byte header, s strip records of 168 bytes, a table of 176 bytes and then, from the
// next multiple of 32, the component data. The output starts with 6 bytes and one 10-byte entry
// per strip, followed by the strips' codestreams in the same order.
bool ConvertStripFrame(FrameRecord& frame, FrameVisitor& visitor) {
    frame.outputLength = 0;
    const uint8_t* d = frame.input->Data();
    const uint32_t n = frame.input->Size();
    if (n < 24 || (d[0] != 1 && d[0] != 2) || d[1] != 0x14) return false;
    // Four bits allow at most 15 strips, which fits the array of 16.
    const uint32_t s = d[2] & 15;
    const bool guard = d[0] >= 2 && (d[2] & 0xF0) == 0x10;
    uint32_t levels = d[3] >> 4;
    const uint32_t layers = d[3] & 15;
    if (visitor.halfResolution) {
        // Half resolution drops the highest level, so there has to be one to drop.
        if (levels == 0) return false;
        --levels;
    }
    const uint16_t frameValue = LoadU16(d + 6);
    const uint64_t tableAt = 24 + uint64_t{168} * s;
    if (tableAt > n) return false;

    StripRecord strips[16];
    // The byte order applies to the nine words only; the offsets and the strip fields are read
    // big-endian in both cases.
    const bool littleEndian = frame.minor == 0;
    for (uint32_t j = 0; j < s; ++j) {
        const uint8_t* r = d + 24 + 168 * j;
        StripRecord& t = strips[j];
        t.x = LoadU16(r);
        t.width = LoadU16(r + 2);
        t.top = r[4], t.bottom = r[5], t.left = r[6], t.right = r[7];
        for (uint32_t i = 0; i < 4; ++i) {
            const uint8_t* q = r + 8 + 40 * i;
            t.components[i].offset = LoadU32(q);
            for (uint32_t k = 0; k < 9; ++k)
                t.components[i].words[k] = ReadWord(q + 4 + 4 * k, littleEndian);
            if (!littleEndian && t.components[i].words[0] < 3) return false;
        }
        // Values some cameras write wrongly.
        if (frame.width == 3296 && frame.height == 2700 && s == 3 && t.x == 3186 &&
            t.width == 168 && t.right == 52)
            t.right = 48;
        // The two corrections shift the seam by 4 columns: one strip loses 4 used columns and the
        // other gains 4, so the width sum checked below stays the same.
        if (frame.width == 3072 && frame.height == 1620 && s == 2) {
            if (t.x == 0 && t.width == 1008 && t.right == 10) t.right = 14;
            if (t.x == 990 && t.width == 2104 && t.right == 14) t.x = 986, t.right = 10;
        }
    }

    int64_t net = 0;
    for (uint32_t j = 0; j < s; ++j) {
        if (strips[j].width < 2) return false;
        net += int64_t{strips[j].width} - strips[j].left - strips[j].right;
    }
    // Strips without their margins must add up to the full frame width, so this has to run before
    // anything is halved.
    if (net != int64_t{frame.width}) return false;
    if (visitor.halfResolution) {
        for (uint32_t j = 0; j < s; ++j) {
            StripRecord& t = strips[j];
            t.width = static_cast<uint16_t>(t.width / 2);
            // Half of x is rounded up to an even column, so 986 gives 494. Margins are rounded
            // down to even instead: 10 gives 4.
            t.x = static_cast<uint16_t>(((t.x / 2) + 1) & ~1u);
            for (uint8_t* b : {&t.top, &t.bottom, &t.left, &t.right})
                *b = static_cast<uint8_t>((*b / 2) & 0x7E);
            for (StripRecord::Component& k : t.components) {
                if (k.words[6] > k.words[0]) return false;
                // Cuts words[6] bytes off the end of the component. The progression goes
                // resolution by resolution, so the highest level, which is dropped here, comes
                // last.
                k.words[0] -= k.words[6];
                k.words[6] = 0;
            }
        }
    }
    for (uint32_t j = 0; j + 1 < s; ++j)
        if (strips[j].top != strips[j + 1].top || strips[j].bottom != strips[j + 1].bottom)
            return false;
    for (uint32_t j = 0; j < s; ++j)
        for (uint32_t k = j + 1; k < s; ++k)
            if (strips[j].x == strips[k].x) return false;

    if (tableAt + 176 > n) return false;
    uint16_t quantisation[88];
    for (uint32_t i = 0; i < 88; ++i)
        quantisation[i] = static_cast<uint16_t>(d[tableAt + 2 * i] | d[tableAt + 2 * i + 1] << 8);
    // Rounds up to a multiple of 32: two strips end their table at 24 + 336 + 176 = 536, so the
    // data starts at 544. Component offsets count from there.
    const uint64_t dataStart = (tableAt + 176 + 31) & ~uint64_t{31};
    if (dataStart > n) return false;

    if (frame.blob && visitor.Record()) {
        visitor.Record()->tag23Value = frameValue;
        HandOverBlob(frame, visitor);
    }

    const uint64_t needed = uint64_t{n} + 174 * s + 6;
    if (needed > UINT32_MAX) return false;
    ByteBuffer* output = OutputOf(frame, static_cast<uint32_t>(needed));
    if (!output) return false;
    // The halved size goes into the output header and into each strip's height, so it must be set
    // before both.
    if (visitor.halfResolution) {
        frame.width /= 2;
        frame.height /= 2;
    }
    uint8_t* out = output->Data();
    const uint32_t capacity = output->Size();
    out[0] = static_cast<uint8_t>(s);
    out[1] = 0;
    StoreU16(out + 2, static_cast<uint16_t>(frame.width));
    StoreU16(out + 4, static_cast<uint16_t>(frame.height));
    // Strip data starts behind the entries: at byte 26 for two strips.
    uint64_t pos = 6 + 10 * s;
    const uint8_t* data = d + dataStart;
    const auto dataSize = static_cast<uint32_t>(n - dataStart);
    for (uint32_t j = 0; j < s; ++j) {
        const StripRecord& t = strips[j];
        // The marker segments ahead of the tile-parts take 129 + 7 × levels bytes, 164 for 5
        // levels. Knowing the exact size beforehand lets the room be checked and any other result
        // be refused.
        uint64_t expected = 129 + 7 * levels;
        for (uint32_t i = 0; i < 4; ++i) {
            const uint32_t z = t.components[i].words[0];
            // Keeps z - 2 from wrapping below zero.
            if (i < 3 && z < 2) return false;
            expected += i < 3 ? z - 2 : z;
        }
        if (pos + expected > capacity) return false;
        const uint32_t written =
            BuildStripCodestream(data, dataSize, out + pos, static_cast<uint32_t>(capacity - pos),
                                 strips, j, frame.height,
                                 quantisation, levels, layers, guard);
        if (written == 0 || written != expected) return false;
        // Each entry holds x in 2 bytes, the codestream length in 4 and the four margins in 1
        // each. A reader finds the next strip by adding up the lengths.
        uint8_t* e = out + 6 + 10 * j;
        StoreU16(e, t.x);
        StoreU32(e + 2, written);
        e[6] = t.top, e[7] = t.bottom, e[8] = t.left, e[9] = t.right;
        pos += written;
    }
    frame.outputLength = static_cast<uint32_t>(pos);
    return true;
}

}  // namespace V3DSDK
