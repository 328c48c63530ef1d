#include "kitharbor/kelmcore/FileOperationClient.h"

#include "kitharbor/extension/DorvOperationState.h"
#include "kitharbor/kelmcore/StartupData.h"
#include "kitharbor/zrfc/DorvDateTime.h"
#include "kitharbor/zrfc/DorvOS.h"
#include "kitharbor/zrfc/SafeFolders.h"
#include "platform/process/Process.h"
#include "platform/shell/ShellFolders.h"

#include <chrono>
#include <filesystem>
#include <thread>

using namespace kelmcore;
using kelmcore::data::IKCString;
using kelmcore::ncomm::NCRequest;
using kelmcore::ncomm::NCResult;

namespace {

CFileOperationClient* gClient = nullptr;
std::function<void(int)> gUsageEvent;
double gTestPause = 2.0;

bool DefaultLauncher(const std::u16string& program, const char* verb, int32_t& error) {
    std::filesystem::path path = platform::shell::toNativePath(program);
    // The Linux build of the daemon carries no ".exe".
    if (!std::filesystem::exists(path) && path.extension() == ".exe")
        path.replace_extension();
    std::optional<pid_t> pid;
    platform::process::SpawnOptions options;
    options.detached = true;
    if (std::string(verb) == "runas") {
        options.searchPath = true;
        pid = platform::process::spawn("pkexec", {path.string()}, options);
    } else {
        pid = platform::process::spawn(path.string(), {}, options);
    }
    error = pid ? 0 : 2;
    return pid.has_value();
}

DaemonLauncher& Launcher() {
    static DaemonLauncher launcher = DefaultLauncher;
    return launcher;
}

void UsageEvent(int event) {
    if (gUsageEvent)
        gUsageEvent(event);
}

IKCString* Str(const char16_t* text) { return data::StringOf(text != nullptr ? std::u16string(text) : std::u16string()); }

// Steps 4 to 9 of every operation: the operation state decides, then the daemon is asked.
bool AskDaemon(const char* call, const std::function<void(data::MutableMap*)>& fill) {
    // What this process refused (a link on the way, a pipe where a file belongs) the daemon is
    // not asked to do: it would reach the place the link leads to with its own rights.
    if (kitharbor::safe::WasRefused())
        return false;
    CDorvOperationState* state = CDorvOperationState::GetInstance();
    if (!state->ConfirmOperation()) {
        state->MarkDaemonSkipped();
        return false;
    }
    base::PoolScope pool;
    NCRequest* request = NCRequest::Create(data::Literal(call));
    fill(request->Params());
    CFileOperationClient* client = CFileOperationClient::GetInstance();
    bool result = false;
    try {
        result = client->Call(request);
    } catch (const base::KCException&) {
        result = false;  // a "results" entry of the wrong kind
    }
    state->SetPromptResult(client->GetStatus());
    return result;
}

void SetPath(data::MutableMap* params, IKCString* key, const char16_t* path) { params->Set(key, Str(path)); }

std::u16string U(const char16_t* text) { return text != nullptr ? std::u16string(text) : std::u16string(); }

}  // namespace

// ---- FileOps ----

