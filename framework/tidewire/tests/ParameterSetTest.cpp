/*
 * Checks the ordered container of shared parameter pointers: lookup, insertion, copying,
 * combining, swapping and printing. The tests build on sample(), whose three entries have
 * different value types, and compare entries by pointer to tell a shared parameter from a clone.
 * Inserting a single entry shares the caller's object, while inserting a range, copying, assigning
 * and combine() clone it. text() gives a set's printed form, so whole contents can be compared at
 * once.
 */
#include "framework/tidewire/ParameterSet.h"

#include <gtest/gtest.h>

#include <sstream>

#include "framework/tidewire/IntervalParameter.h"
#include "framework/tidewire/Parameter.h"
#include "framework/tidewire/tests/LeakCheck.h"

using namespace Qor;
using namespace Qor::Tidewire;

namespace {

class ParameterSetTest : public tidewire_test::LeakCheckedTest {};

std::string text(const ParameterSet& set) {
    std::ostringstream os;
    os << set;
    return os.str();
}

// A set of three: an int, an interval float and a string.
ParameterSet sample() {
    ParameterSet set;
    set.insert(Parameter<int>::create(1, "count", "how many"));
    set.insert(IntervalParameter<float>::create(0.5f, 0.0f, 1.0f, "amount"));
    set.insert(Parameter<QorString>::create(QorString("text"), "label", "shown"));
    return set;
}

}  // namespace

TEST_F(ParameterSetTest, FindsByIndexAndByName) {
    ParameterSet set = sample();
    EXPECT_EQ(set.size(), 3u);
    EXPECT_EQ(set.parameter(0)->name(), "count");
    EXPECT_EQ(set.parameter(2)->name(), "label");
    // A plain try block is used here because the text of the exception matters, not just its type.
    try {
        set.parameter(3);
        FAIL() << "no exception";
    } catch (const InternalException& e) {
        EXPECT_EQ(e.text(), "Range error: iParameter < size()");
    }
    EXPECT_EQ(set.size(), 3u);

    const ParameterSet& constSet = set;
    EXPECT_EQ(constSet.parameter(1)->name(), "amount");
    // uint64_t(-1) is the largest possible index; a range check that added one to it would wrap to
    // 0 and let it through.
    EXPECT_THROW(constSet.parameter(uint64_t(-1)), InternalException);
    EXPECT_EQ(constSet.getParameter("amount"), set.parameter(1));
    // Names match exactly: another case or a trailing blank finds nothing, and a miss gives null
    // instead of an exception.
    EXPECT_EQ(set.getParameter("Amount"), nullptr);
    EXPECT_EQ(set.getParameter("amount "), nullptr);
    EXPECT_EQ(set.getParameter(""), nullptr);
}

TEST_F(ParameterSetTest, InsertSharesAndAppendsWhateverThePosition) {
    ParameterSet set = sample();
    auto mine = Parameter<int>::create(5, "count");
    // begin() is passed, yet the entry lands at index 3, behind the three of sample(), and the
    // returned iterator points there.
    auto it = set.insert(set.begin(), mine);
    EXPECT_EQ(set.size(), 4u);
    EXPECT_EQ(*it, mine);
    EXPECT_EQ(it, set.end() - 1);
    // The first entry of a name wins.
    EXPECT_EQ(set.getParameter("count")->typedValue<int>(), 1);
    // Setting 6 through the caller's pointer shows up in the set, so the entry is the same object
    // and not a clone.
    mine->setValue(6);
    EXPECT_EQ(set.parameter(3)->typedValue<int>(), 6);
    // The same parameter twice stays twice.
    set.insert(mine);
    EXPECT_EQ(set.size(), 5u);
    EXPECT_EQ(set.parameter(3), set.parameter(4));
}

TEST_F(ParameterSetTest, EmptyEntriesAreRefused) {
    ParameterSet set = sample();
    EXPECT_THROW(set.insert(ParameterSet::Entry()), InternalException);
    EXPECT_THROW(set.insert(set.end(), ParameterSet::Entry()), InternalException);
    // The range is taken one entry at a time: x is cloned and appended, the null throws, and y is
    // never reached, so the size goes from 3 to 4.
    std::vector<ParameterSet::Entry> withHole{Parameter<int>::create(1, "x"), nullptr, Parameter<int>::create(2, "y")};
    EXPECT_THROW(set.insert(withHole.begin(), withHole.end()), InternalException);
    // The clone made before the empty entry stays.
    EXPECT_EQ(set.size(), 4u);
    EXPECT_EQ(set.parameter(3)->name(), "x");
    EXPECT_NE(set.parameter(3), withHole[0]);
}

