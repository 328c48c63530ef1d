// The installer's static operating-system services. Every operation takes Windows path texts
// (translated to Linux paths where a file is touched, through platform::shell::toNativePath),
// answers bool or fills out values, and throws nothing.
//
// What stands in for what on Linux:
//   - the platform is reported as Windows NT (version record: see SetReportedVersion);
//   - special folders are the shell layer's known folders, as Windows path texts;
//   - the profile list is the key store's HKLM
//     "SOFTWARE\Microsoft\Windows NT\CurrentVersion\ProfileList" (platform/registry);
//   - administrator kind: the root user is the built-in administrator, members of the groups
//     "sudo", "wheel" or "admin" count as administrators, "users" as ordinary users;
//   - the process list comes from /proc;
//   - temporary files come from mkstemp and temporary folders from mkdtemp.
#pragma once

#include "kitharbor/zrfc/DorvPath.h"
#include "kitharbor/zrfc/DorvString.h"

#include <cstdint>
#include <string>
#include <vector>

class CDorvDateTime;
class CDorvVersionNumber;
namespace pkg {
struct PackageFault;
}

// One entry of CDorvOS::ListFolder.
struct CDorvFolderEntry {
    std::u16string path;
    bool isFolder = false;
};
using CDorvFolderEntryList = std::vector<CDorvFolderEntry>;

// Process id, task number (always 0), executable path (possibly empty), caller's context;
// returns false to stop.
using ProcessEnumCallback = bool (*)(uint32_t processId, uint16_t task, const char16_t* path,
                                     void* context);

class CDorvOS {
public:
    CDorvOS() = delete;

    static constexpr unsigned kMaxPath = 260;

    // ---- strings ----
    // Appends to `pieces` the parts of `source` between occurrences of `separator`: empty parts
    // between two separators are kept, an empty last part is not; an empty source adds nothing.
    // An empty or null separator adds the whole (non-empty) source as one piece.
    static void SplitString(const std::u16string& source, const char16_t* separator,
                            CDorvStringVector& pieces);
    // Appends each byte of the NUL-terminated `text` as the wide character of the same value.
    static void AppendAnsiChars(const char* text, std::u16string& out);

    // ---- platform and set-up ----
    // Once a process: the NT flag and the application-data leaf name.
    static void Initialize();
    // Forgets what the process derived and cached (the set-up above, the reported version, the
    // users' profiles, the supported locales and the interface-language choice), as a new
    // process starts. For test programs, which run many installer starts in one process.
    static void ResetProcessState();
    static bool IsWindowsNT();
    // The version record the system reports: platform id (2 = NT), major and minor version.
    // Linux reports NT 6.1; tests replace the record to stand for other systems.
    static void SetReportedVersion(uint32_t platformId, uint32_t major, uint32_t minor);
    static uint32_t ReportedMajorVersion();
    // Version code: 1 Win32s, 2/3 Windows 95 family, 4 NT 4, 5 NT 5, 6 NT 6, 0 otherwise.
    static int GetOSVersion();
    static uint32_t GetTickCount();
    // ---- the program's windows (DorvOSWindows.cpp, over platform/window) ----
    // The frame window of the program (a platform::window::HWND; null before it exists).
    static void SetFrameWindow(void* frame);
    static void* GetFrameWindow();
    // True when the calling thread's message queue holds a message; the message stays queued.
    static bool HasPendingMessages();
    // True when the frame window is the foreground window (with no frame window, whether there
    // is no foreground window either).
    static bool IsForegroundWindow();
    // When the frame window is not the foreground window, flashes its caption once.
    static void SignalWindowIfInactive();
    // The program's executable (a Linux path text); buffer of kMaxPath characters.
    static bool GetModuleFilePath(char16_t* buffer);

