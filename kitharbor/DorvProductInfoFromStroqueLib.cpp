// Installed languages per application folder from the installed-products library.
#include "kitharbor/DorvProductInfoFromStroqueLib.h"

#include "kitharbor/DorvProductLog.h"
#include "kitharbor/tambra/WQMConnector.h"
#include "kitharbor/zrfc/DorvString.h"

#include <cstdio>
#include <cstring>
#include <memory>

namespace {

// The configuration path of a payload must end with this text; the folder before it is the key.
constexpr char kApplicationXml[] = "\\hevlar\\application.xml";
constexpr size_t kApplicationXmlLength = sizeof kApplicationXml - 1;
// Configuration paths are handled in buffers of this size: longer ones are skipped whole.
constexpr size_t kPathBuffer = 1040;

std::unique_ptr<CDorvProductInfoFromStroqueLib>& instance() {
    static std::unique_ptr<CDorvProductInfoFromStroqueLib> kept;
    return kept;
}

void failed(const char* name) {
    DORV_LOG_ERROR(std::string("Get info from Stroque library failed: ") + name);
}

void info(const std::u16string& text) { PRODUCT_INFO(text); }

std::u16string wide(const std::string& text) { return ProductWideText(text); }

template <typename Fn>
void bind(void* library, const char* name, Fn& fn) {
    fn = reinterpret_cast<Fn>(Tambra::CorvaneTalk::getProcAddress(library, name));
}

// Replaces every occurrence of `from` in `text` by `to`.
void replaceAll(std::u16string& text, const std::u16string& from, const std::u16string& to) {
    if (from.empty())
        return;
    for (size_t at = text.find(from); at != std::u16string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

}  // namespace

CDorvProductInfoFromStroqueLib* CDorvProductInfoFromStroqueLib::GetInstance() {
    auto& kept = instance();
    if (!kept) {
        Calls calls;
        if (void* library = Tambra::CorvaneTalk::loadLibrary(Tambra::WQMSession::libraryPath().c_str())) {
            bind(library, "mdbOpenSessionNoCreate", calls.mdbOpenSessionNoCreate);
            bind(library, "pdbOpenSessionNoCreate", calls.pdbOpenSessionNoCreate);
            bind(library, "mdbGetProductIDList", calls.mdbGetProductIDList);
            bind(library, "mdbGetProduct", calls.mdbGetProduct);
            bind(library, "mdbGetProductPayloads", calls.mdbGetProductPayloads);
            bind(library, "mdbGetPayload", calls.mdbGetPayload);
            bind(library, "pdbGetPayloadData", calls.pdbGetPayloadData);
            bind(library, "pdbGetPayloadDataKeys", calls.pdbGetPayloadDataKeys);
            bind(library, "mdbCloseSession", calls.mdbCloseSession);
            bind(library, "pdbCloseSession", calls.pdbCloseSession);
        }
        kept = std::make_unique<CDorvProductInfoFromStroqueLib>(calls);
    }
    return kept.get();
}

void CDorvProductInfoFromStroqueLib::ResetProcessState() { instance().reset(); }

std::string CDorvProductInfoFromStroqueLib::StoreFailure() {
    void* library = Tambra::CorvaneTalk::loadLibrary(Tambra::WQMSession::libraryPath().c_str());
    if (library == nullptr)
        return {};
    int32_t (*open)(void**) = nullptr;
    int32_t (*close)(void*) = nullptr;
    const char* (*lastFailure)() = nullptr;
    bind(library, "mdbOpenSessionNoCreate", open);
    bind(library, "mdbCloseSession", close);
    bind(library, "talvoStroqueLastFailure", lastFailure);
    std::string failure;
    void* products = nullptr;
    if (open != nullptr && close != nullptr && lastFailure != nullptr) {
        if (open(&products) == 0)
            close(products);
        else if (const char* text = lastFailure())
            failure = text;
    }
    Tambra::CorvaneTalk::freeLibrary(library);
    return failure;
}

CDorvProductInfoFromStroqueLib::CDorvProductInfoFromStroqueLib(const Calls& calls) { Build(calls); }

void CDorvProductInfoFromStroqueLib::Build(const Calls& calls) {
    void* products = nullptr;
    void* payloads = nullptr;
    const auto close = [&] {
        if (calls.mdbCloseSession && products)
            calls.mdbCloseSession(products);
        if (calls.pdbCloseSession && payloads)
            calls.pdbCloseSession(payloads);
    };
    if (!calls.mdbOpenSessionNoCreate || calls.mdbOpenSessionNoCreate(&products) != 0) {
        failed("mdbOpenSessionNoCreate");
        close();
        return;
    }
    if (!calls.pdbOpenSessionNoCreate || calls.pdbOpenSessionNoCreate(&payloads) != 0) {
        failed("pdbOpenSessionNoCreate");
        close();
        return;
    }
    const int32_t* ids = nullptr;
    if (!calls.mdbGetProductIDList || calls.mdbGetProductIDList(products, &ids) != 0 || !ids) {
        failed("mdbGetProductIDList");
        close();
        return;
    }
    // The lists belong to the session until its next call: copy them first.
    std::vector<int32_t> productIds;
    for (const int32_t* p = ids; *p; ++p)
        productIds.push_back(*p);
    for (int32_t id : productIds) {
        int32_t product = 0;
        if (!calls.mdbGetProduct || calls.mdbGetProduct(products, id, &product) != 0) {
            failed("mdbGetProduct");
            continue;
        }
        const int32_t* payloadList = nullptr;
        if (!calls.mdbGetProductPayloads || calls.mdbGetProductPayloads(products, product, &payloadList) != 0 ||
            !payloadList) {
            failed("mdbGetProductPayloads failed!");
            continue;
        }
        std::vector<int32_t> payloadIds;
        for (const int32_t* p = payloadList; *p; ++p)
            payloadIds.push_back(*p);
        for (int32_t payloadId : payloadIds) {
            PayloadRecord record{};
            if (!calls.mdbGetPayload || calls.mdbGetPayload(products, payloadId, &record) != 0) {
                failed("mdbGetPayload");
                continue;
            }
            if (!record.kind || std::strcmp(record.kind, "normal") != 0 || !record.code)
                continue;
            ReadPayload(calls, payloads, std::string(record.code).c_str());
        }
    }
    close();
}

void CDorvProductInfoFromStroqueLib::ReadPayload(const Calls& calls, void* payloads, const char* code) {
    if (!calls.pdbGetPayloadData)
        return;
    const auto property = [&](const char* key, std::string& out) {
        const char* value = nullptr;
        if (calls.pdbGetPayloadData(payloads, code, 0, key, &value) != 0 || !value)
            return false;
        out = value;
        return true;
    };
    std::string languages, configPath, installFolder;
    if (!property("installedLanguages", languages) || !property("HevlarConfigPath", configPath) ||
        !property("INSTALLDIR", installFolder))
        return;
    if (configPath.size() >= kPathBuffer || configPath.find(installFolder) == std::string::npos)
        return;
    // The path must end with the application file (its ending compared without letter case).
    if (configPath.size() < kApplicationXmlLength)
        return;
    std::string ending = configPath.substr(configPath.size() - kApplicationXmlLength);
    for (char& c : ending)
        c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    if (ending != kApplicationXml)
        return;
    const std::u16string key = wide(configPath.substr(0, configPath.size() - kApplicationXmlLength));
    if (auto found = m_installedLanguages.find(key); found == m_installedLanguages.end() || found->second.empty()) {
        info(u"Got installed languages for key (" + key + u"), with value (" + wide(languages) + u").");
        m_installedLanguages[key] = wide(languages);
    }
    const char** keys = nullptr;
    if (!calls.pdbGetPayloadDataKeys || calls.pdbGetPayloadDataKeys(payloads, code, 6, &keys) != 0 || !keys)
        return;
    std::vector<std::string> keyList;
    for (const char** k = keys; *k; ++k)
        keyList.emplace_back(*k);
    std::vector<const char*> pointers;
    for (const std::string& k : keyList)
        pointers.push_back(k.c_str());
    pointers.push_back(nullptr);
    const std::string primary = GetPrimaryLanguages(calls, payloads, code, pointers.data());
    if (primary.empty())
        return;
    if (auto found = m_primaryLanguages.find(key); found == m_primaryLanguages.end() || found->second.empty()) {
        info(u"Got dummy languages for key (" + key + u"), with value (" + wide(primary) + u").");
        m_primaryLanguages[key] = wide(primary);
    }
}

std::string CDorvProductInfoFromStroqueLib::GetPrimaryLanguages(const Calls& calls, void* payloads, const char* code,
                                                                const char** keys) {
    std::string text;
    for (const char** k = keys; *k; ++k) {
        const char* value = nullptr;
        if (calls.pdbGetPayloadData(payloads, code, 6, *k, &value) != 0 || !value) {
            DORV_LOG_ERROR(std::string("Get primary language for key ") + *k + " error, or value empty");
            continue;
        }
        text += std::string(*k) + "," + value + ";";
    }
    return text;
}

bool CDorvProductInfoFromStroqueLib::GetInstalledLanguages(const std::u16string& folder,
                                                           std::u16string& languages) const {
    languages.clear();
    const auto found = m_installedLanguages.find(folder);
    if (found == m_installedLanguages.end())
        return false;
    languages = found->second;
    std::u16string working = found->second;
    const auto primary = m_primaryLanguages.find(folder);
    if (primary != m_primaryLanguages.end() && !primary->second.empty()) {
        const std::u16string& text = primary->second;
        size_t start = 0;
        for (size_t end = text.find(u';'); end != std::u16string::npos; start = end + 1, end = text.find(u';', start)) {
            const std::u16string pair = text.substr(start, end - start);
            const size_t comma = pair.find(u',');
            if (comma == std::u16string::npos)
                continue;
            const std::u16string dummy = pair.substr(0, comma), replacement = pair.substr(comma + 1);
            if (dummy.empty() || working.find(dummy) == std::u16string::npos)
                continue;
            info(u"For product (" + folder + u"), replace the dummy language (" + dummy +
                 u") with primary language (" + replacement + u")");
            replaceAll(working, dummy, replacement);
        }
        languages = working;
    }
    info(u"For product (" + folder + u"), the installed languages are (" + languages + u")");
    return true;
}
