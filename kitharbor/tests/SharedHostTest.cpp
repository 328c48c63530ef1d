// The installer on a host that it shares: with another user (the user nobody, as a member of the
// machine folder's group could act), with a second installer of its own user whose process is
// stopped, and with folders that are reached through a link or lie in another user's folder.
// The real program on its sample host, real second user, real sqlite3, a private /tmp of its own
// (a tmpfs in a mount namespace) where other users plant names.
#include "kitharbor/ExitCodes.h"
#include "kitharbor/tests/HarborcliFixture.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#ifdef HARBORCLI_PROGRAM
namespace {

using namespace program_test;

class SharedHostTest : public SecondUserTest {
protected:
    const std::vector<std::string> install_{"-suppress", "-install", "package=C:\\pkg\\e.ktz", "product=Tool Host"};
    const std::vector<std::string> remove_{"-suppress", "-remove", "product=Tool Host", "extension=e.kti",
                                           "version=1.0.0"};

    // One round of root and nobody installing the extension at the same moment, then root
    // removing it (OneExtensionInstalledByTwoUsersAtOnceKeepsOneRow).
    void installAtOnceThenRemove(int round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const std::string second =
            "The extension \"E\" was installed for Tool Host by another installer after this one had started, and "
            "is left as that one installed it. The extension could not be installed.\n";
        std::string rootErr, otherErr;
        int rootCode = -1, otherCode = -1;
        installAtOnce(rootCode, rootErr, otherCode, otherErr);
        EXPECT_EQ(rowsOf("E"), "1\n");
        EXPECT_EQ(readText(tool_ / "Ext" / "e.txt"), "text");
        EXPECT_TRUE(rootCode == 0 || otherCode == 0) << rootErr << otherErr;
        for (const auto& [code, err] : {std::pair{rootCode, rootErr}, std::pair{otherCode, otherErr}})
            if (code != 0) {
                EXPECT_EQ(code, 1) << err;
                EXPECT_EQ(err, "\b" + second);
            }
        std::string err;
        EXPECT_EQ(0, harborcli(remove_, err)) << err;
        EXPECT_EQ(machine("SELECT COUNT(*) FROM Tb_ExtBasicInfo"), "0\n");
        EXPECT_EQ(extensionFiles(), std::vector<std::string>{});
    }
    static constexpr int kRounds = 6;

