// The decoder on streams OpenJPEG writes with the options the camera's streams use (9/7 kernel):
// every tier is exercised and the pixels must be OpenJPEG's. Then the ATK kernel, which only
// swaps the lifting: its synthesis must invert a 5/3 analysis written here, and a flat picture
// must come back exactly.
#include <gtest/gtest.h>

#include <openjpeg.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "outside/jpeg2000/J2kDecoder.h"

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
};

struct Mem {
    std::vector<uint8_t>* out = nullptr;
    const uint8_t* in = nullptr;
    size_t size = 0, pos = 0;
};
OPJ_SIZE_T Read(void* b, OPJ_SIZE_T n, void* u) {
    auto* m = static_cast<Mem*>(u);
    if (m->pos >= m->size) return static_cast<OPJ_SIZE_T>(-1);
    const size_t k = std::min<size_t>(n, m->size - m->pos);
    std::memcpy(b, m->in + m->pos, k);
    m->pos += k;
    return k;
}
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
    for (uint32_t l = 0; l < o.layers; ++l) p.tcp_rates[l] = l + 1 == o.layers ? 4.0f : float(60 >> l);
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
    if (o.componentTileParts) p.tp_on = 1, p.tp_flag = 'C';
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
    return out;
}

Picture OpenJpegDecode(const std::vector<uint8_t>& stream, uint32_t reduce, uint32_t layers) {
    Mem m;
    m.in = stream.data();
    m.size = stream.size();
    opj_codec_t* codec = opj_create_decompress(OPJ_CODEC_J2K);
    opj_set_info_handler(codec, Quiet, nullptr);
    opj_set_warning_handler(codec, Quiet, nullptr);
    opj_set_error_handler(codec, Quiet, nullptr);
    opj_dparameters_t p;
    opj_set_default_decoder_parameters(&p);
    p.cp_reduce = reduce;
    p.cp_layer = layers;
    opj_setup_decoder(codec, &p);
    opj_stream_t* s = opj_stream_create(1 << 16, OPJ_TRUE);
    opj_stream_set_user_data(s, &m, nullptr);
    opj_stream_set_user_data_length(s, stream.size());
    opj_stream_set_read_function(s, Read);
    opj_stream_set_skip_function(s, Skip);
    opj_stream_set_seek_function(s, Seek);
    opj_image_t* image = nullptr;
    Picture out;
    if (opj_read_header(s, codec, &image) && opj_decode(codec, s, image) && opj_end_decompress(codec, s)) {
        out.width = image->comps[0].w, out.height = image->comps[0].h;
        for (uint32_t c = 0; c < image->numcomps; ++c)
            out.comps.emplace_back(image->comps[c].data,
                                   image->comps[c].data + size_t{image->comps[c].w} * image->comps[c].h);
    }
    if (image) opj_image_destroy(image);
    opj_stream_destroy(s);
    opj_destroy_codec(codec);
    return out;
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

void ExpectClose(const std::vector<j2k::Plane>& ours, const Picture& theirs, uint32_t n, const std::string& what) {
    ASSERT_EQ(ours.size(), n) << what;
    ASSERT_EQ(theirs.comps.size() >= n, true) << what;
    for (uint32_t c = 0; c < n; ++c) {
        ASSERT_EQ(ours[c].width, theirs.width) << what;
        ASSERT_EQ(ours[c].height, theirs.height) << what;
        int worst = 0;
        size_t differing = 0;
        for (size_t i = 0; i < ours[c].samples.size(); ++i) {
            const int d = std::abs(ours[c].samples[i] - theirs.comps[c][i]);
            worst = std::max(worst, d);
            differing += d != 0;
        }
        // OpenJPEG keeps a historic approximation of 2/K (1.625732422) for its high-pass scaling,
        // so a sample on a rounding edge may land one code away; nothing more.
        EXPECT_LE(worst, 1) << what << " component " << c;
        EXPECT_LE(differing, ours[c].samples.size() / 20 + 1) << what << " component " << c;
    }
}

}  // namespace

TEST(J2kDecoder, NineSevenStreamsDecodeToOpenJpegsPixels) {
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
    const Picture pic = Smooth(201, 157, 4);
    for (const Options& o : cases) {
        std::vector<uint8_t> stream;
        SCOPED_TRACE(o.name);
        try { stream = Encode(pic, o); } catch (const std::exception& e) { ADD_FAILURE() << e.what(); continue; }
        const Picture theirs = OpenJpegDecode(stream, 0, 0);
        ASSERT_FALSE(theirs.comps.empty()) << o.name;
        j2k::Codestream ours(stream.data(), stream.size());
        EXPECT_EQ(ours.Layers(), o.layers);
        EXPECT_EQ(ours.MinLevels(), o.levels);
        ExpectClose(ours.Decode(4), theirs, 4, o.name);
    }
}

TEST(J2kDecoder, ReducedResolutionsLayerLimitsAndFewerComponents) {
    Options o;
    o.name = "reduced";
    o.layers = 3;
    o.tile = 48;
    const Picture pic = Smooth(130, 95, 4);
    const std::vector<uint8_t> stream = Encode(pic, o);
    j2k::Codestream ours(stream.data(), stream.size());
    for (uint32_t reduce : {0u, 1u, 2u})
        for (uint32_t layers : {1u, 2u, 0u}) {
            const Picture theirs = OpenJpegDecode(stream, reduce, layers);
            ASSERT_FALSE(theirs.comps.empty());
            ExpectClose(ours.Decode(2, reduce, layers), theirs, 2,
                        "reduce " + std::to_string(reduce) + " layers " + std::to_string(layers));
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
            s.Decode(4);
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
// 5/3 synthesis of those coefficients, and the 9/7 synthesis of them must give OpenJPEG's
// pixels, both computed here.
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
    const Picture theirs = OpenJpegDecode(stream, 0, 0);
    ASSERT_FALSE(theirs.comps.empty());

    const std::vector<uint8_t> identity = WithAtkKernel(stream, 0.0f, 0.0f);
    const std::vector<j2k::Plane> placed = j2k::Codestream(identity.data(), identity.size()).Decode(1);
    std::vector<double> coefficients(placed[0].samples.size());
    for (size_t i = 0; i < coefficients.size(); ++i) coefficients[i] = placed[0].samples[i] - 32768.0;

    const std::vector<uint8_t> atk = WithAtkKernel(stream);
    const std::vector<j2k::Plane> ours = j2k::Codestream(atk.data(), atk.size()).Decode(1);
    const std::vector<double> fiveThree = Synthesis2D(coefficients, w, h, levels, {0.25, -0.5}, 1.0);
    const std::vector<double> nineSeven = Synthesis2D(
        coefficients, w, h, levels, {0.443506852, 0.882911075, -0.052980118, -1.586134342}, 1.230174105);
    double worstAtk = 0, worstNine = 0, kernelsApart = 0;
    for (size_t i = 0; i < coefficients.size(); ++i) {
        worstAtk = std::max(worstAtk, std::abs(ours[0].samples[i] - (fiveThree[i] + 32768.0)));
        worstNine = std::max(worstNine, std::abs(theirs.comps[0][i] - (nineSeven[i] + 32768.0)));
        kernelsApart = std::max(kernelsApart, std::abs(fiveThree[i] - nineSeven[i]));
    }
    // The coefficients came back rounded to integers: a few codes of 65536 at most (1.7 seen).
    EXPECT_LE(worstAtk, 3.0);
    EXPECT_LE(worstNine, 3.0);
    EXPECT_GT(kernelsApart, 100.0);  // the two kernels really give different pictures
}
