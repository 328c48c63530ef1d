// Runs arbitrary installation files as bare packages through InstallExtension in a scratch
// root, up to and through the file stage (with a framework bundle beside the file for inputs
// that name one): the host's configuration changes then fail, so every step is undone and each
// input starts from the same scratch root. The call must end with a
// result code and leave no install step behind.
#include "kitharbor/Control/DorvKitharborUI.h"
#include "kitharbor/DorvKitharbor.h"
#include "kitharbor/extension/DorvExtension.h"
#include "kitharbor/extension/tests/TestProduct.h"
#include "kitharbor/zrfc/DorvOS.h"
#include "platform/shell/ShellFolders.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;

class Manager : public CDorvKitharbor {
public:
    int32_t UninstallExtension(CDorvProduct*, CDorvExtension*, bool, bool, bool, bool, bool, int32_t*, bool, int32_t,
                               bool, bool, int32_t, bool, bool*) override {
        return -1;
    }
    int32_t DisableExtension(CDorvProduct*, CDorvExtension*, bool, int32_t, bool, bool, bool, int32_t,
                             bool*) override {
        return -1;
    }
    int32_t EnableExtension(CDorvProduct*, CDorvExtension*, int32_t, bool, bool, int32_t, bool*) override {
        return -1;
    }
    void AddProduct(CDorvProduct* product) { m_products.push_back(product); }
};

// A host whose configuration changes always fail: the last check of the file stage.
class Host : public extension_test::TestProduct {
public:
    using TestProduct::TestProduct;
    int32_t ProcessConfigurationChanges(CDorvInstallStepList*, CDorvKitharborUI*, CDorvExtension*,
                                        const std::u16string&, int32_t) override {
        return -1;
    }
};

// Answers yes (yes to all for the overwrite questions) and accepts everything.
class UI : public CDorvKitharborUI {
public:
    int ShowMessage(const std::u16string&, int type, bool) override { return type == 8 ? 10 : 6; }
    bool ShowLicenseAgreement(const std::u16string&, const std::u16string&, const std::u16string&,
                              const std::u16string&, const std::u16string&) override {
        return true;
    }
    bool PromptFolder(const std::u16string&, const std::u16string&, int, std::u16string&) override { return false; }
    bool ShowRestartNotice(bool, const std::u16string&, const std::u16string&) override { return true; }
    void BeginWait() override {}
    void EndWait() override {}
    bool CreateKti(const std::u16string&, std::u16string&, std::u16string&) override { return false; }
    void ShowProgress(const std::u16string&, const std::u16string&, int) override {}
    void SetProgressCount(int) override {}
    void SetProgressPosition(int) override {}
    void HideProgress() override {}
    bool JudgeProductSupport(const std::u16string&, const std::u16string&, const std::u16string&,
                             const std::u16string&, bool, bool, int) override {
        return true;
    }
    bool validation(const CDorvStringVector&, CDorvStringVector& results) override {
        results.clear();
        for (int i = 0; i < 4; ++i)
            results.Add(u"1");
        return true;
    }
    bool ReportConflictExtensions(const CDorvStringVector&, const CDorvStringVector&, const std::u16string&,
                                  bool) override {
        return true;
    }
    void ShowRequiredProducts(const CDorvStringVector&) override {}
    bool ShowDisabledNeededExtensions(const std::u16string&, const std::u16string&,
                                      const CDorvStringVector&) override {
        return true;
    }
};

struct Scratch {
    Scratch() {
        std::string pattern = (fs::temp_directory_path() / "kitharbor-install-fuzz-XXXXXX").string();
        root = ::mkdtemp(pattern.data());
        platform::shell::setRoot(root);
        for (const char* leaf : {"c/pkg", "temp", "home", "roaming"})
            fs::create_directories(root / leaf);
        platform::shell::setKnownFolder(platform::shell::KnownFolder::Temp, root / "temp");
        platform::shell::setKnownFolder(platform::shell::KnownFolder::Profile, root / "home");
        platform::shell::setKnownFolder(platform::shell::KnownFolder::RoamingAppData, root / "roaming");
        CDorvOS::Initialize();
        // A framework bundle beside the installation file, for inputs that name one.
        for (const char* file : {"Tmvr/manifest.xml", "META-INF/signatures.xml", "code/x.js"}) {
            fs::create_directories((root / "c" / "pkg" / "bundle" / file).parent_path());
            std::ofstream(root / "c" / "pkg" / "bundle" / file) << "b";
        }
        manager = new Manager;  // its destructor would end the process's services
        manager->InitializeTokens();  // the system folders and the service manager's folder
        manager->SetUI(&ui);
        manager->SetWaitFunction([](int32_t) {});
        host = new Host(u"Quill", u"12.0", u"Fam");
        host->table[u"q"] = u"C:\\Program Files\\Quill\\Ext";
        host->SetStoreFolders(u"C:\\store\\machine\\", u"C:\\store\\user\\");
        manager->AddProduct(host);
        static fs::path made = root;
        std::atexit([] {
            std::error_code ignored;
            fs::remove_all(made, ignored);
        });
    }
    fs::path root;
    UI ui;
    Manager* manager = nullptr;
    Host* host = nullptr;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Scratch* scratch = new Scratch;
    {
        std::ofstream out(scratch->root / "c" / "pkg" / "f.kti", std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    std::error_code ignored;
    fs::remove(scratch->root / "c" / "pkg" / "a.js", ignored);
    {
        std::ofstream out(scratch->root / "c" / "pkg" / "a.js", std::ios::binary);
        out << "a";
    }
    CDorvProduct* product = nullptr;
    CDorvExtension* replaced = nullptr;
    int32_t restart = 0;
    bool succeeded = true, userContinues = true, showLicense = true;
    const bool isNew = true;
    CDorvExtension* result = scratch->manager->InstallExtension(
        &product, u"C:\\pkg\\f.kti", &replaced, false, &isNew, false, &restart, false, false, true, &showLicense, 30,
        false, true, nullptr, nullptr, nullptr, nullptr, &succeeded, nullptr, nullptr, &userContinues, false, 0, false);
    // The host's configuration changes always fail: nothing may be installed, nothing left.
    if (result != nullptr || !scratch->manager->GetInstallSteps().empty() ||
        scratch->manager->GetResultCode() != 1)
        std::abort();
    if (fs::exists(scratch->root / "c" / "Program Files" / "Quill" / "Ext" / "a.js"))
        std::abort();
    // No bundle stays in the service manager's folder.
    const fs::path bundles = scratch->root / "c" / "Program Files" / "Common Files" / "Talvo" / "Nv6ServiceManager";
    if (fs::exists(bundles))
        for (const auto& entry : fs::recursive_directory_iterator(bundles, ignored))
            if (!entry.is_directory())
                std::abort();
    return 0;
}
