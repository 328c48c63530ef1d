#include "platform/fileidentity/FileIdentity.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cstdio>
#include <string>

#include "platform/testsupport/TempDir.h"

using namespace platform::fileidentity;
using namespace suite::test;

namespace {

struct stat statOf(const char* path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path, &st), 0) << path;
    return st;
}

}  // namespace

// The text read back names the same file with every part; a change of content, owner or name
// (which moves the change time) no longer does for the parts that show it.
TEST(FileIdentity, TextReadBackNamesTheFileUntilItChanges) {
    writeFile("a", "one");
    const struct stat before = statOf("a");
    const Identity id = identityFromText(identityText(before));
    EXPECT_TRUE(id.known && id.hasSize && id.hasModified && id.hasChanged && id.hasOwner);
    EXPECT_TRUE(same(id, before, kWhole));

    // Rewritten in place with the same size and its modification time set back, as `cp -p` or
    // a restore does: only the change time tells.
    writeFile("a", "two");
    struct timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, "a", times, 0), 0);
    const struct stat after = statOf("a");
    EXPECT_TRUE(same(id, after, kSize | kModified | kOwner));
    EXPECT_FALSE(same(id, after, kWhole));
    EXPECT_FALSE(same(id, after, kChanged));
}

// A file made in the place of a deleted one may get its inode back; its change time (which no
// user can set) tells it from the file the record was made of.
TEST(FileIdentity, AFileOnAFreedInodeIsNotTheRecordedOne) {
    writeFile("old", "content");
    const struct stat old = statOf("old");
    const Identity id = identityFromText(identityText(old));
    ASSERT_EQ(std::remove("old"), 0);
    // Try a few times: the file system need not hand the same inode out at once.
    for (int i = 0; i < 64; ++i) {
        const std::string name = "new" + std::to_string(i);
        writeFile(name, "content");
        const struct stat st = statOf(name.c_str());
        struct timespec times[2] = {old.st_atim, old.st_mtim};
        ASSERT_EQ(::utimensat(AT_FDCWD, name.c_str(), times, 0), 0);
        const struct stat now = statOf(name.c_str());
        EXPECT_FALSE(same(id, now, kWhole)) << "inode " << st.st_ino;
    }
}

// Parts a text does not hold (cut off, "-", not a number) are not known, and a comparison that
// asks for them fails; a folder's size and times are neither written nor compared.
TEST(FileIdentity, MissingPartsAreUnknownAndFoldersAreComparedByNumberAndOwner) {
    struct Row {
        const char* text;
        bool known, size, modified, changed, owner;
    } rows[] = {
        {"5:7\t10\t1.2\t3.4\t0:0", true, true, true, true, true},
        {"5:7\t10\t1.2\t-\t0:0", true, true, true, false, true},
        {"5:7\tx\t1.2\t3.4\t0:0", true, false, true, true, true},
        {"5:7\t10\t1.2000000000\t3.4\t0:0", true, true, false, true, true},
        {"5:7\t10\t1.2", false, false, false, false, false},
        {"57\t10\t1.2\t3.4\t0", false, true, true, true, false},
    };
    for (const Row& r : rows) {
        const Identity id = identityFromText(r.text);
        EXPECT_EQ(id.known, r.known) << r.text;
        EXPECT_EQ(id.hasSize, r.size) << r.text;
        EXPECT_EQ(id.hasModified, r.modified) << r.text;
        EXPECT_EQ(id.hasChanged, r.changed) << r.text;
        EXPECT_EQ(id.hasOwner, r.owner) << r.text;
    }

    ASSERT_EQ(::mkdir("d", 0700), 0);
    const Identity folder = identityFromText(identityText(statOf("d")));
    EXPECT_TRUE(folder.folder);
    writeFile("d/inside", "x");  // changes the folder's size and times
    EXPECT_TRUE(same(folder, statOf("d"), kWhole));
}