    // No database and no folder of the installer's: neither the machine's nor either user's.
    void forgetTheInstaller() {
        fs::remove_all(c_ / "ProgramData");
        for (const fs::path& home : {base_ / "home", base_ / "nobody"})
            if (fs::is_directory(home / ".config" / "Talvo" / "Kitharbor Nv6"))
                for (const auto& entry : fs::directory_iterator(home / ".config" / "Talvo" / "Kitharbor Nv6"))
                    fs::remove_all(entry.path());
    }
    // Root and nobody installing the extension at the same moment: their exit codes and texts.
    void installAtOnce(int& rootCode, std::string& rootErr, int& otherCode, std::string& otherErr) {
        std::thread root([&] { rootCode = harborcli(install_, rootErr); });
        std::thread other([&] { otherCode = harborcliAsNobody(install_, otherErr); });
        root.join();
        other.join();
    }
};

// Root and nobody, members of the machine's group, install one extension at the same moment, and
// then root removes it, again and again: the installers take turns, from the first file to the
// commit, so the extension keeps one row, with its file, whichever goes first. The one that
// comes second installs it again over the first's (as an installation of the same version does)
// or, had it read the machine before the other's installation, ends with 1 and says so,
// changing nothing. The removal leaves no row and no file.
TEST_F(SharedHostTest, OneExtensionInstalledByTwoUsersAtOnceKeepsOneRow) {
    ASSERT_NO_FATAL_FAILURE(shareMachine());
    for (int round = 0; round < kRounds; ++round)
        installAtOnceThenRemove(round);
}

// The same on a fresh machine, before each round: no database, no folder of the installer's.
// The two starts race to make them; the second waits for the first's turn, and finds what the
// first made usable by the group (never "attempt to write a readonly database").
TEST_F(SharedHostTest, OnAFreshMachineTheFirstMakesWhatBothUse) {
    ASSERT_NO_FATAL_FAILURE(shareMachine(false));
    for (int round = 0; round < kRounds; ++round) {
        fs::remove_all(c_ / "ProgramData" / "Talvo");
        for (const fs::path& home : {base_ / "home", base_ / "nobody"})
            for (const auto& entry : fs::directory_iterator(home / ".config" / "Talvo" / "Kitharbor Nv6"))
                fs::remove_all(entry.path());
        installAtOnceThenRemove(round);
    }
}

// Root and nobody, who is in none of root's groups, install one extension at the same moment on a
// fresh machine (no database, no folder of the installer's yet), ten rounds: as the sample host
// is made (no data folder, its drive folder root's alone), and with a data folder open to all
// with the sticky bit, so that either may make the installer's folders first. The other may not
// use what the first made, or cannot make it, or waits for the first's turn, and is told why,
// naming the lock or folder and its owner. One of them at least ends with 0 and its row, and
// every failure names its cause (before, root was reported to end with only "The extension
// could not be installed.", and nobody with a folder that "cannot be made" without saying why).
TEST_F(SharedHostTest, AFreshMachineAndAUserOutsideItsGroupInstallingAtOnce) {
    openWayTo(base_);
    for (const char* program : {"kitharbor", "harborcli"})
        fs::permissions(app_ / program, fs::perms::others_read | fs::perms::others_exec, fs::perm_options::add);
    ASSERT_NO_FATAL_FAILURE(makeNobodysHome());
    const std::string bare = "\bThe extension could not be installed.\n";
    for (int round = 0; round < 10; ++round) {
        const bool openDataFolder = round % 2 == 1;
        SCOPED_TRACE("round " + std::to_string(round) + (openDataFolder ? ", a data folder open to all" : ""));
        forgetTheInstaller();
        if (openDataFolder) {
            fs::create_directories(c_ / "ProgramData");
            fs::permissions(c_ / "ProgramData", fs::perms::all | fs::perms::sticky_bit);
        }
        std::string rootErr, otherErr;
        int rootCode = -1, otherCode = -1;
        installAtOnce(rootCode, rootErr, otherCode, otherErr);
        EXPECT_TRUE(rootCode == 0 || otherCode == 0) << rootErr << otherErr;
        if (rootCode == 0) {
            EXPECT_EQ(rowsOf("E"), "1\n");
            EXPECT_EQ(readText(tool_ / "Ext" / "e.txt"), "text");
        }
        for (const auto& [code, err] : {std::pair{rootCode, rootErr}, std::pair{otherCode, otherErr}})
            if (code != 0) {
                EXPECT_NE(err, bare) << "a failure names its cause";
                EXPECT_NE(err.find_first_not_of("\b\n"), std::string::npos);
                EXPECT_EQ(err.find("cannot be made\n"), std::string::npos) << err;
            }
        std::string err;
        if (rootCode == 0) {
            EXPECT_EQ(0, harborcli(remove_, err)) << err;
        }
    }
}

// The case of a copy of the sample host whose whole tree, its one installed-products store among
// it, belongs to nobody, who is in none of root's groups; never used (no database, no folder of
// the installer's). Root and nobody, each with a home, runtime and temporary folder of its own,
// install one extension at the same moment, twenty rounds on a fresh copy each. One of them at
// least ends with 0 and its row, and every failure names its folder and its cause. (Before, in
// some rounds both failed: a start whose first read of the store met the other's write was not
// made to wait, and said only that no host named "Tool Host" is found.)
TEST_F(SharedHostTest, AFreshHostOfAnotherUserAndItsOneStoreWithBothInstallingAtOnce) {
    openWayTo(base_);
    for (const char* program : {"kitharbor", "harborcli"})
        fs::permissions(app_ / program, fs::perms::others_read | fs::perms::others_exec, fs::perm_options::add);
    ASSERT_NO_FATAL_FAILURE(makeNobodysHome());
    const fs::path storeFolder = base_ / "store";
    const fs::path store = storeFolder / "installed.db";
    const fs::path rootTemp = base_ / "root-tmp", nobodysTemp = base_ / "nobody" / "tmp";
    extraEnv_.insert(extraEnv_.begin(), {"TALVO_STROQUE_DATABASE=" + store.string(), "TMPDIR=" + rootTemp.string()});
    nobodyEnv_ = {"TALVO_STROQUE_DATABASE=" + store.string(), "TMPDIR=" + nobodysTemp.string()};
    const auto named = [](const std::string& err) {
        return err != "\bThe extension could not be installed.\n" &&
               err.find("is found.") == std::string::npos && err.find_first_not_of("\b\n") != std::string::npos;
    };
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        forgetTheInstaller();
        fs::remove(tool_ / "Ext" / "e.txt");
        fs::remove_all(storeFolder);
        fs::create_directories(storeFolder);
        fs::copy_file(product_test::Installed::path(), store);
        // As the sample host's script makes it (sqlite3): a rollback journal, not yet the write-ahead
        // log that the first session switches it to, so that a reader may meet a writer.
        EXPECT_EQ(output("sqlite3 '" + store.string() + "' 'PRAGMA journal_mode=DELETE'"), "delete\n");
        fs::create_directories(rootTemp);
        fs::create_directories(nobodysTemp);
        ASSERT_EQ(0, std::system(("chown -R nobody:nogroup '" + (base_ / "root").string() + "' '" +
                                  storeFolder.string() + "' '" + nobodysTemp.string() + "'")
                                     .c_str()));
        std::string rootErr, otherErr;
        int rootCode = -1, otherCode = -1;
        installAtOnce(rootCode, rootErr, otherCode, otherErr);
        EXPECT_TRUE(rootCode == 0 || otherCode == 0) << rootErr << otherErr;
        if (rootCode == 0 || otherCode == 0) {
            EXPECT_EQ(rowsOf("E"), "1\n");
            EXPECT_EQ(readText(tool_ / "Ext" / "e.txt"), "text");
        }
        for (const auto& [code, err] : {std::pair{rootCode, rootErr}, std::pair{otherCode, otherErr}})
            if (code != 0) {
                EXPECT_TRUE(named(err)) << "a failure names its folder and cause: " << err;
            }
        if (HasFailure())
            break;
    }
    nobodyEnv_.clear();
}

