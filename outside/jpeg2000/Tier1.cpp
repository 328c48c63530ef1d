/*
 * Decodes one JPEG 2000 code-block from its coded segments into signed integer coefficients, held
 * at twice their value so that a half-step midpoint stays exact. DecodeCodeBlock sets up a
 * BlockDecoder on the calling thread's scratch buffers, runs the coding passes plane by plane from
 * the top, then merges magnitudes and signs into the output. The passes pull binary decisions from
 * the arithmetic decoder, choosing each context from per-sample state words that earlier decisions
 * updated. Decoder and encoder therefore have to visit samples in the same order: one symbol too
 * many or too few derails the rest of the segment.
 */
#include "outside/jpeg2000/Tier1.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <utility>

namespace j2k {

namespace {

// The MQ decoder's probability states: Qe, next state after an MPS, after an LPS, and whether
// an LPS exchanges the MPS sense.
struct State {
    uint16_t qe;
    uint8_t nmps, nlps, exchange;
};
// State 46 leads back to itself on either outcome, so a context placed there never adapts. The
// other states move with the decoded symbols.
constexpr State kStates[47] = {
    {0x5601, 1, 1, 1},   {0x3401, 2, 6, 0},   {0x1801, 3, 9, 0},   {0x0AC1, 4, 12, 0},
    {0x0521, 5, 29, 0},  {0x0221, 38, 33, 0}, {0x5601, 7, 6, 1},   {0x5401, 8, 14, 0},
    {0x4801, 9, 14, 0},  {0x3801, 10, 14, 0}, {0x3001, 11, 17, 0}, {0x2401, 12, 18, 0},
    {0x1C01, 13, 20, 0}, {0x1601, 29, 21, 0}, {0x5601, 15, 14, 1}, {0x5401, 16, 14, 0},
    {0x5101, 17, 15, 0}, {0x4801, 18, 16, 0}, {0x3801, 19, 17, 0}, {0x3401, 20, 18, 0},
    {0x3001, 21, 19, 0}, {0x2801, 22, 19, 0}, {0x2401, 23, 20, 0}, {0x2201, 24, 21, 0},
    {0x1C01, 25, 22, 0}, {0x1801, 26, 23, 0}, {0x1601, 27, 24, 0}, {0x1401, 28, 25, 0},
    {0x1201, 29, 26, 0}, {0x1101, 30, 27, 0}, {0x0AC1, 31, 28, 0}, {0x09C1, 32, 29, 0},
    {0x08A1, 33, 30, 0}, {0x0521, 34, 31, 0}, {0x0441, 35, 32, 0}, {0x02A1, 36, 33, 0},
    {0x0221, 37, 34, 0}, {0x0141, 38, 35, 0}, {0x0111, 39, 36, 0}, {0x0085, 40, 37, 0},
    {0x0049, 41, 38, 0}, {0x0025, 42, 39, 0}, {0x0015, 43, 40, 0}, {0x0009, 44, 41, 0},
    {0x0005, 45, 42, 0}, {0x0001, 45, 43, 0}, {0x5601, 46, 46, 0},
};

struct Context {
    uint8_t index = 0, mps = 0;
};

// Context labels: 0-8 significance, 9-13 sign, 14-16 refinement, 17 run length, 18 uniform.
constexpr int kSignBase = 9, kRefineFirst = 14, kRefineNeighbour = 15, kRefineLater = 16;
constexpr int kRunLength = 17, kUniform = 18, kContexts = 19;

// Holds only the interval and the read position. The adaptive contexts belong to the caller and
// are passed to each Decode, so they can outlive a segment.
class MqDecoder {
public:
    // The segment is read from `bytes`, which the caller fills with the segment followed by two
    // 0xFF bytes: reading past its end feeds 1 bits as a marker would, and never leaves it.
    void Start(const uint8_t* bytes) {
        bytes_ = bytes;
        bp_ = 0;
        c_ = uint32_t{bytes_[0]} << 16;
        ByteIn();
        // The first shift aligns the code register with its upper 16 bits as the compared part;
        // seven of the bits just loaded are used up, leaving 1, or 0 after a stuffed byte.
        c_ <<= 7;
        ct_ -= 7;
        a_ = 0x8000;
    }

