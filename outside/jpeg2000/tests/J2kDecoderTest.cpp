// The decoder on streams OpenJPEG writes (as the producer) with the options the camera's streams
// use (9/7 kernel): every tier is exercised and the pixels must be the source picture's within
// the bound its quantisation allows, computed here from the kernel's basis functions; reduced,
// they must be the LL band of a 9/7 analysis written here. Then the ATK kernel, which only
// swaps the lifting: its synthesis must invert a 5/3 analysis written here, and a flat picture
// must come back exactly.
#include <gtest/gtest.h>

#include <openjpeg.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "outside/jpeg2000/J2kDecoder.h"
#include "outside/jpeg2000/tests/NineSevenBound.h"

using namespace j2k_test;

namespace {

struct Picture {
    uint32_t width = 0, height = 0;
    std::vector<std::vector<int32_t>> comps;
};

Picture Smooth(uint32_t w, uint32_t h, uint32_t n) {
    Picture p{w, h, {}};
    for (uint32_t c = 0; c < n; ++c) {
        std::vector<int32_t> v(size_t{w} * h);
        for (uint32_t y = 0; y < h; ++y)
            for (uint32_t x = 0; x < w; ++x)
                v[size_t{y} * w + x] = static_cast<int32_t>(
                    2048 + 900 * std::sin(0.05 * (x + 7 * c)) * std::cos(0.037 * y) +
                    300 * std::sin(0.3 * x + 0.2 * y));
        p.comps.push_back(std::move(v));
    }
    return p;
}

Picture Flat(uint32_t w, uint32_t h, std::vector<int32_t> values) {
    Picture p{w, h, {}};
    for (int32_t v : values) p.comps.emplace_back(size_t{w} * h, v);
    return p;
}

struct Options {
    const char* name;
    uint32_t levels = 3, layers = 1;
    OPJ_PROG_ORDER order = OPJ_RPCL;
    uint32_t cbw = 64, cbh = 16;
    int mode = 0x0E;           // reset, terminate every pass, vertically causal
    bool precincts = true;     // 256 at resolution 0, 512 above... scaled down to the picture
    uint32_t precinct = 64;
    bool componentTileParts = true;
    bool pocPerComponent = true;  // each component alone, in the order above
    uint32_t tile = 0;            // 0: one tile
    uint32_t precision = 12;
    std::vector<float> rates;     // compression ratio per layer; empty: 60, 30, ... and all passes last
};

struct Mem {
    std::vector<uint8_t>* out = nullptr;
    size_t pos = 0;
};
OPJ_SIZE_T Write(void* b, OPJ_SIZE_T n, void* u) {
    auto* m = static_cast<Mem*>(u);
    if (m->out->size() < m->pos + n) m->out->resize(m->pos + n);
    std::memcpy(m->out->data() + m->pos, b, n);
    m->pos += n;
    return n;
}
OPJ_OFF_T Skip(OPJ_OFF_T n, void* u) {
    auto* m = static_cast<Mem*>(u);
    m->pos += static_cast<size_t>(n);
    return n;
}
OPJ_BOOL Seek(OPJ_OFF_T n, void* u) {
    static_cast<Mem*>(u)->pos = static_cast<size_t>(n);
    return OPJ_TRUE;
}
void Quiet(const char*, void*) {}
void Keep(const char* text, void* user) { *static_cast<std::string*>(user) += text; }

uint32_t Load32(const uint8_t* p) { return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3]; }
void Store32(uint8_t* p, uint32_t v) {
    for (int k = 0; k < 4; ++k) p[k] = static_cast<uint8_t>(v >> (24 - 8 * k));
}

