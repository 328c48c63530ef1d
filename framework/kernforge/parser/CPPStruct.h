// The preprocessor state of one compile and its input-source stack.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "framework/kernforge/parser/InputSrcBase.h"
#include "framework/kernforge/parser/SourceLocation.h"
#include "framework/kernforge/parser/TokenStream.h"

namespace Qor::Kernforge {

class ParseHelper;

// One macro expansion replays at most this many tokens. An expansion starts where a name is
// expanded while no replayed tokens are being read (a name of the text itself, or of an "#if"
// line) and takes in every nested call, argument and rescanned body until its last replayed
// token has been read. Nested calls can grow its output exponentially; once its budget is
// spent, its replayed bodies and arguments end at their next read and further names stay
// unexpanded, so that every expansion is done with in bounded time. A call whose body replay
// alone would spend the rest of the budget is refused before it replays anything. The next
// expansion starts with a fresh budget, so text of any length preprocesses whole.
constexpr uint64_t kMaxExpandedTokens = uint64_t(1) << 20;

struct CPPStruct {
    // The sources being read; the last one is current. An EOFSrc lies at the bottom.
    std::vector<std::shared_ptr<InputSrcBase>> inputStack_;
    // The parse context diagnostics go to (set by the language scanners).
    ParseHelper* pParseContext_ = nullptr;
    // The last token read outside directives (10 after set-up).
    int32_t previousToken_ = 0;
    // 1 once a token reached the language scanner or a directive other than "#version" ran.
    int32_t statementSeen_ = 0;
    // Number of open conditional levels, index of the innermost one, and per level whether
    // it has had its "#else".
    int32_t ifDepth_ = 0;
    int32_t elseTracker_ = 0;
    std::array<int32_t, 64> elseSeen_{};
    // Set by the errors that fail the compile even when parsing succeeds.
    int32_t compileError_ = 0;
    // The input texts as the language scanners hand them over; only one is read.
    int32_t currentText_ = 0;
    int32_t textCount_ = 0;
    const char* const* texts_ = nullptr;
    const int32_t* textLengths_ = nullptr;
    int32_t firstTextNumber_ = 0;
    // Set with every token text handed to a language scanner.
    bool tokenHandedOut_ = false;
    // Text number and line of the source that delivered the last replayed token.
    TSourceLoc tokenLocation_;
    // Profile name and value stored by the set-up.
    std::string profile_;
    int32_t profileValue_ = 0;
    // 1 while the state is alive (the set-up refuses to make a second one).
    int32_t refCount_ = 0;
    // Tokens the current macro expansion has replayed so far (body and argument tokens); see
    // kMaxExpandedTokens.
    uint64_t expandedTokens_ = 0;
    // Sources on the stack that replay expansion tokens (InputSrcBase::replaysExpansion).
    int32_t replaySources_ = 0;

    // Called where a name is about to be expanded: with no replayed tokens being read this
    // begins a new expansion, with a fresh budget.
    void beginExpansion() noexcept {
        if (replaySources_ == 0) expandedTokens_ = 0;
    }
    // Counts one token of macro expansion; the one that spends the budget reports
    // "macro expansion too large".
    void countExpandedToken() {
        if (++expandedTokens_ == kMaxExpandedTokens) reportExpansionTooLarge();
    }
    void reportExpansionTooLarge();
    // Spends the rest of the budget at once, reporting as the token that spends it would.
    void spendExpansionBudget() {
        if (expandedTokens_ < kMaxExpandedTokens) {
            expandedTokens_ = kMaxExpandedTokens;
            reportExpansionTooLarge();
        }
    }
    bool expansionBudgetSpent() const noexcept { return expandedTokens_ >= kMaxExpandedTokens; }

    // Appends a source; it becomes the current one.
    void pushInputSource(std::shared_ptr<InputSrcBase> source);
    // The operations below need a source on the stack; on an empty stack they raise the
    // internal error "! inputStack_.empty()".
    void popInputSource();
    bool topIsEndOfFileSource() const;
    bool topIsEOFSrc() const { return topIsEndOfFileSource(); }
    // Forward to the current source. A source popped while one of these calls runs (a source
    // pops itself at its end) is released only when the outermost call returns, so it stays
    // alive until its own operation is done.
    int32_t scanToken(TokenValue& value);
    int32_t getChar();
    void ungetChar(int32_t ch);
    int32_t topTextNumber() const;
    int32_t topLine() const;

    // Calls into sources under way, and the sources popped meanwhile (internal to the stack).
    struct CallScope;
    int32_t activeCalls_ = 0;
    std::vector<std::shared_ptr<InputSrcBase>> popped_;

    // The TokenInputSrc that replayed the token scanToken returned last (it stays on the stack
    // until the next read), or null when another source delivered it.
    const TokenInputSrc* replayedBy_ = nullptr;
};

// The process-wide state. `preprocessorState` raises the internal error "cpp" when there is
// none.
CPPStruct& preprocessorState();
bool preprocessorStateExists() noexcept;

// Makes a new state current and resets it; "refCount == 0" when one still exists. Returns 1.
int createPreprocessorState();
// Frees the current state and every source still on its stack (nothing when there is none).
void deletePreprocessorState() noexcept;

// Per-compile set-up: frees a state left from before, makes a new one, replaces the atom table
// by a fresh one, stores the profile "generic" and 1 and starts the scanner. Returns 0 on
// success, 1 on failure.
int initializePreprocessor();
// After a compile: fresh atom table, state freed, macro scope released. Returns 0.
int finalizePreprocessor();

// Registers the directive atoms, pushes the EOFSrc at the bottom, sets the previous token to
// a line break and clears the statement-seen and end-input-after-metadata flags. Returns 1, or
// 0 when the directive atoms could not be registered.
int startScanner(CPPStruct& state);

// Pushes a string source (text number 0, line 1) over `text`, which the caller keeps alive and
// NUL-terminated for the whole compile. Returns 1.
int pushSourceString(const char* text);
// The same under the name the scanner feed uses.
inline int initScannerInput(const char* text) { return pushSourceString(text); }

}  // namespace Qor::Kernforge
