#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>

#include "platform/privatefolder/PrivateFolder.h"
#include "platform/testsupport/InChild.h"
#include "platform/testsupport/TempDir.h"

namespace fs = std::filesystem;
namespace pf = platform::privatefolder;
using suite::test::testFolder;

namespace {

constexpr uid_t kNobody = 65534;

std::string quoted(const fs::path& p) { return "\"" + p.string() + "\""; }

// Makes `folder` with exactly `mode`, owned by `owner` (the test runs as root, as CI does).
void makeFolder(const fs::path& folder, mode_t mode, uid_t owner = 0) {
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0) << folder << ": " << std::strerror(errno);
    ASSERT_EQ(::chmod(folder.c_str(), mode), 0);
    ASSERT_EQ(::lchown(folder.c_str(), owner, owner == 0 ? 0 : kNobody), 0)
        << "giving a folder to nobody needs root: " << std::strerror(errno);
}

void makeLink(const fs::path& target, const fs::path& link, uid_t owner = 0) {
    fs::create_directory_symlink(target, link);
    ASSERT_EQ(::lchown(link.c_str(), owner, owner == 0 ? 0 : kNobody), 0) << std::strerror(errno);
}

unsigned modeOf(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
    return st.st_mode & 07777;
}

}  // namespace

// A shared folder like /tmp (sticky, anyone may write), and in it what another user may have
// planted on the way to this user's private folder.
TEST(PrivateFolder, OnlyAFolderOfTheUsersOwnOnAWayNoOtherUserCanChangeIsOpened) {
    const fs::path shared = testFolder() / "shared";
    ASSERT_NO_FATAL_FAILURE(makeFolder(shared, 01777));
    const fs::path elsewhere = testFolder() / "elsewhere";
    ASSERT_NO_FATAL_FAILURE(makeFolder(elsewhere, 0700));
    ASSERT_NO_FATAL_FAILURE(makeFolder(elsewhere / "own", 0700));

    struct Case {
        const char* what;
        std::function<void()> plant;
        fs::path folder;
        bool make;
        std::string problem;  // empty: opened
    };
    const fs::path top = shared / "talvo-0";
    const Case cases[] = {
        {"a parent another user made first", [&] { makeFolder(top, 0777, kNobody), makeFolder(top / "kerrel", 0700); },
         top / "kerrel", false, quoted(top) + " on the way belongs to user 65534"},
        {"the same parent when it would be made", [&] { makeFolder(top, 0700, kNobody); }, top / "kerrel", true,
         quoted(top) + " on the way belongs to user 65534"},
        {"the folder itself another user made first", [&] { makeFolder(top, 0700, kNobody); }, top, true,
         quoted(top) + " belongs to user 65534"},
        {"another user's link in the parent's place", [&] { makeLink(elsewhere, top, kNobody); }, top / "own", false,
         quoted(top) + " on the way belongs to user 65534"},
        {"a link of the user's own at the folder", [&] { makeLink(elsewhere / "own", top); }, top, true,
         quoted(top) + " is a link"},
        {"a parent others may change", [&] { makeFolder(top, 0777), makeFolder(top / "kerrel", 0700); },
         top / "kerrel", false, quoted(top) + " on the way may be changed by other users"},
        {"a folder open to others, not made", [&] { makeFolder(top, 0750); }, top, false,
         quoted(top) + " is open to other users"},
        {"a missing folder, not made", [] {}, top, false,
         quoted(top) + " cannot be read: No such file or directory"},
        {"a file in the folder's place", [&] { suite::test::writeFile(top, "x"); }, top, true,
         quoted(top) + " is not a folder"},
        {"a missing folder and parent, made", [] {}, top / "kerrel", true, ""},
        {"a folder of the user's own open to others, closed", [&] { makeFolder(top, 0755); }, top, true, ""},
        {"a link of the user's own on the way", [&] { makeLink(elsewhere, top); }, top / "own", false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(top);
        ASSERT_NO_FATAL_FAILURE(c.plant());
        std::string problem;
        const pf::Folder folder = pf::openPrivate(c.folder, c.make, problem);
        EXPECT_EQ(problem, c.problem);
        EXPECT_EQ(static_cast<bool>(folder), c.problem.empty());
        if (folder) {
            EXPECT_EQ(modeOf(c.folder), 0700u);
            struct stat opened {}, named {};
            ASSERT_EQ(::fstat(folder.fd(), &opened), 0);
            ASSERT_EQ(::stat(c.folder.c_str(), &named), 0);
            EXPECT_EQ(opened.st_ino, named.st_ino);
        }
    }
}

// What is checked is what is used: a folder moved away and replaced after the check is not
// reached by the descriptor, which still leads to the folder that was checked.
TEST(PrivateFolder, TheOpenedFolderIsUsedNotItsPathAgain) {
    const fs::path folder = testFolder() / "mine";
    std::string problem;
    const pf::Folder opened = pf::openPrivate(folder, true, problem);
    ASSERT_TRUE(opened) << problem;
    fs::rename(folder, testFolder() / "moved");
    ASSERT_NO_FATAL_FAILURE(makeFolder(folder, 0777, kNobody));
    const int fd = ::openat(opened.fd(), "file", O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    ::close(fd);
    EXPECT_TRUE(fs::exists(testFolder() / "moved" / "file"));
    EXPECT_FALSE(fs::exists(folder / "file"));
    EXPECT_FALSE(pf::openPrivate(folder, true, problem));
    EXPECT_EQ(problem, quoted(folder) + " belongs to user 65534");
}

// The way alone: another user's link or a folder others may change is named; what does not
// exist ends the look.
TEST(PrivateFolder, TheWayNamesWhatAnotherUserCouldChange) {
    const fs::path shared = testFolder() / "shared";
    ASSERT_NO_FATAL_FAILURE(makeFolder(shared, 01777));
    EXPECT_EQ(pf::wayProblem(shared / "missing" / "deeper"), "");
    ASSERT_NO_FATAL_FAILURE(makeLink(testFolder(), shared / "theirs", kNobody));
    EXPECT_EQ(pf::wayProblem(shared / "theirs" / "x"), quoted(shared / "theirs") + " on the way belongs to user 65534");
    ASSERT_NO_FATAL_FAILURE(makeFolder(testFolder() / "open", 0777));
    ASSERT_NO_FATAL_FAILURE(makeFolder(testFolder() / "open" / "in", 0700));
    EXPECT_EQ(pf::wayProblem(testFolder() / "open" / "in"),
              quoted(testFolder() / "open") + " on the way may be changed by other users");
    // A link of root's leads on to where its target lies, and that way is looked at too.
    ASSERT_NO_FATAL_FAILURE(makeLink(testFolder() / "open", shared / "ours"));
    EXPECT_EQ(pf::wayProblem(shared / "ours" / "in"),
              quoted(testFolder() / "open") + " on the way may be changed by other users");
}

// When the wanted folder is not private, every process of the user comes to one private folder
// of its own beside it, whatever other users planted under such names; and once that one is
// there, every later process comes to it too, whatever becomes of the wanted folder.
TEST(PrivateFolder, AFolderThatIsNotPrivateGivesWayToOneOfTheUsersOwn) {
    const fs::path shared = testFolder() / "shared";
    ASSERT_NO_FATAL_FAILURE(makeFolder(shared, 01777));
    const fs::path wanted = shared / "things-0";
    ASSERT_NO_FATAL_FAILURE(makeFolder(wanted, 0700, kNobody));
    ASSERT_NO_FATAL_FAILURE(makeFolder(shared / "things-0-aaaaaa", 0700, kNobody));
    ASSERT_NO_FATAL_FAILURE(makeFolder(shared / "things-0-bbbbbb", 0777));

    const pf::Chosen first = pf::choosePrivate(wanted, shared, "things-0");
    EXPECT_EQ(first.refused, quoted(wanted) + " belongs to user 65534");
    ASSERT_TRUE(first.folder);
    EXPECT_EQ(first.path.parent_path(), shared);
    EXPECT_EQ(first.path.filename().string().size(), std::string("things-0-XXXXXX").size());
    EXPECT_EQ(modeOf(first.path), 0700u);
    const pf::Chosen again = pf::choosePrivate(wanted, shared, "things-0");
    EXPECT_EQ(again.path, first.path);

    // The other user removes his folder: it is not made again, and the fallback stays in use.
    fs::remove_all(wanted);
    const pf::Chosen after = pf::choosePrivate(wanted, shared, "things-0");
    EXPECT_EQ(after.path, first.path);
    EXPECT_EQ(after.refused, quoted(wanted) + " cannot be read: No such file or directory");
    EXPECT_FALSE(fs::exists(wanted));
    // A wanted folder that is private now (the user made it) does not take the fallback's place.
    ASSERT_NO_FATAL_FAILURE(makeFolder(wanted, 0700));
    const pf::Chosen kept = pf::choosePrivate(wanted, shared, "things-0");
    EXPECT_EQ(kept.path, first.path);
    EXPECT_TRUE(kept.keptFallback);
    EXPECT_EQ(kept.refused, "the processes of this user use " + quoted(first.path) + ", made while " + quoted(wanted) +
                                " was refused");
    // With no fallback there, the wanted folder is the user's folder.
    fs::remove_all(first.path);
    const pf::Chosen own = pf::choosePrivate(wanted, shared, "things-0");
    EXPECT_EQ(own.path, wanted);
    EXPECT_EQ(own.refused, "");
}

// A wanted folder that is missing and cannot be made where nothing refuses it (a folder the user
// may not write to; here a read-only file system, which refuses root too) is said with its cause
// and not replaced by another.
TEST(PrivateFolder, AWantedFolderThatCannotBeMadeIsSaid) {
    const std::string answer = suite::test::inChild(
        [] {
            if (::mkdir("/tmp/sealed", 0755) != 0 || ::mount("tmpfs", "/tmp/sealed", "tmpfs", MS_RDONLY, "mode=0755") != 0)
                return std::string("cannot mount a read-only folder: ") + std::strerror(errno);
            std::string said;
            for (const fs::path& wanted : {fs::path("/tmp/sealed/things-0"), fs::path("/tmp/sealed/run/things-0")}) {
                try {
                    said += pf::choosePrivate(wanted, "/tmp", "things-0").path.string() + " was chosen; ";
                } catch (const std::exception& e) {
                    said += std::string(e.what()) + "; ";
                }
            }
            return said;
        },
        {.seconds = 60, .freshFolders = true});
    EXPECT_EQ(answer,
              "cannot make the folder /tmp/sealed/things-0: Read-only file system; "
              "cannot make the folder /tmp/sealed/run: Read-only file system; ");
}

TEST(PrivateFolder, SocketAddressesNameTheFileThroughTheOpenFolder) {
    std::string problem;
    const pf::Folder folder = pf::openPrivate(testFolder() / "sockets", true, problem);
    ASSERT_TRUE(folder) << problem;
    sockaddr_un address{};
    socklen_t length = 0;
    ASSERT_TRUE(pf::socketAddressIn(folder.fd(), "a.sock", address, length));
    EXPECT_EQ(std::string(address.sun_path), "/proc/self/fd/" + std::to_string(folder.fd()) + "/a.sock");
    EXPECT_FALSE(pf::socketAddressIn(folder.fd(), std::string(200, 'n'), address, length));
}
