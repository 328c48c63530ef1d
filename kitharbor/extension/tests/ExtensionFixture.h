// The machine of the extension-model tests: the foundation's test machine, with the program in
// C:\app beside the resource library, so that messages carry their real texts.
#pragma once

#include "kitharbor/extension/DorvExtension.h"
#include "kitharbor/extension/DorvResourceText.h"
#include "kitharbor/zrfc/tests/ZrfcFixture.h"

#include <filesystem>
#include <string>

namespace extension_test {

class ExtensionMachine : public zrfc_test::Machine {
protected:
    void SetUp() override {
        Machine::SetUp();
        ::setenv("USER", "dev", 1);
        CDorvOS::Initialize();
        ApplicationFolder() = u"C:\\app";
        std::filesystem::create_directories(onC("app"));
        std::filesystem::copy_file(KHBRES_LIBRARY, onC("app/libkhbres.so"));
    }

    // Writes `text` (UTF-8) as C:\ext\<name> and reads it into `ext`.
    int32_t read(CDorvExtension& ext, const std::string& text, const std::string& name = "ext.kti") {
        suite::test::writeFile(onC("ext/" + name), text);
        errors.clear();
        warnings.clear();
        return ext.ParseInstallationFile((u"C:\\ext\\" + zrfc_test::W(name)).c_str(), &errors, &warnings);
    }

    // A KTI document: a root with `rootAttributes` around `body`.
    static std::string kti(const std::string& body, const std::string& rootAttributes = "name=\"X\" version=\"1.0.0\"") {
        return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<dorvantis-extension " + rootAttributes + ">\n" + body +
               "\n</dorvantis-extension>\n";
    }

    static std::u16string profileUser() {
        CDorvString name;
        CDorvOS::GetProfileUserName(name);
        return name;
    }

    CDorvStringVector errors, warnings;
};

inline std::string U8(const std::u16string& text) {
    std::string out;
    for (char16_t c : text)
        out += c < 0x80 ? char(c) : '?';
    return out;
}

}  // namespace extension_test