// A one-tile stream whose packets start with SOP markers and take the components one after the
// other (each component has as many packets as the others), in any number of tile-parts: one
// tile-part per component, the first keeping the first one's tile header.
std::vector<uint8_t> SplitPerComponent(const std::vector<uint8_t>& s, uint32_t components) {
    size_t pos = 2;
    while (pos + 4 <= s.size() && !(s[pos] == 0xFF && s[pos + 1] == 0x90))
        pos += 2 + (size_t{s[pos + 2]} << 8 | s[pos + 3]);
    std::vector<uint8_t> out(s.begin(), s.begin() + static_cast<std::ptrdiff_t>(pos));
    std::vector<uint8_t> header, packets;
    while (pos + 12 <= s.size() && s[pos] == 0xFF && s[pos + 1] == 0x90) {
        const size_t end = pos + Load32(&s[pos + 6]);
        size_t sod = pos + 12;
        while (!(s[sod] == 0xFF && s[sod + 1] == 0x93)) sod += 2 + (size_t{s[sod + 2]} << 8 | s[sod + 3]);
        if (header.empty()) header.assign(s.begin() + static_cast<std::ptrdiff_t>(pos), s.begin() + static_cast<std::ptrdiff_t>(sod + 2));
        packets.insert(packets.end(), s.begin() + static_cast<std::ptrdiff_t>(sod + 2), s.begin() + static_cast<std::ptrdiff_t>(end));
        pos = end;
    }
    std::vector<size_t> sops;  // a 0xFF before a byte above 0x8F is a marker in packet data
    for (size_t i = 0; i + 1 < packets.size(); ++i)
        if (packets[i] == 0xFF && packets[i + 1] == 0x91) sops.push_back(i);
    if (sops.empty() || sops.size() % components) throw std::runtime_error("packets do not split");
    for (uint32_t c = 0; c < components; ++c) {
        const size_t from = sops[c * sops.size() / components];
        const size_t to = c + 1 < components ? sops[(c + 1) * sops.size() / components] : packets.size();
        const size_t at = out.size();
        if (c) {
            const uint8_t plain[14] = {0xFF, 0x90, 0, 10, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0x93};
            out.insert(out.end(), plain, plain + 14);
        } else {
            out.insert(out.end(), header.begin(), header.end());
        }
        out.insert(out.end(), packets.begin() + static_cast<std::ptrdiff_t>(from), packets.begin() + static_cast<std::ptrdiff_t>(to));
        Store32(&out[at + 6], static_cast<uint32_t>(out.size() - at));
        out[at + 10] = static_cast<uint8_t>(c), out[at + 11] = static_cast<uint8_t>(components);
    }
    out.push_back(0xFF), out.push_back(0xD9);
    return out;
}

std::vector<uint8_t> Encode(const Picture& pic, const Options& o) {
    const auto n = static_cast<uint32_t>(pic.comps.size());
    std::vector<opj_image_cmptparm_t> parms(n);
    for (auto& c : parms) {
        std::memset(&c, 0, sizeof c);
        c.dx = c.dy = 1;
        c.w = pic.width, c.h = pic.height, c.prec = o.precision;
    }
    opj_image_t* image = opj_image_create(n, parms.data(), OPJ_CLRSPC_UNSPECIFIED);
    image->x1 = pic.width, image->y1 = pic.height;
    for (uint32_t c = 0; c < n; ++c) std::copy(pic.comps[c].begin(), pic.comps[c].end(), image->comps[c].data);
    opj_cparameters_t p;
    opj_set_default_encoder_parameters(&p);
    p.irreversible = 1;
    p.numresolution = static_cast<int>(o.levels + 1);
    p.tcp_numlayers = static_cast<int>(o.layers);
    p.cp_disto_alloc = 1;
    for (uint32_t l = 0; l < o.layers; ++l)
        p.tcp_rates[l] = l < o.rates.size() ? o.rates[l] : l + 1 == o.layers ? 0.0f : float(60 >> l);
    p.prog_order = o.order;
    p.cblockw_init = static_cast<int>(o.cbw);
    p.cblockh_init = static_cast<int>(o.cbh);
    p.mode = o.mode;
    p.tcp_mct = 0;
    if (o.precincts) {
        p.csty |= 0x01;
        p.res_spec = static_cast<int>(o.levels + 1);
        for (uint32_t r = 0; r <= o.levels; ++r) {
            p.prcw_init[r] = static_cast<int>(r == o.levels ? o.precinct : 2 * o.precinct);
            p.prch_init[r] = p.prcw_init[r];
        }
    }
    // OpenJPEG repeats packets when it splits a tile per component under progression changes
    // (160 tile-parts for four components), so then the stream is written with SOP markers in
    // one tile-part and split here.
    const bool splitHere = o.componentTileParts && o.pocPerComponent;
    if (o.componentTileParts && !splitHere) p.tp_on = 1, p.tp_flag = 'C';
    if (splitHere) p.csty |= 0x02;
    if (splitHere && o.tile) throw std::runtime_error("tile-parts per component split here for one tile only");
    if (o.tile) {
        p.tile_size_on = OPJ_TRUE;
        p.cp_tdx = p.cp_tdy = static_cast<int>(o.tile);
    }
    if (o.pocPerComponent) {
        p.numpocs = n;
        for (uint32_t c = 0; c < n; ++c) {
            opj_poc_t& poc = p.POC[c];
            poc.tile = 1;
            poc.compno0 = c, poc.compno1 = c + 1;
            poc.layno1 = o.layers;
            poc.resno0 = 0, poc.resno1 = o.levels + 1;
            poc.prg1 = o.order;
        }
    }
    std::vector<uint8_t> out;
    Mem m;
    m.out = &out;
    opj_codec_t* codec = opj_create_compress(OPJ_CODEC_J2K);
    opj_set_info_handler(codec, Quiet, nullptr);
    opj_set_warning_handler(codec, Quiet, nullptr);
    std::string error;
    opj_set_error_handler(codec, Keep, &error);
    opj_stream_t* s = opj_stream_create(1 << 16, OPJ_FALSE);
    opj_stream_set_user_data(s, &m, nullptr);
    opj_stream_set_write_function(s, Write);
    opj_stream_set_skip_function(s, Skip);
    opj_stream_set_seek_function(s, Seek);
    const bool ok = opj_setup_encoder(codec, &p, image) && opj_start_compress(codec, image, s) &&
                    opj_encode(codec, s) && opj_end_compress(codec, s);
    opj_stream_destroy(s);
    opj_destroy_codec(codec);
    opj_image_destroy(image);
    if (!ok) throw std::runtime_error(std::string("OpenJPEG refused ") + o.name + ": " + error);
    out.resize(m.pos);
    return splitHere ? SplitPerComponent(out, n) : out;
}

