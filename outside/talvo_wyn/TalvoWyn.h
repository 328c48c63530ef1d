// Stand-in for the usage-programme library: the six entry points the installer binds by name
// after opening the library by its absolute path. Every call is appended as one line to the
// file named by $TALVO_USAGE_RECORD (when set), which tests read:
//   wyn.crash <0|1>, wyn.names <value>, wyn.init <suite>|<product>|<version>|<fourth>|<locale>|
//   <mode>|<folder>|<programme version>, wyn.dialog, wyn.terminate.
// The log handle is 0 until the session starts and 7 while it runs.
#pragma once

#include <cstdint>

extern "C" {
typedef int32_t (*TalvoWynInitializeWProc)(const char* suiteCode, const char* productName,
                                           const char* productVersion, const char* fourth, const char* locale,
                                           int32_t mode, void* parentWindow, const char16_t* libraryFolder,
                                           const char* programmeVersion);
typedef int32_t (*TalvoWynSetProductDisplayNameWProc)(int32_t value, const char16_t* const* names);
typedef void (*TalvoWynTerminateProc)();
typedef int32_t (*TalvoWynGetLogHandleProc)();
typedef int32_t (*TalvoWynDisplayOptInOutDialogProc)(void* parentWindow);
typedef void (*TalvoWynEnableCrashDetectionProc)(bool enable);
}
