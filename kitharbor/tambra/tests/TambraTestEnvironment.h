// Every folder the messaging library touches, inside the test's own temporary folder: the key
// store, the mailslots, the shell folders, and the installed-products database (filled by the
// Store helper). The same folders reach launched programs through their environment. The
// library is stopped after each test.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <optional>
#include <string>

#include "kitharbor/tambra/CorvaneTalk.h"
#include "kitharbor/tambra/CorvaneTalkContext.h"
#include "kitharbor/tambra/CorvaneTalkMessage.h"
#include "kitharbor/tambra/SetupTiming.h"
#include "kitharbor/tambra/WQMConnector.h"
#include "outside/talvo_stroque/TalvoStroque.h"
#include "platform/mailslot/Mailslot.h"
#include "platform/registry/Registry.h"
#include "platform/shell/ShellFolders.h"
#include "platform/testsupport/TempDir.h"

namespace tambra_test {

// The installed-products database of a test, filled through the library's own entry points.
class Store {
public:
    Store() {
        talvoStroqueSetDatabasePath(path().c_str());
        EXPECT_EQ(talvoStroqueCreateDatabase(), 0);
        EXPECT_EQ(wqmOpenSessionNoCreate(&db_), 0);
        EXPECT_EQ(stroqueOpenSession(&payloads_), 0);
    }
    ~Store() {
        wqmCloseSession(db_);
        stroqueCloseSession(payloads_);
    }
    static std::filesystem::path path() { return suite::test::testFolder() / "stroque.sqlite"; }

    // One application record: a domain under "/talvo/corvanetalk/".
    void app(const std::string& specifier, std::initializer_list<std::pair<const char*, std::string>> values,
             int kind = 1) {
        const std::string domain = "/talvo/corvanetalk/" + specifier;
        set(domain, "Specifier", specifier, kind);
        for (const auto& [key, value] : values) set(domain, key, value, kind);
    }
    void set(const std::string& domain, const std::string& key, const std::string& value, int kind = 1) {
        EXPECT_EQ(wqmSetDomainData(db_, kind, domain.c_str(), key.c_str(), value.c_str()), 0);
    }
    void payload(const std::string& payload, const std::string& key, const std::string& value,
                 const std::string& collection = "OrrinDataCollectionActingAsADomain") {
        EXPECT_EQ(stroqueSetPayloadData(payloads_, collection.c_str(), payload.c_str(), key.c_str(), value.c_str()), 0);
    }

private:
    void* db_ = nullptr;
    void* payloads_ = nullptr;
};

class TambraTest : public ::testing::Test {
protected:
    void SetUp() override {
        const auto& root = suite::test::testFolder();
        platform::registry::setRoot(root / "registry");
        platform::shell::setRoot(root / "machine");
        std::filesystem::create_directories(root / "xdg");
        platform::mailslot::setRuntimeFolder(root / "xdg" / "talvo-mailslots");
        setenv("TALVO_REGISTRY_ROOT", (root / "registry").c_str(), 1);
        setenv("XDG_RUNTIME_DIR", (root / "xdg").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
        setenv("TALVO_SHELL_ROOT", (root / "machine").c_str(), 1);
        setenv("TALVO_STROQUE_DATABASE", Store::path().c_str(), 1);
        setenv("TALVO_STROQUE_LIBRARY", TALVO_STROQUE_LIBRARY, 1);
        // The locale the tests read; the one before comes back at the end (programs that later
        // tests start would otherwise warn of a locale this machine lacks).
        if (const char* locale = getenv("LC_ALL"))
            savedLocale_ = locale;
        setenv("LC_ALL", "en_US.UTF-8", 1);
        talvoStroqueSetDatabasePath(Store::path().c_str());
        Tambra::WQMSession::setLibraryPath(TALVO_STROQUE_LIBRARY);
    }
    void TearDown() override {
        Tambra::CorvaneTalk::stopLibrary();
        Tambra::destroyDefaultConnector();
        Tambra::CorvaneTalk::closeProbeStream();
        Tambra::CorvaneTalkData::MessageGlobals::release();
        Tambra::CorvaneTalk::releaseUserIds();
        Tambra::setup::resetForTests();
        Tambra::resetLastSerialNumberForTests();
        platform::shell::resetFolders();
        if (savedLocale_)
            setenv("LC_ALL", savedLocale_->c_str(), 1);
        else
            unsetenv("LC_ALL");
    }

private:
    std::optional<std::string> savedLocale_;
};

}  // namespace tambra_test
