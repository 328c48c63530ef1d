// Feeds arbitrary text to splitCommandLine. Besides never failing, the words it gives, quoted
// by the Windows rules (written out here, separately from the splitter) and joined with
// blanks, split back into the same words.
#include "platform/process/Process.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace {

// One word as a quoted argument: inside double quotes, every run of backslashes before a
// quote (or before the closing quote) is doubled, and a quote gets one more backslash.
std::string quoted(const std::string& word) {
    std::string out = "\"";
    size_t backslashes = 0;
    for (char c : word) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        if (c == '"') {
            out.append(2 * backslashes + 1, '\\');
            out += '"';
        } else {
            out.append(backslashes, '\\');
            out += c;
        }
        backslashes = 0;
    }
    out.append(2 * backslashes, '\\');
    out += '"';
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string line(reinterpret_cast<const char*>(data), size);
    const std::vector<std::string> words = platform::process::splitCommandLine(line);
    std::string joined;
    for (const std::string& word : words)
        joined += (joined.empty() ? "" : " ") + quoted(word);
    if (platform::process::splitCommandLine(joined) != words)
        __builtin_trap();
    return 0;
}
