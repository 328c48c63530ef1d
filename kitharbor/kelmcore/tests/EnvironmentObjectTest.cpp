/*
 * Checks the object through which a program reaches its environment: variables, folders, user,
 * program path and standard output. Names, messages and error codes follow Windows, while the
 * tests compare the effects with the C library, the file system and shell commands of a POSIX
 * system. Variables and the current folder belong to the whole process, so a test first records
 * each variable it will change and the fixture restores them afterwards. Changes to standard
 * output are made in a child process instead.
 */
#include "kitharbor/kelmcore/Environment.h"
#include "kitharbor/kelmcore/Strings.h"

#include "kitharbor/kelmcore/tests/ChildProcess.h"
#include "platform/testsupport/TempDir.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

// POSIX leaves the declaration of this table to the program.
extern char** environ;

namespace {

using namespace kelmcore;

// Puts back the variables a test changes, and the current folder.
class KelmcoreEnvironmentObject : public ::testing::Test {
protected:
    // Call it once per name and before the first change: a second call would record the changed
    // value, and that one would be restored last. The text is copied because a later setenv may
    // invalidate getenv's pointer. No value means the variable was not set, which differs from
    // being empty.
    void Keep(const char* name) {
        const char* value = std::getenv(name);
        saved_.push_back({name, value ? std::optional<std::string>(value) : std::nullopt});
    }
    // Runs after a failed assertion too, so one test's changes do not leak into the next.
    void TearDown() override {
        for (auto& [name, value] : saved_) {
            if (value)
                ::setenv(name.c_str(), value->c_str(), 1);
            else
                ::unsetenv(name.c_str());
        }
        std::filesystem::current_path(folder_);
    }

    system::IKCEnvironment* env_ = system::EnvironmentOf();
    // Taken when the fixture is constructed, before the test body can change folders.
    std::filesystem::path folder_ = std::filesystem::current_path();

private:
    base::PoolScope pool_;
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

data::IKCString* S(const std::string& utf8) { return data::StringFromUtf8(utf8); }

// The first line a shell command prints.
std::string FirstLineOf(const char* command) {
    // The command runs in a shell that inherits the environment as it is at this moment.
    std::FILE* pipe = ::popen(command, "r");
    if (pipe == nullptr)
        return {};
    char line[256] = {};
    // No output gives an empty text. A line longer than 255 characters is cut and then has no
    // newline to drop.
    std::string text = std::fgets(line, sizeof line, pipe) ? line : "";
    ::pclose(pipe);
    if (!text.empty() && text.back() == '\n')
        text.pop_back();
    return text;
}

TEST_F(KelmcoreEnvironmentObject, OneImmortalObjectKnowsTheProcessAndItsProgram) {
    EXPECT_EQ(system::EnvironmentOf(), env_);
    EXPECT_TRUE(env_->IsImmortal());
    EXPECT_STREQ(env_->ClassName(), "kelmcore::system::WinEnvironment");
    EXPECT_EQ(env_->ProcessId(), int32_t(::getpid()));
    EXPECT_EQ(system::ProcessId(), env_->ProcessId());
    EXPECT_EQ(system::Arguments(), env_->Arguments());

    std::filesystem::path program(env_->ProgramPath()->Utf8());
    EXPECT_TRUE(program.is_absolute()) << program;
    // Compares the files, not the spelling of the paths, so a link on the way does not matter.
    EXPECT_TRUE(std::filesystem::equivalent(program, "/proc/self/exe")) << program;
    EXPECT_EQ(system::ProgramFileName(), program.filename().string());
    EXPECT_EQ(system::FileName(env_->ProgramPath())->Utf8(), program.filename().string());
}

TEST_F(KelmcoreEnvironmentObject, VariablesAreReadSetAndRemoved) {
    Keep("KELM_TEST_VAR");
    ::unsetenv("KELM_TEST_VAR");
    data::IKCString* name = data::Literal("KELM_TEST_VAR");
    // Not set: the default given, which may be null.
    EXPECT_EQ(env_->GetEnv(name, nullptr), nullptr);
    // Compares pointers: the default comes back as the same object, and equal literals are one
    // object.
    EXPECT_EQ(env_->GetEnv(name, data::Literal("fallback")), data::Literal("fallback"));

    env_->SetEnv(name, S("grüße=1"));
    EXPECT_STREQ(std::getenv("KELM_TEST_VAR"), "grüße=1");
    EXPECT_EQ(env_->GetEnv(name, nullptr)->Utf8(), "grüße=1");
    // A child process started now inherits it.
    EXPECT_EQ(FirstLineOf("printf '%s\\n' \"$KELM_TEST_VAR\""), "grüße=1");

    env_->SetEnv(name, data::Literal(""));
    // A variable set to nothing still counts as set, so the default must not be used.
    data::IKCString* empty = env_->GetEnv(name, data::Literal("fallback"));
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty->Length(), 0);

