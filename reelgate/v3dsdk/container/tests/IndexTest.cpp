#include "reelgate/v3dsdk/container/IndexStore.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

using namespace V3DSDK;

namespace {

std::unique_ptr<ByteBuffer> Words(const std::vector<uint32_t>& words, uint32_t preamble = 0,
                                  uint8_t extra = 0) {
    auto b = std::make_unique<ByteBuffer>(static_cast<uint32_t>(preamble + 4 * words.size()));
    std::memset(b->Data(), 0, b->Size());
    if (preamble) b->Data()[56] = extra;
    for (size_t i = 0; i < words.size(); ++i) StoreU32(b->Data() + preamble + 4 * i, words[i]);
    return b;
}

}  // namespace

TEST(IndexStore, SeparateArraysEndAtTheFirstZeroSize) {
    std::vector<uint32_t> offsets, sizes;
    for (uint32_t i = 0; i < 12; ++i) {
        offsets.push_back(1000 * (i + 1));
        sizes.push_back(i == 7 ? 0 : 100 + i);
    }
    IndexStore store;
    ASSERT_TRUE(store.AdoptVideoArrays(Words(offsets), Words(sizes)));
    EXPECT_EQ(store.VideoCount(), 7u);
    EXPECT_EQ(store.MaxVideoSize(), 106u);
    EXPECT_EQ(store.VideoOffset(6), 7000u);
    EXPECT_EQ(store.VideoSize(6), 106);
    EXPECT_EQ(store.VideoOffset(7), 0u);  // past the count
    EXPECT_FALSE(store.AdoptAudioArrays(Words({1, 2}), Words({1})));
    EXPECT_FALSE(store.AdoptAudioArrays(Words({1}), nullptr));
}

TEST(IndexStore, CombinedEntries) {
    // extra 2: (offset / 4096, first-part length, size). Entry 1's word 1 has its top bit set.
    IndexStore store;
    ASSERT_TRUE(store.AdoptVideoEntries(
        Words({2, 300, 5000, 3, 0x80000001, 7000, 5, 10, 9000, 6, 10, 0, 7, 10, 11000}, 60, 2)));
    EXPECT_EQ(store.VideoCount(), 3u);  // entry 3's size is 0
    EXPECT_EQ(store.VideoOffset(0), 8192u);
    EXPECT_EQ(store.VideoSize(0), 5000);
    EXPECT_LT(store.VideoSize(1), 0);
    EXPECT_EQ(store.VideoSize(2), 9000);
    EXPECT_EQ(store.MaxVideoSize(), 9000u);

    // Auxiliary maximum is the largest entry, wherever it stands.
    ASSERT_TRUE(store.AdoptAuxEntries(Words({1, 900, 2, 400, 3, 700}, 60, 1)));
    EXPECT_EQ(store.AuxCount(), 3u);
    EXPECT_EQ(store.MaxAuxSize(), 900u);
    EXPECT_EQ(store.AuxOffset(1), 8192u);

    // Too short for the preamble, or not a multiple of 4: refused.
    EXPECT_FALSE(store.AdoptAudioEntries(Words({1, 2}, 0)));
    auto odd = std::make_unique<ByteBuffer>(63);
    EXPECT_FALSE(store.AdoptAudioEntries(std::move(odd)));
    // extra 0: no size word at all, so the index is empty.
    ASSERT_TRUE(store.AdoptAudioEntries(Words({1, 2, 3}, 60, 0)));
    EXPECT_EQ(store.AudioCount(), 0u);
}

TEST(IndexStore, BuildFromAScan) {
    IndexStore store;
    EXPECT_EQ(store.BuildVideo({}), 0u);
    IndexEntryList list = {{4096, 700, 0}, {8192, 0xFFFFFFF0u, 0}, {12288, 900, 0}};
    EXPECT_EQ(store.BuildVideo(list), 3u);
    EXPECT_EQ(store.MaxVideoSize(), 0xFFFFFFF0u);  // the scan's maximum is unsigned
    EXPECT_EQ(store.VideoOffset(2), 12288u);
    EXPECT_EQ(store.VideoSize(0), 700);
    EXPECT_EQ(store.AuxSize(0), 0);
}
