/*
 * Keeps entry tables in one of two layouts and answers offset and size lookups from either. Flat
 * tables have separate offset and size arrays, built from a scan or adopted from the file;
 * combined tables have entries of several words in one buffer and no size array. The extra word
 * count and the presence of sizes select the layout, so whatever fills a table has to set both
 * together. Adopted tables end at the first entry of size 0.
 */
#include "reelgate/v3dsdk/container/IndexStore.h"

namespace V3DSDK {

uint32_t IndexStore::Offset(const Index& index, uint32_t i) {
    if (i >= index.count || !index.offsets) return 0;
    if (index.sizes && index.extra == 0) return LoadU32(index.offsets->Data() + 4 * i);
    const uint32_t words = index.extra + 1;
    // The first word of a combined entry counts units of 4096 bytes, so 3 gives 12288. With extra
    // 2, entry i starts at byte 12 * i.
    return LoadU32(index.offsets->Data() + 4 * (i * words)) << 12;
}

int32_t IndexStore::Size(const Index& index, uint32_t i) {
    if (i >= index.count || !index.offsets) return 0;
    if (index.sizes && index.extra == 0) return static_cast<int32_t>(LoadU32(index.sizes->Data() + 4 * i));
    if (index.extra == 0) return 0;
    const uint8_t* entry = index.offsets->Data() + 4 * (i * (index.extra + 1));
    const uint32_t word1 = LoadU32(entry + 4);
    // With one extra word, that word is the size. With more, the last word is the size unless word
    // 1 has its top bit set: for extra 2, the words 3, 5, 800 give 800.
    if (index.extra <= 1 || (word1 & 0x80000000u)) return static_cast<int32_t>(word1);
    return static_cast<int32_t>(LoadU32(entry + 4 * index.extra));
}

uint32_t IndexStore::VideoOffset(uint32_t i) const { return Offset(video_, i); }
int32_t IndexStore::VideoSize(uint32_t i) const { return Size(video_, i); }
uint32_t IndexStore::AudioOffset(uint32_t i) const { return Offset(audio_, i); }
int32_t IndexStore::AudioSize(uint32_t i) const { return Size(audio_, i); }

// A separate auxiliary sizes array is never built: auxiliary lookups read combined entries only.
uint32_t IndexStore::AuxOffset(uint32_t i) const { return aux_.extra ? Offset(aux_, i) : 0; }
int32_t IndexStore::AuxSize(uint32_t i) const { return aux_.extra ? Size(aux_, i) : 0; }

uint32_t IndexStore::Build(Index& index, const IndexEntryList& list) {
    if (list.empty()) return 0;
    const auto count = static_cast<uint32_t>(list.size());
    auto offsets = std::make_unique<ByteBuffer>(4 * count, "index offsets");
    auto sizes = std::make_unique<ByteBuffer>(4 * count, "index sizes");
    // Checked before the index is touched, so a failed allocation leaves the old table in place.
    if (offsets->Size() != 4 * count || sizes->Size() != 4 * count) return 0;
    uint32_t max = 0;
    for (uint32_t i = 0; i < count; ++i) {
        StoreU32(offsets->Data() + 4 * i, list[i].offset);
        StoreU32(sizes->Data() + 4 * i, list[i].size);
        if (list[i].size > max) max = list[i].size;
    }
    index.offsets = std::move(offsets);
    index.sizes = std::move(sizes);
    index.count = count;
    index.max = max;
    index.extra = 0;
    return count;
}

bool IndexStore::AdoptArrays(Index& index, std::unique_ptr<ByteBuffer> offsets,
                             std::unique_ptr<ByteBuffer> sizes) {
    if (!offsets || !sizes || offsets->Size() != sizes->Size() || offsets->Size() % 4) return false;
    index.offsets = std::move(offsets);
    index.sizes = std::move(sizes);
    index.extra = 0;
    const uint32_t entries = index.offsets->Size() / 4;
    uint32_t count = 0, max = 0;
    for (; count < entries; ++count) {
        const uint32_t size = LoadU32(index.sizes->Data() + 4 * count);
        // Sizes 500, 700, 0, 900 give count 2 and maximum 700.
        if (size == 0) break;
        if (size > max) max = size;
    }
    index.count = count;
    index.max = max;
    return true;
}

bool IndexStore::AdoptEntries(Index& index, std::unique_ptr<ByteBuffer> payload) {
    // The 60-byte minimum also covers the read of byte 56 below.
    if (!payload || payload->Size() % 4 || payload->Size() < 60) return false;
    const uint32_t extra = payload->Data()[56];
    payload->ResetCursor();
    payload->Skip(60);
    // Drops the preamble so that Data() starts at the first entry, as the lookups expect.
    payload->Consume();
    index.offsets = std::move(payload);
    index.sizes.reset();
    index.extra = extra;
    // This upper bound has to be stored before the loop, because Size() returns 0 for entries at
    // or past the count.
    index.count = index.offsets->Size() / (4 * extra + 4);
    index.max = 0;
    // Count up to the first entry of size 0, with the size rule of Size().
    uint32_t count = 0, max = 0;
    const uint32_t entries = index.count;
    for (; count < entries; ++count) {
        const int32_t size = Size(index, count);
        if (size == 0) break;
        // A negative size still counts as an entry but does not raise the maximum.
        if (size > 0 && static_cast<uint32_t>(size) > max) max = static_cast<uint32_t>(size);
    }
    index.count = count;
    index.max = max;
    return true;
}

}  // namespace V3DSDK
