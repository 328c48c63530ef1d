/*
 * Checks the replacement of a target by a new copy at three levels: parsing and naming as plain
 * functions on text, ReplaceFile called within the test process, and the real program started with
 * arguments. The program exits with 0 even when it replaced nothing, so tests that run it judge by
 * the files it leaves, while direct calls can also check the outcome's replaced flag and notes.
 * The file tests set up target and source under testFolder(), then expect either the new content
 * with the source gone, or both files as they were.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

#include "platform/process/Process.h"
#include "platform/testsupport/TempDir.h"
#include "tools/replace/Replace.h"

namespace fs = std::filesystem;
using suite::test::readFile;
using suite::test::testFolder;
using suite::test::writeFile;

namespace {

// Runs the replace program; its exit code is always 0.
void runReplace(const std::vector<std::string>& arguments) {
    auto pid = platform::process::spawn(REPLACE_PROGRAM, arguments);
    // A failed ASSERT here returns from this helper but not from the calling test, whose later
    // checks still run.
    ASSERT_TRUE(pid);
    EXPECT_EQ(platform::process::waitForExit(*pid), 0);
}

// Adds the quotes as part of the argument itself, since the program parses them; a double quote
// within the path is not escaped.
std::string quoted(const fs::path& path) { return "\"" + path.string() + "\""; }

mode_t modeOf(const fs::path& path) {
    struct stat info {};
    ::stat(path.c_str(), &info);
    // The mask drops the file type and keeps the permission, set-id and sticky bits: a regular
    // file's 0100400 becomes 0400.
    return info.st_mode & 07777;
}

}  // namespace

TEST(ReplaceCommandLine, TargetAndSourceWithOrWithoutQuotes) {
    struct Case {
        std::string text, target, source;
    };
    // A quoted target ends at its closing quote, an unquoted one at the first blank. Words between
    // it and a quoted source are skipped, as is text after that source. An unquoted source after a
    // quoted target runs to the end of the line, so its two trailing blanks belong to the path.
    const std::vector<Case> cases{
        {"\"/p/Plugins/a.dll\" \"/d/rpl1A.tmp\"", "/p/Plugins/a.dll", "/d/rpl1A.tmp"},
        {"\"/p/My Files/a.dll\" \"/d/new file.tmp\"", "/p/My Files/a.dll", "/d/new file.tmp"},
        {"/p/a.dll \"/d/s.tmp\"", "/p/a.dll", "/d/s.tmp"},
        {"/p/a.dll ignored words \"/d/s.tmp\" more", "/p/a.dll", "/d/s.tmp"},
        {"\"/p/a b.dll\" /d/rest of line  ", "/p/a b.dll", "/d/rest of line  "},
        {"x\"/p/a b\" \"/d/s\"", "/p/a b", "/d/s"},
    };
    for (const auto& c : cases) {
        const auto paths = replace::ParseCommandLine(c.text);
        ASSERT_TRUE(paths) << c.text;
        EXPECT_EQ(paths->target, c.target) << c.text;
        EXPECT_EQ(paths->source, c.source) << c.text;
    }
    // Refused are lines without any quote, without a blank between the two paths, with an unclosed
    // source quote, or with an empty target or source.
    for (const std::string bad : {"", "/p/a.dll /d/s.tmp", "\"/p/a.dll\"", "\"/p/a.dll \"/d/s",
                                  "\"/p/a.dll\"\"/d/s\"", "/p/a.dll \"/d/s", "\"/p/a.dll\" \"/d/s",
                                  "\"\" \"/d/s\"", "\"/p/a.dll\" "})
        EXPECT_FALSE(replace::ParseCommandLine(bad)) << bad;
}

TEST(ReplaceCommandLine, TemporaryNameIsCutAtTheLastPoint) {
    EXPECT_EQ(replace::TemporaryName("/p/Plugins/a.dll"), "/p/Plugins/a.tmp");
    // The last point counts even in a folder's name, so this temporary name lies outside the
    // target's folder; with no point at all, .tmp is appended.
    EXPECT_EQ(replace::TemporaryName("/d/Data.old/file"), "/d/Data.tmp");
    EXPECT_EQ(replace::TemporaryName("/d/Data/file"), "/d/Data/file.tmp");
    EXPECT_EQ(replace::TemporaryName("/d/a.b.c"), "/d/a.b.tmp");
}

TEST(Replace, QuotedPathsAsTheInstallerRegistersThem) {
    const fs::path target = testFolder() / "My Plugins" / "a.dll";
    const fs::path source = testFolder() / "Data" / "rpl1A.tmp";
    writeFile(target, "old");
    writeFile(source, "new");
    // A path with a blank arrives split into two arguments; joining them restores it.
    runReplace({"\"" + (testFolder() / "My").string(), "Plugins/a.dll\"", quoted(source)});
    EXPECT_EQ(readFile(target), "new");
    EXPECT_FALSE(fs::exists(source));
    EXPECT_FALSE(fs::exists(testFolder() / "My Plugins" / "a.tmp"));
    EXPECT_EQ(fs::directory_iterator(testFolder() / "My Plugins")->path(), target);
}

TEST(Replace, PointInAFolderNameOnly) {
    const fs::path target = testFolder() / "Data.old" / "file";
    const fs::path source = testFolder() / "new";
    writeFile(target, "old");
    writeFile(source, "new");
    // The target goes unquoted, which needs a test folder path without blanks.
    runReplace({target.string(), quoted(source)});
    EXPECT_EQ(readFile(target), "new");
    EXPECT_FALSE(fs::exists(source));
    EXPECT_FALSE(fs::exists(testFolder() / "Data.tmp"));
}

TEST(Replace, ReadOnlyTargetAndSource) {
    const fs::path target = testFolder() / "a.dll";
    const fs::path source = testFolder() / "s.new";
    writeFile(target, "old");
    writeFile(source, "new");
    // The modes become 0440 and 0400: neither file has a write bit, yet the run must succeed
    // without a note.
    fs::permissions(target, fs::perms::owner_read | fs::perms::group_read);
    fs::permissions(source, fs::perms::owner_read);
    const auto outcome = replace::ReplaceFile({target.string(), source.string()});
    ASSERT_TRUE(outcome.replaced);
    EXPECT_TRUE(outcome.notes.empty());
    EXPECT_EQ(readFile(target), "new");
    EXPECT_FALSE(fs::exists(source));
    EXPECT_FALSE(fs::exists(testFolder() / "a.tmp"));
}

TEST(Replace, AFailingCopyLosesNeitherFile) {
    const fs::path target = testFolder() / "a.dll";
    writeFile(target, "old");
    fs::permissions(target, fs::perms::owner_read);
    // A folder cannot be copied as a file; a missing source cannot be copied at all.
    const fs::path folderSource = testFolder() / "s.new";
    fs::create_directory(folderSource);
    for (const fs::path& source : {folderSource, testFolder() / "missing"}) {
        const auto outcome = replace::ReplaceFile({target.string(), source.string()});
        EXPECT_FALSE(outcome.replaced) << source;
        // An ASSERT, because notes[0] is read next.
        ASSERT_EQ(outcome.notes.size(), 1u) << source;
        // Searching backwards from position 0 can match only at the start, so this tests a prefix
        // and leaves the rest of the cause open.
        EXPECT_EQ(outcome.notes[0].rfind(target.string() + " was not replaced: the new copy", 0), 0u) << outcome.notes[0];
        EXPECT_EQ(readFile(target), "old");
        EXPECT_FALSE(fs::exists(testFolder() / "a.tmp"));
    }
    EXPECT_TRUE(fs::is_directory(folderSource));
    // The failed runs left the target's mode as it was.
    EXPECT_EQ(modeOf(target), mode_t(0400));
}

// The old target then goes without taking the temporary name.
TEST(Replace, AFileUnderTheTemporaryNameIsNeitherReplacedNorDeleted) {
    const fs::path target = testFolder() / "a.dll";
    const fs::path source = testFolder() / "s.new";
    writeFile(target, "old");
    writeFile(source, "new");
    writeFile(testFolder() / "a.tmp", "someone's notes");
    EXPECT_TRUE(replace::ReplaceFile({target.string(), source.string()}).replaced);
    EXPECT_EQ(readFile(target), "new");
    EXPECT_FALSE(fs::exists(source));
    EXPECT_EQ(readFile(testFolder() / "a.tmp"), "someone's notes");
    // Two entries, a.dll and a.tmp, so no other working file was left behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(testFolder()), fs::directory_iterator()), 2);
}

TEST(Replace, AMissingTargetIsCreated) {
    const fs::path target = testFolder() / "a.dll";
    const fs::path source = testFolder() / "s.new";
    writeFile(source, "new");
    EXPECT_TRUE(replace::ReplaceFile({target.string(), source.string()}).replaced);
    EXPECT_EQ(readFile(target), "new");
    EXPECT_FALSE(fs::exists(source));
}

TEST(Replace, MalformedCommandLinesTouchNothing) {
    const fs::path target = testFolder() / "a.dll";
    const fs::path source = testFolder() / "s.new";
    writeFile(target, "old");
    writeFile(source, "new");
    runReplace({});
    runReplace({target.string(), source.string()});             // no double quote
    // Both paths arrive as one argument, with the closing and opening quotes touching.
    runReplace({quoted(target) + quoted(source)});               // no blank
    runReplace({quoted(target), "\"" + source.string()});        // source's quote not closed
    EXPECT_EQ(readFile(target), "old");
    EXPECT_EQ(readFile(source), "new");
    // Still just the target and the source: the refused runs created no file here either.
    EXPECT_EQ(std::distance(fs::directory_iterator(testFolder()), fs::directory_iterator()), 2);
}
