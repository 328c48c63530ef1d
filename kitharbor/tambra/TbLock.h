// The library's locks and pointer vector.
//
// Every TbLockable object owns one recursive TbLock; a scoped ObjectLock is the only way the
// library takes it, and its destructor releases it. TbVector is the library's array of
// pointers: it starts with room for 32 and grows by 32 at a time; it never deletes its items
// (their owner does).
#pragma once

#include <algorithm>
#include <cstddef>
#include <mutex>
#include <vector>

#include "kitharbor/tambra/TbString.h"

namespace Tambra {

class TbLock : public TbHeap {
public:
    void enter() { mutex_.lock(); }
    void leave() { mutex_.unlock(); }

private:
    std::recursive_mutex mutex_;
};

class TbLockable : public TbHeap {
public:
    TbLockable() : lock_(new TbLock) {}
    TbLockable(const TbLockable&) : TbHeap(), lock_(new TbLock) {}
    TbLockable& operator=(const TbLockable&) { return *this; }  // each object keeps its own lock
    ~TbLockable() override { delete lock_; }

    TbLock& lock() const { return *lock_; }

private:
    TbLock* lock_;
};

class ObjectLock : public TbHeap {
public:
    explicit ObjectLock(const TbLockable& object) : lock_(object.lock()) { lock_.enter(); }
    explicit ObjectLock(const TbLockable* object) : ObjectLock(*object) {}
    ~ObjectLock() override { lock_.leave(); }
    ObjectLock(const ObjectLock&) = delete;
    ObjectLock& operator=(const ObjectLock&) = delete;

private:
    TbLock& lock_;
};

template <class T>
class TbVector {
public:
    static constexpr std::size_t kGrowth = 32;

    TbVector() { items_.reserve(kGrowth); }

    std::size_t count() const { return items_.size(); }
    std::size_t capacity() const { return items_.capacity(); }
    bool empty() const { return items_.empty(); }
    T* at(std::size_t index) const { return index < items_.size() ? items_[index] : nullptr; }
    // Appends and answers the index.
    std::size_t append(T* item) {
        if (items_.size() == items_.capacity()) items_.reserve(items_.capacity() + kGrowth);
        items_.push_back(item);
        return items_.size() - 1;
    }
    // Removes the first occurrence; later items move down.
    bool remove(T* item) {
        auto it = std::find(items_.begin(), items_.end(), item);
        if (it == items_.end()) return false;
        items_.erase(it);
        return true;
    }
    // The removed item, or null when the index is out of range.
    T* removeAt(std::size_t index) {
        if (index >= items_.size()) return nullptr;
        T* item = items_[index];
        items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(index));
        return item;
    }
    void clear() { items_.clear(); }
    // Deletes every item and empties the vector (for owning vectors).
    void deleteAll() {
        for (T* item : items_) delete item;
        items_.clear();
    }
    typename std::vector<T*>::const_iterator begin() const { return items_.begin(); }
    typename std::vector<T*>::const_iterator end() const { return items_.end(); }

private:
    std::vector<T*> items_;
};

}  // namespace Tambra
