// The atom table: every identifier, string constant and operator string of the preprocessor is
// interned once and travels as a small int.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace Qor::Kernforge {

class AtomTable {
public:
    // Fixed atoms: 0 "<undefined>", the one-character operators under their byte value, the
    // multi-character tokens and token classes under their token codes, and
    // "<*** end fixed atoms ***>" as 290. The first string added afterwards gets 291.
    AtomTable();

    // The string's atom; a new string is appended and gets the next number.
    int32_t addAtom(const std::string& s);
    // The same operation under the name the token-stream code uses.
    int32_t lookUpAddString(const std::string& s) { return addAtom(s); }
    // Binds `s` to `atom`, growing the table when the atom lies beyond it. An existing map
    // entry for `s` is kept.
    int32_t addAtomFixed(const std::string& s, int32_t atom);
    // A copy of the atom's string; an atom outside the table is an internal error.
    std::string atomString(int32_t atom) const;
    // Whether `atom` names a slot of the table.
    bool contains(int32_t atom) const noexcept {
        return atom >= 0 && static_cast<std::size_t>(atom) < stringVector_.size();
    }
    std::size_t size() const noexcept { return stringVector_.size(); }

    static constexpr int32_t kFirstFreeAtom = 291;

private:
    std::vector<std::string> stringVector_;
    std::map<std::string, int32_t> atomMap_;
};

// The process-wide atom table. `atomTable` raises the internal-error exception "atable" when
// none exists; `resetAtomTable` replaces it by a freshly constructed one (creating it when
// needed); `releaseAtomTable` frees it. One compile runs at a time; nothing here is locked.
AtomTable& atomTable();
bool atomTableExists() noexcept;
void resetAtomTable();
void releaseAtomTable() noexcept;

}  // namespace Qor::Kernforge
