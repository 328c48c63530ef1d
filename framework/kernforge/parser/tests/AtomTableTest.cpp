#include "framework/kernforge/parser/AtomTable.h"

#include <gtest/gtest.h>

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
