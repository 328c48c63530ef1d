/*
 * Decodes one compressed payload into rows for a sink. Decode splits the payload into strips,
 * checks the headers of them all, then opens, decodes and closes one code-stream at a time.
 * DecodeStrip finds how many halvings lead to the wanted size and scales the margins to match, and
 * DecodeTile hands the rows of each tile to the sink. The open code-stream, its flag and the tile
 * buffer are members shared by these steps, so calls must not overlap, and CheckCodestream and
 * DecodeTile need an open stream.
 */
#include "reelgate/v3dsdk/decode/VedcodeDecoder.h"

#include <algorithm>
#include <cmath>

#include "reelgate/v3dsdk/colour/ColorTableCaches.h"
#include "reelgate/v3dsdk/decode/CodestreamCost.h"
#include "reelgate/v3dsdk/io/FileAccess.h"

namespace V3DSDK {

namespace {

// A code-stream of sizeX x sizeY component samples covers exactly its strip's share of a plane
// of wp x hp samples, with the strip's margins and overlaps.
bool CoversItsShare(uint32_t sizeX, uint32_t sizeY, const StripEntry& s, uint32_t index, uint32_t count,
                    uint32_t wp, uint32_t hp, uint32_t nextStart, uint32_t base) {
    // Positions are counted with the base overlap, which is taken off here. For a plane 2000 wide
    // with base 0, a first strip with right margin 8 and a second at column 992 with left margin 8
    // meet at 1000: each covers 1000 samples and must be 1008 wide.
    const int64_t start = s.column == 0 ? 0 : int64_t{s.column} + s.left - base;
    const int64_t end = index + 1 == count ? int64_t{wp} : int64_t{nextStart} - base;
    return uint64_t{hp} + s.top + s.bottom == sizeY && int64_t{sizeX} - s.left - s.right == end - start;
}

// No camera frame is tiled finer than this, in samples either way; the engine's cost grows
// with the tile count whatever the tiles hold.
constexpr uint32_t kSmallestTile = 16;

}  // namespace

void DecodeRequest::AttachColorTables(const ColorPipelineParams& record) {
    // Overwrites the slot without giving back what it held, so call ReleaseTables first when a set
    // is already attached.
    colorTables = ColorTablesCache::Acquire(record);
}

void DecodeRequest::ReleaseTables() {
    if (colorTables) ColorTablesCache::Release(colorTables);
    if (colorTables12) ColorTables12Cache::Release(colorTables12);
    // Cleared so that a second call gives nothing back twice.
    colorTables = nullptr;
    colorTables12 = nullptr;
}

VedcodeDecoder& VedcodeDecoder::Instance() {
    static VedcodeDecoder decoder;
    return decoder;
}

VedcodeDecoder::VedcodeDecoder() : VedcodeDecoder(ProcessorCount()) {}

VedcodeDecoder::VedcodeDecoder(uint32_t processors) {
    if (processors == 0) processors = 1;
    // The calling thread and up to nine more take part in a tile's synthesis.
    threads_ = processors > 1 ? std::min<uint32_t>(processors, 10) : 0;
}

VedcodeDecoder::~VedcodeDecoder() {
    if (open_) codestream_.Destroy();
    open_ = false;
}

bool VedcodeDecoder::ParseStrips(const uint8_t* data, size_t size, std::vector<StripEntry>& strips,
                                 uint32_t& frameWidth, uint32_t& frameHeight,
                                 uint32_t& baseOverlap) {
    strips.clear();
    frameWidth = frameHeight = baseOverlap = 0;
    if (!data || size < 2) return false;
    // A payload that opens with the JPEG 2000 start-of-codestream marker is one strip without a
    // directory. The frame size stays 0, which makes the later checks take the plane size from the
    // stream itself.
    if (data[0] == 0xFF && data[1] == 0x4F) {
        StripEntry e;
        e.length = static_cast<uint32_t>(std::min<size_t>(size, UINT32_MAX));
        e.data = data;
        strips.push_back(e);
        return true;
    }
    const uint32_t count = data[0];
    if (count < 1 || count > 4 || data[1] != 0) return false;
    // The directory is 6 bytes and 10 more per strip, so with two strips the first code-stream
    // begins at byte 26.
    const size_t table = 6 + 10 * size_t{count};
    if (size < table) return false;
    frameWidth = LoadU16(data + 2);
    frameHeight = LoadU16(data + 4);
    size_t at = table;
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t* p = data + 6 + 10 * i;
        StripEntry e;
        // The directory counts in mosaic samples; halving gives positions in a component plane.
        e.column = LoadU16(p) >> 1;
        e.length = LoadU32(p + 2);
        e.top = p[6] >> 1;
        e.bottom = p[7] >> 1;
        e.left = p[8] >> 1;
        e.right = p[9] >> 1;
        // Since at never exceeds size, the subtraction cannot wrap, and a length reaching past the
        // payload is refused before its pointer is used.
        if (e.length > size - at) return false;
        e.data = data + at;
        at += e.length;
        if (e.column == 0) baseOverlap = e.left;
        strips.push_back(e);
    }
    // Sorting comes after the data pointers are set, because the code-streams lie in directory
    // order. Later steps take the next entry as the right-hand neighbour.
    if (strips.size() >= 2)
        std::stable_sort(strips.begin(), strips.end(),
                         [](const StripEntry& a, const StripEntry& b) { return a.column < b.column; });
    return strips.front().column == 0;
}

