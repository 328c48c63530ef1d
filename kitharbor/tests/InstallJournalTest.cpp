// The install journal on its own, in a machine of the test's: an installation cut off (its
// journal object gone without End, as when the process is killed) is rolled back by the next
// look, and what that look must leave alone.
#include "kitharbor/DorvInstallJournal.h"
#include "kitharbor/tests/AllocationFailure.h"
#include "kitharbor/zrfc/tests/ZrfcFixture.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <new>
#include <sstream>
#include <string>
#include <vector>

// The memory is malloc's, as the library's own operator new gives it, so the library's operator
// delete frees it.
thread_local int t_allocationsBeforeFailure = -1;

void* operator new(std::size_t size) {
    if (t_allocationsBeforeFailure >= 0 && t_allocationsBeforeFailure-- == 0)
        throw std::bad_alloc();
    if (void* memory = std::malloc(size == 0 ? 1 : size))
        return memory;
    throw std::bad_alloc();
}

namespace {

namespace fs = std::filesystem;
using zrfc_test::W;

class InstallJournal : public zrfc_test::Machine {
protected:
    void SetUp() override {
        Machine::SetUp();
        CDorvOS::Initialize();
    }
    // The user's own journal folder.
    static fs::path own() { return zrfc_test::folder() / "roaming" / "Talvo" / "Kitharbor Nv6" / "Install Journal"; }
    // The machine-wide folder of an earlier version, with its folder per user.
    static fs::path shared() { return onC("ProgramData/Talvo/Kitharbor Nv6/Install Journal"); }
    static std::string text(const fs::path& file) {
        std::ifstream in(file, std::ios::binary);
        std::stringstream all;
        all << in.rdbuf();
        return all.str();
    }
    // The next run's look: `committed` answers whether a journal's rows were committed (for a
    // journal of an earlier version, whether its record has a row).
    static std::vector<CDorvInstallJournal::Interrupted> rollBack(bool committed = false,
                                                                  std::vector<std::u16string>* ignored = nullptr) {
        return CDorvInstallJournal::RollBackInterrupted(
            [&](const std::u16string&) { return committed; },
            [&](const std::string&, bool& known) {
                known = true;
                return committed;
            },
            ignored);
    }
    // A journal of an installation cut off after announcing `files` (Windows paths below C:\)
    // and writing them; with a `record`, after naming the installation file of its row.
    static void cutOff(const std::vector<std::string>& files, const std::u16string& record = u"") {
        CDorvInstallJournal journal;
        ASSERT_TRUE(journal.Begin(u"Ext", u"Host"));
        for (const std::string& file : files) {
            ASSERT_TRUE(journal.WillCreateFolder(W("C:\\" + file.substr(0, file.rfind('\\')))));
            ASSERT_TRUE(journal.WillWrite(W("C:\\" + file)));
        }
        if (!record.empty()) {
            ASSERT_TRUE(journal.SetRecordPath(record));
        }
        for (const std::string& file : files) {
            std::string native = file;
            for (char& c : native)
                c = c == '\\' ? '/' : c;
            fs::create_directories(onC(native).parent_path());
            std::ofstream(onC(native)) << "installed";
            journal.Wrote(W("C:\\" + file));
        }
    }
};

// What stood at the replaced paths comes back as it was: a folder tree with a file of its own
// mode and time and a symbolic link, and a single file of another owner's (with that owner); the
// new file and the folders made for it go; the journal and its copies go. (Run as root, as CI
// does: only root can give a file to another owner.)
TEST_F(InstallJournal, ACutOffInstallationIsRolledBackToWhatStoodBefore) {
    const fs::path tree = onC("apps/Tool/Plugin");
    fs::create_directories(tree / "sub");
    std::ofstream(tree / "a.txt") << "a of the host";
    std::ofstream(tree / "sub" / "b.txt") << "b of the host";
    fs::create_symlink("a.txt", tree / "link");
    fs::permissions(tree / "a.txt", fs::perms::owner_read | fs::perms::group_read);
    const auto old = fs::last_write_time(tree / "a.txt") - std::chrono::hours(24 * 100);
    fs::last_write_time(tree / "a.txt", old);
    std::ofstream(onC("apps/Tool/single.txt")) << "single of the host";
    ASSERT_EQ(0, ::chown(onC("apps/Tool/single.txt").c_str(), 65534, 65534))
        << "giving a file to another owner needs root: run this test as root";
    {
        CDorvInstallJournal journal;
        ASSERT_TRUE(journal.Begin(u"Ext", u"Host"));
        journal.BeginBatch();
        ASSERT_TRUE(journal.WillWrite(u"C:\\apps\\Tool\\Plugin"));
        ASSERT_TRUE(journal.WillWrite(u"C:\\apps\\Tool\\single.txt"));
        ASSERT_TRUE(journal.WillCreateFolder(u"C:\\apps\\Tool\\New\\Deeper"));
        ASSERT_TRUE(journal.WillWrite(u"C:\\apps\\Tool\\New\\Deeper\\n.txt"));
        ASSERT_TRUE(journal.EndBatch());
        fs::remove_all(tree);
        std::ofstream(tree) << "the installation's file where the folder was";
        std::ofstream(onC("apps/Tool/single.txt")) << "the installation's";
        fs::create_directories(onC("apps/Tool/New/Deeper"));
        std::ofstream(onC("apps/Tool/New/Deeper/n.txt")) << "new";
        for (const char16_t* written :
             {u"C:\\apps\\Tool\\Plugin", u"C:\\apps\\Tool\\single.txt", u"C:\\apps\\Tool\\New\\Deeper\\n.txt"})
            journal.Wrote(written);
    }  // cut off: no End

    const auto cut = rollBack();
    ASSERT_EQ(cut.size(), 1u);
    EXPECT_EQ(cut[0].extension, u"Ext");
    EXPECT_EQ(cut[0].product, u"Host");
    EXPECT_EQ(text(tree / "a.txt"), "a of the host");
    EXPECT_EQ(fs::status(tree / "a.txt").permissions(), fs::perms::owner_read | fs::perms::group_read);
    EXPECT_EQ(fs::last_write_time(tree / "a.txt"), old);
    EXPECT_EQ(text(tree / "sub" / "b.txt"), "b of the host");
    EXPECT_EQ(fs::read_symlink(tree / "link"), "a.txt");
    EXPECT_EQ(text(onC("apps/Tool/single.txt")), "single of the host");
    struct stat single {};
    ASSERT_EQ(0, ::stat(onC("apps/Tool/single.txt").c_str(), &single));
    EXPECT_EQ(single.st_uid, 65534u) << "the owner comes back too";
    EXPECT_FALSE(fs::exists(onC("apps/Tool/New")));
    EXPECT_TRUE(fs::is_empty(own()));
}

// Left alone: a journal whose installation still runs (it holds the lock), and of a journal
// whose line was cut by the kill, that line. Rolled back without undoing anything: a journal
// whose database row exists. Removed: a copies folder whose journal is gone.
TEST_F(InstallJournal, WhatTheRollBackLeavesAlone) {
    fs::create_directories(onC("apps"));
    // Running: its journal object lives on.
    CDorvInstallJournal running;
    ASSERT_TRUE(running.Begin(u"Running", u"Host"));
    ASSERT_TRUE(running.WillWrite(u"C:\\apps\\r.txt"));
    std::ofstream(onC("apps/r.txt")) << "running";
    EXPECT_TRUE(rollBack().empty());
    EXPECT_TRUE(fs::exists(onC("apps/r.txt")));
    running.End();

    // Committed: its rows are, so what it wrote stays; the run says it completed the command.
    ASSERT_NO_FATAL_FAILURE(cutOff({"apps\\done.txt"}, u"C:\\store\\done.kti"));
    const auto finished = rollBack(true);
    ASSERT_EQ(finished.size(), 1u);
    EXPECT_TRUE(finished[0].finished);
    EXPECT_EQ(text(onC("apps/done.txt")), "installed");
    EXPECT_TRUE(fs::is_empty(own()));

    // A last line cut part-way names a path that was never written: here the folder the file
    // lies in, the command's, which the host has saved a file of its own into since. That file
    // stays and is named, the journal with it; once it is gone, the next run finishes.
    ASSERT_NO_FATAL_FAILURE(cutOff({"apps\\Ext\\whole.txt"}));
    std::ofstream(onC("apps/Ext/host.txt")) << "host";
    fs::path journal;
    for (const auto& entry : fs::directory_iterator(own()))
        if (entry.path().extension() == ".journal")
            journal = entry.path();
    std::ofstream(journal, std::ios::app) << "new\t" << onC("apps/Ext").string();
    auto kept = rollBack();
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0].notUndone, "\"" + onC("apps/Ext/host.txt").string() + "\" was put into \"" +
                                     onC("apps/Ext").string() +
                                     "\" after the change had made it; once it is moved away, the next run finishes "
                                     "the undo");
    EXPECT_FALSE(fs::exists(onC("apps/Ext/whole.txt")));
    EXPECT_EQ(text(onC("apps/Ext/host.txt")), "host");
    EXPECT_TRUE(fs::exists(journal));
    fs::remove(onC("apps/Ext/host.txt"));
    kept = rollBack();
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0].notUndone, "");
    EXPECT_FALSE(fs::exists(onC("apps/Ext")));
    EXPECT_TRUE(fs::is_empty(own()));

    // A copies folder without its journal: its run ended between removing the one and the other.
    fs::create_directories(own() / "7-AAAAAA.files" / "1");
    std::ofstream(own() / "7-AAAAAA.files" / "2") << "copy";
    EXPECT_TRUE(rollBack().empty());
    EXPECT_TRUE(fs::is_empty(own()));
}

