// Small files written whole or not at all (beside their name, synced, renamed into place), and
// read only when they are regular files.
#include "reelgate/v3dsdk/io/WholeFile.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <grp.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "platform/testsupport/InChild.h"
#include "platform/testsupport/TempDir.h"
#include "reelgate/v3dsdk/io/tests/SmallDisk.h"

namespace fs = std::filesystem;

namespace {

std::set<std::string> Names(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.insert(e.path().filename().string());
    return names;
}

bool Write(const fs::path& path, const std::string& text, int padding = -1) {
    return V3DSDK::WriteFileWhole(path.string(), text.data(), text.size(), padding);
}

}  // namespace

// A new file, a file replaced (its permission bits kept), a file reached through a link (the
// link kept): written whole, nothing else left. A FIFO, a folder or a missing folder at the
// name: false at once, and what stood there stays.
TEST(WholeFile, WritesWholeAndRefusesWhatIsNoRegularFile) {
    const fs::path folder = suite::test::testFolder() / "whole";
    fs::create_directories(folder);
    ASSERT_TRUE(Write(folder / "new", "new text"));
    EXPECT_EQ(suite::test::readFile(folder / "new"), "new text");

    suite::test::writeFile(folder / "kept", "earlier");
    ASSERT_EQ(chmod((folder / "kept").c_str(), 0640), 0);
    ASSERT_TRUE(Write(folder / "kept", "later, and longer than before"));
    EXPECT_EQ(suite::test::readFile(folder / "kept"), "later, and longer than before");
    EXPECT_EQ(fs::status(folder / "kept").permissions(), fs::perms(0640));

    fs::create_symlink("kept", folder / "link");
    ASSERT_TRUE(Write(folder / "link", "through the link"));
    EXPECT_TRUE(fs::is_symlink(folder / "link"));
    EXPECT_EQ(suite::test::readFile(folder / "kept"), "through the link");

    ASSERT_EQ(mkfifo((folder / "fifo").c_str(), 0600), 0);
    fs::create_directories(folder / "dir");
    const std::string answer = suite::test::inChild([&] {
        std::string wrong;
        for (const char* name : {"fifo", "dir", "none/file"})
            if (Write(folder / name, "x")) wrong += std::string(name) + " written; ";
        if (V3DSDK::OpenRegularFileForReading((folder / "fifo").string()) >= 0) wrong += "fifo opened; ";
        if (V3DSDK::OpenRegularFileForReading((folder / "dir").string()) >= 0) wrong += "folder opened; ";
        const int fd = V3DSDK::OpenRegularFileForReading((folder / "link").string());
        char text[5] = {};
        if (fd < 0 || read(fd, text, 4) != 4 || std::string(text) != "thro") wrong += "link not read; ";
        return wrong;
    }, {10});
    EXPECT_EQ(answer, "");
    EXPECT_TRUE(fs::is_fifo(folder / "fifo"));
    EXPECT_EQ(Names(folder), (std::set<std::string>{"dir", "fifo", "kept", "link", "new"}));
}

// On a full disk (a tmpfs of 64 KiB), a file that does not fit is not written and the earlier
// one stays as it was, with no file left beside it; a process killed at any byte of the write
// (RLIMIT_FSIZE ends it there) leaves the earlier file or the new one, each whole.
TEST(WholeFile, AFullDiskOrAKillKeepsTheEarlierFile) {
    const fs::path disk = suite::test::testFolder() / "disk";
    fs::create_directories(disk);
    const std::string earlier = "the earlier content", later(20000, 'n');
    const std::string answer = suite::test::inChild([&] {
        if (std::string why = reelgate_test::MountSmallDisk(disk, "64k"); !why.empty()) return why;
        if (!Write(disk / "f", earlier)) return std::string("the earlier file was not written");
        reelgate_test::FillDisk(disk);
        std::string wrong;
        if (Write(disk / "f", later)) wrong += "written on a full disk; ";
        if (suite::test::readFile(disk / "f") != earlier) wrong += "the earlier file changed; ";
        if (Names(disk) != std::set<std::string>{"f", "filler"}) wrong += "a file was left beside it; ";
        fs::remove(disk / "filler");
        if (!Write(disk / "f", later) || suite::test::readFile(disk / "f") != later) wrong += "not written with room; ";
        return wrong;
    });
    EXPECT_EQ(answer, "");

    const fs::path file = disk / "k";
    int kept = 0, replaced = 0;
    // Every so many bytes, and the whole file (not killed).
    for (size_t limit = 0, step = 1999; limit <= later.size(); limit = limit == later.size() ? limit + 1 : std::min(limit + step, later.size())) {
        suite::test::writeFile(file, earlier);
        suite::test::inChild([&] {
            const rlimit none{0, 0}, most{limit, limit};
            setrlimit(RLIMIT_CORE, &none);
            setrlimit(RLIMIT_FSIZE, &most);
            return std::string(Write(file, later) ? "" : "not written");
        });
        const std::string left = suite::test::readFile(file);
        EXPECT_TRUE(left == earlier || left == later) << "killed at byte " << limit << ": " << left.size() << " bytes";
        kept += left == earlier;
        replaced += left == later;
    }
    EXPECT_GT(kept, 0);
    EXPECT_GT(replaced, 0);
}