bool VedcodeDecoder::StripFits(const StripEntry& s, uint32_t index, uint32_t count, uint32_t wp, uint32_t hp,
                               uint32_t nextStart, uint32_t base, const DecodeRequest& request) {
    CodestreamLayout layout;
    if (!ReadCodestreamLayout(s.data, s.length, layout)) return true;  // the engine refuses it
    if (wp == 0 || hp == 0) wp = layout.width, hp = layout.height;
    if (request.planeWidth > 0 && request.planeHeight > 0 &&
        (int64_t{wp} != request.planeWidth || int64_t{hp} != request.planeHeight))
        return false;
    if (!CoversItsShare(layout.width, layout.height, s, index, count, wp, hp, nextStart, base)) return false;
    // The wanted size is the plane's halved k times, k below the stream's levels (at most 32).
    bool reachable = false;
    // The bound of 32 also keeps the shift defined. A plane of 2048 x 1080 reaches a wanted 512 x
    // 270 at k = 2. The stream's real level count is checked later, in DecodeStrip.
    for (uint32_t k = 0; k < 32 && !reachable; ++k)
        reachable = int64_t{wp >> k} == request.wantedWidth && int64_t{hp >> k} == request.wantedHeight;
    if (!reachable) return false;
    if (layout.components < static_cast<uint32_t>(request.componentCount) || layout.components > 4 ||
        !layout.uniformSampling)
        return false;
    // The width divided by 16, rounded up, plus one: 100 samples allow 7 + 1 = 8 tile columns. The
    // arithmetic is in 64 bits so that huge header values cannot overflow it.
    const uint64_t most = (uint64_t{layout.width} + kSmallestTile - 1) / kSmallestTile + 1;
    const uint64_t mostRows = (uint64_t{layout.height} + kSmallestTile - 1) / kSmallestTile + 1;
    if (layout.tiles > most * mostRows || layout.tiles > kMaxTiles) return false;
    // The code-blocks, precincts and packets its coding styles ask the engine to keep for a
    // tile stay within a few times the stream's own samples; styles that cannot be judged are
    // refused.
    uint64_t bookkeeping = 0;
    return TileBookkeepingBytes(s.data, s.length, layout, bookkeeping) &&
           bookkeeping <= TileBookkeepingBudget(layout);
}

// Decides from the open stream whether decoding may go on: component 0 must have 9 to 13 bits, and
// the sink may narrow that further. The layer limit is the stream's own count, or 0, meaning no
// limit.
bool VedcodeDecoder::CheckCodestream(FrameSink& sink, int32_t& layerLimit) {
    if (!open_) return false;
    const uint32_t depth = codestream_.BitDepth(0);
    if (depth < 9 || depth > 13) return false;
    if (!sink.AcceptFormat(codestream_.ComponentCount(), depth)) return false;
    const int32_t layers = codestream_.Layers();
    layerLimit = layers > 0 ? layers : 0;
    return true;
}

