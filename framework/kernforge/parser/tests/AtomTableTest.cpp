#include "framework/kernforge/parser/AtomTable.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "outside/qor_core/Exceptions.h"

namespace Qor::Kernforge {
namespace {

TEST(AtomTable, FixedAtomsSitUnderTheirTokenCodes) {
    AtomTable table;
    EXPECT_EQ(table.atomString(0), "<undefined>");
    EXPECT_EQ(table.atomString('('), "(");
    EXPECT_EQ(table.atomString('#'), "#");
    EXPECT_EQ(table.atomString(257), "&&");
    EXPECT_EQ(table.atomString(270), "<ident>");
    EXPECT_EQ(table.atomString(283), "|=");
    EXPECT_EQ(table.atomString(289), "::");
    EXPECT_EQ(table.atomString(290), "<*** end fixed atoms ***>");
    // Slots no string was bound to: placeholders.
    for (int32_t atom : {1, 36, int('H'), 92, 258, 266}) EXPECT_EQ(table.atomString(atom), "<undefined>");
    EXPECT_EQ(table.size(), 291u);
}

TEST(AtomTable, AddAtomInternsOnceAndAppends) {
    AtomTable table;
    EXPECT_EQ(table.addAtom("&&"), 257);
    EXPECT_EQ(table.addAtom("("), 40);
    EXPECT_EQ(table.addAtom("<undefined>"), 0);
    const int32_t a = table.addAtom("kernel");
    EXPECT_EQ(a, AtomTable::kFirstFreeAtom);
    EXPECT_EQ(table.addAtom("kernel"), a);
    EXPECT_EQ(table.addAtom("other"), a + 1);
    EXPECT_EQ(table.lookUpAddString("other"), a + 1);
}

TEST(AtomTable, AddAtomFixedRebindsAndGrows) {
    AtomTable table;
    // Beyond the table: it grows, the new slots in between stay empty.
    EXPECT_EQ(table.addAtomFixed("far", 300), 300);
    EXPECT_EQ(table.atomString(300), "far");
    EXPECT_EQ(table.atomString(295), "");
    EXPECT_EQ(table.addAtom("far"), 300);
    // Rebinding a slot drops the old string's entry; an existing entry for the new string stays.
    table.addAtomFixed("renamed", 300);
    EXPECT_EQ(table.atomString(300), "renamed");
    EXPECT_EQ(table.addAtom("far"), 301);
    table.addAtomFixed("(", 300);
    EXPECT_EQ(table.addAtom("("), 40);
}

// Thousands of strings (the look-up index grows several times), names that share long
// prefixes, and rebinding after growth, against a plain map kept beside the table.
TEST(AtomTable, ManyStringsInternAsAPlainMapWould) {
    AtomTable table;
    std::map<std::string, int32_t> reference;
    auto add = [&](const std::string& s) {
        const int32_t atom = table.addAtom(s);
        auto [it, inserted] = reference.emplace(s, atom);
        EXPECT_EQ(atom, it->second) << s;
        if (inserted) {
            EXPECT_EQ(atom, int32_t(table.size()) - 1) << s;
        }
    };
    for (int i = 0; i < 20000; ++i) add("name_with_a_long_common_prefix_" + std::to_string(i % 7000));
    for (int i = 0; i < 3000; ++i) add(std::string(std::size_t(i % 40), char('a' + i % 26)));
    for (const auto& [text, atom] : reference) {
        EXPECT_EQ(table.findAtom(text), atom);
        EXPECT_EQ(table.atomString(atom), text);
    }
    EXPECT_EQ(table.findAtom("never added"), -1);
    // Rebinding one slot drops its old string and keeps every other entry.
    const int32_t moved = reference.at("name_with_a_long_common_prefix_5");
    table.addAtomFixed("rebound", moved);
    EXPECT_EQ(table.findAtom("name_with_a_long_common_prefix_5"), -1);
    EXPECT_EQ(table.findAtom("rebound"), moved);
    reference.erase("name_with_a_long_common_prefix_5");
    for (const auto& [text, atom] : reference) EXPECT_EQ(table.findAtom(text), atom) << text;
}

TEST(AtomTable, AtomOutsideTheTableIsAnInternalError) {
    AtomTable table;
    for (int32_t atom : {-1, 291, 100000}) {
        try {
            (void)table.atomString(atom);
            ADD_FAILURE() << atom;
        } catch (const Qor::InternalException& e) {
            EXPECT_EQ(e.text(), "atom < int( stringVector_.size() )");
        }
    }
}

TEST(AtomTable, ProcessWideTableIsReplacedFresh) {
    resetAtomTable();
    const int32_t a = atomTable().addAtom("x");
    resetAtomTable();
    EXPECT_EQ(atomTable().addAtom("y"), a);
    releaseAtomTable();
    EXPECT_FALSE(atomTableExists());
    EXPECT_THROW(atomTable(), Qor::InternalException);
    resetAtomTable();
}

}  // namespace
}  // namespace Qor::Kernforge
