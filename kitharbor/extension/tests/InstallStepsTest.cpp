// The install steps on real files, driven as the installer core drives them.
#include "kitharbor/DorvKitharbor.h"
#include "kitharbor/extension/DorvExtensionInstallStep.h"
#include "kitharbor/extension/DorvExtensionSideFiles.h"
#include "kitharbor/extension/tests/ExtensionFixture.h"
#include "kitharbor/extension/tests/TestProduct.h"
#include "kitharbor/zrfc/Unicode.h"

#include <memory>

namespace {

using namespace extension_test;
namespace fs = std::filesystem;
using suite::test::readFile;
using suite::test::writeFile;
using Steps = std::vector<std::unique_ptr<CDorvExtensionInstallStep>>;

// A step that always fails: the operation is rolled back.
class Failing : public CDorvExtensionInstallStep {
public:
    // Any non-zero result ends the operation in run(). Put last in a list, this step makes the
    // steps before it go through Undo after a Do that succeeded.
    int32_t Do() override { return -1; }
    int32_t Undo() override { return 0; }
};

// Adds to the test machine a log that is switched on and a driver for lists of steps. Tests use
// run() when the whole protocol matters and call a step by hand when they look at the disk between
// Do and Undo.
class InstallSteps : public ExtensionMachine {
protected:
    void SetUp() override {
        ExtensionMachine::SetUp();
        // The folder log() reads from, made up front so that the log file has a place to go.
        fs::create_directories(zrfc_test::folder() / "roaming" / "Talvo" / "Kitharbor Nv6");
        // The switch has to be on disk before the process state is reset. In the other order the
        // new look could find nothing, and the tests that search the log would fail.
        writeFile(onC("app/KhbLog.YES"), "");
        CDorvLog::ResetProcessState();  // the switch is looked for again
    }
    // The installer core's protocol: a step joins the list before its Do; a failed Do ends the
    // operation. Success: CleanUp first to last; failure: Undo and CleanUp last to first.
    static bool run(Steps& steps) {
        // Counts the steps whose Do was called. For a list of a copy and a Failing, the loop stops
        // at index 1 and the extra increment makes it 2, so the rollback visits 1 and then 0. An
        // empty list counts as a success.
        size_t done = 0;
        bool ok = true;
        for (; done < steps.size(); ++done)
            if (steps[done]->Do() != 0) {
                ok = false;
                ++done;  // the failed step is in the list too
                break;
            }
        if (ok) {
            for (auto& step : steps)
                step->CleanUp();
        } else {
            // The test comes before the decrement, so the unsigned index runs from done - 1 down
            // to 0 and the loop ends without wrapping round.
            for (size_t i = done; i-- > 0;) {
                // Undo comes before CleanUp because CleanUp removes the backup that Undo restores
                // from. The result of Undo is ignored, so one that fails does not keep earlier
                // steps from being rolled back.
                steps[i]->Undo();
                steps[i]->CleanUp();
            }
        }
        // Destroys the steps before the caller looks at the disk, so whatever is checked after
        // run() holds without a live step.
        steps.clear();
        return ok;
    }
    template <class... S>
    static Steps list(S*... steps) {
        // Takes ownership of the raw pointers, in argument order. They are added one by one
        // because a vector of unique_ptr cannot be built from a braced list, which would have to
        // copy them.
        Steps out;
        (out.emplace_back(steps), ...);
        return out;
    }
    // Counts folders as well as files, at any depth, and gives 0 for a folder that does not exist.
    // A count of 0 for the temporary folder therefore rules out empty folders left behind too.
    static size_t filesIn(const fs::path& folder) {
        size_t n = 0;
        if (fs::exists(folder))
            for ([[maybe_unused]] const auto& e : fs::recursive_directory_iterator(folder))
                ++n;
        return n;
    }
    // The steps see this folder as C:\Users\dev\AppData\Local\Temp.
    static fs::path tempFolder() { return zrfc_test::folder() / "temp"; }
    // The temporary folder becomes a file: no backup can be made there.
    static void breakTemporaryFolder() {
        // The folder has to go first, since a file cannot be written where a folder of the same
        // name stands.
        fs::remove_all(tempFolder());
        writeFile(tempFolder(), "not a folder");
    }
    static std::string log() {
        return readFile(zrfc_test::folder() / "roaming" / "Talvo" / "Kitharbor Nv6" / "Kitharbor.log");
    }
};

TEST_F(InstallSteps, CopyFileReplacesAndRollsBack) {
    writeFile(onC("src/f.txt"), "new");
    writeFile(onC("dest/f.txt"), "old");
    // Moves the source 48 hours into the past. Both files were written just now, so without this
    // the times compared at the end could agree without the step having set anything.
    fs::last_write_time(onC("src/f.txt"), fs::last_write_time(onC("src/f.txt")) - std::chrono::hours(48));

    // As the tests of this file use them, the flags after the paths mean: replace at the next
    // logon, remove the source at CleanUp, add the destination to a trust file. The two numbers
    // bear on which trust file gets the entry.
    Steps failed = list(new CInstallCopyFile(u"C:\\src\\f.txt", u"C:\\dest\\f.txt", false, false, false, 0, 0), new Failing);
    EXPECT_FALSE(run(failed));
    EXPECT_EQ(readFile(onC("dest/f.txt")), "old");
    EXPECT_EQ(filesIn(tempFolder()), 0u) << "the backup went with CleanUp";

    Steps ok = list(new CInstallCopyFile(u"C:\\src\\f.txt", u"C:\\dest\\f.txt", false, false, false, 0, 0));
    EXPECT_TRUE(run(ok));
    EXPECT_EQ(readFile(onC("dest/f.txt")), "new");
    // The source's time, to the second (what the date-time text holds).
    EXPECT_EQ(std::chrono::floor<std::chrono::seconds>(fs::last_write_time(onC("dest/f.txt"))),
              std::chrono::floor<std::chrono::seconds>(fs::last_write_time(onC("src/f.txt"))));
    EXPECT_EQ(filesIn(tempFolder()), 0u);

    // Nothing stands at this destination, and its folder is absent as well. There is no old
    // content to bring back, so the rollback has to delete the new file; what becomes of the
    // folder is not checked.
    Steps fresh = list(new CInstallCopyFile(u"C:\\src\\f.txt", u"C:\\dest\\sub\\g.txt", false, false, false, 0, 0), new Failing);
    EXPECT_FALSE(run(fresh));
    EXPECT_FALSE(fs::exists(onC("dest/sub/g.txt")));
}

// Five kinds of step would replace or remove something here, and each has to set the old content
// aside first. When that cannot be done, Do has to fail before it touches the destination, and the
// Undo and CleanUp that run() still calls have to cope without a backup.
TEST_F(InstallSteps, AFailedBackupLeavesTheDestinationAsItWas) {
    writeFile(onC("src/f.txt"), "new");
    writeFile(onC("dest/f.txt"), "old");
    writeFile(onC("dest/folder/inside.txt"), "kept");
    writeFile(onC("src/folder/other.txt"), "new");
    breakTemporaryFolder();
    // The casts give the braced list one common element type. The loop body uses EXPECT and not
    // ASSERT: leaving early would leak the steps that list() has not taken over yet.
    for (CDorvExtensionInstallStep* step :
         {static_cast<CDorvExtensionInstallStep*>(
              new CInstallCopyFile(u"C:\\src\\f.txt", u"C:\\dest\\f.txt", false, false, false, 0, 0)),
          static_cast<CDorvExtensionInstallStep*>(new CInstallDeleteFile(u"C:\\dest\\f.txt", false, 0, 0)),
          static_cast<CDorvExtensionInstallStep*>(new CInstallCopyDirectory(u"C:\\src\\folder", u"C:\\dest\\folder", false, false)),
          static_cast<CDorvExtensionInstallStep*>(new CInstallCopyFileAndOverwriteFolder(u"C:\\src\\f.txt", u"C:\\dest\\folder", false)),
          static_cast<CDorvExtensionInstallStep*>(new CInstallDeleteDirectory(u"C:\\dest\\folder"))}) {
        Steps steps = list(step);
        EXPECT_FALSE(run(steps));
        EXPECT_EQ(readFile(onC("dest/f.txt")), "old");
        EXPECT_EQ(readFile(onC("dest/folder/inside.txt")), "kept");
        // One entry means that inside.txt was not joined by other.txt from the source folder.
        EXPECT_EQ(filesIn(onC("dest/folder")), 1u);
    }
    // The message names the first copy, which is the backup, and not the copy into place.
    EXPECT_NE(log().find("CInstallCopyFile::Do() failed, the 1st CopyFile()!"), std::string::npos);
}

TEST_F(InstallSteps, ReplaceAtNextLogon) {
    writeFile(onC("src/x.dll"), "new");
    writeFile(onC("Windows/System32/x.dll"), "in use");
    // The first flag asks for replacement at the next logon. The step stands on the stack and is
    // driven by hand, so the state between Do and Undo can be examined.
    CInstallCopyFile step(u"C:\\src\\x.dll", u"C:\\Windows\\System32\\x.dll", true, false, false, 0, 0);
    ASSERT_EQ(step.Do(), 0);
    EXPECT_EQ(readFile(onC("Windows/System32/x.dll")), "in use");
    // The file name is not fixed beyond its first three letters, so the test takes it from the
    // step. Cutting it off the path leaves the folder with its closing backslash.
    const std::u16string pending = step.GetPendingPath();
    const std::u16string name = CDorvPath(pending).GetFileName();
    EXPECT_EQ(name.substr(0, 3), u"rpl");
    EXPECT_EQ(pending.substr(0, pending.size() - name.size()), u"C:\\Users\\dev\\AppData\\Roaming\\");
    // The same roaming folder, as it lies on the real disk.
    const fs::path pendingFile = zrfc_test::folder() / "roaming" / talvo::utf16_to_utf8(name);
    EXPECT_EQ(readFile(pendingFile), "new");
    auto key = platform::registry::Key::open(platform::registry::Hive::CurrentUser, CInstallCopyFile::kRunOnceKey);
    ASSERT_TRUE(key.has_value()) << "the missing key was created";
    // The value is named after the pending file, and its data is a command line: the program, the
    // file to replace, the new content. The quotes keep a path with spaces in one piece.
    EXPECT_EQ(key->getString(talvo::utf16_to_utf8(name)),
              u"\"C:\\app\\replace.exe\" \"C:\\Windows\\System32\\x.dll\" \"" + pending + u"\"");
    EXPECT_NE(log().find("Can not find registry: software\\microsoft\\windows\\currentversion\\runonce"), std::string::npos);

    ASSERT_EQ(step.Undo(), 0);
    EXPECT_FALSE(fs::exists(pendingFile));
    // The handle was opened before Undo and still shows the key, so this checks that the value is
    // gone and not that the key is.
    EXPECT_TRUE(key->valueNames().empty());
    EXPECT_EQ(readFile(onC("Windows/System32/x.dll")), "in use");
}

// The source does not exist, so the copy fails first. Three traces have to be absent then: a
// pending path in the step, the registry key, and an rpl file in the roaming folder.
TEST_F(InstallSteps, AFailedPendingCopyRegistersNothing) {
    CInstallCopyFile step(u"C:\\src\\missing.dll", u"C:\\Windows\\System32\\x.dll", true, false, false, 0, 0);
    EXPECT_EQ(step.Do(), -1);
    EXPECT_TRUE(step.GetPendingPath().empty());
    EXPECT_FALSE(platform::registry::Key::open(platform::registry::Hive::CurrentUser, CInstallCopyFile::kRunOnceKey));
    for (const auto& entry : fs::directory_iterator(zrfc_test::folder() / "roaming"))
        EXPECT_NE(entry.path().filename().string().substr(0, 3), "rpl") << entry.path();
}

TEST_F(InstallSteps, TrustFileEntries) {
    const fs::path machineTrust = onC("Windows/SysWOW64/Dorvanti/Brisel/BriselPlayerTrust/TalvoKitharbor.cfg");
    // Makes the folder but not the file, which the step has to create itself.
    fs::create_directories(machineTrust.parent_path());
    writeFile(onC("src/panel.bmv"), "movie");
    CInstallCopyFile step(u"C:\\src\\panel.bmv", u"C:\\Program Files\\Brisel\\panel.bmv", false, false, true, 0, 0);
    ASSERT_EQ(step.Do(), 0);
    // The first entry brings a byte order mark with it, and each entry ends in CR LF. The literal
    // is split because C is a hexadecimal digit: unsplit, it would be read as part of the \xBF
    // escape.
    EXPECT_EQ(readFile(machineTrust), "\xEF\xBB\xBF" "C:\\Program Files\\Brisel\\panel.bmv\r\n");
    ASSERT_EQ(step.Undo(), 0);
    // The mark has to go together with the last entry; a file holding three leftover bytes would
    // fail here.
    EXPECT_EQ(readFile(machineTrust), "");
    EXPECT_FALSE(fs::exists(onC("Program Files/Brisel/panel.bmv")));

    // A per-user file of an extension from the user's store goes to the user's trust file.
    const fs::path userTrust = zrfc_test::folder() / "roaming" / "Dorvantis" / "Brisel Player" / "#Security" /
                               "BriselPlayerTrust" / "TalvoKitharbor.cfg";
    fs::create_directories(userTrust.parent_path());
    CInstallCopyFile perUser(u"C:\\src\\panel.bmv", u"C:\\Users\\dev\\panel.bmv", false, false, true, 1, 3);
    ASSERT_EQ(perUser.Do(), 0);
    EXPECT_EQ(readFile(userTrust), "\xEF\xBB\xBF" "C:\\Users\\dev\\panel.bmv\r\n");

    // An unknown destination kind: the file is copied, then the step fails.
    CInstallCopyFile unknown(u"C:\\src\\panel.bmv", u"C:\\dest\\panel.bmv", false, false, true, 7, 0);
    // Do fails after its copy succeeded, so the file is still there. In run() the failed step gets
    // its Undo as well, which is why it counts as part of the list.
    EXPECT_EQ(unknown.Do(), -1);
    EXPECT_TRUE(fs::exists(onC("dest/panel.bmv")));
    EXPECT_NE(log().find("Destination type is unknown when processing addToTrustFile attribute!"), std::string::npos);
}

TEST_F(InstallSteps, DeleteFileFindsTheNameOnDisk) {
    writeFile(onC("x/ReadMe.txt"), "text");
    CInstallDeleteFile step(u"C:\\x\\readme.TXT", false, 0, 0);
    // The disk's spelling is known before Do. Undo has to use it, because readme.TXT and
    // ReadMe.txt are different files on a disk that tells case apart.
    EXPECT_EQ(step.GetStoredPath(), u"C:\\x\\ReadMe.txt");
    ASSERT_EQ(step.Do(), 0);
    EXPECT_FALSE(fs::exists(onC("x/ReadMe.txt")));
    ASSERT_EQ(step.Undo(), 0);
    EXPECT_EQ(readFile(onC("x/ReadMe.txt")), "text");
    step.CleanUp();
    EXPECT_EQ(filesIn(tempFolder()), 0u);
}

// For pkg, removing f.txt empties b, then a, then pkg, and all three go. For pkg2, b goes but a
// still holds keep.txt, which ends the climb there.
TEST_F(InstallSteps, CleanUpRemovesTheSourceAndTheFoldersItEmptied) {
    writeFile(tempFolder() / "pkg/a/b/f.txt", "x");
    writeFile(tempFolder() / "pkg2/a/keep.txt", "y");
    writeFile(tempFolder() / "pkg2/a/b/f.txt", "x");
    writeFile(onC("outside/a/f.txt"), "x");
    // Both rounds copy to the same destination, so the second one replaces the file that the first
    // one left.
    for (const char* source : {"pkg\\a\\b\\f.txt", "pkg2\\a\\b\\f.txt"}) {
        const std::u16string path = u"C:\\Users\\dev\\AppData\\Local\\Temp\\" + zrfc_test::W(source);
        CInstallCopyFile step(path, u"C:\\dest\\f.txt", false, true, false, 0, 0);
        ASSERT_EQ(step.Do(), 0);
        step.CleanUp();
    }
    EXPECT_FALSE(fs::exists(tempFolder() / "pkg"));
    EXPECT_TRUE(fs::exists(tempFolder()));
    EXPECT_FALSE(fs::exists(tempFolder() / "pkg2/a/b"));
    EXPECT_TRUE(fs::exists(tempFolder() / "pkg2/a/keep.txt"));
    // A source outside the temporary folder goes, its folders stay.
    CInstallCopyFileAndOverwriteFolder overwrite(u"C:\\outside\\a\\f.txt", u"C:\\dest\\over", true);
    // The destination has to exist as a folder. FolderSteps shows that Do fails when a file stands
    // there.
    fs::create_directories(onC("dest/over"));
    ASSERT_EQ(overwrite.Do(), 0);
    overwrite.CleanUp();
    EXPECT_FALSE(fs::exists(onC("outside/a/f.txt")));
    EXPECT_TRUE(fs::exists(onC("outside/a")));
    // Reading the path as a file shows that the folder was replaced and the source was not put
    // inside it.
    EXPECT_EQ(readFile(onC("dest/over")), "x");
}

TEST_F(InstallSteps, FontsAlreadyPresentStay) {
    writeFile(onC("src/f.ttf"), "font");
    writeFile(onC("Windows/Fonts/present.ttf"), "theirs");
    // Do succeeds without copying when the font file is already there. Undo then has to leave it,
    // since this step did not put it there.
    CInstallAddFontResource present(u"C:\\src\\f.ttf", u"C:\\Windows\\Fonts\\present.ttf");
    EXPECT_EQ(present.Do(), 0);
    EXPECT_EQ(present.Undo(), 0);
    EXPECT_EQ(readFile(onC("Windows/Fonts/present.ttf")), "theirs");

    // On a system that keeps fonts in the Fonts key, Undo takes out the values of the font.
    CDorvOS::SetReportedVersion(2, 5, 1);
    auto fonts = platform::registry::Key::create(platform::registry::Hive::CurrentUser,
                                                 "software\\microsoft\\windows NT\\currentversion\\Fonts");
    // The first value has a name unlike the file's, and its data differs from the step's path in
    // case. It can be found by its data only, compared without regard to case. The second value
    // has to survive.
    ASSERT_TRUE(fonts && fonts->setString("New (TrueType)", u"c:\\windows\\fonts\\NEW.ttf") &&
                fonts->setString("Other", u"C:\\Windows\\Fonts\\other.ttf"));
    CInstallAddFontResource added(u"C:\\src\\f.ttf", u"C:\\Windows\\Fonts\\new.ttf");
    ASSERT_EQ(added.Do(), 0);
    EXPECT_EQ(readFile(onC("Windows/Fonts/new.ttf")), "font");
    EXPECT_EQ(added.Undo(), 0);
    EXPECT_FALSE(fs::exists(onC("Windows/Fonts/new.ttf")));
    EXPECT_EQ(fonts->valueNames(), std::vector<std::string>{"Other"});
}

// The parts run in sequence on the same files. The dest/tree with new.txt and the dest/plain made
// in earlier parts are what later parts replace, delete and restore, so reordering them changes
// the expectations.
TEST_F(InstallSteps, FolderSteps) {
    writeFile(onC("dest/tree/old.txt"), "old");
    writeFile(onC("src/tree/new.txt"), "new");
    Steps copy = list(new CInstallCopyDirectory(u"C:\\src\\tree", u"C:\\dest\\tree", false, false), new Failing);
    EXPECT_FALSE(run(copy));
    EXPECT_EQ(readFile(onC("dest/tree/old.txt")), "old");
    EXPECT_FALSE(fs::exists(onC("dest/tree/new.txt")));
    EXPECT_EQ(filesIn(tempFolder()), 0u);
    Steps copied = list(new CInstallCopyDirectory(u"C:\\src\\tree", u"C:\\dest\\tree", true, false));
    EXPECT_TRUE(run(copied));
    // One entry means the folder was replaced as a whole: had the two been merged, old.txt would
    // still be there beside new.txt.
    EXPECT_EQ(filesIn(onC("dest/tree")), 1u);
    EXPECT_EQ(readFile(onC("dest/tree/new.txt")), "new");
    EXPECT_FALSE(fs::exists(onC("src/tree"))) << "the source went at CleanUp";

    // Over a file, then back.
    writeFile(onC("src/tree/new.txt"), "new");
    writeFile(onC("dest/plain"), "a file");
    Steps overFile = list(new CInstallCopyDirectory(u"C:\\src\\tree", u"C:\\dest\\plain", false, false), new Failing);
    EXPECT_FALSE(run(overFile));
    EXPECT_EQ(readFile(onC("dest/plain")), "a file");

    // A folder replaced by a file, then back.
    writeFile(onC("src/f.txt"), "file");
    Steps overwrite = list(new CInstallCopyFileAndOverwriteFolder(u"C:\\src\\f.txt", u"C:\\dest\\tree", false), new Failing);
    EXPECT_FALSE(run(overwrite));
    EXPECT_EQ(readFile(onC("dest/tree/new.txt")), "new");
    // This step replaces folders only. Undo after the refusal reports success and leaves the file
    // alone, which matters because run() calls Undo on a failed step too.
    CInstallCopyFileAndOverwriteFolder notAFolder(u"C:\\src\\f.txt", u"C:\\dest\\plain", false);
    EXPECT_EQ(notAFolder.Do(), -1);
    EXPECT_EQ(notAFolder.Undo(), 0);
    EXPECT_EQ(readFile(onC("dest/plain")), "a file");

    // Deleting a folder, a file, nothing.
    CInstallDeleteDirectory tree(u"C:\\dest\\tree");
    ASSERT_EQ(tree.Do(), 0);
    EXPECT_FALSE(fs::exists(onC("dest/tree")));
    ASSERT_EQ(tree.Undo(), 0);
    EXPECT_EQ(readFile(onC("dest/tree/new.txt")), "new");
    // CleanUp is due after an Undo as well; the count of the temporary folder below depends on it.
    tree.CleanUp();
    CInstallDeleteDirectory file(u"C:\\dest\\plain");
    ASSERT_EQ(file.Do(), 0);
    ASSERT_EQ(file.Undo(), 0);
    EXPECT_EQ(readFile(onC("dest/plain")), "a file");
    file.CleanUp();
    // Deleting what is not there counts as done, but there is nothing to bring back, so Undo
    // reports failure.
    CInstallDeleteDirectory nothing(u"C:\\dest\\nothing");
    EXPECT_EQ(nothing.Do(), 0);
    EXPECT_EQ(nothing.Undo(), -1);
    EXPECT_EQ(filesIn(tempFolder()), 0u);

    // Creating and removing empty folders: Undo takes back only what Do did.
    fs::create_directories(onC("dest/existing"));
    CInstallCreateFolder existing(u"C:\\dest\\existing");
    ASSERT_EQ(existing.Do(), 0);
    ASSERT_EQ(existing.Undo(), 0);
    EXPECT_TRUE(fs::exists(onC("dest/existing")));
    // Do makes both levels, made and deep. After Undo only the deeper one is looked at.
    CInstallCreateFolder created(u"C:\\dest\\made\\deep");
    ASSERT_EQ(created.Do(), 0);
    EXPECT_TRUE(fs::is_directory(onC("dest/made/deep")));
    ASSERT_EQ(created.Undo(), 0);
    EXPECT_FALSE(fs::exists(onC("dest/made/deep")));
    CInstallDeleteFolder removed(u"C:\\dest\\existing");
    ASSERT_EQ(removed.Do(), 0);
    EXPECT_FALSE(fs::exists(onC("dest/existing")));
    ASSERT_EQ(removed.Undo(), 0);
    EXPECT_TRUE(fs::is_directory(onC("dest/existing")));

    // A backup of a file and its return.
    writeFile(onC("dest/config.xml"), "v1");
    CInstallBackupFile backup(u"C:\\dest\\config.xml", u"C:\\dest\\config.bak");
    ASSERT_EQ(backup.Do(), 0);
    // Changes the file after the backup, so that reading v1 again can only come from Undo.
    writeFile(onC("dest/config.xml"), "v2");
    ASSERT_EQ(backup.Undo(), 0);
    EXPECT_EQ(readFile(onC("dest/config.xml")), "v1");
}

TEST_F(InstallSteps, ExtensionPathFileStep) {
    CDorvExtensionPaths paths;
    paths.InstalledFiles().SetAt(u"C:\\a.js", u"1");
    // A folder with content stands where the file is to go. Do has to clear it away, and Undo
    // removes the file without bringing the folder back.
    fs::create_directories(onC("store/x.kti_path/inside"));
    CInstallCreateExtensionPathFile step(&paths, u"C:\\store\\x.kti_path");
    ASSERT_EQ(step.Do(), 0);
    EXPECT_NE(readFile(onC("store/x.kti_path")).find("<file>C:\\a.js</file>"), std::string::npos);
    ASSERT_EQ(step.Undo(), 0);
    EXPECT_FALSE(fs::exists(onC("store/x.kti_path")));
    // Without a list of paths there is nothing to write, so Do fails.
    CInstallCreateExtensionPathFile none(nullptr, u"C:\\store\\y.kti_path");
    EXPECT_EQ(none.Do(), -1);
}

// A core of the tests' own: records the calls, owns what it is handed.
class TestCore : public CDorvKitharbor {
public:
    int32_t UninstallExtension(CDorvProduct*, CDorvExtension* extension, bool reloadHost, bool inBatch, bool finishSteps,
                               bool remove, bool removeStoreFiles, int32_t* restartNeeded, bool showProgress,
                               int32_t waitSeconds, bool notifyHost, bool isSubSession, int32_t callerMode,
                               bool isInstallStep, bool* proceed) override {
        // Digits stand for the flags in parameter order. In "0101110 30 11011" inBatch, remove,
        // removeStoreFiles and a restart flag that is given and zero are set; after the 30 seconds
        // come notifyHost, isSubSession, callerMode 0, isInstallStep and an absent proceed.
        calls.push_back("uninstall " + talvo::utf16_to_utf8(extension->GetExtensionName()) + " " +
                        std::to_string(reloadHost) + std::to_string(inBatch) + std::to_string(finishSteps) +
                        std::to_string(remove) + std::to_string(removeStoreFiles) +
                        std::to_string(restartNeeded != nullptr && *restartNeeded == 0) + std::to_string(showProgress) +
                        " " + std::to_string(waitSeconds) + " " + std::to_string(notifyHost) +
                        std::to_string(isSubSession) + std::to_string(callerMode) + std::to_string(isInstallStep) +
                        std::to_string(proceed == nullptr));
        // Shared by uninstalling and disabling, so a test can make either fail; enabling returns 0
        // regardless.
        return result;
    }
    int32_t DisableExtension(CDorvProduct*, CDorvExtension*, bool, int32_t timeout, bool notifyHost, bool, bool, int32_t,
                             bool*) override {
        calls.push_back("disable " + std::to_string(timeout) + " " + std::to_string(notifyHost));
        return result;
    }
    int32_t EnableExtension(CDorvProduct*, CDorvExtension*, int32_t timeout, bool, bool, int32_t, bool*) override {
        calls.push_back("enable " + std::to_string(timeout));
        return 0;
    }
    void AddInstalledExtension(CDorvProduct*, CDorvExtension* extension) override {
        calls.push_back("add " + talvo::utf16_to_utf8(extension->GetExtensionName()));
        // Takes over the pointer and deletes it with the core. A step therefore has to hand over a
        // heap object and give up its own claim to it.
        handedBack.emplace_back(extension);
    }
    int32_t result = 0;
    std::vector<std::string> calls;
    std::vector<std::unique_ptr<CDorvExtension>> handedBack;
};

TEST_F(InstallSteps, ExtensionStepsGoThroughTheCore) {
    TestCore core;
    TestProduct product(u"Quill", u"12");
    CDorvExtension installed;
    installed.m_name = u"Greeter";
    {
        CInstallRemoveExtension remove(&core, &product, &installed, 30, true);
        ASSERT_EQ(remove.Do(), 0);
        EXPECT_EQ(remove.GetState(), CInstallRemoveExtension::kRemoved);
        ASSERT_EQ(remove.Undo(), 0);
        remove.CleanUp();
        EXPECT_EQ(remove.GetState(), CInstallRemoveExtension::kHandedBack);
    }
    EXPECT_EQ(core.calls, (std::vector<std::string>{"uninstall Greeter 0101110 30 11011", "add Greeter"}));
    ASSERT_EQ(core.handedBack.size(), 1u);
    // The core deletes what it is handed, and installed lives on the stack, so handing that one
    // over would be an invalid delete.
    EXPECT_NE(core.handedBack[0].get(), &installed) << "the step's own copy";

    core.calls.clear();
    core.result = 4;
    CInstallRemoveExtension failed(&core, &product, &installed, 30, false);
    EXPECT_EQ(failed.Do(), 4);
    // Nothing was removed, so there is nothing to hand back. The list of calls at the end has no
    // "add" for this step.
    EXPECT_EQ(failed.Undo(), -1);
    failed.CleanUp();
    // With no product Do fails before it reaches the core, which is why a single uninstall is
    // recorded below.
    CInstallRemoveExtension incomplete(&core, nullptr, &installed, 30, false);
    EXPECT_EQ(incomplete.Do(), -1);

    CInstallDisableExtension notDisabled(&core, &product, &installed, 9);
    EXPECT_EQ(notDisabled.Do(), 4);
    // A disable that failed needs no enabling. Undo succeeds without a call to the core, so the
    // one "enable 9" below belongs to the next step.
    EXPECT_EQ(notDisabled.Undo(), 0);
    core.result = 0;
    CInstallDisableExtension disable(&core, &product, &installed, 9);
    EXPECT_EQ(disable.Do(), 0);
    EXPECT_EQ(disable.Undo(), 0);
    EXPECT_EQ(disable.Undo(), -1) << "the extension is forgotten";
    EXPECT_EQ(core.calls, (std::vector<std::string>{"uninstall Greeter 0101110 30 01011", "disable 9 1", "disable 9 1",
                                                    "enable 9"}));
}

}  // namespace
