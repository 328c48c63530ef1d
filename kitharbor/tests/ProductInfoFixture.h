// The machine of the product-information tests: the extension tests' machine with the
// installed-products database of the test (the real talvo_stroque library, loaded by its
// absolute path), and an XML proxy that answers with the pairs the test gives.
#pragma once

#include "kitharbor/Control/GetXMLProxy.h"
#include "kitharbor/DorvProductInfoFromStroqueLib.h"
#include "kitharbor/extension/tests/ExtensionFixture.h"
#include "kitharbor/tambra/tests/TambraTestEnvironment.h"

#include <string>
#include <utility>
#include <vector>

namespace product_test {

class ScriptedProxy : public CDorvGetXMLProxy {
public:
    bool ParseXML(const std::u16string& source, const std::u16string& table) override {
        asked.push_back(source + u"|" + table);
        m_results.clear();
        if (!answer)
            return false;
        for (const auto& [name, value] : pairs)
            m_results[name] = value;
        return true;
    }
    bool answer = true;
    std::vector<std::pair<std::u16string, std::u16string>> pairs;
    std::vector<std::u16string> asked;
};

class InfoMachine : public extension_test::ExtensionMachine {
protected:
    void SetUp() override {
        ExtensionMachine::SetUp();
        ::setenv("TALVO_STROQUE_DATABASE", tambra_test::Store::path().c_str(), 1);
        talvoStroqueSetDatabasePath(tambra_test::Store::path().c_str());
        Tambra::WQMSession::setLibraryPath(TALVO_STROQUE_LIBRARY);
        CDorvProductInfoFromStroqueLib::ResetProcessState();
        CDorvGetXMLProxy::SetInstance(&proxy);
    }
    void TearDown() override {
        CDorvGetXMLProxy::SetInstance(nullptr);
        CDorvProductInfoFromStroqueLib::ResetProcessState();
        Tambra::destroyDefaultConnector();
        ExtensionMachine::TearDown();
    }

    ScriptedProxy proxy;
};

// Fills the installed-products database through the library's own entry points.
class Installed : public tambra_test::Store {
public:
    Installed() {
        EXPECT_EQ(mdbOpenSessionNoCreate(&products_), 0);
        EXPECT_EQ(pdbOpenSessionNoCreate(&data_), 0);
    }
    ~Installed() {
        mdbCloseSession(products_);
        pdbCloseSession(data_);
    }
    int32_t product(const char* name) {
        int32_t id = 0;
        EXPECT_EQ(mdbAddProduct(products_, name, &id), 0);
        return id;
    }
    // A payload with its three properties (and its placeholder languages in domain 6).
    void payload(int32_t productId, const std::string& code, const std::string& kind, const std::string& languages,
                 const std::string& configPath, const std::string& installFolder,
                 std::vector<std::pair<std::string, std::string>> dummies = {}) {
        EXPECT_EQ(mdbAddPayload(products_, productId, code.c_str(), kind.c_str(), nullptr), 0);
        data(code, 0, "installedLanguages", languages);
        data(code, 0, "HevlarConfigPath", configPath);
        data(code, 0, "INSTALLDIR", installFolder);
        for (const auto& [key, value] : dummies)
            data(code, 6, key, value);
    }
    void data(const std::string& code, int32_t domain, const std::string& key, const std::string& value) {
        EXPECT_EQ(pdbSetPayloadData(data_, code.c_str(), domain, key.c_str(), value.c_str()), 0);
    }

private:
    void* products_ = nullptr;
    void* data_ = nullptr;
};

}  // namespace product_test
