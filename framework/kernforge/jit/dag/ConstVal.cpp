/*
 * Implements constants as arrays of 32-bit words that can be read as floats, integers or 64-bit
 * elements without converting bits. ConstValImpl holds the work shared by both shapes, and the two
 * final classes add cloning and the exchange with SSE registers. A one-lane constant still owns
 * two words, so that it can hold a double; lane operations touch only the first word, element
 * operations both. Callers pass indices within the lane or element count, since no accessor checks
 * them.
 */
#include "framework/kernforge/jit/dag/ConstVal.h"

#include <cstring>
#include <new>

#include "framework/kernforge/jit/codegen/LiteralValue.h"
#include "framework/kernforge/jit/encoder/Status.h"

namespace WGFShaderCompiler {

using WGFShaderCompilerEncoder::BadAllocation;

void ConstVal::CopyFrom(const ConstVal&) {}

void ConstVal::FlushDoubleDenormals() {}

template <uint32_t N>
ConstValImpl<N>::ConstValImpl() {
    // Runs over kWords, not N, so the second word of a one-lane constant also starts with the
    // pattern.
    for (uint32_t i = 0; i < kWords; ++i) words_[i] = kConstValFill;
}

template <uint32_t N>
float ConstValImpl<N>::LaneFloat(uint32_t i) const {
    float f;
    const uint32_t bits = words_[i];
    // Copies the bits instead of converting the number: 0x3F800000 reads as 1.0f.
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

template <uint32_t N>
AliasingFloat& ConstValImpl<N>::LaneFloatRef(uint32_t i) {
    return *reinterpret_cast<AliasingFloat*>(&words_[i]);
}

template <uint32_t N>
AliasingInt32& ConstValImpl<N>::LaneIntRef(uint32_t i) {
    return *reinterpret_cast<AliasingInt32*>(&words_[i]);
}

template <uint32_t N>
int64_t ConstValImpl<N>::ElementInt64(uint32_t i) const {
    // The even word is the low half, so words 1 and 2 read as 0x0000000200000001. Each word is
    // widened before the shift, because shifting a 32-bit value by 32 is undefined.
    return static_cast<int64_t>(uint64_t{words_[2 * i]} | (uint64_t{words_[2 * i + 1]} << 32));
}

template <uint32_t N>
AliasingInt64& ConstValImpl<N>::ElementInt64Ref(uint32_t i) {
    // Element i starts at word 2 * i, which keeps the reference 8-byte aligned within the 16-byte
    // aligned array.
    return *reinterpret_cast<AliasingInt64*>(&words_[2 * i]);
}

template <uint32_t N>
double ConstValImpl<N>::ElementDouble(uint32_t i) const {
    const int64_t bits = ElementInt64(i);
    double d;
    std::memcpy(&d, &bits, sizeof d);
    return d;
}

template <uint32_t N>
AliasingDouble& ConstValImpl<N>::ElementDoubleRef(uint32_t i) {
    return *reinterpret_cast<AliasingDouble*>(&words_[2 * i]);
}

template <uint32_t N>
void ConstValImpl<N>::CopyFrom(const ConstVal& other) {
    for (uint32_t i = 0; i < N; ++i) words_[i] = other.LaneUInt(i);
}

template <uint32_t N>
void ConstValImpl<N>::SetAllDouble(double d) {
    for (uint32_t i = 0; i < GetElementCount(); ++i) ElementDoubleRef(i) = d;
}

template <uint32_t N>
void ConstValImpl<N>::SetAllFloat(float f) {
    for (uint32_t i = 0; i < N; ++i) LaneFloatRef(i) = f;
}

template <uint32_t N>
void ConstValImpl<N>::SetAllUInt(uint32_t u) {
    for (uint32_t i = 0; i < N; ++i) words_[i] = u;
}

template <uint32_t N>
void ConstValImpl<N>::SetFromLiteral(const LiteralValue& record) {
    // An invalid record overwrites any earlier value, including the second word of a one-lane
    // constant.
    if (!record.IsValid()) {
        for (uint32_t i = 0; i < kWords; ++i) words_[i] = kConstValFill;
        return;
    }
    // When distinct is zero, the first value stands for all: lanes[0] = 7 gives 7 in each of four
    // lanes, and a double repeats the pair lanes[0], lanes[1].
    const bool own = record.distinct != 0;
    // A double fills two words even in the one-lane shape, so it cannot use the loop below, which
    // stops after N words.
    if (record.kind == LITERAL_DOUBLE) {
        words_[0] = record.lanes[0];
        words_[1] = record.lanes[1];
        if (N == 4) {
            words_[2] = own ? record.lanes[2] : record.lanes[0];
            words_[3] = own ? record.lanes[3] : record.lanes[1];
        }
        return;
    }
    for (uint32_t i = 0; i < N; ++i) words_[i] = own ? record.lanes[i] : record.lanes[0];
}

template <uint32_t N>
bool ConstValImpl<N>::AllEqualInt64(int64_t v) const {
    for (uint32_t i = 0; i < GetElementCount(); ++i)
        if (ElementInt64(i) != v) return false;
    return true;
}

template <uint32_t N>
bool ConstValImpl<N>::AllEqualDouble(double d) const {
    // This compares values, not bits: -0.0 matches 0.0 here, while AllEqualInt64 tells them apart.
    // A NaN element fails the test.
    for (uint32_t i = 0; i < GetElementCount(); ++i)
        if (!(ElementDouble(i) == d)) return false;
    return true;
}

template <uint32_t N>
bool ConstValImpl<N>::AllEqualFloat(float f) const {
    for (uint32_t i = 0; i < N; ++i)
        if (!(LaneFloat(i) == f)) return false;
    return true;
}

template <uint32_t N>
bool ConstValImpl<N>::AllEqualUInt(uint32_t u) const {
    for (uint32_t i = 0; i < N; ++i)
        if (words_[i] != u) return false;
    return true;
}

template <uint32_t N>
bool ConstValImpl<N>::AllDifferInt64(int64_t v) const {
    // One match is enough to fail, so this is not the negation of AllEqualInt64: elements 1 and 2
    // tested against 1 fail both.
    for (uint32_t i = 0; i < GetElementCount(); ++i)
        if (ElementInt64(i) == v) return false;
    return true;
}

template <uint32_t N>
bool ConstValImpl<N>::AllDifferDouble(double d) const {
    for (uint32_t i = 0; i < GetElementCount(); ++i)
        if (ElementDouble(i) == d) return false;
    return true;
}

template <uint32_t N>
bool ConstValImpl<N>::AllDifferFloat(float f) const {
    // A NaN lane never compares equal, so it passes.
    for (uint32_t i = 0; i < N; ++i)
        if (LaneFloat(i) == f) return false;
    return true;
}

template <uint32_t N>
bool ConstValImpl<N>::AllDifferUInt(uint32_t u) const {
    for (uint32_t i = 0; i < N; ++i)
        if (words_[i] == u) return false;
    return true;
}

template <uint32_t N>
void ConstValImpl<N>::FlushDenormals() {
    for (uint32_t i = 0; i < N; ++i) {
        // With the sign masked off, anything below 0x00800000 has a zero exponent. 0x80000001
        // becomes 0x80000000, 0x007FFFFF becomes 0, and 0x00800000, the smallest normal number,
        // stays.
        if ((words_[i] & 0x7FFFFFFFu) < 0x00800000u) words_[i] = words_[i] & 0x80000000u;
    }
}

// The member templates are defined only in this source file and the header declares these two
// instantiations extern, so both must be instantiated here.
template class ConstValImpl<1>;
template class ConstValImpl<4>;

namespace {
template <typename T, typename... Args>
std::unique_ptr<ConstVal> NewConstant(Args&&... args) {
    // The nothrow form returns null on failure, which lets the JIT's own BadAllocation be thrown
    // instead of std::bad_alloc.
    T* c = new (std::nothrow) T(std::forward<Args>(args)...);
    if (c == nullptr) throw BadAllocation();
    return std::unique_ptr<ConstVal>(c);
}
}  // namespace

std::unique_ptr<ConstVal> ConstValScalar::Clone() const { return NewConstant<ConstValScalar>(*this); }
std::unique_ptr<ConstVal> ConstValScalar::CreateEmpty() const {
    return NewConstant<ConstValScalar>();
}

void ConstValScalar::GetLanes(__m128& out) const {
    // The integer move zeroes the upper 96 bits and passes the lane's bits through unchanged, NaN
    // payloads included.
    out = _mm_castsi128_ps(_mm_cvtsi32_si128(static_cast<int32_t>(words_[0])));
}

void ConstValScalar::GetElements(__m128d& out) const {
    out = _mm_castsi128_pd(_mm_cvtsi64_si128(ElementInt64(0)));
}

void ConstValScalar::SetLanes(const __m128& in) {
    words_[0] = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_castps_si128(in)));
}

