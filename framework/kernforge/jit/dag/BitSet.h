// A bit set over the flat temp components of a shader (temp register x 4 + component), with a
// flag that knows when the set is clear so that clearing and combining clear sets costs nothing.
#pragma once

#include <cstdint>
#include <memory>

namespace WGFShaderCompiler {

class BitSet {
public:
    BitSet() = default;
    BitSet(const BitSet&) = delete;
    BitSet& operator=(const BitSet&) = delete;

    // Sizes the set for `bitCount` bits in 4 x (bitCount / 32 + 1) bytes, all clear.
    // Allocation failure throws BadAllocation and leaves the set as it was.
    void Allocate(uint32_t bitCount);
    bool IsAllocated() const { return words_ != nullptr; }

    uint32_t BitCount() const { return bitCount_; }
    uint32_t ByteSize() const { return byteSize_; }
    uint32_t WordCount() const { return byteSize_ / 4; }
    const uint32_t* Words() const { return words_.get(); }
    // Set only when every word is 0.
    bool IsKnownClear() const { return knownClear_; }

    // Bits whose word lies past the words are ignored by every operation.
    void Set(int64_t bit);
    void Reset(int64_t bit);
    bool Test(int64_t bit) const;

    // Writes zeros unless the set is known clear, then marks it clear.
    void Clear();
    // Every word all ones.
    void Fill();
    // Copying a clear set clears this one.
    void CopyFrom(const BitSet& other);
    // A clear set adds nothing; into a clear set, a union copies.
    void UnionWith(const BitSet& other);
    // Removes the bits of `other`.
    void Subtract(const BitSet& other);
    // The same clear flag and, both not clear, the same words.
    bool SameAs(const BitSet& other) const;

private:
    std::unique_ptr<uint32_t[]> words_;
    uint32_t byteSize_ = 0;
    uint32_t bitCount_ = 0;
    bool knownClear_ = true;
};

}  // namespace WGFShaderCompiler
