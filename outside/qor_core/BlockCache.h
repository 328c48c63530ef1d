// The cache of large pixel blocks behind Qor_private::newAlignedMemory: aligned pixel blocks of
// 16 MiB and more that are given back are kept (at most 8 blocks and 2 GiB, the oldest leaving
// first) and handed out again for a request of the same size, so images made anew every render
// reuse the pages of the last render's images. A reused block holds what it held before.
#pragma once

#include <cstddef>

namespace Qor::Memory {

// Frees every cached block; answers the bytes freed.
std::size_t releaseCachedBlocks() noexcept;
// The bytes the cache holds.
std::size_t cachedBlockBytes();

}  // namespace Qor::Memory
