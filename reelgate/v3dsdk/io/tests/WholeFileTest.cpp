// Small files written whole or not at all (beside their name, synced, renamed into place), and
// read only when they are regular files.
#include "reelgate/v3dsdk/io/WholeFile.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <iostream>
#include <random>
#include <cstring>
#include <functional>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "platform/testsupport/Acl.h"
#include "platform/testsupport/Descriptors.h"
#include "platform/testsupport/InChild.h"
#include "platform/testsupport/TempDir.h"
#include "reelgate/v3dsdk/io/tests/KnownUsers.h"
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

std::string AclOf(std::initializer_list<std::array<uint32_t, 3>> entries) { return suite::test::aclBytes(entries); }
constexpr uint32_t kOwnerEntry = suite::test::kAclOwner, kUserEntry = suite::test::kAclUser,
                   kGroupEntry = suite::test::kAclGroup, kMaskEntry = suite::test::kAclMask,
                   kOtherEntry = suite::test::kAclOthers, kNoId = suite::test::kAclNoId;

std::string Xattr(const fs::path& p, const char* name) {
    char value[4096];
    const ssize_t n = lgetxattr(p.c_str(), name, value, sizeof value);
    return n < 0 ? "none" : std::string(value, size_t(n));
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
    ASSERT_EQ(chown((folder / others).c_str(), 4002, 4002), 0);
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

// A save keeps what the saver may give the new file and says once what it gives up. In a folder a
// group shares (root:4000 0770, not setgid), user 2001 saves user 2002's file 2002:4000 0660 (both
// of group 4000): it is 2001's now, of group 4000 and mode 0660 with no ACL, and says that the
// owner was not kept and that 2002 keeps its rights through the group; 2002 reads and saves it
// again. User 2003, not of group 4000, saves 2002's 0666 file in a folder all may write: the
// group's rights go with the group, 2002 keeps its rights as one of the others, and both are
// said. A file with two links is saved for the name saved (the other keeps the earlier content)
// and says so. A file its owner made read-only (0444) is refused for root too, a file the user
// may not write is refused, and root keeps another user's ownership.
TEST(WholeFile, ASaveKeepsWhatTheSaverMayGiveAndSaysWhatItGivesUp) {
    const std::vector<reelgate_test::KnownUser> users{{2001, {4000}}, {2002, {4000}}, {2003, {}}};
    const fs::path folder = suite::test::testFolder() / "shared";
    fs::create_directories(folder);
    ASSERT_EQ(chown(folder.c_str(), 0, 4000), 0);
    ASSERT_EQ(chmod(folder.c_str(), 0770), 0);
    const fs::path sidecar = folder / "clip.VMD";
    suite::test::writeFile(sidecar, "B's look, of some length");
    ASSERT_EQ(chown(sidecar.c_str(), 2002, 4000), 0);
    ASSERT_EQ(chmod(sidecar.c_str(), 0660), 0);
    EXPECT_EQ(reelgate_test::AsKnownUser(users, 2001, [&] {
                  if (!Write(sidecar, "A's look")) return V3DSDK::WholeFileText();
                  const std::string& said = V3DSDK::WholeFileText();
                  return said.find("the owner, user 2002 (the file is now user 2001's; user 2002 keeps its rights through "
                                   "the group 4000 (rw-))") != std::string::npos &&
                                 said.find("the group 4000 and its rights") == std::string::npos
                             ? std::string() : "said: " + said;
              }), "");
    EXPECT_EQ(Owner(sidecar), "2001:4000 0660 links 1");
    EXPECT_EQ(Xattr(sidecar, "system.posix_acl_access"), "none");
    EXPECT_EQ(suite::test::readFile(sidecar), "A's look");
    EXPECT_EQ(reelgate_test::AsKnownUser(users, 2002, [&] {
                  return std::string(suite::test::readFile(sidecar) == "A's look" && Write(sidecar, "B's look again, and longer")
                                         ? "" : "B cannot read or save it: " + V3DSDK::WholeFileText());
              }), "");
    EXPECT_EQ(Owner(sidecar), "2002:4000 0660 links 1");
    EXPECT_EQ(Xattr(sidecar, "system.posix_acl_access"), "none");
    EXPECT_EQ(Names(folder), (std::set<std::string>{"clip.VMD"}));

    const fs::path open = suite::test::testFolder() / "open";
    fs::create_directories(open);
    ASSERT_EQ(chmod(open.c_str(), 0777), 0);
    suite::test::writeFile(open / "p.rpr", "2002's preset");
    ASSERT_EQ(chown((open / "p.rpr").c_str(), 2002, 4000), 0);
    ASSERT_EQ(chmod((open / "p.rpr").c_str(), 0666), 0);
    EXPECT_EQ(reelgate_test::AsKnownUser(users, 2003, [&] {
                  if (!Write(open / "p.rpr", "2003's preset")) return V3DSDK::WholeFileText();
                  const std::string& said = V3DSDK::WholeFileText();
                  return said.find("the group 4000 and its rights") != std::string::npos &&
                                 said.find("the owner, user 2002 (the file is now user 2003's; user 2002 keeps its rights "
                                           "through what others are given (rw-)") != std::string::npos
                             ? std::string() : "said: " + said;
              }), "");
    EXPECT_EQ(Owner(open / "p.rpr"), "2003:2003 0606 links 1");
    EXPECT_EQ(Xattr(open / "p.rpr", "system.posix_acl_access"), "none");
    EXPECT_EQ(reelgate_test::Opens(users, 2002, open / "p.rpr"), "rw");

    const fs::path own = suite::test::testFolder() / "own";
    fs::create_directories(own);
    suite::test::writeFile(own / "a.VMD", "one, the earlier content");
    fs::create_hard_link(own / "a.VMD", own / "b.VMD");
    ASSERT_TRUE(Write(own / "a.VMD", "two"));
    EXPECT_NE(V3DSDK::WholeFileText().find("its 1 other link, which keep the earlier content"), std::string::npos)
        << V3DSDK::WholeFileText();
    EXPECT_EQ(suite::test::readFile(own / "a.VMD"), "two");
    EXPECT_EQ(suite::test::readFile(own / "b.VMD"), "one, the earlier content");
    EXPECT_EQ(fs::hard_link_count(own / "a.VMD"), 1u);
    ASSERT_TRUE(Write(own / "a.VMD", "three"));
    EXPECT_EQ(V3DSDK::WholeFileText(), "") << "said once, not again";

    suite::test::writeFile(own / "r.VMD", "read-only");
    ASSERT_EQ(chmod((own / "r.VMD").c_str(), 0444), 0);
    EXPECT_FALSE(Write(own / "r.VMD", "changed by root"));
    EXPECT_NE(V3DSDK::WholeFileText().find("read-only"), std::string::npos) << V3DSDK::WholeFileText();
    suite::test::writeFile(own / "theirs.VMD", "user 2002's");
    ASSERT_EQ(chown((own / "theirs.VMD").c_str(), 2002, 4000), 0);
    ASSERT_EQ(chmod((own / "theirs.VMD").c_str(), 0644), 0);
    ASSERT_TRUE(Write(own / "theirs.VMD", "saved by root"));
    EXPECT_EQ(V3DSDK::WholeFileText(), "");
    EXPECT_EQ(Owner(own / "theirs.VMD"), "2002:4000 0644 links 1");
    ASSERT_EQ(chown(own.c_str(), 2001, 2001), 0);
    ASSERT_EQ(chown((own / "r.VMD").c_str(), 2001, 2001), 0);
    suite::test::writeFile(own / "roots.VMD", "another user's");
    ASSERT_EQ(chmod((own / "roots.VMD").c_str(), 0644), 0);
    EXPECT_EQ(AsUser(2001, 2001, {}, [&] {
                  std::string wrong;
                  if (Write(own / "r.VMD", "changed")) wrong += "the read-only file was written; ";
                  if (Write(own / "roots.VMD", "changed")) wrong += "root's file was replaced; ";
                  return wrong;
              }), "");
    EXPECT_EQ(suite::test::readFile(own / "r.VMD"), "read-only");
    EXPECT_EQ(suite::test::readFile(own / "roots.VMD"), "another user's");
    EXPECT_EQ(Owner(own / "roots.VMD"), "0:0 0644 links 1");
}

// In a folder with the sticky bit that all may write (1777), only a file's owner (or the
// folder's) may replace its name: user 2001's save of user 2002's 0666 file there is refused with
// that cause before anything is written, and the file stays as it was with nothing beside it.
TEST(WholeFile, ASaveOfAnotherUsersFileInAStickyFolderIsRefusedWithItsCause) {
    const fs::path sticky = suite::test::testFolder() / "sticky";
    fs::create_directories(sticky);
    ASSERT_EQ(chmod(sticky.c_str(), 01777), 0);
    suite::test::writeFile(sticky / "clip.VMD", "2002's look");
    ASSERT_EQ(chown((sticky / "clip.VMD").c_str(), 2002, 2002), 0);
    ASSERT_EQ(chmod((sticky / "clip.VMD").c_str(), 0666), 0);
    EXPECT_EQ(AsUser(2001, 2001, {}, [&] {
                  if (Write(sticky / "clip.VMD", "2001's look")) return std::string("saved");
                  return V3DSDK::WholeFileText().find("a folder with the sticky bit, where only its owner may replace it") !=
                                 std::string::npos
                             ? std::string() : "said: " + V3DSDK::WholeFileText();
              }), "");
    EXPECT_EQ(suite::test::readFile(sticky / "clip.VMD"), "2002's look");
    EXPECT_EQ(Owner(sticky / "clip.VMD"), "2002:2002 0666 links 1");
    EXPECT_EQ(Names(sticky), (std::set<std::string>{"clip.VMD"}));
}

namespace {

// Who may read and who may write the file, as the system answers each of the users (each in a
// child of its own, with its groups): "r", "w", "rw" or "-" a user.
std::string Rights(const fs::path& file, const std::vector<std::pair<uid_t, gid_t>>& users) {
    std::string rights;
    for (const auto& [uid, gid] : users) {
        rights += std::to_string(uid) + ":" + AsUser(uid, gid, {}, [&] {
            const bool r = access(file.c_str(), R_OK) == 0, w = access(file.c_str(), W_OK) == 0;
            return std::string(r ? "r" : "") + (w ? "w" : "") + (r || w ? "" : "-");
        }) + " ";
    }
    return rights;
}

}  // namespace

// User 4001's own sidecar 4001:4001 0640 with the ACL entry user:4002:rw- (mask rw-) and the
// attribute user.tag: after 4001 saves it, the ACL and the attribute are as they were, nothing is
// said, and every user may do what it could before: 4002 read and write, 4005 (of group 4001)
// read, 4003 nothing. User 4002's save of it is refused with its cause: as 4002's file, of 4002's
// group (4002 is not of group 4001), it would give 4001, whom only its ownership gave its rights,
// none; the file, its ACL and its attribute stay as they were, and so does what each user may
// do. A file without an ACL in a folder whose default ACL gives user 4003 rights does not take
// that ACL.
TEST(WholeFile, ASaveKeepsTheACLAndTheUsersAttributesAndLetsNoOneIn) {
    const fs::path folder = suite::test::testFolder() / "acl";
    fs::create_directories(folder);
    ASSERT_EQ(chmod(folder.c_str(), 0777), 0);
    const fs::path file = folder / "clip.VMD";
    suite::test::writeFile(file, "4001's look");
    ASSERT_EQ(chown(file.c_str(), 4001, 4001), 0);
    ASSERT_EQ(chmod(file.c_str(), 0640), 0);
    const std::string acl = AclOf({{kOwnerEntry, 6, kNoId}, {kUserEntry, 6, 4002}, {kGroupEntry, 4, kNoId},
                                   {kMaskEntry, 6, kNoId}, {kOtherEntry, 0, kNoId}});
    ASSERT_EQ(lsetxattr(file.c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0), 0) << std::strerror(errno);
    ASSERT_EQ(lsetxattr(file.c_str(), "user.tag", "mine", 4, 0), 0) << std::strerror(errno);
    const std::vector<std::pair<uid_t, gid_t>> users{{4001, 4001}, {4002, 4002}, {4005, 4001}, {4003, 4003}};
    const std::string before = Rights(file, users);
    ASSERT_EQ(before, "4001:rw 4002:rw 4005:r 4003:- ");
    EXPECT_EQ(AsUser(4001, 4001, {}, [&] {
                  return Write(file, "4001's look, saved again") ? V3DSDK::WholeFileText() : "not saved: " + V3DSDK::WholeFileText();
              }), "");
    EXPECT_EQ(Xattr(file, "system.posix_acl_access"), acl);
    EXPECT_EQ(Xattr(file, "user.tag"), "mine");
    EXPECT_EQ(Owner(file), "4001:4001 0660 links 1");
    EXPECT_EQ(Rights(file, users), before);

    EXPECT_EQ(AsUser(4002, 4002, {}, [&] {
                  if (Write(file, "4002's look")) return "saved: " + V3DSDK::WholeFileText();
                  return V3DSDK::WholeFileText().find("clip.VMD: is user 4001's, and saved as user 4002's file it would no "
                                                      "longer give user 4001 the rights it has (rw-)") != std::string::npos
                             ? std::string() : "said: " + V3DSDK::WholeFileText();
              }), "");
    EXPECT_EQ(suite::test::readFile(file), "4001's look, saved again");
    EXPECT_EQ(Owner(file), "4001:4001 0660 links 1");
    EXPECT_EQ(Xattr(file, "user.tag"), "mine");
    EXPECT_EQ(Xattr(file, "system.posix_acl_access"), acl);
    EXPECT_EQ(Rights(file, users), before);
    EXPECT_EQ(Names(folder), (std::set<std::string>{"clip.VMD"}));

    const fs::path inherits = suite::test::testFolder() / "inherits";
    fs::create_directories(inherits);
    const std::string given = AclOf({{kOwnerEntry, 7, kNoId}, {kUserEntry, 6, 4003}, {kGroupEntry, 5, kNoId},
                                     {kMaskEntry, 7, kNoId}, {kOtherEntry, 5, kNoId}});
    ASSERT_EQ(lsetxattr(inherits.c_str(), "system.posix_acl_default", given.data(), given.size(), 0), 0);
    suite::test::writeFile(inherits / "plain.VMD", "root's");
    ASSERT_EQ(removexattr((inherits / "plain.VMD").c_str(), "system.posix_acl_access"), 0);
    ASSERT_EQ(chmod((inherits / "plain.VMD").c_str(), 0640), 0);
    ASSERT_EQ(Rights(inherits / "plain.VMD", {{4003, 4003}}), "4003:- ");
    ASSERT_TRUE(Write(inherits / "plain.VMD", "root's, saved"));
    EXPECT_EQ(Xattr(inherits / "plain.VMD", "system.posix_acl_access"), "none");
    EXPECT_EQ(Owner(inherits / "plain.VMD"), "0:0 0640 links 1");
    EXPECT_EQ(Rights(inherits / "plain.VMD", {{4003, 4003}}), "4003:- ");
}

namespace {

// A (2001) and B (2002), the two members of a project's group (4000), and a user of neither (2004).
const std::vector<reelgate_test::KnownUser> kMembers{{2001, {4000}}, {2002, {4000}}, {2004, {}}};

// A project's folder, root:4000 2775, in the test's folder.
fs::path ProjectFolder(const std::string& name) {
    const fs::path project = suite::test::testFolder() / name;
    fs::create_directories(project);
    if (chown(project.c_str(), 0, 4000) != 0 || chmod(project.c_str(), 02775) != 0) ADD_FAILURE() << "cannot share " << project;
    return project;
}

// B's file `text` at `file` with `mode` and, when given, the access ACL `acl`.
void MakeBsFile(const fs::path& file, const std::string& text, mode_t mode, const std::string& acl = {}) {
    fs::remove(file);
    suite::test::writeFile(file, text);
    if (chown(file.c_str(), 2002, 4000) != 0 || chmod(file.c_str(), mode) != 0 ||
        (!acl.empty() && lsetxattr(file.c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0) != 0))
        ADD_FAILURE() << "cannot make " << file << ": " << std::strerror(errno);
}

// A save of `file` with `text` as `uid` of `users`: "saved" or "refused", and what was said.
std::string SaveAs(const std::vector<reelgate_test::KnownUser>& users, uid_t uid, const fs::path& file,
                   const std::string& text) {
    return reelgate_test::AsKnownUser(users, uid, [&] {
        return (Write(file, text) ? "saved: " : "refused: ") + V3DSDK::WholeFileText();
    });
}

}  // namespace

// Two members of a project's group save a sidecar in turn and then one of them loses the group,
// as its administrator takes it out or the file's owner changes the file's group: B's sidecar
// 2002:4000 0660 with no ACL (beside it B's other file, alike) in the project's folder (root:4000
// 2775). A saves it: it is A's, 0660 of group 4000 and still without an ACL, B's rights kept
// through the group; B reads it and saves it back. A, then taken out of group 4000, may open it
// no more than B's other file, which no one saved; with A in the group again, B's chgrp of it to
// B's own group shuts A out as well. After each step A and B try to open both files for reading
// and for writing; no save leaves an ACL (no entry, no mask) where the earlier file had none.
TEST(WholeFile, TwoMembersOfAGroupSaveInTurnAndAccessEndsWithTheGroups) {
    const fs::path project = ProjectFolder("project"), sidecar = project / "clip.VMD", other = project / "other.VMD";
    MakeBsFile(sidecar, "B's look", 0660);
    MakeBsFile(other, "B's other look", 0660);
    const std::vector<reelgate_test::KnownUser> aOut{{2001, {}}, {2002, {4000}}, {2004, {}}};
    std::string seen;
    const auto look = [&](const std::vector<reelgate_test::KnownUser>& users, const std::string& step) {
        const std::string acl = Xattr(sidecar, "system.posix_acl_access");
        seen += step + ": " + Owner(sidecar) + " ACL " + (acl == "none" ? acl : std::to_string(acl.size() / 8) + " entries") + "; A " +
                reelgate_test::Opens(users, 2001, sidecar) + " B " + reelgate_test::Opens(users, 2002, sidecar) +
                "; the other: A " + reelgate_test::Opens(users, 2001, other) + "\n";
    };
    look(kMembers, "made");
    const std::string aSaved = SaveAs(kMembers, 2001, sidecar, "A's look");
    EXPECT_NE(aSaved.find("user 2002 keeps its rights through the group 4000 (rw-)"), std::string::npos) << aSaved;
    look(kMembers, "A saved");
    EXPECT_EQ(reelgate_test::AsKnownUser(kMembers, 2002, [&] {
                  if (suite::test::readFile(sidecar) != "A's look") return std::string("B does not read A's look");
                  return Write(sidecar, "B's look again") ? std::string() : "B cannot save it: " + V3DSDK::WholeFileText();
              }), "");
    look(kMembers, "B saved");
    look(aOut, "A out of the group");
    EXPECT_NE(SaveAs(aOut, 2001, sidecar, "A's look once more").find("refused: "), std::string::npos);
    EXPECT_EQ(reelgate_test::AsKnownUser(kMembers, 2002, [&] {
                  return chown(sidecar.c_str(), uid_t(-1), 2002) == 0 ? std::string() : std::string("no chgrp");
              }), "");
    look(kMembers, "B's chgrp");
    EXPECT_EQ(seen, "made: 2002:4000 0660 links 1 ACL none; A rw B rw; the other: A rw\n"
                    "A saved: 2001:4000 0660 links 1 ACL none; A rw B rw; the other: A rw\n"
                    "B saved: 2002:4000 0660 links 1 ACL none; A rw B rw; the other: A rw\n"
                    "A out of the group: 2002:4000 0660 links 1 ACL none; A -- B rw; the other: A --\n"
                    "B's chgrp: 2002:2002 0660 links 1 ACL none; A -- B rw; the other: A rw\n");
    EXPECT_EQ(suite::test::readFile(sidecar), "B's look again");
    EXPECT_EQ(Names(project), (std::set<std::string>{"clip.VMD", "other.VMD"}));
}

// Another user's file that the save could not keep as it was for its owner and for the saver is
// left as it was, with the cause said: B's sidecar in the project's folder, shared with A only
// through an ACL entry for A (0600, user:2001:rw-); one A may write but not read (0600 with
// user:2001:-w-, and 0660 of group 4000 with user:2001:-w-, where the entry is what A has); and
// one whose owner has more rights than its group gives (0760). A's save of each is refused with
// its cause: the file, its content, owner, mode and ACL as they were, nothing beside it, and A
// and B may open it for what they could before (A never reads what it may only write); B reads
// and saves it, its ACL kept. Saved by A: B's group file 0660 with an entry for a third user
// (user:2004:r--, mask rw-), its ACL the same entry by entry after A's save and after B's save
// back, so that no one may open it for more than before; and root's group file 0664, whose owner
// keeps root's rights.
TEST(WholeFile, AnotherUsersFileWhoseRightsASaveCannotKeepIsLeftAsItWas) {
    const fs::path project = ProjectFolder("project");
    const auto entryFor = [](uint32_t rights, uint32_t group) {
        return AclOf({{kOwnerEntry, 6, kNoId}, {kUserEntry, rights, 2001}, {kGroupEntry, group, kNoId},
                      {kMaskEntry, rights | group, kNoId}, {kOtherEntry, 0, kNoId}});
    };
    struct Case {
        const char* what;
        mode_t mode;
        std::string acl;
        const char* opens;  // A's and B's
        const char* said;
    };
    const Case cases[] = {
        {"shared through an entry for A", 0600, entryFor(6, 0), "rw rw",
         "is user 2002's, and saved as user 2001's file it would no longer give user 2002 the rights it has (rw-) through "
         "the group 4000 (---); left as it is"},
        {"that A may only write", 0600, entryFor(2, 0), "-w rw",
         "is user 2002's, and saved as user 2001's file it would give user 2001 the rights of its owner (rw-), more than "
         "the file gives it (-w-); left as it is"},
        {"of the group, that A may only write", 0660, entryFor(2, 6), "-w rw",
         "the rights of its owner (rw-), more than the file gives it (-w-)"},
        {"whose owner has more rights than its group", 0760, {}, "rw rw",
         "the rights of its owner (rwx), more than the file gives it (rw-)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path file = project / "clip.VMD";
        MakeBsFile(file, "B's look", c.mode, c.acl);
        const std::string owner = Owner(file), acl = Xattr(file, "system.posix_acl_access");
        const auto opens = [&] {
            return reelgate_test::Opens(kMembers, 2001, file) + " " + reelgate_test::Opens(kMembers, 2002, file);
        };
        EXPECT_EQ(opens(), c.opens);
        const std::string said = SaveAs(kMembers, 2001, file, "A's look");
        EXPECT_EQ(said.rfind("refused: ", 0), 0u) << said;
        EXPECT_NE(said.find(c.said), std::string::npos) << said;
        EXPECT_EQ(suite::test::readFile(file), "B's look");
        EXPECT_EQ(Owner(file), owner);
        EXPECT_EQ(Xattr(file, "system.posix_acl_access"), acl);
        EXPECT_EQ(Names(project), (std::set<std::string>{"clip.VMD"}));
        EXPECT_EQ(opens(), c.opens);
        EXPECT_EQ(reelgate_test::AsKnownUser(kMembers, 2002, [&] {
                      if (suite::test::readFile(file) != "B's look") return std::string("B does not read it");
                      return Write(file, "B's look again") ? V3DSDK::WholeFileText() : "not saved: " + V3DSDK::WholeFileText();
                  }), "");
        EXPECT_EQ(Owner(file), owner);
        EXPECT_EQ(Xattr(file, "system.posix_acl_access"), acl);
        EXPECT_EQ(opens(), c.opens);
    }
    const fs::path reviewed = project / "reviewed.VMD";
    MakeBsFile(reviewed, "B's look", 0660,
               AclOf({{kOwnerEntry, 6, kNoId}, {kUserEntry, 4, 2004}, {kGroupEntry, 6, kNoId}, {kMaskEntry, 6, kNoId},
                      {kOtherEntry, 0, kNoId}}));
    const std::string reviewers = Xattr(reviewed, "system.posix_acl_access");
    const auto everyone = [&] {
        std::string may;
        for (const uid_t uid : {2001, 2002, 2004}) may += reelgate_test::Opens(kMembers, uid, reviewed) + " ";
        return may;
    };
    ASSERT_EQ(everyone(), "rw rw r- ");
    EXPECT_NE(SaveAs(kMembers, 2001, reviewed, "A's look").find("user 2002 keeps its rights through the group 4000 (rw-)"),
              std::string::npos);
    EXPECT_EQ(Owner(reviewed), "2001:4000 0660 links 1");
    EXPECT_EQ(Xattr(reviewed, "system.posix_acl_access"), reviewers);
    EXPECT_EQ(everyone(), "rw rw r- ");
    EXPECT_EQ(SaveAs(kMembers, 2002, reviewed, "B's look again").rfind("saved", 0), 0u);
    EXPECT_EQ(Owner(reviewed), "2002:4000 0660 links 1");
    EXPECT_EQ(Xattr(reviewed, "system.posix_acl_access"), reviewers);
    EXPECT_EQ(everyone(), "rw rw r- ");

    const fs::path roots = project / "roots.VMD";
    suite::test::writeFile(roots, "root's look");
    ASSERT_EQ(chown(roots.c_str(), 0, 4000), 0);
    ASSERT_EQ(chmod(roots.c_str(), 0664), 0);
    EXPECT_EQ(SaveAs(kMembers, 2001, roots, "A's look").rfind("saved", 0), 0u);
    EXPECT_EQ(Owner(roots), "2001:4000 0664 links 1");
    EXPECT_EQ(Xattr(roots, "system.posix_acl_access"), "none");
}

// The same rule on a file system that takes no ACL (a ramfs, root:4000 2775): B's 0660 file of
// group 4000, saved by A, is A's now and B keeps its rights through the group; B reads and saves
// it again. A file of user 2003, whom the user database does not know (so neither its groups),
// 0660 of group 4000, saved by A, is refused with that cause, the file as it was and nothing
// beside it; 2003's 0666 file is saved (others have its rights, whatever its groups).
TEST(WholeFile, AnotherUsersFileOnAFileSystemWithoutACLsIsSavedByTheSameRule) {
    const fs::path plain = suite::test::testFolder() / "noacl";
    fs::create_directories(plain);
    EXPECT_EQ(suite::test::inChild([&] {
                  if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                      mount("ramfs", plain.c_str(), "ramfs", 0, "mode=2775") != 0 || chown(plain.c_str(), 0, 4000) != 0)
                      return std::string("no ramfs: ") + std::strerror(errno);
                  const auto make = [&](const char* name, uid_t owner, mode_t mode) {
                      suite::test::writeFile(plain / name, std::to_string(owner) + "'s look");
                      return chown((plain / name).c_str(), owner, 4000) == 0 && chmod((plain / name).c_str(), mode) == 0;
                  };
                  const std::string none = AclOf({{kOwnerEntry, 6, kNoId}, {kGroupEntry, 6, kNoId}, {kMaskEntry, 6, kNoId},
                                                  {kOtherEntry, 0, kNoId}});
                  if (!make("b.VMD", 2002, 0660) || !make("unknown.VMD", 2003, 0660) || !make("all.VMD", 2003, 0666) ||
                      lsetxattr((plain / "all.VMD").c_str(), "system.posix_acl_access", none.data(), none.size(), 0) == 0)
                      return std::string("not a file system without ACLs");
                  std::string wrong;
                  if (const std::string said = SaveAs(kMembers, 2001, plain / "b.VMD", "2001's look");
                      said.find("user 2002 keeps its rights through the group 4000 (rw-)") == std::string::npos)
                      wrong += "b.VMD: " + said + "; ";
                  if (Owner(plain / "b.VMD") != "2001:4000 0660 links 1") wrong += "b.VMD is " + Owner(plain / "b.VMD") + "; ";
                  wrong += reelgate_test::AsKnownUser(kMembers, 2002, [&] {
                      return suite::test::readFile(plain / "b.VMD") == "2001's look" && Write(plain / "b.VMD", "2002's")
                                 ? std::string() : "2002 cannot read or save b.VMD; ";
                  });
                  if (const std::string said = SaveAs(kMembers, 2001, plain / "unknown.VMD", "2001's look");
                      said.find("unknown.VMD: is user 2003's, and saved as user 2001's file it would no longer give user "
                                "2003 the rights it has (rw-) through what others (---) and each of its groups are given "
                                "alike, as the user database does not know user 2003; left as it is") == std::string::npos)
                      wrong += "unknown.VMD: " + said + "; ";
                  if (suite::test::readFile(plain / "unknown.VMD") != "2003's look" ||
                      Owner(plain / "unknown.VMD") != "2003:4000 0660 links 1")
                      wrong += "unknown.VMD changed; ";
                  if (SaveAs(kMembers, 2001, plain / "all.VMD", "2001's look").rfind("saved", 0) != 0)
                      wrong += "all.VMD not saved; ";
                  if (Owner(plain / "all.VMD") != "2001:4000 0666 links 1") wrong += "all.VMD is " + Owner(plain / "all.VMD") + "; ";
                  if (Names(plain) != std::set<std::string>{"all.VMD", "b.VMD", "unknown.VMD"}) wrong += "a file was left beside them; ";
                  return wrong;
              }), "");
}

namespace {

// A user database of the members in which group 4000 is two entries of one number (as `groupadd
// -o` makes them): A listed in the first, B in the second, so that B's login is given the group.
reelgate_test::UserDatabase TwoEntriesOfTheGroup() {
    reelgate_test::UserDatabase db = reelgate_test::DatabaseOf({{2001, {4000}}, {2002, {}}, {2004, {}}});
    db.group.push_back("team4000:x:4000:user2002");
    return db;
}

// The members' database in which B's user id has a second name, b2002, which group 4000 lists
// (beside A); its first name, user2002, is of no group but its own.
reelgate_test::UserDatabase ASecondNameOfB() {
    reelgate_test::UserDatabase db = reelgate_test::DatabaseOf({{2001, {4000}}, {2002, {}}, {2004, {}}});
    db.passwd.push_back("b2002:x:2002:2002::/nonexistent:/usr/sbin/nologin");
    for (std::string& line : db.group)
        if (line.rfind("group4000:", 0) == 0) line += ",b2002";
    return db;
}

// A large user database: 20,000 groups, B listed in 300 of them, and then group 4000 of 5,000
// members, the last two A and, where `bIn`, B.
reelgate_test::UserDatabase ALargeDatabase(bool bIn) {
    reelgate_test::UserDatabase db = reelgate_test::DatabaseOf({{2001, {}}, {2002, {}}, {2004, {}}});
    for (int i = 0; i < 20000; ++i)
        db.group.push_back("g" + std::to_string(100000 + i) + ":x:" + std::to_string(100000 + i) + ":u" + std::to_string(i) +
                           (i % 66 == 0 && i < 300 * 66 ? ",user2002" : ""));
    std::string team = "group4000:x:4000:";
    for (int i = 0; i < 4998; ++i) team += "m" + std::to_string(i) + ",";
    db.group.push_back(team + (bIn ? "user2001,user2002" : "m4998,user2001"));
    return db;
}

// What each of the logins `names` (in `db`) may open `file` for: "name:rw " and so on.
std::string WhoOpens(const reelgate_test::UserDatabase& db, const std::vector<std::string>& names, const fs::path& file) {
    std::string may;
    for (const std::string& name : names) may += name + ":" + reelgate_test::OpensAs(db, name, file) + " ";
    return may;
}

// Whether what each login may open a file for `after` is no more than `before` (both as WhoOpens
// says them).
bool NoMoreThan(const std::string& after, const std::string& before) {
    if (after.size() != before.size()) return false;
    for (size_t i = 0; i < after.size(); ++i)
        if ((after[i] == 'r' || after[i] == 'w') && before[i] != after[i]) return false;
    return true;
}

// A save of another user's file by A as one of a table's rows: B's file of group 4000 in a
// project's folder with `mode` and `acl`, saved by A logged in with `logins` whose look-ups meet
// `saver`; the owner's logins `owners` and the other users (user2001, user2004) try it from
// outside, logged in with `logins`.
struct SaveRow {
    const char* what;
    reelgate_test::UserDatabase saver, logins;
    std::vector<std::string> owners;
    mode_t mode;
    std::string acl;
    const char* said;      // what the save says: "saved: ..." or "refused: ..." contains it
    int descriptors = -1;  // where not -1, the saver's process has only so many descriptors left
};

// Runs the row: either the file is saved, B's logins open it for what they could and no login
// for more than before, or it is refused and it is as it was (content, owner, mode, ACL, what
// each login may open it for) with nothing beside it; what was said contains `said`. Answers it.
std::string RunSaveRow(const SaveRow& row, const fs::path& project) {
    SCOPED_TRACE(row.what);
    const fs::path file = project / "clip.VMD";
    MakeBsFile(file, "B's look", row.mode, row.acl);
    std::vector<std::string> everyone = row.owners;
    everyone.insert(everyone.end(), {"user2001", "user2004"});
    const std::string owner = Owner(file), acl = Xattr(file, "system.posix_acl_access");
    const std::string before = WhoOpens(row.logins, everyone, file), owners = WhoOpens(row.logins, row.owners, file);
    const std::string said = reelgate_test::AsLogin(row.logins, "user2001", [&] {
        if (row.descriptors >= 0)
            if (std::string why = suite::test::leaveDescriptors(row.descriptors); !why.empty()) return why;
        return (Write(file, "A's look") ? "saved: " : "refused: ") + V3DSDK::WholeFileText();
    }, &row.saver);
    EXPECT_NE(said.find(row.said), std::string::npos) << said;
    const std::string after = WhoOpens(row.logins, everyone, file);
    if (said.rfind("saved: ", 0) == 0) {
        EXPECT_EQ(suite::test::readFile(file), "A's look");
        EXPECT_EQ(WhoOpens(row.logins, row.owners, file), owners) << "before: " << before << "after: " << after;
        EXPECT_TRUE(NoMoreThan(after, before)) << "before: " << before << "after: " << after;
    } else {
        EXPECT_EQ(said.rfind("refused: ", 0), 0u) << said;
        EXPECT_EQ(suite::test::readFile(file), "B's look");
        EXPECT_EQ(Owner(file), owner);
        EXPECT_EQ(Xattr(file, "system.posix_acl_access"), acl);
        EXPECT_EQ(after, before);
    }
    EXPECT_EQ(Names(project), (std::set<std::string>{"clip.VMD"}));
    return said;
}

// B's file that A may write through an entry of its own, B's group 4000 may only read and others
// may write: user:2001:rw- group::r-- mask::rw- other::rw- (mode 0666).
std::string OthersMayWrite() {
    return AclOf({{kOwnerEntry, 6, kNoId}, {kUserEntry, 6, 2001}, {kGroupEntry, 4, kNoId}, {kMaskEntry, 6, kNoId},
                  {kOtherEntry, 6, kNoId}});
}

}  // namespace

// Whether B, the earlier owner of the file A saves, is of the file's group is what the system
// gives B's login, which takes every entry of the user database that lists B's name: B's 0660
// file of group 4000 in the project's folder (root:4000 2775) is saved where group 4000 is two
// entries and only the second lists B, and where B is of 300 groups among 20,000 and group 4000
// has 5,000 members; B, logged in, opens it as before. Refused with its cause, as it was: the
// file in that database that B's group may only read and others may write (B would lose its
// write), and the file where only a second name of B's user id is listed (a login as B's first
// name, the one the database gives its user id, is of none of the file's groups). Saved through
// what others are given: that file where B is not among the 5,000.
TEST(WholeFile, AnotherUsersFileIsSavedOnlyWhereItsOwnerKeepsWhatItsLoginIsGiven) {
    const fs::path project = ProjectFolder("project");
    const reelgate_test::UserDatabase two = TwoEntriesOfTheGroup(), second = ASecondNameOfB(), large = ALargeDatabase(true),
                                      largeWithoutB = ALargeDatabase(false);
    const SaveRow rows[] = {
        {"group 4000 in two entries", two, two, {"user2002"}, 0660, {},
         "user 2002 keeps its rights through the group 4000 (rw-)"},
        {"group 4000 in two entries, of a file others may write", two, two, {"user2002"}, 0666, OthersMayWrite(),
         "it would no longer give user 2002 the rights it has (rw-) through the group 4000 (r--); left as it is"},
        {"a second name of B's that group 4000 lists", second, second, {"user2002", "b2002"}, 0660, {},
         "it would no longer give user 2002 the rights it has (rw-) through what others are given (---), as a login of "
         "user2002 is given none of its groups; left as it is"},
        {"20,000 groups and a group of 5,000 members", large, large, {"user2002"}, 0660, {},
         "user 2002 keeps its rights through the group 4000 (rw-)"},
        {"20,000 groups, B not of the group of 5,000, of a file others may write", largeWithoutB, largeWithoutB,
         {"user2002"}, 0666, OthersMayWrite(),
         "user 2002 keeps its rights through what others are given (rw-), as a login of user2002 is given none of its groups"},
    };
    for (const SaveRow& row : rows) RunSaveRow(row, project);
}

// A look-up of the user database that fails is said as such, never taken for "no such user" or
// "not of the group": A's save of B's file that others may write (B's logins given their groups
// by a database that answers, A's look-ups meeting one that does not) is refused with what was
// asked and its error, the file as it was, where the group file is root's alone (a user may not
// read it) and where the groups and users are a directory service's that answers with an error
// (group 4000 and, in the last row, B itself not in the local files). Behind a later source that
// answers (systemd's, as the machine's nsswitch.conf has it) the group file that cannot be read
// is hidden: glibc answers that source's "no such group", and a group that the database knows
// nothing of is not taken for one the owner is not of. Where the saver's process has only a few
// descriptors left, the save either goes through or is refused for the want of one, and where
// its own files fit and the look-up does not, it says the look-up.
TEST(WholeFile, ALookUpOfTheUserDatabaseThatFailsRefusesTheSaveWithItsCause) {
    const fs::path project = ProjectFolder("project");
    const reelgate_test::UserDatabase members = reelgate_test::DatabaseOf(kMembers), two = TwoEntriesOfTheGroup();
    reelgate_test::UserDatabase unreadable = two;
    unreadable.groupMode = 0600;
    unreadable.nsswitch = "passwd: files\ngroup: files\n";
    reelgate_test::UserDatabase unreadableBeforeSystemd = unreadable;
    unreadableBeforeSystemd.nsswitch = "passwd: files systemd\ngroup: files systemd\n";
    reelgate_test::UserDatabase directory = reelgate_test::DatabaseOf({{2001, {}}, {2002, {}}, {2004, {}}}),
                                noOwner = reelgate_test::DatabaseOf({{2001, {}}, {2004, {}}});
    directory.nsswitch = noOwner.nsswitch = "passwd: files hesiod\ngroup: files hesiod\n";
    const std::string others = OthersMayWrite();
    const SaveRow rows[] = {
        {"a group file the saver may not read", unreadable, two, {"user2002"}, 0666, others,
         "cannot be told: the user database could not be asked about group 4000 (Permission denied); left as it is"},
        {"a group file the saver may not read, before systemd's", unreadableBeforeSystemd, two, {"user2002"}, 0666, others,
         "cannot be told: the user database knows no group 4000; left as it is"},
        {"a directory service's group", directory, members, {"user2002"}, 0666, others,
         "cannot be told: the user database could not be asked about group 4000 (No such file or directory); left as it is"},
        {"a directory service's user", noOwner, members, {"user2002"}, 0666, others,
         "cannot be told: the user database could not be asked about user 2002 (No such file or directory); left as it is"},
    };
    for (const SaveRow& row : rows) RunSaveRow(row, project);

    std::string lookUp;
    for (int left = 0; left <= 5; ++left) {
        SaveRow row{"descriptors left", members, members, {"user2002"}, 0660, {}, "", left};
        const std::string said = RunSaveRow(row, project);
        EXPECT_TRUE(said.rfind("saved: ", 0) == 0 || said.find("Too many open files") != std::string::npos)
            << left << " left: " << said;
        if (said.find("the user database could not be asked about user 2002 (Too many open files); left as it is") !=
            std::string::npos)
            lookUp += std::to_string(left) + " ";
    }
    EXPECT_NE(lookUp, "") << "no save was refused for the look-up";
}

// A file new under its name has what any new file of the user's made there would have (here one
// made by open with the mode 0666): the mode the umask leaves (022, 002, 077), the group a setgid
// folder gives, and a folder's default ACL (with no umask), limited as the system limits it.
TEST(WholeFile, ANewFileHasWhatANewFileOfTheUsersWouldHave) {
    const fs::path folder = suite::test::testFolder() / "new", shared = suite::test::testFolder() / "shared";
    fs::create_directories(folder);
    fs::create_directories(shared);
    ASSERT_EQ(chown(shared.c_str(), 0, 4000), 0);
    ASSERT_EQ(chmod(shared.c_str(), 02775), 0);
    ASSERT_TRUE(suite::test::giveNewFilesTo(shared, 4003)) << std::strerror(errno);
    for (const mode_t mask : {mode_t(022), mode_t(002), mode_t(077)}) {
        for (const fs::path& in : {folder, shared}) {
            SCOPED_TRACE(in.filename().string() + ", umask " + std::to_string(mask));
            const fs::path saved = in / ("saved-" + std::to_string(mask)), made = in / ("made-" + std::to_string(mask));
            EXPECT_EQ(suite::test::inChild([&] {
                          umask(mask);
                          const int fd = open(made.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
                          if (fd < 0) return std::string("cannot make a file: ") + std::strerror(errno);
                          close(fd);
                          return Write(saved, "new") ? std::string() : V3DSDK::WholeFileText();
                      }), "");
            EXPECT_EQ(Owner(saved), Owner(made));
            EXPECT_EQ(Xattr(saved, "system.posix_acl_access"), Xattr(made, "system.posix_acl_access"));
        }
    }
    EXPECT_EQ(Owner(folder / "saved-18"), "0:0 0644 links 1");
    EXPECT_NE(Xattr(shared / "saved-18", "system.posix_acl_access"), "none");
}

namespace {

// A process of `uid` (group `gid`) that saves `file` again and again, `first` and `second` in
// turn, until it is killed; it tells `saved` of each save done (a byte) and ends when one fails.
pid_t StartSaving(const fs::path& file, uid_t uid, gid_t gid, const std::string& first, const std::string& second,
                  int& saved) {
    int channel[2];
    if (pipe2(channel, O_CLOEXEC) != 0) return -1;
    const pid_t pid = fork();
    if (pid != 0) {
        close(channel[1]);
        saved = channel[0];
        return pid;
    }
    close(channel[0]);
    fcntl(channel[1], F_SETFL, O_NONBLOCK);
    const gid_t groups[] = {gid};
    if (setgroups(1, groups) != 0 || setgid(gid) != 0 || setuid(uid) != 0) _exit(1);
    for (unsigned i = 0;; ++i) {
        if (!Write(file, i % 2 ? second : first)) _exit(2);
        if (write(channel[1], "s", 1) < 0 && errno != EAGAIN) _exit(3);
    }
}

void Kill(pid_t pid) {
    kill(pid, SIGKILL);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
}

// The two files a save may be tried on whose earlier build could not give a new file: a file with
// a second link (the user's own), and user 2001's 0666 file in a folder group 4000 shares
// (root:4000 2775), saved by user 2002 of that group. `reset` makes the file anew, as 2001's.
struct SavedFile {
    const char* what;
    fs::path file, other;
    uid_t saver;
    std::string owner;  // owner, group and mode after a save
    const char* said;
    void reset(const std::string& text) const {
        fs::remove(file);
        suite::test::writeFile(file, text);
        if (!other.empty()) {
            fs::remove(other);
            fs::create_hard_link(file, other);
        }
        const bool given = other.empty() ? chown(file.c_str(), 2001, 4000) == 0 && chmod(file.c_str(), 0666) == 0
                                         : chown(file.c_str(), 2002, 4000) == 0 && chmod(file.c_str(), 0644) == 0;
        if (!given) ADD_FAILURE() << "cannot give " << file << " its owner";
    }
};

std::vector<SavedFile> FilesSavedWhole() {
    const fs::path root = suite::test::testFolder();
    fs::create_directories(root / "own");
    fs::create_directories(root / "group");
    chown((root / "group").c_str(), 0, 4000);
    chmod((root / "group").c_str(), 02775);
    chown((root / "own").c_str(), 2002, 4000);
    return {{"a linked sidecar", root / "own" / "clip.VMD", root / "own" / "other.VMD", 2002, "2002:4000 0644 links 1",
             "its 1 other link"},
            {"user 2001's sidecar", root / "group" / "clip.VMD", {}, 2002, "2002:4000 0666 links 1",
             "the owner, user 2001"}};
}

}  // namespace

// A save killed at any moment, and a file read while saves go on, are the earlier content or the
// new one whole, for a file with a second link and for another user's file in a group's folder:
// 100 rounds in which a second process reads the file while user 2002 saves 64 KiB and 40 KiB in
// turn, then kills the saver wherever it is; the name always reads one of the two whole, the
// saved file keeps its group and mode, and a save that is let finish says what it did not keep.
// The next save removes what the killed ones left.
TEST(WholeFile, ASaveKilledAtAnyMomentOrReadMeanwhileIsTheEarlierOrTheNewWhole) {
    ASSERT_EQ(chmod(suite::test::testFolder().c_str(), 0755), 0);
    const std::string first(65536, 'f'), second(40960, 's');
    std::mt19937 pick(188);
    for (const SavedFile& c : FilesSavedWhole()) {
        SCOPED_TRACE(c.what);
        int mixed = 0, reads = 0, roundsWithSaves = 0;
        for (int round = 0; round < 100; ++round) {
            c.reset(first);
            struct stat reset{}, st{};
            ASSERT_EQ(lstat(c.file.c_str(), &reset), 0);
            int progress = -1;
            const pid_t saver = StartSaving(c.file, c.saver, 4000, second, first, progress);
            ASSERT_GT(saver, 0);
            // The file is read a random number of times while the saver starts and saves, and
            // the saver is killed wherever it is then: before its first save, in it (the one over
            // the linked or the other user's file) or in a later one.
            for (int n = int(pick() % 400); n > 0; --n, ++reads) {
                const std::string now = suite::test::readFile(c.file);
                mixed += now != first && now != second;
            }
            Kill(saver);
            char done[4096];
            const ssize_t saves = read(progress, done, sizeof done);
            close(progress);
            if (saves > 0) ++roundsWithSaves;
            EXPECT_GE(saves, 0) << "round " << round << ": the saver failed";
            const std::string left = suite::test::readFile(c.file);
            mixed += left != first && left != second;
            if (!c.other.empty()) {
                EXPECT_TRUE(suite::test::readFile(c.other) == first) << "round " << round << ": the other link changed";
            }
            ASSERT_EQ(lstat(c.file.c_str(), &st), 0);
            if (st.st_ino != reset.st_ino || saves > 0) {
                EXPECT_EQ(Owner(c.file), c.owner) << "round " << round;
            }
        }
        EXPECT_EQ(mixed, 0) << "of " << reads << " reads and 100 kills, read as neither save whole";
        std::cout << c.what << ": " << reads << " reads, 100 kills, " << roundsWithSaves
                  << " rounds with a save done before the kill\n";
        c.reset(first);
        EXPECT_EQ(AsUser(c.saver, 4000, {}, [&] {
                      if (!Write(c.file, second)) return V3DSDK::WholeFileText();
                      return V3DSDK::WholeFileText().find(c.said) != std::string::npos ? std::string() : V3DSDK::WholeFileText();
                  }), "");
        EXPECT_EQ(Owner(c.file), c.owner);
        std::set<std::string> left = Names(c.file.parent_path());
        EXPECT_EQ(left, (c.other.empty() ? std::set<std::string>{"clip.VMD"} : std::set<std::string>{"clip.VMD", "other.VMD"}));
    }
}

// The same files under a limit of the size a process may write (RLIMIT_FSIZE, `ulimit -f`, which
// ends the save at that byte): at every 4 KiB of a shorter and of a longer save the file is the
// earlier content or the new one whole, and a save within the limit goes through.
TEST(WholeFile, ASaveStoppedByTheFileSizeLimitIsTheEarlierOrTheNewWhole) {
    ASSERT_EQ(chmod(suite::test::testFolder().c_str(), 0755), 0);
    const std::string large(983040 + 65536, 'l'), small(65536, 's');
    for (const SavedFile& c : FilesSavedWhole()) {
        SCOPED_TRACE(c.what);
        for (const auto& [earlier, later] : {std::pair{&large, &small}, std::pair{&small, &large}}) {
            int kept = 0, replaced = 0;
            for (size_t limit = 0; limit <= later->size(); limit += later->size() / 16) {
                c.reset(*earlier);
                AsUser(c.saver, 4000, {}, [&] {
                    const rlimit none{0, 0}, most{limit, limit};
                    setrlimit(RLIMIT_CORE, &none);
                    setrlimit(RLIMIT_FSIZE, &most);
                    return std::string(Write(c.file, *later) ? "" : "not written");
                });
                const std::string left = suite::test::readFile(c.file);
                EXPECT_TRUE(left == *earlier || left == *later) << "stopped at byte " << limit << ": " << left.size() << " bytes";
                kept += left == *earlier;
                replaced += left == *later;
            }
            EXPECT_GT(kept, 0);
            EXPECT_GT(replaced, 0);
        }
    }
}

// A full disk (a tmpfs of 64 KiB): another user's file, saved by a user of its group (both
// members of it), keeps what it held.
TEST(WholeFile, AnotherUsersFileSavedOntoAFullDiskIsAsItWas) {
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
                  return reelgate_test::AsKnownUser(kMembers, 2001, [&] {
                      const std::string later(200000, 'x');
                      if (Write(disk / "clip.VMD", later)) return std::string("written on a full disk");
                      if (V3DSDK::WholeFileText().find("could not be written (No space left on device)") == std::string::npos)
                          return "said: " + V3DSDK::WholeFileText();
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
                      else if (V3DSDK::WholeFileText().find(std::string(name) + ": a link of user 2001") == std::string::npos)
                          wrong += "not named: " + V3DSDK::WholeFileText() + "; ";
                  }
                  for (const char* name : {"mine.VMD", "roots.VMD"})
                      if (!Write(sticky / name, "a sidecar")) wrong += std::string(name) + ": " + V3DSDK::WholeFileText() + "; ";
                  return wrong;
              }), "");
    EXPECT_EQ(suite::test::readFile(sticky / "notes.txt"), "2002's notes");
    EXPECT_FALSE(fs::exists(sticky / "planted"));
    EXPECT_EQ(suite::test::readFile(sticky / "mine.target"), "a sidecar");
    EXPECT_EQ(suite::test::readFile(sticky / "roots.target"), "a sidecar");
    EXPECT_TRUE(fs::is_symlink(sticky / "clip.VMD"));
}
