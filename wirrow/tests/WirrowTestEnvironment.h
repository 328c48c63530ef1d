// Points every per-user and machine folder the message server touches into the test's own
// temporary folder: key store, roaming application data, common program files, mailslots.
#pragma once

#include <gtest/gtest.h>

#include "platform/mailslot/Mailslot.h"
#include "platform/registry/Registry.h"
#include "platform/shell/ShellFolders.h"
#include "platform/testsupport/TempDir.h"

namespace wirrow_test {

class WirrowTest : public ::testing::Test {
protected:
    void SetUp() override {
        const auto& root = suite::test::testFolder();
        platform::registry::setRoot(root / "registry");
        platform::shell::setRoot(root / "machine");
        platform::shell::setKnownFolder(platform::shell::KnownFolder::RoamingAppData, root / "roaming");
        platform::shell::setKnownFolder(platform::shell::KnownFolder::ProgramFilesCommon, root / "common");
        platform::mailslot::setRuntimeFolder(root / "run");
    }
    void TearDown() override { platform::shell::resetFolders(); }

    static std::filesystem::path dataFolderPath() { return suite::test::testFolder() / "roaming" / "Talvo" / "Wirrow"; }
};

}  // namespace wirrow_test