    [[gnu::always_inline]] inline int Decode(Context& cx) {
        const State& s = kStates[cx.index];
        const uint32_t qe = s.qe;
        a_ -= qe;
        int d;
        // The lower part of the interval has size qe and normally means the less probable symbol.
        // When the remainder is smaller than qe the two meanings swap: from a_ = 0x8000 with qe =
        // 0x5601, a_ becomes 0x29FF, so this branch yields the more probable symbol.
        if ((c_ >> 16) < qe) {
            if (a_ < qe) {
                d = cx.mps;
                cx.index = s.nmps;
            } else {
                d = 1 - cx.mps;
                if (s.exchange) cx.mps = static_cast<uint8_t>(1 - cx.mps);
                cx.index = s.nlps;
            }
            a_ = qe;
            Renormalise();
        } else {
            c_ -= qe << 16;
            // While a_ keeps its top bit, the more probable symbol costs no shift and leaves the
            // context unchanged.
            if ((a_ & 0x8000) == 0) {
                if (a_ < qe) {
                    d = 1 - cx.mps;
                    if (s.exchange) cx.mps = static_cast<uint8_t>(1 - cx.mps);
                    cx.index = s.nlps;
                } else {
                    d = cx.mps;
                    cx.index = s.nmps;
                }
                Renormalise();
            } else {
                d = cx.mps;
            }
        }
        return d;
    }

private:
    void ByteIn() {
        if (bytes_[bp_] == 0xFF) {
            // After 0xFF, a byte above 0x8F is a marker: the position stays put and 1 bits are
            // supplied for as long as they are asked for. This is what makes the two appended 0xFF
            // bytes a sufficient stop, even for an empty segment.
            if (bytes_[bp_ + 1] > 0x8F) {
                c_ += 0xFF00;
                ct_ = 8;
            } else {
                // A byte after 0xFF carries a stuffed bit, so it brings only seven new bits and
                // goes in one place higher.
                ++bp_;
                c_ += uint32_t{bytes_[bp_]} << 9;
                ct_ = 7;
            }
        } else {
            ++bp_;
            c_ += uint32_t{bytes_[bp_]} << 8;
            ct_ = 8;
        }
    }
    [[gnu::always_inline]] inline void Renormalise() {
        // Both callers arrive with a_ below 0x8000, so at least one shift is due and the test can
        // come last.
        do {
            if (ct_ == 0) ByteIn();
            a_ <<= 1;
            c_ <<= 1;
            --ct_;
        } while (a_ < 0x8000);
    }

    const uint8_t* bytes_ = nullptr;
    size_t bp_ = 0;
    uint32_t a_ = 0, c_ = 0;
    int ct_ = 0;
};

// Each sample keeps one state word: the significance of its eight neighbours, the signs of its
// four direct neighbours that are significant, and its own state. A sample that becomes
// significant tells its neighbours, so a context is one table look-up.
constexpr uint32_t kNW = 1u << 0, kN = 1u << 1, kNE = 1u << 2, kW = 1u << 3, kE = 1u << 4, kSW = 1u << 5,
                   kS = 1u << 6, kSE = 1u << 7;
// These eight bits directly index the zero-coding table, so they must stay the lowest ones.
constexpr uint32_t kNeighbours = 0xFFu;
constexpr uint32_t kNegN = 1u << 8, kNegW = 1u << 9, kNegE = 1u << 10, kNegS = 1u << 11;
// kVisit marks a sample coded in the current plane's significance pass and is cleared by the
// cleanup; kRefined stays set after the first refinement.
constexpr uint32_t kSig = 1u << 12, kNeg = 1u << 13, kVisit = 1u << 14, kRefined = 1u << 15;
// What a stripe's last row does not see of the next stripe in the vertically causal mode.
constexpr uint32_t kBelow = kSW | kS | kSE | kNegS;

// Takes counts of significant neighbours: horizontal and vertical 0 to 2, diagonal 0 to 4. HL
// swaps the first two, so two vertical neighbours give label 8 there but 4 in LL or LH; HH ranks
// by the diagonals first.
int SignificanceContext(int h, int v, int d, Orientation o) {
    if (o == Orientation::HL) std::swap(h, v);
    if (o == Orientation::HH) {
        const int hv = h + v;
        if (d >= 3) return 8;
        if (d == 2) return hv >= 1 ? 7 : 6;
        if (d == 1) return hv >= 2 ? 5 : hv == 1 ? 4 : 3;
        return hv >= 2 ? 2 : hv;
    }
    if (h == 2) return 8;
    if (h == 1) return v >= 1 ? 7 : d >= 1 ? 6 : 5;
    if (v == 2) return 4;
    if (v == 1) return 3;
    return d >= 2 ? 2 : d;
}

struct Tables {
    // Zero-coding context by orientation and neighbour significance.
    std::array<std::array<uint8_t, 256>, 4> zero{};
    // Sign context label and whether the decoded bit is inverted, by the direct neighbours'
    // significance and signs (index: bits 0-3 W, E, N, S significant; 4-7 the same negative).
    std::array<uint8_t, 256> signLabel{}, signInvert{};

