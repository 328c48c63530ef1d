/*
 * Tests the parser log, which is steered by the KF_PARSER_LOG environment variable, and the text
 * wrapping declared beside it. Log cases run in a forked child, and the parent judges them by the
 * child's wait status and by the file left behind. The wrapping tests are plain calls that append
 * lines to a vector. Their common rule is that a line holds at most 60 characters, indent
 * included, and that no character of the text is lost.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <sys/wait.h>
#include <unistd.h>

#include "framework/kernforge/parser/ParserLog.h"
#include "platform/testsupport/TempDir.h"

namespace Qor::Kernforge::test {
namespace {

// The log decides once per process, so each case runs in a child process of its own.
int inChild(const char* logPath, void (*body)()) {
    const pid_t pid = fork();
    // The variable is set before the body runs because the first use of the log fixes the decision
    // for the whole process.
    if (pid == 0) {
        if (logPath)
            setenv("KF_PARSER_LOG", logPath, 1);
        else
            unsetenv("KF_PARSER_LOG");
        body();
        // _exit skips the test main's exit handlers (they would remove the test folder), so
        // the log is flushed here.
        parserLogStream().flush();
        _exit(0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return status;
}

TEST(ParserLog, WritesOneLinePerRule) {
    const std::string path = (suite::test::testFolder() / "parser.log").string();
    ASSERT_EQ(inChild(path.c_str(), [] {
                  if (!isParserLogEnabled()) _exit(3);
                  writeParserLogLine("ImageKernelMetadata.y", 12, "translation_unit");
                  writeParserLogLine("ImageKernel.y", 1234567, "x");
                  setenv("KF_PARSER_LOG", "", 1);  // later changes have no effect
                  if (!isParserLogEnabled()) _exit(4);
              }),
              0);
    // The line number is right-aligned in six columns after one blank, so 12 is preceded by five
    // blanks in total. The seven digits of 1234567 overflow that field and are written whole, not
    // cut.
    EXPECT_EQ(suite::test::readFile(path),
              "ImageKernelMetadata.y,     12" + std::string(14, ' ') + "translation_unit\n"
              "ImageKernel.y, 1234567" + std::string(14, ' ') + "x\n");
}

TEST(ParserLog, UnsetOrEmptyWritesNothing) {
    const std::string path = (suite::test::testFolder() / "never.log").string();
    // A null value removes the variable, while "" sets it to an empty string; both must leave the
    // log off, and writing a line must still return normally.
    for (const char* value : {static_cast<const char*>(nullptr), ""}) {
        EXPECT_EQ(inChild(value, [] {
                      if (isParserLogEnabled()) _exit(3);
                      writeParserLogLine("a.y", 1, "rule");
                  }),
                  0);
    }
    EXPECT_NE(access(path.c_str(), F_OK), 0);
}

// Enabled means that a path was given, not that the file could be opened. Writing must then return
// without ending the process, which the exit status of 0 shows.
TEST(ParserLog, UnopenableFileSwallowsLines) {
    EXPECT_EQ(inChild("/nonexistent-folder/x/parser.log", [] {
                  if (!isParserLogEnabled()) _exit(3);
                  writeParserLogLine("a.y", 1, "rule");
              }),
              0);
}

// Puts a blank at each index that leaves 5 when divided by 6, so words(12) is "wwwww wwwww ".
std::string words(std::size_t length) {
    std::string s;
    while (s.size() < length) s += (s.size() % 6 == 5) ? ' ' : 'w';
    return s;
}

TEST(TextWrapping, CutsAtTheLastBlankWithinTheWidth) {
    const std::string text = words(75);  // blanks at 5, 11, ..., 59, 65, 71
    std::vector<std::string> lines;
    wrapTextToLines(text, 0, lines);
    ASSERT_EQ(lines.size(), 2u);
    // Index 59 is the last blank within the first 60 characters. The cut falls before it, so the
    // blank opens the second line, which keeps the remaining 16 characters.
    EXPECT_EQ(lines[0], text.substr(0, 59));
    EXPECT_EQ(lines[1], text.substr(59));
    EXPECT_EQ(lines[1][0], ' ');
}

// Level 2 indents by four blanks and leaves 56 columns for text, so 120 characters split into 56,
// 56 and 8. Empty text adds no line at all, not an empty one.
TEST(TextWrapping, IndentsByLevel) {
    std::vector<std::string> lines;
    wrapTextToLines(std::string(120, 'x'), 2, lines);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "    " + std::string(56, 'x'));
    EXPECT_EQ(lines[1], "    " + std::string(56, 'x'));
    EXPECT_EQ(lines[2], "    " + std::string(8, 'x'));
    lines.clear();
    wrapTextToLines("", 0, lines);
    EXPECT_TRUE(lines.empty());
}

TEST(TextWrapping, EndsForEveryLevelAndTextAndLosesNothing) {
    // A leading blank before a word longer than the width, and levels without positive width
    // (the indent stops at 58 blanks so every line still carries text).
    for (int level : {0, 1, 29, 30, 31, 100, -3}) {
        // Two blanks per level, held between 0 and 58: level 29 gives 58, level 100 also gives 58,
        // and level -3 gives 0. At 58 a line still carries two characters of text.
        const std::size_t indent = std::min<std::size_t>(2 * std::size_t(std::max(level, 0)), 58);
        for (const std::string& text : {" " + std::string(100, 'y'), std::string(200, ' '), words(500)}) {
            std::vector<std::string> lines;
            wrapTextToLines(text, level, lines);
            std::string joined;
            for (const auto& l : lines) {
                EXPECT_LE(l.size(), 60u);
                // A line with nothing but its indent would mean that wrapping made no progress.
                ASSERT_GT(l.size(), indent);
                EXPECT_EQ(l.substr(0, indent), std::string(indent, ' '));
                joined += l.substr(indent);
            }
            EXPECT_EQ(joined, text) << level;
        }
    }
    // The only blank is at index 0, and cutting before it would produce an empty line. The word is
    // therefore split at the full width: one blank and 59 letters.
    std::vector<std::string> lines;
    wrapTextToLines(" " + std::string(100, 'y'), 0, lines);
    EXPECT_EQ(lines[0], " " + std::string(59, 'y'));
}

}  // namespace
}  // namespace Qor::Kernforge::test
