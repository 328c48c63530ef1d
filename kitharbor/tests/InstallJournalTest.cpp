// The install journal on its own, in a machine of the test's: an installation cut off (its
// journal object gone without End, as when the process is killed) is rolled back by the next
// look, and what that look must leave alone.
#include "kitharbor/DorvInstallJournal.h"
#include "kitharbor/zrfc/tests/ZrfcFixture.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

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
    static fs::path own() { return onC("ProgramData/Talvo/Kitharbor Nv6/Install Journal/" + std::to_string(::geteuid())); }
    static std::string text(const fs::path& file) {
        std::ifstream in(file, std::ios::binary);
        std::stringstream all;
        all << in.rdbuf();
        return all.str();
    }
    static std::vector<CDorvInstallJournal::Interrupted> rollBack(bool recorded = false,
                                                                  std::vector<std::u16string>* ignored = nullptr) {
        return CDorvInstallJournal::RollBackInterrupted([&](const std::u16string&) { return recorded; }, ignored);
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
        if (!record.empty())
            ASSERT_TRUE(journal.SetRecordPath(record));
        for (std::string file : files) {
            for (char& c : file)
                c = c == '\\' ? '/' : c;
            fs::create_directories(onC(file).parent_path());
            std::ofstream(onC(file)) << "installed";
        }
    }
};

// What stood at the replaced paths comes back as it was: a folder tree with a file of its own
// mode and time and a symbolic link, and a single file; the new file and the folders made for it
// go; the journal and its copies go.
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

    // Recorded: its row names the installation, so what it wrote stays.
    ASSERT_NO_FATAL_FAILURE(cutOff({"apps\\done.txt"}, u"C:\\store\\done.kti"));
    EXPECT_TRUE(rollBack(true).empty());
    EXPECT_EQ(text(onC("apps/done.txt")), "installed");
    EXPECT_TRUE(fs::is_empty(own()));

    // A last line cut part-way names a path that was never written: here the folder the file
    // lies in, which holds the host's own file too.
    ASSERT_NO_FATAL_FAILURE(cutOff({"apps\\Ext\\whole.txt"}));
    std::ofstream(onC("apps/Ext/host.txt")) << "host";
    fs::path journal;
    for (const auto& entry : fs::directory_iterator(own()))
        journal = entry.path();
    std::ofstream(journal, std::ios::app) << "new\t" << onC("apps/Ext").string();
    ASSERT_EQ(rollBack().size(), 1u);
    EXPECT_FALSE(fs::exists(onC("apps/Ext/whole.txt")));
    EXPECT_EQ(text(onC("apps/Ext/host.txt")), "host");

    // A copies folder without its journal: its run ended between removing the one and the other.
    fs::create_directories(own() / "7-AAAAAA.files" / "1");
    std::ofstream(own() / "7-AAAAAA.files" / "2") << "copy";
    EXPECT_TRUE(rollBack().empty());
    EXPECT_TRUE(fs::is_empty(own()));
}

// A folder of the user's name that is not the user's alone (open to others, or a link to a
// folder elsewhere) is named and nothing in it is acted on; the journal of a new installation
// goes to a folder of the user's own beside it.
TEST_F(InstallJournal, AFolderOfTheUsersNameThatOthersCanChangeIsNamedAndNotUsed) {
    const fs::path journals = own().parent_path();
    const std::string uid = std::to_string(::geteuid());
    fs::create_directories(journals / uid);
    fs::permissions(journals / uid, fs::perms::owner_all | fs::perms::group_all);
    fs::create_directories(onC("elsewhere"));
    fs::create_directory_symlink(onC("elsewhere"), journals / (uid + "-link"));
    const std::string planted = "kitharbor install journal 1\nextension\tX\nproduct\tY\nnew\t" +
                                onC("apps/keep").string() + "\n";
    std::ofstream(journals / uid / "1-AAAAAA.journal") << planted;
    std::ofstream(onC("elsewhere/2-BBBBBB.journal")) << planted;
    fs::create_directories(onC("apps/keep"));

    std::vector<std::u16string> ignored;
    EXPECT_TRUE(rollBack(false, &ignored).empty());
    std::sort(ignored.begin(), ignored.end());
    const std::u16string folder = u"C:\\ProgramData\\Talvo\\Kitharbor Nv6\\Install Journal\\";
    EXPECT_EQ(ignored, (std::vector<std::u16string>{folder + W(uid), folder + W(uid + "-link")}));
    EXPECT_TRUE(fs::exists(onC("apps/keep")));
    EXPECT_EQ(text(journals / uid / "1-AAAAAA.journal"), planted);

    CDorvInstallJournal journal;
    ASSERT_TRUE(journal.Begin(u"Ext", u"Host"));
    std::vector<std::string> made;
    for (const auto& entry : fs::directory_iterator(journals))
        if (!fs::is_symlink(entry.path()) && entry.path().filename() != uid)
            made.push_back(entry.path().filename().string());
    ASSERT_EQ(made.size(), 1u);
    EXPECT_EQ(made[0].rfind(uid + "-", 0), 0u) << made[0];
    EXPECT_EQ(fs::status(journals / made[0]).permissions(), fs::perms::owner_all);
    EXPECT_FALSE(fs::is_empty(journals / made[0]));
    journal.End();
    EXPECT_TRUE(fs::is_empty(journals / made[0]));
}

}  // namespace
