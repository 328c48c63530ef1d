/*
 * Keeps shared parameters in one vector with two ways in: a single entry is stored as the same
 * object, while a range goes through insertClone. Copying, assignment and combine use the range
 * form, so their results share no parameter with the source. Lookups return shared pointers, so a
 * change made through one reaches the stored parameter.
 */
#include "framework/tidewire/ParameterSet.h"

#include <ostream>

#include "framework/tidewire/NamePredicates.h"
#include "outside/qor_core/Exceptions.h"

namespace Qor::Tidewire {

ParameterSet::ParameterSet(const ParameterSet& other) { insert(other.begin(), other.end()); }

ParameterSet& ParameterSet::operator=(const ParameterSet& other) {
    ParameterSet copy;
    copy.insert(other.begin(), other.end());
    // Swap directly: copy is never this set, also when other is.
    entries_.swap(copy.entries_);
    return *this;
}

ParameterSet::~ParameterSet() = default;

ParameterSet::Entry ParameterSet::parameter(uint64_t iParameter) {
    QOR_RANGE_CHECK(iParameter < size());
    return entries_[iParameter];
}

ParameterSet::Entry ParameterSet::parameter(uint64_t iParameter) const {
    QOR_RANGE_CHECK(iParameter < size());
    return entries_[iParameter];
}

ParameterSet::Entry ParameterSet::getParameter(const QorString& name) {
    // The cast selects the const overload; without it this call would resolve to itself and
    // recurse endlessly.
    return static_cast<const ParameterSet&>(*this).getParameter(name);
}

ParameterSet::Entry ParameterSet::getParameter(const QorString& name) const {
    const ParameterNameEquals matches(name);
    for (const Entry& entry : entries_)
        if (matches(entry.get())) return entry;
    return Entry();
}

void ParameterSet::insert(const Entry& spParameter) {
    QOR_ENFORCE_NOT_NULL(spParameter);
    entries_.push_back(spParameter);
}

ParameterSet::iterator ParameterSet::insert(const_iterator, const Entry& spParameter) {
    insert(spParameter);
    return entries_.end() - 1;
}

void ParameterSet::insertClone(const Entry& spParameter) {
    QOR_ENFORCE_NOT_NULL(spParameter);
    // Cloned before the vector is touched, so a throw from clone() adds no entry.
    Entry copy = spParameter->clone();
    entries_.push_back(std::move(copy));
}

ParameterSet combine(const ParameterSet& a, const ParameterSet& b) {
    ParameterSet result;
    result.insert(a.begin(), a.end());
    // A name present in both sets yields two entries; getParameter then finds the clone from a,
    // which comes first.
    result.insert(b.begin(), b.end());
    return result;
}

std::ostream& operator<<(std::ostream& os, const ParameterSet& set) {
    for (const ParameterSet::Entry& entry : set) os << *entry << "\n";
    return os;
}

}  // namespace Qor::Tidewire