namespace FileOps {

static const FileOpKeys& K() { return FileOperationKeys(); }

std::u16string GetFolderOfPath(const std::u16string& path) {
    size_t at = path.rfind(u'\\');
    if (at == std::u16string::npos)
        at = path.rfind(u':');
    return at == std::u16string::npos ? path : path.substr(0, at + 1);
}

bool CreateDirectory(const char16_t* path, bool recurse) {
    if (CDorvOS::CreateFolder(U(path), recurse))
        return true;
    return AskDaemon("CreateDirectory", [&](data::MutableMap* p) {
        SetPath(p, K().srcPath, path);
        p->Set(K().recurse, data::BoolOf(recurse));
    });
}

static bool Simple(const char* call, bool inProcess, const char16_t* path) {
    if (inProcess)
        return true;
    return AskDaemon(call, [&](data::MutableMap* p) { SetPath(p, K().srcPath, path); });
}

bool RemoveDirectory(const char16_t* path) { return Simple("RemoveDirectory", CDorvOS::RemoveDirectory(U(path)), path); }
bool CanUpdateDirectory(const char16_t* path) {
    return Simple("CanUpdateDirectory", CDorvOS::CanWriteFolderTree(U(path)), path);
}
bool CanUpdateFile(const char16_t* path) { return Simple("CanUpdateFile", CDorvOS::CanOpenForWrite(U(path)), path); }
bool CanWriteToDirectory(const char16_t* path) {
    return Simple("CanWriteToDirectory", CDorvOS::IsFolderWritable(U(path)), path);
}
bool EnsureDirectoryExists(const char16_t* path) {
    return Simple("EnsureDirectoryExists", CDorvOS::CreateFolderTree(U(path), false), path);
}
bool MakeFileWritable(const char16_t* path) {
    return Simple("MakeFileWritable", CDorvOS::MakeFileWritable(U(path)), path);
}

bool SetFileDateTime(const char16_t* path, const CDorvDateTime& time) {
    if (CDorvOS::SetFileModifiedTime(U(path), time))
        return true;
    if (!FileExists(path) && !IsFolder(path))
        return false;
    return AskDaemon("SetFileDateTime", [&](data::MutableMap* p) {
        SetPath(p, K().srcPath, path);
        p->Set(K().dateTime, data::StringOf(time.ToString()));
    });
}

static bool Delete(const char* call, bool inProcess, const char16_t* path, bool force) {
    if (inProcess)
        return true;
    return AskDaemon(call, [&](data::MutableMap* p) {
        SetPath(p, K().srcPath, path);
        p->Set(K().forceDelete, data::BoolOf(force));
    });
}

bool DeleteFile(const char16_t* path, bool force) { return Delete("DeleteFile", CDorvOS::DeleteFile(U(path)), path, force); }
bool DeleteDirectory(const char16_t* path, bool force) {
    return Delete("DeleteDirectory", CDorvOS::DeleteFolderSafely(U(path)), path, force);
}
bool DeleteDirectoryWithoutRollback(const char16_t* path, bool force) {
    return Delete("DeleteDirectoryWithoutRollback", CDorvOS::DeleteFolderTree(U(path)), path, force);
}

static bool TwoPaths(const char* call, const char16_t* source, const char16_t* target) {
    return AskDaemon(call, [&](data::MutableMap* p) {
        SetPath(p, K().srcPath, source);
        SetPath(p, K().destPath, target);
    });
}

bool MoveFile(const char16_t* source, const char16_t* target) {
    if (CDorvOS::MoveFile(U(source), U(target)))
        return true;
    if (!FileExists(source))
        return false;
    return TwoPaths("MoveFile", source, target);
}

bool RenameFile(const char16_t* source, const char16_t* target) {
    if (CDorvOS::RenameFile(U(source), U(target)))
        return true;
    if (!FileExists(source))
        return false;
    return TwoPaths("RenameFile", source, target);
}

bool CopyDirectory(const char16_t* source, const char16_t* targetParent) {
    if (CDorvOS::CopyFolderReplacing(U(source), U(targetParent)))
        return true;
    if (!IsFolder(source))
        return false;
    return TwoPaths("CopyDirectory", source, targetParent);
}

bool CopyDirectoryToEmptyFolder(const char16_t* source, const char16_t* target) {
    if (CDorvOS::CopyFolderContents(U(source), U(target)))
        return true;
    if (!IsFolder(source))
        return false;
    return TwoPaths("CopyDirectoryToEmptyFolder", source, target);
}

bool CopyFile(const char16_t* source, const char16_t* target, int, int retries) {
    kitharbor::safe::ClearResourceFailure();
    if (CDorvOS::CopyFile(U(source), U(target)))
        return true;
    // A folder without room has none at the next attempt either, nor for the daemon (nor does a
    // process without a descriptor or memory to spare).
    if (!kitharbor::safe::ResourceFailure().empty())
        return false;
    if (retries > 0) {
        std::u16string folder = GetFolderOfPath(U(target));
        bool stop = CDorvOS::IsLocked(folder) ||
                    (!CanWriteToDirectory(folder.c_str()) && !CDorvOperationState::GetInstance()->CanProceed()) ||
                    IsFolder(target);
        for (int attempt = 0; !stop && attempt < retries; ++attempt)
            if (CDorvOS::CopyFile(U(source), U(target)))
                return true;
    }
    if (!FileExists(source))
        return false;
    return TwoPaths("CopyFile", source, target);
}

// The tests: the daemon is asked only when the in-process test met access denied.
static bool Test(const char* call, bool answer, bool denied, const char16_t* path) {
    if (answer)
        return true;
    if (!denied)
        return false;
    kitharbor::safe::ClearRefusal();  // the test walks nothing: a refusal left is an earlier call's
    return AskDaemon(call, [&](data::MutableMap* p) { SetPath(p, K().srcPath, path); });
}

bool FileExists(const char16_t* path, bool& accessDenied) {
    accessDenied = false;
    bool answer = CDorvOS::FileExistsEx(U(path), accessDenied);
    return Test("FileExists", answer, accessDenied, path);
}
bool FileExists(const char16_t* path) {
    bool denied = false;
    return FileExists(path, denied);
}
bool DirectoryExists(const char16_t* path) {
    bool denied = false;
    bool answer = CDorvOS::DirectoryExists(U(path), denied);
    return Test("DirectoryExists", answer, denied, path);
}
bool IsFolder(const char16_t* path, bool& accessDenied) {
    accessDenied = false;
    bool answer = CDorvOS::IsFolder(U(path), accessDenied);
    return Test("IsFolder", answer, accessDenied, path);
}
bool IsFolder(const char16_t* path) {
    bool denied = false;
    return IsFolder(path, denied);
}

}  // namespace FileOps