// The stream with an ATK segment after SIZ (by default the camera's: steps 0.25 and -0.5,
// scale 1), Rsiz 0x8040 and transform byte 2.
std::vector<uint8_t> WithAtkKernel(std::vector<uint8_t> s, float first = 0.25f, float second = -0.5f) {
    uint8_t kAtk[21] = {0xFF, 0x79, 0x00, 0x13, 0x4A, 0x02, 0x3F, 0x80, 0x00, 0x00, 0x02,
                        0x01, 0x3E, 0x80, 0x00, 0x00, 0x01, 0xBF, 0x00, 0x00, 0x00};
    for (auto [at, value] : {std::pair<int, float>{12, first}, {17, second}}) {
        uint32_t bits;
        std::memcpy(&bits, &value, 4);
        for (int k = 0; k < 4; ++k) kAtk[at + k] = static_cast<uint8_t>(bits >> (24 - 8 * k));
    }
    s[6] = 0x80, s[7] = 0x40;
    const size_t sizEnd = 4 + (size_t{s[4]} << 8 | s[5]);
    s.insert(s.begin() + static_cast<std::ptrdiff_t>(sizEnd), kAtk, kAtk + 21);
    for (size_t pos = 2; pos + 4 <= s.size() && !(s[pos] == 0xFF && s[pos + 1] == 0x90);
         pos += 2 + (size_t{s[pos + 2]} << 8 | s[pos + 3]))
        if (s[pos] == 0xFF && s[pos + 1] == 0x52) s[pos + 13] = 2;  // transform byte of COD
    return s;
}

struct Errors {
    double worstOverBound = 0;  // the largest error divided by its bound
    double worst = 0, meanSquare = 0;
};

// The decoded planes against the expected ones (the source or its analysis), sample by sample
// against the bound.
Errors Compare(const std::vector<j2k::Plane>& ours, const std::vector<std::vector<double>>& expected,
               uint32_t w, uint32_t h, const std::vector<double>& bound, const std::string& what) {
    Errors e;
    EXPECT_EQ(ours.size(), expected.size()) << what;
    size_t count = 0;
    for (size_t c = 0; c < std::min(ours.size(), expected.size()); ++c) {
        EXPECT_EQ(ours[c].width, w) << what;
        EXPECT_EQ(ours[c].height, h) << what;
        if (ours[c].width != w || ours[c].height != h) continue;
        for (size_t i = 0; i < expected[c].size(); ++i) {
            const double d = std::abs(ours[c].samples[i] - expected[c][i]);
            e.worst = std::max(e.worst, d);
            e.worstOverBound = std::max(e.worstOverBound, d / bound[i]);
            e.meanSquare += d * d;
            ++count;
        }
    }
    if (count) e.meanSquare /= double(count);
    return e;
}

std::vector<std::vector<double>> AsDouble(const Picture& p, uint32_t n) {
    std::vector<std::vector<double>> out;
    for (uint32_t c = 0; c < n; ++c) out.emplace_back(p.comps[c].begin(), p.comps[c].end());
    return out;
}

