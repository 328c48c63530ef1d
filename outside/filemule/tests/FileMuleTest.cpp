// The daemon's file operations, called as a request would call them.
#include "outside/filemule/FileMule.h"

#include "platform/shell/ShellFolders.h"
#include "platform/testsupport/TempDir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

namespace {

namespace fs = std::filesystem;
using namespace kelmcore;

class FileMule : public ::testing::Test {
protected:
    void SetUp() override {
        platform::shell::setRoot(suite::test::testFolder() / "root");
        fs::create_directories(suite::test::testFolder() / "root/c/dir");
    }
    void TearDown() override { platform::shell::resetFolders(); }

    static data::MutableMap* Params(std::initializer_list<std::pair<const char*, const char*>> texts) {
        data::MutableMap* map = data::MutableMapOf();
        for (const auto& [key, value] : texts)
            map->Set(data::Literal(key), data::StringFromUtf8(value));
        return map;
    }
    base::PoolScope pool_;
};

TEST_F(FileMule, RelativePathTextsAreRefused) {
    // The test's folder is the daemon's current folder here: "..\\victim" would be beside it.
    fs::create_directories(suite::test::testFolder() / "victim");
    for (const char* path : {"victim", "..\\victim", ".\\dir", "dir\\..\\..\\x"}) {
        EXPECT_THROW(filemule::Perform("DeleteDirectory", Params({{"srcPath", path}})), base::KCIllegalArgument)
            << path;
        EXPECT_THROW(filemule::Perform("CopyFile", Params({{"srcPath", "C:\\dir\\f"}, {"destPath", path}})),
                     base::KCIllegalArgument)
            << path;
    }
    EXPECT_TRUE(fs::exists(suite::test::testFolder() / "victim"));
    EXPECT_TRUE(filemule::Perform("DirectoryExists", Params({{"srcPath", "C:\\dir"}})));
    EXPECT_TRUE(filemule::Perform("DeleteDirectory", Params({{"srcPath", "C:\\dir"}})));
    EXPECT_FALSE(fs::exists(suite::test::testFolder() / "root/c/dir"));
}

TEST_F(FileMule, DateTextsAreSixNumbersInTheirRanges) {
    struct Case {
        const char* text;
        bool set;
    } cases[] = {
        {"2012-3-7-14-5-9", true},       {"2012-3-7-14-5", false},          {"2012-3-7-14-5-9-1", false},
        {"2012-13-7-14-5-9", false},     {"2012-3-7-24-0-0", false},        {"-2147483648-1-1-0-0-0", false},
        {"99999999999-1-1-0-0-0", false}, {"2012-3-7-14-5-9x", false},       {"", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(filemule::Perform("SetFileDateTime", Params({{"srcPath", "C:\\dir"}, {"dateTime", c.text}})), c.set)
            << c.text;
    struct stat st {};
    ASSERT_EQ(::stat((suite::test::testFolder() / "root/c/dir").c_str(), &st), 0);
    std::tm local{};
    const std::time_t when = st.st_mtime;
    ::localtime_r(&when, &local);
    EXPECT_EQ(local.tm_year + 1900, 2012);
    EXPECT_EQ(local.tm_min, 5);
}

}  // namespace
