// Typed connectors: the concrete inputs and outputs through which nodes hand objects of one
// value type T to each other, and the holder an output keeps its result in.
//
// Every object a typed connector holds is held through a shared pointer whose control block
// comes from QorAllocator. The deleter decides who frees the object: a ReleasableDeleter<T>
// frees it through the tagged allocator unless it was released (that is how an object leaves
// the graph without being freed), a NullDeleter never frees it (data of the outside world).
//
// The templates are complete here so that any library can instantiate them for its own types.
#pragma once

#include <memory>
#include <new>
#include <typeinfo>
#include <utility>

#include "framework/tidewire/Connector.h"
#include "framework/tidewire/ParameterValueTypes.h"
#include "outside/qor_core/Exceptions.h"
#include "outside/qor_core/Memory.h"

namespace Qor::Tidewire {

template <typename T>
class OutputTemplate;
template <typename T>
class ConstOutput;

namespace detail {

// A shared pointer that owns p (made with tagged new) through a ReleasableDeleter that is not
// released; an empty pointer for a null p.
template <typename T>
std::shared_ptr<T> ownShared(T* p) {
    if (p == nullptr) return std::shared_ptr<T>();
    return std::shared_ptr<T>(p, ReleasableDeleter<T>(), QorAllocator<T>());
}

// A copy of *p made with T's copy constructor on the tagged allocator, owned as above.
template <typename T>
std::shared_ptr<T> copyShared(const T* p) {
    if (p == nullptr) return std::shared_ptr<T>();
    return ownShared<T>(QOR_NEW T(*p));
}

}  // namespace detail

// An input that owns or shares the object it fetched from its producer.
template <typename T>
class InputTemplate : public InputConnector {
public:
    InputTemplate(QorString name, Node* node) : InputConnector(std::move(name), node) {}
    // Releases the held share, then the untyped part (which unlinks the input).
    ~InputTemplate() override = default;

    const std::type_info& datatype() const override { return typeid(T); }
    // Drops the fetched object; an object this input alone owned is destroyed.
    void postProcess() override { setData(static_cast<T*>(nullptr)); }
    void flush() override { postProcess(); }

    // Takes ownership of p (made with tagged new); the previous object loses one owner. A
    // bound input refuses with InternalException "!this->bound()"; p then stays with the caller.
    void setData(T* p) {
        QOR_CHECK(!this->bound(), "!this->bound()");
        spData_ = detail::ownShared(p);
        this->setDataPtr(p);
    }
    // Shares the object of sp; the same bound check.
    void setData(const std::shared_ptr<T>& sp) {
        QOR_CHECK(!this->bound(), "!this->bound()");
        spData_ = sp;
        this->setDataPtr(sp.get());
    }

    T* dataPointer() const {
        T* ptr = spData_.get();
        QOR_ENFORCE_NOT_NULL(ptr);
        return ptr;
    }
    T& dataReference() const {
        QOR_ENFORCE_NOT_NULL(spData_.get());
        return *spData_;
    }
    // The number of owners of the held object (0 when none is held).
    long useCount() const { return spData_.use_count(); }

protected:
    // The producer this input is linked to, as a typed output. Links are made only between
    // connectors of the same value type, so the cast is sound; an unlinked input has no
    // producer to fetch from and refuses.
    OutputTemplate<T>& producer() {
        QOR_ENFORCE_NOT_NULL(this->connectedOutput());
        return static_cast<OutputTemplate<T>&>(*this->connectedOutput());
    }

private:
    friend class OutputTemplate<T>;
    friend class ConstOutput<T>;

    // Empties this input into `to` (which is emptied first); the data pointer follows.
    void giveTo(std::shared_ptr<T>& to) {
        to.reset();
        to.swap(spData_);
        this->setDataPtr(nullptr);
    }
    // The bound check of setData, made by a producer before it gives anything away.
    void checkNotBound() const { QOR_CHECK(!this->bound(), "!this->bound()"); }
    // Empties this input, then exchanges its pointer with `from`: the input holds what `from`
    // held and `from` holds nothing. The same bound check as setData.
    void takeFrom(std::shared_ptr<T>& from) {
        checkNotBound();
        spData_.reset();
        spData_.swap(from);
        this->setDataPtr(spData_.get());
    }

    std::shared_ptr<T> spData_;
};

// An input that gives its node read-only access: the object it holds may be the very object
// its producer keeps as a cache.
template <typename T>
class ConstInput : public InputTemplate<T> {
public:
    ConstInput(QorString name, Node* node) : InputTemplate<T>(std::move(name), node) {}
    void preProcess() override { this->producer().passConstData(*this); }
};

// An input that always ends up with an object of its own, which its node may change.
template <typename T>
class Input : public InputTemplate<T> {
public:
    Input(QorString name, Node* node) : InputTemplate<T>(std::move(name), node) {}
    void preProcess() override { this->producer().passData(*this); }
};

// The holder of an output's result.
template <typename T>
class ConstDataPointer {
public:
    ConstDataPointer() = default;
    ConstDataPointer(const ConstDataPointer&) = delete;
    ConstDataPointer& operator=(const ConstDataPointer&) = delete;

    // The held object; InternalException "Enforce spData_.get() != NULL" when empty.
    T* get() const {
        QOR_ENFORCE_NOT_NULL(spData_.get());
        return spData_.get();
    }
    T& reference() const { return *get(); }
    T* operator->() const { return get(); }
    T& operator*() const { return *get(); }

    bool empty() const { return spData_ == nullptr; }
    long useCount() const { return spData_.use_count(); }
    const std::shared_ptr<T>& sharedPointer() const { return spData_; }