// The 9/7 analysis low-pass in its filter-bank form (nine taps, gain one at zero frequency),
// whole-sample symmetric at the ends of the line: the low-pass samples at the even coordinates
// of [a, a + n), which become the coordinates ceil(a / 2) ...
std::vector<double> LowPass(const std::vector<double>& x, int64_t a) {
    static const double taps[5] = {0.602949018236360, 0.266864118442875, -0.078223266528990,
                                   -0.016864118442875, 0.026748757410810};
    const int64_t n = static_cast<int64_t>(x.size());
    auto at = [&](int64_t k) {
        if (n == 1) return x[0];
        const int64_t period = 2 * (n - 1);
        int64_t j = ((k % period) + period) % period;
        if (j >= n) j = period - j;
        return x[size_t(j)];
    };
    std::vector<double> y;
    for (int64_t c = CeilDiv(a, 2) * 2; c < a + n; c += 2) {
        const int64_t k = c - a;
        double v = taps[0] * at(k);
        for (int t = 1; t < 5; ++t) v += taps[t] * (at(k - t) + at(k + t));
        y.push_back(v);
    }
    return y;
}

// The source's LL band after `reduce` levels, tile by tile, put together on the reduced grid.
std::vector<double> AnalysisLowPass(const std::vector<int32_t>& source, uint32_t w, uint32_t h,
                                    uint32_t tile, uint32_t reduce) {
    const int64_t rw = CeilDiv(w, int64_t{1} << reduce), rh = CeilDiv(h, int64_t{1} << reduce);
    std::vector<double> out(size_t(rw * rh));
    const uint32_t span = tile ? tile : std::max(w, h);
    for (uint32_t ty = 0; ty < h; ty += span)
        for (uint32_t tx = 0; tx < w; tx += span) {
            int64_t ax = tx, bx = std::min(w, tx + span), ay = ty, by = std::min(h, ty + span);
            std::vector<std::vector<double>> rows;  // the tile, row by row
            for (int64_t y = ay; y < by; ++y)
                rows.emplace_back(source.begin() + y * w + ax, source.begin() + y * w + bx);
            for (uint32_t s = 0; s < reduce; ++s) {
                for (auto& row : rows) row = LowPass(row, ax);
                std::vector<std::vector<double>> next;
                for (size_t x = 0; x < rows[0].size(); ++x) {
                    std::vector<double> column;
                    for (auto& row : rows) column.push_back(row[x]);
                    column = LowPass(column, ay);
                    if (next.empty()) next.assign(column.size(), {});
                    for (size_t y = 0; y < column.size(); ++y) next[y].push_back(column[y]);
                }
                rows = std::move(next);
                ax = CeilDiv(ax, 2), bx = CeilDiv(bx, 2), ay = CeilDiv(ay, 2), by = CeilDiv(by, 2);
            }
            for (int64_t y = ay; y < by; ++y)
                for (int64_t x = ax; x < bx; ++x) out[size_t(y * rw + x)] = rows[size_t(y - ay)][size_t(x - ax)];
        }
    return out;
}

}  // namespace

// 9/7 streams OpenJPEG writes from a smooth 12-bit picture, with every combination of options
// the camera's streams and the decoder's tiers care about, coded to their last bit-plane: every
// decoded sample is the source sample within the bound the default quantisation steps give.
TEST(J2kDecoder, NineSevenStreamsDecodeToTheSourceWithinTheirQuantisation) {
    std::vector<Options> cases(8);
    cases[0].name = "camera strip options: RPCL per component, precincts, style 0x0E";
    cases[1].name = "two layers";
    cases[1].layers = 2;
    cases[2].name = "CPRL, no progression change, style 0";
    cases[2].order = OPJ_CPRL, cases[2].pocPerComponent = false, cases[2].mode = 0;
    cases[2].cbw = 32, cases[2].cbh = 32;
    cases[3].name = "LRCP, one tile-part, 128 x 32 blocks, maximal precincts, two layers";
    cases[3].order = OPJ_LRCP, cases[3].cbw = 128, cases[3].cbh = 32, cases[3].precincts = false;
    cases[3].layers = 2, cases[3].mode = 0, cases[3].pocPerComponent = false;
    cases[3].componentTileParts = false;
    cases[4].name = "four tiles, RLCP";
    cases[4].tile = 64, cases[4].order = OPJ_RLCP, cases[4].pocPerComponent = false;
    cases[5].name = "PCRL with small precincts";
    cases[5].order = OPJ_PCRL, cases[5].pocPerComponent = false, cases[5].precinct = 32;
    cases[6].name = "five levels, reset and segmentation symbols";
    cases[6].levels = 5, cases[6].mode = 0x02 | 0x20, cases[6].pocPerComponent = false;
    cases[7].name = "no tile-parts per component, reset only";
    cases[7].componentTileParts = false, cases[7].pocPerComponent = false, cases[7].mode = 0x02;
    const uint32_t w = 201, h = 157;
    const Picture pic = Smooth(w, h, 4);
    for (const Options& o : cases) {
        std::vector<uint8_t> stream;
        SCOPED_TRACE(o.name);
        try { stream = Encode(pic, o); } catch (const std::exception& e) { ADD_FAILURE() << e.what(); continue; }
        j2k::Codestream ours(stream.data(), stream.size());
        EXPECT_EQ(ours.Layers(), o.layers);
        EXPECT_EQ(ours.MinLevels(), o.levels);
        const std::vector<double> bound = QuantisationBound(w, h, o.tile, o.tile, o.levels);
        // On the caller's thread alone, and with the code-blocks and components shared out.
        for (uint32_t threads : {1u, 4u}) {
            j2k::DecodeTiming timing;
            const Errors e = Compare(ours.Decode(4, 0, 0, threads, &timing), AsDouble(pic, 4), w, h, bound, o.name);
            EXPECT_LE(e.worstOverBound, 1.0) << "worst error " << e.worst << " with " << threads << " threads";
            EXPECT_GT(e.worst, 0.0);  // the 9/7 kernel really was irreversible
            EXPECT_GT(timing.entropySeconds, 0.0);
            EXPECT_GT(timing.waveletSeconds, 0.0);
        }
    }
}