// Root's installation pauses in the middle of its change (test hook KITHARBOR_TEST_PAUSE_AT,
// after its first write). Meanwhile nobody's commands wait for root's turn: one that may wait
// only a second (test hook KITHARBOR_TEST_TURN_WAIT) says at once that it waits and for whom,
// then ends naming the installer that holds the turn, having touched nothing; one that waits as long as it may goes on once root's
// installation has been committed, and installs the extension again over it: one row.
TEST_F(SharedHostTest, AnotherUsersCommandWaitsForTheTurnAndNamesWhoHoldsIt) {
    ASSERT_NO_FATAL_FAILURE(shareMachine());
    const fs::path pause = base_ / "paused";
    extraEnv_.push_back("KITHARBOR_TEST_PAUSE_AT=write:1");
    extraEnv_.push_back("KITHARBOR_TEST_PAUSE_FILE=" + pause.string());
    std::string rootErr;
    int rootCode = -1;
    std::thread root([&] { rootCode = harborcli(install_, rootErr); });
    for (int wait = 0; wait < 3000 && !fs::exists(pause); ++wait)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    extraEnv_.resize(extraEnv_.size() - 2);
    if (!fs::exists(pause)) {
        root.join();
        FAIL() << "root's installation did not pause: " << rootErr;
    }
    const pid_t holder = processOf(app_ / "kitharbor");

    nobodyEnv_.push_back("KITHARBOR_TEST_TURN_WAIT=1000");
    std::string err;
    EXPECT_EQ(kStartupFailureCode, harborcliAsNobody(remove_, err));
    // It says at once what it waits for, then why it gives up.
    const std::string who = "nother installer (process " + std::to_string(holder) + " of user root) is changing the "
                            "extensions of this machine";
    EXPECT_EQ(err, "A" + who + "; this installer waits for it, at most 1 second.\nKitharbor could not start: a" + who +
                       " and has not finished within 1 second\n");
    EXPECT_FALSE(fs::exists(base_ / "nobody" / ".config" / "Talvo" / "Kitharbor Nv6" / "Configuration"))
        << "nobody's installer opened its databases";
    nobodyEnv_.clear();

    std::string otherErr;
    int otherCode = -1;
    std::thread other([&] { otherCode = harborcliAsNobody(install_, otherErr); });
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    fs::remove(pause);
    root.join();
    other.join();
    EXPECT_EQ(rootCode, 0) << rootErr;
    EXPECT_EQ(otherCode, 0) << otherErr;
    EXPECT_EQ(rowsOf("E"), "1\n");
    EXPECT_EQ(readText(tool_ / "Ext" / "e.txt"), "text");
    EXPECT_EQ(0, harborcli(remove_, err)) << err;
    EXPECT_EQ(extensionFiles(), std::vector<std::string>{});
}