// In the machine-wide folder of an earlier version, a folder of the user's name that is not the
// user's alone (open to others, or a link to a folder elsewhere) is named and nothing in it is
// acted on; so is the user's own folder there when the machine-wide folder belongs to another
// user (who could move it). A new journal goes to the user's own folder, never there.
TEST_F(InstallJournal, AFolderOfTheUsersNameThatOthersCanChangeIsNamedAndNotUsed) {
    const std::string uid = std::to_string(::geteuid());
    fs::create_directories(shared() / uid);
    fs::permissions(shared() / uid, fs::perms::owner_all | fs::perms::group_all);
    fs::create_directories(onC("elsewhere"));
    fs::create_directory_symlink(onC("elsewhere"), shared() / (uid + "-link"));
    const std::string planted = "kitharbor install journal 1\nextension\tX\nproduct\tY\nnew\t" +
                                onC("apps/keep").string() + "\n";
    std::ofstream(shared() / uid / "1-AAAAAA.journal") << planted;
    std::ofstream(onC("elsewhere/2-BBBBBB.journal")) << planted;
    fs::create_directories(onC("apps/keep"));

    std::vector<std::u16string> ignored;
    EXPECT_TRUE(rollBack(false, &ignored).empty());
    std::sort(ignored.begin(), ignored.end());
    const std::u16string folder = u"C:\\ProgramData\\Talvo\\Kitharbor Nv6\\Install Journal\\";
    EXPECT_EQ(ignored, (std::vector<std::u16string>{folder + W(uid), folder + W(uid + "-link")}));
    EXPECT_TRUE(fs::exists(onC("apps/keep")));
    EXPECT_EQ(text(shared() / uid / "1-AAAAAA.journal"), planted);

    // The user's own folder there, private, but in a folder another user owns.
    fs::permissions(shared() / uid, fs::perms::owner_all);
    ASSERT_EQ(0, ::chown(shared().c_str(), 65534, 65534));
    ignored.clear();
    EXPECT_TRUE(rollBack(false, &ignored).empty());
    EXPECT_NE(std::find(ignored.begin(), ignored.end(), folder + W(uid)), ignored.end());
    EXPECT_TRUE(fs::exists(onC("apps/keep")));

    CDorvInstallJournal journal;
    ASSERT_TRUE(journal.Begin(u"Ext", u"Host"));
    EXPECT_EQ(fs::status(own()).permissions(), fs::perms::owner_all);
    EXPECT_FALSE(fs::is_empty(own()));
    journal.End();
    EXPECT_TRUE(fs::is_empty(own()));
    EXPECT_EQ(text(shared() / uid / "1-AAAAAA.journal"), planted);
}