// A tiled stream with three quality layers at rising rates (the last with every bit-plane),
// decoded whole and with one and two levels left out, with 1, 2 and all layers, two of its four
// components. At full size the expected picture is the source; reduced, it is the LL band of
// the source's 9/7 analysis, computed here tile by tile, within the bound of the quantisation of
// the levels kept. Each added layer brings the decode closer; all of them bring it within the
// bound.
TEST(J2kDecoder, ReducedResolutionsLayerLimitsAndFewerComponents) {
    Options o;
    o.name = "reduced";
    o.layers = 3;
    o.rates = {80.0f, 20.0f, 0.0f};
    o.tile = 48;
    o.pocPerComponent = false;
    const uint32_t w = 130, h = 95;
    const Picture pic = Smooth(w, h, 4);
    const std::vector<uint8_t> stream = Encode(pic, o);
    j2k::Codestream ours(stream.data(), stream.size());
    for (uint32_t reduce : {0u, 1u, 2u}) {
        SCOPED_TRACE("reduce " + std::to_string(reduce));
        const uint32_t rw = static_cast<uint32_t>(CeilDiv(w, int64_t{1} << reduce));
        const uint32_t rh = static_cast<uint32_t>(CeilDiv(h, int64_t{1} << reduce));
        std::vector<std::vector<double>> expected;
        for (uint32_t c = 0; c < 2; ++c) expected.push_back(AnalysisLowPass(pic.comps[c], w, h, o.tile, reduce));
        const std::vector<double> bound = QuantisationBound(w, h, o.tile, o.tile, o.levels, reduce);
        double previous = 0;
        for (uint32_t layers : {1u, 2u, 3u}) {
            const std::string what = "layers " + std::to_string(layers);
            const Errors e = Compare(ours.Decode(2, reduce, layers == 3 ? 0 : layers), expected, rw, rh, bound, what);
            if (layers > 1) {
                EXPECT_LT(e.meanSquare, previous) << what;
            }
            previous = e.meanSquare;
            if (layers == 3) {
                EXPECT_LE(e.worstOverBound, 1.0) << what << " worst error " << e.worst;
            } else {
                EXPECT_GT(e.worstOverBound, 1.0) << what;  // the rates really cut bit-planes
            }
        }
    }
}

TEST(J2kDecoder, AtkKernelDecodesAFlatPictureExactly) {
    Options o;
    o.name = "flat";
    o.pocPerComponent = false;
    const Picture pic = Flat(96, 64, {1000, 2048, 3000, 77});
    const std::vector<uint8_t> plain = Encode(pic, o);
    const std::vector<uint8_t> stream = WithAtkKernel(plain);
    ASSERT_TRUE(j2k::DeclaresKernel(stream.data(), stream.size()));
    j2k::Codestream ours(stream.data(), stream.size());
    const std::vector<j2k::Plane> planes = ours.Decode(4);
    for (uint32_t c = 0; c < 4; ++c)
        for (int32_t v : planes[c].samples) ASSERT_EQ(v, pic.comps[c][0]) << c;
    // Reduced, the flat picture stays flat.
    const std::vector<j2k::Plane> reduced = ours.Decode(1, 2);
    EXPECT_EQ(reduced[0].width, 24u);
    for (int32_t v : reduced[0].samples) ASSERT_EQ(v, 1000);
}

