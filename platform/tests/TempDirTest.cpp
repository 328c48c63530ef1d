/*
 * Checks that a test starts inside its own folder and that a TempDir deletes its whole tree when
 * it goes out of scope.
 */
#include <gtest/gtest.h>

#include "platform/testsupport/TempDir.h"

using namespace suite::test;

TEST(TempDir, EachTestRunsInItsOwnFolder) {
    ASSERT_FALSE(testFolder().empty());
    EXPECT_EQ(std::filesystem::current_path(), testFolder());
    writeFile("a/b.txt", "hello");
    EXPECT_EQ(readFile(testFolder() / "a/b.txt"), "hello");
}

TEST(TempDir, FolderIsRemovedWithEverythingInIt) {
    // Declared outside the block so the path outlives the TempDir.
    std::filesystem::path kept;
    {
        TempDir dir("tempdir-test");
        kept = dir.path();
        writeFile(dir / "x/y/z", "1");
        EXPECT_TRUE(std::filesystem::exists(kept / "x/y/z"));
    }
    EXPECT_FALSE(std::filesystem::exists(kept));
    EXPECT_THROW(readFile(kept / "x/y/z"), std::runtime_error);
}