// The user's own folder is used only while no other user can change it or the way to it: a
// folder open to others, or one on the way that others may write to without the sticky bit,
// makes the journal refuse to begin, naming the folder; the next run names it and acts on none
// of it.
TEST_F(InstallJournal, AnOwnFolderOthersCanReachIsNotUsed) {
    fs::create_directories(own());
    std::ofstream(own() / "1-AAAAAA.journal") << "kitharbor install journal 2\nextension\tX\nproduct\tY\nnew\t" +
                                                    onC("apps/keep").string() + "\n";
    fs::create_directories(onC("apps/keep"));
    for (const fs::path& opened : {own(), own().parent_path()}) {
        SCOPED_TRACE(opened.string());
        fs::permissions(opened, fs::perms::all);
        CDorvInstallJournal journal;
        EXPECT_FALSE(journal.Begin(u"Ext", u"Host"));
        EXPECT_NE(journal.Refusal().find(opened.string()), std::string::npos) << journal.Refusal();
        std::vector<std::u16string> ignored;
        EXPECT_TRUE(rollBack(false, &ignored).empty());
        EXPECT_EQ(ignored.size(), 1u);
        EXPECT_TRUE(fs::exists(onC("apps/keep")));
        fs::permissions(opened, opened == own() ? fs::perms::owner_all
                                                : fs::perms::owner_all | fs::perms::group_read |
                                                      fs::perms::group_exec | fs::perms::others_read |
                                                      fs::perms::others_exec);
    }
    EXPECT_EQ(rollBack().size(), 1u);
    EXPECT_FALSE(fs::exists(onC("apps/keep")));
}

