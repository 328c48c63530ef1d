#include "framework/kernforge/parser/ParserUtils.h"

#include "framework/kernforge/backend_utils/BackEndTypeUtils.h"
#include "framework/kernforge/parser/Directives.h"
#include "outside/qor_core/Exceptions.h"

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
    QOR_THROW("input buffer overflow, can't enlarge buffer because scanner uses REJECT");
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
