#include "framework/kernforge/parser/AtomTable.h"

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

Qor::ScopedPtr<AtomTable> gAtomTable;

}  // namespace

AtomTable::AtomTable() {
    addAtomFixed("<undefined>", 0);
    // Placeholders for the slots below the fixed atoms that no string is bound to; they are
    // not entered in the map.
    for (int i = 1; i <= 288; ++i) stringVector_.emplace_back("<undefined>");
    for (const char* c = "~!%^&*()-+=|,.<>/?;:[]{}#"; *c != '\0'; ++c)
        addAtomFixed(std::string(1, *c), static_cast<unsigned char>(*c));
    for (const FixedAtom& f : kFixedAtoms) addAtomFixed(f.text, f.atom);
    addAtom("<*** end fixed atoms ***>");
}

int32_t AtomTable::addAtom(const std::string& s) {
    auto it = atomMap_.find(s);
    if (it != atomMap_.end()) return it->second;
    stringVector_.push_back(s);
    const int32_t atom = static_cast<int32_t>(stringVector_.size() - 1);
    atomMap_.emplace(s, atom);
    return atom;
}

int32_t AtomTable::addAtomFixed(const std::string& s, int32_t atom) {
    QOR_CHECK(atom >= 0, "atom >= 0");
    const auto slot = static_cast<std::size_t>(atom);
    if (slot < stringVector_.size()) {
        auto old = atomMap_.find(stringVector_[slot]);
        if (old != atomMap_.end() && old->second == atom) atomMap_.erase(old);
    } else {
        stringVector_.resize(slot + 1);
    }
    stringVector_[slot] = s;
    atomMap_.emplace(s, atom);
    return atom;
}

std::string AtomTable::atomString(int32_t atom) const {
    QOR_CHECK(atom >= 0 && atom < int(stringVector_.size()), "atom < int( stringVector_.size() )");
    return stringVector_[static_cast<std::size_t>(atom)];
}

AtomTable& atomTable() {
    QOR_CHECK(gAtomTable, "atable");
    return *gAtomTable;
}

bool atomTableExists() noexcept { return static_cast<bool>(gAtomTable); }

void resetAtomTable() { gAtomTable.reset(QOR_NEW AtomTable()); }

void releaseAtomTable() noexcept { gAtomTable.reset(); }

}  // namespace Qor::Kernforge
