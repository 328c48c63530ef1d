/*
 * Checks the lexmover command by comparing its complete output, line breaks included, and by
 * reading back the dictionaries it writes. Most tests call lexmover::Main in this process with
 * string streams. Those that need a real process, to wait for Return, to run as another user or to
 * be cut off midway, start the built program and read its output through a pipe. The fixture
 * points the linguistic library at folders inside the test folder through environment variables,
 * which started programs use as well. Tests that change owners or users need to run as root.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <sstream>

#include "outside/talvo_linguistic/LinguisticManager.h"
#include "outside/talvo_linguistic/UserDictionary.h"
#include "platform/process/Process.h"
#include "platform/testsupport/TempDir.h"
#include "tools/lexmover/LexMover.h"

namespace fs = std::filesystem;
using suite::test::readFile;
using suite::test::testFolder;
using suite::test::writeFile;

namespace {

// The expected texts are written out here and not taken from the program, so a changed word or
// line break there fails a test. Each one carries its own leading line breaks, which lets the
// tests join them with plain concatenation.
const std::string kBanner = "\nTalvo (R) Wordvane - Version 1.0.1";
const std::string kDefaultLanguageLine = "\n\nLanguage not specified. Migrating assuming default language: \"en_US\" \n";
const std::string kMigrating = "\nMigrating the User Dictionary words from the old format to the Nv6 format... ";
const std::string kPressReturn = "\n\nPress return to exit...";
// Only the start and the end of the help are held as text; the part between them is checked by its
// number of line breaks.
const std::string kUsageStart =
    "\n\n\tWordvane (lexmover) can be used to migrate the words from old User Dictionary format \n\t(used in Nv 5.5 "
    "or earlier) to the new User Dictionary format (used from Nv6 onwards).\n\n\tTo see the help on lexmover type:  "
    "\"lexmover --help\"\n";
const std::string kUsageEnd =
    "\n\t\tOn Mac:\n\t\t\tlexmover  /Users/labuser/MyDicts/englishDict.udc "
    "/Users/labuser/MyDicts/NewEnglishDict.udc en_US\n";

// Folders of the linguistic library inside the test folder, with the proximity data for
// English and German.
class LexMover : public ::testing::Test {
protected:
    // SingleFileResults calls this again before each of its cases, so it has to work on folders
    // that exist already and put back proximity files that a case removed. The variables come
    // first because the library's folders are asked for right after.
    void SetUp() override {
        set("XDG_CONFIG_HOME", testFolder() / "config");
        set("TALVO_SHELL_ROOT", testFolder() / "root");
        fs::create_directories(dictionaries());
        // An empty file is enough here: the tests need a language's proximity file to be present,
        // not to hold anything. No other language gets one, which is what makes fr_FR fail below.
        writeFile(sorrel::LinguisticManager::ProximityFolder() / "en_US.prx", "");
        writeFile(sorrel::LinguisticManager::ProximityFolder() / "de_DE.prx", "");
    }
    void TearDown() override {
        // A variable that was not set before is removed again, because an empty value is not the
        // same as none.
        for (const auto& [name, value] : saved_)
            value ? ::setenv(name.c_str(), value->c_str(), 1) : ::unsetenv(name.c_str());
    }

    static fs::path dictionaries() { return sorrel::LinguisticManager::DefaultDictionaryFolder(); }

    // The single line break given as input answers the prompt that ends a migration.
    static std::string run(const std::vector<std::string>& arguments) {
        std::vector<std::u16string> wide;
        for (const auto& argument : arguments) wide.push_back(lexmover::WidenArgument(argument));
        std::ostringstream out;
        std::istringstream in("\n");
        // Main returns 0 for failed migrations too, so only the text tells the results apart.
        EXPECT_EQ(lexmover::Main(wide, out, in), 0);
        return out.str();
    }

    static void writeOld(const fs::path& file, const std::string& language, const std::vector<std::string>& words) {
        writeFile(file, sorrel::WriteOldDictionary({language, words}));
    }
    // The answer is empty both for a missing file and for one that does not parse as a new
    // dictionary.
    static std::optional<sorrel::UserDictionary> readNew(const fs::path& file) {
        return fs::exists(file) ? sorrel::ParseNewDictionary(readFile(file)) : std::nullopt;
    }

private:
    void set(const std::string& name, const fs::path& value) {
        const char* old = std::getenv(name.c_str());
        // emplace keeps an entry that is already there. When SetUp runs a second time, the value
        // from before the test therefore stays saved and is not replaced by the test's own path.
        // The old value is copied into a string before setenv can make the pointer invalid.
        saved_.emplace(name, old ? std::optional<std::string>(old) : std::nullopt);
        ::setenv(name.c_str(), value.c_str(), 1);
    }
    // Maps each changed variable to its earlier value, or to nothing if it was unset.
    std::map<std::string, std::optional<std::string>> saved_;
};

}  // namespace

TEST_F(LexMover, HelpAndListComeOnlyAsTheExactFirstArgument) {
    const std::string help = run({"--help"});
    EXPECT_EQ(help.substr(0, kUsageStart.size()), kUsageStart);
    EXPECT_EQ(help.substr(help.size() - kUsageEnd.size()), kUsageEnd);
    EXPECT_EQ(std::count(help.begin(), help.end(), '\n'), 22 + 16);  // 22 inside the 16 texts, 16 line ends
    // With --help in first place the further arguments are ignored, and no banner is printed.
    EXPECT_EQ(run({"--help", "a", "b"}), help);
    // Anything else as the only argument, and more than three arguments, give the banner first.
    for (const std::vector<std::string>& arguments : std::vector<std::vector<std::string>>{
             {"--HELP"}, {"-help"}, {"a.udc"}, {"a", "b", "c", "d"}, {"a", "--help", "c", "d"}})
        EXPECT_EQ(run(arguments), kBanner + help) << arguments[0];
}

TEST_F(LexMover, TheListHoldsTheSortedCodesWithTheirNames) {
    const std::vector<std::string> sorted{
        "ar_AE", "bg_BG", "ca_ES", "cs_CZ", "da_DK", "de_CH", "de_DE", "el_GR", "en_CA", "en_GB", "en_US", "es_ES",
        "et_EE", "fi_FI", "fr_CA", "fr_FR", "he_IL", "hr_HR", "hu_HU", "it_IT", "lt_LT", "lv_LV", "nb_NO", "nl_NL",
        "nn_NO", "pl_PL", "pt_BR", "pt_PT", "ro_RO", "ru_RU", "sk_SK", "sl_SI", "sv_SE", "tr_TR"};
    EXPECT_EQ(lexmover::SupportedLanguages(), sorted);
    std::istringstream list(run({"--list", "ignored"}));
    std::vector<std::string> lines;
    for (std::string line; std::getline(list, line);) lines.push_back(line);
    // Three lines come before the codes, so code i stands at lines[3 + i]: de_DE has index 6 and
    // is lines[9], nb_NO has index 22 and is lines[25]. The one line after the codes is empty;
    // getline gives such a line only if the output ends in two line breaks.
    ASSERT_EQ(lines.size(), 3u + 34u + 1u);
    EXPECT_EQ(lines[1], " List of Languages Supported are :: ");
    EXPECT_EQ(lines[2], "");
    EXPECT_EQ(lines[3], "\t\tar_AE (Arabic (United Arab Emirates))");
    EXPECT_EQ(lines[9], "\t\tde_DE (German (Germany))");
    EXPECT_EQ(lines[25], "\t\tnb_NO (Norwegian Bokm\xC3\xA5l (Norway))");
    // Nine characters are two tabs, five of the code, a space and the opening bracket.
    for (size_t i = 0; i < sorted.size(); ++i) EXPECT_EQ(lines[3 + i].substr(0, 9), "\t\t" + sorted[i] + " (");
    EXPECT_EQ(lines.back(), "");
}

TEST_F(LexMover, SingleFileResults) {
    const fs::path source = testFolder() / "old.udc";
    const fs::path destination = testFolder() / "new.tud";
    // One row of the table: setUp puts the files in place, and name only labels a failure.
    struct Case {
        const char* name;
        std::function<void()> setUp;
        std::vector<std::string> arguments;
        std::string result;
    };
    const std::string src = source.string(), dst = destination.string();
    // Neighbouring causes are kept apart by small differences. For -456 the file says de_DE while
    // the run assumes en_US. For -454 the language is supported but has no proximity file, for
    // -452 the whole proximity folder is gone, and for -201 the language is not in the list. For
    // -455 a valid dictionary is stretched to one byte over the limit.
    const std::vector<Case> cases{
        {"done", [&] { writeOld(source, "", {"Zwiebel"}); }, {src, dst}, "\n\nProcessing complete."},
        {"-458", [&] { writeOld(source, "", {"a"}); }, {src, (testFolder() / "no" / "new.tud").string()},
         "\n\nERROR: Migration can not be done: Failed to Create Destination User Dictionary\n"
         "Please check that the Destination path exists and you have write permissions on it."},
        {"-457", [&] { writeOld(source, "", {"a"}); writeFile(destination, "mine"); }, {src, dst},
         "\n\nERROR: Migration can not be done: Destination User Dictionary Already present"},
        {"-456", [&] { writeOld(source, "de_DE", {"a"}); }, {src, dst},
         "\n\nERROR: Migration can not be done: Unable to read from Source User Dictionary.\nEither the Source User "
         "Dictionary is not in the old format or the Language specified is not correct."},
        {"-455", [&] { writeOld(source, "", {"a"}); fs::resize_file(source, sorrel::kMaxDictionaryBytes + 1); }, {src, dst},
         "\n\nERROR: Migration can not be done: Could not allocate memory for files to migrate."},
        {"-454", [&] { writeOld(source, "", {"a"}); }, {src, dst, "fr_FR"},
         "\n\nERROR: User Dictionary could not be migrated because some proximity files were not found"},
        {"-453", [&] { writeFile(source, "plain words\n"); }, {src, dst},
         "\n\nERROR: Migration can not be done: Source File is not valid."},
        {"-452", [&] { writeOld(source, "", {"a"}); fs::remove_all(sorrel::LinguisticManager::ProximityFolder()); }, {src, dst},
         "\n\nERROR: Migration can not be done: Could not find proximity on the system."},
        {"-451", [] {}, {src, dst},
         "\n\nERROR: Migration can not be done: Failed to read Source User Dictionary.\nPlease check that the Source "
         "Dictionary exists and you have read permissions on it."},
        {"-201", [&] { writeOld(source, "", {"a"}); }, {src, dst, "xx_XX"},
         "\n\nERROR: Migration can not be done: The Language of the old format User Dictionary is not recognized.\n"
         "Either the Language is not given or the given Language is not supported.\n"
         "To see all supported language execute: \"lexmover --list\"."},
    };
    for (const Case& c : cases) {
        // Brings back the proximity folder that the -452 case deletes; without it the cases after
        // that one would report missing proximity instead of their own result.
        SetUp();
        // The -451 case has an empty setUp and relies on the source being gone. Removing a file
        // that does not exist is no error.
        fs::remove(source);
        fs::remove(destination);
        c.setUp();
        // A third argument is the language; without it the run announces its default.
        const std::string language = c.arguments.size() == 3 ? "\nLanguage given is " + c.arguments[2] + "\n" : kDefaultLanguageLine;
        EXPECT_EQ(run(c.arguments), kBanner + language + kMigrating + c.result + kPressReturn) << c.name;
    }
    // The first case migrated its word; -457 left the file that was there.
    fs::remove(destination);
    // The literal is split after \xB6 because the d and e that follow are hexadecimal digits and
    // would be read as part of the escape.
    writeOld(source, "de_DE", {"Zwiebel", "Kn\xC3\xB6" "del"});
    // The language given matches the one stored in the file, which a single-file migration
    // requires.
    run({src, dst, "de_DE"});
    const auto migrated = readNew(destination);
    ASSERT_TRUE(migrated);
    EXPECT_EQ(migrated->language, "de_DE");
    EXPECT_EQ(migrated->words, (std::vector<std::string>{"Zwiebel", "Kn\xC3\xB6" "del"}));
}

TEST_F(LexMover, APathThatCannotBeReadIsReportedAndTheLibraryGoesOn) {
    writeOld(testFolder() / "old.udc", "", {"a"});
    // The byte FF occurs in no valid UTF-8 text, so the source path cannot be converted. The
    // message about it comes before the language line, and the run still goes on to its result and
    // the prompt.
    EXPECT_EQ(run({"bad\xFFname", (testFolder() / "new.tud").string()}),
              kBanner + "Exception Caught while parsing Source/Destination Directory : LM_FileSpec: the path is not valid Unicode\n" +
                  kDefaultLanguageLine + kMigrating + "\nERROR: Migration can not be done: Unknown Error" + kPressReturn);
    EXPECT_FALSE(fs::exists(testFolder() / "new.tud"));
}

TEST_F(LexMover, AllDictionariesResults) {
    const std::string prefix = kBanner + kDefaultLanguageLine + kMigrating;
    // Nothing to migrate counts as success with a code, reported by that code's row.
    EXPECT_EQ(run({}), prefix + "\n\nINFO: No user dictionary data to migrate, since source dictionary folder is empty or "
                                "does not exist\nProcessing complete." + kPressReturn);

    writeOld(dictionaries() / "a.udc", "", {"one"});
    // With the whole folder, a dictionary's own language counts: this one is migrated although the
    // run announces en_US, where the single-file form answers with an error. a.udc names no
    // language and gets the default.
    writeOld(dictionaries() / "b.udc", "de_DE", {"zwei"});
    EXPECT_EQ(run({}), prefix + "\n\nProcessing complete." + kPressReturn);
    EXPECT_EQ(readNew(dictionaries() / "a.tud")->language, "en_US");
    EXPECT_EQ(readNew(dictionaries() / "b.tud")->words, std::vector<std::string>{"zwei"});

    // Run again: the new dictionaries are there and are left alone.
    EXPECT_EQ(run({}), prefix + "\n\nERROR: Migration can not be done: Destination User Dictionary Already present" + kPressReturn);

    // The new dictionaries are removed so that the invalid c.udc is the only thing left to report.
    fs::remove(dictionaries() / "a.tud");
    fs::remove(dictionaries() / "b.tud");
    writeFile(dictionaries() / "c.udc", "no dictionary");
    EXPECT_EQ(run({}), prefix + "\n\nProcessing partially complete\nINFO: Few user dictionary invalid or corrupt." + kPressReturn);
    EXPECT_TRUE(readNew(dictionaries() / "a.tud"));

    fs::remove(dictionaries() / "c.udc");
    // Takes the place of the invalid file, so that the unsupported language is the only cause in
    // this round.
    writeOld(dictionaries() / "d.udc", "xx_XX", {"?"});
    fs::remove(dictionaries() / "a.tud");
    fs::remove(dictionaries() / "b.tud");
    EXPECT_EQ(run({}), prefix + "\n\nProcessing partially complete\nINFO: Few languages found in your user dictionary are not supported" + kPressReturn);

    // a.udc, b.udc and the unsupported d.udc are still there, yet the missing proximity folder is
    // what gets reported.
    fs::remove_all(sorrel::LinguisticManager::ProximityFolder());
    EXPECT_EQ(run({}), prefix + "\n\nError migrating user dictionary data\nINFO: Could not find proximity on the system" + kPressReturn);
}

TEST_F(LexMover, TheProgramWaitsForReturnAfterAMigration) {
    int in[2], out[2];
    // Close-on-exec keeps the child from inheriting stray copies of the pipe ends. Together with
    // closing in[0] and out[1] here after the start, it lets read report the end of the output
    // once the child is gone.
    ASSERT_EQ(::pipe2(in, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
    platform::process::SpawnOptions options;
    options.standardInput = in[0];
    options.standardOutput = out[1];
    auto pid = platform::process::spawn(LEXMOVER_PROGRAM, {}, options);
    ::close(in[0]);
    ::close(out[1]);
    ASSERT_TRUE(pid);
    std::string output;
    char buffer[4096];
    // The prompt may arrive split over several reads, so the search runs over all the text
    // gathered so far.
    while (output.find(kPressReturn) == std::string::npos) {
        pollfd p{out[0], POLLIN, 0};
        if (::poll(&p, 1, 30000) <= 0) break;  // guards against a hang only
        const ssize_t n = ::read(out[0], buffer, sizeof buffer);
        if (n <= 0) break;
        output.append(buffer, size_t(n));
    }
    EXPECT_NE(output.find("No user dictionary data to migrate"), std::string::npos);
    // With WNOHANG, waitid succeeds and leaves si_pid at 0 while the child is still running.
    // WNOWAIT leaves a child that has ended to be collected by waitForExit below.
    siginfo_t info{};
    ASSERT_EQ(::waitid(P_PID, id_t(*pid), &info, WEXITED | WNOHANG | WNOWAIT), 0);
    EXPECT_EQ(info.si_pid, 0) << "lexmover ended before Return was pressed";
    ASSERT_EQ(::write(in[1], "\n", 1), 1);
    EXPECT_EQ(platform::process::waitForExit(*pid), 0);
    ::close(in[1]);
    ::close(out[0]);

    // At the end of the input it ends at once.
    const int nothing = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    // Reading /dev/null gives the end of the input at once, so the prompt has nothing to wait for.
    options.standardInput = nothing;
    options.standardOutput = nothing;
    auto second = platform::process::spawn(LEXMOVER_PROGRAM, {}, options);
    ::close(nothing);
    ASSERT_TRUE(second);
    EXPECT_EQ(platform::process::waitForExit(*second), 0);
}

namespace {

// The lexmover program run with its input at its end (so it ends after its result), by root or,
// with `user`, by that user; with a step, the test shim cuts it off just before that change of
// the file system, and with `noUnnamedFiles` it acts as on a file system that cannot make files
// without a name. Its output, or "<killed>"; a run still going after a minute is ended and
// answers "<hung>" (a bound against a hang only).
std::string runProgram(const std::vector<std::string>& arguments, const std::string& user = "", long step = 0,
                       bool noUnnamedFiles = false) {
    // The command is built from the outside in: setpriv, then env, then the program. With step 3
    // and no user it is env, LD_PRELOAD, FILE_STEP_AT=3, lexmover. As env sets the variables just
    // before it starts the program, the shim is not loaded into setpriv or env.
    std::vector<std::string> command;
    // Dropping the groups as well leaves the user no access through a group of the caller.
    if (!user.empty()) command = {"setpriv", "--reuid=" + user, "--regid=nogroup", "--clear-groups"};
    command.push_back("/usr/bin/env");
    if (step > 0 || noUnnamedFiles) command.push_back("LD_PRELOAD=" FILE_STEP_SHIM);
    if (step > 0) command.push_back("FILE_STEP_AT=" + std::to_string(step));
    if (noUnnamedFiles) command.push_back("FILE_STEP_NO_TMPFILE=1");
    command.push_back(LEXMOVER_PROGRAM);
    command.insert(command.end(), arguments.begin(), arguments.end());
    int out[2];
    EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
    const int nothing = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    platform::process::SpawnOptions options;
    // setpriv is given by its bare name and has to be found through the search path.
    options.searchPath = true;
    options.standardInput = nothing;
    options.standardOutput = out[1];
    const auto pid = platform::process::spawn(command.front(), {command.begin() + 1, command.end()}, options);
    ::close(nothing);
    ::close(out[1]);
    std::string output;
    char buffer[4096];
    bool hung = false;
    for (;;) {
        pollfd p{out[0], POLLIN, 0};
        // The limit holds for one wait, so each piece of output starts the minute again. A closed
        // pipe also wakes poll, and the read then returns 0.
        if (::poll(&p, 1, 60000) <= 0) {
            hung = true;
            break;
        }
        const ssize_t n = ::read(out[0], buffer, sizeof buffer);
        if (n <= 0) break;
        output.append(buffer, size_t(n));
    }
    ::close(out[0]);
    // If nothing was started, no one holds the writing end any more, so the loop above has ended
    // at once.
    if (!pid) return "<not started>";
    // This has to come before waitForExit, which would otherwise wait for the hung program.
    if (hung) ::kill(*pid, SIGKILL);
    const int code = platform::process::waitForExit(*pid);
    // A death by signal 9 shows up as 128 + 9 = 137. The hung case is asked first because it ends
    // by the same signal.
    return hung ? "<hung>" : code == 128 + 9 ? "<killed>" : output;
}

void giveTo(const fs::path& top, const std::string& user) {
    const passwd* account = ::getpwnam(user.c_str());
    // A failed ASSERT leaves only this function; the calling test runs on.
    ASSERT_NE(account, nullptr);
    ASSERT_EQ(::chown(top.c_str(), account->pw_uid, account->pw_gid), 0);
    // The iterator does not yield the top folder, which is why that one is changed separately.
    // lchown changes a link itself, so a link to nothing causes no error.
    for (const auto& entry : fs::recursive_directory_iterator(top))
        ASSERT_EQ(::lchown(entry.path().c_str(), account->pw_uid, account->pw_gid), 0);
}

}  // namespace

// Of five dictionaries of the default folder one cannot be read: the other four are migrated,
// and the result names the one with its cause instead of saying that the folder is empty. Root
// meets a link to nothing; a second user a dictionary of mode 0000, or a folder that it may not
// list.
TEST_F(LexMover, ADictionaryThatCannotBeReadIsNamedWithItsCause) {
    const std::string prefix = kBanner + kDefaultLanguageLine + kMigrating;
    for (const char* name : {"a", "b", "d", "e"}) writeOld(dictionaries() / (std::string(name) + ".udc"), "", {name});
    const fs::path unreadable = dictionaries() / "c.udc";
    // The target is never created, so opening the link fails even for root, whom file modes would
    // not stop.
    fs::create_symlink(testFolder() / "gone.udc", unreadable);
    EXPECT_EQ(run({}), prefix + "\n\nProcessing partially complete\nINFO: Could not read the user dictionary " +
                           unreadable.string() + ": No such file or directory" + kPressReturn);
    for (const char* name : {"a", "b", "d", "e"})
        EXPECT_EQ(readNew(dictionaries() / (std::string(name) + ".tud"))->words, std::vector<std::string>{name});
    // symlink_status does not follow links, so even a dangling link under this name would be
    // noticed.
    EXPECT_FALSE(fs::exists(fs::symlink_status(dictionaries() / "c.tud")));

    // A second user.
    for (const char* name : {"a", "b", "d", "e"}) fs::remove(dictionaries() / (std::string(name) + ".tud"));
    // Without this, writing c.udc would follow the link and create its target instead.
    fs::remove(unreadable);
    writeOld(unreadable, "", {"c"});
    ::chmod(unreadable.c_str(), 0);
    ::chmod(testFolder().c_str(), 0711);
    // The user gets the folders in order to write new dictionaries there. Owning c.udc does not
    // help it, since mode 0000 denies the owner too. Mode 0711 on the test folder lets it pass
    // through to them.
    giveTo(testFolder() / "root", "nobody");
    giveTo(testFolder() / "config", "nobody");
    EXPECT_EQ(runProgram({}, "nobody"), prefix + "\n\nProcessing partially complete\nINFO: Could not read the user "
                                                 "dictionary " + unreadable.string() + ": Permission denied" +
                                                 kPressReturn);
    EXPECT_EQ(readNew(dictionaries() / "a.tud")->words, std::vector<std::string>{"a"});
    ::chmod(dictionaries().c_str(), 0300);
    // Mode 0300 allows entering the folder and creating files in it but not listing it, so the run
    // cannot find out which dictionaries there are.
    EXPECT_EQ(runProgram({}, "nobody"), prefix + "\n\nError migrating user dictionary data\nINFO: Could not read the "
                                                 "user dictionary folder " + dictionaries().string() +
                                                 ": Permission denied" + kPressReturn);
    ::chmod(dictionaries().c_str(), 0700);
}

// Cut off before each of its changes of the file system, a migration leaves no destination, or
// one that is whole: never a part of one that a rerun would take for a destination already
// there. The rerun then migrates what is left. One file, and the default folder's three.
TEST_F(LexMover, AMigrationCutOffLeavesNoDestinationThatBlocksTheRerun) {
    const fs::path source = testFolder() / "old.udc", destination = testFolder() / "new.tud";
    // The words are all equal, so the comparison below also shows that a migration keeps
    // duplicates.
    const std::vector<std::string> words(20000, "Zwiebel");
    long step = 1;
    // Step n stops the run just before its nth change. The loop ends with the first step beyond
    // the last change, where the run finishes by itself: with four changes, steps 1 to 4 are cut
    // off and step 5 is not.
    for (;; ++step) {
        fs::remove(destination);
        writeOld(source, "de_DE", words);
        const std::string output = runProgram({source.string(), destination.string(), "de_DE"}, "", step);
        if (output != "<killed>") break;
        // If the destination exists after the cut, it must already be whole, and a rerun would
        // only answer that it is present. So the rerun is made only when it is missing.
        if (!fs::exists(destination)) {
            EXPECT_NE(runProgram({source.string(), destination.string(), "de_DE"}).find("Processing complete."),
                      std::string::npos) << step;
        }
        const auto migrated = readNew(destination);
        ASSERT_TRUE(migrated) << step;
        EXPECT_EQ(migrated->words, words) << step;
    }
    // Demands at least three cut-off runs. If the shim had no effect, the loop would end at step 1
    // with nothing tested.
    EXPECT_GT(step, 3);

    const std::vector<std::string> names{"a", "b", "c"};
    for (step = 1;; ++step) {
        fs::remove_all(dictionaries());
        for (const auto& name : names) writeOld(dictionaries() / (name + ".udc"), "", {name, name + name});
        if (runProgram({}, "", step) != "<killed>") break;
        const std::string rerun = runProgram({});
        // The rerun may rightly say that a destination is already present, for dictionaries
        // finished before the cut, so the test does not ask for a complete result here.
        EXPECT_EQ(rerun.find("Failed to Create"), std::string::npos) << step << rerun;
        for (const auto& name : names) {
            const auto migrated = readNew(dictionaries() / (name + ".tud"));
            ASSERT_TRUE(migrated) << step << " " << name;
            EXPECT_EQ(migrated->words, (std::vector<std::string>{name, name + name})) << step;
        }
    }
    // At least six cut-off runs, two for each of the three dictionaries on average.
    EXPECT_GT(step, 6);
}

// A named pipe among the dictionaries is no dictionary: it is passed over, never opened (an
// open would wait for a writer); given as the one file to migrate, it cannot be read.
TEST_F(LexMover, ANamedPipeIsPassedOver) {
    writeOld(dictionaries() / "a.udc", "", {"one"});
    ASSERT_EQ(::mkfifo((dictionaries() / "p.udc").c_str(), 0600), 0);
    // Run as a separate program because opening the pipe would block: there it ends as "<hung>"
    // after a minute, while in this process it would stall the tests.
    EXPECT_EQ(runProgram({}), kBanner + kDefaultLanguageLine + kMigrating + "\n\nProcessing complete." + kPressReturn);
    EXPECT_TRUE(readNew(dictionaries() / "a.tud"));
    EXPECT_FALSE(fs::exists(dictionaries() / "p.tud"));
    const std::string output =
        runProgram({(dictionaries() / "p.udc").string(), (testFolder() / "p.tud").string()});
    EXPECT_NE(output.find("Failed to read Source User Dictionary"), std::string::npos) << output;
    EXPECT_FALSE(fs::exists(testFolder() / "p.tud"));
}

// A migrated dictionary grants no more than its source, whatever the umask allows: a private
// 0600 dictionary stays 0600, in both modes, with and without files of no name.
TEST_F(LexMover, AMigratedDictionaryGrantsNoMoreThanItsSource) {
    // The started programs inherit this umask. A file created with 0666 would become 0644 under
    // it, so a 0600 source would show up as a destination that others can read.
    const mode_t umask = ::umask(022);
    for (const bool noUnnamedFiles : {false, true}) {
        for (const mode_t mode : {mode_t(0600), mode_t(0640), mode_t(0644), mode_t(0400)}) {
            // The mode appears in decimal in a failure message: 0600 reads as 384.
            const std::string context = std::to_string(mode) + (noUnnamedFiles ? " without files of no name" : "");
            // Also clears the private.tud of the round before, which would otherwise block the
            // folder run. The single-file destination lies elsewhere and is removed by itself.
            fs::remove_all(dictionaries());
            const fs::path source = dictionaries() / "private.udc", destination = testFolder() / "private.tud";
            fs::remove(destination);
            writeOld(source, "", {"secret"});
            ASSERT_EQ(::chmod(source.c_str(), mode), 0);
            const std::string single = runProgram({source.string(), destination.string()}, "", 0, noUnnamedFiles);
            EXPECT_NE(single.find("Processing complete."), std::string::npos) << context << single;
            const std::string all = runProgram({}, "", 0, noUnnamedFiles);
            EXPECT_NE(all.find("Processing complete."), std::string::npos) << context << all;
            for (const fs::path& migrated : {destination, dictionaries() / "private.tud"}) {
                struct stat info {};
                ASSERT_EQ(::stat(migrated.c_str(), &info), 0) << context << migrated;
                // The mask drops the file type bits and keeps the permissions with the set-id and
                // sticky bits. Equality also rules out a destination that grants less than its
                // source.
                EXPECT_EQ(info.st_mode & 07777, mode) << context << migrated;
            }
        }
    }
    ::umask(umask);
}

// Where files without a name cannot be made, a migration cut off at any of its changes may leave
// a file under a name of its own (".lexmover-<process>-<n>"): the next run removes it. It leaves
// alone such a file that a live run holds, and another user's.
TEST_F(LexMover, TheNextRunRemovesWhatRunsCutOffLeft) {
    // The destination shares its folder with the two planted files, so the run meets them where it
    // looks for leftovers.
    const fs::path source = testFolder() / "old.udc", destination = dictionaries() / "new.tud";
    const fs::path live = dictionaries() / ".lexmover-1-0", others = dictionaries() / ".lexmover-2-0";
    long step = 1;
    for (;; ++step) {
        fs::remove_all(dictionaries());
        fs::create_directories(dictionaries());
        writeOld(source, "de_DE", {"Zwiebel"});
        writeFile(live, "a live run's");
        const int held = ::open(live.c_str(), O_RDONLY | O_CLOEXEC);
        // The lock lasts as long as this descriptor is open, so it must not be closed before the
        // folder is listed. The started program opens the file for itself and therefore runs into
        // the lock.
        ASSERT_EQ(::flock(held, LOCK_EX), 0);
        writeFile(others, "nobody's");
        // This file is not locked, so its owner is the only thing that marks it as not to be
        // removed.
        ASSERT_EQ(::chown(others.c_str(), 65534, 65534), 0);
        const bool killed = runProgram({source.string(), destination.string(), "de_DE"}, "", step, true) == "<killed>";
        if (killed) {
            // The cut may have come after the destination was finished; left there, it would make
            // the rerun stop with "already present".
            fs::remove(destination);
            EXPECT_NE(runProgram({source.string(), destination.string(), "de_DE"}, "", 0, true).find("Processing complete."),
                      std::string::npos) << step;
        }
        std::set<std::string> left;
        for (const auto& entry : fs::directory_iterator(dictionaries())) left.insert(entry.path().filename().string());
        // The comparison is exact, so a leftover under any other name fails it. The round that was
        // not cut off passes through here too, which is why the loop ends only afterwards.
        EXPECT_EQ(left, (std::set<std::string>{".lexmover-1-0", ".lexmover-2-0", "new.tud"})) << step;
        ::close(held);
        if (!killed) break;
    }
    // At least two runs were cut off, so the clean-up was really put to use.
    EXPECT_GT(step, 2);
}
