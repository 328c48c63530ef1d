// An ordered collection of shared parameters, found by index or by name, copied deeply (every
// copy clones each parameter). Names need not be unique; the first entry of a name wins.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <vector>

#include "framework/tidewire/ParameterBase.h"
#include "outside/qor_core/Memory.h"

namespace Qor::Tidewire {

class ParameterSet {
public:
    using Entry = std::shared_ptr<ParameterBase>;
    using Entries = std::vector<Entry, QorAllocator<Entry>>;
    using iterator = Entries::iterator;
    using const_iterator = Entries::const_iterator;

    ParameterSet() = default;
    // One clone per entry of the source, in order.
    ParameterSet(const ParameterSet& other);
    // Copy and swap: a failure while cloning leaves this set as it was. Assigning a set to
    // itself replaces each entry by a clone of it.
    ParameterSet& operator=(const ParameterSet& other);
    virtual ~ParameterSet();

    uint64_t size() const { return entries_.size(); }
    // The entry at that index; InternalException "Range error: iParameter < size()" otherwise.
    Entry parameter(uint64_t iParameter);
    Entry parameter(uint64_t iParameter) const;
    // The first entry whose name equals `name` (whole, case-sensitive), or an empty pointer.
    Entry getParameter(const QorString& name);
    Entry getParameter(const QorString& name) const;

    iterator begin() { return entries_.begin(); }
    iterator end() { return entries_.end(); }
    const_iterator begin() const { return entries_.begin(); }
    const_iterator end() const { return entries_.end(); }

    // Appends the shared parameter (no copy). An empty pointer is refused with
    // InternalException and the set stays as it was.
    void insert(const Entry& spParameter);
    // Appends at the end whatever the position; returns an iterator to the new last entry.
    iterator insert(const_iterator position, const Entry& spParameter);
    // Appends a clone of each entry of the range, in order. An empty entry is refused with
    // InternalException; the clones appended before it stay.
    template <typename InputIt>
    void insert(InputIt first, InputIt last) {
        for (; first != last; ++first) insertClone(*first);
    }

    // Releases every entry.
    void clear() { entries_.clear(); }
    void swap(ParameterSet& other) noexcept {
        if (&other != this) entries_.swap(other.entries_);
    }

private:
    void insertClone(const Entry& entry);
    Entries entries_;
};

// Clones of a's entries followed by clones of b's.
ParameterSet combine(const ParameterSet& a, const ParameterSet& b);

// Every entry as the parameter writes itself, each followed by "\n".
std::ostream& operator<<(std::ostream& os, const ParameterSet& set);

}  // namespace Qor::Tidewire