// Saves killed while they write (RLIMIT_FSIZE ends each at some byte) leave their hidden files;
// the next save of that file removes them, the next killed one's too. What it leaves alone: the hidden file of a save that
// lives (another process holds it locked, as every save holds its own while it writes), another
// user's, one of another file's saves, and names no save gives.
TEST(WholeFile, TheNextSaveRemovesWhatKilledSavesLeft) {
    const fs::path folder = suite::test::testFolder() / "saves";
    fs::create_directories(folder);
    const fs::path file = folder / "clip.RMD";
    ASSERT_TRUE(Write(file, "the earlier sidecar"));
    const std::string later(30000, 's');
    for (const size_t limit : {size_t(0), size_t(4096), size_t(20000)}) {
        suite::test::inChild([&] {
            const rlimit none{0, 0}, most{limit, limit};
            setrlimit(RLIMIT_CORE, &none);
            setrlimit(RLIMIT_FSIZE, &most);
            return std::string(Write(file, later) ? "" : "not written");
        });
    }
    auto hidden = [&] {
        std::set<std::string> names = Names(folder);
        names.erase("clip.RMD");
        return names;
    };
    // Each save removed what the one killed before it left; the last one's file stays.
    const std::set<std::string> left = hidden();
    ASSERT_EQ(left.size(), 1u);

    const std::string live = ".clip.RMD.saving-77", others = ".clip.RMD.saving-78";
    for (const std::string& name : {live, others, std::string(".clip.RMD.saving-x1"), std::string(".other.RMD.saving-79")})
        suite::test::writeFile(folder / name, "part of a save");
    ASSERT_EQ(chown((folder / others).c_str(), 65534, 65534), 0);
    suite::test::HeldChild holder([&] {
        const int fd = open((folder / live).c_str(), O_WRONLY | O_CLOEXEC);
        return std::string(fd >= 0 && flock(fd, LOCK_EX) == 0 ? "" : "not locked");
    });
    ASSERT_EQ(holder.answer(), "");

    ASSERT_TRUE(Write(file, "the sidecar saved again"));
    EXPECT_EQ(suite::test::readFile(file), "the sidecar saved again");
    EXPECT_EQ(hidden(), (std::set<std::string>{live, others, ".clip.RMD.saving-x1", ".other.RMD.saving-79"}))
        << "the killed save left " << *left.begin();
    holder.release();
    ASSERT_TRUE(Write(file, "and again"));
    EXPECT_EQ(hidden(), (std::set<std::string>{others, ".clip.RMD.saving-x1", ".other.RMD.saving-79"}));
}

namespace {

// Runs `piece` in a child process as `uid` of group `gid` (with `groups` besides): a user who is
// not root, as the test runs as root.
std::string AsUser(uid_t uid, gid_t gid, std::vector<gid_t> groups, const std::function<std::string()>& piece) {
    // The test's folder is open to the other users' children (they are not root).
    if (chmod(suite::test::testFolder().c_str(), 0755) != 0) return "the test folder cannot be opened to others";
    return suite::test::inChild([&] {
        groups.push_back(gid);
        if (setgroups(groups.size(), groups.data()) != 0 || setgid(gid) != 0 || setuid(uid) != 0)
            return std::string("cannot become user ") + std::to_string(uid) + ": " + std::strerror(errno);
        return piece();
    });
}

std::string Owner(const fs::path& p) {
    struct stat st{};
    if (lstat(p.c_str(), &st) != 0) return "none";
    char text[64];
    std::snprintf(text, sizeof text, "%u:%u %04o links %u", unsigned(st.st_uid), unsigned(st.st_gid),
                  unsigned(st.st_mode & 07777), unsigned(st.st_nlink));
    return text;
}

}  // namespace

