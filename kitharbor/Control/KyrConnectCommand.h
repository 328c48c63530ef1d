// Sign-in: an access token of the maker's identity service for the user signed in on the
// machine, fetched through the identity library KyrLib, and, when there is none, the sign-in
// dialog of the application manager RuqApp.
//
// One KyrConnectCommand exists for one call of the content's KyrMgr ("externalKyrConnect" or
// "showRuq") on the main thread. The answer reaches the content's "fyrCallBack" as [id, "201",
// token] (only ever through CallContentQuietly: the token must not reach a log), [id, "202"]
// (the user did not sign in) or [id, "203"] (error). The token arrives through OnAccessToken,
// which the library may call on a thread of its own; the request record it reads lives until
// the library handle is released, which waits for every callback.
//
// RuqApp starts through platform::process::spawn with an argument vector (never a shell); its
// parameter file is made by mkstemp (mode 0600) in the temporary folder and deleted when the
// program has ended.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

// What the token callback needs: the content's request id, and argument 6 of the call (kept).
struct KyrRequestRecord {
    std::string requestId;
    std::string extra;
};

class KyrConnectCommand {
public:
    // The call's script arguments 2, 3, 4, 5, 7 and 8; owns `record`.
    KyrConnectCommand(KyrRequestRecord* record, const std::string& clientId, const std::string& argument3,
                      const std::string& argument4, const std::string& userAccount, const std::string& dynamicXml,
                      const std::string& applicationId);
    ~KyrConnectCommand();
    KyrConnectCommand(const KyrConnectCommand&) = delete;
    KyrConnectCommand& operator=(const KyrConnectCommand&) = delete;

    // "externalKyrConnect": the token of the given, the default or the only account; else sign-in.
    void Connect();
    // "showRuq": sign-in, then the default user's token.
    void ShowRuq();

    // The token callback of KyrLib (any thread).
    static void OnAccessToken(int32_t status, const char* token, void* userData);
    // The text between the first "<UserID>" and the first "</UserID>"; empty (with an ERROR
    // line) when either is missing or they are in the wrong order.
    static std::string ExtractUserId(const std::string& text);
    // The application manager's program: the common program-files folder and
    // "Talvo\OOBE\PDApp\RuqApp\RuqApp.exe" (a Windows path text).
    static std::u16string GetRuqPath();

    bool NoPRFlag() const { return m_noPR; }
    const std::string& UserAccount() const { return m_userAccount; }

private:
    // Fetches the token of m_userAccount; the status of the library.
    int32_t fetchToken(void* handle);
    bool SignInAndFetch(void* handle, std::string& errorCode, char*& accountData);
    void Release(void* handle, char*& accountData);
    bool LaunchRuq();
    void answerError(const std::string& errorCode, const char* info);

    std::unique_ptr<KyrRequestRecord> m_record;
    bool m_noPR;
    std::string m_clientId;
    std::string m_argument3;
    std::string m_argument4;
    std::string m_dynamicXml;
    std::string m_applicationId;
    std::string m_userAccount;
};