bool VedcodeDecoder::Decode(const ByteBuffer& buffer, FrameSink& sink,
                            const DecodeRequest& request) {
    if (request.componentCount <= 0 || buffer.Size() == 0 || !buffer.Data()) return false;
    std::vector<StripEntry> strips;
    uint32_t frameWidth, frameHeight, base;
    if (!ParseStrips(buffer.Data(), buffer.Size(), strips, frameWidth, frameHeight, base))
        return false;
    const uint32_t count = static_cast<uint32_t>(strips.size());
    // The last strip has no neighbour and gets 0, which CoversItsShare ignores in favour of the
    // plane width.
    auto nextStart = [&](uint32_t j) { return j + 1 < count ? strips[j + 1].column + strips[j + 1].left : 0; };
    // A damaged header could make the engine allocate for far more than the frame holds: every
    // strip's is checked before the first is decoded.
    for (uint32_t j = 0; j < count; ++j)
        if (!StripFits(strips[j], j, count, frameWidth / 2, frameHeight / 2, nextStart(j), base, request))
            return false;
    for (uint32_t j = 0; j < count; ++j) {
        const StripEntry& s = strips[j];
        // Declared outside the try block so that it is still alive when either path destroys the
        // code-stream reading from it.
        MemorySource source(s.data, s.length);
        try {
            codestream_.Create(&source, threads_);
            open_ = true;
            const bool decoded =
                DecodeStrip(s, j, count, frameWidth / 2, frameHeight / 2, nextStart(j), base, sink, request);
            // The code-stream goes with its strip, also when the strip failed: the engine's
            // worker threads belong to it, and none may outlive the decode that started them
            // (nor keep the source, which ends with this call).
            codestream_.Destroy();
            open_ = false;
            // Rows of earlier strips have already reached the sink by now, so a false result can
            // leave a partly written picture.
            if (!decoded) return false;
        } catch (...) {
            codestream_.Destroy();
            open_ = false;
            throw;
        }
    }
    return true;
}