// A removal's files are kept by the journal (each moved beside it, as its removal: no copy) and
// come back with their content, mode, owner and times, by the command's own undo (PutBack) or by
// the next run; the empty folder it removed comes back with its mode and owner.
TEST_F(InstallJournal, RemovedFilesAndFoldersComeBackAsTheyWere) {
    const fs::path ext = onC("apps/Tool/Ext");
    fs::create_directories(ext / "empty");
    std::ofstream(ext / "a.txt") << "a of the extension";
    std::ofstream(ext / "b.txt") << "b of the extension";
    fs::permissions(ext / "a.txt", fs::perms::owner_read | fs::perms::group_read);
    fs::permissions(ext / "empty", fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
    ASSERT_EQ(0, ::chown((ext / "a.txt").c_str(), 65534, 65534))
        << "giving a file to another owner needs root: run this test as root";
    ASSERT_EQ(0, ::chown((ext / "empty").c_str(), 65534, 65534));
    const auto old = fs::last_write_time(ext / "a.txt") - std::chrono::hours(24 * 100);
    fs::last_write_time(ext / "a.txt", old);
    struct stat before {};
    ASSERT_EQ(0, ::stat((ext / "a.txt").c_str(), &before));
    {
        CDorvInstallJournal journal;
        ASSERT_TRUE(journal.Begin(u"Ext", u"Host"));
        journal.BeginBatch();
        for (const char16_t* path : {u"C:\\apps\\Tool\\Ext\\a.txt", u"C:\\apps\\Tool\\Ext\\b.txt",
                                     u"C:\\apps\\Tool\\Ext\\empty"})
            ASSERT_TRUE(journal.WillRemove(path));
        ASSERT_TRUE(journal.EndBatch());
        EXPECT_TRUE(journal.Keeps(u"C:\\apps\\Tool\\Ext\\a.txt"));
        EXPECT_TRUE(fs::exists(ext / "a.txt")) << "announced, not yet removed";
        ASSERT_TRUE(journal.Remove(u"C:\\apps\\Tool\\Ext\\a.txt"));
        ASSERT_TRUE(journal.Remove(u"C:\\apps\\Tool\\Ext\\b.txt"));
        EXPECT_FALSE(fs::exists(ext / "a.txt"));
        fs::remove(ext / "empty");
        // The command's own undo of one of them (the next run then finds it in place).
        ASSERT_TRUE(journal.PutBack(u"C:\\apps\\Tool\\Ext\\b.txt"));
        EXPECT_EQ(text(ext / "b.txt"), "b of the extension");
        // A write over the kept path after it went.
        std::ofstream(ext / "a.txt") << "the new version";
        journal.Wrote(u"C:\\apps\\Tool\\Ext\\a.txt");
    }  // cut off

    ASSERT_EQ(rollBack().size(), 1u);
    EXPECT_EQ(text(ext / "a.txt"), "a of the extension");
    EXPECT_EQ(text(ext / "b.txt"), "b of the extension");
    struct stat after {};
    ASSERT_EQ(0, ::stat((ext / "a.txt").c_str(), &after));
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_uid, 65534u);
    EXPECT_EQ(after.st_mode & 07777, before.st_mode & 07777);
    EXPECT_EQ(fs::last_write_time(ext / "a.txt"), old);
    ASSERT_EQ(0, ::stat((ext / "empty").c_str(), &after));
    EXPECT_TRUE(S_ISDIR(after.st_mode));
    EXPECT_EQ(after.st_uid, 65534u);
    EXPECT_EQ(after.st_mode & 07777, 0750u);
    EXPECT_TRUE(fs::is_empty(own()));
}

