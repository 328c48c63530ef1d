#include "framework/kernforge/parser/ParserLog.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iomanip>

namespace Qor::Kernforge {

namespace {

struct ParserLog {
    std::ofstream stream;
    bool enabled = false;

    ParserLog() {
        const char* path = std::getenv("KF_PARSER_LOG");
        if (path != nullptr && path[0] != '\0') {
            enabled = true;
            // A file that cannot be opened leaves the stream failed: lines are dropped quietly.
            stream.open(path, std::ios::out | std::ios::trunc);
        }
    }
};

// Made on first use, destroyed at process exit (a function-local static).
ParserLog& parserLog() {
    static ParserLog log;
    return log;
}

}  // namespace

bool isParserLogEnabled() { return parserLog().enabled; }

std::ostream& parserLogStream() { return parserLog().stream; }

void writeParserLogLine(const char* sourceFile, int line, const char* text) {
    ParserLog& log = parserLog();
    if (!log.enabled) return;
    log.stream << (sourceFile ? sourceFile : "") << ", " << std::setw(6) << line << "  " << std::string(10, ' ')
               << "  " << (text ? text : "") << '\n';
}

void wrapTextToLines(std::string text, int level, std::vector<std::string>& lines) {
    if (level < 0) level = 0;
    // Deep levels would leave no room: the indent is capped so every line keeps at least one
    // character of text and the loop always shortens the text.
    const std::string::size_type maxIndent = 58;
    const std::string indent(std::min<std::string::size_type>(2 * std::string::size_type(level), maxIndent), ' ');
    const std::string::size_type width = 60 - indent.size();
    while (!text.empty()) {
        if (text.size() < width) {
            lines.push_back(indent + text);
            return;
        }
        std::string::size_type cut = text.rfind(' ', width);
        // No blank, or only a leading one: a cut there would not shorten the text.
        if (cut == std::string::npos || cut == 0) cut = width;
        lines.push_back(indent + text.substr(0, cut));
        text.erase(0, cut);
    }
}

}  // namespace Qor::Kernforge