    // ---- special folders (NT only ones fail before Initialize; outputs kept on failure) ----
    static bool GetCommonAppDataFolder(CDorvPath& out);
    static bool GetSharedDataFolder(CDorvPath& out) { return GetCommonAppDataFolder(out); }
    static bool GetAppDataFolder(CDorvPath& out);
    static bool GetRoamingAppDataFolder(CDorvPath& out) { return GetAppDataFolder(out); }
    static bool GetUserProfileFolder(CDorvPath& out);
    static bool GetCommonProfileAppDataFolder(CDorvPath& out);
    // The all-users profile folder (the parent of the all-users desktop), with a trailing
    // backslash.
    static bool GetAllUsersProfileFolder(CDorvPath& out);
    static bool GetProgramFilesFolder(CDorvPath& out);
    static bool GetNativeProgramFilesFolder(CDorvPath& out);
    static bool GetCommonFilesFolder(CDorvPath& out);
    static bool GetSystemFolder(char16_t* buffer);     // kMaxPath characters
    static bool GetSystemX86Folder(char16_t* buffer);  // kMaxPath characters
    static bool GetFontsFolder(char16_t* buffer, unsigned size);
    // The temporary folder with a trailing backslash; answers its length, 0 on failure, or the
    // size needed when the buffer is too small.
    static unsigned GetTempPath(char16_t* buffer, unsigned size);
    // With unique 0: creates a new empty file with a unique name (mkstemp) in `folder` and
    // answers a non-zero number. Otherwise only forms folder\<prefix:3><hex unique>.tmp.
    // `out` holds kMaxPath characters; 0 on failure.
    static unsigned GetTempFileName(const char16_t* folder, const char16_t* prefix, unsigned unique,
                                    char16_t* out);

    // ---- users and profiles ----
    static bool LoadUserProfiles();
    static void AddUserAppDataFolder(const CDorvString& name);
    static bool GetUserNames(CDorvStringVector& out);
    static bool GetUserProfileFolders(CDorvStringVector& out);
    static bool GetUserAppDataFolders(CDorvStringVector& out);
    static bool JoinUserNames(CDorvString& out, const CDorvString& separator);
    static bool IsInUserProfileFolder(const CDorvString& path);
    static bool FindUserProfileFolder(const CDorvString& path, CDorvPath& out);
    static bool GetUserNameFromProfilePath(const std::u16string& path, CDorvString& name);
    static bool GetProfileUserName(CDorvString& name);
    static bool GetUsersRootFolder(CDorvPath& out);
    static bool GetUserAppDataFolderByName(const CDorvString& name, CDorvPath& out);
    static bool GetAllUsersAppDataFolders(CDorvStringVector& out);
    static void AppendAppDataLeaf(const CDorvPath& source, CDorvPath& out);
    static bool GetAppDataOwnerName(const CDorvString& path, CDorvString& name);

    // ---- rights ----
    // 0 ordinary user, 1 administrator group member, 2 the built-in administrator (root).
    static bool GetAdminStatus(int& kind);

    // ---- file and folder tests, creation and names ----
    static bool IsFolder(const std::u16string& path);
    static bool IsFolder(const std::u16string& path, bool& accessDenied);
    static bool IsFolderEmpty(const std::u16string& folder);
    static bool IsFolderEmptyExcept(const std::u16string& folder, const CDorvStringVector& names,
                                    bool& found);
    static bool IsLocked(const std::u16string&) { return false; }
    static bool CanOpenFile(const std::u16string& path);
    static bool CanOpenForWrite(const std::u16string& path);
    static bool CanReadFolderTree(const std::u16string& folder);
    static bool CanWriteFolderTree(const std::u16string& folder);
    static bool IsFolderWritable(const std::u16string& folder);
    // Whether something may be written at `path`: no link on the way from its root (nor at the
    // path itself), and nothing there or a regular file or folder. False with `refusal` naming
    // what is refused ("\"<native path>\" is a link", "... is not a regular file or folder").
    static bool IsSafeDestination(const std::u16string& path, std::string& refusal);
    static bool CanModifyPath(const std::u16string& path);
    static bool CreateFolder(const std::u16string& path, bool recursive);
    static bool CreateFolderTree(const std::u16string& path, bool checkAccess);
    static bool RenameFile(const std::u16string& oldPath, const std::u16string& newPath);
    // A new empty file with the prefix in the user's temporary folder (mkstemp): the name is
    // reserved by the file, which the caller may overwrite. Empty when none could be made.
    static CDorvPath MakeTempFilePath(const char16_t* prefix);
    // A new empty folder with the prefix in the user's temporary folder (mkdtemp).
    static CDorvPath MakeTempFolderPath(const char16_t* prefix);
    static bool MakeUniqueFileName(const std::u16string& folder, const std::u16string& baseName,
                                   const std::u16string& extension, unsigned longestCounter,
                                   CDorvString& name);
    static void ListFolder(const std::u16string& folder, CDorvFolderEntryList& entries);
    // Moves every entry of `source` into `destination` (by name, replacing nothing); an entry
    // that cannot be moved (another file system) is copied. False when one could be neither.
    // An empty destination on the same file system trades places with the source (one rename;
    // each path keeps its folder's mode): the source stands empty afterwards.
    static bool MoveFolderContents(const std::u16string& source, const std::u16string& destination);