// The paths a journal names are walked from their root without following a link: a folder of
// the host swapped for a link to a folder elsewhere after the journal was written (between the
// kill and the next run) makes the rollback remove and write nothing in that folder.
TEST_F(InstallJournal, ALinkInPlaceOfAFolderIsNotFollowedByTheRollback) {
    const fs::path ext = onC("apps/Tool/Ext");
    const fs::path elsewhere = onC("root-only");
    fs::create_directories(ext);
    fs::create_directories(elsewhere);
    std::ofstream(ext / "host.txt") << "the host's";
    {
        CDorvInstallJournal journal;
        ASSERT_TRUE(journal.Begin(u"Ext", u"Host"));
        ASSERT_TRUE(journal.WillWrite(u"C:\\apps\\Tool\\Ext\\new.txt"));
        ASSERT_TRUE(journal.WillWrite(u"C:\\apps\\Tool\\Ext\\host.txt"));
        std::ofstream(ext / "new.txt") << "new";
        std::ofstream(ext / "host.txt") << "the installation's";
        journal.Wrote(u"C:\\apps\\Tool\\Ext\\new.txt");
        journal.Wrote(u"C:\\apps\\Tool\\Ext\\host.txt");
    }  // cut off
    fs::rename(ext, onC("apps/Tool/Ext.moved"));
    std::ofstream(elsewhere / "new.txt") << "root's own";
    std::ofstream(elsewhere / "host.txt") << "root's own too";
    fs::create_directory_symlink(elsewhere, ext);

    const auto kept = rollBack();
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0].notUndone, "\"" + ext.string() + "\" is a link") << "kept for a later run, saying why";
    EXPECT_EQ(text(elsewhere / "new.txt"), "root's own");
    EXPECT_EQ(text(elsewhere / "host.txt"), "root's own too");
    EXPECT_FALSE(fs::is_empty(own()));

    // The folder back in its place: the rollback goes through.
    fs::remove(ext);
    fs::rename(onC("apps/Tool/Ext.moved"), ext);
    const auto undone = rollBack();
    ASSERT_EQ(undone.size(), 1u);
    EXPECT_EQ(undone[0].notUndone, "");
    EXPECT_FALSE(fs::exists(ext / "new.txt"));
    EXPECT_EQ(text(ext / "host.txt"), "the host's");
    EXPECT_TRUE(fs::is_empty(own()));
}

// A journal of the build before ("kitharbor install journal 2") is rolled back by that build's
// rules: it recorded what its command wrote only when the command wrote its next entries, so a
// file of this user's without such a record is taken as the command's (removed where nothing
// stood, replaced by its kept copy where a file did).
TEST_F(InstallJournal, AJournalOfTheBuildBeforeIsRolledBackByItsRules) {
    fs::create_directories(onC("apps"));
    std::ofstream(onC("apps/a.txt")) << "the command's a";
    std::ofstream(onC("apps/n.txt")) << "the command's n";
    fs::create_directories(own() / "7-AAAAAA.files");
    fs::permissions(own(), fs::perms::owner_all);
    fs::permissions(own() / "7-AAAAAA.files", fs::perms::owner_all);
    std::ofstream(own() / "7-AAAAAA.files" / "1") << "the host's a";
    std::ofstream(own() / "7-AAAAAA.journal")
        << "kitharbor install journal 2\nextension\tExt\nproduct\tHost\ncommand\treplace\nsaved\t"
        << onC("apps/a.txt").string() << "\t1\t420\t" << ::geteuid() << "\t" << ::getegid()
        << "\t1.0\t1.0\t0:0\t12\t1.0\nnew\t" << onC("apps/n.txt").string() << "\n";
    fs::permissions(own() / "7-AAAAAA.journal", fs::perms::owner_read | fs::perms::owner_write);

    const auto cut = rollBack();
    ASSERT_EQ(cut.size(), 1u);
    EXPECT_EQ(cut[0].notUndone, "");
    EXPECT_EQ(cut[0].command, CDorvInstallJournal::Command::replace);
    EXPECT_EQ(text(onC("apps/a.txt")), "the host's a");
    EXPECT_FALSE(fs::exists(onC("apps/n.txt")));
    EXPECT_TRUE(fs::is_empty(own()));
}

