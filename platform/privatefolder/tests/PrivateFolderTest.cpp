#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "platform/privatefolder/PrivateFolder.h"
#include "platform/privatefolder/tests/AnotherUser.h"
#include "platform/testsupport/Descriptors.h"
#include "platform/testsupport/InChild.h"
#include "platform/testsupport/StoppedChild.h"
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

// As user 4242 (a child of the test, run as root): the folder the user's processes come to in
// /tmp, things-4242 wanted; or what went wrong.
std::string chooseAsTheUser() {
    if (std::string problem = suite::test::becomeUser(4242); !problem.empty()) return problem;
    try {
        return pf::choosePrivate("/tmp/things-4242", "/tmp", "things-4242").path.string();
    } catch (const std::exception& e) {
        return std::string("failed: ") + e.what();
    }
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
        {"a missing folder, not made", [] {}, top, false, quoted(top) + " is missing"},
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
// of its own beside it, the first of the fallbacks' names that is the user's or can be made
// (names that other users took, folders of the user's that are open to others and other names
// are passed over); once that one is there, every later process comes to it too, whatever
// becomes of the other user's folder, until the wanted folder is private again.
TEST(PrivateFolder, AFolderThatIsNotPrivateGivesWayToOneOfTheUsersOwn) {
    const fs::path shared = testFolder() / "shared";
    ASSERT_NO_FATAL_FAILURE(makeFolder(shared, 01777));
    const fs::path wanted = shared / "things-0";
    ASSERT_NO_FATAL_FAILURE(makeFolder(wanted, 0700, kNobody));
    ASSERT_NO_FATAL_FAILURE(makeFolder(shared / "things-0-1", 0700, kNobody));
    ASSERT_NO_FATAL_FAILURE(makeFolder(shared / "things-0-2", 0777));
    ASSERT_NO_FATAL_FAILURE(makeFolder(shared / "things-0-04", 0700));
    ASSERT_NO_FATAL_FAILURE(makeFolder(shared / "things-0-aaaaaa", 0700));

    const pf::Chosen first = pf::choosePrivate(wanted, shared, "things-0");
    EXPECT_EQ(first.refused, quoted(wanted) + " belongs to user 65534");
    ASSERT_TRUE(first.folder);
    EXPECT_EQ(first.path, shared / "things-0-3");
    EXPECT_TRUE(first.made);
    EXPECT_EQ(modeOf(first.path), 0700u);
    const pf::Chosen again = pf::choosePrivate(wanted, shared, "things-0");
    EXPECT_EQ(again.path, first.path);
    EXPECT_FALSE(again.made);

    // The other user removes his folder: it is not made again, and the fallback stays in use.
    fs::remove_all(wanted);
    const pf::Chosen after = pf::choosePrivate(wanted, shared, "things-0");
    EXPECT_EQ(after.path, first.path);
    EXPECT_EQ(after.refused, quoted(wanted) + " is missing");
    EXPECT_FALSE(fs::exists(wanted));
    // A wanted folder that is private (the user made it) is looked at first, and used.
    ASSERT_NO_FATAL_FAILURE(makeFolder(wanted, 0700));
    const pf::Chosen own = pf::choosePrivate(wanted, shared, "things-0");
    EXPECT_EQ(own.path, wanted);
    EXPECT_EQ(own.refused, "");
    // With neither there, the wanted folder is made.
    fs::remove_all(wanted);
    fs::remove_all(first.path);
    const pf::Chosen made = pf::choosePrivate(wanted, shared, "things-0");
    EXPECT_EQ(made.path, wanted);
    EXPECT_EQ(modeOf(wanted), 0700u);
}

// Folders that processes of the user were choosing among when they were killed or stopped (01700:
// made, not yet in use; 0500 as an earlier build made them; with the mark ".talvo-chosen" when the
// process chose it and went no further) beside one in use or not: a process that finds one in use
// comes to it whatever its number, and the folders being chosen among are left to the processes
// that made them; with none in use, the one that holds the mark is put in use, else the first of
// those being chosen among (the wanted folder, then by number), and the others before it are
// removed, so every process of the user that comes later comes to it.
TEST(PrivateFolder, AFolderInUseIsTakenAndOneBeingChosenAmongIsPutInUseOnlyWhenNoneIs) {
    const fs::path shared = testFolder() / "shared";
    const fs::path wanted = shared / "things-0";
    auto fallback = [&](int n) { return shared / ("things-0-" + std::to_string(n)); };
    auto chosenBefore = [](const fs::path& folder) { makeFolder(folder, 01700), makeFolder(folder / ".talvo-chosen", 0700); };
    struct Case {
        const char* what;
        std::function<void()> plant;
        fs::path chosen;
        bool made;                   // the call marks a fallback as chosen
        std::vector<fs::path> gone;  // removed by the call
        std::vector<std::pair<fs::path, unsigned>> left;  // still being chosen among after it, and their modes
    };
    const Case cases[] = {
        {"one being chosen among, the wanted folder another user's",
         [&] { makeFolder(wanted, 0700, kNobody), makeFolder(fallback(1), 0755, kNobody), makeFolder(fallback(4), 01700); },
         fallback(4), true, {}, {}},
        {"one that an earlier build was choosing among",
         [&] { makeFolder(wanted, 0700, kNobody), makeFolder(fallback(4), 0500); }, fallback(4), true, {}, {}},
        {"two being chosen among", [&] { makeFolder(wanted, 0700, kNobody), makeFolder(fallback(2), 01700), makeFolder(fallback(5), 0500); },
         fallback(2), true, {fallback(5)}, {}},
        {"one in use after one being chosen among",
         [&] { makeFolder(wanted, 0700, kNobody), makeFolder(fallback(2), 01700), makeFolder(fallback(7), 0700); },
         fallback(7), false, {}, {{fallback(2), 01700}}},
        {"one chosen but not put in use, after one being chosen among",
         [&] { makeFolder(wanted, 0700, kNobody), makeFolder(fallback(2), 01700), chosenBefore(fallback(6)), makeFolder(fallback(9), 01700); },
         fallback(6), false, {}, {{fallback(2), 01700}, {fallback(9), 01700}}},
        {"the wanted folder being chosen among before a fallback",
         [&] { makeFolder(wanted, 01700), makeFolder(fallback(1), 01700); }, wanted, false, {fallback(1)}, {}},
        {"the wanted folder chosen but not put in use", [&] { chosenBefore(wanted); }, wanted, false, {}, {}},
        {"the wanted folder being chosen among, a fallback in use",
         [&] { makeFolder(wanted, 0500), makeFolder(fallback(3), 0700); }, fallback(3), false, {}, {{wanted, 0500}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(shared);
        ASSERT_NO_FATAL_FAILURE(makeFolder(shared, 01777));
        ASSERT_NO_FATAL_FAILURE(c.plant());
        const pf::Chosen chosen = pf::choosePrivate(wanted, shared, "things-0");
        EXPECT_EQ(chosen.path, c.chosen);
        EXPECT_EQ(chosen.made, c.made);
        EXPECT_EQ(modeOf(c.chosen), 0700u);
        for (const fs::path& p : c.gone) EXPECT_FALSE(fs::exists(p)) << p;
        for (const auto& [p, mode] : c.left) EXPECT_EQ(modeOf(p), mode) << p;
        EXPECT_EQ(pf::choosePrivate(wanted, shared, "things-0").path, c.chosen) << "a later process";
    }
}

// Another user holds the wanted folder's name and the first 2,000 fallback names, and frees one of
// them or the wanted folder at some moment while 2, 6 or 12 processes of the user that started at
// once choose, round after round: every time they all come to one folder, a process that starts
// after them comes to it too, and it is the only folder of the user's left there, in use (0700).
// CI runs 100 rounds of 2 and 6 processes and 20 of 12; SUITE_FULL_ROUNDS=1 runs 200 of each.
TEST(PrivateFolder, ProcessesStartingWhileAnotherUserFreesANameComeToOneFolder) {
    const bool full = std::getenv("SUITE_FULL_ROUNDS") != nullptr;
    const std::string answer = suite::test::inChild(
        [full] {
            constexpr uid_t user = 4242;
            const fs::path base = "/tmp";
            std::string problems = suite::test::squat(base, "things-4242", "things-4242", 2000);
            const auto choose = chooseAsTheUser;
            for (const int processes : {2, 6, 12}) {
                for (const std::string freed : {"things-4242-1000", "things-4242"}) {
                    const int rounds = full ? 200 : processes < 12 ? 100 : 20;
                    for (int round = 0; round < rounds && problems.empty(); ++round) {
                        const std::string which = std::to_string(processes) + " processes, " + freed + " freed, round " +
                                                  std::to_string(round) + ": ";
                        suite::test::Meeting meeting = suite::test::meetWhileAnotherUserFrees(
                            std::vector<std::function<std::string()>>(processes, choose), base / freed, (round % 10) * 1000);
                        problems += meeting.freed;
                        const std::set<std::string> folders(meeting.answers.begin(), meeting.answers.end());
                        if (folders.size() != 1) {
                            for (const std::string& folder : folders) problems += which + "one came to " + folder + "; ";
                            continue;
                        }
                        const std::string folder = *folders.begin();
                        const std::string later = suite::test::inChild(choose);
                        if (later != folder) problems += which + "they came to " + folder + ", a later one to " + later + "; ";
                        for (const auto& entry : fs::directory_iterator(base)) {
                            struct stat st {};
                            if (::lstat(entry.path().c_str(), &st) != 0 || st.st_uid != user) continue;
                            if (entry.path() != folder || (st.st_mode & 07777) != 0700)
                                problems += which + "the user's " + entry.path().string() + " is left beside " + folder + "; ";
                        }
                        meeting.processes.clear();
                        problems += suite::test::squatAgain(base, freed);
                    }
                }
            }
            return problems;
        },
        {.seconds = 600, .freshFolders = true});
    EXPECT_EQ(answer, "");
}

// A listing under way finds what lies under each name when it comes to it, so it may find a folder
// made after it began and miss another. Here a process of the user is held in its first listing
// just before it looks at the name `-1000`, still another user's when the listing began; meanwhile
// a second process comes to `-2001` and puts it in use, the other user frees `-1000`, and a folder
// of the user's that a third process was choosing among (as an earlier build made them, 0500) stands
// there when the first goes on. It finds that folder, but not `-2001`: it still comes to
// `-2001`, and so does a process that starts after them.
TEST(PrivateFolder, AFolderMadeWhileAListingWentOnIsNotChosenOnThatListing) {
    const std::string answer = suite::test::inChild(
        [] {
            constexpr uid_t user = 4242;
            const fs::path base = "/tmp", freed = base / "things-4242-1000";
            std::string problems = suite::test::squat(base, "things-4242", "things-4242", 2000);
            const auto choose = chooseAsTheUser;
            suite::test::StoppedChild first(
                choose, [](const suite::test::Call& call) { return call.number == SYS_newfstatat && call.text(1) == "things-4242-1000"; },
                1);
            if (!first.held()) return problems + "the first process did not look at " + freed.string();
            const std::string second = suite::test::inChild(choose);
            if (second != base / "things-4242-2001") problems += "the second came to " + second + "; ";
            if (::rmdir(freed.c_str()) != 0 || ::mkdir(freed.c_str(), 0500) != 0 || ::chmod(freed.c_str(), 0500) != 0 ||
                ::chown(freed.c_str(), user, user) != 0)
                return problems + "cannot plant " + freed.string() + ": " + std::strerror(errno);
            first.resume();
            const std::string firstCame = first.answer();
            if (firstCame != second) problems += "the first came to " + firstCame + ", the second to " + second + "; ";
            const std::string later = suite::test::inChild(choose);
            if (later != second) problems += "a later one came to " + later + "; ";
            return problems;
        },
        {.seconds = 120, .freshFolders = true});
    EXPECT_EQ(answer, "");
}

// A process of the user held stopped at each step of its choice in turn (each call by which it
// lists the shared folder or changes a folder there), as Ctrl-Z or SIGSTOP may stop it: another
// process of the user that starts meanwhile chooses without waiting for it, and when the stopped
// one goes on it comes to the same folder, as does a process that starts after both. Whether the
// wanted folder is free or another user holds it and the first 2,000 fallback names.
TEST(PrivateFolder, AProcessStoppedAtAnyStepOfItsChoiceHoldsUpNoOther) {
    const std::string answer = suite::test::inChild(
        [] {
            const fs::path base = "/tmp";
            const auto choose = chooseAsTheUser;
            std::string problems;
            for (const bool taken : {false, true}) {
                if (taken) problems += suite::test::squat(base, "things-4242", "things-4242", 2000);
                for (int step = 1; problems.empty(); ++step) {
                    const std::string which = std::string(taken ? "names taken" : "the wanted folder free") + ", stopped at step " +
                                              std::to_string(step) + ": ";
                    suite::test::StoppedChild stopped(choose, suite::test::changesOrLists, step);
                    const bool held = stopped.held();
                    const std::string meanwhile = suite::test::inChild(choose, {.seconds = 60});
                    stopped.resume();
                    const std::string came = stopped.answer();
                    const std::string later = suite::test::inChild(choose);
                    if (meanwhile != came || later != came)
                        problems += which + "it came to " + came + ", one meanwhile to " + meanwhile + ", a later one to " + later + "; ";
                    stopped.release();
                    problems += suite::test::squatAgain(base, taken ? "things-4242" : "");
                    if (!held && step == 1) problems += which + "it was never held; ";
                    if (!held) break;
                }
            }
            return problems;
        },
        {.seconds = 300, .freshFolders = true});
    EXPECT_EQ(answer, "");
}

// A process with too few descriptors left to look at the folders: the call fails, naming the
// wanted folder and the cause, and nothing it made is left; with enough left, it comes to the
// folder that a process with all its descriptors comes to. Whether the wanted folder is missing,
// the user's, or another user's (so that a fallback is needed, or is there already).
TEST(PrivateFolder, AProcessShortOfDescriptorsMakesNothingAndChoosesNothingElse) {
    const fs::path shared = testFolder() / "shared";
    const fs::path wanted = shared / "things-0";
    struct Case {
        const char* what;
        std::function<void()> plant;
    };
    const Case cases[] = {
        {"the wanted folder missing", [] {}},
        {"the wanted folder the user's", [&] { makeFolder(wanted, 0700); }},
        {"the wanted folder another user's", [&] { makeFolder(wanted, 0700, kNobody); }},
        {"a fallback there", [&] { makeFolder(wanted, 0700, kNobody), makeFolder(shared / "things-0-1", 0700); }},
    };
    auto listing = [&] {
        std::string names;
        for (const auto& entry : fs::directory_iterator(shared)) names += entry.path().filename().string() + " ";
        return names;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(shared);
        ASSERT_NO_FATAL_FAILURE(makeFolder(shared, 01777));
        ASSERT_NO_FATAL_FAILURE(c.plant());
        const std::string before = listing();
        // Where a process with all its descriptors comes (in a child: it may make a folder).
        const std::string whole = suite::test::inChild([&] { return pf::choosePrivate(wanted, shared, "things-0").path.string(); });
        if (listing() != before) fs::remove_all(whole);
        for (int left = 0; left <= 4; ++left) {
            SCOPED_TRACE(left);
            const std::string answer = suite::test::inChild([&] {
                if (std::string problem = suite::test::leaveDescriptors(left); !problem.empty()) return problem;
                try {
                    return pf::choosePrivate(wanted, shared, "things-0").path.string();
                } catch (const std::system_error& e) {
                    return "failed: " + std::to_string(e.code().value()) + ": " + e.what();
                }
            });
            if (answer.rfind("failed: ", 0) == 0) {
                EXPECT_EQ(answer, "failed: " + std::to_string(EMFILE) + ": " + quoted(wanted) +
                                      " cannot be looked at: Too many open files");
                EXPECT_EQ(listing(), before) << "something was made or removed";
            } else {
                EXPECT_EQ(answer, whole);
            }
            // What a process with enough descriptors made is taken away again for the next row.
            if (listing() != before) fs::remove_all(answer);
            ASSERT_EQ(listing(), before);
        }
    }
}

// Inside a user namespace that maps only the user (as `unshare --user --map-current-user`), the
// system's folders show as the overflow id's and are trusted; a folder or a link that another
// real user made in /tmp shows so too, and is refused on the way as outside the namespace, as is
// a folder of root's there (from inside, it cannot be told from another user's). The user's own
// folders are opened.
TEST(PrivateFolder, InAUserNamespaceAnotherRealUsersFolderOrLinkOnTheWayIsRefused) {
    const std::string answer = suite::test::inChild(
        [] {
            constexpr uid_t user = 4242;
            auto folder = [](const fs::path& path, mode_t mode, uid_t owner) {
                return ::mkdir(path.c_str(), mode) == 0 && ::chmod(path.c_str(), mode) == 0 &&
                       ::lchown(path.c_str(), owner, owner) == 0;
            };
            // Planted as root before the namespace is entered: by nobody, by root, by the user.
            const bool planted = folder("/tmp/theirs", 01777, kNobody) && folder("/tmp/theirs/kerrel", 0700, user) &&
                                 folder("/tmp/own", 0700, user) && folder("/tmp/own/kerrel", 0700, user) &&
                                 ::symlink("/tmp/own", "/tmp/link") == 0 && ::lchown("/tmp/link", kNobody, kNobody) == 0 &&
                                 folder("/tmp/byroot", 0755, 0) && folder("/tmp/byroot/kerrel", 0700, user);
            if (!planted) return std::string("cannot plant: ") + std::strerror(errno);
            if (std::string problem = suite::test::enterUserNamespaceAs(user); !problem.empty()) return problem;
            struct Row {
                fs::path folder;
                std::string problem;
            };
            const Row rows[] = {
                {"/tmp/theirs/kerrel", "\"/tmp/theirs\" on the way belongs to user 65534"},
                {"/tmp/link/kerrel", "\"/tmp/link\" on the way belongs to user 65534"},
                {"/tmp/byroot/kerrel", "\"/tmp/byroot\" on the way belongs to user 65534"},
                {"/tmp/own/kerrel", ""},
                {"/tmp/own", ""},
            };
            std::string said;
            for (const Row& row : rows) {
                std::string problem;
                const pf::Folder opened = pf::openPrivate(row.folder, false, problem);
                if (problem != row.problem || static_cast<bool>(opened) != row.problem.empty())
                    said += row.folder.string() + ": " + problem + "; ";
            }
            return said;
        },
        {.seconds = 60, .freshFolders = true});
    EXPECT_EQ(answer, "");
}

// A shared folder (sticky, anyone may write) that another real user owns, outside every other
// shared folder, holding the user's private folder: its owner may move that folder away, so it is
// refused, outside a user namespace and inside one that maps only the user (as itself, or as root
// as `unshare -U -r` does), where its owner shows as the overflow id as root's folders do. The
// system's own shared folder /dev/shm and a folder of root's that no one else may write to are
// trusted there as outside. For a user whose own id is the overflow id (nobody) in a namespace
// that maps it as itself, whose a folder is cannot be told: the user's folders are refused too.
TEST(PrivateFolder, AnotherRealUsersSharedFolderIsRefusedInAUserNamespaceAsOutsideOne) {
    const std::string answer = suite::test::inChild(
        [] {
            constexpr uid_t user = 4242, other = 4343;
            // /tmp is root's and closed to others' writes here, so that nothing above the shared
            // folders planted in it is shared.
            if (::mount("tmpfs", "/tmp", "tmpfs", MS_NOSUID | MS_NODEV, "mode=0755,size=16m") != 0)
                return std::string("cannot mount /tmp: ") + std::strerror(errno);
            auto folder = [](const fs::path& path, mode_t mode, uid_t owner) {
                return ::mkdir(path.c_str(), mode) == 0 && ::chmod(path.c_str(), mode) == 0 &&
                       ::lchown(path.c_str(), owner, owner) == 0;
            };
            bool planted = folder("/tmp/plain", 0755, 0);
            for (const uid_t owner : {user, kNobody}) {
                const std::string theirs = "/tmp/theirs-" + std::to_string(owner), mine = "kerrel-" + std::to_string(owner);
                planted = planted && folder(theirs, 01777, owner == kNobody ? other : kNobody) &&
                          folder(theirs + "/kerrel", 0700, owner) && folder("/tmp/plain/" + mine, 0700, owner) &&
                          folder("/dev/shm/" + mine, 0700, owner);
            }
            if (!planted) return std::string("cannot plant: ") + std::strerror(errno);
            struct Row {
                fs::path folder;
                std::string problem;
            };
            const std::vector<Row> trusted = {
                {"/tmp/theirs-4242/kerrel", "\"/tmp/theirs-4242\" on the way belongs to user 65534"},
                {"/tmp/plain/kerrel-4242", ""},
                {"/dev/shm/kerrel-4242", ""},
            };
            struct Way {
                const char* what;
                std::function<std::string()> enter;
                std::vector<Row> rows;
            };
            const Way ways[] = {
                {"outside a namespace", [] { return suite::test::becomeUser(user); }, trusted},
                {"in a namespace that maps the user", [] { return suite::test::enterUserNamespaceAs(user); }, trusted},
                {"in a namespace that maps the user as root", [] { return suite::test::enterUserNamespaceAs(user, 0); }, trusted},
                {"nobody in a namespace that maps it as itself", [] { return suite::test::enterUserNamespaceAs(kNobody); },
                 {{"/tmp/theirs-65534/kerrel", "\"/tmp/theirs-65534\" on the way belongs to user 65534"},
                  {"/dev/shm/kerrel-65534", "\"/dev/shm/kerrel-65534\" belongs to user 65534"}}},
                {"nobody in a namespace that maps it as root", [] { return suite::test::enterUserNamespaceAs(kNobody, 0); },
                 {{"/tmp/theirs-65534/kerrel", "\"/tmp/theirs-65534\" on the way belongs to user 65534"},
                  {"/tmp/plain/kerrel-65534", ""},
                  {"/dev/shm/kerrel-65534", ""}}},
            };
            std::string said;
            for (const Way& way : ways) {
                said += suite::test::inChild([&] {
                    if (std::string problem = way.enter(); !problem.empty()) return problem;
                    std::string wrong;
                    for (const Row& row : way.rows) {
                        const std::string problem = pf::privateProblem(row.folder);
                        if (problem != row.problem) wrong += std::string(way.what) + ": " + row.folder.string() + ": \"" + problem + "\"; ";
                    }
                    return wrong;
                });
            }
            return said;
        },
        {.seconds = 60, .freshFolders = true});
    EXPECT_EQ(answer, "");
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

// Folders the walk makes on the way to a private folder are not open to the group whatever the
// umask, so a user whose group is not the user's alone (an id without an account, a shared
// group) is not refused the way it just made itself.
TEST(PrivateFolder, TheWayMadeUnderAGroupWritableUmaskIsTheUsersOwn) {
    constexpr uid_t kNoAccount = 4242;
    const fs::path home = testFolder() / "home";
    ASSERT_NO_FATAL_FAILURE(makeFolder(home, 0755));
    ASSERT_EQ(::chown(home.c_str(), kNoAccount, kNoAccount), 0);
    ASSERT_EQ(::chmod(testFolder().c_str(), 0755), 0);
    const fs::path wanted = home / "run" / "talvo" / "mailslots";
    const std::string answer = suite::test::inChild([&] {
        if (::setgroups(0, nullptr) != 0 || ::setgid(kNoAccount) != 0 || ::setuid(kNoAccount) != 0)
            return std::string("cannot become an id without an account: ") + std::strerror(errno);
        ::umask(002);
        std::string problem;
        if (!pf::openPrivate(wanted, true, problem)) return "refused: " + problem;
        return std::string();
    });
    EXPECT_EQ(answer, "");
    EXPECT_EQ(modeOf(home / "run") & 022u, 0u);
    EXPECT_EQ(modeOf(home / "run" / "talvo") & 022u, 0u);
    EXPECT_EQ(modeOf(wanted), 0700u);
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
