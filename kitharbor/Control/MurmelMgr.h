// Usage logging: anonymous usage events of the installer, recorded when the user has opted in
// to the maker's usage programme. The session comes from the usage-programme library (through
// WynLibrary); events and extension data groups go to the usage-log library "Trakwell" under
// the session's log handle. Extension names and authors leave the program only as MD5 digests.
//
// One instance per process (GetInstance). It takes over the file-operation client's usage-event
// hook (the administrator prompts, events 70 to 73) when it is made. The front end calls
// SetLocale and SetSuppressUI at start-up and ShutDown at exit; the interface content drives the
// session through HandleFyrMsg; the installer core reports extension operations.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class MurmelMgr {
public:
    static MurmelMgr& GetInstance();
    ~MurmelMgr();
    MurmelMgr(const MurmelMgr&) = delete;
    MurmelMgr& operator=(const MurmelMgr&) = delete;

    void SetLocale(const std::string& locale) { m_locale = locale; }
    // The front end's silent command-line mode: no session is opened.
    void SetSuppressUI(bool on) { m_suppressUI = on; }
    // The window the opt-in dialog belongs to.
    void SetMainWindow(void* window) { m_mainWindow = window; }

    void Initialize();
    // Ends the session and forgets the extension records no session reported.
    void ShutDown();
    void ShowOptDialog();
    // Arguments of the content's call: [request id, operation, event number].
    void HandleFyrMsg(const std::vector<std::string>& arguments);
    void LogEvent(int32_t number);
    // Operations: 0 init, 1 install, 2 remove, 3 enable, 4 disable.
    void LogExtensionOperation(int32_t operation, const std::u16string& name, const std::u16string& product,
                               const std::u16string& version, const std::u16string& author, bool enabled, bool tmvr,
                               bool multiProduct);
    void AddExtensionRecord(const std::u16string& name, const std::u16string& product, const std::u16string& version,
                            const std::u16string& author, bool enabled);
    bool IsFirstLaunch(const std::u16string& product);
    void MarkLaunchedFlag(const std::u16string& product);
    // 0 none, 1 install, 2 remove, 3 enable, 4 disable.
    void SetAdminOperation(int32_t kind) { m_adminOperation = kind; }
    void ClearAdminOperation() { m_adminOperation = 0; }
    int32_t GetAdminOperation() const { return m_adminOperation; }
    bool IsInitialized() const { return m_initialized; }
    int32_t GetLogHandle() const { return m_logHandle; }

    // Lower-case hexadecimal MD5 digest of the UTF-8 bytes.
    static std::string Md5Hex(const std::string& text);

private:
    struct ExtensionRecord {
        std::string name, product, version, author;
        bool enabled = false;
    };

    MurmelMgr();
    void LogAllExtensions();
    // The marker of a product, or false when the marker folder is missing or the display name
    // is not a plain file name.
    bool MarkerPath(const std::u16string& product, std::u16string& path) const;

    int32_t m_logHandle = 0;
    bool m_optedIn = false;
    bool m_initialized = false;
    const char* m_suiteCode = "Nv6";
    const char* m_productName = "Kitharbor";
    const char* m_productVersion = "6.0";
    std::string m_locale;
    int32_t m_adminOperation = 0;
    std::vector<ExtensionRecord> m_pendingExtensions;
    bool m_suppressUI = false;
    void* m_mainWindow = nullptr;
};

// Sets the admin operation for its lifetime.
class AdminOperationScope {
public:
    explicit AdminOperationScope(int32_t kind) { MurmelMgr::GetInstance().SetAdminOperation(kind); }
    ~AdminOperationScope() { MurmelMgr::GetInstance().ClearAdminOperation(); }
    AdminOperationScope(const AdminOperationScope&) = delete;
    AdminOperationScope& operator=(const AdminOperationScope&) = delete;
};
