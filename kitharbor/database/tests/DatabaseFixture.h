// The machine of the database tests: the foundation's test machine with the program in C:\app
// beside the shipped databases (the ones the build made from the schema files), the log
// switched on, and the sqlite3 tool as the outside reader of what the program wrote.
#pragma once

#include "kitharbor/Control/ContentCalls.h"
#include "kitharbor/Control/tests/ContentRecorder.h"
#include "kitharbor/database/DBWrapper.h"
#include "kitharbor/extension/DorvExtension.h"
#include "kitharbor/pkg/tests/ZipTestSupport.h"
#include "kitharbor/zrfc/Unicode.h"
#include "kitharbor/zrfc/tests/ZrfcFixture.h"

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace db_test {

namespace fs = std::filesystem;
using zrfc_test::folder;

class Database : public zrfc_test::Machine {
protected:
    void SetUp() override {
        Machine::SetUp();
        ::setenv("USER", "dev", 1);
        ApplicationFolder() = u"C:\\app";
        fs::create_directories(onC("app/DB"));
        fs::copy_file(fs::path(KITHARBOR_DB_DIR) / "Khb.db", onC("app/DB/Khb.db"));
        fs::copy_file(fs::path(KITHARBOR_DB_DIR) / "KhbUser.db", onC("app/DB/KhbUser.db"));
        suite::test::writeFile(onC("app/KhbLog.YES"), "");
        startProcess();
    }
    void TearDown() override {
        DBWrapper::DestroyInstance();
        ResetContentCalls();
        Machine::TearDown();
    }

    // What a new start of the program finds: no database object, no log writer, the system
    // set-up done again, request ids from "-1".
    void startProcess() {
        DBWrapper::DestroyInstance();
        forgetProcessState();
        ApplicationFolder() = u"C:\\app";
        CDorvOS::Initialize();
        ResetContentCalls();
        m_logMark = 0;
        fs::create_directories(roaming() / "Talvo" / "Kitharbor Nv6");
    }
    DBWrapper* db() { return DBWrapper::GetInstance(); }

    // Another user of the machine: own name, profile and roaming folder (`folderName` may
    // differ from the name, to put characters into the folder path).
    void becomeUser(const std::string& name, const std::string& folderName) {
        DBWrapper::DestroyInstance();
        ::setenv("USER", name.c_str(), 1);
        using platform::shell::KnownFolder;
        const fs::path home = folder() / "users" / folderName;
        fs::create_directories(home / "Desktop");
        fs::create_directories(home / "roaming");
        platform::shell::setKnownFolder(KnownFolder::Profile, home);
        platform::shell::setKnownFolder(KnownFolder::Desktop, home / "Desktop");
        platform::shell::setKnownFolder(KnownFolder::RoamingAppData, home / "roaming");
        m_roaming = home / "roaming";
        startProcess();
    }

    fs::path roaming() const { return m_roaming.empty() ? folder() / "roaming" : m_roaming; }
    static fs::path machineFolder() { return onC("ProgramData/Talvo/Kitharbor Nv6/Configuration/DB"); }
    static fs::path machineDb() { return machineFolder() / "Khb.db"; }
    fs::path userDb() const { return roaming() / "Talvo" / "Kitharbor Nv6" / "Configuration" / "DB" / "KhbUser.db"; }

    // Rows of `query` as the sqlite3 tool prints them ("a|b" per row, rows joined by "\n").
    static std::string sql(const fs::path& database, const std::string& query) {
        const auto result = pkg_test::run({"sqlite3", "-batch", database.string(), query});
        EXPECT_EQ(result.exitCode, 0) << result.output;
        std::string out = result.output;
        while (!out.empty() && out.back() == '\n')
            out.pop_back();
        return out;
    }
    std::string machine(const std::string& query) const { return sql(machineDb(), query); }
    std::string user(const std::string& query) const { return sql(userDb(), query); }

    std::string logText() const {
        const fs::path log = roaming() / "Talvo" / "Kitharbor Nv6" / "Kitharbor.log";
        return fs::exists(log) ? suite::test::readFile(log) : std::string();
    }
    // The log lines (their message part) of one level written since the last markLog, in order.
    std::vector<std::string> logLines(const std::string& level) const {
        std::vector<std::string> lines;
        std::string text = logText();
        text.erase(0, std::min(text.size(), m_logMark));
        const std::string tag = "[" + level + "]";
        size_t start = 0;
        while (start < text.size()) {
            size_t end = text.find("\r\n", start);
            if (end == std::string::npos)
                end = text.size();
            const std::string line = text.substr(start, end - start);
            if (line.rfind(tag, 0) == 0) {
                const size_t dash = line.find(") -");
                lines.push_back(dash == std::string::npos ? line : line.substr(dash + 3));
            }
            start = end + 2;
        }
        return lines;
    }
    // logLines looks only at what comes after this.
    void markLog() { m_logMark = logText().size(); }

    // A product row of the tests' own.
    int32_t addProduct(const std::u16string& name, const std::u16string& entry = u"") {
        int32_t prodId = -1;
        EXPECT_TRUE(db()->SaveProductInfo(u"Family", name, u"12.0", entry.empty() ? name : entry, u"C:\\apps\\" + name,
                                          u"C:\\apps\\" + name + u"\\KhbxConfig.xml", u"2012-3-7-14-5-9", prodId));
        return prodId;
    }

    struct Ext {
        std::u16string name;
        int32_t prodId = -1;
        bool enabled = true;
        bool locked = false;
        int32_t signatureType = 0;
        int32_t pluginType = 0;
        bool perUser = false;
        int32_t products = 1;  // product rows
    };
    // An extension's rows, machine-wide (installed below C:\ext) or per user (below the profile).
    int32_t addExtension(const Ext& e) {
        ExtBasicInfo info;
        info.ExtName = e.name;
        info.ProdID = e.prodId;
        info.Enabled = e.enabled;
        info.Locked = e.locked;
        info.SignatureTypeID = e.signatureType;
        info.PluginMgrTypeID = e.pluginType;
        info.FilePath = (e.perUser ? std::u16string(db()->GetProfileFolder()) : u"C:\\ext\\") + e.name + u".kti";
        CDorvExtensionProducts products;
        for (int32_t i = 0; i < e.products; ++i) {
            auto* p = new CDorvExtensionProduct;
            p->SetProductName(u"P" + std::u16string(1, char16_t(u'0' + i)));
            products.AddChild(p);
        }
        const int32_t id = db()->SaveExtension(info, products, CDorvExtensionFiles(), CDorvExtensionTokens(),
                                               CDorvExtensionSignInfos(), CDorvExtensionDeps());
        EXPECT_NE(id, -1);
        return id;
    }

    // The content calls made so far, as "name v1 v2 ...".
    static std::vector<std::string> calls() {
        std::vector<std::string> out;
        for (const ContentCall& call : TakeContentCalls()) {
            std::string line = call.name;
            for (const std::string& value : call.values)
                line += " " + value;
            out.push_back(line);
        }
        return out;
    }

private:
    fs::path m_roaming;
    size_t m_logMark = 0;
};

inline std::u16string W(const std::string& s) { return talvo::utf8_to_utf16(s); }

}  // namespace db_test