// A save keeps who may use the file. In a folder a group shares (root:4000 0770, not setgid),
// user 2001 saves user 2002's file 2002:4000 0660: it keeps its owner, group and mode, and 2002
// reads and saves it again; on a full disk such a save leaves it as it was. Such a file is
// written in place in one write: a shorter content is followed by the padding up to the file's
// length, and without a padding it is refused and the file left as it was. A file with two
// links is written for both; a file its owner made read-only (0444) is refused for root too,
// and a file the user may not write is refused.
TEST(WholeFile, ASaveKeepsTheOwnerGroupModeAndLinksOfTheFile) {
    const fs::path folder = suite::test::testFolder() / "shared";
    fs::create_directories(folder);
    ASSERT_EQ(chown(folder.c_str(), 0, 4000), 0);
    ASSERT_EQ(chmod(folder.c_str(), 0770), 0);
    const fs::path sidecar = folder / "clip.VMD";
    const std::string earlier = "B's look, of some length";
    suite::test::writeFile(sidecar, earlier);
    ASSERT_EQ(chown(sidecar.c_str(), 2002, 4000), 0);
    ASSERT_EQ(chmod(sidecar.c_str(), 0660), 0);
    EXPECT_EQ(AsUser(2001, 4001, {4000}, [&] {
                  if (Write(sidecar, "A's look")) return std::string("shorter, written without a padding");
                  if (V3DSDK::WholeFileFailure().find("shorter") == std::string::npos)
                      return "not said: " + V3DSDK::WholeFileFailure();
                  return std::string(Write(sidecar, "A's look", ' ') ? "" : V3DSDK::WholeFileFailure());
              }), "");
    EXPECT_EQ(Owner(sidecar), "2002:4000 0660 links 1");
    const std::string padded = "A's look" + std::string(earlier.size() - 8, ' ');
    EXPECT_EQ(suite::test::readFile(sidecar), padded);
    EXPECT_EQ(AsUser(2002, 4000, {}, [&] {
                  return std::string(suite::test::readFile(sidecar) == padded && Write(sidecar, "B's look again, and longer")
                                         ? "" : "B cannot read or save it: " + V3DSDK::WholeFileFailure());
              }), "");
    EXPECT_EQ(Owner(sidecar), "2002:4000 0660 links 1");
    EXPECT_EQ(Names(folder), (std::set<std::string>{"clip.VMD"}));

    const fs::path own = suite::test::testFolder() / "own";
    fs::create_directories(own);
    suite::test::writeFile(own / "a.VMD", "one");
    fs::create_hard_link(own / "a.VMD", own / "b.VMD");
    ASSERT_TRUE(Write(own / "a.VMD", "two, for both names"));
    EXPECT_EQ(suite::test::readFile(own / "b.VMD"), "two, for both names");
    EXPECT_EQ(fs::hard_link_count(own / "a.VMD"), 2u);
    EXPECT_FALSE(Write(own / "a.VMD", "three"));
    EXPECT_EQ(suite::test::readFile(own / "b.VMD"), "two, for both names");
    ASSERT_TRUE(Write(own / "a.VMD", "three", 0));
    EXPECT_EQ(suite::test::readFile(own / "b.VMD"), std::string("three") + std::string(14, '\0'));

    suite::test::writeFile(own / "r.VMD", "read-only");
    ASSERT_EQ(chmod((own / "r.VMD").c_str(), 0444), 0);
    EXPECT_FALSE(Write(own / "r.VMD", "changed by root"));
    EXPECT_NE(V3DSDK::WholeFileFailure().find("read-only"), std::string::npos) << V3DSDK::WholeFileFailure();
    ASSERT_EQ(chown(own.c_str(), 2001, 2001), 0);
    ASSERT_EQ(chown((own / "r.VMD").c_str(), 2001, 2001), 0);
    suite::test::writeFile(own / "theirs.VMD", "another user's");
    ASSERT_EQ(chmod((own / "theirs.VMD").c_str(), 0644), 0);
    EXPECT_EQ(AsUser(2001, 2001, {}, [&] {
                  std::string wrong;
                  if (Write(own / "r.VMD", "changed")) wrong += "the read-only file was written; ";
                  if (Write(own / "theirs.VMD", "changed")) wrong += "root's file was replaced; ";
                  return wrong;
              }), "");
    EXPECT_EQ(suite::test::readFile(own / "r.VMD"), "read-only");
    EXPECT_EQ(suite::test::readFile(own / "theirs.VMD"), "another user's");
    EXPECT_EQ(Owner(own / "theirs.VMD"), "0:0 0644 links 1");
}

