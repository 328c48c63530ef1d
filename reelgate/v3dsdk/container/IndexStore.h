// The in-memory index of one video track of one part file: where each frame, audio block and
// auxiliary record starts and how long it is. Entries stay big-endian as the file stores them.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "reelgate/v3dsdk/io/ByteBuffer.h"

namespace V3DSDK {

struct IndexEntry {
    uint32_t offset = 0;
    uint32_t size = 0;
    uint32_t reserved = 0;
};
using IndexEntryList = std::vector<IndexEntry>;

class IndexStore {
public:
    // Positions from the footer: [0] video offsets atom (combined video index from 0x500),
    // [1] video sizes atom (the footer's second word for the track from 0x500), [2] and [3]
    // the same for audio, [4] the combined auxiliary index, [5] its second word.
    uint32_t atomPositions[6] = {};

    // Lookups take a 0-based entry number; out of range or missing storage gives 0. Sizes are
    // signed: a combined entry whose size word has its top bit set reads as negative and has
    // no usable atom.
    uint32_t VideoOffset(uint32_t i) const;
    int32_t VideoSize(uint32_t i) const;
    uint32_t AudioOffset(uint32_t i) const;
    int32_t AudioSize(uint32_t i) const;
    uint32_t AuxOffset(uint32_t i) const;
    int32_t AuxSize(uint32_t i) const;
    uint32_t MaxVideoSize() const { return video_.max; }
    uint32_t MaxAudioSize() const { return audio_.max; }
    uint32_t MaxAuxSize() const { return aux_.max; }
    uint32_t VideoCount() const { return video_.count; }
    uint32_t AudioCount() const { return audio_.count; }
    uint32_t AuxCount() const { return aux_.count; }

    // From a list gathered by a scan; returns the count (an empty list changes nothing).
    uint32_t BuildVideo(const IndexEntryList& list) { return Build(video_, list); }
    uint32_t BuildAudio(const IndexEntryList& list) { return Build(audio_, list); }
    // Takes two payloads holding separate offsets and sizes arrays.
    bool AdoptVideoArrays(std::unique_ptr<ByteBuffer> offsets, std::unique_ptr<ByteBuffer> sizes) {
        return AdoptArrays(video_, std::move(offsets), std::move(sizes));
    }
    bool AdoptAudioArrays(std::unique_ptr<ByteBuffer> offsets, std::unique_ptr<ByteBuffer> sizes) {
        return AdoptArrays(audio_, std::move(offsets), std::move(sizes));
    }
    // Takes one combined-index payload: a 60-byte preamble, then entries.
    bool AdoptVideoEntries(std::unique_ptr<ByteBuffer> payload) {
        return AdoptEntries(video_, std::move(payload));
    }
    bool AdoptAudioEntries(std::unique_ptr<ByteBuffer> payload) {
        return AdoptEntries(audio_, std::move(payload));
    }
    bool AdoptAuxEntries(std::unique_ptr<ByteBuffer> payload) {
        return AdoptEntries(aux_, std::move(payload));
    }

private:
    struct Index {
        std::unique_ptr<ByteBuffer> offsets;  // or the combined entries
        std::unique_ptr<ByteBuffer> sizes;    // null for combined entries
        uint32_t count = 0;
        uint32_t max = 0;
        uint32_t extra = 0;
    };
    static uint32_t Offset(const Index& index, uint32_t i);
    static int32_t Size(const Index& index, uint32_t i);
    static uint32_t Build(Index& index, const IndexEntryList& list);
    static bool AdoptArrays(Index& index, std::unique_ptr<ByteBuffer> offsets,
                            std::unique_ptr<ByteBuffer> sizes);
    static bool AdoptEntries(Index& index, std::unique_ptr<ByteBuffer> payload);

    Index video_, audio_, aux_;
};

}  // namespace V3DSDK