    env_->SetEnv(name, nullptr);  // removes
    EXPECT_EQ(std::getenv("KELM_TEST_VAR"), nullptr);
    EXPECT_EQ(env_->GetEnv(name, nullptr), nullptr);
    env_->SetEnv(name, nullptr);  // removing an absent variable is fine
}

TEST_F(KelmcoreEnvironmentObject, BadNamesAndValuesAreRefusedByName) {
    Keep("KELM_NUL");
    EXPECT_THROW(env_->GetEnv(nullptr, nullptr), base::KCNullPtr);
    EXPECT_THROW(env_->SetEnv(nullptr, data::Literal("x")), base::KCNullPtr);
    struct Case {
        data::IKCString* name;
        data::IKCString* value;
        std::string message;
    } cases[] = {
        {data::Literal("A=B"), data::Literal("x"), "SetEnvironmentVariable('A=B', 'x') failed"},
        {data::Literal(""), data::Literal("x"), "SetEnvironmentVariable('', 'x') failed"},
        {data::Literal("A=B"), nullptr, "SetEnvironmentVariable('A=B', '(null)') failed"},
        // A NUL would cut the text short and set something else than asked.
        {data::Literal("KELM_NUL"), data::StringOf(std::u16string(u"a\0b", 3)),
         std::string("SetEnvironmentVariable('KELM_NUL', 'a") + '\0' + "b') failed"},
    };
    // The message quotes the call with both arguments, a null value as (null) and an embedded NUL
    // in full. Null names are a different error, checked above: KCNullPtr rather than KCSysError.
    for (const Case& c : cases) {
        try {
            env_->SetEnv(c.name, c.value);
            ADD_FAILURE() << c.message;
        } catch (const system::KCSysError& e) {
            EXPECT_EQ(e.Message(), c.message + " <87: The parameter is incorrect.>");
            EXPECT_EQ(e.Code(), 87);
        }
    }
    // The refused value must not have been set in part, as "a".
    EXPECT_EQ(std::getenv("KELM_NUL"), nullptr);
    try {
        // Cut at the NUL, the name would be PATH and the call would answer that variable instead
        // of failing.
        env_->GetEnv(data::StringOf(std::u16string(u"PATH\0X", 6)), nullptr);
        ADD_FAILURE();
    } catch (const system::KCSysError& e) {
        EXPECT_EQ(e.Code(), 87);
        // The 27 characters end inside PATH, before the embedded NUL.
        EXPECT_EQ(e.Message().substr(0, 27), "GetEnvironmentVariable('PAT");
    }
}

TEST_F(KelmcoreEnvironmentObject, TheEnvironmentMapHoldsEveryVariable) {
    Keep("KELM_MAP_A");
    Keep("KELM_MAP_B");
    ::setenv("KELM_MAP_A", "x=y=z", 1);
    ::setenv("KELM_MAP_B", "", 1);
    data::IKCMap* map = env_->Environment();
    // Only the first = separates name and value; the later ones belong to the value.
    EXPECT_EQ(map->Get(data::Literal("KELM_MAP_A"))->IsEqual(data::Literal("x=y=z")), true);
    EXPECT_EQ(map->Get(data::Literal("KELM_MAP_B"))->IsEqual(data::Literal("")), true);
    // One pair per variable the C library knows.
    int32_t count = 0;
    for (char** e = environ; *e != nullptr; ++e)
        ++count;
    // Holds only while each entry of the table has a name of its own, as equal names would share
    // one entry in the map.
    EXPECT_EQ(map->Count(), count);
    for (auto* it = map->EntryIterator(); it->HasNext();) {
        auto [key, value] = it->Next();
        std::string name = static_cast<data::IKCString*>(key)->Utf8();
        const char* expected = std::getenv(name.c_str());
        // Must stop the test here, as the next line would compare a string with a null pointer.
        ASSERT_NE(expected, nullptr) << name;
        // Needs values in valid UTF-8: a broken one is read with a replacement character and would
        // differ from the raw text.
        EXPECT_EQ(static_cast<data::IKCString*>(value)->Utf8(), expected) << name;
    }
}

TEST_F(KelmcoreEnvironmentObject, ABrokenVariableIsReadWithAReplacementCharacter) {
    Keep("KELM_BROKEN");
    ::setenv("KELM_BROKEN", "ab\xC3", 1);  // a two-byte sequence cut off
    data::IKCString* value = env_->GetEnv(data::Literal("KELM_BROKEN"), nullptr);
    ASSERT_NE(value, nullptr);
    // The unfinished sequence becomes one U+FFFD instead of being dropped or failing the call. The
    // map must read it the same way.
    EXPECT_EQ(value->Utf16(), u"ab\uFFFD");
    EXPECT_EQ(static_cast<data::IKCString*>(env_->Environment()->Get(data::Literal("KELM_BROKEN")))->Utf16(),
              u"ab\uFFFD");
}

TEST_F(KelmcoreEnvironmentObject, CurrentDirectoryFollowsSetCurrentDirectory) {
    std::filesystem::path inner = suite::test::testFolder() / "inner folder";
    std::filesystem::create_directory(inner);
    env_->SetCurrentDirectory(S(inner.string()));
    // The system reports the current folder with links resolved, so the expected path has to be
    // resolved as well.
    EXPECT_EQ(std::filesystem::current_path(), std::filesystem::canonical(inner));
    EXPECT_EQ(env_->CurrentDirectory()->Utf8(), std::filesystem::canonical(inner).string());

    std::string missing = (inner / "missing").string();
    try {
        env_->SetCurrentDirectory(S(missing));
        ADD_FAILURE();
    } catch (const io::KCFileNotFound& e) {
        EXPECT_EQ(e.Message(), "SetCurrentDirectory('" + missing +
                                   "') failed <2: The system cannot find the file specified.>");
    }
    // After the failure the process is still in the folder set before.
    EXPECT_EQ(std::filesystem::current_path(), std::filesystem::canonical(inner));
    EXPECT_THROW(env_->SetCurrentDirectory(nullptr), base::KCNullPtr);
}

TEST_F(KelmcoreEnvironmentObject, FoldersUserAndNullDevice) {
    Keep("TMPDIR");
    ::setenv("TMPDIR", suite::test::testFolder().c_str(), 1);
    // The path always ends in exactly one separator here: it is added when TMPDIR lacks it and not
    // doubled when it is there.
    EXPECT_EQ(env_->TempPath()->Utf8(), suite::test::testFolder().string() + "/");
    ::setenv("TMPDIR", (suite::test::testFolder().string() + "/").c_str(), 1);
    EXPECT_EQ(env_->TempPath()->Utf8(), suite::test::testFolder().string() + "/");

    EXPECT_EQ(env_->NullDevice(), data::Literal("NUL"));
    EXPECT_EQ(env_->UserName()->Utf8(), FirstLineOf("id -un"));
}

TEST_F(KelmcoreEnvironmentObject, HomeDirectoryNeedsBothDriveAndPath) {
    Keep("HOMEDRIVE");
    Keep("HOMEPATH");
    struct Case {
        const char* drive;
        const char* path;
        const char* home;
    } cases[] = {
        {"C:", "\\Users\\ann", "C:\\Users\\ann"},
        {nullptr, "\\Users\\ann", "NUL"},
        {"C:", nullptr, "NUL"},
        {nullptr, nullptr, "NUL"},
        {"", "", ""},
    };
    // The two parts are simply joined. If either is unset the answer is the null device's name,
    // but set and empty is not unset: "" and "" give "".
    for (const Case& c : cases) {
        c.drive ? ::setenv("HOMEDRIVE", c.drive, 1) : ::unsetenv("HOMEDRIVE");
        c.path ? ::setenv("HOMEPATH", c.path, 1) : ::unsetenv("HOMEPATH");
        EXPECT_EQ(env_->HomeDirectory()->Utf8(), c.home) << c.home;
    }
}

TEST_F(KelmcoreEnvironmentObject, FileNameIsTheLastComponent) {
    struct Case {
        const char* path;
        const char* name;
    } cases[] = {
        {"C:\\Program Files\\Talvo\\tool.exe", "tool.exe"},
        {"C:\\Program Files\\Talvo\\", "Talvo"},  // the trailing separator goes
        {"/usr/local/bin/", "bin"},
        {"/usr/local/bin/tool", "tool"},
        {"mixed/sep\\name", "name"},
        {"name", "name"},
        {"name\\", "name"},
        {"\\", ""},
        {"", ""},
        {"a\\b\\\\", "b\\"},  // only one trailing separator goes
    };
    for (const Case& c : cases)
        EXPECT_EQ(system::FileName(S(c.path))->Utf8(), c.name) << c.path;
    EXPECT_THROW(system::FileName(nullptr), base::KCNullPtr);
}

TEST_F(KelmcoreEnvironmentObject, ReopeningOnTheNullDeviceDiscardsAndCreatesNoFile) {
    std::filesystem::path folder = suite::test::testFolder();
    // The exit status tells which step failed: 2 for the folder, 3 for reopening, 99 for an
    // exception.
    int status = kelmcore::test::InChild([&] {
        base::PoolScope pool;
        // Changes the child's folder only. If the device name were opened as an ordinary file,
        // that file would appear in this folder, where the parent looks for it.
        if (::chdir(folder.c_str()) != 0)
            return 2;
        system::IKCEnvironment* env = system::EnvironmentOf();
        if (env->ReopenStdout(env->NullDevice(), data::Literal("w")) != stdout)
            return 3;
        std::fputs("discarded", stdout);
        // The child leaves through _exit, which does not flush streams, so without this the text
        // might never be written at all.
        std::fflush(stdout);
        return 0;
    });
    EXPECT_EQ(status, 0);
    EXPECT_FALSE(std::filesystem::exists(folder / "NUL"));
}

// The object's lock keeps the environment whole while threads change and read it at once.
TEST_F(KelmcoreEnvironmentObject, ThreadsChangeAndReadVariablesTogether) {
    constexpr int kThreads = 4, kRounds = 200;
    // Done before any thread starts, as the saved list has no lock of its own.
    for (int t = 0; t < kThreads; ++t)
        Keep(("KELM_THREAD_" + std::to_string(t)).c_str());
    std::vector<std::thread> threads;
    // Each thread counts in its own element, so no lock is needed; the totals are read only after
    // the joins.
    std::vector<int> mismatches(kThreads, 0);
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            // Each thread opens a pool of its own, as the fixture's belongs to the main thread.
            // The inner one frees each round's strings and whole environment map at once rather
            // than piling up 200 rounds.
            base::PoolScope pool;
            std::string name = "KELM_THREAD_" + std::to_string(t);
            for (int i = 0; i < kRounds; ++i) {
                base::PoolScope round;
                std::string value = std::to_string(i);
                env_->SetEnv(S(name), S(value));
                data::IKCString* read = env_->GetEnv(S(name), nullptr);
                // No other thread writes this name, so anything but the value just set means that
                // the threads disturbed each other.
                if (read == nullptr || read->Utf8() != value)
                    ++mismatches[size_t(t)];
                IKCType* listed = env_->Environment()->Get(S(name));
                if (listed == nullptr || !listed->IsEqual(S(value)))
                    ++mismatches[size_t(t)];
                // New names make the C library grow its table while others read it.
                env_->SetEnv(S(name + "_" + value), nullptr);
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    for (int t = 0; t < kThreads; ++t)
        EXPECT_EQ(mismatches[size_t(t)], 0) << t;
}

}  // namespace
