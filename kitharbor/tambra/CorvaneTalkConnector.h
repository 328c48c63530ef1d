// The application list and its connector: one record per application specifier (its program
// path, window class, messaging flags, ...), a list of group entries "group/version/member",
// the questions the library asks about an application, launching, and the XML export of a
// record. The base is abstract in filling the lists; the installed-products connector
// (WQMConnector.h) is the concrete one. One connector serves the process.
#pragma once

#include <cstdint>
#include <string_view>

#include "kitharbor/tambra/CorvaneTalk.h"

namespace Tambra {

class CTConnectorAppInfo : public TbHeap {
public:
    bool operator==(const CTConnectorAppInfo& other) const;  // every field but the process id

    TbString specifier;
    TbString path;
    TbString windowClassName;
    TbString bundleIdentifier;
    TbString displayName;
    double messagingVersion = 2.0;
    bool allowMultipleInstances = false;
    bool isShellTool = false;
    bool supportsKVTK = false;
    bool messageAuthentication = true;
    bool messageDigest = true;
    TbString executableBasename;
    TbString executableExtension{"exe"};
    TbString omvDictionary;
    TbString developerInstallPath;
    TbString redirectTo;
    int32_t processId = 0;
};

class CTConnectorAppInfoList : public TbLockable {
public:
    ~CTConnectorAppInfoList() override { clear(); }
    void clear();
    std::size_t count() const;
    // A copy of the record at `index`; false when out of range.
    bool get(std::size_t index, CTConnectorAppInfo& out) const;
    // Exact match first, then the specifier without its instance part. `index` gets the
    // position found.
    bool find(std::string_view specifier, CTConnectorAppInfo& out, std::size_t* index = nullptr) const;
    bool contains(const CTConnectorAppInfo& record) const;
    // Takes ownership; false (and the record deleted) when an equal record is there.
    bool add(CTConnectorAppInfo* record);
    bool setProcessId(std::string_view specifier, int32_t processId);
    // The record's path after following its redirect target (recursively); empty when the
    // target has no record.
    TbString resolveRedirect(std::size_t index);
    void resolveRedirects();

private:
    TbString resolveRedirect(std::size_t index, std::vector<std::size_t>& chain);
    TbVector<CTConnectorAppInfo> records_;
};

// A group entry "name/version/member" split; false with fewer than two "/".
bool splitGroupEntry(std::string_view entry, TbString& name, TbString& version, TbString& member);

class CorvaneTalkConnector : public TbLockable {
public:
    explicit CorvaneTalkConnector(const char* name);
    ~CorvaneTalkConnector() override;

    virtual void writeDiagnostics(TbString& output, const TbString& path);
    virtual TbString resolveInGroup(const char* sender, const char* target, const char* group);
    virtual TbString getGroup(const char* specifier, TbString* groupVersion = nullptr);
    virtual TbString findGroupMember(const char* targetName, const char* group, const char* groupVersion);
    virtual bool loadApps();
    virtual bool launch(const char* specifier, const char* parameters, bool activate);
    virtual std::size_t getAppCount();
    virtual TbString getAppName(int64_t index);
    virtual TbString getDisplayName(const char* name, const char* version, const char* locale);
    virtual void bringToFront(const char* specifier);
    virtual TbString getAppPath(const char* specifier);
    virtual bool supportsKVTK(const char* specifier);
    virtual bool isShellTool(const char* specifier);
    virtual bool getMessageAuthentication(const char* specifier);
    virtual bool getMessageDigest(const char* specifier);
    virtual TbString getBundleIdentifier(const char* specifier);
    virtual TbString getExecutableBasename(const char* specifier);
    virtual TbString getExecutableExtension(const char* specifier);
    virtual TbString getOMVDictionary(const char* specifier);
    virtual TbString getDeveloperInstallPath(const char* specifier);
    virtual TbString getRedirectTo(const char* specifier);
    virtual bool setProcessId(const char* specifier, int32_t processId);
    virtual int32_t getProcessId(const char* specifier);
    virtual void reset();
    virtual bool acceptApp(const CTConnectorAppInfo& record) = 0;
    virtual bool registerRunningApp(const char* specifier, const char* status, const char* path, int32_t a, int32_t b);
    virtual bool reserved() = 0;
    virtual bool storeApp(const char* specifier, const char* displayName);
    virtual bool storeGroupEntry(const char* member, const char* group, const char* groupVersion) = 0;
    virtual bool storeGroup(const char* member, const char* group, const char* groupVersion) = 0;
    virtual TbString getDescription() = 0;
    virtual TbString exportXml(const char* specifierOrGroups);
    virtual bool mergeFrom(CorvaneTalkConnector& other);
    virtual bool commit();
    virtual bool refresh(bool force);
    virtual uint64_t getLastModified() { return 0; }
    virtual bool equals(CorvaneTalkConnector& other);
    virtual bool loadLists(CTConnectorAppInfoList& apps, TbVector<TbString>& groups) = 0;
    virtual bool validate(CorvaneTalkConnector& other);
    virtual bool isKnownApp(const CTConnectorAppInfo& record) { (void)record; return false; }
    virtual bool checkBuiltInTargets();

    CTConnectorAppInfoList* getAppList();
    TbVector<TbString>* getGroupList();
    bool addApp(const CTConnectorAppInfo& record);
    // The preferred application of a name: this system keeps no preferred versions, so the
    // answer is empty and resolution walks the list.
    TbString preferredSpecifier(const char* name) { (void)name; return TbString(); }
    // The record for a specifier (a copy); false without list or record.
    bool findApp(const char* specifier, CTConnectorAppInfo& out);
    const TbString& getName() const { return name_; }
    bool isLoaded() const { return loaded_; }

    // The configuration key names.
    static constexpr const char* kKeyRoot = "/talvo/corvanetalk/";
    static constexpr const char* kGroupRoot = "/talvo/corvanetalk/groups/";

private:
    TbString completeTarget(const char* target, const TbString& candidate);
    bool sameKeysAndName(CorvaneTalkConnector& other);
    bool compareLists(CorvaneTalkConnector& other, bool goOn);

    TbVector<TbString>* groups_ = nullptr;
    CTConnectorAppInfoList* apps_ = nullptr;
    bool loaded_ = false;
    TbString name_;
};

// The process-wide connector.
bool createDefaultConnector();
CorvaneTalkConnector* getDefaultConnector();
bool destroyDefaultConnector();
// "default", "" or "WQM": the installed-products connector, kept only when it loads.
CorvaneTalkConnector* createConnector(const char* name, const char* kind);

}  // namespace Tambra
