/*
 * Runs OpenJPEG over memory buffers to encode and decode raw JPEG 2000 code-streams, and edits the
 * marker bytes of such streams directly. Encoding and decoding each keep a MemoryStream on their
 * own stack and lend it to an opj_stream_t through MakeStream, so the stream has to be destroyed
 * before the function returns. The byte helpers all rest on BehindMarker, which steps from one
 * marker to the next; TileParts and MainSegmentAt walk with it, and the rest build on those two.
 * Functions that change a code-stream return a new vector, so offsets found in the input may not
 * hold in the result.
 */
#include "reelgate/v3dsdk/decode/tests/OpenJpeg.h"

#include <openjpeg.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <stdexcept>

namespace reelgate_test {

namespace {

// Owns neither buffer. A non-null `out` marks the writing direction; `size` bounds reading only,
// and `pos` is the one position that reads, writes, skips and seeks share.
struct MemoryStream {
    std::vector<uint8_t>* out = nullptr;  // writing
    const uint8_t* in = nullptr;          // reading
    size_t size = 0;
    size_t pos = 0;
};

OPJ_SIZE_T ReadFn(void* buffer, OPJ_SIZE_T n, void* user) {
    auto* s = static_cast<MemoryStream*>(user);
    // OpenJPEG takes all ones, not 0, for the end of the stream. Before that a short count is
    // normal: 10 bytes left of 64 asked for gives 10.
    if (s->pos >= s->size) return static_cast<OPJ_SIZE_T>(-1);
    const size_t k = std::min<size_t>(n, s->size - s->pos);
    std::memcpy(buffer, s->in + s->pos, k);
    s->pos += k;
    return k;
}

OPJ_SIZE_T WriteFn(void* buffer, OPJ_SIZE_T n, void* user) {
    auto* s = static_cast<MemoryStream*>(user);
    const auto* b = static_cast<const uint8_t*>(buffer);
    // Grows only when the write passes the end, so a write after a seek back overwrites in place.
    // A write after a skip past the end leaves zeros in the gap.
    if (s->out->size() < s->pos + n) s->out->resize(s->pos + n);
    std::memcpy(s->out->data() + s->pos, b, n);
    s->pos += n;
    return n;
}

OPJ_OFF_T SkipFn(OPJ_OFF_T n, void* user) {
    auto* s = static_cast<MemoryStream*>(user);
    // A writer may move past what it has written so far; a reader may go no further than `size`,
    // and landing exactly on it is allowed.
    const size_t limit = s->out ? SIZE_MAX : s->size;
    if (n < 0 || s->pos + static_cast<size_t>(n) > limit) return -1;
    s->pos += static_cast<size_t>(n);
    return n;
}

OPJ_BOOL SeekFn(OPJ_OFF_T n, void* user) {
    auto* s = static_cast<MemoryStream*>(user);
    if (n < 0 || (!s->out && static_cast<size_t>(n) > s->size)) return OPJ_FALSE;
    s->pos = static_cast<size_t>(n);
    return OPJ_TRUE;
}

void Quiet(const char*, void*) {}
// Appends, so several messages from one run gather in the same string.
void Keep(const char* message, void* user) {
    if (user) *static_cast<std::string*>(user) += message;
}

// `m` is borrowed by address and must outlive the stream. The null free function means that
// destroying the stream leaves `m` alone.
opj_stream_t* MakeStream(MemoryStream& m, bool input) {
    opj_stream_t* s = opj_stream_create(1 << 16, input ? OPJ_TRUE : OPJ_FALSE);
    opj_stream_set_user_data(s, &m, nullptr);
    if (input) {
        // OpenJPEG works out how many bytes are left from this length, which the read callback
        // alone cannot tell it.
        opj_stream_set_user_data_length(s, m.size);
        opj_stream_set_read_function(s, ReadFn);
    } else {
        opj_stream_set_write_function(s, WriteFn);
    }
    opj_stream_set_skip_function(s, SkipFn);
    opj_stream_set_seek_function(s, SeekFn);
    return s;
}

}  // namespace

Planes TestPlanes(uint32_t width, uint32_t height, uint32_t components) {
    Planes p;
    p.width = width;
    p.height = height;
    for (uint32_t c = 0; c < components; ++c) {
        std::vector<int32_t> v(size_t{width} * height);
        for (uint32_t y = 0; y < height; ++y)
            for (uint32_t x = 0; x < width; ++x) {
                // The steps depend on c, which makes the components differ. For c = 1, x = 4, y =
                // 0: ramp is 4 * 48 = 192, wave is 1, and the sample is 96 + 20 + 300 = 416.
                const uint32_t ramp = (x * (37 + 11 * c) + y * (23 + 7 * c)) % 4096;
                const uint32_t wave = ((x / (3 + c)) ^ (y / (5 + c))) & 0x3F;
                // Before the last modulo the sum can reach 2047 + 1260 + 300 * c, which passes
                // 4095 from c = 3 on; the modulo keeps it within 12 bits.
                v[size_t{y} * width + x] = static_cast<int32_t>((ramp / 2 + wave * 20 + 300 * c) % 4096);
            }
        p.components.push_back(std::move(v));
    }
    return p;
}

// Each component must hold exactly width * height samples, as OpenJPEG sizes its buffers from
// those two while the copy runs over the component's own length.
std::vector<uint8_t> EncodeJ2k(const Planes& planes, const EncodeOptions& o) {
    const auto n = static_cast<uint32_t>(planes.components.size());
    std::vector<opj_image_cmptparm_t> parms(n);
    for (auto& c : parms) {
        std::memset(&c, 0, sizeof c);
        c.dx = c.dy = 1;
        c.w = planes.width;
        c.h = planes.height;
        c.prec = 12;
        c.sgnd = 0;
    }
    opj_image_t* image = opj_image_create(n, parms.data(), OPJ_CLRSPC_UNSPECIFIED);
    image->x0 = image->y0 = 0;
    image->x1 = planes.width;
    image->y1 = planes.height;
    for (uint32_t c = 0; c < n; ++c)
        std::copy(planes.components[c].begin(), planes.components[c].end(), image->comps[c].data);

    opj_cparameters_t p;
    opj_set_default_encoder_parameters(&p);
    p.irreversible = o.irreversible ? 1 : 0;
    // Counts the lowest resolution too: 5 levels give 6 resolutions.
    p.numresolution = static_cast<int>(o.levels + 1);
    p.tcp_numlayers = static_cast<int>(o.layers);
    // Makes tcp_rates count as compression ratios. Three layers get 40, 20 and 0, where 0 on the
    // last layer means no limit, so it takes all the data that remains.
    p.cp_disto_alloc = 1;
    for (uint32_t l = 0; l < o.layers; ++l)
        p.tcp_rates[l] = l + 1 == o.layers ? 0.0f : static_cast<float>(40 >> l);
    p.prog_order = o.cprl ? OPJ_CPRL : OPJ_LRCP;
    p.cblockw_init = static_cast<int>(o.codeBlockWidth);
    p.cblockh_init = static_cast<int>(o.codeBlockHeight);
    // No transform across components, so each plane is coded on its own.
    p.tcp_mct = 0;
    if (o.componentTileParts) {
        p.tp_on = 1;
        p.tp_flag = 'C';
    }
    // tileHeight is read only when tileWidth is set, so the two go together.
    if (o.tileWidth) {
        p.tile_size_on = OPJ_TRUE;
        p.cp_tdx = static_cast<int>(o.tileWidth);
        p.cp_tdy = static_cast<int>(o.tileHeight);
    }
    // One progression change per component. The end values are exclusive: component 2 with 5
    // levels covers components 2 to 3 and resolutions 0 to 6. OpenJPEG counts these tiles from 1,
    // so the changes apply to the first tile.
    if (o.perComponentLrcp) {
        p.numpocs = n;
        for (uint32_t c = 0; c < n; ++c) {
            opj_poc_t& poc = p.POC[c];
            poc.tile = 1;
            poc.resno0 = 0;
            poc.compno0 = c;
            poc.layno1 = o.layers;
            poc.resno1 = o.levels + 1;
            poc.compno1 = c + 1;
            poc.prg1 = OPJ_LRCP;
        }
    }

    // Only the highest resolution is given; OpenJPEG halves the last given size for each one
    // below. A precinct of 8 gives 256, then 128, and so on.
    if (o.precinct) {
        p.csty |= 0x01;
        p.res_spec = 1;
        p.prcw_init[0] = p.prch_init[0] = 1 << o.precinct;
    }

    // Comes after the general options because it overwrites their progression, code-block,
    // precinct and tile-part settings. Kernel, levels, layers and tile size still come from `o`.
    if (o.stripForm) {
        // Component by component (CPRL, one tile-part each): with one precinct per resolution
        // (planes up to 512 samples wide and high) the packets follow each other as the
        // rebuilt stream's per-component RPCL progression reads them.
        p.prog_order = OPJ_CPRL;
        p.cblockw_init = 64, p.cblockh_init = 16;
        p.mode = 0x0E;
        p.csty |= 0x01;
        p.res_spec = static_cast<int>(o.levels + 1);
        // OpenJPEG's precinct arrays start at the highest resolution, so the last index is
        // resolution 0. With 5 levels, entries 0 to 4 are 512 and entry 5 is 256.
        for (uint32_t r = 0; r <= o.levels; ++r)
            p.prcw_init[r] = p.prch_init[r] = r == o.levels ? 256 : 512;
        p.tp_on = 1, p.tp_flag = 'C';
        p.numpocs = 0;
    }

    std::vector<uint8_t> out;
    MemoryStream m;
    m.out = &out;
    opj_codec_t* codec = opj_create_compress(OPJ_CODEC_J2K);
    opj_set_info_handler(codec, Quiet, nullptr);
    opj_set_warning_handler(codec, Quiet, nullptr);
    std::string error;
    opj_set_error_handler(codec, Keep, &error);
    opj_stream_t* stream = MakeStream(m, false);
    // The chain stops at the first step that fails. The result is kept rather than thrown on at
    // once, so that stream, codec and image are released on both paths.
    const bool ok = opj_setup_encoder(codec, &p, image) && opj_start_compress(codec, image, stream) &&
                    opj_encode(codec, stream) && opj_end_compress(codec, stream);
    opj_stream_destroy(stream);
    opj_destroy_codec(codec);
    opj_image_destroy(image);
    if (!ok) throw std::runtime_error("OpenJPEG refused to encode: " + error);
    // The code-stream ends where the encoder left the position, not at the furthest byte the
    // buffer grew to.
    out.resize(m.pos);
    return out;
}

// Halving drops the remainder of an odd size. Options not set here keep their defaults, among them
// CPRL with one tile-part per component.
std::vector<uint8_t> CameraCodestream(uint32_t width, uint32_t height) {
    EncodeOptions o;
    o.irreversible = true;
    o.levels = 5;
    o.codeBlockWidth = o.codeBlockHeight = 64;
    return EncodeJ2k(TestPlanes(width / 2, height / 2, 4), o);
}

// On failure `out` is left as it was. Messages are appended to `error`, which is not cleared
// first.
bool DecodeJ2k(const uint8_t* data, size_t size, Planes& out, std::string* error) {
    MemoryStream m;
    m.in = data;
    m.size = size;
    opj_codec_t* codec = opj_create_decompress(OPJ_CODEC_J2K);
    opj_set_info_handler(codec, Quiet, nullptr);
    opj_set_warning_handler(codec, Quiet, nullptr);
    std::string local;
    opj_set_error_handler(codec, Keep, error ? error : &local);
    opj_dparameters_t p;
    opj_set_default_decoder_parameters(&p);
    opj_setup_decoder(codec, &p);
    // In strict mode OpenJPEG refuses a truncated code-stream instead of returning a partial
    // picture.
    opj_decoder_set_strict_mode(codec, OPJ_TRUE);
    opj_stream_t* stream = MakeStream(m, true);
    opj_image_t* image = nullptr;
    bool ok = opj_read_header(stream, codec, &image) && opj_decode(codec, stream, image) &&
              opj_end_decompress(codec, stream);
    // The samples belong to `image`, so they are copied before it is destroyed. Width and height
    // come from component 0, though each component is copied at its own size.
    if (ok) {
        out.width = image->comps[0].w;
        out.height = image->comps[0].h;
        out.components.clear();
        for (uint32_t c = 0; c < image->numcomps; ++c)
            out.components.emplace_back(image->comps[c].data,
                                        image->comps[c].data + size_t{image->comps[c].w} * image->comps[c].h);
    }
    if (image) opj_image_destroy(image);
    opj_stream_destroy(stream);
    opj_destroy_codec(codec);
    return ok;
}

namespace {

// The position behind the marker at `pos` and its segment (none for the markers 0xFF30-0xFF3F,
// which stand alone).
size_t BehindMarker(const std::vector<uint8_t>& s, size_t pos) {
    if (s[pos] == 0xFF && (s[pos + 1] & 0xF0) == 0x30) return pos + 2;
    // The length counts its own two bytes but not the marker: with 00 12 behind the marker, the
    // next one is at pos + 2 + 18.
    return pos + 2 + (size_t{s[pos + 2]} << 8 | s[pos + 3]);
}

}  // namespace

std::vector<TilePart> TileParts(const std::vector<uint8_t>& s) {
    std::vector<TilePart> parts;
    // Steps over SOC, which has no length.
    size_t pos = 2;
    // Main header: marker segments up to the first SOT.
    while (pos + 4 <= s.size() && !(s[pos] == 0xFF && s[pos + 1] == 0x90)) pos = BehindMarker(s, pos);
    // A SOT segment takes 12 bytes with its marker: tile index at 4, Psot at 6, tile-part index at
    // 10. The walk ends at the first marker that is not SOT, such as EOC.
    while (pos + 12 <= s.size() && s[pos] == 0xFF && s[pos + 1] == 0x90) {
        TilePart t;
        t.start = pos;
        t.tile = uint32_t{s[pos + 4]} << 8 | s[pos + 5];
        const uint32_t psot = uint32_t{s[pos + 6]} << 24 | uint32_t{s[pos + 7]} << 16 |
                              uint32_t{s[pos + 8]} << 8 | s[pos + 9];
        t.part = s[pos + 10];
        size_t q = pos + 12;
        while (q + 2 <= s.size() && !(s[q] == 0xFF && s[q + 1] == 0x93)) q = BehindMarker(s, q);
        t.dataStart = q + 2;
        // Psot counts from the first byte of the SOT marker: a tile-part at 100 with Psot 500 ends
        // at 600.
        t.end = pos + psot;
        parts.push_back(t);
        pos = t.end;
    }
    return parts;
}

// Finds the first match only, which matters for markers that may repeat, such as COC.
size_t MainSegmentAt(const std::vector<uint8_t>& s, uint16_t marker) {
    size_t pos = 2;
    while (pos + 4 <= s.size() && !(s[pos] == 0xFF && s[pos + 1] == 0x90)) {
        if ((uint16_t{s[pos]} << 8 | s[pos + 1]) == marker) return pos;
        pos = BehindMarker(s, pos);
    }
    return s.size();
}

// The result starts with the two length bytes, so the segment's first parameter is at index 2.
std::vector<uint8_t> MainSegment(const std::vector<uint8_t>& s, uint16_t marker) {
    const size_t pos = MainSegmentAt(s, marker);
    if (pos == s.size()) return {};
    const size_t length = size_t{s[pos + 2]} << 8 | s[pos + 3];
    return {s.begin() + static_cast<long>(pos + 2), s.begin() + static_cast<long>(pos + 2 + length)};
}

std::vector<uint8_t> WithCodingStyle(std::vector<uint8_t> s, uint8_t precinct, uint8_t block, uint8_t style,
                                     uint16_t layers) {
    const size_t pos = MainSegmentAt(s, 0xFF52);
    // Also catches a missing COD, for which MainSegmentAt returns the stream's size.
    if (pos + 13 >= s.size()) throw std::runtime_error("no COD segment");
    // Marker, Lcod, Scod, progression, layers (2), transform, levels, xcb, ycb, style.
    const size_t length = size_t{s[pos + 2]} << 8 | s[pos + 3];
    const uint8_t levels = s[pos + 9];
    if (layers) s[pos + 6] = static_cast<uint8_t>(layers >> 8), s[pos + 7] = static_cast<uint8_t>(layers);
    // The segment stores the exponent less 2: 64 samples, block 6, are written as 4.
    if (block) s[pos + 10] = s[pos + 11] = static_cast<uint8_t>(block - 2);
    s[pos + 12] |= style;
    if (precinct) {
        // One byte holds both exponents, height in the upper four bits and width in the lower: 8
        // becomes 0x88.
        const uint8_t both = static_cast<uint8_t>(precinct << 4 | precinct);
        // Bit 0 of Scod says that levels + 1 precinct bytes already follow the transform byte;
        // they are overwritten in place.
        if (s[pos + 4] & 1) {
            std::fill(s.begin() + static_cast<long>(pos + 14), s.begin() + static_cast<long>(pos + 15 + levels), both);
        } else {
            s[pos + 4] |= 1;
            // Without them the bytes are added at the segment's end and Lcod grows to match: 12
            // with 5 levels becomes 18. Psot is relative to its own SOT, so the tile-parts behind
            // may shift unchanged.
            const size_t longer = length + levels + 1;
            s[pos + 2] = static_cast<uint8_t>(longer >> 8), s[pos + 3] = static_cast<uint8_t>(longer);
            s.insert(s.begin() + static_cast<long>(pos + 2 + length), size_t{levels} + 1, both);
        }
    }
    return s;
}

std::vector<uint8_t> CodSegment(const std::vector<uint8_t>& s) {
    std::vector<uint8_t> cod = {0xFF, 0x52};
    const std::vector<uint8_t> body = MainSegment(s, 0xFF52);
    if (body.empty()) throw std::runtime_error("no COD segment");
    cod.insert(cod.end(), body.begin(), body.end());
    return cod;
}

std::vector<uint8_t> CocSegments(const std::vector<uint8_t>& s, const std::vector<uint8_t>& components) {
    // Lcod, Scod, progression, layers (2), transform, then SPcod; a COC is Lcoc, Ccoc, Scoc
    // (the precinct flag), SPcoc.
    const std::vector<uint8_t> cod = MainSegment(s, 0xFF52);
    if (cod.size() < 12) throw std::runtime_error("no COD segment");
    // Index 7 skips Lcod, Scod, progression, layers and transform, none of which a COC repeats in
    // this form.
    const std::vector<uint8_t> style(cod.begin() + 7, cod.end());
    std::vector<uint8_t> out;
    for (const uint8_t c : components) {
        // Lcoc, a one-byte Ccoc and Scoc make the 4; five style bytes without precincts give 9.
        const size_t length = 4 + style.size();
        const uint8_t head[] = {0xFF, 0x53, static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length), c,
                                static_cast<uint8_t>(cod[2] & 1)};
        out.insert(out.end(), std::begin(head), std::end(head));
        out.insert(out.end(), style.begin(), style.end());
    }
    return out;
}

