#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/sharedmem/SharedMemory.h"
#include "platform/testsupport/InChild.h"

using namespace platform::sharedmem;
using namespace std::chrono_literals;

namespace {

std::string uniqueName(const char* what) {
    return std::string("suite_test_") + what + "_" + std::to_string(getpid());
}

constexpr uid_t kNobody = 65534;

// What `fail` says when `ok` is false.
std::string unless(bool ok, const std::string& fail) { return ok ? std::string() : fail + "; "; }

// Plants a file of nobody's (mode 0600) or a pipe at `path`, as another user of the machine would.
std::string plant(const std::filesystem::path& path, bool pipe = false) {
    const bool made = pipe ? ::mkfifo(path.c_str(), 0600) == 0 : ::close(::open(path.c_str(), O_CREAT | O_EXCL | O_WRONLY, 0600)) == 0;
    return unless(made && ::lchown(path.c_str(), kNobody, kNobody) == 0, "cannot plant " + path.string() + ": " + std::strerror(errno));
}

}  // namespace

TEST(SharedSection, IsCreatedOwnerOnlyAndExclusively) {
    const std::string name = uniqueName("excl");
    SharedSection a, b;
    ASSERT_TRUE(SharedSection::create(name, 4096, a));
    struct stat st {};
    const int fd = ::open(objectPath(name).c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(fstat(fd, &st), 0);
    close(fd);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    std::string error;
    EXPECT_FALSE(SharedSection::create(name, 4096, b, &error));  // the name exists
    EXPECT_FALSE(error.empty());
    a.data()[10] = 42;
    SharedSection reader;
    ASSERT_TRUE(SharedSection::open(name, false, 0, reader));
    EXPECT_EQ(reader.size(), 4096u);
    EXPECT_EQ(reader.data()[10], 42);
    a.close();  // the creator removes the name
    SharedSection again;
    EXPECT_FALSE(SharedSection::open(name, false, 0, again));
}

TEST(SharedSection, OpenRefusesAnObjectOthersCanReachOrAViewBeyondItsEnd) {
    const std::string name = uniqueName("mode");
    const int fd = ::open(objectPath(name).c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, 100), 0);
    SharedSection s;
    EXPECT_FALSE(SharedSection::open(name, false, 200, s));  // larger than the object
    EXPECT_TRUE(SharedSection::open(name, false, 100, s));
    s.close();
    fchmod(fd, 0644);
    EXPECT_FALSE(SharedSection::open(name, false, 0, s));
    close(fd);
    SharedSection::unlink(name);
}

TEST(NamedEvent, ManualResetAcrossProcesses) {
    const std::string name = uniqueName("event");
    NamedEvent e;
    ASSERT_TRUE(NamedEvent::create(name, e));
    EXPECT_FALSE(e.wait(0ms));
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        NamedEvent other;
        if (!NamedEvent::open(name, other)) _exit(2);
        other.set();
        _exit(0);
    }
    EXPECT_TRUE(e.wait(60s));
    EXPECT_TRUE(e.wait(0ms));  // stays set
    e.reset();
    EXPECT_FALSE(e.isSet());
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// The names of the installer's hand-over section and of the clip importer's decode-server
// objects. Another user who made them all first in /dev/shm, and made this user's folder of
// sections there (with the same names in it) and folders of the fallback's names, stops neither:
// the user's sections lie in a private folder of the user's own, and the user's objects are
// created and opened under every name.
TEST(SharedSection, AnotherUsersObjectsUnderTheUsersNamesAreNotTheUsers) {
    const std::string answer = suite::test::inChild(
        [] {
            const std::string pid = std::to_string(::getpid()), uid = std::to_string(::geteuid());
            const std::vector<std::string> names = {"talvo-khb-" + uid + "-" + pid, "Rglt_CEvent_" + pid + "_1",
                                                    "Rglt_SEvent_" + pid + "_1", "Rglt_CmdMap_" + pid + "_1",
                                                    "Rglt_DMap_" + pid + "_1"};
            const std::filesystem::path shm = "/dev/shm", theirs = shm / ("talvo-sections-" + uid);
            std::string problems = unless(::mkdir(theirs.c_str(), 0777) == 0 && ::chmod(theirs.c_str(), 0777) == 0 &&
                                              ::chown(theirs.c_str(), kNobody, kNobody) == 0,
                                          "cannot plant the folder");
            problems += unless(::mkdir((theirs.string() + "-aaaaaa").c_str(), 0700) == 0 &&
                                   ::chown((theirs.string() + "-aaaaaa").c_str(), kNobody, kNobody) == 0,
                               "cannot plant a fallback's name");
            for (const std::string& name : names) {
                problems += plant(shm / name, name[0] == 'R' && name[5] == 'C');
                problems += plant(theirs / name);
            }
            if (!problems.empty()) return problems;
            for (const std::string& name : names) {
                SharedSection made, opened;
                std::string error;
                if (!SharedSection::create(name, 64, made, &error)) {
                    problems += "create " + name + ": " + error + "; ";
                    continue;
                }
                made.data()[3] = 7;
                if (!SharedSection::open(name, false, 0, opened, &error) || opened.data()[3] != 7)
                    problems += "open " + name + ": " + error + "; ";
                const std::filesystem::path file = objectPath(name);
                struct stat st {};
                problems += unless(file.parent_path().parent_path() == shm && file.parent_path() != theirs &&
                                       ::stat(file.parent_path().c_str(), &st) == 0 && st.st_uid == ::geteuid() &&
                                       (st.st_mode & 0777) == 0700,
                                   name + " lies in " + file.parent_path().string());
            }
            NamedEvent event, other;
            problems += unless(NamedEvent::create(names[1] + "e", event) && NamedEvent::open(names[1] + "e", other),
                               "an event cannot be made");
            return problems;
        },
        {.seconds = 60, .freshFolders = true});
    EXPECT_EQ(answer, "");
}

