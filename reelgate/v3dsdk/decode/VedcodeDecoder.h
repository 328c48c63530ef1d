// The wavelet frame decoder: one frame's compressed payload (a single code-stream, or a strip
// directory followed by several code-streams, one per vertical strip) decoded at the wanted
// size, tile by tile, into rows of component samples handed to a frame sink. One decoder exists
// per process; calls must not overlap (the software frame decode holds the decode mutex).
#pragma once

#include <cstdint>
#include <vector>

#include "reelgate/v3dsdk/decode/JpegEngine.h"
#include "reelgate/v3dsdk/io/ByteBuffer.h"

namespace V3DSDK {

struct ColorTables;
struct ColorTables12;
struct ColorPipelineParams;

// One software frame decode: filled by the frame decode, read here and by the sinks.
struct DecodeRequest {
    int32_t wantedWidth = 0;
    int32_t wantedHeight = 0;
    int32_t qualityMode = 0;  // 0 full quality; others lower the layer limit
    int32_t componentCount = 0;
    ColorTables* colorTables = nullptr;
    ColorTables12* colorTables12 = nullptr;
    int32_t detail = 2;
    int32_t denoise = 0;
    int32_t sharpness = 0;
    int32_t pipelineVersion = 3;  // above 2: precise decoding
    float drx = 0;
    uint8_t* outputBuffer = nullptr;
    uint32_t rowStride = 0;  // bytes from one output row to the next; below a packed row: packed
    int32_t outputFormat = 255;
    // The size of the clip's component planes (half its frame's mosaic size) that the payload
    // must code; 0 when the caller does not know it.
    int32_t planeWidth = 0;
    int32_t planeHeight = 0;
    // The size of a full-resolution picture, twice the wanted size or, for a clip of odd width
    // or height, one more column or row (which the planes do not code; the full-resolution
    // sink repeats the column or row beside it there); 0 for twice the wanted size.
    int32_t pictureWidth = 0;
    int32_t pictureHeight = 0;

    // Borrows the float colour table set of the record from its cache (null when the cache
    // cannot lend one).
    void AttachColorTables(const ColorPipelineParams& record);
    // Gives both table sets back to their caches and clears the slots.
    void ReleaseTables();
};

// Where the rows of a decode go.
class FrameSink {
public:
    virtual ~FrameSink() = default;
    // The code-stream's component count and component 0's bit depth, before any row; false
    // refuses the frame.
    virtual bool AcceptFormat(uint32_t components, uint32_t bitDepth) = 0;
    // One row: a sample pointer per requested component (null when not in the wanted
    // precision), the samples in the row, the row in the strip's stream (counting the top
    // margin), the margins packed top << 24 | bottom << 16 | left << 8 | right, the strip's
    // column, and the piece (1-based) among `pieces`. False stops the decode.
    virtual bool PutLine(const void* const lines[4], uint32_t width, uint32_t row,
                         uint32_t margins, uint32_t column, uint32_t piece, uint32_t pieces) = 0;
    virtual void Finish() {}
};

// One strip of a payload, positions and margins in plane samples (already halved).
struct StripEntry {
    uint32_t column = 0, top = 0, bottom = 0, left = 0, right = 0;
    uint32_t length = 0;
    const uint8_t* data = nullptr;
};

class VedcodeDecoder {
public:
    // The process-wide decoder, made on the first call.
    static VedcodeDecoder& Instance();

    // A decoder for a machine of `processors` processors (0 counts as 1): with more than one,
    // min(processors, 10) engine threads; with one, none.
    explicit VedcodeDecoder(uint32_t processors);
    VedcodeDecoder();
    virtual ~VedcodeDecoder();
    VedcodeDecoder(const VedcodeDecoder&) = delete;
    VedcodeDecoder& operator=(const VedcodeDecoder&) = delete;

    // Decodes the payload for the request into the sink. False when the payload, the geometry
    // or the sink refuse (every strip's stream must fit the frame, StripFits, before the
    // engine reads any of them); engine errors are thrown as ints. The code-stream, and with
    // it every engine thread, is closed before the call returns or throws.
    virtual bool Decode(const ByteBuffer& buffer, FrameSink& sink, const DecodeRequest& request);

    bool CheckCodestream(FrameSink& sink, int32_t& layerLimit);
    bool DecodeTile(uint32_t ty, uint32_t tx, FrameSink& sink, uint32_t components,
                    uint32_t margins, uint32_t column, uint32_t strip, uint32_t strips,
                    bool dropLastRow, bool precise);

    // The engine threads that take part in a tile's synthesis (0: the calling thread alone).
    uint32_t ThreadCount() const { return threads_; }
    bool IsOpen() const { return open_; }
    // The quality-layer limit and discarded levels of the last strip decoded (0: all layers).
    uint32_t LastLayerLimit() const { return lastLayers_; }
    uint32_t LastDiscardedLevels() const { return lastDiscard_; }

    // Whether a strip's code-stream, by its headers alone, fits the frame: its component
    // planes cover exactly the strip's share of the plane (and the request's plane size, when
    // given, and can be halved to the wanted size), its components are the four Bayer planes
    // (at least the requested ones) sampled alike, its tiles are no more than tiles of 16 x
    // 16 samples would make of it, and what its coding styles make the engine keep for a tile
    // stays within the budget of its samples (CodestreamCost). A stream whose SIZ segment
    // cannot be read is left to the engine, which refuses it; one whose coding styles cannot be
    // judged is refused.
    static bool StripFits(const StripEntry& strip, uint32_t index, uint32_t count, uint32_t wp, uint32_t hp,
                          uint32_t nextStart, uint32_t base, const DecodeRequest& request);

    // The strips of a payload sorted by column, with the base overlap; false for a layout
    // that is not accepted.
    static bool ParseStrips(const uint8_t* data, size_t size, std::vector<StripEntry>& strips,
                            uint32_t& frameWidth, uint32_t& frameHeight, uint32_t& baseOverlap);

private:
    bool DecodeStrip(const StripEntry& strip, uint32_t index, uint32_t count, uint32_t wp,
                     uint32_t hp, uint32_t end, uint32_t base, FrameSink& sink,
                     const DecodeRequest& request);

    uint32_t threads_ = 0;
    EngineCodestream codestream_;
    bool open_ = false;
    uint32_t lastLayers_ = 0, lastDiscard_ = 0;
    EngineTile tile_;
};

}  // namespace V3DSDK