    // Hands the object out of the graph: marks its deleter released (no owner will free it
    // any more), empties the holder and returns whether the holder was the only owner, so the
    // caller now owns the object alone. An empty holder returns true. An object not held
    // through a ReleasableDeleter (outside data) is refused with InternalException
    // "Enforce deleter != NULL" and stays held.
    bool release() {
        if (spData_ == nullptr) return true;
        ReleasableDeleter<T>* deleter = std::get_deleter<ReleasableDeleter<T>>(spData_);
        QOR_ENFORCE_NOT_NULL(deleter);
        deleter->release();
        const bool onlyOwner = spData_.use_count() == 1;
        spData_.reset();
        return onlyOwner;
    }

    // Holds p (made with tagged new) as an owned result; null empties the holder.
    void reset(T* p) { spData_ = detail::ownShared(p); }
    // Holds outside data that the graph never frees.
    void resetOutside(const T* p) {
        if (p == nullptr) {
            spData_.reset();
            return;
        }
        spData_ = std::shared_ptr<T>(const_cast<T*>(p), NullDeleter(), QorAllocator<T>());
    }
    // Shares an object held elsewhere; null empties the holder.
    void share(const std::shared_ptr<T>& sp) { spData_ = sp; }
    // Drops the held share; the last owner frees the object.
    void clear() { spData_.reset(); }

    // Moves the object into `target`: target is emptied and exchanged with the holder.
    void moveInto(std::shared_ptr<T>& target) {
        target.reset();
        target.swap(spData_);
    }
    // Moves the object into `target` when the holder is its only owner; otherwise gives target
    // a copy of its own and lets go of the shared one. The holder is empty afterwards.
    void moveOrCopyInto(std::shared_ptr<T>& target) {
        if (spData_.use_count() == 1) {
            moveInto(target);
            return;
        }
        target = detail::copyShared<T>(spData_.get());
        spData_.reset();
    }

private:
    std::shared_ptr<T> spData_;
};

// An output that holds its node's result. A plain OutputTemplate cannot hand data over;
// ConstOutput does.
template <typename T>
class OutputTemplate : public OutputConnector {
public:
    OutputTemplate(QorString name, Node* node) : OutputConnector(std::move(name), node) {}
    // Releases the held share, then the untyped part.
    ~OutputTemplate() override = default;

    const std::type_info& datatype() const override { return typeid(T); }
    // Binds outside data: the holder keeps it without ever freeing it, and the output is marked
    // bound (a host's buffer, not a cached result).
    void setBoundData(const void* p) override {
        data_.resetOutside(static_cast<const T*>(p));
        Connector::setBoundData(p);
    }
    // Drops an unbound result; bound data stays.
    void flush() override {
        if (this->bound()) return;
        data_.clear();
        this->setDataPtr(nullptr);
    }

    virtual void passData(InputTemplate<T>& in) {
        (void)in;
        QOR_THROW("0");
    }
    virtual void passConstData(InputTemplate<T>& in) {
        (void)in;
        QOR_THROW("0");
    }

    // Stores the node's result p (made with tagged new, owned by the graph) and publishes it.
    void setData(T* p) {
        data_.reset(p);
        this->setDataPtr(p);
    }
    // Shares a result already held elsewhere (the node's own pointer, another output's) and
    // publishes it; the owners and the deleter stay those of `sp`.
    void setData(const std::shared_ptr<T>& sp) {
        data_.share(sp);
        this->setDataPtr(sp.get());
    }
    // Takes over the object `in` holds, without copying: this output holds it (its data pointer
    // set) and `in` is left empty (its data pointer cleared). This is how an object crosses from
    // the input of one graph to the output of another.
    void takeOver(InputTemplate<T>& in) {
        std::shared_ptr<T> moved;
        in.giveTo(moved);
        setData(moved);
    }
    ConstDataPointer<T>& dataHolder() { return data_; }
    const ConstDataPointer<T>& dataHolder() const { return data_; }

protected:
    // The untyped part as a copy of an output gives it; the holder starts empty.
    explicit OutputTemplate(const OutputConnector& other) : OutputConnector(other) {}

    ConstDataPointer<T> data_;
};

// An output that hands its result to ConstInput and Input consumers, sharing, moving or copying
// as its keep-cache decision requires.
template <typename T>
class ConstOutput : public OutputTemplate<T> {
public:
    ConstOutput(QorString name, Node* node) : OutputTemplate<T>(std::move(name), node) {}
    // Another output of the same kind: name, owner, bound and keep-cache flags of `other`; no
    // consumer, no data.
    explicit ConstOutput(const OutputConnector& other) : OutputTemplate<T>(other) {}

    // Read-only hand-over: with a cache both sides share the object; without, it moves.
    void passConstData(InputTemplate<T>& in) override {
        QOR_CHECK(!this->bound(), "!this->bound()");
        if (this->keepsCache()) {
            in.setData(this->data_.sharedPointer());
            return;
        }
        in.checkNotBound();
        std::shared_ptr<T> moved;
        this->data_.moveInto(moved);
        this->setDataPtr(nullptr);
        in.takeFrom(moved);
    }
    // Hand-over of an object the consumer may change: with a cache the consumer gets a copy;
    // without, the object moves when nobody else holds it and is copied otherwise.
    void passData(InputTemplate<T>& in) override {
        QOR_CHECK(!this->bound(), "!this->bound()");
        if (this->keepsCache()) {
            in.setData(detail::copyShared<T>(this->data_.sharedPointer().get()));
            return;
        }
        in.checkNotBound();
        std::shared_ptr<T> moved;
        this->data_.moveOrCopyInto(moved);
        this->setDataPtr(nullptr);
        in.takeFrom(moved);
    }
};

}  // namespace Qor::Tidewire
