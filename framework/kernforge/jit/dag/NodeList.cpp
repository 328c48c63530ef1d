#include "framework/kernforge/jit/dag/NodeList.h"

#include <new>

#include "framework/kernforge/jit/dag/ExpressionQuad.h"
#include "framework/kernforge/jit/encoder/Status.h"

namespace WGFShaderCompiler {

using WGFShaderCompilerEncoder::BadAllocation;
using WGFShaderCompilerEncoder::EListOutOfRange;

namespace {
ExpressionQuad** NewArray(uint32_t capacity) {
    auto* items = new (std::nothrow) ExpressionQuad*[capacity];
    if (items == nullptr) throw BadAllocation();
    return items;
}
}  // namespace

NodeList::NodeList(const NodeList& other) {
    if (other.items_ == nullptr) return;
    items_ = NewArray(other.capacity_);
    capacity_ = other.capacity_;
    count_ = other.count_;
    for (uint32_t i = 0; i < count_; ++i) items_[i] = other.items_[i];
}

NodeList& NodeList::operator=(const NodeList& other) {
    if (this == &other) return *this;
    Release();
    if (other.items_ == nullptr) return *this;
    items_ = NewArray(other.capacity_);
    capacity_ = other.capacity_;
    count_ = other.count_;
    for (uint32_t i = 0; i < count_; ++i) items_[i] = other.items_[i];
    return *this;
}

ExpressionQuad* NodeList::At(uint32_t i) const {
    if (i >= count_) throw EListOutOfRange();
    return items_[i];
}

void NodeList::Append(ExpressionQuad* node) {
    if (count_ == capacity_) {
        ExpressionQuad** grown = NewArray(capacity_ + kGrowth);
        for (uint32_t i = 0; i < count_; ++i) grown[i] = items_[i];
        delete[] items_;
        items_ = grown;
        capacity_ += kGrowth;
    }
    items_[count_++] = node;
}

void NodeList::AppendUnique(ExpressionQuad* node) {
    if (!Contains(node)) Append(node);
}

bool NodeList::Contains(const ExpressionQuad* node) const {
    for (uint32_t i = 0; i < count_; ++i)
        if (items_[i] == node) return true;
    return false;
}

void NodeList::RemoveAt(uint32_t i) {
    if (i >= count_) throw EListOutOfRange();
    items_[i] = items_[--count_];
}

bool NodeList::RemoveFirst(const ExpressionQuad* node) {
    for (uint32_t i = 0; i < count_; ++i) {
        if (items_[i] == node) {
            RemoveAt(i);
            return true;
        }
    }
    return false;
}

uint32_t NodeList::RemoveAll(const ExpressionQuad* node) {
    uint32_t removed = 0;
    for (uint32_t i = 0; i < count_;) {
        if (items_[i] == node) {
            RemoveAt(i);
            ++removed;
        } else {
            ++i;
        }
    }
    return removed;
}

void NodeList::RemoveInOnePass(const ExpressionQuad* node) {
    for (uint32_t i = 0; i < count_; ++i)
        if (items_[i] == node) RemoveAt(i);
}

void NodeList::RemoveRemoved() {
    for (uint32_t i = count_; i-- > 0;)
        if (i < count_ && items_[i]->kind == 0) RemoveAt(i);
}

void NodeList::Release() {
    delete[] items_;
    items_ = nullptr;
    count_ = 0;
    capacity_ = 0;
}

}  // namespace WGFShaderCompiler