TEST_F(ParameterSetTest, CopiesAreDeep) {
    ParameterSet s1 = sample();
    ParameterSet s2;
    // This entry must vanish on assignment: the size afterwards is 3, not 4.
    s2.insert(Parameter<int>::create(9, "old"));
    s2 = s1;
    ASSERT_EQ(s2.size(), 3u);
    for (uint64_t i = 0; i < 3; ++i) {
        EXPECT_NE(s1.parameter(i), s2.parameter(i));
        std::ostringstream a, b;
        a << *s1.parameter(i);
        b << *s2.parameter(i);
        EXPECT_EQ(a.str(), b.str());
    }
    EXPECT_TRUE(s2.parameter(1)->isInterval());
    std::dynamic_pointer_cast<Parameter<int>>(s2.parameter(0))->setValue(42);
    EXPECT_EQ(s1.parameter(0)->typedValue<int>(), 1);

    ParameterSet s3(s1);
    EXPECT_EQ(s3.size(), 3u);
    EXPECT_NE(s3.parameter(2), s1.parameter(2));
    EXPECT_EQ(s3.parameter(2)->typedValue<QorString>(), "text");

    // A set copied from one that merely borrows its parameters owns its clones.
    Parameter<int> member(3, "member");
    ParameterSet borrowed;
    // The parameter lives on the stack, so the entry carries a deleter that does nothing.
    borrowed.insert(ParameterSet::Entry(&member, NullDeleter()));
    ParameterSet owned(borrowed);
    EXPECT_NE(owned.parameter(0).get(), &member);
    EXPECT_EQ(owned.parameter(0)->typedValue<int>(), 3);
}

TEST_F(ParameterSetTest, SelfAssignmentReplacesEveryEntryByAnEqualClone) {
    ParameterSet set = sample();
    // A weak pointer does not keep the entry alive, so its expiry proves that the set let go of
    // the old object even when assigned to itself.
    std::weak_ptr<ParameterBase> formerFirst = set.parameter(0);
    const std::string before = text(set);
    ParameterSet& alias = set;
    set = alias;
    EXPECT_EQ(set.size(), 3u);
    EXPECT_TRUE(formerFirst.expired());
    EXPECT_EQ(text(set), before);
}

TEST_F(ParameterSetTest, CombineClonesBothInOrder) {
    ParameterSet a = sample();
    ParameterSet b;
    b.insert(Parameter<int>::create(7, "count", "again"));
    b.insert(Parameter<bool>::create(true, "flag"));
    ParameterSet c = combine(a, b);
    EXPECT_EQ(c.size(), 5u);
    // Both sets hold a "count". The lookup finds the one from a, and the one from b remains at
    // index 3, so combining drops no duplicates.
    EXPECT_EQ(c.getParameter("count")->description(), "how many");
    EXPECT_EQ(c.parameter(3)->description(), "again");
    EXPECT_EQ(c.parameter(4)->name(), "flag");
    for (uint64_t i = 0; i < 3; ++i) EXPECT_NE(c.parameter(i), a.parameter(i));
}

TEST_F(ParameterSetTest, ClearSwapAndPrint) {
    ParameterSet empty;
    EXPECT_EQ(text(empty), "");
    ParameterSet set = sample();
    // Each line is name, blank, description, blank, value. "amount" has no description, which
    // leaves two blanks in a row.
    EXPECT_EQ(text(set), "count how many 1\namount  0.5\nlabel shown text\n");
    set.swap(empty);
    EXPECT_EQ(set.size(), 0u);
    EXPECT_EQ(empty.size(), 3u);
    empty.swap(empty);
    EXPECT_EQ(empty.size(), 3u);
    empty.clear();
    EXPECT_EQ(empty.size(), 0u);
    EXPECT_EQ(empty.begin(), empty.end());
}