// The folders a first run makes, whatever the umask: under 077 root's machine folders still let
// the machine's group through, so that once the machine folder is given to the group its
// members install and remove (before, the folders on its way were 0700, and a member was told
// that its database folder was a file); under 002 the user's own folders get no group write
// (another member of the user's group could replace the user database in them).
TEST_F(SharedHostTest, TheFoldersAFirstRunMakesServeTheirUsersWhateverTheUmask) {
    const fs::path machine = c_ / "ProgramData" / "Talvo" / "Kitharbor Nv6";
    const fs::path user = base_ / "home" / ".config" / "Talvo" / "Kitharbor Nv6";
    std::string err;
    const mode_t previous = ::umask(077);
    EXPECT_EQ(1, harborcli({"-suppress", "-install", "package=C:\\pkg\\none.ktz", "product=Tool Host"}, err)) << err;
    ::umask(previous);
    for (const fs::path& folder : {c_ / "ProgramData", c_ / "ProgramData" / "Talvo", machine}) {
        struct stat st {};
        ASSERT_EQ(0, ::stat(folder.c_str(), &st)) << folder;
        EXPECT_EQ(st.st_mode & 055, 055u) << folder << " lets the group and others through";
    }
    // The machine folder given to the group (nobody's), as a machine shared by a group is set up.
    openWayTo(base_);
    ASSERT_EQ(0, std::system(("chgrp -R nogroup '" + machine.string() + "' && chmod -R g+rwX '" + machine.string() +
                              "' && chmod o+rx '" + app_.string() + "' '" + (app_ / "kitharbor").string() + "' '" +
                              (app_ / "harborcli").string() + "'")
                                 .c_str()));
    const fs::path home = base_ / "nobody";
    fs::create_directories(home / ".config" / "Talvo" / "Kitharbor Nv6");
    fs::create_directories(home / "run");
    fs::copy_file(product_test::Installed::path(), home / "installed.db", fs::copy_options::overwrite_existing);
    ASSERT_EQ(0, std::system(("chown -R nobody:nogroup '" + home.string() + "' && chmod 0700 '" +
                              (home / "run").string() + "'")
                                 .c_str()));
    ASSERT_EQ(0, std::system(("chmod -R o+rX '" + tool_.string() + "' && chmod o+w '" + (tool_ / "Ext").string() +
                              "' && rm -f '" + (tool_ / "Ext" / "h.txt").string() + "'")
                                 .c_str()));
    EXPECT_EQ(0, harborcliAsNobody(install_, err)) << err;
    EXPECT_EQ(0, harborcliAsNobody(remove_, err)) << err;

    ::umask(002);
    fs::remove_all(user);
    fs::create_directories(user);
    EXPECT_EQ(1, harborcli({"-suppress", "-install", "package=C:\\pkg\\none.ktz", "product=Tool Host"}, err)) << err;
    ::umask(previous);
    for (const char* below : {"Configuration", "Configuration/DB", "KH Store", "Kti Flag"}) {
        struct stat st {};
        ASSERT_EQ(0, ::stat((user / below).c_str(), &st)) << below;
        EXPECT_EQ(st.st_mode & 022, 0u) << below << " is the user's alone";
    }
}

// A member of the machine's group whose installed-products store is root's, which it may read but
// not write (a store in write-ahead-log mode is read through files its reader writes beside it):
// no host can be known, and its installation and removal say that the store cannot be opened,
// naming the store and the cause (before: only "The extension could not be installed.").
TEST_F(SharedHostTest, AStoreTheUserMayNotWriteIsNamedWithItsCause) {
    ASSERT_NO_FATAL_FAILURE(shareMachine());
    const fs::path store = product_test::Installed::path();
    ASSERT_EQ(0, ::chmod(store.c_str(), 0644));
    nobodyEnv_ = {"TALVO_STROQUE_DATABASE=" + store.string()};
    const std::string cause =
        "The change cannot be made: the installed-products store \"" + store.string() + "\" cannot be opened (Permission denied).";
    std::string err;
    EXPECT_EQ(1, harborcliAsNobody(install_, err));
    EXPECT_NE(err.find(cause), std::string::npos) << err;
    EXPECT_EQ(extensionFiles(), std::vector<std::string>{});
    ASSERT_EQ(0, harborcli(install_, err)) << err;
    EXPECT_EQ(2, harborcliAsNobody(remove_, err));
    EXPECT_NE(err.find(cause), std::string::npos) << err;
    EXPECT_EQ(readText(tool_ / "Ext" / "e.txt"), "text");
    nobodyEnv_.clear();
    EXPECT_EQ(0, harborcliAsNobody(remove_, err)) << err;
}

