/*
 * Runs the stack of input sources the preprocessor reads from and manages the one global state
 * that owns it. Reads go to the top source, which may change the stack while it runs; CallScope
 * keeps popped sources alive until the outermost call is over. Set-up deletes an earlier state,
 * makes a new one, renews the atom table and then starts the scanner, which needs both.
 */
#include "framework/kernforge/parser/CPPStruct.h"

#include <new>

#include "framework/kernforge/parser/AtomTable.h"
#include "framework/kernforge/parser/Directives.h"
#include "framework/kernforge/parser/PreprocessorReport.h"
#include "outside/qor_core/Exceptions.h"
#include "outside/qor_core/Memory.h"

namespace Qor::Kernforge {

namespace {
CPPStruct* gState = nullptr;

#define KF_REQUIRE_SOURCE() QOR_CHECK(!inputStack_.empty(), "! inputStack_.empty()")
}  // namespace

// Keeps popped sources alive for the duration of a call into a source.
struct CPPStruct::CallScope {
    explicit CallScope(CPPStruct& state) noexcept : state_(state) { ++state_.activeCalls_; }
    ~CallScope() {
        // Calls can nest, so the parked sources go only when the count falls from 1 to 0.
        if (--state_.activeCalls_ == 0 && !state_.popped_.empty()) state_.popped_.clear();
    }
    CallScope(const CallScope&) = delete;
    CallScope& operator=(const CallScope&) = delete;

private:
    CPPStruct& state_;
};

void CPPStruct::pushInputSource(std::shared_ptr<InputSrcBase> source) {
    // Push and pop must adjust this count alike: beginExpansion grants a fresh budget only while
    // it is 0.
    if (source && source->replaysExpansion()) ++replaySources_;
    inputStack_.push_back(std::move(source));
}

void CPPStruct::popInputSource() {
    KF_REQUIRE_SOURCE();
    std::shared_ptr<InputSrcBase>& top = inputStack_.back();
    if (top && top->replaysExpansion()) --replaySources_;
    // Moving the pointer out leaves pop_back an empty slot to destroy, while the source whose
    // method may still be running lives on in popped_.
    if (activeCalls_ > 0) popped_.push_back(std::move(top));
    inputStack_.pop_back();
}

bool CPPStruct::topIsEndOfFileSource() const {
    KF_REQUIRE_SOURCE();
    return dynamic_cast<const EOFSrc*>(inputStack_.back().get()) != nullptr;
}

int32_t CPPStruct::scanToken(TokenValue& value) {
    CallScope scope(*this);
    // kReadFromNewTop asks for the read to be repeated on whatever source is on top by then, so
    // the top is fetched anew in each round.
    for (;;) {
        KF_REQUIRE_SOURCE();
        InputSrcBase* source = inputStack_.back().get();
        const int32_t token = source->scanToken(value);
        if (token != kReadFromNewTop) {
            // Only the source that set it can vouch for where the token came from.
            if (replayedBy_ != source) replayedBy_ = nullptr;
            return token;
        }
    }
}

int32_t CPPStruct::getChar() {
    KF_REQUIRE_SOURCE();
    CallScope scope(*this);
    return inputStack_.back()->getChar();
}

void CPPStruct::ungetChar(int32_t ch) {
    KF_REQUIRE_SOURCE();
    CallScope scope(*this);
    inputStack_.back()->ungetChar(ch);
}

int32_t CPPStruct::topTextNumber() const {
    KF_REQUIRE_SOURCE();
    return inputStack_.back()->textNumber();
}

int32_t CPPStruct::topLine() const {
    KF_REQUIRE_SOURCE();
    return inputStack_.back()->line();
}

void CPPStruct::reportExpansionTooLarge() { reportMessage("macro expansion too large"); }

CPPStruct& preprocessorState() {
    QOR_CHECK(gState != nullptr, "cpp");
    return *gState;
}

bool preprocessorStateExists() noexcept { return gState != nullptr; }

int createPreprocessorState() {
    QOR_CHECK(gState == nullptr, "refCount == 0");
    try {
        gState = QOR_NEW CPPStruct();
    } catch (const std::bad_alloc&) {
        return 0;
    }
    gState->refCount_ = 1;
    return 1;
}

void deletePreprocessorState() noexcept {
    CPPStruct* state = gState;
    // Cleared before the sources are destroyed, so that anything running during their release
    // finds no current state.
    gState = nullptr;
    if (state == nullptr) return;
    // Bottom first, as the stack was built.
    for (auto& source : state->inputStack_) source.reset();
    state->popped_.clear();
    Qor::deleteTagged(state);
}

int startScanner(CPPStruct& state) {
    if (registerDirectiveAtoms() != 1) return 0;
    // Later sources are pushed above this one, so it becomes current again once they are popped.
    state.pushInputSource(Qor::makeShared<EOFSrc>(0, 0));
    state.previousToken_ = Token::LineBreak;
    state.statementSeen_ = 0;
    setEndInputAfterMetadata(false);
    return 1;
}

int initializePreprocessor() {
    try {
        deletePreprocessorState();
        if (createPreprocessorState() != 1) return 1;
        resetAtomTable();
        CPPStruct& state = preprocessorState();
        state.profile_ = "generic";
        state.profileValue_ = 1;
        // The two conventions are opposite: startScanner answers 1 on success, this function 0.
        return startScanner(state) == 1 ? 0 : 1;
    } catch (const std::bad_alloc&) {
        return 1;
    }
}

int finalizePreprocessor() {
    resetAtomTable();
    deletePreprocessorState();
    releaseMacroScope();
    return 0;
}

}  // namespace Qor::Kernforge