    Tables() {
        for (int o = 0; o < 4; ++o)
            for (uint32_t n = 0; n < 256; ++n) {
                const int h = !!(n & kW) + !!(n & kE), v = !!(n & kN) + !!(n & kS);
                const int d = !!(n & kNW) + !!(n & kNE) + !!(n & kSW) + !!(n & kSE);
                zero[size_t(o)][n] = static_cast<uint8_t>(SignificanceContext(h, v, d, static_cast<Orientation>(o)));
            }
        static constexpr int kLabel[3][3] = {{4, 3, 2}, {1, 0, 1}, {2, 3, 4}};  // [h+1][v+1]
        for (uint32_t i = 0; i < 256; ++i) {
            // A direct neighbour counts +1 if positive, -1 if negative and 0 if insignificant, so
            // a positive W and a negative E cancel out.
            const auto contribution = [i](int bit) { return (i >> bit & 1) ? ((i >> (bit + 4) & 1) ? -1 : 1) : 0; };
            const int h = std::clamp(contribution(0) + contribution(1), -1, 1);
            const int v = std::clamp(contribution(2) + contribution(3), -1, 1);
            signLabel[i] = static_cast<uint8_t>(kSignBase + kLabel[h + 1][v + 1]);
            // Mirrored sign patterns share a label and differ only in this flip: positive W and N
            // give label 13 as is, negative W and N give label 13 inverted.
            signInvert[i] = (h < 0 || (h == 0 && v < 0)) ? 1 : 0;
        }
    }
};

// Built on first use; C++ guarantees that a local static is initialised once even when several
// threads arrive together.
const Tables& TheTables() {
    static const Tables tables;
    return tables;
}

// The state words, magnitudes and segment bytes of the code-blocks one thread decodes, kept
// from one block to the next.
struct Scratch {
    // Has a one-word border on every side, so neighbour updates at the block's edge need no bounds
    // checks.
    std::vector<uint32_t> flags;
    std::vector<int32_t> mag;
    std::vector<uint8_t> bytes;
};

// Works in the Scratch it is given, so two live decoders must not share one: constructing the
// second would clear the first one's state.
class BlockDecoder {
public:
    BlockDecoder(uint32_t w, uint32_t h, Orientation o, uint8_t style, Scratch& scratch)
        : w_(w), h_(h), stride_(w + 2), style_(style), tables_(TheTables()),
          zero_(tables_.zero[static_cast<size_t>(o)].data()), scratch_(scratch) {
        scratch_.flags.assign(size_t{w + 2} * (h + 2), 0);
        scratch_.mag.assign(size_t{w} * h, 0);
        flags_ = scratch_.flags.data();
        mag_ = scratch_.mag.data();
        ResetContexts();
    }

    // All contexts start at state 0 with 0 as the more probable symbol, except the no-neighbour
    // significance context, the run-length one and the uniform one.
    void ResetContexts() {
        for (Context& c : cx_) c = Context{};
        cx_[0].index = 4;
        cx_[kRunLength].index = 3;
        cx_[kUniform].index = 46;
    }