// Another member of the machine's group moves the host's folder away (or renames a folder on its
// way): root's installation and removal find no such host and say why, naming the folder the
// application list names and the cause (before, both ended with only "The extension could not
// be installed." or "... removed."), and change nothing. Once the folder is back, they work.
TEST_F(SharedHostTest, AHostFolderAnotherUserMovedAwayIsNamed) {
    ASSERT_NO_FATAL_FAILURE(shareMachine());
    std::string err;
    ASSERT_EQ(0, harborcli(install_, err)) << err;
    const std::string cause = "\bThe change cannot be made: no host named \"Tool Host\" is found: the host folder \"" +
                              tool_.string() +
                              "\" that the application list names cannot be reached (No such file or directory).\n";
    for (const fs::path& moved : {tool_, tool_.parent_path()}) {
        SCOPED_TRACE(moved);
        asNobody("mv '" + moved.string() + "' '" + moved.string() + ".moved'");
        EXPECT_EQ(1, harborcli(install_, err));
        EXPECT_EQ(err, cause);
        EXPECT_EQ(2, harborcli(remove_, err));
        EXPECT_EQ(err, cause);
        asNobody("mv '" + moved.string() + ".moved' '" + moved.string() + "'");
        EXPECT_EQ(readText(tool_ / "Ext" / "e.txt"), "text");
    }
    // The next run finds the host again, with its extension (its rows come back from its store).
    EXPECT_EQ(0, harborcli(remove_, err)) << err;
    EXPECT_EQ(machine("SELECT COUNT(*) FROM Tb_ExtBasicInfo"), "0\n");
    EXPECT_EQ(extensionFiles(), std::vector<std::string>{});
}