// ---- the client ----

CFileOperationClient::CFileOperationClient() {
    base::PoolScope pool;
    auto* factory = ncomm::PipeFactory::Create(data::StringOf(kPipeName));
    service_ = RetainT(ncomm::NCService::Create(factory, 4, 0));
}

CFileOperationClient::~CFileOperationClient() {
    base::PoolScope pool;
    if (running_)
        QuitServer();
    service_->Shutdown(false);
    Release(service_);
}

CFileOperationClient* CFileOperationClient::GetInstance() {
    if (gClient == nullptr)
        gClient = new CFileOperationClient;
    return gClient;
}

void CFileOperationClient::DeleteInstance() {
    CFileOperationClient* client = gClient;
    gClient = nullptr;
    delete client;
}

void CFileOperationClient::SetLauncher(DaemonLauncher launcher) {
    Launcher() = launcher ? std::move(launcher) : DaemonLauncher(DefaultLauncher);
}
void CFileOperationClient::LogUsageEvent(int event) { UsageEvent(event); }

bool CFileOperationClient::IsStarted() { return gClient != nullptr && gClient->IsRunning(); }

std::function<void(int)> CFileOperationClient::SetUsageEventHook(std::function<void(int)> hook) {
    std::swap(gUsageEvent, hook);
    return hook;
}
void CFileOperationClient::SetTestPause(double seconds) { gTestPause = seconds; }

bool CFileOperationClient::Call(NCRequest* request) {
    NCResult* result = Execute(request, true);
    if (result == nullptr)
        return false;
    IKCType* value = result->Results()->Get(FileOperationKeys().results);
    if (value == nullptr)
        return false;
    return CastTo<data::IKCBool>(value, "kelmcore::data::IKCBool")->BoolValue();
}

NCResult* CFileOperationClient::Execute(NCRequest* request, bool startIfNeeded) {
    if (startIfNeeded && !running_ && !StartServer())
        return nullptr;
    bool restarted = false;
    for (;;) {
        try {
            NCResult* result = service_->Execute(request);
            status_ = kAnswered;
            return result;
        } catch (const system::KCSysError&) {
            if (!startIfNeeded || restarted || !StartServer())
                return nullptr;
            restarted = true;
        } catch (const base::KCException&) {
            status_ = kAnswered;
            return nullptr;
        }
    }
}

int CFileOperationClient::TestConnection() {
    base::PoolScope pool;
    NCRequest* request = NCRequest::Create(data::Literal("TestConnection"));
    request->Params()->Set(data::Literal("TestConnection"), data::Literal("TestConnection"));
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (NCResult* result = Execute(request, false)) {
            auto* answer = dynamic_cast<data::IKCBool*>(result->Results()->Get(FileOperationKeys().results));
            return answer != nullptr && answer->BoolValue() ? 1 : -1;
        }
        if (attempt < 2)
            std::this_thread::sleep_for(std::chrono::duration<double>(gTestPause));
    }
    return 0;
}

void CFileOperationClient::QuitServer() {
    base::PoolScope pool;
    Execute(NCRequest::Create(data::Literal("QuitServer")), false);
    running_ = false;
}

bool CFileOperationClient::StartServer() {
    int countdown = 4;
    bool logged = false;
    for (;;) {
        QuitServer();
        if (--countdown == 0) {
            running_ = false;
            status_ = kGaveUp;
            return false;
        }
        std::u16string program = ApplicationFolder() + u"\\filemule.exe";
        const char* verb = CDorvOS::IsVistaOrLater() ? "open" : "runas";
        if (!logged) {
            UsageEvent(72);
            logged = true;
        }
        int32_t error = 0;
        if (!Launcher()(program, verb, error)) {
            status_ = kCannotStart;
            if (error == 1223) {
                status_ = kUserCancelled;
                UsageEvent(73);
            }
            return false;
        }
        int answer = TestConnection();
        if (answer == 1) {
            running_ = true;
            status_ = kStarted;
            return true;
        }
        if (answer == 0) {
            running_ = false;
            status_ = kCannotStart;
            return false;
        }
    }
}