    // ---- folder copy and delete ----
    static bool CopyFolder(const std::u16string& source, const std::u16string& destinationParent);
    static void CopyFolderTree(const std::u16string& source, const std::u16string& destination,
                               bool contentsOnly);
    static bool CopyFolderReplacing(const std::u16string& source,
                                    const std::u16string& destinationParent);
    static bool CopyFolderContents(const std::u16string& source, const std::u16string& destination);
    static bool DeleteFolderTree(const std::u16string& folder);
    // True only when the folder is gone; a failed delete restores it from a backup and is false.
    static bool DeleteFolderSafely(const std::u16string& folder);

    // ---- file wrappers ----
    static bool FileExists(const std::u16string& path);
    static bool FileExistsEx(const std::u16string& path, bool& accessDenied);
    static bool IsFileInUse(const std::u16string& path);
    static bool PathExists(const std::u16string& path);
    static bool DirectoryExists(const std::u16string& path, bool& accessDenied);
    static bool CreateDirectory(const std::u16string& path);
    static bool RemoveDirectory(const std::u16string& path);
    static bool DeleteFile(const std::u16string& path);
    static bool MoveFile(const std::u16string& existingPath, const std::u16string& newPath);
    static bool CopyFile(const std::u16string& existingPath, const std::u16string& newPath);
    static bool IsReadOnly(const std::u16string& path);
    static bool MakeFileWritable(const std::u16string& path);
    static bool CanWritePath(const std::u16string&) { return true; }
    static bool GetFileModifiedTime(const std::u16string& path, CDorvDateTime& out);
    static bool SetFileModifiedTime(const std::u16string& path, const CDorvDateTime& time);
    // The product version of the file's version resource (Windows program files).
    static bool GetFileProductVersion(const std::u16string& path, CDorvVersionNumber& out);
    static bool EnumerateProcesses(ProcessEnumCallback callback, void* context);

    // ---- elevation, permissions, shared file map ----
    static bool IsVistaOrLater();
    static bool IsRunningElevated();
    // Opens a shared file (or folder tree) to the members of its owning group: read and write
    // for the group (and search on folders); nothing is opened to other users.
    static bool MakeFileWritableForAllUsers(const std::u16string& path);
    static bool MakeFolderWritableForAllUsers(const std::u16string& path);
    static void LoadSharedFileMap();
    static bool LookupSharedFileMap(const std::u16string& name, uint8_t (&creator)[4],
                                    uint8_t (&type)[4]);

    // ---- zip packing and unpacking of folders (DorvOSZip.cpp) ----
    // Writes every entry of the package under the folder, with each file's stored time; entry
    // names that would leave the folder, and links on the way, are refused. True when every
    // entry was written; otherwise `fault`, when given, says why (kind none: not known).
    static bool UnzipToFolder(const std::u16string& packagePath, const std::u16string& folder,
                              pkg::PackageFault* fault = nullptr);
    // A new package (deflated files with their times, and every empty folder) from a folder.
    static bool ZipFolder(const std::u16string& packagePath, const std::u16string& folder);
    static void ListFilesAndEmptyFolders(const std::u16string& folder, CDorvStringVector& files,
                                         CDorvStringVector& emptyFolders);
    // DOS date and time as four hexadecimal digits each, low byte first ("214A" for 0x4A21).
    static bool DosDateTimeToHex(const CDorvDateTime& time, std::string& dateText,
                                 std::string& timeText);
    static bool HexToDosDateTime(const std::string& dateText, const std::string& timeText,
                                 CDorvDateTime& out);

    // ---- supported locales and interface language ----
    static void LoadSupportedLocales(const char* list);
    static bool IsSupportedLocale(const char* code);
    static std::string GetUILanguage();
    static const std::vector<std::string>& SupportedLocales();
};

// The folder of the program file, without a trailing backslash; set by the front end first
// thing at start-up, read by the log writer (switch file) and others.
std::u16string& ApplicationFolder();
