// The installed-products connector: fills the application list and the group list from the
// installed-products library `talvo_stroque` (loaded with dlopen by a configured absolute
// path), reading every domain under "/talvo/corvanetalk/" as one application record and the
// group domain as group entries, and completing records without a path from the products'
// configuration paths. It never writes to the library.
#pragma once

#include <cstdint>

#include "kitharbor/tambra/CorvaneTalkConnector.h"

namespace Tambra {

// The binding to the library: its entry points (each may be missing) and the two
// connections. Missing entry points answer 1 (2 for a missing close); a payload call without
// payload connection answers 9.
class WQMSession : public TbHeap {
public:
    using OpenFn = int32_t (*)(void**);
    using CloseFn = int32_t (*)(void*);
    using SubdomainsFn = int32_t (*)(void*, int32_t, const char***);
    using KeysFn = int32_t (*)(void*, int32_t, const char*, const char***);
    using DataFn = int32_t (*)(void*, int32_t, const char*, const char*, const char**);
    using CollectionFn = int32_t (*)(void*, int32_t, const char*, const char***);
    using PayloadKeysFn = int32_t (*)(void*, const char*, int32_t, const char***);
    using PayloadDataFn = int32_t (*)(void*, const char*, int32_t, const char*, const char**);
    using TimeFn = int32_t (*)(uint32_t*);

    WQMSession(bool master, int32_t domainKind);
    ~WQMSession() override;

    bool isOpen() const { return database_ != nullptr; }
    bool master() const { return master_; }
    int32_t domainKind() const { return kind_; }

    int32_t listDomains(std::vector<TbString>& out);
    int32_t listKeys(const TbString& domain, std::vector<TbString>& out);
    // Sets `value` only when the call answers 0 with a value.
    int32_t readValue(const TbString& domain, const char* key, TbString& value);
    int32_t kindOneDomains(std::vector<TbString>& out);
    int32_t kindOneValue(const TbString& domain, const char* key, TbString& value, int32_t kind = 1);
    int32_t payloadValue(const TbString& payload, const char* key, TbString& value);
    int32_t payloadTime(uint32_t& time);
    int32_t databaseTime(uint32_t& time);

    // The library's path: the setting when given, else $TALVO_STROQUE_LIBRARY when absolute,
    // else "libtalvo_stroque.so" in the program's folder.
    static void setLibraryPath(const char* path);
    static TbString libraryPath();

private:
    void close();

    void* library_ = nullptr;
    OpenFn openSession_ = nullptr;
    CloseFn closeSession_ = nullptr;
    SubdomainsFn subdomains_ = nullptr;
    KeysFn keys_ = nullptr;
    DataFn data_ = nullptr;
    void* setData_ = nullptr;
    void* removeData_ = nullptr;
    OpenFn openPayloads_ = nullptr;
    CloseFn closePayloads_ = nullptr;
    CollectionFn collection_ = nullptr;
    PayloadKeysFn payloadKeys_ = nullptr;
    PayloadDataFn payloadData_ = nullptr;
    void* payloads_ = nullptr;
    TimeFn payloadTime_ = nullptr;
    TimeFn databaseTime_ = nullptr;
    void* database_ = nullptr;
    void* payload_ = nullptr;
    int32_t kind_ = 1;
    bool master_ = true;
};

class WQMIterator : public TbHeap {
public:
    // The walk over the library; false when it could not be done.
    bool walk(WQMSession& session);

    // Reads what the walk needs beforehand; false when a read of it failed.
    virtual bool beginWalk(WQMSession&) { return true; }
    virtual void endWalk(WQMSession&) {}
    virtual bool beginDomain(WQMSession&, const TbString&, CTConnectorAppInfo&) { return true; }
    virtual bool endDomain(WQMSession& session, const TbString& domain, CTConnectorAppInfo& record);
    virtual bool visitKey(WQMSession& session, const TbString& domain, const TbString& key, CTConnectorAppInfo& record);
    virtual bool onReadError(WQMSession&, const TbString&, const TbString&) { return false; }
    virtual bool addRecord(WQMSession& session, CTConnectorAppInfo& record) = 0;
    virtual bool addGroupEntry(WQMSession& session, const TbString& key, const TbString& member) = 0;

    uint32_t payloadTime = 0;
    uint32_t databaseTime = 0;
};

class WQMInitLists : public WQMIterator {
public:
    WQMInitLists(CTConnectorAppInfoList& apps, TbVector<TbString>& groups) : apps_(apps), groups_(groups) {}
    ~WQMInitLists() override;

    bool beginWalk(WQMSession& session) override;
    void endWalk(WQMSession& session) override;
    bool onReadError(WQMSession& session, const TbString& domain, const TbString& key) override;
    bool addRecord(WQMSession& session, CTConnectorAppInfo& record) override;
    bool addGroupEntry(WQMSession& session, const TbString& key, const TbString& member) override;

private:
    struct PayloadJoin {
        TbString code;
        TbString configPath;
    };
    CTConnectorAppInfoList& apps_;
    TbVector<TbString>& groups_;
    std::vector<PayloadJoin> joins_;
};

class WQMConnector : public CorvaneTalkConnector {
public:
    WQMConnector(const char* name, bool master, int32_t domainKind);
    ~WQMConnector() override;

    bool acceptApp(const CTConnectorAppInfo&) override { return true; }
    bool reserved() override { return true; }
    bool storeGroupEntry(const char*, const char*, const char*) override { return false; }
    bool storeGroup(const char*, const char*, const char*) override { return false; }
    TbString getDescription() override;
    bool refresh(bool force) override;
    uint64_t getLastModified() override;
    bool loadLists(CTConnectorAppInfoList& apps, TbVector<TbString>& groups) override;
    bool isKnownApp(const CTConnectorAppInfo& record) override;

private:
    WQMSession* session_;
    uint32_t payloadTime_ = 0;
    uint32_t databaseTime_ = 0;
    int32_t kind_;
    bool master_;
};

}  // namespace Tambra