bool VedcodeDecoder::DecodeStrip(const StripEntry& s, uint32_t index, uint32_t count, uint32_t wp,
                                 uint32_t hp, uint32_t nextStart, uint32_t base, FrameSink& sink,
                                 const DecodeRequest& request) {
    int32_t layers = 0;
    if (!CheckCodestream(sink, layers)) return false;
    const uint32_t components = static_cast<uint32_t>(request.componentCount);
    if (components > codestream_.ComponentCount() || components > 4) return false;
    const uint32_t levels = codestream_.MinLevels();
    // No levels are discarded yet, since the size read next is compared with full-size plane
    // samples.
    codestream_.ApplyRestrictions(components, 0, static_cast<uint32_t>(layers));
    uint32_t sizeX, sizeY;
    codestream_.ComponentSize(sizeX, sizeY);
    if (wp == 0 || hp == 0) wp = sizeX, hp = sizeY;

    // The strip must cover exactly its share of the plane.
    if (!CoversItsShare(sizeX, sizeY, s, index, count, wp, hp, nextStart, base)) return false;

    uint32_t k = 0;
    // The sizes halve as integers and lose their remainders, while these doubles keep the
    // fractions needed for placing the margins afterwards.
    double top = s.top, bottom = s.bottom, left = s.left, right = s.right, column = s.column,
           sizeXf = sizeX, basef = base;
    for (;;) {
        // Tested before the size, so the number of discarded levels stays below the stream's level
        // count even when the size would match.
        if (k >= levels) return false;
        if (int64_t{wp} == request.wantedWidth && int64_t{hp} == request.wantedHeight) break;
        wp /= 2, hp /= 2, sizeX /= 2, sizeY /= 2;
        top /= 2, bottom /= 2, left /= 2, right /= 2, column /= 2, sizeXf /= 2, basef /= 2;
        ++k;
    }
    const uint32_t topK = static_cast<uint32_t>(std::floor(top + 0.5));
    const uint32_t bottomK = static_cast<uint32_t>(std::floor(bottom + 0.5));
    const uint32_t leftK = static_cast<uint32_t>(left);
    // The fraction cut from the left margin and the one lost from the width both go to the right
    // margin, so the kept width comes out whole. Margins 10 and 6 around 1000 samples, halved
    // twice, are 2.5 and 1.5 in a width of 254: left 2, right 0.5 + 1.5 = 2, and 250 samples
    // remain.
    const uint32_t rightK =
        static_cast<uint32_t>((left - std::floor(left)) + right + (sizeXf - sizeX));
    // The base overlap is taken off so that columns count from the picture's edge: column 992 with
    // base 10, halved twice, gives 248 - 2 = 246.
    const uint32_t columnK =
        s.column == 0 ? 0 : static_cast<uint32_t>(column - std::floor(basef));
    // Directory margins are bytes already halved, so each fits its 8 bits. PutLine unpacks them in
    // this same order.
    const uint32_t margins = (topK & 0xFF) << 24 | (bottomK & 0xFF) << 16 | (leftK & 0xFF) << 8 |
                             (rightK & 0xFF);

    // Reduced quality drops one layer, and never uses more than 4: 2 layers become 1, 4 become 3,
    // and 5 or more become 4. A stream with one layer, or no known count, is left as it is.
    if (request.qualityMode != 0 && layers >= 2) layers = layers < 5 ? layers - 1 : 4;
    // Has to come before ValidTiles and the tile sizes are asked for, as the reduced resolution is
    // set here.
    codestream_.ApplyRestrictions(components, k, static_cast<uint32_t>(layers));
    lastLayers_ = static_cast<uint32_t>(layers);
    lastDiscard_ = k;
    const EngineTileRange range = codestream_.ValidTiles();
    const bool precise = request.pipelineVersion > 2;
    for (uint32_t ty = range.firstRow; ty < range.firstRow + range.rows; ++ty)
        for (uint32_t tx = 0; tx < range.columns; ++tx) {
            // When an odd reduced height is split over several tile rows, the last tile row is
            // asked for one row less.
            const bool drop = range.rows >= 2 && (sizeY & 1) && ty + 1 == range.firstRow + range.rows;
            if (!DecodeTile(ty, tx, sink, components, margins, columnK, index, count, drop, precise))
                return false;
        }
    return true;
}

bool VedcodeDecoder::DecodeTile(uint32_t ty, uint32_t tx, FrameSink& sink, uint32_t components,
                                uint32_t margins, uint32_t column, uint32_t strip,
                                uint32_t strips, bool dropLastRow, bool precise) {
    uint32_t w0, h0;
    codestream_.FirstTileSize(w0, h0);
    // The count starts from the first tile's height, so the dropped row matters only where the
    // last tile is just as tall; a shorter one is limited by its own height below.
    uint32_t rows = dropLastRow && h0 > 0 ? h0 - 1 : h0;
    const uint32_t columns = codestream_.ValidTiles().columns;
    // The same buffer serves every tile, so a sink must use a row during PutLine and not keep its
    // pointers.
    codestream_.DecodeTile(ty, tx, precise, tile_);
    // Never more rows than the tile holds.
    rows = std::min(rows, tile_.height[0]);
    // Components that were not requested stay null, which a sink may refuse.
    const void* lines[4] = {};
    for (uint32_t r = 0; r < rows; ++r) {
        uint32_t width = 0;
        for (uint32_t c = 0; c < components; ++c) {
            lines[c] = tile_.Row(c, r);
            // The last component's width stands for them all; StripFits has already required
            // uniform sampling.
            width = tile_.width[c];
        }
        // Rows are numbered through the whole strip by the first tile's height. The OR acts as a
        // sum only when the two values share no bits, as when the strip starts at column 0 or has
        // a single tile column. Pieces count from 1 across strips: with 2 strips of one tile
        // column, the second strip is piece 2 of 2.
        if (!sink.PutLine(lines, width, ty * h0 + r, margins, (tx * w0) | column,
                          strip * columns + tx + 1, columns * strips))
            return false;
    }
    return true;
}

}  // namespace V3DSDK
