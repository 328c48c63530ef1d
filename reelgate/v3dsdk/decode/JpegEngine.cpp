/*
 * Feeds code-stream bytes held in memory to OpenJPEG or to the engine's own decoder, and hands
 * back tiles of zero-centred samples. Create and Restart open the stream just for its header
 * values, and ApplyRestrictions merely records what is wanted. The first DecodeTile after either
 * of them opens the stream again with those limits and the threads, and later tiles reuse that
 * open stream. Both decoders end in Store, which brings every bit depth to one scale. OpenJPEG
 * failures reach Check through the flag in messages_.
 */
#include "reelgate/v3dsdk/decode/JpegEngine.h"

#include <openjpeg.h>

#include "outside/jpeg2000/J2kDecoder.h"
#include "reelgate/v3dsdk/decode/CodestreamCost.h"
#include "reelgate/v3dsdk/decode/DecodeStages.h"
#include "reelgate/v3dsdk/decode/GridCells.h"
#include "reelgate/v3dsdk/io/ByteBuffer.h"

#include <algorithm>
#include <chrono>
#include <cstring>

namespace V3DSDK {

size_t MemorySource::Read(uint8_t* out, size_t count) {
    // position_ never passes size_, since Read and Skip clamp and Seek accepts only offsets below
    // size_, so this subtraction cannot wrap.
    const size_t n = std::min(count, size_ - position_);
    if (n) std::memcpy(out, data_ + position_, n);
    position_ += n;
    return n;
}

bool MemorySource::Seek(uint64_t offset) {
    if (offset < size_) position_ = static_cast<size_t>(offset);
    return true;
}

uint64_t MemorySource::Skip(uint64_t count) {
    const uint64_t n = std::min<uint64_t>(count, size_ - position_);
    position_ += static_cast<size_t>(n);
    return n;
}

void EngineMessages::Warning(const char*, void*) {}

void EngineMessages::Error(const char*, void* client) {
    if (client) static_cast<EngineMessages*>(client)->failed = true;
}

// Rows are packed without padding, so the stride is the component's own width. The precise flag
// tells which of the two vectors holds the current samples.
const void* EngineTile::Row(uint32_t c, uint32_t r) const {
    if (c >= components || r >= height[c]) return nullptr;
    const size_t at = size_t{r} * width[c];
    return precise ? static_cast<const void*>(floats[c].data() + at)
                   : static_cast<const void*>(fixed[c].data() + at);
}

namespace {

OPJ_SIZE_T ReadFn(void* buffer, OPJ_SIZE_T count, void* user) {
    const size_t n = static_cast<MemorySource*>(user)->Read(static_cast<uint8_t*>(buffer), count);
    // OpenJPEG takes -1, not 0, as the end of the stream.
    return n ? n : static_cast<OPJ_SIZE_T>(-1);
}

OPJ_OFF_T SkipFn(OPJ_OFF_T count, void* user) {
    if (count < 0) return -1;
    const uint64_t n = static_cast<MemorySource*>(user)->Skip(static_cast<uint64_t>(count));
    // A skip cut short by the end returns the bytes really passed. Only a non-zero request that
    // moves nothing is reported as the end.
    return n || count == 0 ? static_cast<OPJ_OFF_T>(n) : -1;
}

OPJ_BOOL SeekFn(OPJ_OFF_T offset, void* user) {
    if (offset < 0) return OPJ_FALSE;
    return static_cast<MemorySource*>(user)->Seek(static_cast<uint64_t>(offset)) ? OPJ_TRUE
                                                                                 : OPJ_FALSE;
}

// Divides a by 2^k, rounding up: a = 5, k = 1 gives (5 + 1) >> 1 = 3. The sum is 64-bit so that a
// large a cannot wrap, and from k = 32 on any non-zero a rounds up to 1.
uint32_t CeilShift(uint32_t a, uint32_t k) {
    return k >= 32 ? (a ? 1 : 0) : static_cast<uint32_t>((uint64_t{a} + (uint64_t{1} << k) - 1) >> k);
}

}  // namespace

bool ReadCodestreamLayout(const uint8_t* data, size_t size, CodestreamLayout& layout) {
    // SOC; SIZ: Lsiz, Rsiz, Xsiz, Ysiz, XOsiz, YOsiz, XTsiz, YTsiz, XTOsiz, YTOsiz, Csiz, then
    // Ssiz, XRsiz, YRsiz for each component.
    if (!data || size < 42 || LoadU16(data) != 0xFF4F || LoadU16(data + 2) != 0xFF51) return false;
    // Lsiz counts itself but not the marker before it. Three components need a length of 38 + 9 =
    // 47 and so at least 51 bytes, which keeps the component loop below inside the data.
    const uint32_t length = LoadU16(data + 4), components = LoadU16(data + 40);
    if (components == 0 || length != 38 + 3 * components || size < 4 + size_t{length}) return false;
    const uint32_t x1 = LoadU32(data + 8), y1 = LoadU32(data + 12), x0 = LoadU32(data + 16), y0 = LoadU32(data + 20);
    const uint32_t tdx = LoadU32(data + 24), tdy = LoadU32(data + 28), tx0 = LoadU32(data + 32),
                   ty0 = LoadU32(data + 36);
    // The image must not be empty, and the first tile must start at or before the image origin and
    // reach past it. The sums are 64-bit because origin plus tile size can exceed 32 bits.
    if (x0 >= x1 || y0 >= y1 || tdx == 0 || tdy == 0 || tx0 > x0 || ty0 > y0 ||
        uint64_t{tx0} + tdx <= x0 || uint64_t{ty0} + tdy <= y0)
        return false;
    const uint8_t* c = data + 42;
    layout.uniformSampling = true;
    layout.sampling.clear();
    for (uint32_t i = 0; i < components; ++i) {
        // A zero step would be a divisor below. The function then returns false with the layout
        // partly written, so its fields count only after a true result.
        if (c[3 * i + 1] == 0 || c[3 * i + 2] == 0) return false;
        layout.uniformSampling = layout.uniformSampling && c[3 * i + 1] == c[1] && c[3 * i + 2] == c[2];
        layout.sampling.emplace_back(c[3 * i + 1], c[3 * i + 2]);
    }
    // Both edges are rounded up before subtracting, since samples lie on multiples of the step.
    // For x0 = 1, x1 = 4 and a step of 2 this gives 2 - 1 = 1 sample, where rounding up 3 / 2
    // would give 2.
    layout.width = static_cast<uint32_t>(CeilDiv(x1, c[1]) - CeilDiv(x0, c[1]));
    layout.height = static_cast<uint32_t>(CeilDiv(y1, c[2]) - CeilDiv(y0, c[2]));
    layout.components = components;
    layout.x0 = x0, layout.y0 = y0, layout.x1 = x1, layout.y1 = y1;
    layout.tileX0 = tx0, layout.tileY0 = ty0, layout.tileWidth = tdx, layout.tileHeight = tdy;
    // Tiles are counted from the tile grid's origin, not the image's, and their product is kept in
    // 64 bits.
    layout.tilesWide = static_cast<uint32_t>(CeilDiv(x1 - tx0, tdx));
    layout.tilesHigh = static_cast<uint32_t>(CeilDiv(y1 - ty0, tdy));
    layout.tiles = uint64_t{layout.tilesWide} * layout.tilesHigh;
    return true;
}

bool OpensOnOwnDecoder(const uint8_t* data, size_t size) {
    return j2k::DeclaresKernel(data, size) || j2k::UsesCameraLblock(data, size);
}

EngineCodestream::~EngineCodestream() { Destroy(); }

// Throws if the call failed or if the error handler ran during a call that still reported success.
// The flag is cleared first, so that an old error does not fail the next call.
void EngineCodestream::Check(bool ok) {
    if (!ok || messages_.failed) {
        messages_.failed = false;
        throw kEngineError;
    }
}

// Frees whatever is open and nulls the pointers, so it can run on a half-opened stream or twice in
// a row. source_, ordered_ and threads_ stay as they are, because Open calls this and then needs
// them.
void EngineCodestream::Close() {
    if (image_) opj_image_destroy(static_cast<opj_image_t*>(image_));
    if (codec_) opj_destroy_codec(static_cast<opj_codec_t*>(codec_));
    if (stream_) opj_stream_destroy(static_cast<opj_stream_t*>(stream_));
    image_ = codec_ = stream_ = nullptr;
    delete own_;
    own_ = nullptr;
}

void EngineCodestream::Destroy() {
    Close();
    source_ = nullptr;
}

void EngineCodestream::Create(MemorySource* source, uint32_t threads) {
    threads_ = threads;
    Restart(source);
}

void EngineCodestream::Restart(MemorySource* source) {
    // The open stream may read from orderedSource_, which points into ordered_, so it is closed
    // before that buffer is cleared and refilled.
    Close();
    source_ = source;
    ordered_.clear();
    if (source_ && source_->Data() && CodingStylesInStandardOrder(source_->Data(), source_->Size(), ordered_))
        orderedSource_ = MemorySource(ordered_.data(), ordered_.size());
    // This open reads the header at full resolution with all layers and starts no threads. As
    // restricted_ ends up false, the first DecodeTile opens the stream again even if no
    // restriction is ever set.
    Open(0, 0, false);
    components_ = ComponentCount();
    discard_ = 0;
    layerLimit_ = 0;
    restricted_ = false;
}

void EngineCodestream::Open(uint32_t discard, uint32_t layers, bool threads) {
    Close();
    messages_.failed = false;
    if (!source_) throw kEngineError;
    // An earlier open leaves the position somewhere in the stream, so it is rewound before the
    // marker check and again after it.
    source_->Seek(0);
    uint8_t head[6] = {};
    // SOC, then SIZ.
    if (source_->Read(head, 6) != 6 || head[0] != 0xFF || head[1] != 0x4F || head[2] != 0xFF ||
        head[3] != 0x51)
        throw kEngineError;
    source_->Seek(0);

    // This decoder gets the source's bytes as they stand, not the reordered copy. If its
    // constructor throws, own_ keeps the null that Close gave it.
    if (OpensOnOwnDecoder(source_->Data(), source_->Size())) {
        try {
            own_ = new j2k::Codestream(source_->Data(), source_->Size());
        } catch (const j2k::Error&) {
            throw kEngineError;
        }
        x0_ = own_->X0(), y0_ = own_->Y0(), x1_ = own_->X1(), y1_ = own_->Y1();
        tx0_ = own_->TileX0(), ty0_ = own_->TileY0(), tdx_ = own_->TileWidth(), tdy_ = own_->TileHeight();
        tw_ = own_->TilesWide(), th_ = own_->TilesHigh();
        // The header values are copied into members in both branches, so the queries need not know
        // which decoder is open.
        depth_.clear();
        signed_.clear();
        for (const j2k::ComponentInfo& c : own_->Components()) {
            depth_.push_back(c.precision);
            signed_.push_back(c.isSigned);
        }
        componentCount_ = static_cast<uint32_t>(depth_.size());
        dx0_ = own_->Components()[0].dx, dy0_ = own_->Components()[0].dy;
        layers_ = static_cast<int32_t>(own_->Layers());
        minLevels_ = own_->MinLevels();
        discard_ = discard;
        CheckTileSize();
        return;
    }

    // ordered_ is filled only when Restart found coding styles to reorder, and OpenJPEG then reads
    // that copy instead of the source.
    MemorySource* feed = source_;
    if (!ordered_.empty()) {
        feed = &orderedSource_;
        feed->Seek(0);
    }
    opj_stream_t* stream = opj_stream_create(OPJ_J2K_STREAM_CHUNK_SIZE, OPJ_TRUE);
    if (!stream) throw kEngineError;
    // Stream, codec and image go into members as soon as they exist, so Close can free them if a
    // later step throws.
    stream_ = stream;
    // No free function is given: the stream only borrows the source.
    opj_stream_set_user_data(stream, feed, nullptr);
    opj_stream_set_user_data_length(stream, feed->Size());
    opj_stream_set_read_function(stream, ReadFn);
    opj_stream_set_skip_function(stream, SkipFn);
    opj_stream_set_seek_function(stream, SeekFn);

    opj_codec_t* codec = opj_create_decompress(OPJ_CODEC_J2K);
    if (!codec) throw kEngineError;
    codec_ = codec;
    opj_set_warning_handler(codec, EngineMessages::Warning, &messages_);
    opj_set_error_handler(codec, EngineMessages::Error, &messages_);
    // Information messages go to the same handler that discards warnings.
    opj_set_info_handler(codec, EngineMessages::Warning, &messages_);
    opj_dparameters_t parameters;
    opj_set_default_decoder_parameters(&parameters);
    parameters.cp_reduce = discard;
    parameters.cp_layer = layers;
    Check(opj_setup_decoder(codec, &parameters));
    // Strict mode: a truncated stream fails instead of decoding what it holds. (OpenJPEG
    // 2.5.0's threaded decoding of truncated code-block data was seen reading freed memory.)
    opj_decoder_set_strict_mode(codec, OPJ_TRUE);
    // OpenJPEG wants the thread count after the decoder is set up and before the header is read. A
    // count of 0 or 1 leaves the work on the calling thread.
    if (threads && threads_ > 1) opj_codec_set_threads(codec, static_cast<int>(threads_));
    opj_image_t* image = nullptr;
    const bool ok = opj_read_header(stream, codec, &image);
    // Stored before the check, so that an image made by a failing header read is freed too.
    image_ = image;
    Check(ok && image && image->numcomps > 0);

    x0_ = image->x0, y0_ = image->y0, x1_ = image->x1, y1_ = image->y1;
    depth_.clear();
    signed_.clear();
    for (uint32_t c = 0; c < image->numcomps; ++c) {
        depth_.push_back(image->comps[c].prec);
        signed_.push_back(image->comps[c].sgnd != 0);
    }
    componentCount_ = image->numcomps;
    dx0_ = image->comps[0].dx, dy0_ = image->comps[0].dy;
    opj_codestream_info_v2_t* info = opj_get_cstr_info(codec);
    Check(info != nullptr);
    tx0_ = info->tx0, ty0_ = info->ty0, tdx_ = info->tdx, tdy_ = info->tdy;
    tw_ = info->tw, th_ = info->th;
    layers_ = static_cast<int32_t>(info->m_default_tile_info.numlayers);
    // Starts at 32, the most levels the standard allows, and takes the minimum over the
    // components. A component has one resolution more than it has levels, so 6 resolutions mean 5
    // levels.
    minLevels_ = 32;
    if (info->m_default_tile_info.tccp_info)
        for (uint32_t c = 0; c < info->nbcomps; ++c)
            minLevels_ = std::min<uint32_t>(
                minLevels_, info->m_default_tile_info.tccp_info[c].numresolutions - 1);
    // Freed before the test below, which can throw. That test also keeps zero sampling steps out
    // of the size queries, which divide by them.
    opj_destroy_cstr_info(&info);
    if (tdx_ == 0 || tdy_ == 0 || image->comps[0].dx == 0 || image->comps[0].dy == 0)
        throw kEngineError;
    discard_ = discard;
    CheckTileSize();
}

// Only the part of a tile that the image can cover counts, so a stream whose single tile is
// declared far larger than its image still passes. A tile of 4096 x 4096 is exactly at the limit
// and is accepted.
void EngineCodestream::CheckTileSize() const {
    // A tile is decoded whole into memory: larger tiles than any camera frame holds (16 Mi
    // samples a component) are refused rather than allocated.
    const uint64_t tileWidth = std::min<uint64_t>(tdx_, x1_ > x0_ ? x1_ - x0_ : 0);
    const uint64_t tileHeight = std::min<uint64_t>(tdy_, y1_ > y0_ ? y1_ - y0_ : 0);
    if (tileWidth * tileHeight > kMaxTileSamples) throw kEngineError;
}

// Counts the components in the stream, not those asked for by ApplyRestrictions.
uint32_t EngineCodestream::ComponentCount() const { return IsOpen() ? componentCount_ : 0; }

uint32_t EngineCodestream::BitDepth(uint32_t component) const {
    return component < depth_.size() ? depth_[component] : 0;
}

int32_t EngineCodestream::Layers() const { return layers_; }
uint32_t EngineCodestream::MinLevels() const { return minLevels_; }

// Nothing is decoded or opened here. The size queries use the new discard_ at once, while clearing
// restricted_ makes the next DecodeTile open the stream again.
void EngineCodestream::ApplyRestrictions(uint32_t components, uint32_t discard, uint32_t layers) {
    if (!IsOpen() || components == 0 || components > ComponentCount()) throw kEngineError;
    // The engine takes the levels and layers when it reads the header: the stream is opened
    // again at this restriction (with the threads) before the first tile is decoded.
    components_ = components;
    discard_ = discard;
    layerLimit_ = layers;
    restricted_ = false;
}

// Opens the stream with the recorded limits. The own decoder takes its component count with each
// tile, whereas OpenJPEG must be told once, after the header is read. restricted_ is set last, so
// after a failure the next DecodeTile tries again.
void EngineCodestream::OpenRestricted() {
    const uint32_t components = components_;
    Open(discard_, layerLimit_, true);
    if (own_) {
        components_ = components;
        restricted_ = true;
        return;
    }
    std::vector<OPJ_UINT32> list(components);
    for (uint32_t c = 0; c < components; ++c) list[c] = c;
    Check(opj_set_decoded_components(static_cast<opj_codec_t*>(codec_), components, list.data(),
                                     OPJ_FALSE));
    components_ = components;
    restricted_ = true;
}

uint32_t EngineCodestream::ReducedSpan(uint32_t from, uint32_t to) const {
    // Reference-grid span [from, to) of component 0 (whose sub-sampling is 1 in either
    // direction for every stream the camera writes; others scale the same way).
    return CeilShift(to, discard_) - CeilShift(from, discard_);
}

// Each edge is divided by the sampling step and then by 2^discard_, rounding up both times, before
// the difference is taken. A width of 4095 from origin 0 with one level discarded gives 2048.
void EngineCodestream::ComponentSize(uint32_t& width, uint32_t& height) const {
    width = CeilShift(CeilDiv(x1_, dx0_), discard_) - CeilShift(CeilDiv(x0_, dx0_), discard_);
    height = CeilShift(CeilDiv(y1_, dy0_), discard_) - CeilShift(CeilDiv(y0_, dy0_), discard_);
}

// Tile (0,0) is first cut to the image area, as the grid may begin before the image and the tile
// may end beyond it. An image spanning 0 to 5000 with tiles 2048 wide gives 1024 at one discarded
// level.
void EngineCodestream::FirstTileSize(uint32_t& width, uint32_t& height) const {
    const struct { uint32_t dx, dy; } c{dx0_, dy0_};
    const uint32_t ax = std::max(tx0_, x0_), bx = static_cast<uint32_t>(
        std::min<uint64_t>(uint64_t{tx0_} + tdx_, x1_));
    const uint32_t ay = std::max(ty0_, y0_), by = static_cast<uint32_t>(
        std::min<uint64_t>(uint64_t{ty0_} + tdy_, y1_));
    width = CeilShift(CeilDiv(bx, c.dx), discard_) - CeilShift(CeilDiv(ax, c.dx), discard_);
    height = CeilShift(CeilDiv(by, c.dy), discard_) - CeilShift(CeilDiv(ay, c.dy), discard_);
}

EngineTileRange EngineCodestream::ValidTiles() const {
    EngineTileRange r;
    r.rows = th_;
    r.columns = tw_;
    return r;
}

void EngineCodestream::DecodeTile(uint32_t row, uint32_t column, bool precise, EngineTile& out) {
    if (!IsOpen() || row >= th_ || column >= tw_) throw kEngineError;
    if (!restricted_) OpenRestricted();
    if (own_) {
        DecodeOwnTile(row, column, precise, out);
        return;
    }
    StageTimer timer(DecodeStage::kCodec);
    opj_codec_t* codec = static_cast<opj_codec_t*>(codec_);
    // Each tile is decoded into a fresh image made from the header's description (the
    // engine narrows the image it fills to the decoded components).
    const opj_image_t* header = static_cast<opj_image_t*>(image_);
    std::vector<opj_image_cmptparm_t> parms(header->numcomps);
    for (uint32_t c = 0; c < header->numcomps; ++c) {
        const opj_image_comp_t& h = header->comps[c];
        std::memset(&parms[c], 0, sizeof parms[c]);
        parms[c].dx = h.dx, parms[c].dy = h.dy, parms[c].w = h.w, parms[c].h = h.h;
        parms[c].x0 = h.x0, parms[c].y0 = h.y0, parms[c].prec = h.prec, parms[c].sgnd = h.sgnd;
    }
    // Destroys the image on every way out, including the throws from Check and Store.
    struct ImageOwner {
        opj_image_t* image;
        ~ImageOwner() { if (image) opj_image_destroy(image); }
    } owner{opj_image_tile_create(header->numcomps, parms.data(), header->color_space)};
    opj_image_t* image = owner.image;
    if (!image) throw kEngineError;
    // opj_image_tile_create fills in only the components, so the image area is copied by hand.
    image->x0 = header->x0, image->y0 = header->y0, image->x1 = header->x1, image->y1 = header->y1;
    messages_.failed = false;
    // Tiles are numbered row by row: with 5 tiles across, row 1, column 2 is tile 7.
    Check(opj_get_decoded_tile(codec, static_cast<opj_stream_t*>(stream_), image,
                               row * tw_ + column));
    if (image->numcomps < components_) throw kEngineError;
    out.components = components_;
    out.precise = precise;
    out.width.assign(components_, 0);
    out.height.assign(components_, 0);
    // Both vectors get an entry for each component, but Store fills only the one for this
    // precision. When the caller reuses a tile, the other may still hold samples of an earlier
    // decode.
    out.fixed.resize(components_);
    out.floats.resize(components_);
    for (uint32_t c = 0; c < components_; ++c) {
        const opj_image_comp_t& comp = image->comps[c];
        if (!comp.data) throw kEngineError;
        Store(c, comp.data, comp.w, comp.h, comp.prec, comp.sgnd != 0, precise, out);
    }
}

void EngineCodestream::DecodeOwnTile(uint32_t row, uint32_t column, bool precise, EngineTile& out) {
    const auto start = std::chrono::steady_clock::now();
    std::vector<j2k::Plane> planes;
    j2k::DecodeTiming timing;
    try {
        // The engine's threads share the tile's code-blocks and components.
        planes = own_->DecodeTile(row * tw_ + column, components_, discard_, layerLimit_, std::max(threads_, 1u),
                                  &timing);
        DecodeStageTimes::Add(DecodeStage::kEntropy, timing.entropySeconds);
        DecodeStageTimes::Add(DecodeStage::kWavelet, timing.waveletSeconds);
    } catch (const j2k::Error&) {
        throw kEngineError;
    } catch (const std::bad_alloc&) {
        throw kEngineError;
    }
    out.components = components_;
    out.precise = precise;
    out.width.assign(components_, 0);
    out.height.assign(components_, 0);
    out.fixed.resize(components_);
    out.floats.resize(components_);
    for (uint32_t c = 0; c < components_; ++c)
        Store(c, planes[c].samples.data(), planes[c].width, planes[c].height, depth_[c], signed_[c],
              precise, out);
    const double all = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // The codec stage gets the time left after entropy and wavelet decoding, held at zero in case
    // those two add up to more than the elapsed time.
    DecodeStageTimes::Add(DecodeStage::kCodec, std::max(0.0, all - timing.entropySeconds - timing.waveletSeconds));
}

// Centres samples of 1 to 16 bits on zero and scales them so that the full range is the same at
// every depth. Other depths throw before anything is written for the component.
void EngineCodestream::Store(uint32_t c, const int32_t* data, uint32_t w, uint32_t h, uint32_t B,
                             bool isSigned, bool precise, EngineTile& out) {
    {
        if (B == 0 || B > 16) throw kEngineError;
        const size_t n = size_t{w} * h;
        out.width[c] = w;
        out.height[c] = h;
        // The offset that centres unsigned samples on zero; signed samples are already centred.
        const int32_t offset = isSigned ? 0 : (1 << (B - 1));
        if (precise) {
            std::vector<float>& d = out.floats[c];
            d.resize(n);
            // Dividing by 2^B maps unsigned 12-bit samples 0 and 4095 to -0.5 and about 0.4998.
            const float scale = 1.0f / static_cast<float>(1u << B);
            for (size_t i = 0; i < n; ++i)
                d[i] = static_cast<float>(data[i] - offset) * scale;
        } else {
            std::vector<int16_t>& d = out.fixed[c];
            d.resize(n);
            for (size_t i = 0; i < n; ++i) {
                const int64_t v = int64_t{data[i]} - offset;
                // Brings the sample to 13 bits: unsigned 12-bit 0 becomes -2048 * 2 = -4096, and
                // unsigned 16-bit 65535 becomes 32767 >> 3 = 4095. Negative values are multiplied
                // rather than shifted left.
                const int64_t s = B <= 13 ? v * (int64_t{1} << (13 - B)) : v >> (B - 13);
                // Values beyond the nominal range are kept as far as 16 bits reach, then clamped
                // so they do not wrap around.
                d[i] = static_cast<int16_t>(std::clamp<int64_t>(s, INT16_MIN, INT16_MAX));
            }
        }
    }
}

}  // namespace V3DSDK