// What lies under a name in the user's own folder and is no section (a pipe, a link) is neither
// waited on nor followed, and a create takes the name back.
TEST(SharedSection, APipeOrALinkUnderASectionNameIsNotOpened) {
    const std::string answer = suite::test::inChild(
        [] {
            const std::string pipe = uniqueName("pipe"), link = uniqueName("link");
            std::string problems = unless(::mkfifo(objectPath(pipe).c_str(), 0600) == 0, "mkfifo") +
                                   unless(::symlink("/etc/passwd", objectPath(link).c_str()) == 0, "symlink");
            for (const std::string& name : {pipe, link}) {
                SharedSection s, made;
                problems += unless(!SharedSection::open(name, false, 0, s) && !SharedSection::open(name, true, 0, s),
                                   name + " was opened");
                problems += unless(SharedSection::create(name, 16, made), name + " was not taken back");
                problems += unless(SharedSection::open(name, false, 16, s), name + " cannot be opened when made");
            }
            return problems;
        },
        {.seconds = 20});
    EXPECT_EQ(answer, "");
}

// A section lives while a process holds it: its name is refused to a create then; a creator that
// was killed before it closed leaves its name to the next create.
TEST(SharedSection, ANameLeftByAKilledCreatorIsTakenBack) {
    const std::string name = uniqueName("killed");
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t creator = ::fork();
    ASSERT_GE(creator, 0);
    if (creator == 0) {
        SharedSection s;
        const char made = SharedSection::create(name, 32, s) ? 'y' : 'n';
        if (::write(ready[1], &made, 1) != 1) ::_exit(2);
        for (;;) ::pause();
    }
    char made = 0;
    ASSERT_EQ(::read(ready[0], &made, 1), 1);
    ::close(ready[0]);
    ::close(ready[1]);
    ASSERT_EQ(made, 'y');
    SharedSection second;
    std::string error;
    EXPECT_FALSE(SharedSection::create(name, 32, second, &error));
    EXPECT_NE(error.find("exist"), std::string::npos) << error;
    SharedSection opened;
    EXPECT_TRUE(SharedSection::open(name, false, 0, opened));
    opened.close();
    ::kill(creator, SIGKILL);
    ::waitpid(creator, nullptr, 0);
    EXPECT_TRUE(std::filesystem::exists(objectPath(name)));
    EXPECT_TRUE(SharedSection::create(name, 32, second, &error)) << error;
    EXPECT_EQ(second.size(), 32u);
}