void ConstValScalar::SetElements(const __m128d& in) {
    // Splits the low 64 bits into low word and high word, the order ElementInt64 reads them in.
    const uint64_t bits = static_cast<uint64_t>(_mm_cvtsi128_si64(_mm_castpd_si128(in)));
    words_[0] = static_cast<uint32_t>(bits);
    words_[1] = static_cast<uint32_t>(bits >> 32);
}

std::unique_ptr<ConstVal> ConstValPacked::Clone() const { return NewConstant<ConstValPacked>(*this); }
std::unique_ptr<ConstVal> ConstValPacked::CreateEmpty() const {
    return NewConstant<ConstValPacked>();
}

void ConstValPacked::GetLanes(__m128& out) const {
    // The aligned load needs a 16-byte boundary, which the alignas on words_ provides; the aligned
    // stores below rely on it too.
    out = _mm_castsi128_ps(_mm_load_si128(reinterpret_cast<const __m128i*>(words_)));
}

void ConstValPacked::GetElements(__m128d& out) const {
    out = _mm_castsi128_pd(_mm_load_si128(reinterpret_cast<const __m128i*>(words_)));
}

void ConstValPacked::SetLanes(const __m128& in) {
    _mm_store_si128(reinterpret_cast<__m128i*>(words_), _mm_castps_si128(in));
}

void ConstValPacked::SetElements(const __m128d& in) {
    _mm_store_si128(reinterpret_cast<__m128i*>(words_), _mm_castpd_si128(in));
}

}  // namespace WGFShaderCompiler
