/*
 * Implements the bit set as an array of 32-bit words plus a flag that lets operations on clear
 * sets skip the words. The flag is cautious: it may be false over words that are all zero, but it
 * must not be true over a nonzero word. Operations on two sets of different sizes work on the
 * words both have.
 */
#include "framework/kernforge/jit/dag/BitSet.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "framework/kernforge/jit/encoder/Status.h"

namespace WGFShaderCompiler {

void BitSet::Allocate(uint32_t bitCount) {
    // There is always at least one word: 40 bits give 40 / 32 + 1 = 2 words, and 64 bits give 3.
    // Bits past bitCount that still fall in the last word can be set and tested.
    const uint32_t words = bitCount / 32 + 1;
    auto* storage = new (std::nothrow) uint32_t[words];
    if (storage == nullptr) throw WGFShaderCompilerEncoder::BadAllocation();
    std::memset(storage, 0, words * sizeof(uint32_t));
    words_.reset(storage);
    byteSize_ = words * 4;
    bitCount_ = bitCount;
    knownClear_ = true;
}

void BitSet::Set(int64_t bit) {
    if (bit < 0 || bit / 32 >= WordCount()) return;
    words_[bit / 32] |= 1u << (bit % 32);
    knownClear_ = false;
}

void BitSet::Reset(int64_t bit) {
    if (bit < 0 || bit / 32 >= WordCount()) return;
    // The flag stays as it was even if this was the last set bit, since finding that out would
    // take a scan.
    words_[bit / 32] &= ~(1u << (bit % 32));
}

bool BitSet::Test(int64_t bit) const {
    if (bit < 0 || bit / 32 >= WordCount()) return false;
    return (words_[bit / 32] & (1u << (bit % 32))) != 0;
}

void BitSet::Clear() {
    if (!knownClear_ && words_ != nullptr) std::memset(words_.get(), 0, byteSize_);
    knownClear_ = true;
}

void BitSet::Fill() {
    if (byteSize_ == 0) return;
    std::memset(words_.get(), 0xFF, byteSize_);
    knownClear_ = false;
}

void BitSet::CopyFrom(const BitSet& other) {
    if (&other == this) return;
    if (other.knownClear_) {
        Clear();
        return;
    }
    const uint32_t n = std::min(WordCount(), other.WordCount());
    if (n == 0) return;
    std::memcpy(words_.get(), other.words_.get(), n * sizeof(uint32_t));
    if (n < WordCount()) std::memset(words_.get() + n, 0, (WordCount() - n) * sizeof(uint32_t));
    knownClear_ = false;
}

void BitSet::UnionWith(const BitSet& other) {
    if (other.knownClear_ || &other == this) return;
    // The OR loop below doesn't touch the flag, so running it on a known-clear set would leave the
    // flag true over nonzero words. CopyFrom lowers it.
    if (knownClear_) {
        CopyFrom(other);
        return;
    }
    const uint32_t n = std::min(WordCount(), other.WordCount());
    for (uint32_t i = 0; i < n; ++i) words_[i] |= other.words_[i];
}

void BitSet::Subtract(const BitSet& other) {
    if (other.knownClear_ || knownClear_) return;
    const uint32_t n = std::min(WordCount(), other.WordCount());
    if (&other == this) {
        std::memset(words_.get(), 0, byteSize_);
        return;
    }
    for (uint32_t i = 0; i < n; ++i) words_[i] &= ~other.words_[i];
}

bool BitSet::SameAs(const BitSet& other) const {
    // An all-zero set that isn't known clear therefore differs from a known-clear one.
    if (knownClear_ != other.knownClear_) return false;
    if (knownClear_) return true;
    if (WordCount() != other.WordCount()) return false;
    return std::memcmp(words_.get(), other.words_.get(), byteSize_) == 0;
}

}  // namespace WGFShaderCompiler
