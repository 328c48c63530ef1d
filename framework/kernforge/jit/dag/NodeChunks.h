// Node storage of the layout containers: chunks of 16 nodes held by value, so that node
// pointers stay valid while the storage grows.
#pragma once

#include <cstdint>
#include <memory>
#include <new>
#include <vector>

#include "framework/kernforge/jit/encoder/Status.h"

namespace WGFShaderCompiler {

template <typename Node>
class NodeChunks {
public:
    static constexpr uint32_t kChunkSize = 16;

    uint32_t Capacity() const { return capacity_; }
    uint32_t ChunkCount() const { return static_cast<uint32_t>(chunks_.size()); }
    Node* At(uint32_t index) const { return &chunks_[index / kChunkSize][index % kChunkSize]; }

    // Grows to `chunkCount` chunks. A chunk that cannot be allocated throws BadAllocation; a
    // chunk array that cannot grow throws the out-of-memory status and keeps its chunks.
    void GrowTo(uint32_t chunkCount) {
        if (chunkCount <= chunks_.size()) return;
        try {
            chunks_.reserve(chunkCount);
        } catch (const std::bad_alloc&) {
            throw WGFShaderCompilerEncoder::kStatusOutOfMemory;
        }
        while (chunks_.size() < chunkCount) {
            Node* chunk = new (std::nothrow) Node[kChunkSize];
            if (chunk == nullptr) throw WGFShaderCompilerEncoder::BadAllocation();
            chunks_.emplace_back(chunk);
            capacity_ += kChunkSize;
        }
    }

    // Destroys every chunk (each node's lists released with it).
    void Release() {
        chunks_.clear();
        chunks_.shrink_to_fit();
        capacity_ = 0;
    }

private:
    std::vector<std::unique_ptr<Node[]>> chunks_;
    uint32_t capacity_ = 0;
};

}  // namespace WGFShaderCompiler