    // The plane and pass type carry over from segment to segment, while the arithmetic decoder
    // restarts at each. Nothing is significant at first, so the block opens with a cleanup:
    // topPlane 2 and four passes give cleanup on plane 2, then significance, refinement and
    // cleanup on plane 1.
    void Run(int topPlane, const std::vector<Segment>& segments) {
        int plane = topPlane;
        int pass = 2;  // 0 significance, 1 refinement, 2 cleanup
        for (const Segment& s : segments) {
            scratch_.bytes.assign(s.data, s.data + s.length);
            scratch_.bytes.push_back(0xFF);
            scratch_.bytes.push_back(0xFF);
            mq_.Start(scratch_.bytes.data());
            for (uint32_t k = 0; k < s.passes; ++k) {
                // Passes beyond plane 0 are ignored, and a negative topPlane leaves every
                // coefficient zero.
                if (plane < 0) return;
                // Resetting before each pass gives every pass fresh contexts; without this style
                // bit, they continue across segments too.
                if (style_ & kReset) ResetContexts();
                if (pass == 0) Significance(plane);
                else if (pass == 1) Refinement(plane);
                else Cleanup(plane);
                if (++pass == 3) {
                    pass = 0;
                    --plane;
                }
            }
        }
    }

    // Writes rows of w_ without the border. The values are still doubled, and samples that never
    // became significant come out as 0.
    void Output(std::vector<int32_t>& out) const {
        out.resize(size_t{w_} * h_);
        for (uint32_t y = 0; y < h_; ++y)
            for (uint32_t x = 0; x < w_; ++x) {
                const int32_t m = mag_[size_t{y} * w_ + x];
                out[size_t{y} * w_ + x] = (flags_[At(x, y)] & kNeg) ? -m : m;
            }
    }

private:
    size_t At(uint32_t x, uint32_t y) const { return size_t{y + 1} * stride_ + x + 1; }
    // The state word as the sample at row y may see it.
    uint32_t Seen(size_t i, uint32_t y) const {
        // State words always record all neighbours; the vertically causal restriction is applied
        // only here, on reading, for rows 3, 7, 11 and so on. Context choices must therefore go
        // through Seen.
        const uint32_t f = flags_[i];
        return ((style_ & kCausal) && (y & 3) == 3) ? f & ~kBelow : f;
    }

    // Must directly follow the decision that made the sample significant, because its sign is the
    // next symbol in the stream. The scattered state bits are first packed into the order the sign
    // tables expect.
    void BecomeSignificant(size_t i, uint32_t x, uint32_t y, int plane) {
        const uint32_t f = Seen(i, y);
        const auto bit = [f](uint32_t mask, int at) { return uint32_t((f & mask) != 0) << at; };
        const uint32_t index = bit(kW, 0) | bit(kE, 1) | bit(kN, 2) | bit(kS, 3) | bit(kNegW, 4) | bit(kNegE, 5) |
                               bit(kNegN, 6) | bit(kNegS, 7);
        const int negative = mq_.Decode(cx_[tables_.signLabel[index]]) ^ tables_.signInvert[index];
        const uint32_t none = 0;
        flags_[i] |= kSig | (negative ? kNeg : none);
        // Tell the neighbours (the border words take what falls outside the block).
        const size_t s = stride_;
        flags_[i - s - 1] |= kSE;
        flags_[i - s] |= kS | (negative ? kNegS : none);
        flags_[i - s + 1] |= kSW;
        flags_[i - 1] |= kE | (negative ? kNegE : none);
        flags_[i + 1] |= kW | (negative ? kNegW : none);
        flags_[i + s - 1] |= kNE;
        flags_[i + s] |= kN | (negative ? kNegN : none);
        flags_[i + s + 1] |= kNW;
        // The value starts in the middle of its possible range: plane 3 means 8 to 16, so 12,
        // stored as 24. The plane may be at most 29 for this to fit in 32 bits.
        mag_[size_t{y} * w_ + x] = 3 << plane;  // 1.5 × 2^plane, doubled
    }

    void Significance(int plane) {
        for (uint32_t y0 = 0; y0 < h_; y0 += 4) {
            const uint32_t end = std::min(y0 + 4, h_);
            for (uint32_t x = 0; x < w_; ++x)
                for (uint32_t y = y0; y < end; ++y) {
                    const size_t i = At(x, y);
                    const uint32_t f = Seen(i, y);
                    if ((f & kSig) || !(f & kNeighbours)) continue;
                    // Set even when the decoded bit is 0, so the cleanup does not code the sample
                    // again; if it is 1, the refinement pass of the same plane skips it.
                    flags_[i] |= kVisit;
                    // Significance found here reaches the neighbours at once, so samples later in
                    // this same scan can become eligible.
                    if (mq_.Decode(cx_[zero_[f & kNeighbours]])) BecomeSignificant(i, x, y, plane);
                }
        }
    }

