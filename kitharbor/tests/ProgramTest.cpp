// The real program in a scratch root with the shipped content: a silent run, a second start
// handing its command line to the first, and a missing content.
#include "platform/mailslot/Mailslot.h"
#include "platform/window/Window.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <string>
#include <vector>

extern char** environ;
namespace fs = std::filesystem;

namespace {

class ProgramTest : public ::testing::Test {
protected:
    void SetUp() override {
        base_ = fs::current_path();
        app_ = base_ / "root" / "c" / "app";
        fs::create_directories(app_);
        fs::create_directories(base_ / "run");
        fs::permissions(base_ / "run", fs::perms::owner_all);
        fs::copy_file(KITHARBOR_PROGRAM, app_ / "kitharbor");
        fs::permissions(app_ / "kitharbor", fs::perms::owner_all);
        fs::copy_file(KITHARBOR_CONTENT, app_ / "Kitharbor.kvc");
        fs::copy_file(KITHARBOR_RESOURCES, app_ / "libkhbres.so");
        fs::copy(KITHARBOR_DB, app_ / "DB", fs::copy_options::recursive);
    }
    // Runs the program from `folder`; answers its exit code, standard error in `err`.
    int run(const std::vector<std::string>& args, std::string& err, const fs::path& folder) {
        std::vector<std::string> env = {"TALVO_SHELL_ROOT=" + (base_ / "root").string(),
                                        "HOME=" + (base_ / "home").string(),
                                        "XDG_RUNTIME_DIR=" + (base_ / "run").string(),
                                        "XDG_CONFIG_HOME=" + (base_ / "home" / ".config").string(),
                                        "XDG_DATA_HOME=" + (base_ / "home" / ".local" / "share").string(),
                                        "PATH=/usr/bin:/bin"};
        std::vector<char*> envp;
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        std::string program = (app_ / "kitharbor").string();
        std::vector<std::string> argStore{program};
        argStore.insert(argStore.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (auto& a : argStore) argv.push_back(a.data());
        argv.push_back(nullptr);
        const std::string errFile = (base_ / ("err" + std::to_string(++runs_))).string();
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
        pid_t pid = 0;
        EXPECT_EQ(0, posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data()));
        posix_spawn_file_actions_destroy(&actions);
        int status = 0;
        waitpid(pid, &status, 0);
        std::ifstream in(errFile, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        err = s.str();
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    fs::path base_, app_;
    int runs_ = 0;
};

TEST_F(ProgramTest, ASilentRunEndsWithTheContentsCodeAndItsErrorOnStandardError) {
    std::string err;
    EXPECT_EQ(9, run({"-suppress", "-bogus"}, err, base_));
    // (The core's start-up scan writes its own progress lines before it.)
    const std::string line = "Unknown switch: -bogus\n";
    ASSERT_GE(err.size(), line.size());
    EXPECT_EQ(line, err.substr(err.size() - line.size()));
    // The start-up scan filled the machine database.
    EXPECT_TRUE(fs::exists(base_ / "root" / "c" / "ProgramData" / "Talvo" / "Kitharbor Nv6" / "Configuration" / "DB" / "Khb.db"));
}

TEST_F(ProgramTest, ANormalRunEndsWithZeroWhateverTheContentsCode) {
    std::string err;
    EXPECT_EQ(0, run({"-bogus"}, err, base_));
    EXPECT_EQ(std::string::npos, err.find("Unknown switch"));
}

TEST_F(ProgramTest, AMissingContentEndsWithZero) {
    fs::remove(app_ / "Kitharbor.kvc");
    std::string err;
    EXPECT_EQ(0, run({}, err, base_));
}

TEST_F(ProgramTest, ASecondStartHandsItsLineToTheFirstAndEndsWithSeven) {
    // The first instance waits without a command line until the second one's line arrives;
    // the content then reports the unknown switch and ends it (0: not silent).
    std::string firstErr;
    std::thread first([&] { EXPECT_EQ(0, run({}, firstErr, base_)); });
    const fs::path work = base_ / "root" / "c" / "work";
    fs::create_directories(work);
    // Wait until the first instance's frame window can be found from another process.
    platform::mailslot::setRuntimeFolder(base_ / "run" / "talvo-mailslots");
    while (platform::window::findWindow("_dorv_package_manager_frame_window_Nv6") == nullptr)
        std::this_thread::yield();
    std::string err;
    const int code = run({"-bogus"}, err, work);
    first.join();
    EXPECT_EQ(7, code);
    EXPECT_EQ(std::string(1, '\b'), err);
}

}  // namespace
