#include "framework/kernforge/parser_image_kernel/engine/ScannerEntry.h"

#include <cstring>

#include "framework/kernforge/parser/CPPStruct.h"
#include "framework/kernforge/parser/ParseHelper.h"
#include "framework/kernforge/parser/SourceLocation.h"
#include "framework/kernforge/parser_image_kernel/engine/ScannerFailure.h"

namespace Qor::Kernforge {

int runScannerEntry(const char* const* strings, const int32_t* lengths, int32_t count,
                    int32_t firstStringNumber, ParseHelper& context,
                    const ScannerEntryHooks& hooks) {
    CPPStruct& cpp = preprocessorState();
    cpp.pParseContext_ = &context;
    if (count <= 0) return 1;

    // Null strings are refused before anything is pushed, so the preprocessor never holds a
    // source over a null text.
    bool nullString = strings == nullptr;
    for (int32_t i = 0; !nullString && i < count; ++i) nullString = strings[i] == nullptr;
    if (nullString) {
        context.error(TSourceLoc{firstStringNumber, 0}, "Null shader source string", "", "%s", "");
        context.markRecovered();
        return 1;
    }
    initScannerInput(strings[0]);

    int32_t firstLength = 0;
    if (lengths == nullptr) {
        firstLength = int32_t(std::strlen(strings[0]));
        lengths = &firstLength;
    }

    hooks.restartScanner();

    context.afterEndOfInput = false;
    cpp.texts_ = strings;
    cpp.textCount_ = count;
    cpp.textLengths_ = lengths;
    cpp.currentText_ = 0;
    cpp.firstTextNumber_ = firstStringNumber;
    cpp.tokenHandedOut_ = false;

    currentLocation = TSourceLoc{firstStringNumber, 1};

    int result = 0;
    if (lengths[0] >= 0) {
        try {
            hooks.runParser(context);
        } catch (const ScannerFailure& failure) {
            // The scanner's state is not to be trusted after an internal failure: its buffer
            // goes, the next compile starts with a fresh one.
            hooks.releaseScanner();
            context.error(currentLocation, failure.what(), "", "%s", "");
            context.markRecovered();
        }
        result = (cpp.compileError_ == 1 || context.errorRecovery || context.errorCount > 0) ? 1 : 0;
    }
    // The lengths may be the local above; nothing reads them after the parse.
    if (cpp.textLengths_ == &firstLength) cpp.textLengths_ = nullptr;
    return result;
}

}  // namespace Qor::Kernforge