// A journal of each format: one of this build's (5, whose "will" record names what the command was
// about to put at a path, cut off before its "wrote" record) and of the build before (4, the same
// file with its "wrote" record) are undone; one of a later format than this build knows (6, 12)
// is named with its format, kept, and its extension's commands wait for it (before, a build that
// knew format 3 ignored a format-4 journal, and its next upgrade left two rows).
TEST_F(InstallJournal, JournalsOfEveryFormatAreUndoneOrNamed) {
    struct Case {
        int format;
        bool undone;
    };
    for (const Case& c : {Case{5, true}, Case{4, true}, Case{6, false}, Case{12, false}}) {
        SCOPED_TRACE("format " + std::to_string(c.format));
        fs::create_directories(onC("apps"));
        std::ofstream(onC("apps/n.txt")) << "the command's n";
        struct stat st {};
        ASSERT_EQ(0, ::stat(onC("apps/n.txt").c_str(), &st));
        const std::string identity = std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino) + "\t" +
                                     std::to_string(st.st_size) + "\t" + std::to_string(st.st_mtim.tv_sec) + "." +
                                     std::to_string(st.st_mtim.tv_nsec);
        const std::string owner = std::to_string(st.st_uid) + ":" + std::to_string(st.st_gid);
        fs::create_directories(own());
        fs::permissions(own(), fs::perms::owner_all);
        std::ofstream(own() / "7-AAAAAA.journal")
            << "kitharbor install journal " << c.format << "\nextension\tExt\nproduct\tHost\ncommand\tinstall\nnew\t"
            << onC("apps/n.txt").string() << "\n"
            << (c.format == 4 ? "wrote\t" + onC("apps/n.txt").string() + "\t" + identity + "\t" +
                                    std::to_string(st.st_ctim.tv_sec) + "." + std::to_string(st.st_ctim.tv_nsec) +
                                    "\t" + owner + "\n"
                              : "will\t" + onC("apps/n.txt").string() + "\t" + identity + "\t-\t" + owner + "\n");
        fs::permissions(own() / "7-AAAAAA.journal", fs::perms::owner_read | fs::perms::owner_write);
        const auto cut = rollBack();
        ASSERT_EQ(cut.size(), 1u);
        EXPECT_EQ(cut[0].extension, u"Ext");
        EXPECT_EQ(fs::exists(onC("apps/n.txt")), !c.undone);
        EXPECT_EQ(fs::is_empty(own()), c.undone);
        if (c.undone) {
            EXPECT_EQ(cut[0].notUndone, "");
            EXPECT_EQ(CDorvInstallJournal::Waiting(u"Ext", u"Host"), nullptr);
        } else {
            EXPECT_NE(cut[0].notUndone.find("later version of the installer (journal format " +
                                            std::to_string(c.format) + ")"),
                      std::string::npos)
                << cut[0].notUndone;
            EXPECT_NE(CDorvInstallJournal::Waiting(u"Ext", u"Host"), nullptr);
            fs::remove_all(own());
            fs::remove(onC("apps/n.txt"));
        }
    }
}

// A journal names its extension's installation file, by which a command line names the
// extension: while the journal waits (its marker cannot be read) the change is found by that name
// too, in any letter case; once the marker can be read the journal is undone as before, the line
// of the name taken for no path. A journal of an earlier build, without the line, waits and is
// undone the same, found by the extension's display name alone.
TEST_F(InstallJournal, AJournalNamesItsInstallationFileAndOneWithoutTheNameIsReadAsBefore) {
    const auto look = [](bool known) {
        return CDorvInstallJournal::RollBackInterrupted(
            [](const std::u16string&) { return false; },
            [known](const std::string&, bool& told) {
                told = known;
                return false;
            });
    };
    for (const bool named : {true, false}) {
        SCOPED_TRACE(named ? "this build's journal" : "an earlier build's journal, without the name");
        fs::create_directories(onC("apps"));
        {
            CDorvInstallJournal journal;
            ASSERT_TRUE(journal.Begin(u"Ext", u"Host", CDorvInstallJournal::Command::install, u"ext.kti"));
            ASSERT_TRUE(journal.WillWrite(u"C:\\apps\\n.txt"));
            std::ofstream(onC("apps/n.txt")) << "the command's n";
            journal.Wrote(u"C:\\apps\\n.txt");
        }  // cut off: no End
        fs::path file;
        for (const auto& entry : fs::directory_iterator(own()))
            if (entry.path().extension() == ".journal")
                file = entry.path();
        std::string content = text(file);
        const std::string line = "installation-file\text.kti\n";
        ASSERT_NE(content.find("\ncommand\tinstall\n" + line), std::string::npos) << content;
        if (!named) {
            content.erase(content.find(line), line.size());
            std::ofstream(file, std::ios::binary | std::ios::trunc) << content;
        }
        const auto waiting = look(false);
        ASSERT_EQ(waiting.size(), 1u);
        EXPECT_EQ(waiting[0].file, named ? u"ext.kti" : u"");
        EXPECT_NE(CDorvInstallJournal::Waiting(u"Ext", u"Host"), nullptr);
        EXPECT_EQ(CDorvInstallJournal::WaitingFile(u"EXT.kti", u"Host") != nullptr, named);
        EXPECT_EQ(CDorvInstallJournal::WaitingFile(u"ext.kti", u"Other"), nullptr);
        EXPECT_TRUE(fs::exists(onC("apps/n.txt")));
        const auto undone = look(true);
        ASSERT_EQ(undone.size(), 1u);
        EXPECT_EQ(undone[0].notUndone, "");
        EXPECT_FALSE(fs::exists(onC("apps/n.txt")));
        EXPECT_TRUE(fs::is_empty(own()));
        EXPECT_EQ(CDorvInstallJournal::WaitingFile(u"ext.kti", u"Host"), nullptr);
    }
}

