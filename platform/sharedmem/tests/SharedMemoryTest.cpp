#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/mailslot/Mailslot.h"
#include "platform/privatefolder/tests/AnotherUser.h"
#include "platform/sharedmem/SharedMemory.h"
#include "platform/testsupport/Descriptors.h"
#include "platform/testsupport/InChild.h"
#include "platform/testsupport/StoppedChild.h"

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

// Ends a child of the test with SIGKILL, as the out-of-memory killer or a forced end of the session
// ends a process, and waits until it has ended.
template <typename Child>
void killChild(Child& child, pid_t pid) {
    ::kill(pid, SIGKILL);
    // The end of the pipe that would let it go went with it.
    const auto before = ::signal(SIGPIPE, SIG_IGN);
    child.release();
    ::signal(SIGPIPE, before);
}

// A child that holds what its piece made until it is released, or killed.
class KillableChild : public suite::test::HeldChild {
public:
    using HeldChild::HeldChild;
    void kill() { killChild(*this, pid()); }
};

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
    // Held as a section's holder holds it: a process that comes to the folder meanwhile takes
    // back only what no process holds.
    ASSERT_EQ(::flock(fd, LOCK_SH), 0);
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
// was killed before it closed leaves its name to the next create. (In a /dev/shm of its own: any
// other process of the user that comes to the folder takes such a name back too.)
TEST(SharedSection, ANameLeftByAKilledCreatorIsTakenBack) {
    const std::string answer = suite::test::inChild(
        [] {
            const std::string name = uniqueName("killed");
            KillableChild creator([name] {
                static SharedSection s;
                return SharedSection::create(name, 32, s) ? std::string() : std::string("not made");
            });
            std::string problems = creator.answer();
            SharedSection second, opened;
            std::string error;
            problems += unless(!SharedSection::create(name, 32, second, &error) && error.find("exist") != std::string::npos,
                               "a live section's name was made again: " + error);
            problems += unless(SharedSection::open(name, false, 0, opened), "the live section cannot be opened");
            opened.close();
            creator.kill();
            problems += unless(std::filesystem::exists(objectPath(name)), "the name went with its creator");
            problems += unless(SharedSection::create(name, 32, second, &error) && second.size() == 32, "not taken back: " + error);
            return problems;
        },
        {.seconds = 60, .freshFolders = true});
    EXPECT_EQ(answer, "");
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

namespace {

// The names under `folder` and in the folders below it, each with the path below `folder`.
std::string contentsOf(const std::filesystem::path& folder) {
    std::string names;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
        names += std::filesystem::relative(entry.path(), folder).string() + " ";
    return names;
}

// The section this child process makes and holds while it lives.
SharedSection g_made;

// Makes `name` and answers the folder it lies in, or "failed: " and why.
std::string makeHeld(const std::string& name) {
    std::string error;
    if (!SharedSection::create(name, 64, g_made, &error)) return "failed: " + error;
    g_made.data()[0] = 'x';
    return objectPath(name).parent_path().string();
}

// Opens each of `names` as a process of the user that starts now; answers what it did not find.
std::string findAll(const std::vector<std::string>& names) {
    std::string missed;
    for (const std::string& name : names) {
        SharedSection opened;
        std::string error;
        if (!SharedSection::open(name, false, 0, opened, &error) || opened.data()[0] != 'x') missed += name + ": " + error + "; ";
    }
    return missed;
}

}  // namespace

// A process of the user at its descriptor limit, between processes that share sections: its
// section is refused naming the cause (with enough descriptors left, it is made in the others'
// folder), nothing is left of it in /dev/shm, and a process that starts after it finds the
// sections of those before it. Whether the user's folder is the wanted one or, since another user
// took its name, a fallback beside it.
TEST(SharedSection, AProcessAtItsDescriptorLimitLeavesNothingAndSplitsNoOne) {
    for (const bool taken : {false, true}) {
        SCOPED_TRACE(taken ? "the name taken by another user" : "the wanted folder");
        const std::string answer = suite::test::inChild(
            [taken] {
                const std::filesystem::path wanted = "/dev/shm/talvo-sections-" + std::to_string(::geteuid());
                std::string problems;
                if (taken)
                    problems += unless(::mkdir(wanted.c_str(), 0700) == 0 && ::chown(wanted.c_str(), kNobody, kNobody) == 0,
                                       "cannot plant the folder");
                suite::test::HeldChild first([] { return makeHeld("first"); });
                const std::string folder = first.answer();
                problems += unless(folder.rfind("/dev/shm/", 0) == 0, "the first section: " + folder);
                std::vector<std::string> made = {"first"};
                std::vector<std::unique_ptr<suite::test::HeldChild>> shortOnes;
                for (int left = 0; left <= 4; ++left) {
                    const std::string before = contentsOf("/dev/shm"), name = "short-" + std::to_string(left);
                    shortOnes.push_back(std::make_unique<suite::test::HeldChild>([left, name] {
                        const std::string problem = suite::test::leaveDescriptors(left);
                        return problem.empty() ? makeHeld(name) : problem;
                    }));
                    const std::string said = shortOnes.back()->answer();
                    if (said.rfind("failed: ", 0) == 0) {
                        problems += unless(said.find("Too many open files") != std::string::npos, name + " " + said);
                        problems += unless(contentsOf("/dev/shm") == before, name + " left " + contentsOf("/dev/shm"));
                    } else {
                        problems += unless(said == folder, name + " lies in " + said);
                        made.push_back(name);
                    }
                    suite::test::HeldChild later([made] { return findAll(made); });
                    const std::string missed = later.answer();
                    problems += unless(missed.empty(), "after " + name + " a process does not find " + missed);
                }
                problems += unless(made.size() > 1, "no process with a few descriptors left made its section");
                return problems;
            },
            {.seconds = 60, .freshFolders = true});
        EXPECT_EQ(answer, "");
    }
}

// Another user took the name of the user's folder of sections and holds an exclusive lock of
// /dev/shm itself while 2 or 12 processes of the user start at one moment, round after round:
// each time they all come to one folder of the user's own, and a process that starts after them
// finds the section of each.
TEST(SharedSection, ProcessesThatMeetWhileAnotherUserHoldsTheNameAndALockShareOneFolder) {
    const std::string answer = suite::test::inChild(
        [] {
            const std::filesystem::path wanted = "/dev/shm/talvo-sections-" + std::to_string(::geteuid());
            std::string problems = unless(::mkdir(wanted.c_str(), 0700) == 0 && ::chown(wanted.c_str(), kNobody, kNobody) == 0,
                                          "cannot plant the folder");
            suite::test::HeldChild holder([] {
                if (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) return std::string("cannot become nobody");
                const int shm = ::open("/dev/shm", O_RDONLY | O_DIRECTORY | O_CLOEXEC);  // held until the end
                return std::string(shm >= 0 && ::flock(shm, LOCK_EX) == 0 ? "" : "nobody cannot lock /dev/shm");
            });
            problems += holder.answer();
            for (const int meeting : {2, 12}) {
                for (int round = 0; round < 5 && problems.empty(); ++round) {
                    const std::string which = std::to_string(meeting) + " processes, round " + std::to_string(round);
                    int go[2];
                    if (::pipe2(go, O_CLOEXEC) != 0) return std::string("pipe");
                    std::vector<std::unique_ptr<suite::test::HeldChild>> processes;
                    std::vector<std::string> names;
                    for (int i = 0; i < meeting; ++i) {
                        names.push_back("p" + std::to_string(i));
                        processes.push_back(std::make_unique<suite::test::HeldChild>([&go, name = names.back()] {
                            ::close(go[1]);
                            char byte;
                            while (::read(go[0], &byte, 1) < 0 && errno == EINTR) {}
                            return makeHeld(name);
                        }));
                    }
                    ::close(go[0]);
                    ::close(go[1]);  // they all begin
                    std::vector<std::string> folders;
                    for (auto& process : processes) folders.push_back(process->answer());
                    for (const std::string& folder : folders)
                        problems += unless(folder == folders.front() && folder.rfind("/dev/shm/talvo-sections-", 0) == 0,
                                           which + ": one came to " + folder + ", another to " + folders.front());
                    suite::test::HeldChild later([names] { return findAll(names); });
                    const std::string missed = later.answer();
                    problems += unless(missed.empty(), which + ": a later process does not find " + missed);
                    processes.clear();
                    for (const auto& entry : std::filesystem::directory_iterator("/dev/shm"))
                        if (entry.path() != wanted) std::filesystem::remove_all(entry.path());
                }
            }
            return problems;
        },
        {.seconds = 240, .freshFolders = true});
    EXPECT_EQ(answer, "");
}

// Another user holds the name of the user's folder of sections and the first 2,000 fallback names,
// and frees one of them or the folder's name at some moment while two processes of the user that
// started at once each make a section, 20 rounds: every time, a process that starts after them
// finds both sections.
TEST(SharedSection, SectionsMadeWhileAnotherUserFreesANameAreFoundByAThirdProcess) {
    const std::string answer = suite::test::inChild(
        [] {
            const std::string wanted = "talvo-sections-" + std::to_string(::geteuid());
            const std::filesystem::path shm = "/dev/shm";
            std::string problems = suite::test::squat(shm, wanted, wanted, 2000);
            for (int round = 0; round < 20 && problems.empty(); ++round) {
                const std::string freed = round % 2 == 0 ? wanted + "-1000" : wanted;
                const std::string which = freed + " freed, round " + std::to_string(round) + ": ";
                suite::test::Meeting meeting = suite::test::meetWhileAnotherUserFrees(
                    {[] { return makeHeld("b1"); }, [] { return makeHeld("b2"); }}, shm / freed, (round % 10) * 1000);
                problems += meeting.freed;
                for (const std::string& said : meeting.answers)
                    problems += unless(said.rfind("/dev/shm/" + wanted, 0) == 0, which + "a section: " + said);
                suite::test::HeldChild third([] { return findAll({"b1", "b2"}); });
                const std::string missed = third.answer();
                problems += unless(missed.empty(), which + "the third process does not find " + missed);
                meeting.processes.clear();
                problems += suite::test::squatAgain(shm, freed);
            }
            return problems;
        },
        {.seconds = 240, .freshFolders = true});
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
            for (const auto& entry : std::filesystem::directory_iterator(folder))
                problems += unless(entry.is_directory(), entry.path().string() + " was left");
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

namespace {

constexpr uid_t kUser = 4242;

// The mailslot reader this child process holds while it lives, beside its section (g_made).
platform::mailslot::Mailslot g_reader;

// The session's runtime folder of user 4242, on a tmpfs of `size` over /run, as logind makes it
// (/run/user 0755, the user's folder 0700); answers what went wrong.
std::string makeRuntimeFolder(const std::filesystem::path& run, const char* size) {
    const std::string options = std::string("mode=0755,size=") + size;
    if (::mount("tmpfs", "/run", "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0 || ::mkdir("/run/user", 0755) != 0 ||
        ::chmod("/run/user", 0755) != 0 || ::mkdir(run.c_str(), 0700) != 0 || ::chown(run.c_str(), kUser, kUser) != 0)
        return std::string("cannot make the runtime folder: ") + std::strerror(errno);
    return {};
}

// As a process of the user, in the session whose runtime folder XDG_RUNTIME_DIR names or (without
// `session`) in none, as from cron or sudo: makes the section `name` and, in the session, a
// mailslot reader of that name; answers the folders they lie in (or "failed: " and why).
std::string makeAsTheUser(const std::string& name, bool session) {
    if (!session) ::unsetenv("XDG_RUNTIME_DIR");
    if (std::string problem = suite::test::becomeUser(kUser); !problem.empty()) return "failed: " + problem;
    const std::string sections = makeHeld(name);
    if (!session || sections.rfind("failed: ", 0) == 0) return sections;
    if (!g_reader.create(name)) return std::string("failed: mailslot ") + name + ": " + std::strerror(errno);
    return sections + " " + platform::mailslot::runtimeFolder().string();
}

// As a process of the user that starts now, in the session or in none: answers which of the
// sections `sections` and the mailslots `mailslots` it does not find.
std::string findAsTheUser(const std::vector<std::string>& sections, const std::vector<std::string>& mailslots, bool session) {
    if (!session) ::unsetenv("XDG_RUNTIME_DIR");
    if (std::string problem = suite::test::becomeUser(kUser); !problem.empty()) return problem;
    std::string missed = findAll(sections);
    for (const std::string& name : mailslots) {
        platform::mailslot::MailslotWriter writer;
        if (!writer.open(name) || !writer.write("x", 1)) missed += "mailslot " + name + ": " + std::strerror(errno) + "; ";
    }
    return missed;
}

// The user's own files and folders in `folder`, by name.
std::string usersIn(const std::filesystem::path& folder) {
    std::string names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        struct stat st {};
        if (::lstat(entry.path().c_str(), &st) == 0 && st.st_uid == kUser) names += entry.path().string() + " ";
    }
    return names;
}

}  // namespace

// In a session with a runtime folder of the user's own (XDG_RUNTIME_DIR, 0700), the user's
// mailslots lie in it, and the user's sections in the user's own folder in /dev/shm, the one every
// process of the user comes to, in that session or in none: another user holds the names of the
// user's folders and their fallbacks in /dev/shm and /tmp and frees one of them while the user's
// processes start. The first process of the user, held stopped at each step in turn while it
// makes its section and mailslot, holds up no other start (one without the runtime folder makes
// its section meanwhile), and when it goes on, it made its own beside that one's, and later
// processes with the runtime folder and without find both sections; two processes that start at
// once, one in the session and one in none, make a section each, round after round, and a third
// and a fourth, one of each, find both. Nothing of the user's is made in /tmp, and in /dev/shm
// only the one folder of sections.
TEST(SharedSection, WithARuntimeFolderMailslotsLieThereAndSectionsInTheUsersFolderInDevShm) {
    const std::string answer = suite::test::inChild(
        [] {
            const std::filesystem::path run = "/run/user/4242";
            if (std::string problem = makeRuntimeFolder(run, "16m"); !problem.empty()) return problem;
            ::setenv("XDG_RUNTIME_DIR", run.c_str(), 1);
            platform::mailslot::setRuntimeFolder({});  // the default, whatever an earlier test of this process named
            const std::string sections = "talvo-sections-4242", mailslots = "talvo-mailslots-4242";
            std::string problems = suite::test::squat("/dev/shm", sections, sections, 200) +
                                   suite::test::squat("/tmp", mailslots, mailslots, 200);
            const std::string mailslotFolder = (run / "talvo-mailslots").string();
            // A folder of the user's own beside the other user's: a fallback of the wanted name.
            const std::string fallback = "/dev/shm/" + sections + "-";
            for (int step = 1; problems.empty(); ++step) {
                const std::string which = "stopped at step " + std::to_string(step) + ": ";
                // Each time the first start of the user: nothing of the user's is in the runtime
                // folder or in /dev/shm yet.
                for (const auto& entry : std::filesystem::directory_iterator(run)) std::filesystem::remove_all(entry.path());
                problems += suite::test::squatAgain("/dev/shm", "");
                const std::string held = "held" + std::to_string(step), meanwhile = "meanwhile" + std::to_string(step);
                suite::test::StoppedChild stopped([held] { return makeAsTheUser(held, true); }, suite::test::changesOrLists, step);
                const bool wasHeld = stopped.held();
                suite::test::HeldChild other([meanwhile] { return makeAsTheUser(meanwhile, false); });
                const std::string folder = other.answer();
                problems += unless(folder.rfind(fallback, 0) == 0,
                                   which + "one without the runtime folder that started meanwhile: " + folder);
                problems += unless(suite::test::inChild([meanwhile] { return findAsTheUser({meanwhile}, {}, true); }).empty(),
                                   which + "one in the session does not find what was made meanwhile");
                stopped.resume();
                const std::string stoppedMade = stopped.answer();
                problems += unless(stoppedMade == folder + " " + mailslotFolder, which + "it made its own in " + stoppedMade);
                for (const bool session : {true, false})
                    problems += unless(suite::test::inChild([held, meanwhile, session] {
                                           return findAsTheUser({held, meanwhile}, session ? std::vector<std::string>{held}
                                                                                          : std::vector<std::string>{},
                                                                session);
                                       }).empty(),
                                       which + "a later one " + (session ? "in the session" : "without it") + " does not find them");
                problems += unless(wasHeld || step > 1, which + "it was never held");
                if (!wasHeld) break;
            }
            for (int round = 0; round < 20 && problems.empty(); ++round) {
                const std::string which = "round " + std::to_string(round) + ": ";
                const std::string a = "a" + std::to_string(round), b = "b" + std::to_string(round);
                const std::filesystem::path freed = round % 2 == 0 ? "/dev/shm/" + sections + "-100" : "/tmp/" + mailslots;
                suite::test::Meeting meeting = suite::test::meetWhileAnotherUserFrees(
                    {[a] { return makeAsTheUser(a, true); }, [b] { return makeAsTheUser(b, false); }}, freed, (round % 10) * 1000);
                problems += meeting.freed;
                const std::string folder = meeting.answers[1];
                problems += unless(folder.rfind(fallback, 0) == 0, which + "one without the runtime folder made in " + folder);
                problems += unless(meeting.answers[0] == folder + " " + mailslotFolder,
                                   which + "one in the session made in " + meeting.answers[0]);
                problems += unless(suite::test::inChild([a, b] { return findAsTheUser({a, b}, {a}, true); }).empty(),
                                   which + "a third in the session does not find them");
                problems += unless(suite::test::inChild([a, b] { return findAsTheUser({a, b}, {}, false); }).empty(),
                                   which + "a fourth without the runtime folder does not find them");
                meeting.processes.clear();
                problems += unless(usersIn("/dev/shm") == folder + " " && usersIn("/tmp").empty(),
                                   which + "the user's in /dev/shm and /tmp: " + usersIn("/dev/shm") + usersIn("/tmp"));
                problems += suite::test::squatAgain(freed.parent_path(), freed.filename());
            }
            return problems;
        },
        {.seconds = 240, .freshFolders = true});
    EXPECT_EQ(answer, "");
}

// Whatever XDG_RUNTIME_DIR names (a folder that is not the user's alone, one that is not there, a
// relative path, none, one that is the user's alone, one where a file lies at the name the sections'
// folder had there), the sections lie in the user's own folder in /dev/shm. The mailslots keep to
// their folder in the runtime folder when that one is private to the user (through the choice a
// shared place needs when the runtime folder is not), else to a private folder of the user's in
// /tmp; a folder that cannot be made is said.
TEST(SharedSection, SectionsLieInDevShmWhateverTheRuntimeFolderAndMailslotsKeepToTheirs) {
    const std::string answer = suite::test::inChild(
        [] {
            if (::mount("tmpfs", "/run", "tmpfs", MS_NOSUID | MS_NODEV, "mode=0755,size=16m") != 0 || ::mkdir("/run/user", 0755) != 0 ||
                ::chmod("/run/user", 0755) != 0)
                return std::string("cannot mount /run: ") + std::strerror(errno);
            const std::string run = "/run/user/4242";
            auto folder = [&](mode_t mode, uid_t owner) {
                return ::mkdir(run.c_str(), mode) == 0 && ::chmod(run.c_str(), mode) == 0 && ::chown(run.c_str(), owner, owner) == 0;
            };
            const std::string shm = "/dev/shm/talvo-sections-4242";
            struct Row {
                const char* what;
                std::function<bool()> plant;
                const char* setting;    // null: none
                std::string mailslots;  // where they lie (the start of the path), or what was said
            };
            const Row rows[] = {
                {"another user's", [&] { return folder(0700, kNobody); }, run.c_str(), "/tmp/talvo-mailslots-4242-"},
                {"open to others", [&] { return folder(0755, kUser); }, run.c_str(), run + "/talvo-mailslots"},
                {"missing", [] { return true; }, run.c_str(), "cannot make the folder " + run + ": Permission denied"},
                {"relative", [&] { return folder(0700, kUser); }, "run/user/4242", "/tmp/talvo-mailslots-4242"},
                {"none", [&] { return folder(0700, kUser); }, nullptr, "/tmp/talvo-mailslots-4242"},
                {"the user's alone", [&] { return folder(0700, kUser); }, run.c_str(), run + "/talvo-mailslots"},
                {"the user's alone, a file at the sections' old name in it",
                 [&] {
                     return folder(0700, kUser) && ::close(::open((run + "/talvo-sections").c_str(), O_CREAT | O_WRONLY, 0600)) == 0 &&
                            ::chown((run + "/talvo-sections").c_str(), kUser, kUser) == 0;
                 },
                 run.c_str(), run + "/talvo-mailslots"},
            };
            std::string problems;
            for (const Row& row : rows) {
                std::filesystem::remove_all(run);
                for (const char* shared : {"/tmp", "/dev/shm"})
                    for (const auto& entry : std::filesystem::directory_iterator(shared)) std::filesystem::remove_all(entry.path());
                if (!row.plant()) return problems + row.what + ": cannot plant: " + std::strerror(errno);
                const std::string found = suite::test::inChild([&] {
                    row.setting ? ::setenv("XDG_RUNTIME_DIR", row.setting, 1) : ::unsetenv("XDG_RUNTIME_DIR");
                    platform::mailslot::setRuntimeFolder({});
                    if (std::string problem = suite::test::becomeUser(kUser); !problem.empty()) return problem;
                    std::string error, wrong;
                    const std::string sections = SharedSection::create("s", 64, g_made, &error) ? objectPath("s").parent_path().string() : error;
                    if (sections != shm) wrong += "the sections: " + sections + "; ";
                    std::string mailslots;
                    try {
                        mailslots = platform::mailslot::runtimeFolder().string();
                    } catch (const std::exception& e) {
                        mailslots = e.what();
                    }
                    if (mailslots.rfind(row.mailslots, 0) != 0 || (mailslots.size() != row.mailslots.size() && row.mailslots.back() != '-'))
                        wrong += "the mailslots: " + mailslots + "; ";
                    return wrong;
                });
                problems += unless(found.empty(), std::string(row.what) + ": " + found);
            }
            return problems;
        },
        {.seconds = 60, .freshFolders = true});
    EXPECT_EQ(answer, "");
}

// Decode servers' reply sections of a whole frame in float (the reply's fixed part and 16 bytes a
// pixel: 318,542,848 bytes at 6K, 6144 x 3240, and 566,268,928 at 8K, 8192 x 4320), of processes of
// the user in a session whose runtime folder is a tmpfs of 64 MiB, empty or full of the user's
// other files: four servers make theirs at one moment, three of them in the session and one in none
// (as from cron or sudo), and grow them at once (one is made at its frame's size). Each is made and
// grown whole, in the user's own folder in /dev/shm; a process in the session and one in none find
// all four, at their full size; the servers' mailslots lie in the runtime folder, and nothing else
// is made there.
TEST(SharedSection, FrameSizedSectionsGrownAtOnceLieInDevShmBesideASmallOrFullRuntimeFolder) {
    constexpr size_t kReply = 37382, kPayload = 37888;  // the reply's fixed part, and where its pixels begin
    constexpr size_t k6K = kPayload + size_t(6144) * 3240 * 16, k8K = kPayload + size_t(8192) * 4320 * 16;
    struct Server {
        std::string name;
        size_t made, grown;
        bool session;
    };
    const std::vector<Server> servers = {{"Rglt_DMap_7_1", kReply, k6K, true},
                                         {"Rglt_DMap_7_2", kReply, k8K, true},
                                         {"Rglt_DMap_7_3", k6K, k6K, true},
                                         {"Rglt_DMap_7_4", kReply, k6K, false}};
    for (const bool full : {false, true}) {
        SCOPED_TRACE(full ? "the runtime folder full" : "the runtime folder empty");
        const std::string answer = suite::test::inChild(
            [&servers, full] {
                // A /dev/shm with room for the four frames (1.5 GB; its memory is taken only as they
                // are made), of this test's own.
                if (::mount("tmpfs", "/dev/shm", "tmpfs", MS_NOSUID | MS_NODEV, "mode=1777,size=2g") != 0)
                    return std::string("cannot mount /dev/shm: ") + std::strerror(errno);
                const std::filesystem::path run = "/run/user/4242", others = run / "others";
                if (std::string problem = makeRuntimeFolder(run, "64m"); !problem.empty()) return problem;
                if (full) {
                    const int fd = ::open(others.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
                    static const char block[4096] = {};
                    while (fd >= 0 && ::write(fd, block, sizeof block) > 0) {}
                    if (fd < 0 || errno != ENOSPC || ::fchown(fd, kUser, kUser) != 0) return std::string("cannot fill the runtime folder");
                    ::close(fd);
                }
                ::setenv("XDG_RUNTIME_DIR", run.c_str(), 1);
                platform::mailslot::setRuntimeFolder({});
                int go[2];
                if (::pipe2(go, O_CLOEXEC) != 0) return std::string("pipe");
                std::vector<std::unique_ptr<suite::test::HeldChild>> processes;
                for (const Server& server : servers)
                    processes.push_back(std::make_unique<suite::test::HeldChild>([&go, server] {
                        ::close(go[1]);
                        if (!server.session) ::unsetenv("XDG_RUNTIME_DIR");
                        if (std::string problem = suite::test::becomeUser(kUser); !problem.empty()) return problem;
                        char byte;
                        while (::read(go[0], &byte, 1) < 0 && errno == EINTR) {}
                        std::string error;
                        if (!SharedSection::create(server.name, server.made, g_made, &error)) return "made: " + error;
                        if (!g_made.grow(server.grown))
                            return "grown: " + std::string(std::strerror(errno)) + " in " + objectPath(server.name).parent_path().string();
                        g_made.data()[0] = g_made.data()[server.grown - 1] = 'x';
                        std::string where = objectPath(server.name).parent_path().string();
                        if (server.session) {
                            if (!g_reader.create(server.name)) return "mailslot: " + std::string(std::strerror(errno));
                            where += " " + platform::mailslot::runtimeFolder().string();
                        }
                        return where;
                    }));
                ::close(go[0]);
                ::close(go[1]);  // they all begin
                std::string problems;
                const std::string sections = "/dev/shm/talvo-sections-4242", mailslots = (run / "talvo-mailslots").string();
                for (size_t i = 0; i < servers.size(); ++i) {
                    const std::string where = processes[i]->answer(120);
                    problems += unless(where == (servers[i].session ? sections + " " + mailslots : sections),
                                       servers[i].name + " (" + std::to_string(servers[i].grown) + " bytes): " + where);
                }
                for (const bool session : {true, false}) {
                    const std::string missed = suite::test::inChild([&servers, session] {
                        if (!session) ::unsetenv("XDG_RUNTIME_DIR");
                        if (std::string problem = suite::test::becomeUser(kUser); !problem.empty()) return problem;
                        std::string missed;
                        for (const Server& server : servers) {
                            SharedSection whole;
                            std::string error;
                            if (!SharedSection::open(server.name, false, 0, whole, &error))
                                missed += server.name + ": " + error + "; ";
                            else if (whole.size() != server.grown || whole.data()[0] != 'x' || whole.data()[server.grown - 1] != 'x')
                                missed += server.name + " is not whole: " + std::to_string(whole.size()) + " bytes; ";
                            platform::mailslot::MailslotWriter writer;
                            if (session && server.session && (!writer.open(server.name) || !writer.write("x", 1)))
                                missed += "mailslot " + server.name + ": " + std::strerror(errno) + "; ";
                        }
                        return missed;
                    });
                    problems += unless(missed.empty(), std::string(session ? "one in the session" : "one in none") + " finds: " + missed);
                }
                for (const auto& entry : std::filesystem::directory_iterator(run))
                    problems += unless(entry.path() == mailslots || entry.path() == others, entry.path().string() + " was made");
                return problems;
            },
            {.seconds = 240, .freshFolders = true});
        EXPECT_EQ(answer, "");
    }
}

namespace {

constexpr size_t kFrame = 37888 + size_t(512) * 512 * 16;  // a decode server's reply of a 512 x 512 float frame

// What this child process holds while it lives (a child of the test, holding what its piece made).
std::vector<SharedSection> g_held;
NamedEvent g_event;

// Makes `name` of `size` bytes, grown to `grown` when that is larger, writes 'x' at both ends and
// holds it; answers what went wrong.
std::string makeAndHold(const std::string& name, size_t size, size_t grown = 0) {
    SharedSection s;
    std::string error;
    if (!SharedSection::create(name, size, s, &error)) return "make " + name + ": " + error + "; ";
    if (grown > size && !s.grow(grown)) return "grow " + name + ": " + std::strerror(errno) + "; ";
    s.data()[0] = s.data()[s.size() - 1] = 'x';
    g_held.push_back(std::move(s));
    return {};
}

// Opens `name` writable and holds it; answers what went wrong.
std::string openAndHold(const std::string& name) {
    SharedSection s;
    std::string error;
    if (!SharedSection::open(name, true, 0, s, &error)) return "open " + name + ": " + error + "; ";
    g_held.push_back(std::move(s));
    return {};
}

// As a process of the user that starts now: which of `sections` (name and size) it does not find
// whole, 'x' at both ends.
std::string findWhole(const std::vector<std::pair<std::string, size_t>>& sections) {
    std::string missed;
    for (const auto& [name, size] : sections) {
        SharedSection s;
        std::string error;
        if (!SharedSection::open(name, false, 0, s, &error)) missed += name + ": " + error + "; ";
        else if (s.size() != size || s.data()[0] != 'x' || s.data()[size - 1] != 'x')
            missed += name + " is not whole (" + std::to_string(s.size()) + " bytes); ";
    }
    return missed;
}

// The names in `folder` (none when it is not there).
std::set<std::string> namesIn(const std::filesystem::path& folder) {
    std::set<std::string> names;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) names.insert(entry.path().filename().string());
    return names;
}

std::string text(const std::set<std::string>& names) {
    std::string all;
    for (const std::string& name : names) all += name + " ";
    return all;
}

// A process of the user that comes to the folder now and makes its first section; what went wrong.
std::string comeToTheFolder() {
    SharedSection s;
    std::string error;
    return SharedSection::create("newcomer", 64, s, &error) ? std::string() : "a process that came: " + error + "; ";
}

// The folder of sections of `user` in a /dev/shm of the test's own, where no one took its name.
std::filesystem::path folderOf(uid_t user) { return "/dev/shm/talvo-sections-" + std::to_string(user); }

// A child held stopped at one of its system calls (StoppedChild) that a test can kill there.
class KillableStoppedChild : public suite::test::StoppedChild {
public:
    using StoppedChild::StoppedChild;
    void kill() { killChild(*this, pid()); }
};

}  // namespace

// A host and its two decode servers, processes of the user, killed together (as the out-of-memory
// killer or a forced end of the session ends a process group) while they hold the host's event and
// command section, a reply section grown to a float frame and one just made; a process that created
// a section was killed while another still holds it open. The first section of a process of the
// user that comes to the folder after that takes back everything that no live process holds, and
// nothing else: the sections live processes hold (made, grown, opened) stay whole, and so do what
// is no section of the user's (a folder, another user's file, a pipe, a link) and another user's
// folder with a section his killed process left. As root and as another user.
TEST(SharedSection, AProcessThatComesToTheFolderTakesBackEverySectionNoLiveProcessHolds) {
    for (const uid_t user : {uid_t(0), kUser}) {
        SCOPED_TRACE("user " + std::to_string(user));
        const std::string answer = suite::test::inChild(
            [user] {
                const std::filesystem::path mine = folderOf(user), theirs = folderOf(kNobody);
                auto as = [](uid_t who, std::function<std::string()> piece) {
                    return [who, piece] {
                        const std::string problem = suite::test::becomeUser(who);
                        return problem.empty() ? piece() : problem;
                    };
                };
                KillableChild other(as(kNobody, [] { return makeAndHold("theirs", 4096); }));
                std::string problems = other.answer();
                other.kill();
                KillableChild host(as(user, [] {
                    std::string error;
                    return (NamedEvent::create("host-event", g_event, &error) ? "" : "event: " + error) +
                           makeAndHold("host-command", 23968);
                }));
                problems += host.answer();
                KillableChild grown(as(user, [] { return openAndHold("host-command") + makeAndHold("reply-1", 37382, kFrame); }));
                KillableChild made(as(user, [] { return openAndHold("host-command") + makeAndHold("reply-2", 37382); }));
                suite::test::HeldChild live(as(user, [] { return makeAndHold("live-made", 64) + makeAndHold("live-grown", 37382, kFrame); }));
                KillableChild creator(as(user, [] { return makeAndHold("opened", 4096); }));
                problems += grown.answer() + made.answer() + live.answer() + creator.answer();
                suite::test::HeldChild opener(as(user, [] { return openAndHold("opened"); }));
                problems += opener.answer();
                creator.kill();
                // What is no section of the user's.
                problems += unless(::mkdir((mine / "a-folder").c_str(), 0700) == 0 && ::mkfifo((mine / "a-pipe").c_str(), 0600) == 0 &&
                                       ::symlink("live-made", (mine / "a-link").c_str()) == 0 &&
                                       ::lchown((mine / "a-link").c_str(), user, user) == 0,
                                   "cannot plant");
                problems += plant(mine / "nobodys");
                host.kill();
                grown.kill();
                made.kill();
                if (!problems.empty()) return problems;
                std::set<std::string> kept = namesIn(mine);
                for (const char* dead : {"host-event", "host-command", "reply-1", "reply-2"})
                    problems += unless(kept.erase(dead) == 1, std::string(dead) + " was not there");
                const std::set<std::string> theirsBefore = namesIn(theirs);
                problems += unless(theirsBefore.count("theirs") == 1, "the other user's section is not there");
                problems += suite::test::inChild(as(user, comeToTheFolder));
                problems += unless(namesIn(mine) == kept, "left: " + text(namesIn(mine)) + "instead of " + text(kept));
                problems += unless(namesIn(theirs) == theirsBefore, "the other user's folder holds " + text(namesIn(theirs)));
                problems += suite::test::inChild(
                    as(user, [] { return findWhole({{"live-made", 64}, {"live-grown", kFrame}, {"opened", 4096}}); }));
                return problems;
            },
            {.seconds = 120, .freshFolders = true});
        EXPECT_EQ(answer, "");
    }
}

// Two processes of the user held stopped at each step in turn of the steps by which they make a
// section, grow it to a float frame and open a section that another live process holds (between a
// section's making and its name, in its growth, and between an open and its lock, among them),
// while a process that comes to the folder takes back what no live process holds: it takes none
// of their sections, and waits for neither. Then one of them is killed there, and the other goes
// on: its sections are whole and found, and after the next process's first section nothing is
// left of the killed one.
TEST(SharedSection, ASectionBeingMadeGrownOrOpenedIsNotTakenBackAndOneKilledMidwayIs) {
    const std::string answer = suite::test::inChild(
        [] {
            const std::filesystem::path mine = folderOf(::geteuid());
            suite::test::HeldChild holder([] { return makeAndHold("kept", 4096); });
            std::string problems = holder.answer();
            auto steps = [](const suite::test::Call& call) { return suite::test::changesOrLists(call) || call.number == SYS_fallocate; };
            auto piece = [](const std::string& name) {
                return [name] { return makeAndHold(name, 37382, kFrame) + openAndHold("kept"); };
            };
            for (int step = 1; problems.empty(); ++step) {
                const std::string which = "held at step " + std::to_string(step) + ": ";
                const std::string goesOn = "goes-on-" + std::to_string(step), dies = "dies-" + std::to_string(step);
                KillableStoppedChild going(piece(goesOn), steps, step, [] { g_held.clear(); }), dying(piece(dies), steps, step);
                const bool held = going.held();
                dying.held();
                const std::set<std::string> before = namesIn(mine);
                problems += suite::test::inChild(comeToTheFolder);
                const std::set<std::string> after = namesIn(mine);
                for (const std::string& name : {goesOn, dies, std::string("kept")})
                    problems += unless(!before.count(name) || after.count(name), which + name + " was taken while it lived");
                dying.kill();
                const std::string wentOn = going.answer();
                problems += unless(wentOn.empty(), which + "it did not go on: " + wentOn);
                problems += unless(suite::test::inChild([goesOn] { return findWhole({{goesOn, kFrame}, {"kept", 4096}}); }).empty(),
                                   which + "a later process does not find its sections whole");
                problems += unless(namesIn(mine).count(dies) == 0, which + "the killed one's section was left");
                if (!held) break;  // the piece met no further step
            }
            return problems;
        },
        {.seconds = 240, .freshFolders = true});
    EXPECT_EQ(answer, "");
}

// Processes that were killed left a section under a name. A process that comes to the folder is
// held stopped at each step in turn (between its exclusive lock on that section and its removal
// among them) while a live process of the user that came to the folder before opens that name,
// removes it and makes a section under it: the open answers at once (it finds the dead section,
// or is told that it is gone while it is being taken back), and whatever the step, the live
// process's section keeps its name once the held one goes on; where its make was refused since
// the name was still being taken back ("exists"), the name is free once the held one went on.
TEST(SharedSection, ASectionTakenBackMidwayLeavesTheNameToWhatALiveProcessMakesThere) {
    const std::string answer = suite::test::inChild(
        [] {
            std::string problems;
            for (int step = 1; problems.empty(); ++step) {
                const std::string which = "held at step " + std::to_string(step) + ": ";
                int go[2];
                if (::pipe2(go, O_CLOEXEC) != 0) return std::string("pipe");
                suite::test::HeldChild live([&go] {
                    ::close(go[1]);
                    std::string said = makeAndHold("live", 64), error;
                    char byte;
                    while (::read(go[0], &byte, 1) < 0 && errno == EINTR) {}
                    SharedSection opened, made;
                    said += SharedSection::open("name", false, 0, opened, &error) ? "opened, " : "not opened (" + error + "), ";
                    opened.close();
                    SharedSection::unlink("name");
                    if (!SharedSection::create("name", 64, made, &error)) return said + "not made (" + error + ")";
                    made.data()[0] = made.data()[63] = 'x';
                    g_held.push_back(std::move(made));
                    return said + "made";
                }, [] { g_held.clear(); });
                ::close(go[0]);
                KillableChild dead([] { return makeAndHold("name", 4096); });
                problems += dead.answer();
                dead.kill();
                suite::test::StoppedChild held(comeToTheFolder, suite::test::changesOrLists, step);
                const bool wasHeld = held.held();
                problems += unless(::write(go[1], "g", 1) == 1, "cannot tell the live process");
                ::close(go[1]);
                const std::string said = live.answer();
                problems += unless(said.rfind("opened, ", 0) == 0 || said.rfind("not opened (section name: No such file or directory), ", 0) == 0,
                                   which + "the open: " + said);
                const std::string wentOn = held.answer();
                problems += unless(wentOn.empty(), which + "the held one: " + wentOn);
                if (said.ends_with(", made"))
                    problems += unless(suite::test::inChild([] { return findWhole({{"name", 64}}); }).empty(),
                                       which + "the live process's section lost its name");
                else
                    problems += unless(said.ends_with("not made (section name: File exists)") &&
                                           suite::test::inChild([] { return makeAndHold("name", 64); }).empty(),
                                       which + "the make: " + said);
                if (!wasHeld) break;
            }
            return problems;
        },
        {.seconds = 240, .freshFolders = true});
    EXPECT_EQ(answer, "");
}
