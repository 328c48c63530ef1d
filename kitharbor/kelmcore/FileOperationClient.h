// File operations that fall back to the elevated daemon filemule. Each FileOps operation is
// first tried in-process with CDorvOS; only when that fails and the running operation's state
// allows it, the same operation goes as a named request to the daemon over its named pipe.
#pragma once

#include "kitharbor/kelmcore/NCService.h"

#include <cstdint>
#include <functional>
#include <string>

class CDorvDateTime;

namespace FileOps {
bool CreateDirectory(const char16_t* path, bool recurse);
bool RemoveDirectory(const char16_t* path);
bool CanUpdateDirectory(const char16_t* path);
bool CanUpdateFile(const char16_t* path);
bool CanWriteToDirectory(const char16_t* path);
bool SetFileDateTime(const char16_t* path, const CDorvDateTime& time);
bool EnsureDirectoryExists(const char16_t* path);
bool DeleteFile(const char16_t* path, bool force);
bool DeleteDirectory(const char16_t* path, bool force);
bool DeleteDirectoryWithoutRollback(const char16_t* path, bool force);
bool MoveFile(const char16_t* source, const char16_t* target);
bool MakeFileWritable(const char16_t* path);
bool CopyDirectory(const char16_t* source, const char16_t* targetParent);
bool CopyDirectoryToEmptyFolder(const char16_t* source, const char16_t* target);
// `unused` has no effect; `retries` further in-process attempts follow a failed first one.
bool CopyFile(const char16_t* source, const char16_t* target, int unused, int retries);
bool RenameFile(const char16_t* source, const char16_t* target);
bool FileExists(const char16_t* path);
bool FileExists(const char16_t* path, bool& accessDenied);
bool DirectoryExists(const char16_t* path);
bool IsFolder(const char16_t* path);
bool IsFolder(const char16_t* path, bool& accessDenied);
// The text up to and including the last backslash, else the last colon, else all of it.
std::u16string GetFolderOfPath(const std::u16string& path);
}  // namespace FileOps

// Starts the daemon with raised rights. Arguments: the daemon's program path (a Windows path
// text) and the verb ("runas" or "open"); answers whether it was started and, when not, the
// system error (1223: the user cancelled the elevation prompt).
using DaemonLauncher = std::function<bool(const std::u16string& program, const char* verb, int32_t& error)>;

class CFileOperationClient {
public:
    // Status codes of the last start or request.
    enum Status : int32_t {
        kStarted = 0,        // the daemon started and answered its test with true
        kUserCancelled = 1,  // the user cancelled the elevation prompt
        kCannotStart = 2,    // the launch failed, or the daemon never answered its test
        kAnswered = 3,       // a request came back (or failed with a kelmcore error)
        kGaveUp = 4,         // the daemon answered its test with false after three launches
    };

    static constexpr const char16_t* kPipeName = u"\\\\.\\pipe\\com.talvo.khb5_5.fileoperationserver";

    static CFileOperationClient* GetInstance();
    // Deletes the instance, asking a running daemon to quit (the installer's shut-down).
    static void DeleteInstance();

    bool Call(kelmcore::ncomm::NCRequest* request);
    kelmcore::ncomm::NCResult* Execute(kelmcore::ncomm::NCRequest* request, bool startIfNeeded);
    // 1: the daemon answered true; -1: it answered something else; 0: no answer.
    int TestConnection();
    void QuitServer();
    bool StartServer();
    int32_t GetStatus() const { return status_; }
    bool IsRunning() const { return running_; }

    // The launcher of the daemon (by default: the program started directly for "open", through
    // pkexec for "runas"). The usage-event hook receives events 72 and 73.
    static void SetLauncher(DaemonLauncher launcher);
    // Answers the hook it replaces.
    static std::function<void(int)> SetUsageEventHook(std::function<void(int)> hook);
    // Hands a usage event to the hook (the operation state's confirmation: 70 shown, 71 declined).
    static void LogUsageEvent(int event);
    // Whether the process's client exists and has the daemon running (creates nothing).
    static bool IsStarted();
    // Seconds between the answerless attempts of TestConnection (2 by default).
    static void SetTestPause(double seconds);

private:
    CFileOperationClient();
    ~CFileOperationClient();
    kelmcore::ncomm::NCService* service_;
    bool running_ = false;
    int32_t status_ = 0;
};
