// A machine of our own for the operating-system tests: the drive root, the user's folders and
// the key store all lie in the test's temporary folder.
#pragma once

#include "kitharbor/zrfc/CodePage.h"
#include "kitharbor/zrfc/DorvLog.h"
#include "kitharbor/zrfc/DorvOS.h"
#include "platform/registry/Registry.h"
#include "platform/shell/ShellFolders.h"
#include "platform/testsupport/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace zrfc_test {

inline std::filesystem::path folder() { return suite::test::testFolder(); }

// Drive C: is folder()/c; the user's roaming data, temporary folder and desktop are folders of
// the test as well.
class Machine : public ::testing::Test {
protected:
    void SetUp() override {
        forgetProcessState();
        using platform::shell::KnownFolder;
        namespace fs = std::filesystem;
        platform::shell::setRoot(folder());
        fs::create_directories(folder() / "c");
        for (auto [kind, leaf] : {std::pair{KnownFolder::RoamingAppData, "roaming"},
                                  std::pair{KnownFolder::Temp, "temp"},
                                  std::pair{KnownFolder::Desktop, "home/Desktop"},
                                  std::pair{KnownFolder::Profile, "home"}}) {
            platform::shell::setKnownFolder(kind, folder() / leaf);
            fs::create_directories(folder() / leaf);
        }
        platform::registry::setRoot(folder() / "registry");
    }
    void TearDown() override {
        forgetProcessState();
        platform::shell::resetFolders();
    }

    // Every test starts as a new installer process would: what an earlier test derived or
    // switched on (the log writer, users' profiles, locales, the application folder) is gone.
    static void forgetProcessState() {
        CDorvLog::ResetProcessState();
        CDorvOS::ResetProcessState();
        ApplicationFolder().clear();
        SetAnsiCodePage(0);
    }

    // The Linux path of a path text on drive C:.
    static std::filesystem::path onC(const std::string& rest) { return folder() / "c" / rest; }
    static std::string temp() { return (folder() / "temp").string(); }
};

inline std::u16string W(const std::string& s) { return std::u16string(s.begin(), s.end()); }

}  // namespace zrfc_test
