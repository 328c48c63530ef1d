// Code-stream syntax (main and tile-part headers), packet headers with their tag trees, the
// progression orders, dequantisation and the assembly of tiles.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstring>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <tuple>

#include "outside/jpeg2000/J2kDecoder.h"
#include "outside/jpeg2000/Tier1.h"

namespace j2k {

namespace {

// Compared with the count in SIZ, so the index tables and loops over components stay short.
constexpr uint32_t kMaxComponents = 16;
// Tested against each component of a tile at full resolution; 2^26 samples is 8192 by 8192.
constexpr uint64_t kMaxTileSamples = uint64_t{1} << 26;
// Limits the packet list of one tile to 4,194,304 entries, however many layers, resolutions and
// precincts the headers multiply out to.
constexpr size_t kMaxPackets = size_t{1} << 22;
// Bounds on what a hostile header can make the decoder allocate per tile, and per whole image.
constexpr uint64_t kMaxCells = uint64_t{1} << 21;  // code-blocks and precincts of a tile
// Tested per component at full size, before any tile is decoded, even when the caller discards
// resolution levels.
constexpr uint64_t kMaxImageSamples = uint64_t{1} << 28;

[[noreturn]] void Fail(const std::string& what) { throw Error(what); }

// Runs work(0) … work(count - 1) on up to `threads` threads (the caller's among them); the
// first exception a call throws is thrown again once every thread has ended.
template <typename Work>
void ParallelFor(size_t count, uint32_t threads, const Work& work) {
    // The caller's thread also works, so one helper fewer than either number is enough: 4 threads
    // and 2 items give min(3, 1) = 1 helper. A thread count of 0 or 1 gives none, and the work
    // runs in the caller alone.
    const size_t helpers = std::min<size_t>(threads > 1 ? threads - 1 : 0, count > 1 ? count - 1 : 0);
    std::atomic<size_t> next{0};
    std::exception_ptr failure;
    std::mutex failureLock;
    const auto run = [&] {
        // Indices are handed out one at a time through the counter, so a thread that gets quick
        // items simply takes more of them. Items may run in any order and at the same time, so
        // work(i) must write only what belongs to i.
        for (size_t i; (i = next.fetch_add(1)) < count;) {
            try {
                work(i);
            } catch (...) {
                std::lock_guard<std::mutex> lock(failureLock);
                if (!failure) failure = std::current_exception();
                // Moving the counter to the end stops the threads from taking further items; calls
                // already running finish first.
                next.store(count);
            }
        }
    };
    std::vector<std::thread> pool;
    for (size_t t = 0; t < helpers; ++t) {
        try {
            pool.emplace_back(run);
        } catch (const std::system_error&) {
            break;  // the threads that started, and the caller, do the work
        }
    }
    run();
    // The threads hold references to this function's locals, so they must end before it returns.
    // Joining them also makes reading failure without the lock correct.
    for (std::thread& t : pool) t.join();
    if (failure) std::rethrow_exception(failure);
}

// Rounds up: CeilDiv(10, 4) is 13 / 4 = 3. The 64-bit operands keep a + b - 1 from wrapping for
// 32-bit coordinates; b must not be 0.
uint32_t CeilDiv(uint64_t a, uint64_t b) { return static_cast<uint32_t>((a + b - 1) / b); }
uint32_t CeilShift(uint64_t a, uint32_t k) { return static_cast<uint32_t>((a + (uint64_t{1} << k) - 1) >> k); }
// Integer division truncates towards zero, so negative values need their own branch: -5 over 2
// gives -(5 / 2) = -2. Subband coordinates go below zero when the high-pass offset is subtracted
// from a tile edge at 0.
int64_t CeilDivSigned(int64_t a, int64_t b) { return a >= 0 ? (a + b - 1) / b : -((-a) / b); }
// The counterpart that rounds down: -5 over 2 gives -((5 + 1) / 2) = -3.
int64_t FloorDiv(int64_t a, int64_t b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }

// Big-endian reads over a borrowed buffer. Each read checks the remaining length first and throws
// on truncation. The position is public because the header parser jumps to segment ends itself.
class Reader {
public:
    Reader(const uint8_t* d, size_t n) : d_(d), n_(n) {}
    void Need(size_t k) const {
        if (pos_ + k > n_) Fail("truncated code-stream");
    }
    uint8_t U8() { Need(1); return d_[pos_++]; }
    uint16_t U16() { Need(2); const uint16_t v = static_cast<uint16_t>(d_[pos_] << 8 | d_[pos_ + 1]); pos_ += 2; return v; }
    uint32_t U32() { const uint32_t hi = U16(); return hi << 16 | U16(); }
    size_t pos_ = 0;
    const uint8_t* d_;
    size_t n_;
};

// Parameters of COD, or of COC for one component. The code-block sizes xcb and ycb are kept as
// exponents of two. Layers and progression come from COD alone and are copied into component
// styles once the main header has been read.
struct CodingStyle {
    uint8_t scod = 0;       // bit 0 precincts, 1 SOP, 2 EPH
    uint8_t progression = 0;
    uint16_t layers = 1;
    uint8_t levels = 0, xcb = 4, ycb = 4, style = 0, transform = 0;
    uint8_t precincts[33] = {};  // PPy << 4 | PPx for each resolution
};

// Style 0 carries exponents only, style 1 a single pair from which the other bands are derived,
// style 2 a pair for each band in the order LL, then HL, LH, HH of each resolution.
struct Quantisation {
    uint8_t style = 0, guard = 0;
    std::vector<std::pair<uint8_t, uint16_t>> steps;  // exponent, mantissa
};

// One progression volume: resolutions rs up to but not including re, components cs up to but not
// including ce, layers from 0 up to but not including le. Layers sent by an earlier volume are
// skipped when packets are listed.
struct Progression {
    uint32_t rs = 0, cs = 0, le = 0, re = 0, ce = 0;
    uint8_t order = 0;
};

// Offsets in parts count from the start of the code-stream. The initial lastPart of -1 makes
// tile-part 0 the only one accepted first.
struct TileData {
    std::vector<std::pair<size_t, size_t>> parts;  // body offset and length, in stream order
    std::vector<Progression> poc;
    int lastPart = -1;
};

// Packet-header bits, with the bit stuffing after 0xFF.
class BitReader {
public:
    BitReader(const uint8_t* d, size_t end, size_t pos) : d_(d), end_(end), pos_(pos) {}
    int Bit() {
        if (bits_ == 0) {
            if (pos_ >= end_) Fail("truncated packet header");
            const uint8_t b = d_[pos_++];
            // The byte after 0xFF carries seven bits; its top bit is stuffing, and starting the
            // count at 7 passes over it.
            bits_ = lastFF_ ? 7 : 8;
            byte_ = b;
            lastFF_ = b == 0xFF;
        }
        return (byte_ >> --bits_) & 1;
    }
    uint32_t Bits(uint32_t n) {
        // The result has 32 bits, so a longer field would lose its leading bits.
        if (n > 32) Fail("length field too long");
        uint32_t v = 0;
        for (uint32_t k = 0; k < n; ++k) v = v << 1 | static_cast<uint32_t>(Bit());
        return v;
    }
    // Ends the header on a byte boundary and returns the position of the byte behind it. Unread
    // bits are padding; if the last byte was 0xFF, the stuffed byte after it still belongs to the
    // header and is skipped as well.
    size_t Finish() {
        bits_ = 0;
        if (lastFF_) {
            if (pos_ >= end_) Fail("truncated packet header");
            ++pos_;
        }
        return pos_;
    }

private:
    const uint8_t* d_;
    size_t end_, pos_;
    uint32_t byte_ = 0;
    int bits_ = 0;
    bool lastFF_ = false;
};

// A quad tree in which each node holds the minimum of its up to four children. Level 0 is the
// leaves and the last level the single root. What has been learnt stays in the tree between calls,
// so one tree must serve all packets of its precinct, in order.
class TagTree {
public:
    TagTree() = default;
    TagTree(uint32_t w, uint32_t h) {
        // Halves the grid, rounding up, until one node is left: 5x3, 3x2, 2x1, 1x1 takes 15 + 6 +
        // 2 + 1 = 24 nodes, stored level after level at the recorded offsets.
        do {
            dims_.push_back({w, h});
            offsets_.push_back(count_);
            count_ += size_t{w} * h;
            w = (w + 1) / 2;
            h = (h + 1) / 2;
        } while (dims_.back().first * dims_.back().second > 1);
        // INT_MAX marks a value not yet known, while low_ holds the bound proven so far.
        value_.assign(count_, INT_MAX);
        low_.assign(count_, 0);
    }
    // Whether the leaf's value is below the threshold, reading what it takes to know.
    bool Decode(uint32_t x, uint32_t y, int threshold, BitReader& br) {
        int low = 0;
        size_t leaf = 0;
        // Walks from the root to the leaf. A child is at least as large as its parent, so the
        // bound found above carries down and spares bits that would only repeat it.
        for (size_t level = dims_.size(); level-- > 0;) {
            const size_t i = offsets_[level] + size_t{y >> level} * dims_[level].first + (x >> level);
            if (low > low_[i]) low_[i] = low;
            else low = low_[i];
            // A 0 bit raises the bound by one, a 1 bit fixes the value at the bound. For a
            // one-node tree of value 2, threshold 1 reads "0" and answers false; a later threshold
            // 3 reads "0", "1" and answers true.
            while (low < threshold && low < value_[i]) {
                if (br.Bit()) value_[i] = low;
                else ++low;
            }
            low_[i] = low;
            leaf = i;
        }
        return value_[leaf] < threshold;
    }
    // Raises the threshold until the leaf is known, which yields the exact value. Values above 63
    // are refused, which also ends the loop on a long run of 0 bits.
    int Value(uint32_t x, uint32_t y, BitReader& br) {
        int t = 1;
        while (!Decode(x, y, t, br))
            if (++t > 64) Fail("tag tree value out of range");
        return value_[size_t{y} * dims_[0].first + x];
    }

private:
    std::vector<std::pair<uint32_t, uint32_t>> dims_;
    std::vector<size_t> offsets_;
    size_t count_ = 0;
    std::vector<int> value_, low_;
};

// One contribution of a packet to a code-block. The offset counts from the start of the tile's
// joined bodies, not of the code-stream. A code-block's chunks are in rising layer order.
struct Chunk {
    size_t offset = 0;
    uint32_t length = 0, passes = 0, layer = 0;
};

// The rectangle is relative to the band's own corner, already clipped to the band. The fields
// included, lblock and zero are packet-header state that lasts from one packet to the next; zero
// counts the missing top bit-planes.
struct Block {
    uint32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;  // band coordinates
    bool included = false;
    uint32_t lblock = 3;
    uint32_t zero = 0;
    std::vector<Chunk> chunks;
};

// The band rectangle is in subband coordinates. The code-block grid is anchored at coordinate 0
// and not at the band's corner, so gridX0 and gridY0 are the grid indices of the first column and
// row the band touches.
struct Band {
    Orientation orientation = Orientation::LL;
    int64_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    uint32_t cbw = 0, cbh = 0;  // exponents
    int64_t gridX0 = 0, gridY0 = 0;
    uint32_t columns = 0, rows = 0;
    std::vector<Block> blocks;
    float step = 0;
    int planes = 0;  // Mb
};

struct PrecinctBand {
    uint32_t cx0 = 0, cy0 = 0, columns = 0, rows = 0;  // cells of the band grid
    TagTree inclusion, zero;
};

// The entry in bands at index b belongs to the resolution's band b, even when the precinct holds
// none of that band's code-blocks. nextLayer is advanced while the packet order is built.
struct Precinct {
    std::vector<PrecinctBand> bands;
    uint32_t nextLayer = 0;
    int64_t x = 0, y = 0;  // reference-grid position where the progression meets it
};

// ppx and ppy are precinct size exponents. Resolution 0 has the LL band alone, the others HL, LH
// and HH in that order, and the synthesis relies on those positions.
struct Resolution {
    int64_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    uint32_t ppx = 15, ppy = 15;
    uint32_t precinctsWide = 0, precinctsHigh = 0;
    std::vector<Band> bands;
    std::vector<Precinct> precincts;
};

struct TileComponent {
    int64_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    std::vector<Resolution> resolutions;
};

}  // namespace

struct Codestream::Impl {
    // Borrowed: the caller's buffer must outlive the Codestream, since the tile bodies are copied
    // out only when a tile is decoded.
    const uint8_t* data = nullptr;
    size_t size = 0;
    CodingStyle cod;
    std::vector<CodingStyle> styles;
    // Marks components whose style came from their own segment. COD is merged in after the loop,
    // because the two kinds of segment may come in either order.
    std::vector<bool> ownStyle;
    Quantisation qcd;
    std::vector<Quantisation> quant;
    std::vector<bool> ownQuant;
    std::vector<Progression> poc;
    std::vector<Kernel> kernels;  // by ATK index
    std::vector<bool> haveKernel;
    std::vector<TileData> tiles;
};

namespace {

void ReadStyleTail(Reader& r, CodingStyle& s, bool precincts) {
    s.levels = r.U8();
    // The stream stores the code-block exponents less 2, so a stored 4 means 2^6 = 64 samples.
    s.xcb = static_cast<uint8_t>(r.U8() + 2);
    s.ycb = static_cast<uint8_t>(r.U8() + 2);
    s.style = r.U8();
    s.transform = r.U8();
    // This test must come before the precinct loop, which writes levels + 1 entries into an array
    // of 33.
    if (s.levels > 32) Fail("too many levels");
    if (s.xcb > 10 || s.ycb > 10 || s.xcb + s.ycb > 12) Fail("code-block size out of range");
    // Without explicit precincts both exponents are 15, the largest size that fits in the byte.
    for (uint32_t i = 0; i <= s.levels; ++i) s.precincts[i] = precincts ? r.U8() : 0xFF;
}

// Steps are read until the segment ends, so their number comes from its length. Whether there are
// enough of them is checked later, when the bands are built and the level count is known.
void ReadQuant(Reader& r, size_t end, Quantisation& q) {
    const uint8_t s = r.U8();
    q.style = s & 0x1F;
    q.guard = s >> 5;
    q.steps.clear();
    if (q.style == 0) {
        while (r.pos_ < end) q.steps.push_back({static_cast<uint8_t>(r.U8() >> 3), 0});
    } else if (q.style == 1 || q.style == 2) {
        // A 16-bit step has the exponent in the top 5 bits and the mantissa in the low 11: 0x4A00
        // gives exponent 9 and mantissa 512. The + 1 keeps the loop from reading a pair when one
        // byte is left.
        while (r.pos_ + 1 < end) {
            const uint16_t v = r.U16();
            q.steps.push_back({static_cast<uint8_t>(v >> 11), static_cast<uint16_t>(v & 0x7FF)});
        }
    } else {
        Fail("unknown quantisation style");
    }
    if (q.steps.empty()) Fail("no quantisation steps");
}

// Appends to out, so several segments add up to one list of volumes.
void ReadPoc(Reader& r, size_t end, uint32_t comps, std::vector<Progression>& out) {
    const bool wide = comps > 256;
    while (r.pos_ < end) {
        Progression p;
        p.rs = r.U8();
        p.cs = wide ? r.U16() : r.U8();
        p.le = r.U16();
        p.re = r.U8();
        p.ce = wide ? r.U16() : r.U8();
        // An end of 0 stands for 256, as one byte cannot hold that number; the value is cut to the
        // real component count when the packets are listed.
        if (p.ce == 0) p.ce = 256;
        p.order = r.U8();
        if (p.order > 4) Fail("unknown progression order");
        out.push_back(p);
    }
}

// Type 2 is a 32-bit float and any other type here a 64-bit one narrowed to float. ReadKernel lets
// only types 2 and 3 through.
float ReadFloat(Reader& r, uint32_t type) {
    if (type == 2) {
        const uint32_t v = r.U32();
        float f;
        std::memcpy(&f, &v, 4);
        return f;
    }
    const uint64_t v = uint64_t{r.U32()} << 32 | r.U32();
    double d;
    std::memcpy(&d, &v, 8);
    return static_cast<float>(d);
}

// Reads the one kernel shape the synthesis is given: a scale and two lifting coefficients. The low
// byte of the first field is the number by which a coding style's transform refers to the kernel.
Kernel ReadKernel(Reader& r, size_t end, uint32_t& index) {
    const uint16_t satk = r.U16();
    index = satk & 0xFF;
    const uint32_t type = (satk >> 8) & 7;
    const bool symmetric = (satk >> 11) & 1;
    const bool reversible = (satk >> 12) & 1;
    if (reversible || !symmetric || (type != 2 && type != 3))
        Fail("only irreversible whole-sample symmetric kernels with float coefficients are supported");
    Kernel k;
    k.k = ReadFloat(r, type);
    const uint32_t steps = r.U8();
    for (uint32_t s = 0; s < steps; ++s) {
        if (r.U8() != 1) Fail("only two-tap lifting steps are supported");
        k.steps.push_back(ReadFloat(r, type));
    }
    if (steps != 2) Fail("only two-step kernels are supported");
    // The counts read above must use up the segment exactly, otherwise the fields were misread.
    if (r.pos_ != end) Fail("malformed ATK segment");
    // Written as a negated comparison so that NaN is refused along with zero and negative scales.
    if (!(k.k > 0.0f) || !std::isfinite(k.k)) Fail("bad kernel scale");
    for (float c : k.steps)
        if (!std::isfinite(c)) Fail("bad kernel coefficient");
    return k;
}

// The markers of the range 0xFF30-0xFF3F stand alone: no length, no segment behind them.
bool StandsAlone(uint16_t marker) { return marker >= 0xFF30 && marker <= 0xFF3F; }

// The position of the next marker of a main header behind the one at `pos`.
size_t NextMarker(const uint8_t* data, size_t pos) {
    // Needs four readable bytes at pos, which the loops of both callers test first. A segment's
    // length counts its own two bytes but not the marker, hence pos + 2 + length.
    return StandsAlone(uint16_t(data[pos] << 8 | data[pos + 1])) ? pos + 2
                                                                 : pos + 2 + (size_t{data[pos + 2]} << 8 | data[pos + 3]);
}

}  // namespace

// A light scan of the main header that builds no Codestream. Data that does not begin with the
// start marker, or is cut short, answers false instead of throwing.
bool DeclaresKernel(const uint8_t* data, size_t size) {
    if (size < 4 || data[0] != 0xFF || data[1] != 0x4F) return false;
    for (size_t pos = 2; pos + 4 <= size && data[pos] == 0xFF && data[pos + 1] != 0x90; pos = NextMarker(data, pos))
        if (data[pos + 1] == 0x79) return true;
    return false;
}

// Looks only at the default coding style; the flag sits in the style byte, 12 bytes behind the
// start of the COD marker. Without a complete COD segment the answer is false.
bool UsesCameraLblock(const uint8_t* data, size_t size) {
    if (size < 4 || data[0] != 0xFF || data[1] != 0x4F) return false;
    for (size_t pos = 2; pos + 4 <= size && data[pos] == 0xFF && data[pos + 1] != 0x90; pos = NextMarker(data, pos)) {
        // COD: marker, Lcod, Scod, progression, layers (2), transform, levels, xcb, ycb, style.
        if (data[pos + 1] == 0x52 && pos + 12 < size) return (data[pos + 12] & kCameraLblock) != 0;
    }
    return false;
}

Codestream::Codestream(const uint8_t* data, size_t size) : impl_(new Impl) {
    try {
        Impl& m = *impl_;
        m.data = data;
        m.size = size;
        Reader r(data, size);
        if (r.U16() != 0xFF4F || r.U16() != 0xFF51) Fail("no SOC and SIZ");
        {
            // Lsiz counts itself but not the marker, so the segment ends lsiz bytes after the
            // position where the length began.
            const uint16_t lsiz = r.U16();
            const size_t end = r.pos_ - 2 + lsiz;
            r.U16();  // capabilities
            // The comma operators keep the reads in stream order: image end, image origin, tile
            // size, tile origin.
            x1_ = r.U32(), y1_ = r.U32(), x0_ = r.U32(), y0_ = r.U32();
            tdx_ = r.U32(), tdy_ = r.U32(), tx0_ = r.U32(), ty0_ = r.U32();
            const uint32_t n = r.U16();
            if (n == 0 || n > kMaxComponents || lsiz != 38 + 3 * n) Fail("bad SIZ");
            // The image must not be empty, and the first tile must reach into it. The sums are
            // 64-bit because an origin plus a tile size can exceed 32 bits.
            if (x0_ >= x1_ || y0_ >= y1_ || tdx_ == 0 || tdy_ == 0 || tx0_ > x0_ || ty0_ > y0_ ||
                uint64_t{tx0_} + tdx_ <= x0_ || uint64_t{ty0_} + tdy_ <= y0_)
                Fail("bad image or tile geometry");
            for (uint32_t c = 0; c < n; ++c) {
                ComponentInfo ci;
                const uint8_t s = r.U8();
                ci.precision = (s & 0x7F) + 1u;
                ci.isSigned = s & 0x80;
                ci.dx = r.U8();
                ci.dy = r.U8();
                // Precision up to 16 keeps the sample shifts in DecodeTile within 32 bits, and the
                // non-zero steps keep the coordinate divisions valid.
                if (ci.precision > 16 || ci.dx == 0 || ci.dy == 0) Fail("unsupported component");
                comps_.push_back(ci);
            }
            if (r.pos_ != end) Fail("bad SIZ");
            // Tiles are counted from the tile origin, so the grid covers the image end with a
            // possibly partial last tile. With origin 0, width 1000 and tiles of 256 there are 4
            // columns.
            tw_ = CeilDiv(uint64_t{x1_} - tx0_, tdx_);
            th_ = CeilDiv(uint64_t{y1_} - ty0_, tdy_);
            if (uint64_t{tw_} * th_ > 65535) Fail("too many tiles");
        }
        const uint32_t n = static_cast<uint32_t>(comps_.size());
        m.styles.resize(n);
        m.ownStyle.assign(n, false);
        m.quant.resize(n);
        m.ownQuant.assign(n, false);
        // There are 256 entries, so any one-byte transform value can index the tables without a
        // range test.
        m.kernels.resize(256);
        m.haveKernel.assign(256, false);
        m.tiles.resize(size_t{tw_} * th_);
        bool haveCod = false, haveQcd = false;
        auto component = [&](Reader& rr) -> uint32_t {
            const uint32_t c = n > 256 ? rr.U16() : rr.U8();
            if (c >= n) Fail("component index out of range");
            return c;
        };
        // Main header.
        for (;;) {
            const uint16_t marker = r.U16();
            if (marker == 0xFF90) break;
            if (StandsAlone(marker)) continue;
            const uint16_t length = r.U16();
            if (length < 2) Fail("bad segment length");
            const size_t end = r.pos_ - 2 + length;
            // Makes sure the whole segment is present before anything in it is parsed, so end lies
            // within the data.
            r.Need(length - 2);
            switch (marker) {
            case 0xFF52: {
                CodingStyle& s = m.cod;
                s.scod = r.U8();
                s.progression = r.U8();
                s.layers = r.U16();
                if (r.U8() != 0) Fail("multiple-component transforms are not supported");
                ReadStyleTail(r, s, s.scod & 1);
                haveCod = true;
                break;
            }
            case 0xFF53: {
                const uint32_t c = component(r);
                CodingStyle s;
                const uint8_t scoc = r.U8();
                ReadStyleTail(r, s, scoc & 1);
                s.scod = scoc;
                // A repeated segment for the same component replaces the earlier one.
                m.styles[c] = s;
                m.ownStyle[c] = true;
                break;
            }
            case 0xFF5C: ReadQuant(r, end, m.qcd); haveQcd = true; break;
            case 0xFF5D: {
                const uint32_t c = component(r);
                ReadQuant(r, end, m.quant[c]);
                m.ownQuant[c] = true;
                break;
            }
            case 0xFF5F: ReadPoc(r, end, n, m.poc); break;
            case 0xFF79: {
                uint32_t index = 0;
                Kernel k = ReadKernel(r, end, index);
                m.kernels[index] = k;
                m.haveKernel[index] = true;
                break;
            }
            // These segments do not affect decoding here and are skipped by their length.
            case 0xFF50: case 0xFF55: case 0xFF57: case 0xFF63: case 0xFF64: break;
            default: Fail("unsupported marker segment in the main header");
            }
            // The readers check only against the end of the data, so a segment whose content runs
            // past its stated length is caught here. Bytes left over inside a segment are skipped.
            if (r.pos_ > end) Fail("marker segment overruns its length");
            r.pos_ = end;
        }
        if (!haveCod || !haveQcd) Fail("no COD or QCD");
        // Done after the loop so that each component ends with a complete style and quantisation,
        // whatever the order of the segments. Later code need not ask where the values came from.
        for (uint32_t c = 0; c < n; ++c) {
            if (m.ownStyle[c]) {
                const uint8_t own = m.styles[c].scod;
                m.styles[c].progression = m.cod.progression;
                m.styles[c].layers = m.cod.layers;
                // The flags for SOP and EPH markers hold for whole packets and come from COD; only
                // the precinct bit is the component's own.
                m.styles[c].scod = static_cast<uint8_t>((m.cod.scod & 6) | (own & 1));
            } else {
                m.styles[c] = m.cod;
            }
            if (!m.ownQuant[c]) m.quant[c] = m.qcd;
            const CodingStyle& s = m.styles[c];
            // Refused once here for all components, so the block decoding later never meets these
            // style bits.
            if (s.style & (kBypass | 0x80)) Fail("unsupported code-block style");
            if (s.transform == 1) Fail("reversible transforms are not supported");
            // Transform 0 is the built-in kernel; from 2 on, the number names a kernel the header
            // must have declared. DecodeTile indexes the table without asking again.
            if (s.transform >= 2 && !m.haveKernel[s.transform]) Fail("transform refers to no kernel");
            if (m.quant[c].style == 0) Fail("irreversible transforms need quantisation");
        }
        if (m.cod.progression > 4) Fail("unknown progression order");
        // Tile-parts.
        r.pos_ -= 2;
        // The main header loop has already consumed the first SOT marker; stepping back two bytes
        // lets this loop read every tile-part the same way. A code-stream may end without an end
        // marker.
        while (r.pos_ + 2 <= size) {
            const size_t start = r.pos_;
            const uint16_t marker = r.U16();
            if (marker == 0xFFD9) break;
            if (marker != 0xFF90) Fail("expected SOT");
            if (r.U16() != 10) Fail("bad SOT");
            const uint32_t tile = r.U16();
            const uint32_t psot = r.U32();
            const int part = r.U8();
            r.U8();
            if (tile >= m.tiles.size()) Fail("tile index out of range");
            TileData& t = m.tiles[tile];
            // Parts of one tile must come in order without gaps, though parts of different tiles
            // may be mixed. The bodies can therefore be joined in the order they were stored.
            if (part != t.lastPart + 1) Fail("tile-parts out of order");
            t.lastPart = part;
            // Psot counts from the first byte of the SOT marker. Zero means the part runs to the
            // end of the data, and an end marker there is then taken off.
            size_t end = psot ? start + psot : size;
            if (!psot && end >= start + 2 && data[end - 2] == 0xFF && data[end - 1] == 0xD9) end -= 2;
            // The least tile-part is 14 bytes: 12 for the SOT segment with its marker and 2 for
            // the marker that starts the body.
            if (end > size || end < start + 14) Fail("tile-part reaches past the code-stream");
            for (;;) {
                const uint16_t mk = r.U16();
                if (mk == 0xFF93) break;
                if (StandsAlone(mk)) continue;
                const uint16_t length = r.U16();
                if (length < 2) Fail("bad segment length");
                const size_t segEnd = r.pos_ - 2 + length;
                if (segEnd > end) Fail("tile-part header overruns");
                // A progression change is accepted only in the first part of a tile, and in
                // DecodeTile it replaces the main header's list for that tile.
                if (mk == 0xFF5F && part == 0) ReadPoc(r, segEnd, n, t.poc);
                else if (mk != 0xFF64 && mk != 0xFF58) Fail("unsupported marker in a tile-part header");
                r.pos_ = segEnd;
            }
            if (r.pos_ > end) Fail("tile-part header overruns");
            // Only the place of the body is stored; its packets are parsed anew each time the tile
            // is decoded.
            t.parts.push_back({r.pos_, end - r.pos_});
            r.pos_ = end;
        }
    } catch (...) {
        // A constructor that throws does not run the destructor, so the state must be freed here.
        delete impl_;
        impl_ = nullptr;
        throw;
    }
}

Codestream::~Codestream() { delete impl_; }

uint32_t Codestream::Layers() const { return impl_->cod.layers; }

// The largest number of levels that can be discarded for every component; DecodeTile refuses more
// than a component has.
uint32_t Codestream::MinLevels() const {
    uint32_t v = 32;
    for (const CodingStyle& s : impl_->styles) v = std::min<uint32_t>(v, s.levels);
    return v;
}

namespace {

struct TileContext {
    const Codestream::Impl* m;
    std::vector<uint8_t> data;  // the tile's bodies back to back
    std::vector<TileComponent> comps;
};

// Lays out one component of a tile: its resolutions, their bands with the code-blocks, and the
// precincts with their tag trees. The count in cells runs on over all components, so the
// allocation limit holds for the whole tile.
void BuildComponent(const ComponentInfo& ci, const CodingStyle& s,
                    const Quantisation& q, int64_t tx0, int64_t ty0, int64_t tx1, int64_t ty1,
                    TileComponent& tc, uint64_t& cells) {
    tc.x0 = CeilDivSigned(tx0, ci.dx), tc.y0 = CeilDivSigned(ty0, ci.dy);
    tc.x1 = CeilDivSigned(tx1, ci.dx), tc.y1 = CeilDivSigned(ty1, ci.dy);
    if (uint64_t(tc.x1 - tc.x0) * uint64_t(tc.y1 - tc.y0) > kMaxTileSamples) Fail("tile too large");
    const uint32_t NL = s.levels;
    tc.resolutions.resize(NL + 1);
    for (uint32_t r = 0; r <= NL; ++r) {
        Resolution& res = tc.resolutions[r];
        // Resolution r is the component shrunk by 2^(NL - r), rounding up. With 5 levels and a
        // width of 100 from 0, resolution 3 divides by 4 and is 25 wide.
        const uint32_t sc = NL - r;
        const int64_t div = int64_t{1} << sc;
        res.x0 = CeilDivSigned(tc.x0, div), res.y0 = CeilDivSigned(tc.y0, div);
        res.x1 = CeilDivSigned(tc.x1, div), res.y1 = CeilDivSigned(tc.y1, div);
        res.ppx = s.precincts[r] & 15;
        res.ppy = s.precincts[r] >> 4;
        // Above resolution 0 a precinct covers half its size in each band, so the exponent is
        // lowered by one below; 0 would wrap around.
        if (r > 0 && (res.ppx == 0 || res.ppy == 0)) Fail("precinct too small");
        if (res.x1 > res.x0 && res.y1 > res.y0) {
            // Precincts lie on a grid anchored at 0. For x from 100 to 300 and ppx = 7 there are
            // ceil(300 / 128) - floor(100 / 128) = 3 columns. An empty resolution has no precincts
            // and so no packets.
            res.precinctsWide = static_cast<uint32_t>(CeilDivSigned(res.x1, int64_t{1} << res.ppx) -
                                                      FloorDiv(res.x0, int64_t{1} << res.ppx));
            res.precinctsHigh = static_cast<uint32_t>(CeilDivSigned(res.y1, int64_t{1} << res.ppy) -
                                                      FloorDiv(res.y0, int64_t{1} << res.ppy));
        }
        // Code-blocks are cut to the precinct's share of the band, so that no block lies in two
        // precincts.
        const uint32_t cbw = std::min<uint32_t>(s.xcb, r ? res.ppx - 1 : res.ppx);
        const uint32_t cbh = std::min<uint32_t>(s.ycb, r ? res.ppy - 1 : res.ppy);
        const int nb = r == 0 ? 1 : 3;
        for (int b = 0; b < nb; ++b) {
            Band band;
            int gain = 0;
            uint32_t level = NL;
            if (r == 0) {
                band.orientation = Orientation::LL;
                band.x0 = res.x0, band.y0 = res.y0, band.x1 = res.x1, band.y1 = res.y1;
            } else {
                level = NL - r + 1;
                // Index 0 is HL (high-pass across), 1 is LH (high-pass down) and 2 is HH. The
                // offsets pick the odd samples in the high-pass direction.
                const int64_t xo = b == 1 ? 0 : 1, yo = b == 0 ? 0 : 1;
                band.orientation = b == 0 ? Orientation::HL : b == 1 ? Orientation::LH : Orientation::HH;
                gain = b == 2 ? 2 : 1;
                // At level 1, x from 0 to 101 gives the low-pass side ceil(101 / 2) = 51 columns
                // and the high-pass side ceil(100 / 2) = 50, which together make up the 101.
                const int64_t d = int64_t{1} << level, h = int64_t{1} << (level - 1);
                band.x0 = CeilDivSigned(tc.x0 - h * xo, d), band.x1 = CeilDivSigned(tc.x1 - h * xo, d);
                band.y0 = CeilDivSigned(tc.y0 - h * yo, d), band.y1 = CeilDivSigned(tc.y1 - h * yo, d);
            }
            const size_t index = r == 0 ? 0 : 3 * (r - 1) + 1 + b;
            uint32_t eps = 0, mu = 0;
            // One pair serves all bands; the exponent falls with each finer level. With 5 levels
            // and a stored 10, LL and the bands of resolution 1 use 10, and those of resolution 5
            // use 10 - 5 + 1 = 6. It is held at 0 or above.
            if (q.style == 1) {
                eps = static_cast<uint32_t>(std::max<int>(0, int(q.steps[0].first) - int(NL) + int(level)));
                mu = q.steps[0].second;
            } else {
                if (index >= q.steps.size()) Fail("too few quantisation steps");
                eps = q.steps[index].first, mu = q.steps[index].second;
            }
            band.planes = int(q.guard) + int(eps) - 1;
            // Keeps the magnitudes within a signed 32-bit integer.
            if (band.planes > 30) Fail("too many bit-planes");
            const int rb = int(ci.precision) + gain;
            // The nominal range is the precision plus the band's gain. For 8 bits in HH, exponent
            // 9 and mantissa 512, the step is 1.25 * 2^(10 - 9) = 2.5.
            band.step = static_cast<float>((1.0 + mu / 2048.0) * std::pow(2.0, rb - int(eps)));
            band.cbw = cbw, band.cbh = cbh;
            if (band.x1 > band.x0 && band.y1 > band.y0) {
                band.gridX0 = FloorDiv(band.x0, int64_t{1} << cbw);
                band.gridY0 = FloorDiv(band.y0, int64_t{1} << cbh);
                band.columns = static_cast<uint32_t>(CeilDivSigned(band.x1, int64_t{1} << cbw) - band.gridX0);
                band.rows = static_cast<uint32_t>(CeilDivSigned(band.y1, int64_t{1} << cbh) - band.gridY0);
                cells += uint64_t{band.columns} * band.rows;
                // Tested before the blocks are allocated, so a header asking for too many fails
                // without using the memory.
                if (cells > kMaxCells) Fail("too many code-blocks");
                band.blocks.resize(size_t{band.columns} * band.rows);
                for (uint32_t j = 0; j < band.rows; ++j)
                    for (uint32_t i = 0; i < band.columns; ++i) {
                        Block& bl = band.blocks[size_t{j} * band.columns + i];
                        // Streams with this flag start the length field one bit wider than the
                        // default of 3. A wrong start would misread every length that follows.
                        if (s.style & kCameraLblock) bl.lblock = 4;
                        const int64_t bx = (band.gridX0 + i) << cbw, by = (band.gridY0 + j) << cbh;
                        // Blocks on the edge are clipped to the band, then made relative to its
                        // corner, so they index the coefficient array directly.
                        bl.x0 = static_cast<uint32_t>(std::max(bx, band.x0) - band.x0);
                        bl.y0 = static_cast<uint32_t>(std::max(by, band.y0) - band.y0);
                        bl.x1 = static_cast<uint32_t>(std::min(bx + (int64_t{1} << cbw), band.x1) - band.x0);
                        bl.y1 = static_cast<uint32_t>(std::min(by + (int64_t{1} << cbh), band.y1) - band.y0);
                    }
            }
            res.bands.push_back(std::move(band));
        }
        // Precincts and the code-blocks each holds.
        cells += uint64_t{res.precinctsWide} * res.precinctsHigh;
        if (cells > kMaxCells) Fail("too many precincts");
        res.precincts.resize(size_t{res.precinctsWide} * res.precinctsHigh);
        const int64_t px0 = FloorDiv(res.x0, int64_t{1} << res.ppx);
        const int64_t py0 = FloorDiv(res.y0, int64_t{1} << res.ppy);
        for (uint32_t pj = 0; pj < res.precinctsHigh; ++pj)
            for (uint32_t pi = 0; pi < res.precinctsWide; ++pi) {
                Precinct& p = res.precincts[size_t{pj} * res.precinctsWide + pi];
                const int64_t ax = px0 + pi, ay = py0 + pj;
                // The precinct's corner is scaled back to the reference grid by the level and the
                // component's sampling step. A precinct that begins before the tile counts as
                // starting at the tile's edge, where the progression first meets it.
                p.x = std::max<int64_t>(tx0, (ax << (res.ppx + sc)) * ci.dx);
                p.y = std::max<int64_t>(ty0, (ay << (res.ppy + sc)) * ci.dy);
                const uint32_t ex = r ? res.ppx - 1 : res.ppx, ey = r ? res.ppy - 1 : res.ppy;
                for (Band& band : res.bands) {
                    PrecinctBand pb;
                    const int64_t lx = std::max(ax << ex, band.x0), hx = std::min((ax + 1) << ex, band.x1);
                    const int64_t ly = std::max(ay << ey, band.y0), hy = std::min((ay + 1) << ey, band.y1);
                    // When the precinct misses the band, columns and rows stay 0 and the packet
                    // reader finds no blocks there. The empty entry is still stored to keep the
                    // index equal to the band's.
                    if (lx < hx && ly < hy) {
                        const int64_t c0 = FloorDiv(lx, int64_t{1} << band.cbw), c1 = CeilDivSigned(hx, int64_t{1} << band.cbw);
                        const int64_t r0 = FloorDiv(ly, int64_t{1} << band.cbh), r1 = CeilDivSigned(hy, int64_t{1} << band.cbh);
                        // Turns absolute grid indices into indices of the band's block table,
                        // which begins at gridX0 and gridY0.
                        pb.cx0 = static_cast<uint32_t>(c0 - band.gridX0);
                        pb.cy0 = static_cast<uint32_t>(r0 - band.gridY0);
                        pb.columns = static_cast<uint32_t>(c1 - c0);
                        pb.rows = static_cast<uint32_t>(r1 - r0);
                        pb.inclusion = TagTree(pb.columns, pb.rows);
                        pb.zero = TagTree(pb.columns, pb.rows);
                    }
                    p.bands.push_back(std::move(pb));
                }
            }
    }
}

struct PacketId {
    uint32_t c, r, p, l;
};

// Lists the tile's packets in stream order. It advances nextLayer in the precincts, so it must run
// just once on freshly built components.
std::vector<PacketId> PacketOrder(const Codestream::Impl& m, const TileData& td,
                                  std::vector<TileComponent>& comps) {
    const uint32_t n = static_cast<uint32_t>(comps.size());
    const uint32_t layers = m.cod.layers;
    uint32_t maxRes = 0;
    for (const TileComponent& tc : comps) maxRes = std::max<uint32_t>(maxRes, uint32_t(tc.resolutions.size()));
    std::vector<Progression> volumes = !td.poc.empty() ? td.poc : m.poc;
    // Without a progression change, a single volume covers all layers, resolutions and components
    // in the default order.
    if (volumes.empty()) volumes.push_back({0, 0, layers, maxRes, n, m.cod.progression});
    std::vector<PacketId> order;
    auto emit = [&](uint32_t c, uint32_t r, uint32_t p, uint32_t l) {
        Precinct& pr = comps[c].resolutions[r].precincts[p];
        // Volumes may overlap. A packet is taken only if it is the next layer its precinct waits
        // for, so nothing is listed twice and layers rise within each precinct.
        if (pr.nextLayer != l) return;
        ++pr.nextLayer;
        order.push_back({c, r, p, l});
        if (order.size() > kMaxPackets) Fail("too many packets");
    };
    for (const Progression& v : volumes) {
        // Volume bounds from the stream may exceed what the tile has; they are cut before they
        // index anything.
        const uint32_t le = std::min(v.le, layers), ce = std::min(v.ce, n);
        auto resEnd = [&](uint32_t c) { return std::min<uint32_t>(v.re, uint32_t(comps[c].resolutions.size())); };
        auto precincts = [&](uint32_t c, uint32_t r) {
            return uint32_t(comps[c].resolutions[r].precincts.size());
        };
        if (v.order == 0) {  // LRCP
            for (uint32_t l = 0; l < le; ++l)
                for (uint32_t r = v.rs; r < maxRes && r < v.re; ++r)
                    for (uint32_t c = v.cs; c < ce; ++c)
                        if (r < resEnd(c))
                            for (uint32_t p = 0; p < precincts(c, r); ++p) emit(c, r, p, l);
        } else if (v.order == 1) {  // RLCP
            for (uint32_t r = v.rs; r < maxRes && r < v.re; ++r)
                for (uint32_t l = 0; l < le; ++l)
                    for (uint32_t c = v.cs; c < ce; ++c)
                        if (r < resEnd(c))
                            for (uint32_t p = 0; p < precincts(c, r); ++p) emit(c, r, p, l);
        } else {  // position-driven: RPCL, PCRL, CPRL
            // The position orders are made by sorting all precincts of the volume on a key instead
            // of stepping over the reference grid. The key's fields are in the order of the loops;
            // layers are innermost and so are not part of it.
            struct Entry {
                uint32_t c, r, p;
                int64_t x, y;
            };
            std::vector<Entry> entries;
            for (uint32_t c = v.cs; c < ce; ++c)
                for (uint32_t r = v.rs; r < resEnd(c); ++r)
                    for (uint32_t p = 0; p < precincts(c, r); ++p) {
                        const Precinct& pr = comps[c].resolutions[r].precincts[p];
                        entries.push_back({c, r, p, pr.x, pr.y});
                    }
            auto key = [&](const Entry& e) {
                if (v.order == 2) return std::make_tuple(int64_t(e.r), e.y, e.x, int64_t(e.c));
                if (v.order == 3) return std::make_tuple(e.y, e.x, int64_t(e.c), int64_t(e.r));
                return std::make_tuple(int64_t(e.c), e.y, e.x, int64_t(e.r));
            };
            // Precincts with equal keys must keep their rising index, hence the stable sort.
            std::stable_sort(entries.begin(), entries.end(),
                             [&](const Entry& a, const Entry& b) { return key(a) < key(b); });
            for (const Entry& e : entries)
                for (uint32_t l = 0; l < le; ++l) emit(e.c, e.r, e.p, l);
        }
    }
    return order;
}

// Prefix code for the number of passes: "0" is 1, "10" is 2, "11" with two bits gives 3 to 5,
// "1111" with five bits 6 to 36, and after those are all ones, seven bits give 37 to 164. The bits
// 11 01 mean 3 + 1 = 4.
uint32_t ReadPasses(BitReader& br) {
    if (!br.Bit()) return 1;
    if (!br.Bit()) return 2;
    const uint32_t two = br.Bits(2);
    if (two != 3) return 3 + two;
    const uint32_t five = br.Bits(5);
    if (five != 31) return 6 + five;
    return 37 + br.Bits(7);
}

// Rounds down, so 5 gives 2; 0 gives 0.
uint32_t FloorLog2(uint32_t v) {
    uint32_t k = 0;
    while (v >>= 1) ++k;
    return k;
}

// Packets are read one after the other from the tile's data. When the tile has one tile-part
// per component and the order takes the components one after the other, each component's
// packets are read from its own tile-part, and whatever a tile-part holds after its last packet
// is passed over (the camera's stored tile-parts may carry such bytes).
void ReadPackets(const std::vector<CodingStyle>& styles, const std::vector<PacketId>& order,
                 const std::vector<uint8_t>& data, const std::vector<size_t>& partEnds,
                 std::vector<TileComponent>& comps) {
    // Part i is taken to hold component i. This is chosen only if there are as many parts as
    // components and the component index never falls in the packet order; otherwise the parts are
    // read as one unbroken run.
    bool perComponent = partEnds.size() == comps.size() && comps.size() > 1;
    for (size_t i = 1; i < order.size() && perComponent; ++i)
        perComponent = order[i].c >= order[i - 1].c;
    size_t pos = 0, end = data.size();
    uint32_t part = 0;
    if (perComponent) end = partEnds[0];
    struct Pending {
        Block* block;
        uint32_t passes;
        std::vector<uint32_t> lengths;
    };
    std::vector<Pending> pending;
    for (const PacketId& id : order) {
        // Jumps to where the component's part begins, whatever was left unread in the previous
        // one. Narrowing end keeps a damaged packet from reading into the next component.
        if (perComponent && id.c != part) {
            part = id.c;
            pos = partEnds[part - 1];
            end = partEnds[part];
        }
        const CodingStyle& s = styles[id.c];
        // The style only permits the SOP marker, so it is skipped if it is there: two bytes of
        // marker, two of length and two of packet number. The same holds for the two-byte EPH
        // marker behind the header.
        if ((s.scod & 2) && pos + 6 <= end && data[pos] == 0xFF && data[pos + 1] == 0x91) pos += 6;
        Resolution& res = comps[id.c].resolutions[id.r];
        Precinct& pr = res.precincts[id.p];
        BitReader br(data.data(), end, pos);
        pending.clear();
        // A first bit of 0 is an empty packet: no block contributes, but the header still takes
        // its byte.
        if (br.Bit()) {
            for (size_t b = 0; b < res.bands.size(); ++b) {
                Band& band = res.bands[b];
                PrecinctBand& pb = pr.bands[b];
                for (uint32_t j = 0; j < pb.rows; ++j)
                    for (uint32_t i = 0; i < pb.columns; ++i) {
                        Block& bl = band.blocks[size_t{pb.cy0 + j} * band.columns + pb.cx0 + i];
                        const bool first = !bl.included;
                        // Until a block first appears, the tag tree tells whether its first layer
                        // is this one or earlier, hence the layer plus one as threshold.
                        // Afterwards a single bit per packet is enough.
                        const bool in = first ? pb.inclusion.Decode(i, j, int(id.l) + 1, br) : br.Bit() != 0;
                        if (!in) continue;
                        if (first) {
                            // The count of missing bit-planes is sent once, directly after the
                            // first inclusion, and must be read before the passes.
                            bl.zero = uint32_t(pb.zero.Value(i, j, br));
                            bl.included = true;
                        }
                        Pending pd{&bl, ReadPasses(br), {}};
                        // Each 1 bit widens the length field by one. The width stays with the
                        // block for later packets.
                        while (br.Bit())
                            if (++bl.lblock > 32) Fail("Lblock out of range");
                        // With termination after each pass, every pass has its own length.
                        // Otherwise one length covers them all, with more bits for more passes:
                        // width 3 and 5 passes make 3 + 2 = 5 bits.
                        if (s.style & kTermAll) {
                            for (uint32_t k = 0; k < pd.passes; ++k) pd.lengths.push_back(br.Bits(bl.lblock));
                        } else {
                            pd.lengths.push_back(br.Bits(bl.lblock + FloorLog2(pd.passes)));
                        }
                        pending.push_back(std::move(pd));
                    }
            }
        }
        // The bodies follow the complete header in the order the blocks were met, which is why the
        // lengths were collected first.
        pos = br.Finish();
        if ((s.scod & 4) && pos + 2 <= end && data[pos] == 0xFF && data[pos + 1] == 0x92) pos += 2;
        for (Pending& pd : pending) {
            const bool each = pd.lengths.size() > 1 || (s.style & kTermAll);
            for (uint32_t len : pd.lengths) {
                if (len > end - pos) Fail("code-block data reaches past the tile");
                pd.block->chunks.push_back({pos, len, each ? 1u : pd.passes, id.l});
                pos += len;
            }
        }
    }
}

}  // namespace

// Decodes one tile in steps that depend on each other: join the bodies, lay out the components,
// list the packets, parse them, decode the code-blocks, then run the synthesis. The first steps
// work in locals, so the stored headers stay unchanged between calls.
std::vector<Plane> Codestream::DecodeTile(uint32_t tile, uint32_t components, uint32_t discard,
                                          uint32_t layers, uint32_t threads, DecodeTiming* timing) const {
    const Impl& m = *impl_;
    if (tile >= m.tiles.size() || components == 0 || components > comps_.size())
        Fail("bad tile request");
    const TileData& td = m.tiles[tile];
    if (td.parts.empty()) Fail("tile has no data");
    const uint32_t p = tile % tw_, q = tile / tw_;
    // The tile's rectangle is cut to the image. Sums are 64-bit, since the far edge of the last
    // tile can exceed 32 bits before the cut.
    const int64_t tx0 = std::max<int64_t>(int64_t{tx0_} + int64_t{p} * tdx_, x0_);
    const int64_t ty0 = std::max<int64_t>(int64_t{ty0_} + int64_t{q} * tdy_, y0_);
    const int64_t tx1 = std::min<int64_t>(int64_t{tx0_} + int64_t{p + 1} * tdx_, x1_);
    const int64_t ty1 = std::min<int64_t>(int64_t{ty0_} + int64_t{q + 1} * tdy_, y1_);
    std::vector<uint8_t> data;
    std::vector<size_t> partEnds;
    for (const auto& part : td.parts) {
        data.insert(data.end(), m.data + part.first, m.data + part.first + part.second);
        partEnds.push_back(data.size());
    }
    std::vector<TileComponent> tcs(comps_.size());
    uint64_t cells = 0;
    // All components are laid out, even those not asked for, because their packets lie between the
    // others and must be parsed to find where the next one starts.
    for (size_t c = 0; c < comps_.size(); ++c)
        BuildComponent(comps_[c], m.styles[c], m.quant[c], tx0, ty0, tx1, ty1, tcs[c], cells);
    const std::vector<PacketId> order = PacketOrder(m, td, tcs);
    ReadPackets(m.styles, order, data, partEnds, tcs);

    // Zero asks for all layers.
    const uint32_t layerLimit = layers ? layers : UINT32_MAX;
    const auto clock = [] { return std::chrono::steady_clock::now(); };
    const auto seconds = [](auto from, auto to) { return std::chrono::duration<double>(to - from).count(); };

    // The coefficients of every band the requested resolutions need, dequantised: each
    // code-block writes its own rectangle of its band, so the blocks are decoded in parallel.
    struct BlockJob {
        const Band* band;
        const Block* block;
        uint8_t style;
        float* out;  // the band's coefficients
        size_t stride;
    };
    std::vector<std::vector<std::vector<std::vector<float>>>> coefficients(components);  // [c][r][b]
    std::vector<BlockJob> jobs;
    for (uint32_t c = 0; c < components; ++c) {
        const CodingStyle& s = m.styles[c];
        if (discard > s.levels) Fail("more levels discarded than the component has");
        const uint32_t keep = s.levels - discard;
        TileComponent& tc = tcs[c];
        coefficients[c].resize(keep + 1);
        for (uint32_t r = 0; r <= keep; ++r) {
            std::vector<Band>& bands = tc.resolutions[r].bands;
            coefficients[c][r].resize(bands.size());
            for (size_t b = 0; b < bands.size(); ++b) {
                const Band& band = bands[b];
                const size_t bw = size_t(band.x1 - band.x0), bh = size_t(band.y1 - band.y0);
                // Gets its final size before the jobs take its address. The zeros remain for
                // blocks that received no data.
                coefficients[c][r][b].assign(bw * bh, 0.0f);
                for (const Block& bl : band.blocks)
                    jobs.push_back({&band, &bl, s.style, coefficients[c][r][b].data(), bw});
            }
        }
    }
    const auto decodeBlock = [&](const BlockJob& job) {
        // The segments, their bytes and the decoded values of the code-blocks one thread
        // decodes, kept from one block to the next.
        struct BlockScratch {
            std::vector<Segment> segments;
            std::vector<std::vector<uint8_t>> bytes;
            std::vector<int32_t> values;
        };
        // Helper threads live for one ParallelFor call and their scratch ends with them; within
        // that call it saves allocations for each block.
        thread_local BlockScratch scratch;
        const Band& band = *job.band;
        const Block& bl = *job.block;
        std::vector<Segment>& segments = scratch.segments;
        segments.clear();
        for (const Chunk& ch : bl.chunks) {
            // Chunks are in layer order, so the first one past the limit ends the loop.
            if (ch.layer >= layerLimit) break;
            if (segments.empty() || (job.style & kTermAll)) segments.push_back({nullptr, 0, 0});
            segments.back().passes += ch.passes;
            segments.back().length += ch.length;
        }
        if (segments.empty()) return;
        // Gather each segment's bytes (a segment spans layers when passes are not terminated).
        std::vector<std::vector<uint8_t>>& bytes = scratch.bytes;
        // The list only grows, to keep the buffers' capacity. It may be longer than segments, so
        // the loops go by the size of segments.
        if (bytes.size() < segments.size()) bytes.resize(segments.size());
        for (size_t i = 0; i < segments.size(); ++i) bytes[i].clear();
        size_t k = 0;
        for (const Chunk& ch : bl.chunks) {
            if (ch.layer >= layerLimit) break;
            bytes[k].insert(bytes[k].end(), data.data() + ch.offset, data.data() + ch.offset + ch.length);
            if (job.style & kTermAll) ++k;
        }
        // Pointers are taken after all bytes are in place, since appending can move a buffer.
        for (size_t i = 0; i < segments.size(); ++i) segments[i].data = bytes[i].data();
        // Index of the highest coded bit-plane: 10 planes with 3 missing give 10 - 1 - 3 = 6.
        // Below 0 nothing is coded and the zeros stay.
        const int top = band.planes - 1 - int(bl.zero);
        if (top < 0) return;
        const uint32_t w = bl.x1 - bl.x0, h = bl.y1 - bl.y0;
        std::vector<int32_t>& values = scratch.values;
        DecodeCodeBlock(w, h, band.orientation, job.style, top, segments, values);
        // The decoded integers count half steps, so they are scaled by half the step.
        const float half = 0.5f * band.step;
        for (uint32_t y = 0; y < h; ++y)
            for (uint32_t x = 0; x < w; ++x)
                job.out[size_t{bl.y0 + y} * job.stride + bl.x0 + x] = static_cast<float>(values[size_t{y} * w + x]) * half;
    };
    const auto entropyStart = clock();
    ParallelFor(jobs.size(), threads, [&](size_t i) { decodeBlock(jobs[i]); });
    const auto waveletStart = clock();

    // The synthesis of each component, the components in parallel.
    std::vector<Plane> out(components);
    ParallelFor(components, threads, [&](size_t c) {
        const CodingStyle& s = m.styles[c];
        const Kernel kernel = s.transform == 0 ? Kernel::NineSeven() : m.kernels[s.transform];
        const uint32_t keep = s.levels - discard;
        TileComponent& tc = tcs[c];
        // Starts from the LL band; each round joins it with three bands into the next resolution.
        // A call touches only its own component, which lets the components run side by side.
        std::vector<float> a = std::move(coefficients[c][0][0]);
        for (uint32_t r = 1; r <= keep; ++r) {
            Resolution& res = tc.resolutions[r];
            const Resolution& lower = tc.resolutions[r - 1];
            const int64_t u0 = res.x0, u1 = res.x1, v0 = res.y0, v1 = res.y1;
            const size_t w = size_t(u1 - u0), h = size_t(v1 - v0);
            const std::vector<float>& hl = coefficients[c][r][0];
            const std::vector<float>& lh = coefficients[c][r][1];
            const std::vector<float>& hh = coefficients[c][r][2];
            const int64_t lowX = CeilDivSigned(u0, 2), lowY = CeilDivSigned(v0, 2);
            const int64_t highX = FloorDiv(u0, 2), highY = FloorDiv(v0, 2);
            const size_t lw = size_t(lower.x1 - lower.x0);
            const size_t hw = size_t(res.bands[0].x1 - res.bands[0].x0);
            const size_t lhw = size_t(res.bands[1].x1 - res.bands[1].x0);
            // The row and column offsets below assume these corners; a mismatch would read outside
            // the bands.
            if (lower.x0 != lowX || lower.y0 != lowY || res.bands[0].x0 != highX ||
                res.bands[1].y0 != highY)
                Fail("inconsistent subband geometry");
            // Interleave: even rows take the low-pass row and HL, odd rows LH and HH; even
            // columns the low-pass samples.
            std::vector<float> next(w * h);
            // Parity follows absolute coordinates, not the offset in the array. For u0 = 5 the
            // first even column is 6, which reads low[3 - 3], and the first odd one is 5, which
            // reads high[2 - 2].
            const int64_t evenX = u0 & 1 ? u0 + 1 : u0, oddX = u0 & 1 ? u0 : u0 + 1;
            for (int64_t y = v0; y < v1; ++y) {
                float* out = next.data() + size_t(y - v0) * w;
                const bool evenRow = !(y & 1);
                const float* low = evenRow ? a.data() + size_t(y / 2 - lowY) * lw
                                           : lh.data() + size_t(FloorDiv(y, 2) - highY) * lhw;
                const float* high = evenRow ? hl.data() + size_t(y / 2 - lowY) * hw
                                            : hh.data() + size_t(FloorDiv(y, 2) - highY) * hw;
                for (int64_t x = evenX; x < u1; x += 2) out[x - u0] = low[x / 2 - lowX];
                for (int64_t x = oddX; x < u1; x += 2) out[x - u0] = high[FloorDiv(x, 2) - highX];
            }
            Synthesize2D(kernel, next.data(), w, h, u0, v0);
            // The result becomes the low-pass input of the next resolution.
            a.swap(next);
        }
        const Resolution& fin = tc.resolutions[keep];
        Plane& plane = out[c];
        plane.x0 = static_cast<uint32_t>(fin.x0), plane.y0 = static_cast<uint32_t>(fin.y0);
        plane.width = static_cast<uint32_t>(fin.x1 - fin.x0);
        plane.height = static_cast<uint32_t>(fin.y1 - fin.y0);
        const ComponentInfo& ci = comps_[c];
        // Unsigned samples are coded around zero and shifted back by half their range: 8 bits add
        // 128 and clamp to 0..255, while signed ones clamp to -128..127.
        const int32_t shift = ci.isSigned ? 0 : (1 << (ci.precision - 1));
        const int32_t lo = ci.isSigned ? -(1 << (ci.precision - 1)) : 0;
        const int32_t hi = ci.isSigned ? (1 << (ci.precision - 1)) - 1 : (1 << ci.precision) - 1;
        plane.samples.resize(a.size());
        for (size_t i = 0; i < a.size(); ++i) {
            const float f = a[i];
            // Rounding a non-finite or huge value would be undefined, so those become 0 or are
            // clamped first; 1e9 leaves room in a 32-bit long for the shift.
            const long v = std::isfinite(f) ? std::lrint(std::clamp(f, -1e9f, 1e9f)) : 0;
            plane.samples[i] = static_cast<int32_t>(std::clamp<long>(v + shift, lo, hi));
        }
    });
    if (timing) {
        const auto end = clock();
        // Adds to the totals, so a caller can sum several tiles in one record.
        timing->entropySeconds += seconds(entropyStart, waveletStart);
        timing->waveletSeconds += seconds(waveletStart, end);
    }
    return out;
}

// Decodes the tiles one after the other, with the threads at work inside each tile, and copies
// their planes into whole-image planes.
std::vector<Plane> Codestream::Decode(uint32_t components, uint32_t discard, uint32_t layers, uint32_t threads,
                                      DecodeTiming* timing) const {
    if (components == 0 || components > comps_.size()) Fail("bad component count");
    for (uint32_t c = 0; c < components; ++c)
        if (uint64_t{CeilDiv(uint64_t{x1_} - x0_, comps_[c].dx)} * CeilDiv(uint64_t{y1_} - y0_, comps_[c].dy) >
            kMaxImageSamples)
            Fail("image too large");
    std::vector<Plane> image;
    for (uint32_t t = 0; t < tw_ * th_; ++t) {
        std::vector<Plane> tile = DecodeTile(t, components, discard, layers, threads, timing);
        for (uint32_t c = 0; c < components; ++c) {
            const ComponentInfo& ci = comps_[c];
            if (image.size() <= c) {
                Plane whole;
                // Rounds up in the same two steps as the tiles, component sampling first and
                // levels second, so the tile planes meet without gaps. For x0 = 5, dx = 2 and one
                // level: ceil(5 / 2) = 3, then ceil(3 / 2) = 2.
                whole.x0 = CeilShift(CeilDiv(x0_, ci.dx), discard);
                whole.y0 = CeilShift(CeilDiv(y0_, ci.dy), discard);
                whole.width = CeilShift(CeilDiv(x1_, ci.dx), discard) - whole.x0;
                whole.height = CeilShift(CeilDiv(y1_, ci.dy), discard) - whole.y0;
                whole.samples.assign(size_t{whole.width} * whole.height, 0);
                image.push_back(std::move(whole));
            }
            Plane& whole = image[c];
            const Plane& part = tile[c];
            // Tile planes carry absolute coordinates; subtracting the image's corner gives the
            // place of each row. A tile that shrinks to nothing at this resolution copies no
            // samples.
            for (uint32_t y = 0; y < part.height; ++y)
                std::copy_n(part.samples.data() + size_t{y} * part.width, part.width,
                            whole.samples.data() + size_t{part.y0 - whole.y0 + y} * whole.width +
                                (part.x0 - whole.x0));
        }
    }
    return image;
}

}  // namespace j2k
