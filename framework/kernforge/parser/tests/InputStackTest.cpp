/*
 * Exercises the stack of input sources, the single preprocessor state and the macro scope from
 * inside, below the level of whole texts. A PreprocessorSession sets up the global state, and the
 * tests then reach it through preprocessorState(), macroScope() and atomTable(). Broken
 * preconditions are expected to raise an InternalException whose text is the failed condition,
 * which the tests compare word for word. Rewording such a condition therefore means changing the
 * expected string here too.
 */
#include <gtest/gtest.h>

#include <functional>

#include "framework/kernforge/parser/AtomTable.h"
#include "framework/kernforge/parser/CPPScope.h"
#include "framework/kernforge/parser/CPPStruct.h"
#include "framework/kernforge/parser/Macros.h"
#include "framework/kernforge/parser/TokenStream.h"
#include "framework/kernforge/parser/tests/PreprocessorHarness.h"
#include "outside/qor_core/Exceptions.h"

namespace Qor::Kernforge {
namespace {

using test::PreprocessorSession;

// Turns the outcome of f into a string, so that a missing exception shows up as a readable
// mismatch. Exceptions of other types pass through to googletest.
std::string internalErrorText(const std::function<void()>& f) {
    try {
        f();
    } catch (const Qor::InternalException& e) {
        return e.text();
    }
    return "<no exception>";
}

// A source that pops itself while it scans and notes whether it was still alive afterwards.
class SelfPoppingSource final : public InputSrcBase {
public:
    // The flags are references to the test's locals because they must outlive the source, which is
    // gone when the test reads them.
    SelfPoppingSource(bool& destroyed, bool& aliveAfterPop)
        : InputSrcBase(0, 0), destroyed_(destroyed), aliveAfterPop_(aliveAfterPop) {}
    ~SelfPoppingSource() override { destroyed_ = true; }
    int32_t scanToken(TokenValue&) override {
        preprocessorState().popInputSource();
        // Just the destructor sets destroyed_, so true here means that someone besides the stack
        // still owns the source during its scan.
        aliveAfterPop_ = !destroyed_;
        return 'k';
    }
    int32_t getChar() override { return -1; }
    void ungetChar(int32_t) override {}

private:
    bool& destroyed_;
    bool& aliveAfterPop_;
};

TEST(InputStack, ASourceThatPopsItselfLivesUntilItsScanReturns) {
    PreprocessorSession session("");
    CPPStruct& state = preprocessorState();
    const std::size_t below = state.inputStack_.size();
    bool destroyed = false, aliveAfterPop = false;
    // The test keeps no pointer of its own; otherwise the destructor would not run when the scan
    // returns.
    state.pushInputSource(std::make_shared<SelfPoppingSource>(destroyed, aliveAfterPop));
    TokenValue v;
    EXPECT_EQ(state.scanToken(v), 'k');
    EXPECT_TRUE(aliveAfterPop);
    EXPECT_TRUE(destroyed);
    EXPECT_EQ(state.inputStack_.size(), below);
}

TEST(InputStack, TopIsEndOfFileSource) {
    PreprocessorSession session("x");
    CPPStruct& state = preprocessorState();
    EXPECT_FALSE(state.topIsEndOfFileSource());
    pushEndOfFileSource();
    EXPECT_TRUE(state.topIsEOFSrc());
    EXPECT_EQ(state.topTextNumber(), 0);
    EXPECT_EQ(state.topLine(), 0);
}

TEST(InputStack, EmptyStackIsAnInternalError) {
    PreprocessorSession session("x");
    CPPStruct& state = preprocessorState();
    // Set-up leaves one source on the stack and the session adds its text, so two pops empty it.
    state.popInputSource();
    state.popInputSource();
    TokenValue v;
    const std::string expected = "! inputStack_.empty()";
    EXPECT_EQ(internalErrorText([&] { state.popInputSource(); }), expected);
    EXPECT_EQ(internalErrorText([&] { state.topIsEndOfFileSource(); }), expected);
    EXPECT_EQ(internalErrorText([&] { state.scanToken(v); }), expected);
    EXPECT_EQ(internalErrorText([&] { state.getChar(); }), expected);
    EXPECT_EQ(internalErrorText([&] { state.ungetChar('a'); }), expected);
    EXPECT_EQ(internalErrorText([&] { state.topTextNumber(); }), expected);
    EXPECT_EQ(internalErrorText([&] { state.topLine(); }), expected);
}

TEST(PreprocessorState, OneStateAtATime) {
    PreprocessorSession session("");
    EXPECT_EQ(internalErrorText([] { createPreprocessorState(); }), "refCount == 0");
    // A new set-up replaces the state left from before, with a fresh atom table.
    atomTable().addAtom("leftover");
    EXPECT_EQ(initializePreprocessor(), 0);
    // Fetched after initializePreprocessor(), since a reference taken earlier would point to the
    // replaced state.
    CPPStruct& state = preprocessorState();
    EXPECT_EQ(state.inputStack_.size(), 1u);
    EXPECT_EQ(state.previousToken_, Token::LineBreak);
    EXPECT_EQ(state.profile_, "generic");
    EXPECT_EQ(state.profileValue_, 1);
    // The 22 stands for the atom numbers taken before this one, so it must follow when the set-up
    // adds a name.
    EXPECT_EQ(atomTable().addAtom("leftover"), AtomTable::kFirstFreeAtom + 22);
    EXPECT_NE(macroScope(), nullptr);
}

TEST(PreprocessorState, FinalizeReleasesEverything) {
    {
        // The inner block matters: the end of the session is what releases the state and the macro
        // scope. The atom table stays, with its 291 atoms.
        PreprocessorSession session("");
    }
    EXPECT_FALSE(preprocessorStateExists());
    EXPECT_EQ(macroScope(), nullptr);
    EXPECT_TRUE(atomTableExists());
    EXPECT_EQ(atomTable().size(), 291u);
}

TEST(MacroScope, SymbolsAreKeptPerAtomAndNeverReplaced) {
    PreprocessorSession session("");
    CPPScope scope;
    auto a = addSymbolToScope(0, &scope, 400);
    auto b = addSymbolToScope(3, &scope, 401);
    EXPECT_EQ(scope.find(400), a);
    EXPECT_EQ(scope.find(401), b);
    EXPECT_EQ(b->location, 3);
    EXPECT_EQ(scope.find(402), nullptr);
    EXPECT_TRUE(a->mac.parameters.empty());
    EXPECT_EQ(a->mac.body, nullptr);
    EXPECT_EQ(a->mac.flags(), 0u);
    EXPECT_EQ(internalErrorText([&] { addSymbolToScope(0, &scope, 400); }), "i == symbols_.end()");
    // The refused second symbol must leave the first one in place.
    EXPECT_EQ(scope.find(400), a);
    EXPECT_EQ(internalErrorText([] { addSymbolToScope(0, nullptr, 400); }), "fScope");
}

TEST(MacroScope, UndefKeepsTheSymbolWithItsFlag) {
    PreprocessorSession session("#define M 1\n#undef M\n");
    session.readAll();
    auto symbol = findMacro(atomTable().addAtom("M"));
    ASSERT_NE(symbol, nullptr);
    EXPECT_EQ(symbol->mac.flags(), 2u);
    // "#undef" marks the symbol with flag 2 and leaves it in the scope. The size of 1 also shows
    // that built-in names such as __LINE__ are not kept there.
    EXPECT_EQ(macroScope()->size(), 1u);
}

TEST(MacroScope, BusyWhileTheBodyIsReplayed) {
    PreprocessorSession session("M");
    CPPStruct& state = preprocessorState();
    const int32_t m = atomTable().addAtom("M");
    auto symbol = addSymbolToScope(0, macroScope(), m);
    symbol->mac.body = NewTokenStream("M");
    TokenValue v;
    v.atom = m;
    RecordToken(*symbol->mac.body, Token::Identifier, v);
    // A result of 1 means that the body is now on the stack and flag 1 marks M as busy. The M read
    // from the body then gets 0 and stays a plain name, which is what stops endless
    // self-expansion. The flag falls when the next scan finds the body at its end.
    EXPECT_EQ(expandMacro(m, v, 0), 1);
    EXPECT_EQ(symbol->mac.flags(), 1u);
    EXPECT_EQ(state.scanToken(v), Token::Identifier);
    EXPECT_EQ(expandMacro(v.atom, v, 0), 0);
    EXPECT_EQ(state.scanToken(v), Token::Identifier);  // the text's M, after the body ended
    EXPECT_EQ(symbol->mac.flags(), 0u);
}

TEST(MacroSource, DeliversNoCharacters) {
    PreprocessorSession session("");
    auto symbol = makeSymbol(0, 300);
    // Used without being pushed: a macro source replays tokens, so both character calls must fail
    // at once.
    MacroInputSrc source(0, 1, symbol);
    EXPECT_EQ(internalErrorText([&] { source.getChar(); }), "false");
    EXPECT_EQ(internalErrorText([&] { source.ungetChar('a'); }), "false");
}

}  // namespace
}  // namespace Qor::Kernforge
