/*
 * Exercises the JIT memory manager through its public calls: size classes, chunk bookkeeping, the
 * two views of a block, locking and reference counting. Every fixture test acquires the shared
 * manager and releases it again, so with no other holder it starts without chunks and can expect
 * exact chunk counts and slots. Each test frees the blocks it takes.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "framework/kernforge/jit/encoder/JitMemoryManager.h"

namespace WGFShaderCompilerEncoder {
namespace {

class JitMemoryManagerTest : public ::testing::Test {
protected:
    JitMemoryManagerTest() : manager(CJitMemoryManager::Acquire()) {}
    ~JitMemoryManagerTest() override { manager->Release(); }
    CJitMemoryManager* manager;
};

// The sizes sit on both sides of the class limits: 128 stays in the smallest class, 129 goes to
// 256, and 2049 exceeds the largest class and gets pages of its own at exactly that size.
TEST_F(JitMemoryManagerTest, RequestsTakeTheSmallestClassThatFits) {
    const struct {
        uint32_t size;
        uint32_t granted;
        bool ownPages;
    } cases[] = {{0, 128, false},     {128, 128, false},   {129, 256, false}, {1000, 1024, false},
                 {2048, 2048, false}, {2049, 2049, true}, {100000, 100000, true}};
    for (const auto& c : cases) {
        uint32_t granted = 0;
        JitBlock* block = manager->Allocate(c.size, &granted);
        ASSERT_NE(block, nullptr);
        EXPECT_EQ(granted, c.granted) << c.size;
        EXPECT_EQ(block->chunk == nullptr, c.ownPages) << c.size;
        block->writable[0] = 0xC3;
        // Touches the last byte granted, not the last one asked for: a request of 1000 writes
        // index 1023.
        block->writable[c.granted ? c.granted - 1 : 0] = 0xCC;
        EXPECT_EQ(block->address[0], 0xC3);
        EXPECT_EQ(manager->Free(block), 1);
    }
    EXPECT_EQ(manager->Free(nullptr), 0);
}

// 100 bytes take a 128-byte block, and 64 of them fill a chunk of 8192 bytes, so the 65th needs
// another.
TEST_F(JitMemoryManagerTest, SixtyFifthSmallBlockOpensASecondChunk) {
    std::vector<JitBlock*> blocks;
    for (int i = 0; i < 64; ++i) blocks.push_back(manager->Allocate(100, nullptr));
    EXPECT_EQ(manager->GetChunks(0).size(), 1u);
    const JitChunk* first = manager->GetChunks(0)[0];
    for (int i = 0; i < 64; ++i) EXPECT_EQ(blocks[i]->address, first->base + 128 * i);
    blocks.push_back(manager->Allocate(100, nullptr));
    ASSERT_EQ(manager->GetChunks(0).size(), 2u);
    EXPECT_EQ(blocks.back()->chunk, manager->GetChunks(0)[1]);
    for (JitBlock* b : blocks) EXPECT_EQ(manager->Free(b), 1);
}

// Class 2 has 512-byte blocks, 16 to a chunk, so the 17th opens a second chunk. Freeing the first
// 16 releases their chunk but leaves a null entry in its slot, which keeps the slot numbers of the
// other chunks valid.
TEST_F(JitMemoryManagerTest, EmptyChunksAreReleasedAndTheirSlotsReused) {
    std::vector<JitBlock*> first, second;
    for (int i = 0; i < 16; ++i) first.push_back(manager->Allocate(300, nullptr));
    second.push_back(manager->Allocate(300, nullptr));
    ASSERT_EQ(manager->GetChunks(2).size(), 2u);
    for (JitBlock* b : first) EXPECT_EQ(manager->Free(b), 1);
    ASSERT_EQ(manager->GetChunks(2).size(), 2u);
    EXPECT_EQ(manager->GetChunks(2)[0], nullptr);
    // The remaining chunk serves until it is full; then a new chunk takes the free slot.
    for (int i = 0; i < 15; ++i) second.push_back(manager->Allocate(300, nullptr));
    EXPECT_EQ(manager->GetChunks(2)[0], nullptr);
    // The second chunk now holds 1 + 15 = 16 blocks, so this request opens a chunk in slot 0
    // instead of adding a slot 2.
    second.push_back(manager->Allocate(300, nullptr));
    EXPECT_EQ(second.back()->chunk->slotIndex, 0u);
    EXPECT_EQ(manager->GetChunks(2)[0], second.back()->chunk);
    EXPECT_EQ(manager->GetChunks(2).size(), 2u);
    for (JitBlock* b : second) EXPECT_EQ(manager->Free(b), 1);
    EXPECT_EQ(manager->GetChunks(2)[0], nullptr);
    EXPECT_EQ(manager->GetChunks(2)[1], nullptr);
}

// With 1024-byte blocks, a lies at offset 0 and b at 1024. After a is freed, c comes from offset
// 2048, since a queues behind the untouched blocks. Holding b keeps the chunk alive meanwhile.
TEST_F(JitMemoryManagerTest, FreedBlocksGoToTheBackOfTheFreeList) {
    JitBlock* a = manager->Allocate(600, nullptr);
    JitBlock* b = manager->Allocate(600, nullptr);
    EXPECT_EQ(manager->Free(a), 1);
    EXPECT_EQ(manager->Free(a), 0);  // not handed out any more
    JitBlock* c = manager->Allocate(600, nullptr);
    EXPECT_NE(c, a);
    EXPECT_EQ(c->address, b->address + 1024);
    EXPECT_EQ(manager->Free(b), 1);
    EXPECT_EQ(manager->Free(c), 1);
}

TEST_F(JitMemoryManagerTest, CodeIsNeverWritableAndExecutableInOneMapping) {
    JitBlock* block = manager->Allocate(64, nullptr);
    block->writable[0] = 0x90;
    EXPECT_EQ(block->address[0], 0x90);
    std::ifstream maps("/proc/self/maps");
    std::string line;
    const auto exec = reinterpret_cast<uintptr_t>(block->address);
    const auto write = reinterpret_cast<uintptr_t>(block->writable);
    std::string execPerms, writePerms, execName;
    while (std::getline(maps, line)) {
        // The name is read up to the first blank, so a suffix such as "(deleted)" is dropped and
        // the comparison with /dev/zero can hold.
        std::istringstream in(line);
        uintptr_t from = 0, to = 0;
        char dash;
        std::string perms, offset, device, inode, name;
        in >> std::hex >> from >> dash >> to >> perms >> offset >> device >> inode >> name;
        if (exec >= from && exec < to) {
            execPerms = perms;
            execName = name;
        }
        if (write >= from && write < to) writePerms = perms;
    }
    // Linux makes shared anonymous mappings and their second views: one read-write-execute
    // mapping in their place is a failure here, not a system to skip.
    EXPECT_NE(block->address, block->writable) << "the code memory has one view, writable and executable at once";
    EXPECT_EQ(execPerms.substr(0, 3), "r-x");
    EXPECT_EQ(writePerms.substr(0, 3), "rw-");
    // Anonymous to profilers, which then read the code's names from the perf map.
    EXPECT_EQ(execName, "/dev/zero");
    EXPECT_EQ(manager->Free(block), 1);
}

// Sizes cycle through 64 to 1024 bytes, so the threads compete for the same classes. Two rounds
// free everything to mix both operations; the third keeps its blocks, leaving 4 * 150 = 600 whose
// addresses must differ.
TEST_F(JitMemoryManagerTest, ConcurrentUsersNeverShareABlock) {
    constexpr int kThreads = 4, kBlocks = 150;
    std::vector<std::vector<JitBlock*>> taken(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int round = 0; round < 3; ++round) {
                for (int i = 0; i < kBlocks; ++i) taken[t].push_back(manager->Allocate(64u << (i % 5), nullptr));
                if (round < 2) {
                    for (JitBlock* b : taken[t]) manager->Free(b);
                    taken[t].clear();
                }
            }
        });
    for (auto& th : threads) th.join();
    std::set<const uint8_t*> addresses;
    for (auto& list : taken)
        for (JitBlock* b : list) EXPECT_TRUE(addresses.insert(b->address).second);
    EXPECT_EQ(addresses.size(), static_cast<size_t>(kThreads * kBlocks));
    for (auto& list : taken)
        for (JitBlock* b : list) EXPECT_EQ(manager->Free(b), 1);
}

// Works without the fixture, whose own reference would keep the manager alive past the last
// Release here.
TEST(JitMemoryManagerLifetimeTest, LastReleaseDestroysTheManager) {
    CJitMemoryManager* first = CJitMemoryManager::Acquire();
    EXPECT_EQ(CJitMemoryManager::Acquire(), first);
    EXPECT_EQ(first->GetReferenceCount(), 2u);
    JitBlock* block = first->Allocate(10, nullptr);
    first->Free(block);
    first->Release();
    EXPECT_EQ(CJitMemoryManager::Current(), first);
    first->Release();
    EXPECT_EQ(CJitMemoryManager::Current(), nullptr);
    CJitMemoryManager* fresh = CJitMemoryManager::Acquire();
    for (int c = 0; c < CJitMemoryManager::kClassCount; ++c) EXPECT_TRUE(fresh->GetChunks(c).empty());
    EXPECT_EQ(fresh->GetReferenceCount(), 1u);
    fresh->Release();
}

}  // namespace
}  // namespace WGFShaderCompilerEncoder