// A rollback puts back or removes only what the command left at a path, exactly. Left as they
// are: a file the command announced but never changed (even when its kept copy is short, as a
// copy cut off part-way by an earlier build left it), a file another user put where the command
// announced a new one, and files that replaced what the command wrote (a new file, another's or
// the user's own, told by what the journal recorded of the command's writes). Removed and put
// back: what the command wrote itself. Where what stood there cannot come back, the rollback says
// so and its journal stays, with the copies; once those files are gone, the next run puts the old
// ones back. (Run as root: only root can give a file to another owner.)
// Memory that runs out while the command records what it wrote, at each allocation of the
// record in turn (as many as it makes): the record is written all the same and whole, so that
// the next run's undo takes the file away and says the undo complete (before, the record was
// lost, or half written, and the command's file stayed as if it were someone else's).
TEST_F(InstallJournal, WhatTheCommandWroteIsRecordedWhenMemoryRunsOut) {
    fs::create_directories(onC("apps"));
    const std::u16string path = u"C:\\apps\\a file of the command's whose name is long.txt";
    const fs::path file = onC("apps/a file of the command's whose name is long.txt");
    for (int failing = 0, failed = 1; failed; ++failing) {
        SCOPED_TRACE("allocation " + std::to_string(failing));
        {
            CDorvInstallJournal journal;
            ASSERT_TRUE(journal.Begin(u"Ext", u"Host"));
            ASSERT_TRUE(journal.WillWrite(path));
            std::ofstream(file) << "the command's";
            t_allocationsBeforeFailure = failing;
            EXPECT_NO_THROW(journal.Wrote(path));
            failed = t_allocationsBeforeFailure < 0;
            t_allocationsBeforeFailure = -1;
        }  // cut off: no End
        const auto cut = rollBack();
        ASSERT_EQ(cut.size(), 1u);
        EXPECT_EQ(cut[0].notUndone, "");
        ASSERT_FALSE(fs::exists(file));
    }
}

// The end of a command (recorded, or undone) while memory runs out, at each of its allocations in
// turn: it ends all the same, without throwing, its journal gone, and the next look removes the
// copies folder and marker it may have left and finds nothing to undo. (Before, the end threw
// once it had removed the journal, and a command that had just recorded its change took itself
// for failed: a removal recorded and complete said that it had failed and that the next run
// would try again.)
TEST_F(InstallJournal, ACommandEndsWhenMemoryRunsOutAsItEnds) {
    fs::create_directories(onC("apps"));
    const fs::path file = onC("apps/a file the command wrote over.txt");
    for (int failing = 0, failed = 1; failed; ++failing) {
        SCOPED_TRACE("allocation " + std::to_string(failing));
        std::ofstream(file) << "before";
        {
            CDorvInstallJournal journal;
            ASSERT_TRUE(journal.Begin(u"Ext", u"Host"));
            ASSERT_TRUE(journal.WillWrite(u"C:\\apps\\a file the command wrote over.txt"));  // kept beside it
            std::ofstream(file) << "after";
            journal.Wrote(u"C:\\apps\\a file the command wrote over.txt");
            t_allocationsBeforeFailure = failing;
            EXPECT_NO_THROW(journal.End());
            failed = t_allocationsBeforeFailure < 0;
            t_allocationsBeforeFailure = -1;
        }
        for (const auto& entry : fs::directory_iterator(own()))
            EXPECT_NE(entry.path().extension(), ".journal") << entry.path();
        EXPECT_TRUE(rollBack().empty());
        EXPECT_TRUE(fs::is_empty(own()));
        EXPECT_EQ(text(file), "after");
    }
}

