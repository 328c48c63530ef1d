// What the installation tests share: a test machine with the shipped databases and the resource
// library, a manager with a scripted user interface, one host "Quill" whose destination token
// "$q" names a folder under its program folder, and helpers that write installation files and
// packages and run InstallExtension with the arguments of the install command.
#pragma once

#include "kitharbor/DorvKitharbor.h"
#include "kitharbor/database/tests/DatabaseFixture.h"
#include "kitharbor/extension/DorvExtension.h"
#include "kitharbor/extension/DorvResourceText.h"
#include "kitharbor/zrfc/DorvOS.h"
#include "kitharbor/tests/KitharborManagerFixture.h"
#include "kitharbor/tests/KitharborServicesFixture.h"
#include "platform/registry/Registry.h"
#include "platform/shell/ShellFolders.h"
#include "platform/testsupport/TempDir.h"

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace install_test {

namespace fs = std::filesystem;
using kitharbor_test::HostProduct;

// A host whose folder layout moved: it sends every entry meant for "$r\\old" to "$r\\new".
class RelayoutHost : public HostProduct {
public:
    using HostProduct::HostProduct;
    void UpdateLegacyConfiguration(CDorvExtension* extension) override {
        ++handed;
        for (CDorvXmlObject* child : extension->m_files.Children())
            if (auto* entry = dynamic_cast<CDorvExtensionFile*>(child); entry && entry->GetFileDest() == u"$r\\old")
                entry->SetFileDest(u"$r\\new");
    }
    int handed = 0;
};

// The scripted interface, recording also what the installation alone asks.
class InstallUI : public kitharbor_test::ScriptedUI {
public:
    bool ShowLicenseAgreement(const std::u16string& message, const std::u16string&, const std::u16string&,
                              const std::u16string&, const std::u16string&) override {
        licenses.push_back(message);
        return acceptLicense;
    }
    int ShowFailedPrimaryProduct(const std::u16string& name) override {
        failedPrimary.push_back(name);
        return failedPrimaryAnswer;
    }
    void SetProgressStep(int position, int count) override { steps.push_back({position, count}); }
    bool ReportConflictExtensions(const CDorvStringVector& c, const CDorvStringVector& d, const std::u16string&,
                                  bool) override {
        conflicts = c;
        dependents = d;
        ++conflictReports;
        return true;
    }
    bool ShowRestartNotice(bool computer, const std::u16string& text, const std::u16string&) override {
        restartNotices.push_back({computer, text});
        return true;
    }

    std::vector<std::u16string> licenses, failedPrimary;
    bool acceptLicense = true;
    int failedPrimaryAnswer = 6;
    std::vector<std::pair<int, int>> steps;
    CDorvStringVector conflicts, dependents;
    int conflictReports = 0;
    std::vector<std::pair<bool, std::u16string>> restartNotices;
};

inline std::string U8(const std::u16string& text) {
    std::string out;
    for (char16_t c : text)
        out += c < 0x80 ? char(c) : '?';
    return out;
}

class Installing : public db_test::Database {
protected:
    void SetUp() override {
        Database::SetUp();
        fs::copy_file(KHBRES_LIBRARY, onC("app/libkhbres.so"));
        manager = std::make_unique<kitharbor_test::Manager>();
        manager->SetUI(&ui);
        manager->SetWaitFunction([](int32_t) {});
        ui.validationReply = kitharbor_test::strings({u"X", u"1", u"type", u"Publisher"});
        quill = newHost(u"Quill", u"12.0", u"q");
    }
    void TearDown() override {
        manager.reset();
        Database::TearDown();
    }

    // A host filed with the manager, with its own token "$<token>", store and flag folders and
    // a product row.
    HostProduct* newHost(const std::u16string& name, const std::u16string& version, const std::u16string& token) {
        auto* host = new HostProduct(name, version, u"Fam");
        host->table[token] = u"C:\\Program Files\\" + name + u"\\Ext";
        host->SetStoreFolders(u"C:\\store\\" + name + u"\\machine\\", u"C:\\store\\" + name + u"\\user\\");
        host->SetFlagFolders(u"C:\\flag\\" + name + u"\\machine\\", u"C:\\flag\\" + name + u"\\user\\");
        host->SetProductId(addProduct(name));
        manager->AddProduct(host);
        return host;
    }

    // An installation file: `name` as display name, its file entries and product entries.
    static std::string kti(const std::string& name, const std::string& files, const std::string& version = "1.0.0",
                           const std::string& products =
                               "<product name=\"Quill\" version=\"12\" maxversion=\"13\" primary=\"true\" />",
                           const std::string& author = "Me") {
        return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<dorvantis-extension name=\"" + name + "\" version=\"" +
               version + "\" type=\"Command\">\n<author name=\"" + author + "\" />\n<products>" + products +
               "</products>\n<files>" + files + "</files>\n</dorvantis-extension>\n";
    }
    static std::string file(const std::string& source, const std::string& destination, const std::string& more = "") {
        return "<file source=\"" + source + "\" destination=\"" + destination + "\" " + more + "/>";
    }

    struct Call {
        CDorvProduct* product = nullptr;
        bool newInstall = true;
        bool quiet = false;
        bool stopIfEnabled = false;
        bool batch = false;
        bool askScope = false;
        bool allUsers = true;
        int32_t silentMode = 0;
        CDorvExtension* existing = nullptr;
        CDorvExtensionProduct* sourceEntry = nullptr;
        CDorvExtensionProduct* targetEntry = nullptr;
        bool nullProductPointer = false;
        // outputs
        CDorvExtension* replaced = reinterpret_cast<CDorvExtension*>(1);
        int32_t restart = -1;
        bool succeeded = true;
        bool userContinues = true;
        bool showLicense = true;
        CDorvExtension* result = nullptr;
    };
    CDorvExtension* install(const std::u16string& path, Call& call) {
        const bool isNew = call.newInstall;
        call.result = manager->InstallExtension(
            call.nullProductPointer ? nullptr : &call.product, path, &call.replaced, call.quiet, &isNew, true,
            &call.restart, false, call.stopIfEnabled, true, &call.showLicense, 30, call.askScope, call.allUsers,
            call.existing, nullptr, call.sourceEntry, call.targetEntry, &call.succeeded, nullptr, nullptr,
            &call.userContinues, call.batch, call.silentMode, false);
        return call.result;
    }
    CDorvExtension* install(const std::u16string& path) {
        Call call;
        return install(path, call);
    }

    // Whether some message shown contains the text of `id` formatted with `args`.
    bool shown(uint32_t id, std::initializer_list<std::u16string> args = {}) const {
        const std::u16string text = FormatResourceText(id, args);
        for (const auto& s : ui.shown)
            if (s.text.find(text) != std::u16string::npos)
                return true;
        return false;
    }
    std::string shownTexts() const {
        std::string out;
        for (const auto& s : ui.shown)
            out += U8(s.text) + "\n";
        return out;
    }
    // What lies below `root` (relative paths), for "nothing was written" checks.
    static std::vector<std::string> files(const fs::path& root) {
        std::vector<std::string> out;
        if (!fs::exists(root))
            return out;
        for (const auto& entry : fs::recursive_directory_iterator(root))
            if (!entry.is_directory())
                out.push_back(fs::relative(entry.path(), root).string());
        std::sort(out.begin(), out.end());
        return out;
    }
    static fs::path temp() { return zrfc_test::folder() / "temp"; }
    // The user "dev" with the profile C:\Users\dev, known to the machine's profile list; the
    // host's token "$u" names a folder in it (its files make a per-user destination).
    void userProfile() {
        auto key = platform::registry::Key::create(
            platform::registry::Hive::LocalMachine,
            "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\ProfileList\\S-1-5-21-1-1001");
        ASSERT_TRUE(key);
        ASSERT_TRUE(key->setString("ProfileImagePath", u"C:\\Users\\dev"));
        fs::create_directories(onC("Users/dev/Desktop"));
        platform::shell::setKnownFolder(platform::shell::KnownFolder::Profile, onC("Users/dev"));
        platform::shell::setKnownFolder(platform::shell::KnownFolder::Desktop, onC("Users/dev/Desktop"));
        CDorvOS::ResetProcessState();
        CDorvOS::Initialize();
        quill->table[u"u"] = u"C:\\Users\\dev\\Quill";
    }

    InstallUI ui;
    std::unique_ptr<kitharbor_test::Manager> manager;
    HostProduct* quill = nullptr;
};

}  // namespace install_test