// A folder of the host that this user may not write to, or a file there that this user may not
// change (root's, not open to the group), refuses the installation: said with the path, the
// system's cause and the owner, not asked about as a file in use, nor left without a cause.
TEST_F(SharedHostTest, AFolderOrFileThisUserMayNotChangeIsNamed) {
    ASSERT_NO_FATAL_FAILURE(shareMachine());
    const fs::path source = base_ / "src-s";
    fs::create_directories(source / "lib");
    std::ofstream(source / "lib" / "s.js") << "script";
    std::ofstream(source / "s.kti") << toolManifest("S", "<file source=\"lib/s.js\" destination=\"$q\\lib\" />");
    ASSERT_NO_FATAL_FAILURE(zipFolder(source, c_ / "pkg" / "s.ktz"));
    const fs::path lib = tool_ / "Ext" / "lib";
    fs::create_directory(lib);
    fs::permissions(lib, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                             fs::perms::others_read | fs::perms::others_exec);
    const std::vector<std::string> install{"-suppress", "-install", "package=C:\\pkg\\s.ktz", "product=Tool Host"};
    std::string err;
    EXPECT_EQ(1, harborcliAsNobody(install, err));
    EXPECT_EQ(err, "\bThe change cannot be made: \"" + lib.string() +
                       "\" cannot be changed by this user (Permission denied, it belongs to user 0).\n");
    fs::permissions(lib, fs::perms::group_write, fs::perm_options::add);
    std::ofstream(lib / "s.js") << "root's";
    fs::permissions(lib / "s.js", fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    EXPECT_EQ(1, harborcliAsNobody(install, err));
    EXPECT_EQ(err, "\bThe change cannot be made: \"" + (lib / "s.js").string() +
                       "\" cannot be changed by this user (Permission denied, it belongs to user 0).\n");
    EXPECT_EQ(readText(lib / "s.js"), "root's");
    EXPECT_EQ(machine("SELECT COUNT(*) FROM Tb_ExtBasicInfo"), "0\n");
}

// A local user outside the machine's group, who may not install, cannot open its database, not
// even to read it: a read transaction of such a user's would hold up every installation and
// removal. Nor can that user take the installers' lock.
TEST_F(SharedHostTest, AUserOutsideTheGroupCannotHoldUpAnInstallation) {
    ASSERT_NO_FATAL_FAILURE(shareMachine());
    const Reader outsider(khb(), "54321");
    EXPECT_FALSE(outsider.holds()) << "a user in no group holds a read transaction on the machine database";
    EXPECT_NE(outsider.answer().find("unable to open database"), std::string::npos) << outsider.answer();
    EXPECT_EQ(output("setpriv --reuid=54321 --regid=54321 --clear-groups sh -c \"exec 3>>'" +
                     (khb().parent_path() / "Khb.lock").string() + "'\" 2>/dev/null; echo $?"),
              "2\n");
    std::string err;
    EXPECT_EQ(0, harborcli(install_, err)) << err;
    EXPECT_EQ(rowsOf("E"), "1\n");
    EXPECT_EQ(0, harborcliAsNobody(remove_, err)) << err;
    EXPECT_EQ(machine("SELECT COUNT(*) FROM Tb_ExtBasicInfo"), "0\n");
}

// The machine database is open to its group, whose members can switch it to WAL, a mode the
// file keeps; in WAL a commit over the machine's and the user's databases is not atomic (a cut
// commit leaves the machine's row without the user's). Root's installer switches it back before
// it writes; while another user's reader keeps it in WAL, a command waits for it and then fails
// with the cause, writing nothing.
TEST_F(SharedHostTest, AMachineDatabaseSwitchedToWalIsWrittenOnlyOnceSwitchedBack) {
    ASSERT_NO_FATAL_FAILURE(shareMachine());
    asNobody("sqlite3 '" + khb().string() + "' 'PRAGMA journal_mode = wal' > /dev/null");
    EXPECT_EQ(machine("PRAGMA journal_mode"), "wal\n");
    std::string err;
    EXPECT_EQ(0, harborcli(install_, err)) << err;
    EXPECT_EQ(machine("PRAGMA journal_mode"), "delete\n");
    EXPECT_EQ(machine("SELECT COUNT(*) FROM Tb_ExtBasicInfo"), "1\n");

    {
        const Reader reader(khb(), "nobody", "PRAGMA journal_mode = wal;");
        EXPECT_EQ(kStartupFailureCode, harborcli(remove_, err));
        EXPECT_EQ(err, "\bKitharbor could not start: the installer's database cannot record the host products (the "
                       "database \"" + khb().string() + "\" was switched to WAL journal mode by another program and "
                       "cannot be switched back (database is locked))\n");
        EXPECT_EQ(readText(tool_ / "Ext" / "e.txt"), "text");
    }
    EXPECT_EQ(0, harborcli(remove_, err)) << err;
    EXPECT_EQ(machine("PRAGMA journal_mode"), "delete\n");
    EXPECT_EQ(machine("SELECT COUNT(*) FROM Tb_ExtBasicInfo"), "0\n");
}

// Root's start with its folders inside another user's folder (HOME pointing there) ends with the
// cause before it makes anything there.
TEST_F(SharedHostTest, AStartWhoseUserFoldersLieInAnotherUsersFolderMakesNothingThere) {
    const fs::path theirs = base_ / "theirs";
    fs::create_directories(theirs);
    ASSERT_EQ(0, ::chown(theirs.c_str(), 65534, 65534));
    extraEnv_.insert(extraEnv_.begin(), {"HOME=" + theirs.string(), "XDG_CONFIG_HOME=" + (theirs / ".config").string(),
                                         "XDG_DATA_HOME=" + (theirs / ".local" / "share").string()});
    std::string err;
    EXPECT_EQ(kStartupFailureCode, harborcli(install_, err));
    EXPECT_EQ(err, "Kitharbor could not start: its user folder \"" + (theirs / ".config").string() +
                       "\" lies where another user can change it: \"" + theirs.string() +
                       "\" on the way belongs to user 65534\n");
    EXPECT_TRUE(fs::is_empty(theirs));
}

// With no runtime folder named (no XDG_RUNTIME_DIR), another user who made the mailslot folder's
// name, and the names of the first hundred folders tried in its place, does not keep root's
// commands from running: root's folder in /tmp is the first of those names that no one took,
// said by the command that made it, and the same for every command. Run in a private /tmp of its
// own.
TEST_F(SharedHostTest, NamesPlantedInTmpDoNotKeepTheInstallerFromRunning) {
    const fs::path script = base_ / "private-tmp.sh";
    const std::string base = base_.string();
    std::string environment = "TALVO_SHELL_ROOT='" + (base_ / "root").string() + "' HOME='" + base + "/home'" +
                              " XDG_CONFIG_HOME='" + base + "/home/.config' XDG_DATA_HOME='" + base +
                              "/home/.local/share' PATH=/usr/bin:/bin";
    for (const std::string& variable : extraEnv_)
        environment += " '" + variable + "'";
    const std::string harborcli = "env -i " + environment + " '" + (app_ / "harborcli").string() + "'";
    std::ofstream(script)
        << "set -e\n"
           "mount --make-rprivate /\n"
           "base='" << base << "'\n"
           "mkdir \"$base/tmp\"\n"
           "mount -t tmpfs -o size=4m,mode=1777 tmpfs \"$base/tmp\"\n"
           // The test's folder, and the build tree whose libraries the programs load, stay where
           // they are when they lie in /tmp: the folder of /tmp each lies in is kept.
           "keep() { case \"$1\" in /tmp/*) top=${1#/tmp/}; top=${top%%/*}; "
           "if ! mountpoint -q \"$base/tmp/$top\"; then mkdir -p \"$base/tmp/$top\"; "
           "mount --bind \"/tmp/$top\" \"$base/tmp/$top\"; fi;; esac; }\n"
           "keep \"$base\"\n"
           "keep '" << fs::absolute(KITHARBOR_PROGRAM).string() << "'\n"
           "mount --move \"$base/tmp\" /tmp\n"
           "setpriv --reuid=nobody --regid=nogroup --clear-groups sh -c 'mkdir /tmp/talvo-mailslots-0; "
           "for n in $(seq 1 100); do mkdir /tmp/talvo-mailslots-0-$n; done'\n"
           "cd \"$base\"\n"
           "set +e\n"
        << harborcli << " -suppress -install 'package=C:\\pkg\\e.ktz' 'product=Tool Host' > \"$base/out1\" 2>&1\n"
        << "echo $? > \"$base/rc1\"\n"
        << harborcli << " -suppress -remove 'product=Tool Host' extension=e.kti version=1.0.0 > \"$base/out2\" 2>&1\n"
        << "echo $? > \"$base/rc2\"\n"
        << "ls -d /tmp/talvo-mailslots-0-* | wc -l > \"$base/count\"\n";
    ASSERT_EQ(0, std::system(("unshare -m sh '" + script.string() + "'").c_str()));
    const std::string said = "The mailslot folder \"/tmp/talvo-mailslots-0\" is not private to this user "
                             "(\"/tmp/talvo-mailslots-0\" belongs to user 65534); \"/tmp/talvo-mailslots-0-";
    const std::string install = readAll(base_ / "out1"), removal = readAll(base_ / "out2");
    EXPECT_EQ(readText(base_ / "rc1"), "0") << install;
    EXPECT_EQ(readText(base_ / "rc2"), "0") << removal;
    EXPECT_EQ(install.find(said + "101\" is used instead.\n"), 0u) << install;
    // The same folder for the second command, which has nothing to say of it.
    EXPECT_EQ(removal.find("The mailslot folder"), std::string::npos) << removal;
    EXPECT_EQ(readText(base_ / "count"), "101");
    EXPECT_EQ(extensionFiles(), std::vector<std::string>{});
}

// A shell root reached through a link (as where /home is one): the program lies under the
// folder the root leads to, and packages of both kinds are read and installed through it.
TEST_F(HarborcliTest, AShellRootReachedThroughALinkIsConfinedToWhereItLeads) {
    ASSERT_NO_FATAL_FAILURE(zipFolder(source_, c_ / "pkg" / "e.ktz"));
    fs::create_directory_symlink(base_ / "root", base_ / "root-link");
    extraEnv_.push_back("TALVO_SHELL_ROOT=" + (base_ / "root-link").string());
    fs::copy(source_, c_ / "src");
    std::string err;
    EXPECT_EQ(0, harborcli({"-suppress", "-install", "package=C:\\pkg\\e.ktz", "product=Tool Host"}, err)) << err;
    EXPECT_EQ(readText(tool_ / "Ext" / "e.txt"), "text");
    EXPECT_EQ(0, harborcli({"-suppress", "-package", "source=C:\\src\\e.kti", "package=C:\\pkg\\e.ktp", "type=ktp"},
                           err))
        << err;
    const std::vector<std::string> remove{"-suppress", "-remove", "product=Tool Host", "extension=e.kti",
                                          "version=1.0.0"};
    EXPECT_EQ(0, harborcli(remove, err)) << err;
    EXPECT_FALSE(fs::exists(tool_ / "Ext" / "e.txt"));
    EXPECT_EQ(0, harborcli({"-suppress", "-install", "package=C:\\pkg\\e.ktp", "product=Tool Host"}, err)) << err;
    EXPECT_EQ(readText(tool_ / "Ext" / "e.txt"), "text");
    EXPECT_EQ(0, harborcli(remove, err)) << err;
}

// The installer is stopped (SIGSTOP) in the middle of an installation, holding the database,
// and more installations start meanwhile. It keeps its window all the while: no start takes
// it over, nor carries its command out beside the stopped one, nor ends; each waits its turn.
// Once the installer runs again, it carries every command out, and each start ends with its own
// command's outcome. (Stopped for longer than a start used to wait for an answer before it took
// the window over.)
TEST_F(HarborcliTest, AStoppedInstallerKeepsItsWindowAndTheStartsWaitTheirTurn) {
    ASSERT_NO_FATAL_FAILURE(zipFolder(source_, c_ / "pkg" / "e.ktz"));
    constexpr int kStarts = 10;
    for (int i = 0; i < kStarts; ++i)
        ASSERT_NO_FATAL_FAILURE(
            zipFolder(extensionSource("X" + std::to_string(i)), c_ / "pkg" / ("x" + std::to_string(i) + ".ktz")));
    std::string firstErr;
    int firstCode = -1;
    extraEnv_.push_back("KITHARBOR_TEST_STOP_AT=write:1");
    std::thread first([&] {
        firstCode = harborcli({"-suppress", "-install", "package=C:\\pkg\\e.ktz", "product=Tool Host"}, firstErr);
    });
    pid_t stopped = 0;
    for (int wait = 0; wait < 400 && stopped == 0; ++wait) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        stopped = processOf(app_ / "kitharbor", 'T');
    }
    extraEnv_.pop_back();
    if (stopped == 0) {
        ADD_FAILURE() << "the installer did not stop";
        first.join();
        return;
    }
    const auto windowSocket = [&] {
        std::vector<std::pair<std::string, uintmax_t>> found;
        for (const auto& entry : fs::directory_iterator(base_ / "run" / "talvo-mailslots"))
            if (entry.path().filename().string().rfind("wnd-", 0) == 0) {
                struct stat st {};
                ::lstat(entry.path().c_str(), &st);
                found.emplace_back(entry.path().filename().string(), st.st_ino);
            }
        return found;
    };
    const auto window = windowSocket();
    EXPECT_EQ(window.size(), 1u);

    std::vector<std::string> errs(kStarts);
    std::vector<int> codes(kStarts, -1);
    std::atomic<int> ended{0};
    std::vector<std::thread> starts;
    for (int i = 0; i < kStarts; ++i)
        starts.emplace_back([&, i] {
            codes[i] = harborcli(
                {"-suppress", "-install", "package=C:\\pkg\\x" + std::to_string(i) + ".ktz", "product=Tool Host"},
                errs[i]);
            ++ended;
        });
    std::this_thread::sleep_for(std::chrono::seconds(11));
    EXPECT_EQ(ended.load(), 0) << "a start ended while the installer was stopped";
    EXPECT_EQ(windowSocket(), window) << "another start took the window over";
    EXPECT_EQ(processOf(app_ / "kitharbor", 'T'), stopped);
    ::kill(stopped, SIGCONT);
    first.join();
    for (std::thread& start : starts) start.join();
    EXPECT_EQ(firstCode, 0) << firstErr;
    EXPECT_EQ(readText(tool_ / "Ext" / "e.txt"), "text");
    // Each start said once, while it waited, which installer it waits for and how long at most.
    const std::string notice = "The installer that is already running (process " + std::to_string(stopped) +
                               ") is stopped; this start waits for it to go on and take the command line, at most 30 "
                               "minutes.\n";
    for (int i = 0; i < kStarts; ++i) {
        const std::string name = "X" + std::to_string(i);
        EXPECT_EQ(errs[i].rfind(notice, 0), 0u) << name << ": " << errs[i];
        EXPECT_EQ(errs[i].find(notice, 1), std::string::npos) << name << ": " << errs[i];
        EXPECT_EQ(codes[i], 0) << name << ": " << errs[i];
        EXPECT_EQ(rowsOf(name), "1\n") << name;
        EXPECT_EQ(readText(tool_ / "Ext" / (lowered(name) + ".txt")), "text of " + name);
    }
}

}  // namespace
#endif  // HARBORCLI_PROGRAM
