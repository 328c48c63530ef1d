// Shell folders and Windows path texts on Linux.
//
// Model code keeps the Windows path texts it works with ("C:\Program Files\Vendor\tool.exe");
// toNativePath() translates them to Linux paths where a file is actually touched. Per-user
// folders follow the XDG base-directory variables; machine-wide folders and drive letters lie
// under a configurable root.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace platform::shell {

enum class KnownFolder {
    Profile,             // C:\Users\<name>                    -> $HOME
    RoamingAppData,      // ...\AppData\Roaming                 -> $XDG_CONFIG_HOME
    LocalAppData,        // ...\AppData\Local                   -> $XDG_DATA_HOME
    CommonAppData,       // C:\ProgramData                      -> <root>/c/ProgramData
    ProgramFiles,        // C:\Program Files                    -> <root>/c/Program Files
    ProgramFilesX86,     // C:\Program Files (x86)              -> <root>/c/Program Files (x86)
    ProgramFilesCommon,  // C:\Program Files\Common Files       -> under the root
    System,              // C:\Windows\System32                 -> under the root
    SystemX86,           // C:\Windows\SysWOW64                 -> under the root
    Windows,             // C:\Windows                          -> under the root
    Temp,                // ...\AppData\Local\Temp              -> $TMPDIR or /tmp
    Desktop,             // C:\Users\<name>\Desktop             -> $HOME/Desktop
    CommonDesktop,       // C:\Users\Public\Desktop             -> under the root
    Documents,           // C:\Users\<name>\Documents           -> $HOME/Documents
    StartMenu,           // ...\Roaming\Microsoft\Windows\Start Menu -> $XDG_DATA_HOME/applications
    CommonStartMenu,     // C:\ProgramData\Microsoft\Windows\Start Menu -> under the root
    Startup,             // ...\Start Menu\Programs\Startup     -> $XDG_CONFIG_HOME/autostart
    Runtime,             // no Windows form; $XDG_RUNTIME_DIR (per-user, 0700) or <Temp>/<uid>
};

// The Linux folder of `folder`. Does not create it.
std::filesystem::path knownFolder(KnownFolder folder);

// The Windows path text of `folder` as model code sees it (UTF-8, backslashes, no trailing
// backslash). Empty for Runtime, which has no Windows form.
std::string knownFolderText(KnownFolder folder);
std::u16string knownFolderText16(KnownFolder folder);

// Translates a Windows path text to a Linux path:
//   - texts under a known folder's Windows text (compared without ASCII case) land in that
//     folder's Linux folder;
//   - "X:\rest" lands in <root>/x/rest, "\\server\share\rest" in <root>/unc/server/share/rest,
//     "\rest" (current drive) in <root>/c/rest; the "\\?\" long-path prefix is ignored;
//   - relative texts stay relative, with their separators converted.
// Both '\' and '/' separate; "." components and repeated separators are dropped; ".." never
// climbs above the drive or share it starts from, so a path text cannot leave the root. Where
// a component exists on disk with different letter case, the existing name is used, because
// Windows path texts are case-insensitive. Throws std::invalid_argument on an embedded NUL.
// A translation costs in proportion to the path: the known folders are parsed once (again
// only after the root, a replacement or their environment variables change), and how far the
// components below the anchor stand on disk is found with a few look-ups of the whole path
// (then of halves of it), not one per component; a component that does not stand in its
// spelling costs a listing of its folder.
std::filesystem::path toNativePath(std::string_view windowsPathUtf8);
std::filesystem::path toNativePath(std::u16string_view windowsPath);

// One operation over many paths (unpacking a package, copying a tree). While a CaseScope lives
// on a thread, toNativePath on that thread resolves letter case from one listing per folder,
// taken when the folder is first met, instead of looking on disk per component; a name that
// was not found is remembered as written, so texts that differ from it only in case keep
// landing on the same entry. The folders met are kept as a tree below the folder each walk
// starts from: a component costs one look-up among its folder's names, and the tree grows by
// the folders met. Entries that other threads or processes add meanwhile are not seen. Scopes nest; the listings
// are dropped when the outermost one ends.
class CaseScope {
public:
    CaseScope();
    ~CaseScope();
    CaseScope(const CaseScope&) = delete;
    CaseScope& operator=(const CaseScope&) = delete;
};

// The folder that holds the drive letters and the machine-wide folders. Defaults to
// $TALVO_SHELL_ROOT, else $XDG_DATA_HOME/talvo/root.
std::filesystem::path root();
// Sets the root (tests point it at their temporary folder). An empty path restores the default.
void setRoot(const std::filesystem::path& newRoot);

// Replaces the Linux folder of one known folder (tests use it to keep per-user folders inside
// their temporary folder). An empty path restores the default.
void setKnownFolder(KnownFolder folder, const std::filesystem::path& nativeFolder);
// Drops the root and every known-folder replacement.
void resetFolders();

}  // namespace platform::shell
