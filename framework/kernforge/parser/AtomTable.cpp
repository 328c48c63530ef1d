/*
 * Interns strings as small numbers. The strings sit in a vector whose position is the atom, and a
 * separate hash index leads from a string back to that position. Lookups and insertions go through
 * probe, which finds either the matching index slot or the free one where a search ends. The
 * vector and the index must change together: an entry whose atom no longer matches its string
 * would break later searches. A single process-wide table is held at the end and has to be created
 * with resetAtomTable before atomTable is called.
 */
#include "framework/kernforge/parser/AtomTable.h"

#include <cstring>
#include <memory>

#include "outside/qor_core/Exceptions.h"
#include "outside/qor_core/Memory.h"

namespace Qor::Kernforge {

namespace {

// The fixed multi-character strings, in the order they are bound.
struct FixedAtom {
    const char* text;
    int32_t atom;
};
constexpr FixedAtom kFixedAtoms[] = {
    {"&&", 257}, {"&=", 282}, {"-=", 259}, {"%=", 260}, {"+=", 261}, {"/=", 262},
    {"*=", 263}, {":>", 286}, {"==", 264}, {"^^", 265}, {"^=", 284}, {"<float-const>", 267},
    {">=", 268}, {">>", 269}, {">>=", 280}, {"<ident>", 270}, {"<int-const>", 271},
    {"<=", 272}, {"<<", 273}, {"<<=", 281}, {"<:", 285}, {"<%", 287}, {"--", 274},
    {"%>", 288}, {"!=", 275}, {"||", 276}, {"|=", 283}, {"++", 277},
    {"<string-const>", 278}, {"<type-ident>", 279}, {"::", 289},
};

constexpr std::size_t kInitialIndexSlots = 1024;

Qor::ScopedPtr<AtomTable> gAtomTable;

}  // namespace

AtomTable::AtomTable() {
    stringVector_.reserve(kInitialIndexSlots / 2);
    index_.resize(kInitialIndexSlots);
    addAtomFixed("<undefined>", 0);
    // Placeholders for the slots below the fixed atoms that no string is bound to; they are
    // not entered in the index.
    for (int i = 1; i <= 288; ++i) stringVector_.emplace_back("<undefined>");
    for (const char* c = "~!%^&*()-+=|,.<>/?;:[]{}#"; *c != '\0'; ++c)
        addAtomFixed(std::string_view(c, 1), static_cast<unsigned char>(*c));
    for (const FixedAtom& f : kFixedAtoms) addAtomFixed(f.text, f.atom);
    addAtom("<*** end fixed atoms ***>");
}

// Identifiers are short: eight bytes at a time through a multiply-and-shift mix.
uint32_t AtomTable::hashOf(std::string_view s) noexcept {
    const char* p = s.data();
    std::size_t n = s.size();
    // The length goes into the seed because the tail is padded with zero bytes; without it "a" and
    // "a" followed by a zero byte would hash alike.
    uint64_t h = 0x9E3779B97F4A7C15ull ^ n;
    while (n >= 8) {
        uint64_t word;
        std::memcpy(&word, p, 8);
        h = (h ^ word) * 0xBF58476D1CE4E5B9ull;
        h ^= h >> 31;
        p += 8;
        n -= 8;
    }
    uint64_t tail = 0;
    // An empty view may have a null data pointer, which memcpy must not receive even for zero
    // bytes.
    if (n != 0) std::memcpy(&tail, p, n);
    h = (h ^ tail) * 0x94D049BB133111EBull;
    h ^= h >> 29;
    return uint32_t(h ^ (h >> 32));
}

// The mask replaces a modulo only because the slot count is a power of two. The loop has no other
// end than a match or a free slot, so it relies on the index being at most half full. Comparing
// hashes first spares most string comparisons.
std::size_t AtomTable::probe(std::string_view s, uint32_t hash) const noexcept {
    const std::size_t mask = index_.size() - 1;
    for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
        const Slot& slot = index_[i];
        if (slot.atom < 0) return i;
        if (slot.hash == hash && stringVector_[std::size_t(slot.atom)] == s) return i;
    }
}

