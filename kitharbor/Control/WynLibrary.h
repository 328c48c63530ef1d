// The binding of the usage-programme library "libTalvoWyn.so": it finds and opens the library
// by its absolute path, binds its six entry points, decides from the machine policy and the
// user's opt-in whether recording may start now, keeps the start values for the opt-in dialog
// when it may not, and offers the log handle and the termination. Process-wide state without a
// lock: its one caller, MurmelMgr, never calls it from two threads at once.
//
// Folders here are native paths (the executable's folder, or the one given); the library is
// looked for there, then beside the executable.
#pragma once

#include <cstdint>
#include <string>

class WynLibrary {
public:
    // Starts recording, or keeps the values for later. 0 on success or deferral; -4 no suite
    // code, -5 no product name, -3 the folder is not UTF-8, -2 the executable's folder is
    // unknown, -1 the library cannot be opened or lacks an entry point.
    static int32_t Initialize(const char* suiteCode, const char* productName, const char* productVersion,
                              const char* fourth, const char* locale, int32_t mode, void* parentWindow,
                              const char* libraryFolder, const char* programmeVersion);
    // Mode 0: any opt-in value but 0 (a missing one too); other modes: exactly 1.
    static bool IsOptedIn();
    // Starts deferred recording first, then shows the dialog; -1 when the library cannot be opened.
    static int32_t ShowOptInDialog(void* parentWindow);
    // 0 without a bound library.
    static int32_t GetLogHandle();
    static void Terminate();

    // The executable's folder with its trailing separator; false when it cannot be read.
    static bool GetExecutableFolder(std::u16string& folder);
    // Keeps the path up to and including its last separator; unchanged without one.
    static void StripFileName(std::u16string& path);
    // False, with `out` unchanged, when `text` is not UTF-8.
    static bool Utf8ToWide(const char* text, std::u16string& out);

    // The file name of the library.
    static constexpr const char16_t* kLibraryName = u"libTalvoWyn.so";
};