    void Refinement(int plane) {
        for (uint32_t y0 = 0; y0 < h_; y0 += 4) {
            const uint32_t end = std::min(y0 + 4, h_);
            for (uint32_t x = 0; x < w_; ++x)
                for (uint32_t y = y0; y < end; ++y) {
                    const size_t i = At(x, y);
                    const uint32_t f = Seen(i, y);
                    // Refines only samples that were significant before this plane began; those
                    // found in this plane's significance pass carry kVisit.
                    if ((f & (kSig | kVisit)) != kSig) continue;
                    const int ctx = (f & kRefined) ? kRefineLater : (f & kNeighbours) ? kRefineNeighbour : kRefineFirst;
                    int32_t& m = mag_[size_t{y} * w_ + x];
                    // Moves to the middle of the chosen half. From 24 at plane 3, a 1 bit at plane
                    // 2 gives 28 (14, within 12 to 16) and a 0 bit gives 20 (10, within 8 to 12).
                    m += mq_.Decode(cx_[ctx]) ? (1 << plane) : -(1 << plane);
                    flags_[i] |= kRefined;
                }
        }
    }

    void Cleanup(int plane) {
        for (uint32_t y0 = 0; y0 < h_; y0 += 4) {
            const uint32_t end = std::min(y0 + 4, h_);
            for (uint32_t x = 0; x < w_; ++x) {
                uint32_t y = y0;
                // Run-length coding needs a full column of four; a shorter last stripe is coded
                // sample by sample.
                if (y0 + 4 <= h_) {
                    bool run = true;
                    for (uint32_t k = y0; k < end && run; ++k)
                        run = (Seen(At(x, k), k) & (kSig | kVisit | kNeighbours)) == 0;
                    if (run) {
                        if (!mq_.Decode(cx_[kRunLength])) continue;
                        // Two bits, high one first, give the row of the first significant sample.
                        // With 1 then 0, rows 0 and 1 stay zero, row 2 needs only its sign, and
                        // row 3 goes through the ordinary loop below.
                        int r = mq_.Decode(cx_[kUniform]) << 1;
                        r |= mq_.Decode(cx_[kUniform]);
                        y = y0 + static_cast<uint32_t>(r);
                        BecomeSignificant(At(x, y), x, y, plane);
                        ++y;
                    }
                }
                for (; y < end; ++y) {
                    const size_t i = At(x, y);
                    const uint32_t f = Seen(i, y);
                    if (f & (kSig | kVisit)) continue;
                    if (mq_.Decode(cx_[zero_[f & kNeighbours]])) BecomeSignificant(i, x, y, plane);
                }
            }
        }
        // The four symbols are consumed to keep the arithmetic decoder in step for a following
        // pass in the same segment; their values are not used.
        if (style_ & kSegmentSymbols)
            for (int k = 0; k < 4; ++k) mq_.Decode(cx_[kUniform]);
        const size_t n = scratch_.flags.size();
        // Without this, the next plane's refinement would pass over samples that became
        // significant in this one's significance pass.
        for (size_t i = 0; i < n; ++i) flags_[i] &= ~kVisit;
    }

    uint32_t w_, h_, stride_;
    uint8_t style_;
    // Has to stay declared before zero_, whose initialiser reads it: members are initialised in
    // declaration order.
    const Tables& tables_;
    const uint8_t* zero_;
    Scratch& scratch_;
    uint32_t* flags_ = nullptr;
    int32_t* mag_ = nullptr;
    Context cx_[kContexts];
    MqDecoder mq_;
};

}  // namespace

void DecodeCodeBlock(uint32_t width, uint32_t height, Orientation orientation, uint8_t style,
                     int topPlane, const std::vector<Segment>& segments, std::vector<int32_t>& out) {
    // One scratch per thread lets blocks decode concurrently without locks, and its buffers keep
    // their capacity between calls.
    thread_local Scratch scratch;
    BlockDecoder block(width, height, orientation, style, scratch);
    block.Run(topPlane, segments);
    block.Output(out);
}

}  // namespace j2k
