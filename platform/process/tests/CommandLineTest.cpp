#include <gtest/gtest.h>

#include "platform/process/Process.h"

TEST(CommandLine, SplitsByTheWindowsRules) {
    struct Case { std::string line; std::vector<std::string> words; };
    const Case cases[] = {
        {"", {}},
        {"   ", {}},
        {"a b\tc", {"a", "b", "c"}},
        {"\"C:\\Program Files\\x.exe\" -a", {"C:\\Program Files\\x.exe", "-a"}},
        {"a\"b c\"d", {"ab cd"}},
        {"\"\"", {""}},
        {"a\\\\b", {"a\\\\b"}},            // backslashes not before a quote stay
        {"a\\\"b", {"a\"b"}},              // \" is a literal quote
        {"a\\\\\"b c\"", {"a\\b c"}},      // \\" is one backslash and a quote that groups
        {"\"a\"\"b\" c", {"a\"b", "c"}},   // "" inside quotes is a quote and ends quoting
        {"-specifier app-1.0 -nostartupscreen -sender wirrow-2.0",
         {"-specifier", "app-1.0", "-nostartupscreen", "-sender", "wirrow-2.0"}},
    };
    for (const auto& c : cases) EXPECT_EQ(platform::process::splitCommandLine(c.line), c.words) << c.line;
}