// Another user makes the user's folder of sections first, waits until a process of the user has
// gone to a fallback, then removes his folder. The processes of the user that start after that
// find the earlier ones' sections, and the earlier ones theirs: all of them keep to the fallback.
TEST(SharedSection, AFolderAnotherUserMadeAndRemovedSplitsNoProcessesOfTheUser) {
    const std::string answer = suite::test::inChild(
        [] {
            const std::filesystem::path wanted = "/dev/shm/talvo-sections-" + std::to_string(::geteuid());
            std::string problems = unless(::mkdir(wanted.c_str(), 0700) == 0 && ::chown(wanted.c_str(), kNobody, kNobody) == 0,
                                          "cannot plant the folder");
            // Each process makes a section of its own and opens those of the processes before it.
            std::vector<std::unique_ptr<suite::test::HeldChild>> processes;
            auto start = [&](const std::string& mine, const std::vector<std::string>& earlier) {
                processes.push_back(std::make_unique<suite::test::HeldChild>([mine, earlier] {
                    static SharedSection made;
                    std::string said, error;
                    if (!SharedSection::create(mine, 64, made, &error)) return "create " + mine + ": " + error;
                    made.data()[0] = 'x';
                    for (const std::string& name : earlier) {
                        SharedSection opened;
                        if (!SharedSection::open(name, false, 0, opened, &error) || opened.data()[0] != 'x')
                            said += mine + " does not find " + name + ": " + error + "; ";
                    }
                    return said;
                }));
                problems += processes.back()->answer();
            };
            start("while-it-stands", {});
            problems += unless(::rmdir(wanted.c_str()) == 0, "cannot remove the folder");
            start("after-it-went", {"while-it-stands"});
            start("later-still", {"while-it-stands", "after-it-went"});
            problems += unless(!std::filesystem::exists(wanted), "the folder was made again");
            // And the first one, which began before, finds what the later ones made.
            SharedSection opened;
            for (const char* name : {"while-it-stands", "after-it-went", "later-still"})
                problems += unless(SharedSection::open(name, false, 0, opened), std::string("this process does not find ") + name);
            return problems;
        },
        {.seconds = 60, .freshFolders = true});
    EXPECT_EQ(answer, "");
}

// Inside a user namespace that maps only the user, the folders of the system show as the
// overflow id's: sections are made there all the same, and a folder on the way that another user
// may change is still refused, naming it.
TEST(SharedSection, AUserNamespaceThatMapsOnlyTheUserMakesSections) {
    const std::string answer = suite::test::inChild(
        [] {
            std::string problems = suite::test::enterUserNamespaceAs(4242);
            if (!problems.empty()) return problems;
            struct stat st {};
            problems += unless(::stat("/dev", &st) == 0 && st.st_uid == kNobody, "/dev does not show as the overflow id's");
            SharedSection made, opened;
            std::string error;
            problems += unless(SharedSection::create("in-a-namespace", 4096, made, &error), "create: " + error);
            if (made.valid()) made.data()[4095] = 9;
            problems += unless(SharedSection::open("in-a-namespace", false, 0, opened, &error) && opened.data()[4095] == 9,
                               "open: " + error);
            problems += unless(objectPath("in-a-namespace") == "/dev/shm/talvo-sections-4242/in-a-namespace",
                               "the section lies at " + objectPath("in-a-namespace").string());
            NamedEvent event;
            problems += unless(NamedEvent::create("event-in-a-namespace", event, &error), "event: " + error);
            return problems;
        },
        {.seconds = 60, .freshFolders = true});
    EXPECT_EQ(answer, "");
}

// A /dev/shm with less room than a section needs: the section is refused by the call that makes
// it, naming it and the cause, and nothing of it is left; a section that fits is written whole,
// and growing it past the room is refused and leaves it as it was. No process dies of SIGBUS.
TEST(SharedSection, ASectionTheFileSystemHasNoRoomForIsRefusedWhenItIsMade) {
    const std::string answer = suite::test::inChild(
        [] {
            if (::mount("tmpfs", "/dev/shm", "tmpfs", MS_NOSUID | MS_NODEV, "mode=1777,size=2m") != 0)
                return std::string("cannot mount a small /dev/shm: ") + std::strerror(errno);
            constexpr size_t kMiB = 1 << 20;
            SharedSection big, fits;
            std::string error, problems;
            problems += unless(!SharedSection::create("too-big", 8 * kMiB, big, &error), "8 MiB were made on 2 MiB");
            if (big.valid()) std::memset(big.data(), 7, big.size());  // what a caller does with what it was given
            const std::string folder = objectPath("too-big").parent_path().string();
            problems += unless(error == "section too-big: no room for 8388608 bytes in " + folder + ": No space left on device",
                               "it said: " + error);
            problems += unless(std::filesystem::is_empty(folder), "something was left in " + folder);
            problems += unless(SharedSection::create("fits", kMiB, fits, &error), "1 MiB: " + error);
            if (!fits.valid()) return problems;
            std::memset(fits.data(), 7, kMiB);
            SharedSection again;
            problems += unless(SharedSection::open("fits", true, 0, again, &error), "open: " + error);
            problems += unless(!again.grow(4 * kMiB) && errno == ENOSPC, "4 MiB were had by growing");
            problems += unless(again.size() == kMiB && again.data()[kMiB - 1] == 7, "the section changed");
            again.data()[kMiB - 1] = 8;
            problems += unless(fits.data()[kMiB - 1] == 8, "the views are no longer one section");
            return problems;
        },
        {.seconds = 60, .freshFolders = true});
    EXPECT_EQ(answer, "");
}
