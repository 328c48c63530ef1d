// A LIFO stack kept in linked chunks, for the walks that must not use the machine stack (DAG
// scheduling and mask refinement, the flow graph's structure analysis).
#pragma once

#include <cstdint>
#include <new>
#include <stdexcept>

namespace WGFShaderCompiler {

// Reading or popping an empty stack; also thrown when a chunk cannot be allocated.
class EStackOutOfRange : public std::out_of_range {
public:
    EStackOutOfRange() : std::out_of_range("stack index out of range") {}
};

// Chunks hold `chunkCapacity` elements each. Push moves to the next chunk when the current one
// is full (allocating it on first need); a pop that empties a chunk makes the previous chunk
// current. Emptied chunks stay linked for reuse until the stack is destroyed.
template <typename T>
class CStack {
public:
    explicit CStack(uint32_t chunkCapacity = 100)
        : chunkCapacity_(chunkCapacity == 0 ? 1 : chunkCapacity) {}
    CStack(const CStack&) = delete;
    CStack& operator=(const CStack&) = delete;
    ~CStack() {
        Chunk* c = first_;
        while (c != nullptr) {
            Chunk* next = c->next;
            delete[] c->items;
            delete c;
            c = next;
        }
    }

    uint32_t Count() const { return count_; }
    bool Empty() const { return count_ == 0; }

    void Push(const T& value) {
        if (current_ == nullptr) {
            first_ = current_ = NewChunk(nullptr);
        } else if (current_->count == current_->capacity) {
            if (current_->next == nullptr) current_->next = NewChunk(current_);
            current_ = current_->next;
            current_->count = 0;
        }
        current_->items[current_->count++] = value;
        ++count_;
    }

    T& Top() {
        if (count_ == 0) throw EStackOutOfRange();
        return current_->items[current_->count - 1];
    }

    void Pop() {
        if (count_ == 0) throw EStackOutOfRange();
        --count_;
        if (--current_->count == 0 && current_->previous != current_)
            current_ = current_->previous;
    }

private:
    struct Chunk {
        Chunk* previous;
        Chunk* next;
        T* items;
        uint32_t capacity;
        uint32_t count;
    };

    Chunk* NewChunk(Chunk* previous) {
        Chunk* c = new (std::nothrow) Chunk{nullptr, nullptr, nullptr, chunkCapacity_, 0};
        if (c == nullptr) throw EStackOutOfRange();
        c->items = new (std::nothrow) T[chunkCapacity_];
        if (c->items == nullptr) {
            delete c;
            throw EStackOutOfRange();
        }
        // The first chunk is its own previous chunk.
        c->previous = previous == nullptr ? c : previous;
        return c;
    }

    Chunk* first_ = nullptr;
    Chunk* current_ = nullptr;
    uint32_t count_ = 0;
    uint32_t chunkCapacity_;
};

}  // namespace WGFShaderCompiler