// Markers of 0xFF30-0xFF3F stand alone, without a length. Ahead of the ATK and COD segments of
// the main header and in a tile-part header they are passed over: the stream still names its
// kernel and its code-block style, and decodes as it does without them.
TEST(J2kDecoder, MarkersThatStandAloneArePassedOver) {
    Options o;
    o.name = "flat";
    o.pocPerComponent = false;
    const Picture pic = Flat(96, 64, {1000, 2048, 3000, 77});
    std::vector<uint8_t> stream = WithAtkKernel(Encode(pic, o));
    size_t sot = 2, cod = 0;
    for (; sot + 4 <= stream.size() && !(stream[sot] == 0xFF && stream[sot + 1] == 0x90);
         sot += 2 + (size_t{stream[sot + 2]} << 8 | stream[sot + 3]))
        if (stream[sot + 1] == 0x52) cod = sot;
    ASSERT_GT(cod, 0u);
    std::vector<uint8_t> marked = stream;
    const uint8_t ff3f[] = {0xFF, 0x3F}, ff30[] = {0xFF, 0x30, 0xFF, 0x31};
    marked.insert(marked.begin() + static_cast<std::ptrdiff_t>(sot + 12), ff3f, ff3f + 2);
    Store32(&marked[sot + 6], Load32(&marked[sot + 6]) + 2);
    marked.insert(marked.begin() + static_cast<std::ptrdiff_t>(cod), ff30, ff30 + 4);
    marked.insert(marked.begin() + 4 + (ptrdiff_t{stream[4]} << 8 | stream[5]), ff30, ff30 + 2);
    ASSERT_TRUE(j2k::DeclaresKernel(marked.data(), marked.size()));
    EXPECT_FALSE(j2k::UsesCameraLblock(marked.data(), marked.size()));
    const std::vector<j2k::Plane> want = j2k::Codestream(stream.data(), stream.size()).Decode(4);
    const std::vector<j2k::Plane> got = j2k::Codestream(marked.data(), marked.size()).Decode(4);
    ASSERT_EQ(got.size(), want.size());
    for (size_t c = 0; c < want.size(); ++c) EXPECT_EQ(got[c].samples, want[c].samples) << c;
    // The code-block style of the COD behind them is read.
    marked[cod + 2 + 4 + 12] |= 0x40;
    EXPECT_TRUE(j2k::UsesCameraLblock(marked.data(), marked.size()));
}

// The 5/3 analysis in its filter-bank form (low-pass -1/8, 2/8, 6/8, 2/8, -1/8 on even
// coordinates, high-pass -1/2, 1, -1/2 on odd ones) with whole-sample symmetric extension.
std::vector<float> Analyse53(const std::vector<double>& x, int64_t i0) {
    const int64_t n = static_cast<int64_t>(x.size());
    auto at = [&](int64_t k) {
        const int64_t period = 2 * (n - 1);
        int64_t j = ((k % period) + period) % period;
        if (j >= n) j = period - j;
        return x[static_cast<size_t>(j)];
    };
    std::vector<float> y(x.size());
    for (int64_t k = 0; k < n; ++k) {
        if ((i0 + k) & 1)
            y[size_t(k)] = float(at(k) - 0.5 * (at(k - 1) + at(k + 1)));
        else
            y[size_t(k)] = float(0.75 * at(k) + 0.25 * (at(k - 1) + at(k + 1)) -
                                 0.125 * (at(k - 2) + at(k + 2)));
    }
    return y;
}

TEST(J2kDecoder, AtkSynthesisInvertsTheFiveThreeAnalysis) {
    j2k::Kernel kernel;
    kernel.steps = {0.25f, -0.5f};
    std::mt19937 random(7);
    std::uniform_real_distribution<double> value(-2000.0, 2000.0);
    for (int64_t n : {2, 3, 4, 5, 8, 17, 64})
        for (int64_t i0 : {0, 1, 6, 9}) {
            std::vector<double> x(static_cast<size_t>(n));
            for (double& v : x) v = value(random);
            std::vector<float> y = Analyse53(x, i0);
            j2k::Synthesize1D(kernel, y.data(), i0, i0 + n);
            for (int64_t k = 0; k < n; ++k)
                ASSERT_NEAR(y[size_t(k)], x[size_t(k)], 2e-3) << "n " << n << " i0 " << i0 << " k " << k;
        }
}

