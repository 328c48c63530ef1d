#include <gtest/gtest.h>

#include <sys/stat.h>

#include <thread>
#include <vector>

#include "platform/registry/Registry.h"
#include "platform/testsupport/TempDir.h"

namespace reg = platform::registry;

class RegistryTest : public ::testing::Test {
protected:
    void SetUp() override { reg::setRoot(suite::test::testFolder() / "store"); }
    static unsigned mode(const std::filesystem::path& p) {
        struct stat st {};
        EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
        return st.st_mode & 0777;
    }
};

TEST_F(RegistryTest, OpenFailsUntilCreatedAndValuesPersistAcrossHandles) {
    EXPECT_FALSE(reg::Key::open(reg::Hive::CurrentUser, "Software\\Talvo\\IAC"));
    auto key = reg::Key::create(reg::Hive::CurrentUser, "Software\\Talvo\\IAC");
    ASSERT_TRUE(key);
    EXPECT_FALSE(key->query("UserID"));
    ASSERT_TRUE(key->setString("UserID", u"0123456789ABCDEF"));
    ASSERT_TRUE(key->set("Flags", {reg::ValueType::Dword, std::string("\x01\x00\x00\x00", 4)}));

    auto again = reg::Key::open(reg::Hive::CurrentUser, "Software\\Talvo\\IAC");
    ASSERT_TRUE(again);
    EXPECT_EQ(again->getString("UserID"), u"0123456789ABCDEF");
    auto raw = again->query("UserID");
    ASSERT_TRUE(raw);
    EXPECT_EQ(raw->type, reg::ValueType::String);
    EXPECT_EQ(raw->data.size(), 34u);  // 16 UTF-16 units and the terminating NUL
    EXPECT_EQ(again->query("Flags")->data, std::string("\x01\x00\x00\x00", 4));
    EXPECT_EQ(again->valueNames(), (std::vector<std::string>{"Flags", "UserID"}));

    EXPECT_TRUE(again->remove("Flags"));
    EXPECT_FALSE(again->remove("Flags"));
    EXPECT_FALSE(key->query("Flags"));
}

TEST_F(RegistryTest, UserHiveIsReadableByItsOwnerOnly) {
    auto key = reg::Key::create(reg::Hive::CurrentUser, "Software\\Talvo\\IAC");
    ASSERT_TRUE(key);
    ASSERT_TRUE(key->setString("MD5ID", u"secret"));
    EXPECT_EQ(mode(reg::root() / "HKCU"), 0700u);
    EXPECT_EQ(mode(key->folder()), 0700u);
    EXPECT_EQ(mode(key->folder() / "values.dat"), 0600u);

    auto machine = reg::Key::create(reg::Hive::LocalMachine, "Software\\Microsoft\\Windows\\CurrentVersion\\RunOnce");
    ASSERT_TRUE(machine);
    ASSERT_TRUE(machine->setString("x", u"y"));
    EXPECT_EQ(mode(machine->folder() / "values.dat"), 0644u);
}

TEST_F(RegistryTest, KeyPathsThatWouldLeaveTheHiveAreRefused) {
    for (const char* bad : {"..\\x", "a\\..\\b", "a\\\\b", "a/b", "\\a", "a\\.\\b"})
        EXPECT_FALSE(reg::Key::create(reg::Hive::CurrentUser, bad)) << bad;
    EXPECT_TRUE(reg::Key::create(reg::Hive::CurrentUser, "a\\b\\"));
}

TEST_F(RegistryTest, StringsAreReadUpToTheirFirstNul) {
    EXPECT_EQ(reg::decodeUtf16String(std::string("A\0B\0\0\0C\0", 8)), u"AB");
    EXPECT_EQ(reg::decodeUtf16String(std::string("A\0B", 3)), u"A");  // odd last byte ignored
    EXPECT_EQ(reg::encodeUtf16String(u"\u00e9"), std::string("\xE9\x00\x00\x00", 4));
}

TEST_F(RegistryTest, DamagedValuesFileReadsAsEmptyAndIsReplacedOnWrite) {
    auto key = reg::Key::create(reg::Hive::CurrentUser, "K");
    ASSERT_TRUE(key);
    suite::test::writeFile(key->folder() / "values.dat", std::string("TREG\x01\x00\x00\x00\x05\x00\x00\x00\xFF", 13));
    EXPECT_TRUE(key->valueNames().empty());
    ASSERT_TRUE(key->setString("a", u"b"));
    EXPECT_EQ(key->getString("a"), u"b");
}

TEST_F(RegistryTest, ConcurrentWritersLoseNoValue) {
    auto key = reg::Key::create(reg::Hive::CurrentUser, "Software\\Concurrent");
    ASSERT_TRUE(key);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([t] {
            auto k = reg::Key::open(reg::Hive::CurrentUser, "Software\\Concurrent");
            for (int i = 0; i < 25; ++i)
                k->setString("v" + std::to_string(t) + "_" + std::to_string(i), u"x");
        });
    for (auto& th : threads) th.join();
    EXPECT_EQ(key->valueNames().size(), 100u);
}

TEST_F(RegistryTest, NamesIgnoreLetterCaseAndKeepTheirFirstSpelling) {
    auto key = reg::Key::create(reg::Hive::CurrentUser, "Software\\Talvo\\IAC");
    ASSERT_TRUE(key);
    ASSERT_TRUE(key->setString("UserID", u"1"));
    auto other = reg::Key::open(reg::Hive::CurrentUser, "SOFTWARE\\talvo\\iac");
    ASSERT_TRUE(other);
    EXPECT_EQ(other->folder(), key->folder());
    EXPECT_EQ(other->getString("USERID"), u"1");
    ASSERT_TRUE(other->setString("userid", u"2"));
    EXPECT_EQ(key->valueNames(), std::vector<std::string>{"UserID"});
    EXPECT_EQ(key->getString("UserID"), u"2");
    EXPECT_TRUE(other->remove("USERid"));
    EXPECT_TRUE(key->valueNames().empty());
}
