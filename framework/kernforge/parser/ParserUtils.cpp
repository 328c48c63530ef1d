#include "framework/kernforge/parser/ParserUtils.h"

#include "framework/kernforge/backend_utils/BackEndTypeUtils.h"
#include "framework/kernforge/parser/Directives.h"
#include "framework/kernforge/parser_image_kernel/engine/ScannerFailure.h"

namespace Qor::Kernforge {

std::string prependDefinitions(const std::string& source,
                               const std::map<std::string, std::string>& definitions) {
    std::string result;
    for (const auto& [name, text] : definitions) {
        result += "#define ";
        result += name;
        result += "  ";
        result += text;
        result += '\n';
    }
    result += "#line 0\n";
    result += source;
    return result;
}

int readScannerInput(char* buffer, int size) {
    const int n = readPreprocessedToken(buffer, size);
    if (n == 0) return 0;
    if (n < size) {
        buffer[n] = ' ';
        return n + 1;
    }
    // A scanner failure, as flex's own would be: the scanner entry reports it as the compile's
    // error, so the kernel is refused with a diagnostic rather than an exception out of the
    // front end.
    raiseScannerFailure("input buffer overflow, can't enlarge buffer because scanner uses REJECT");
}

PredefinedGlobal makePredefinedGlobal::operator()(const ParameterNameType& pair) const {
    PredefinedGlobal global;
    global.name = pair.name;
    global.type = BackEndTypeUtils::getTType(pair.type);
    global.link = nullptr;
    global.qualifier = qualifier;
    return global;
}

}  // namespace Qor::Kernforge