TEST(J2kDecoder, MalformedStreamsAreRefused) {
    Options o;
    o.name = "base";
    const std::vector<uint8_t> good = WithAtkKernel(Encode(Smooth(40, 30, 4), o));
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
    };
    std::vector<Case> cases;
    cases.push_back({"empty", {}});
    cases.push_back({"no SIZ", {0xFF, 0x4F, 0xFF, 0x52}});
    for (size_t cut : {size_t{10}, size_t{60}, good.size() / 2, good.size() - 40})
        cases.push_back({"cut", std::vector<uint8_t>(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(cut))});
    std::vector<uint8_t> reversible = good;
    reversible[6] = reversible[7] = 0;
    for (size_t pos = 2; pos + 4 <= reversible.size() && reversible[pos + 1] != 0x90;
         pos += 2 + (size_t{reversible[pos + 2]} << 8 | reversible[pos + 3]))
        if (reversible[pos + 1] == 0x52) reversible[pos + 13] = 1;
    cases.push_back({"reversible transform", reversible});
    for (const Case& c : cases) {
        bool refused = false;
        try {
            j2k::Codestream s(c.bytes.data(), c.bytes.size());
            s.Decode(4, 0, 0, 4);
        } catch (const j2k::Error&) {
            refused = true;
        }
        EXPECT_TRUE(refused) << c.name;
    }
}

namespace {

// Lifting synthesis in double precision, written here apart from the decoder: in place, with
// the neighbours of the ends mirrored (whole-sample symmetric), first coordinate even.
void Synthesis(std::vector<double>& x, const std::vector<double>& steps, double k) {
    const long n = static_cast<long>(x.size());
    if (n < 2) return;
    auto mirror = [n](long i) {
        const long period = 2 * (n - 1);
        i = ((i % period) + period) % period;
        return i >= n ? period - i : i;
    };
    for (long i = 0; i < n; ++i) x[size_t(i)] *= (i & 1) ? 1.0 / k : k;
    for (size_t s = 0; s < steps.size(); ++s)
        for (long i = long(s & 1); i < n; i += 2)
            x[size_t(i)] -= steps[s] * (x[size_t(mirror(i - 1))] + x[size_t(mirror(i + 1))]);
}

// Multi-level 2-D synthesis of subbands in their interleaved (polyphase) places: at level s the
// samples every 2^s columns and rows form the resolution being put together.
std::vector<double> Synthesis2D(std::vector<double> a, uint32_t w, uint32_t h, uint32_t levels,
                                const std::vector<double>& steps, double k) {
    for (uint32_t s = levels; s-- > 0;) {
        const uint32_t stride = 1u << s;
        const uint32_t gw = (w + stride - 1) / stride, gh = (h + stride - 1) / stride;
        std::vector<double> line;
        for (uint32_t y = 0; y < gh; ++y) {
            line.resize(gw);
            for (uint32_t x = 0; x < gw; ++x) line[x] = a[size_t{y * stride} * w + x * stride];
            Synthesis(line, steps, k);
            for (uint32_t x = 0; x < gw; ++x) a[size_t{y * stride} * w + x * stride] = line[x];
        }
        for (uint32_t x = 0; x < gw; ++x) {
            line.resize(gh);
            for (uint32_t y = 0; y < gh; ++y) line[y] = a[size_t{y * stride} * w + x * stride];
            Synthesis(line, steps, k);
            for (uint32_t y = 0; y < gh; ++y) a[size_t{y * stride} * w + x * stride] = line[y];
        }
    }
    return a;
}

}  // namespace

