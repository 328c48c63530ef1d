// The installed and primary languages of each installed application folder, read once per
// process from the installed-products library (its "mdb..." product and "pdb..." payload entry
// points, loaded with dlopen from the same file as the messaging library's connector).
#pragma once

#include "kitharbor/zrfc/DorvXml.h"

#include <cstdint>
#include <string>

class CDorvProductInfoFromStroqueLib {
public:
    // The library's records as the reader uses them: the five fields of a payload, of which the
    // code (first) and the kind (fifth) are read.
    struct PayloadRecord {
        const char* code;
        const char* name;
        const char* version;
        const char* locale;
        const char* kind;
    };
    // The entry points; each answers 0 on success.
    struct Calls {
        int32_t (*mdbOpenSessionNoCreate)(void**) = nullptr;
        int32_t (*pdbOpenSessionNoCreate)(void**) = nullptr;
        int32_t (*mdbGetProductIDList)(void*, const int32_t**) = nullptr;
        int32_t (*mdbGetProduct)(void*, int32_t, int32_t*) = nullptr;
        int32_t (*mdbGetProductPayloads)(void*, int32_t, const int32_t**) = nullptr;
        int32_t (*mdbGetPayload)(void*, int32_t, PayloadRecord*) = nullptr;
        int32_t (*pdbGetPayloadData)(void*, const char*, int32_t, const char*, const char**) = nullptr;
        int32_t (*pdbGetPayloadDataKeys)(void*, const char*, int32_t, const char***) = nullptr;
        int32_t (*mdbCloseSession)(void*) = nullptr;
        int32_t (*pdbCloseSession)(void*) = nullptr;
    };

    // The process's instance, built from the library on the first call.
    static CDorvProductInfoFromStroqueLib* GetInstance();
    // Forgets the instance, as a new process would (test programs run many starts).
    static void ResetProcessState();
    // Why the installed-products store cannot be opened now, as the library says it ("\"<file>\"
    // cannot be opened (Permission denied)"); empty when it can, or when the library cannot say.
    static std::string StoreFailure();

    // Builds the maps from the given entry points (missing ones count as failed calls).
    explicit CDorvProductInfoFromStroqueLib(const Calls& calls);
    CDorvProductInfoFromStroqueLib() = default;

    // The languages installed for the application folder (exact text, no trailing backslash),
    // placeholder codes replaced by their primary codes; false when the folder is unknown.
    bool GetInstalledLanguages(const std::u16string& folder, std::u16string& languages) const;

    const CDorvStringMap& InstalledLanguages() const { return m_installedLanguages; }
    const CDorvStringMap& PrimaryLanguages() const { return m_primaryLanguages; }

private:
    void Build(const Calls& calls);
    void ReadPayload(const Calls& calls, void* payloads, const char* code);
    static std::string GetPrimaryLanguages(const Calls& calls, void* payloads, const char* code, const char** keys);

    CDorvStringMap m_installedLanguages;
    CDorvStringMap m_primaryLanguages;
};