TEST_F(InstallJournal, ARollBackActsOnlyOnWhatTheCommandLeftThere) {
    fs::create_directories(onC("apps"));
    const auto put = [](const fs::path& file, const std::string& content) {
        std::ofstream(file.string() + ".tmp") << content;
        fs::rename(file.string() + ".tmp", file);  // a file of its own, as another program writes
    };
    put(onC("apps/kept.txt"), "the host's kept");
    put(onC("apps/over.txt"), "the host's over");
    put(onC("apps/mine.txt"), "the host's mine");
    put(onC("apps/replaced.txt"), "the host's replaced");
    {
        CDorvInstallJournal journal;
        ASSERT_TRUE(journal.Begin(u"Ext", u"Host"));
        for (const char16_t* file : {u"C:\\apps\\kept.txt", u"C:\\apps\\over.txt", u"C:\\apps\\mine.txt",
                                     u"C:\\apps\\foreign.txt", u"C:\\apps\\replaced.txt", u"C:\\apps\\new.txt"})
            ASSERT_TRUE(journal.WillWrite(file));
        // The command writes over.txt, mine.txt, replaced.txt and new.txt.
        for (const char* file : {"over.txt", "mine.txt", "replaced.txt", "new.txt"}) {
            put(onC("apps") / file, "the command's");
            journal.Wrote(W("C:\\apps\\" + std::string(file)));
        }
        ASSERT_TRUE(journal.WillWrite(u"C:\\apps\\last.txt"));
    }  // cut off: no End
    // Since: another user's file where a new one was announced, files of others and of this user
    // in place of what the command wrote, and the kept copy of kept.txt cut short.
    put(onC("apps/foreign.txt"), "another's");
    ASSERT_EQ(0, ::chown(onC("apps/foreign.txt").c_str(), 65534, 65534))
        << "giving a file to another owner needs root: run this test as root";
    put(onC("apps/over.txt"), "another's over");
    ASSERT_EQ(0, ::chown(onC("apps/over.txt").c_str(), 65534, 65534));
    put(onC("apps/replaced.txt"), "the user's own, later");
    int shortened = 0;
    for (const auto& entry : fs::recursive_directory_iterator(own()))
        if (entry.is_regular_file() && entry.path().parent_path().extension() == ".files" &&
            text(entry.path()) == "the host's kept") {
            fs::resize_file(entry.path(), 4);
            ++shortened;
        }
    ASSERT_EQ(shortened, 1);

    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        const auto cut = rollBack();
        ASSERT_EQ(cut.size(), 1u);
        EXPECT_EQ(cut[0].notUndone, "\"" + onC("apps/replaced.txt").string() +
                                        "\" is no longer what the change left there; 1 more file is not put back; "
                                        "once they are moved away, the next run finishes the undo");
        EXPECT_EQ(text(onC("apps/kept.txt")), "the host's kept");
        EXPECT_EQ(text(onC("apps/over.txt")), "another's over");
        EXPECT_EQ(text(onC("apps/mine.txt")), "the host's mine");
        EXPECT_EQ(text(onC("apps/foreign.txt")), "another's");
        EXPECT_EQ(text(onC("apps/replaced.txt")), "the user's own, later");
        EXPECT_FALSE(fs::exists(onC("apps/new.txt")));
        EXPECT_FALSE(fs::is_empty(own())) << "kept with the copies of what stood there";
    }
    // Those files gone, what stood there comes back, and the journal goes.
    fs::remove(onC("apps/over.txt"));
    fs::remove(onC("apps/replaced.txt"));
    const auto undone = rollBack();
    ASSERT_EQ(undone.size(), 1u);
    EXPECT_EQ(undone[0].notUndone, "");
    EXPECT_EQ(text(onC("apps/over.txt")), "the host's over");
    EXPECT_EQ(text(onC("apps/replaced.txt")), "the host's replaced");
    EXPECT_EQ(text(onC("apps/mine.txt")), "the host's mine");
    EXPECT_TRUE(fs::is_empty(own()));
}

}  // namespace