// A smooth, textured 16-bit picture coded by OpenJPEG (9/7). Declared with an ATK kernel whose
// steps are 0, the decoder hands back its dequantised coefficients in their interleaved places
// (rounded to integers, which at 16 bits is fine detail); the camera's ATK kernel must give the
// 5/3 synthesis of those coefficients, and the 9/7 synthesis of them must give the source
// picture back within its quantisation and that rounding, all computed here.
TEST(J2kDecoder, AtkDecodeOfASmoothPictureIsTheFiveThreeSynthesisOfItsCoefficients) {
    const uint32_t w = 77, h = 53, levels = 3;
    Picture pic{w, h, {std::vector<int32_t>(size_t{w} * h)}};
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x)
            pic.comps[0][size_t{y} * w + x] = static_cast<int32_t>(
                32768 + 14000 * std::sin(0.09 * x) * std::cos(0.07 * y) + 4000 * std::sin(0.5 * x + 0.4 * y));
    Options o;
    o.name = "smooth 16-bit";
    o.levels = levels;
    o.precision = 16;
    o.pocPerComponent = false;
    const std::vector<uint8_t> stream = Encode(pic, o);

    const std::vector<uint8_t> identity = WithAtkKernel(stream, 0.0f, 0.0f);
    const std::vector<j2k::Plane> placed = j2k::Codestream(identity.data(), identity.size()).Decode(1);
    std::vector<double> coefficients(placed[0].samples.size());
    for (size_t i = 0; i < coefficients.size(); ++i) coefficients[i] = placed[0].samples[i] - 32768.0;

    const std::vector<uint8_t> atk = WithAtkKernel(stream);
    const std::vector<j2k::Plane> ours = j2k::Codestream(atk.data(), atk.size()).Decode(1);
    const std::vector<double> fiveThree = Synthesis2D(coefficients, w, h, levels, {0.25, -0.5}, 1.0);
    const std::vector<double> nineSeven = Synthesis2D(
        coefficients, w, h, levels, {0.443506852, 0.882911075, -0.052980118, -1.586134342}, 1.230174105);
    // Each coefficient is off by its quantisation (less than a step, the reciprocal of its basis
    // function's norm) and by the rounding to an integer (half a unit).
    const std::vector<double> bound = ErrorBound(w, h, 0, 0, levels, 0, [](uint32_t l, bool hx, bool hy) {
        return 1.0 / (InteriorNorm(l, hx) * InteriorNorm(l, hy)) + 0.5;
    });
    double worstAtk = 0, worstNine = 0, kernelsApart = 0;
    for (size_t i = 0; i < coefficients.size(); ++i) {
        worstAtk = std::max(worstAtk, std::abs(ours[0].samples[i] - (fiveThree[i] + 32768.0)));
        worstNine = std::max(worstNine, std::abs(pic.comps[0][i] - (nineSeven[i] + 32768.0)) / bound[i]);
        kernelsApart = std::max(kernelsApart, std::abs(fiveThree[i] - nineSeven[i]));
    }
    // The coefficients came back rounded to integers: a few codes of 65536 at most (1.7 seen).
    EXPECT_LE(worstAtk, 3.0);
    EXPECT_LE(worstNine, 1.0);  // as a share of the bound
    EXPECT_GT(kernelsApart, 100.0);  // the two kernels really give different pictures
}

// Without a wavelet level the only band is the picture itself, less half the range, and the
// default step is exactly one code: a sample's magnitude is its quantisation index, and coded
// to its last bit-plane it comes back in the middle of its interval, half a code further from
// the middle of the range, then rounded to nearest with ties to even. Random samples exercise
// every pass on every bit-plane, and each sample's expected value is exact.
TEST(J2kDecoder, WithoutLevelsEverySampleComesBackInTheMiddleOfItsInterval) {
    const uint32_t w = 83, h = 61;
    Picture pic{w, h, {}};
    std::mt19937 random(11);
    std::uniform_int_distribution<int32_t> value(0, 4095);
    for (int c = 0; c < 2; ++c) {
        std::vector<int32_t> v(size_t{w} * h);
        for (int32_t& s : v) s = value(random);
        v[0] = 2048, v[1] = 2047, v[2] = 2049, v[3] = 0, v[4] = 4095;
        pic.comps.push_back(std::move(v));
    }
    std::vector<Options> cases(2);
    cases[0].name = "style 0x0E, RPCL per component";
    cases[1].name = "style 0, CPRL, 32 x 32 blocks";
    cases[1].mode = 0, cases[1].order = OPJ_CPRL, cases[1].pocPerComponent = false, cases[1].cbw = 32,
    cases[1].cbh = 32;
    for (Options& o : cases) {
        SCOPED_TRACE(o.name);
        o.levels = 0;
        const std::vector<uint8_t> stream = Encode(pic, o);
        const std::vector<j2k::Plane> planes = j2k::Codestream(stream.data(), stream.size()).Decode(2);
        ASSERT_EQ(planes.size(), 2u);
        for (uint32_t c = 0; c < 2; ++c)
            for (size_t i = 0; i < pic.comps[c].size(); ++i) {
                const int32_t x = pic.comps[c][i] - 2048;
                const double middle = x == 0 ? 0.0 : x + (x > 0 ? 0.5 : -0.5);
                const int32_t want = std::clamp(static_cast<int32_t>(std::nearbyint(middle)) + 2048, 0, 4095);
                ASSERT_EQ(planes[c].samples[i], want) << "component " << c << " sample " << i << " source "
                                                      << pic.comps[c][i];
            }
    }
}