// A full disk (a tmpfs of 64 KiB): another user's file written in place keeps what it held.
TEST(WholeFile, AFileWrittenInPlaceOnAFullDiskIsAsItWas) {
    const fs::path disk = suite::test::testFolder() / "disk";
    fs::create_directories(disk);
    EXPECT_EQ(suite::test::inChild([&] {
                  std::string why = reelgate_test::MountSmallDisk(disk, "64k");
                  if (!why.empty()) return why;
                  suite::test::writeFile(disk / "clip.VMD", "the earlier sidecar");
                  if (chown((disk / "clip.VMD").c_str(), 2002, 4000) != 0 || chmod((disk / "clip.VMD").c_str(), 0660) != 0 ||
                      chmod(disk.c_str(), 0777) != 0)
                      return std::string("cannot share the file");
                  reelgate_test::FillDisk(disk, "filler");
                  return AsUser(2001, 4000, {}, [&] {
                      const std::string later(200000, 'x');
                      if (Write(disk / "clip.VMD", later)) return std::string("written on a full disk");
                      if (suite::test::readFile(disk / "clip.VMD") != "the earlier sidecar") return std::string("changed");
                      return std::string();
                  });
              }), "");
}

// A link in a folder all users may write (1777) is followed only where the system would follow
// it: user 2001's link to user 2002's notes is not followed by 2002's save (refused, the link
// named), nor a dangling link of 2001's; 2002's own link, and the folder owner's, are.
TEST(WholeFile, ASaveFollowsALinkInAStickyFolderOnlyWhereTheSystemWould) {
    const fs::path sticky = suite::test::testFolder() / "sticky";
    fs::create_directories(sticky);
    ASSERT_EQ(chmod(sticky.c_str(), 01777), 0);
    suite::test::writeFile(sticky / "notes.txt", "2002's notes");
    ASSERT_EQ(chown((sticky / "notes.txt").c_str(), 2002, 2002), 0);
    const auto link = [&](const std::string& name, const std::string& to, uid_t owner) {
        fs::create_symlink(to, sticky / name);
        return lchown((sticky / name).c_str(), owner, owner) == 0;
    };
    ASSERT_TRUE(link("clip.VMD", "notes.txt", 2001));
    ASSERT_TRUE(link("reelgateUIState", "planted", 2001));
    ASSERT_TRUE(link("mine.VMD", "mine.target", 2002));
    ASSERT_TRUE(link("roots.VMD", "roots.target", 0));
    EXPECT_EQ(AsUser(2002, 2002, {}, [&] {
                  std::string wrong;
                  for (const char* name : {"clip.VMD", "reelgateUIState"}) {
                      if (Write(sticky / name, "a sidecar")) wrong += std::string(name) + " followed; ";
                      else if (V3DSDK::WholeFileFailure().find(std::string(name) + ": a link of user 2001") == std::string::npos)
                          wrong += "not named: " + V3DSDK::WholeFileFailure() + "; ";
                  }
                  for (const char* name : {"mine.VMD", "roots.VMD"})
                      if (!Write(sticky / name, "a sidecar")) wrong += std::string(name) + ": " + V3DSDK::WholeFileFailure() + "; ";
                  return wrong;
              }), "");
    EXPECT_EQ(suite::test::readFile(sticky / "notes.txt"), "2002's notes");
    EXPECT_FALSE(fs::exists(sticky / "planted"));
    EXPECT_EQ(suite::test::readFile(sticky / "mine.target"), "a sidecar");
    EXPECT_EQ(suite::test::readFile(sticky / "roots.target"), "a sidecar");
    EXPECT_TRUE(fs::is_symlink(sticky / "clip.VMD"));
}