// CodSegment throws when there is no COD, so the not-found offset never gets into the sum.
size_t AfterMainCod(const std::vector<uint8_t>& s) { return MainSegmentAt(s, 0xFF52) + CodSegment(s).size(); }

std::vector<uint8_t> WithSegments(std::vector<uint8_t> s, size_t at, const std::vector<uint8_t>& segments) {
    // Done before the insertion, while the offsets from TileParts still fit the bytes. Both
    // comparisons are strict: segments put exactly at a tile-part's start or end lie outside it
    // and leave its Psot as it is.
    for (const TilePart& t : TileParts(s))
        if (t.start < at && at < t.end) {
            const uint32_t psot = static_cast<uint32_t>(t.end - t.start + segments.size());
            for (int i = 0; i < 4; ++i) s[t.start + 6 + i] = static_cast<uint8_t>(psot >> (24 - 8 * i));
        }
    s.insert(s.begin() + static_cast<long>(at), segments.begin(), segments.end());
    return s;
}

std::vector<uint8_t> WithCodHiddenBehindAMarkerThatStandsAlone(const std::vector<uint8_t>& s,
                                                               const std::vector<uint8_t>& hidden) {
    const size_t at = MainSegmentAt(s, 0xFF52), behind = AfterMainCod(s);
    if (hidden.size() < 4 || (hidden[2] << 8 | hidden[3]) + 2u != hidden.size())
        throw std::runtime_error("not a whole segment");
    // 0xFF30, the two bytes a reading that takes a length after it would take (7), five zeros;
    // then, 9 bytes on, the stream's own COD, grown to cover `hidden`, which starts an even
    // number of bytes behind 0xFF30 and ends with it.
    const std::vector<uint8_t> own(s.begin() + static_cast<long>(at + 4), s.begin() + static_cast<long>(behind));
    std::vector<uint8_t> cover = {0xFF, 0x30, 0, 7, 0, 0, 0, 0, 0, 0xFF, 0x52, 0, 0};
    cover.insert(cover.end(), own.begin(), own.end());
    // The padding byte falls inside the grown COD. With 10 bytes in `own`, cover is 23 bytes long
    // and becomes 24, so `hidden` starts at an even offset.
    if (cover.size() % 2) cover.push_back(0);
    // 11 is the offset of the grown COD's length field within `cover`. With 24 bytes of cover and
    // 14 hidden the length is 27, and 11 + 27 = 38 is exactly the end of `hidden`.
    const size_t length = cover.size() + hidden.size() - 11;
    cover[11] = static_cast<uint8_t>(length >> 8), cover[12] = static_cast<uint8_t>(length);
    cover.insert(cover.end(), hidden.begin(), hidden.end());
    std::vector<uint8_t> out(s.begin(), s.begin() + static_cast<long>(at));
    out.insert(out.end(), cover.begin(), cover.end());
    out.insert(out.end(), s.begin() + static_cast<long>(behind), s.end());
    return out;
}

}  // namespace reelgate_test
