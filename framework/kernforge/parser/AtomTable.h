// The atom table: every identifier, string constant and operator string of the preprocessor is
// interned once and travels as a small int.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace Qor::Kernforge {

class AtomTable {
public:
    // Fixed atoms: 0 "<undefined>", the one-character operators under their byte value, the
    // multi-character tokens and token classes under their token codes, and
    // "<*** end fixed atoms ***>" as 290. The first string added afterwards gets 291.
    AtomTable();

    // The string's atom; a new string is appended and gets the next number.
    int32_t addAtom(std::string_view s);
    // The same operation under the name the token-stream code uses.
    int32_t lookUpAddString(std::string_view s) { return addAtom(s); }
    // The string's atom, or -1 when the table does not hold it (nothing is added).
    int32_t findAtom(std::string_view s) const noexcept;
    // Binds `s` to `atom`, growing the table when the atom lies beyond it. An existing entry
    // for `s` is kept.
    int32_t addAtomFixed(std::string_view s, int32_t atom);
    // The atom's string; an atom outside the table is an internal error. The reference stays
    // valid until the next string is added.
    const std::string& atomString(int32_t atom) const;
    // Whether `atom` names a slot of the table.
    bool contains(int32_t atom) const noexcept {
        return atom >= 0 && static_cast<std::size_t>(atom) < stringVector_.size();
    }
    std::size_t size() const noexcept { return stringVector_.size(); }

    static constexpr int32_t kFirstFreeAtom = 291;

private:
    // The look-up index: open addressing with linear probing over a power-of-two number of
    // slots, at most half of them used. A slot holds the string's hash and its atom (-1 when
    // free); the strings themselves stay in stringVector_.
    struct Slot {
        uint32_t hash = 0;
        int32_t atom = -1;
    };
    static uint32_t hashOf(std::string_view s) noexcept;
    // The slot holding `s`, or the free slot where it would go.
    std::size_t probe(std::string_view s, uint32_t hash) const noexcept;
    void insertIndex(uint32_t hash, int32_t atom);
    void eraseIndex(std::size_t slot) noexcept;
    void growIndex();

    std::vector<std::string> stringVector_;
    std::vector<Slot> index_;
    std::size_t indexed_ = 0;
};

// The process-wide atom table. `atomTable` raises the internal-error exception "atable" when
// none exists; `resetAtomTable` replaces it by a freshly constructed one (creating it when
// needed); `releaseAtomTable` frees it. One compile runs at a time; nothing here is locked.
AtomTable& atomTable();
bool atomTableExists() noexcept;
void resetAtomTable();
void releaseAtomTable() noexcept;

}  // namespace Qor::Kernforge
