// The JPEG 2000 engine under the frame decoder, on OpenJPEG: an in-memory compressed-data
// source, the kit's two message handlers, and one code-stream with the operations the decoder
// drives (header queries, restriction to components, discarded levels and a layer limit, and
// tile-by-tile decoding into rows in either sample precision).
//
// Every engine error ends the current operation by throwing an int (kEngineError). OpenJPEG
// reports errors through its error handler and a false result; the handler only notes the error
// and the call that failed throws once OpenJPEG has returned, so no exception ever passes
// through the library's own frames.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace j2k {
class Codestream;
}

namespace V3DSDK {

inline constexpr int kEngineError = 6;
// The largest tile (samples of one component at full resolution) the engine decodes.
inline constexpr uint64_t kMaxTileSamples = uint64_t{1} << 24;

// The image and tile layout that a code-stream's SIZ marker segment declares, read from the
// bytes alone: a frame's streams are checked against the frame with it before the engine
// allocates anything for them.
struct CodestreamLayout {
    uint32_t width = 0, height = 0;  // component 0 at full resolution, in its samples
    uint32_t components = 0;
    bool uniformSampling = false;    // every component sampled as component 0 is
    uint64_t tiles = 0;
    // The reference grid: the image area [x0, x1) x [y0, y1), the tile grid's origin and tile
    // size, the tiles across and down, and each component's sampling steps.
    uint32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    uint32_t tileX0 = 0, tileY0 = 0, tileWidth = 0, tileHeight = 0;
    uint32_t tilesWide = 0, tilesHigh = 0;
    std::vector<std::pair<uint8_t, uint8_t>> sampling;  // (dx, dy) by component
};
// False unless the bytes begin with SOC and a whole, consistent SIZ segment.
bool ReadCodestreamLayout(const uint8_t* data, size_t size, CodestreamLayout& layout);
// The most tiles the standard allows a code-stream (tile indices are 16-bit).
inline constexpr uint64_t kMaxTiles = 65535;

// Whether the engine opens the stream on its own decoder (`outside/jpeg2000`: an ATK kernel,
// which OpenJPEG refuses, or the camera's packet-header convention, code-block style 0x40,
// which OpenJPEG reads as high-throughput coding) rather than on OpenJPEG.
bool OpensOnOwnDecoder(const uint8_t* data, size_t size);

// The compressed bytes of one strip. Reads copy from the position and return the bytes copied
// (0 at the end); a seek inside the bytes moves there, one at or past the end leaves the
// position where it was, and every seek reports success.
class MemorySource {
public:
    MemorySource(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    size_t Read(uint8_t* out, size_t count);
    bool Seek(uint64_t offset);
    // Moves forward by up to `count` bytes; the bytes passed.
    uint64_t Skip(uint64_t count);
    uint64_t Position() const { return position_; }
    size_t Size() const { return size_; }
    const uint8_t* Data() const { return data_; }
    static constexpr bool IsSequential() { return true; }
    static constexpr bool IsSeekable() { return true; }
    static constexpr bool IsMemoryResident() { return true; }

private:
    const uint8_t* data_;
    size_t size_;
    size_t position_ = 0;
};

// The kit's two message objects: the warning handler discards the text; the error handler
// discards it too and marks the code-stream whose call failed.
struct EngineMessages {
    bool failed = false;
    static void Warning(const char* text, void* client);
    static void Error(const char* text, void* client);
};

struct EngineTileRange {
    uint32_t firstRow = 0, firstColumn = 0;
    uint32_t rows = 0, columns = 0;  // counts from the first row and column
};

// One decoded tile: for each requested component its rows at the current restriction, in the
// precision asked for (16-bit samples, nominal range [-4096, 4096), or floats in [-0.5, 0.5)).
struct EngineTile {
    uint32_t components = 0;
    bool precise = false;
    std::vector<uint32_t> width, height;
    std::vector<std::vector<int16_t>> fixed;
    std::vector<std::vector<float>> floats;
    // The sample pointer of row r of component c; null past the component's rows.
    const void* Row(uint32_t c, uint32_t r) const;
};

class EngineCodestream {
public:
    EngineCodestream() = default;
    ~EngineCodestream();
    EngineCodestream(const EngineCodestream&) = delete;
    EngineCodestream& operator=(const EngineCodestream&) = delete;

    // Opens the code-stream of the source (which must outlive it) and reads the main header;
    // tiles are decoded with `threads` engine threads (0 or 1: none, all work on the calling
    // thread). A stream that does not begin with SOC followed by SIZ is refused, and so is a
    // truncated one (OpenJPEG's strict mode). Each component is decoded in the coding style
    // the standard gives it, also where a COC stands ahead of its header's COD.
    void Create(MemorySource* source, uint32_t threads);
    // Re-opens on another source, keeping the thread count.
    void Restart(MemorySource* source);
    void Destroy();
    bool IsOpen() const { return codec_ != nullptr || own_ != nullptr; }

    uint32_t ComponentCount() const;
    uint32_t BitDepth(uint32_t component) const;
    // "Clayers" of the main header's coding style.
    int32_t Layers() const;
    // The smallest number of wavelet levels over the components' coding styles.
    uint32_t MinLevels() const;

    // Components 0..count-1, `discard` levels discarded, at most `layers` quality layers (0:
    // all). Queries below answer at this restriction.
    void ApplyRestrictions(uint32_t components, uint32_t discard, uint32_t layers);
    // Size of component 0.
    void ComponentSize(uint32_t& width, uint32_t& height) const;
    // Size of tile (0,0) of component 0.
    void FirstTileSize(uint32_t& width, uint32_t& height) const;
    EngineTileRange ValidTiles() const;
    // Decodes tile (row, column) of the requested components.
    void DecodeTile(uint32_t row, uint32_t column, bool precise, EngineTile& out);

private:
    void Open(uint32_t discard, uint32_t layers, bool threads);
    void OpenRestricted();
    void Close();
    void Check(bool ok);
    uint32_t ReducedSpan(uint32_t from, uint32_t to) const;
    void CheckTileSize() const;
    void DecodeOwnTile(uint32_t row, uint32_t column, bool precise, EngineTile& out);
    static void Store(uint32_t c, const int32_t* data, uint32_t w, uint32_t h, uint32_t bits,
                      bool isSigned, bool precise, EngineTile& out);

    MemorySource* source_ = nullptr;
    // The source's stream with its coding styles in the order OpenJPEG reads as the standard
    // means them (CodingStylesInStandardOrder), when the source's stand otherwise.
    std::vector<uint8_t> ordered_;
    MemorySource orderedSource_{nullptr, 0};
    uint32_t threads_ = 0;
    uint32_t components_ = 0, discard_ = 0, layerLimit_ = 0;
    bool restricted_ = false;
    void* stream_ = nullptr;  // opj_stream_t
    void* codec_ = nullptr;   // opj_codec_t
    void* image_ = nullptr;   // opj_image_t of the header
    // The engine's own decoder, for the streams OpensOnOwnDecoder names.
    j2k::Codestream* own_ = nullptr;
    uint32_t componentCount_ = 0, dx0_ = 1, dy0_ = 1;
    std::vector<bool> signed_;
    EngineMessages messages_;
    // Header values kept after each open.
    uint32_t x0_ = 0, y0_ = 0, x1_ = 0, y1_ = 0;
    uint32_t tx0_ = 0, ty0_ = 0, tdx_ = 0, tdy_ = 0, tw_ = 0, th_ = 0;
    int32_t layers_ = 0;
    uint32_t minLevels_ = 0;
    std::vector<uint32_t> depth_;
};

}  // namespace V3DSDK
