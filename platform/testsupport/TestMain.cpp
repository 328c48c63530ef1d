// The main of every test program: each test runs with a fresh temporary folder as its current
// directory, so tests never see each other's files.
#include <gtest/gtest.h>

#include <memory>
#include <optional>

#include "platform/testsupport/TempDir.h"

namespace suite::test {
namespace {

std::filesystem::path g_originalFolder;
std::unique_ptr<TempDir> g_folder;

class FolderPerTest : public ::testing::EmptyTestEventListener {
    void OnTestStart(const ::testing::TestInfo&) override {
        g_folder = std::make_unique<TempDir>("suite-test");
        std::filesystem::current_path(g_folder->path());
    }
    void OnTestEnd(const ::testing::TestInfo&) override {
        std::filesystem::current_path(g_originalFolder);
        g_folder.reset();
    }
};

}  // namespace

const std::filesystem::path& testFolder() {
    static const std::filesystem::path none;
    return g_folder ? g_folder->path() : none;
}

}  // namespace suite::test

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    suite::test::g_originalFolder = std::filesystem::current_path();
    ::testing::UnitTest::GetInstance()->listeners().Append(new suite::test::FolderPerTest);
    return RUN_ALL_TESTS();
}