// The caller must have made sure that the string is absent, as duplicates are not looked for. With
// 1024 slots the 512th entry still fits and the 513th doubles the index first. The free slot is
// searched after that, since growing moves entries.
void AtomTable::insertIndex(uint32_t hash, int32_t atom) {
    if (2 * (indexed_ + 1) > index_.size()) growIndex();
    const std::size_t mask = index_.size() - 1;
    std::size_t i = hash & mask;
    while (index_[i].atom >= 0) i = (i + 1) & mask;
    index_[i] = Slot{hash, atom};
    ++indexed_;
}

// Backward-shift deletion: later members of the probe run move up, so no run is broken.
void AtomTable::eraseIndex(std::size_t slot) noexcept {
    const std::size_t mask = index_.size() - 1;
    std::size_t hole = slot;
    for (std::size_t i = (hole + 1) & mask; index_[i].atom >= 0; i = (i + 1) & mask) {
        const std::size_t home = index_[i].hash & mask;
        // The entry may fill the hole when its home does not lie cyclically in (hole, i].
        const bool homeBetween =
            hole <= i ? (home > hole && home <= i) : (home > hole || home <= i);
        if (!homeBetween) {
            index_[hole] = index_[i];
            hole = i;
        }
    }
    index_[hole] = Slot{};
    --indexed_;
}

void AtomTable::growIndex() {
    std::vector<Slot> old(index_.size() * 2);
    // After the swap, old holds the earlier slots and index_ is the empty, doubled one. Stored
    // hashes are reused, so no string is read, and indexed_ stays as it is.
    old.swap(index_);
    const std::size_t mask = index_.size() - 1;
    for (const Slot& slot : old) {
        if (slot.atom < 0) continue;
        std::size_t i = slot.hash & mask;
        while (index_[i].atom >= 0) i = (i + 1) & mask;
        index_[i] = slot;
    }
}

int32_t AtomTable::findAtom(std::string_view s) const noexcept {
    // A free slot carries atom -1, which serves directly as the "not found" answer.
    return index_[probe(s, hashOf(s))].atom;
}

int32_t AtomTable::addAtom(std::string_view s) {
    const uint32_t hash = hashOf(s);
    const Slot& slot = index_[probe(s, hash)];
    if (slot.atom >= 0) return slot.atom;
    stringVector_.emplace_back(s);
    const int32_t atom = static_cast<int32_t>(stringVector_.size() - 1);
    insertIndex(hash, atom);
    return atom;
}

int32_t AtomTable::addAtomFixed(std::string_view s, int32_t atom) {
    QOR_CHECK(atom >= 0, "atom >= 0");
    const auto slot = static_cast<std::size_t>(atom);
    if (slot < stringVector_.size()) {
        const std::string& oldString = stringVector_[slot];
        const std::size_t old = probe(oldString, hashOf(oldString));
        // The entry is removed only if it belongs to this very atom. A placeholder's text
        // "<undefined>" leads to atom 0, whose entry must survive when, say, slot 38 is bound to
        // "&".
        if (index_[old].atom == atom) eraseIndex(old);
    } else {
        // Slots skipped by the growth hold empty strings and get no index entry.
        stringVector_.resize(slot + 1);
    }
    stringVector_[slot] = s;
    const uint32_t hash = hashOf(s);
    // If the string already has an atom, findAtom goes on returning that earlier one, although
    // atomString gives the same text for both. The probe runs after the erase because the deletion
    // may have shifted slots.
    if (index_[probe(s, hash)].atom < 0) insertIndex(hash, atom);
    return atom;
}

const std::string& AtomTable::atomString(int32_t atom) const {
    QOR_CHECK(atom >= 0 && atom < int(stringVector_.size()), "atom < int( stringVector_.size() )");
    return stringVector_[static_cast<std::size_t>(atom)];
}

AtomTable& atomTable() {
    QOR_CHECK(gAtomTable, "atable");
    return *gAtomTable;
}

bool atomTableExists() noexcept { return static_cast<bool>(gAtomTable); }

// Atoms handed out from 291 on lose their meaning here, and references into the former table must
// not be kept.
void resetAtomTable() { gAtomTable.reset(QOR_NEW AtomTable()); }

void releaseAtomTable() noexcept { gAtomTable.reset(); }

}  // namespace Qor::Kernforge
