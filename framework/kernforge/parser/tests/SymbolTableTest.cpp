/*
 * Checks the scoped symbol table on two layers: a single TSymbolTableLevel, which maps keys to
 * symbols, and the TSymbolTable that stacks such levels with the built-in one at the bottom.
 * Symbols enter through insert at the innermost level, where they also get their unique id, and
 * find searches from there outwards. Levels are held by shared pointers, so several tests compare
 * pointers to tell a shared level or symbol from a cloned one. FakeFunction stands in for real
 * functions, which are keyed by name and signature.
 */
#include <gtest/gtest.h>

#include "framework/kernforge/parser/SymbolTable.h"
#include "framework/kernforge/parser/tests/FakeFunction.h"

namespace Qor::Kernforge {
namespace {

using test::FakeFunction;

// Makes a float variable without a source location. Each call gives a distinct object, so two
// calls with one name produce a true duplicate.
std::shared_ptr<TVariable> var(const std::string& name) { return TVariable::create(name, TType(EbtFloat), 0); }

// A refused insert reports false and leaves the level as it was; find must still return the very
// object inserted first.
TEST(TSymbolTableLevel, DuplicatesAreRefusedAndTheFirstStays) {
    auto level = TSymbolTableLevel::create();
    const auto first = var("x");
    EXPECT_TRUE(level->insert(first));
    EXPECT_FALSE(level->insert(var("x")));
    EXPECT_EQ(level->find("x"), first);
    EXPECT_EQ(level->find("y"), nullptr);
}

// Functions are keyed by name, "(" and signature, here "f(f1;". Overloads can therefore coexist, a
// lookup of the bare "f" finds nothing, and hasFunctionName has to match on the part before the
// parenthesis.
TEST(TSymbolTableLevel, OverloadsAndFunctionNames) {
    auto level = TSymbolTableLevel::create();
    const auto f1 = std::make_shared<FakeFunction>("f", "f1;");
    const auto f2 = std::make_shared<FakeFunction>("f", "vf2;");
    const auto g = std::make_shared<FakeFunction>("g", "f1;");
    EXPECT_TRUE(level->insert(f1));
    EXPECT_TRUE(level->insert(f2));
    EXPECT_TRUE(level->insert(g));
    EXPECT_TRUE(level->hasFunctionName("f"));
    EXPECT_FALSE(level->hasFunctionName("h"));
    EXPECT_EQ(level->find("f"), nullptr);
    EXPECT_EQ(level->find("f(f1;"), f1);

    // One call reaches every overload of the name, while "g" keeps 0 although its signature equals
    // that of f1.
    level->relateToOperator("f", 56);
    EXPECT_EQ(f1->op(), 56);
    EXPECT_EQ(f2->op(), 56);
    EXPECT_EQ(g->op(), 0);
    level->relateToOperator("nothing", 99);  // no such function: no change
    EXPECT_EQ(g->op(), 0);
    level->insert(var("f"));  // a variable of that name is not related
}

TEST(TSymbolTableLevel, CloneHoldsNewSymbolsUnderTheSameKeys) {
    auto level = TSymbolTableLevel::create();
    level->insert(var("a"));
    level->insert(std::make_shared<FakeFunction>("f", "i1;"));
    const auto copy = level->clone();
    ASSERT_EQ(copy->size(), 2u);
    EXPECT_TRUE(copy->hasFunctionName("f"));
    const auto original = std::static_pointer_cast<TVariable>(level->find("a"));
    const auto cloned = std::static_pointer_cast<TVariable>(copy->find("a"));
    ASSERT_TRUE(cloned);
    EXPECT_NE(cloned, original);
    // A change made through the clone must not show in the original, which keeps the default
    // qualifier EvqLocal.
    cloned->getType().changeQualifier(EvqConst);
    EXPECT_EQ(original->getType().getQualifier(), EvqLocal);
    const auto symbols = copy->symbols();
    ASSERT_EQ(symbols.size(), 2u);
    EXPECT_EQ(symbols[0]->getName(), "a");  // key order
}

// One lookup of "x" in a table of three levels. The two flags are the values find must write, and
// they are defined even when nothing is found.
struct FindCase {
    const char* what;
    std::vector<int> levelsHoldingX;  // of a three-level table
    int expectedLevel;                // -1: not found
    bool builtIn;
    bool sameScope;
};

TEST(TSymbolTable, ScopedLookup) {
    const FindCase cases[] = {
        {"inner hides outer", {0, 2}, 2, false, true},
        {"built-in only", {0}, 0, true, false},
        {"middle only", {1}, 1, false, false},
        {"nowhere", {}, -1, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TSymbolTable table;
        // Levels that do not hold "x" keep a null pointer here.
        std::vector<std::shared_ptr<TSymbol>> byLevel(3);
        for (int l = 0; l < 3; ++l) {
            table.push();
            for (int h : c.levelsHoldingX)
                if (h == l) {
                    byLevel[l] = var("x");
                    EXPECT_TRUE(table.insert(byLevel[l]));
                }
        }
        // These starting values are the reverse of what the "nowhere" row expects, so that row
        // shows that find writes both flags even without a match.
        bool builtIn = false, sameScope = true;
        const auto found = table.find("x", &builtIn, &sameScope);
        EXPECT_EQ(found, c.expectedLevel < 0 ? nullptr : byLevel[c.expectedLevel]);
        EXPECT_EQ(builtIn, c.builtIn);
        EXPECT_EQ(sameScope, c.sameScope);
        EXPECT_EQ(table.find("x"), found);  // the flags are optional
    }
    // A failed search ends at level 0, and the flags describe that level: it is built-in, and in a
    // table of one level it is also the innermost. With three levels the same miss gives sameScope
    // = false.
    TSymbolTable one;
    one.push();
    bool builtIn = false, sameScope = false;
    EXPECT_EQ(one.find("nothing", &builtIn, &sameScope), nullptr);
    EXPECT_TRUE(builtIn);
    EXPECT_TRUE(sameScope);
}

TEST(TSymbolTable, InnermostAndBelowGlobalScopeSymbols) {
    TSymbolTable table;
    EXPECT_TRUE(table.innermostLevelSymbols().empty());
    EXPECT_TRUE(table.symbolsBelowGlobalScope().empty());
    // Levels 0 (built-in) and 1 (global) hold one symbol each, level 2 two, level 3 one.
    const char* names[][2] = {{"builtIn", nullptr}, {"global", nullptr}, {"b", "a"}, {"c", nullptr}};
    for (const auto& level : names) {
        table.push();
        for (const char* name : level)
            if (name != nullptr) {
                ASSERT_TRUE(table.insert(var(name)));
            }
    }
    auto namesOf = [](const std::vector<std::shared_ptr<TSymbol>>& symbols) {
        std::vector<std::string> out;
        for (const auto& s : symbols) out.push_back(s->getName());
        return out;
    };
    EXPECT_EQ(namesOf(table.innermostLevelSymbols()), std::vector<std::string>{"c"});
    // Outer levels come first, and within a level the order is by key, not by insertion: "b" went
    // in before "a" but comes out after it.
    EXPECT_EQ(namesOf(table.symbolsBelowGlobalScope()), (std::vector<std::string>{"a", "b", "c"}));
    // Removes levels 3 and 2, which makes the global level the innermost and leaves nothing below
    // it.
    table.pop();
    table.pop();
    EXPECT_EQ(namesOf(table.innermostLevelSymbols()), std::vector<std::string>{"global"});
    EXPECT_TRUE(table.symbolsBelowGlobalScope().empty());
}

// The counter advances before the insert is attempted. The refused duplicate therefore uses up id
// 2 and "b" gets 3: ids are unique but may have gaps.
TEST(TSymbolTable, IdsAdvanceEvenForRefusedSymbols) {
    TSymbolTable table;
    table.push();
    const auto a = var("a"), again = var("a"), b = var("b");
    EXPECT_TRUE(table.insert(a));
    EXPECT_FALSE(table.insert(again));
    EXPECT_TRUE(table.insert(b));
    EXPECT_EQ(a->getUniqueId(), 1);
    EXPECT_EQ(again->getUniqueId(), 2);
    EXPECT_EQ(b->getUniqueId(), 3);
    EXPECT_EQ(table.uniqueIdCounter(), 3);
}

TEST(TSymbolTable, CopiesShareOrCloneLevels) {
    TSymbolTable base;
    base.push();
    base.insert(var("builtin"));
    base.push();
    base.insert(var("local"));

    // Copy construction carries over the counter (2 after two inserts) but drops "local" together
    // with its level.
    const TSymbolTable copy(base);  // shares the built-in level only
    ASSERT_EQ(copy.levelCount(), 1u);
    EXPECT_EQ(copy.level(0), base.level(0));
    EXPECT_EQ(copy.uniqueIdCounter(), 2);

    TSymbolTable assigned;
    // Declaration and assignment have to stay separate statements: "TSymbolTable assigned = base;"
    // would call the copy constructor, which behaves differently.
    assigned = base;  // shares every level; the counter is separate
    ASSERT_EQ(assigned.levelCount(), 2u);
    EXPECT_EQ(assigned.level(1), base.level(1));
    EXPECT_EQ(assigned.uniqueIdCounter(), 0);

    // New levels and new symbols with equal names, and the counter continues from the same value.
    const TSymbolTable deep = base.deepCopy();
    ASSERT_EQ(deep.levelCount(), 2u);
    EXPECT_NE(deep.level(0), base.level(0));
    EXPECT_NE(deep.find("builtin"), base.find("builtin"));
    EXPECT_EQ(deep.find("builtin")->getName(), "builtin");
    EXPECT_EQ(deep.uniqueIdCounter(), 2);

    // A table without levels accepts all three calls: pop does nothing, insert refuses and find
    // returns null.
    TSymbolTable empty;
    empty.pop();  // nothing to drop
    EXPECT_FALSE(empty.insert(var("x")));
    EXPECT_EQ(empty.find("x"), nullptr);
}

TEST(TSymbolTable, FunctionNamesAcrossLevels) {
    TSymbolTable table;
    table.push();
    table.insert(std::make_shared<FakeFunction>("sin", "f1;"));
    table.push();
    table.insert(var("v"));
    // "sin" lives one level further out than the innermost, so the question is asked of all levels
    // and not just the current one.
    EXPECT_TRUE(table.isFunctionName("sin"));
    EXPECT_FALSE(table.isFunctionName("v"));
    // Of the values tried, 1 alone gives "parameter"; 0 and 2 share the other wording.
    EXPECT_STREQ(globalKindWord(1), "parameter");
    EXPECT_STREQ(globalKindWord(0), "global dependent variable");
    EXPECT_STREQ(globalKindWord(2), "global dependent variable");
}

}  // namespace
}  // namespace Qor::Kernforge
