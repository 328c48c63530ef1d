#include "platform/process/Process.h"

namespace platform::process {

// The rules the suite's Windows programs parse their command lines with:
// - words are separated by blanks and tabs outside double quotes;
// - 2n backslashes before a double quote give n backslashes and the quote toggles quoting;
//   2n+1 backslashes give n backslashes and a literal quote;
// - backslashes not followed by a quote are literal;
// - inside quotes, two double quotes in a row give one literal quote and the quoting goes on.
std::vector<std::string> splitCommandLine(const std::string& line) {
    std::vector<std::string> words;
    std::string word;
    bool inWord = false, quoted = false;
    size_t i = 0;
    while (i < line.size()) {
        char c = line[i];
        if (!quoted && (c == ' ' || c == '\t')) {
            if (inWord) {
                words.push_back(word);
                word.clear();
                inWord = false;
            }
            ++i;
            continue;
        }
        inWord = true;
        if (c == '\\') {
            size_t n = 0;
            while (i < line.size() && line[i] == '\\') { ++n; ++i; }
            if (i < line.size() && line[i] == '"') {
                word.append(n / 2, '\\');
                if (n % 2 == 1) {
                    word.push_back('"');
                    ++i;
                }
            } else {
                word.append(n, '\\');
            }
            continue;
        }
        if (c == '"') {
            if (quoted && i + 1 < line.size() && line[i + 1] == '"') {
                word.push_back('"');
                i += 2;
                continue;
            }
            quoted = !quoted;
            ++i;
            continue;
        }
        word.push_back(c);
        ++i;
    }
    if (inWord) words.push_back(word);
    return words;
}

}  // namespace platform::process
