// A scratch machine for the host lines: the application list and installed-products database
// of InfoMachine, a scripted product configuration, and running stand-ins of a host program
// (QuillmereTestHost.cpp, copied under the name of the host's program).
#pragma once

#include "kitharbor/kelmcore/StartupData.h"
#include "kitharbor/tambra/CorvaneTalkConnector.h"
#include "kitharbor/tests/ProductInfoFixture.h"
#include "kitharbor/zrfc/DorvOS.h"
#include "platform/process/Process.h"
#include "platform/registry/Registry.h"
#include "platform/shell/ShellFolders.h"

#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace host_line_test {

// The user's local application data inside the test's folder (the foundation's test machine
// moves the roaming one only); the animation tool's line keeps its user folders there.
inline void UseScratchLocalAppData() {
    const std::filesystem::path local = zrfc_test::folder() / "local";
    platform::shell::setKnownFolder(platform::shell::KnownFolder::LocalAppData, local);
    std::filesystem::create_directories(local);
}

class HostMachine : public product_test::InfoMachine {
protected:
    void SetUp() override {
        InfoMachine::SetUp();
        UseScratchLocalAppData();
        InterfaceLocale().clear();
        ApplicationUILocale().clear();
        GlobalTokens().clear();
    }
    void TearDown() override {
        stopPrograms();
        InterfaceLocale().clear();
        ApplicationUILocale().clear();
        GlobalTokens().clear();
        InfoMachine::TearDown();
    }
    // The host `target` with its program at C:\apps\<folder>\<program>, the languages
    // de_DE,en_US and a product configuration of `pairs`.
    void install(const std::string& target, const std::string& folder, const std::string& program,
                 std::vector<std::pair<std::u16string, std::u16string>> pairs) {
        const std::string windows = "C:\\apps\\" + folder;
        db().set("/talvo/corvanetalk/" + target, "Path", windows + "\\" + program);
        const int32_t id = db().product(folder.c_str());
        db().payload(id, "{" + folder + "}", "normal", "de_DE,en_US", windows + "\\Hevlar\\application.xml", windows);
        Tambra::createDefaultConnector();
        suite::test::writeFile(onC("apps/" + folder + "/" + program), "");
        suite::test::writeFile(onC("apps/" + folder + "/Configuration/KhbxConfig.xml"), "<config/>");
        proxy.pairs = std::move(pairs);
    }
    void set(const std::u16string& name, const std::u16string& value) {
        for (auto& pair : proxy.pairs)
            if (pair.first == name) {
                pair.second = value;
                return;
            }
        proxy.pairs.emplace_back(name, value);
    }
    product_test::Installed& db() {
        if (!m_store)
            m_store.emplace();
        return *m_store;
    }
    // Copies a stand-in of the host program to `relative` under C:\ and starts it; it runs
    // until the test ends.
    void run(const char* program, const std::string& relative) {
        const std::filesystem::path target = onC(relative);
        std::filesystem::create_directories(target.parent_path());
        std::filesystem::copy_file(program, target, std::filesystem::copy_options::overwrite_existing);
        int fds[2];
        ASSERT_EQ(::pipe(fds), 0);
        platform::process::SpawnOptions options;
        options.standardInput = fds[0];
        const auto pid = platform::process::spawn(target.string(), {"--wait"}, options);
        ::close(fds[0]);
        ASSERT_TRUE(pid.has_value());
        m_running.emplace_back(*pid, fds[1]);
        // It has started once it has written its arguments.
        for (int i = 0; i < 100000 && !std::filesystem::exists(target.parent_path() / "arguments.txt"); ++i)
            ::usleep(100);
    }
    // Ends the programs `run` started. The process search sees every program on the machine, so
    // a test that runs programs of one host's name runs them all itself, one case after another.
    void stopPrograms() {
        for (auto& [pid, fd] : m_running) {
            ::close(fd);
            platform::process::waitForExit(pid);
        }
        m_running.clear();
    }
    void useOld() { suite::test::writeFile(onC("app/Flag.useOld"), ""); }
    static void installKey(const std::string& key, const std::u16string& value) {
        auto opened = platform::registry::Key::create(platform::registry::Hive::LocalMachine, key);
        ASSERT_TRUE(opened.has_value());
        opened->setString("InstallPath", value);
    }

private:
    std::optional<product_test::Installed> m_store;
    std::vector<std::pair<pid_t, int>> m_running;
};

}  // namespace host_line_test
