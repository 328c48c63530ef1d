/*
 * Opens the usage library at run time and starts recording through it, or holds the start back
 * until the opt-in dialog is asked for. Initialize settles folder, version and mode in one
 * process-wide state, then either calls startRecording or stores copies of the texts.
 * ShowOptInDialog replays such a stored start before it shows the dialog. Terminate ends
 * recording, drops a stored start and closes the library. The bound entry points double as the
 * sign that the library is usable, so they are set and cleared together.
 */
#include "kitharbor/Control/WynLibrary.h"

#include "kitharbor/zrfc/Unicode.h"
#include "outside/talvo_wyn/TalvoWyn.h"
#include "platform/loader/Library.h"
#include "platform/registry/Registry.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <optional>

namespace {

// Owns copies of the texts, because the caller's pointers need not live until the dialog is shown.
// An optional without a value keeps a null argument apart from an empty text.
struct DeferredStart {
    std::optional<std::string> texts[5];
    int32_t mode = 0;
};

struct State {
    std::u16string libraryFolder;
    std::string programmeVersion;
    int32_t mode = 0;
    void* library = nullptr;
    TalvoWynInitializeWProc initialize = nullptr;
    TalvoWynSetProductDisplayNameWProc setDisplayName = nullptr;
    TalvoWynTerminateProc terminate = nullptr;
    TalvoWynGetLogHandleProc getLogHandle = nullptr;
    TalvoWynDisplayOptInOutDialogProc showDialog = nullptr;
    TalvoWynEnableCrashDetectionProc enableCrashDetection = nullptr;
    std::unique_ptr<DeferredStart> deferred;
};

// Never destroyed: MurmelMgr's destructor terminates the library at process exit, after the
// function-local statics made later than it are gone.
State& state() {
    static State* s = new State;
    return *s;
}

// A 4-byte registry value, or nothing when the key or the value is missing or not 4 bytes.
std::optional<uint32_t> readDword(platform::registry::Hive hive, const std::string& key, const char* name) {
    const auto opened = platform::registry::Key::open(hive, key);
    if (!opened)
        return std::nullopt;
    const auto value = opened->query(name);
    if (!value || value->data.size() != 4)
        return std::nullopt;
    // The lowest byte is stored first, so the loop runs from the last byte down: the bytes 02 01
    // 00 00 give 0x0102, which is 258.
    uint32_t number = 0;
    for (int i = 3; i >= 0; --i)
        number = (number << 8) | static_cast<unsigned char>(value->data[size_t(i)]);
    return number;
}

// The machine policy forbids the programme only with "enabled" = 0.
bool policyAllows() {
    const auto enabled =
        readDword(platform::registry::Hive::LocalMachine, "SOFTWARE\\Policies\\Talvo\\TWYN", "enabled");
    return !enabled || *enabled != 0;
}

// A missing value gives -1, which differs from both 0 and 1, so IsOptedIn can tell "never chosen"
// from "refused". The key contains the programme version, which Initialize must have set before.
int32_t optInValue() {
    const auto value = readDword(platform::registry::Hive::CurrentUser,
                                 "Software\\Talvo\\CommonFiles\\Usage\\" + state().programmeVersion, "OptIn");
    return value ? static_cast<int32_t>(*value) : -1;
}

std::string narrowPath(const std::u16string& path) { return talvo::utf16_to_utf8(path); }

void forgetEntryPoints(State& s) {
    s.initialize = nullptr;
    s.setDisplayName = nullptr;
    s.terminate = nullptr;
    s.getLogHandle = nullptr;
    s.showDialog = nullptr;
    s.enableCrashDetection = nullptr;
}

// Binds all six entry points or none: callers test a single pointer, such as `initialize` or
// `showDialog`, and take the others as present.
bool openAndBind(const std::u16string& folder) {
    State& s = state();
    void* library = platform::loader::loadLibrary(narrowPath(folder + u"/" + WynLibrary::kLibraryName));
    if (!library)
        return false;
    s.library = library;
    s.initialize = reinterpret_cast<TalvoWynInitializeWProc>(::dlsym(library, "TalvoWynInitializeW"));
    s.setDisplayName =
        reinterpret_cast<TalvoWynSetProductDisplayNameWProc>(::dlsym(library, "TalvoWynSetProductDisplayNameW"));
    s.terminate = reinterpret_cast<TalvoWynTerminateProc>(::dlsym(library, "TalvoWynTerminate"));
    s.getLogHandle = reinterpret_cast<TalvoWynGetLogHandleProc>(::dlsym(library, "TalvoWynGetLogHandle"));
    s.showDialog =
        reinterpret_cast<TalvoWynDisplayOptInOutDialogProc>(::dlsym(library, "TalvoWynDisplayOptInOutDialog"));
    s.enableCrashDetection =
        reinterpret_cast<TalvoWynEnableCrashDetectionProc>(::dlsym(library, "TalvoWynEnableCrashDetection"));
    if (s.initialize && s.setDisplayName && s.terminate && s.getLogHandle && s.showDialog && s.enableCrashDetection)
        return true;
    // A library without one of the entry points is not used (it stays open).
    forgetEntryPoints(s);
    return false;
}

// Tries the folder settled by Initialize first, then the executable's own. The second try also
// covers a library that opened but lacked an entry point.
bool loadLibrary() {
    if (openAndBind(state().libraryFolder))
        return true;
    std::u16string folder;
    if (!WynLibrary::GetExecutableFolder(folder))
        return false;
    WynLibrary::StripFileName(folder);
    return openAndBind(folder);
}

// Gives back the null pointer that the caller of Initialize passed. The result points into the
// stored text and is valid only as long as that text.
const char* orNull(const std::optional<std::string>& text) { return text ? text->c_str() : nullptr; }

// Opens the library, passes the display names, switches crash detection off and starts recording.
int32_t startRecording(const char* const texts[5], int32_t mode, void* parentWindow) {
    State& s = state();
    // A library already bound is used again, so a second start does not open it anew.
    if (!s.initialize && !loadLibrary())
        return -1;
    // Both settings are made before `initialize`, so they are in place when recording begins.
    s.setDisplayName(5, nullptr);
    s.enableCrashDetection(false);
    s.initialize(texts[0], texts[1], texts[2], texts[3], texts[4], mode, parentWindow, s.libraryFolder.c_str(),
                 s.programmeVersion.c_str());
    return 0;
}

}  // namespace

bool WynLibrary::GetExecutableFolder(std::u16string& folder) {
    char buffer[4096];
    const ssize_t length = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (length <= 0)
        return false;
    std::u16string path;
    // readlink writes no terminating zero; building a string from the returned length supplies it
    // for the conversion.
    if (!Utf8ToWide(std::string(buffer, size_t(length)).c_str(), path))
        return false;
    const size_t slash = path.rfind(u'/');
    if (slash == std::u16string::npos)
        return false;
    // The slash is kept: "/opt/kit/setup" gives "/opt/kit/".
    folder = path.substr(0, slash + 1);
    return true;
}

void WynLibrary::StripFileName(std::u16string& path) {
    const size_t slash = path.rfind(u'/');
    if (slash != std::u16string::npos)
        path.resize(slash + 1);
}

bool WynLibrary::Utf8ToWide(const char* text, std::u16string& out) {
    if (!text)
        return false;
    try {
        // `out` is assigned only after the whole text is converted, which keeps it unchanged on
        // failure. Every exception ends as false, lack of memory included.
        out = talvo::utf8_to_utf16(text);
        return true;
    } catch (...) {
        return false;
    }
}

int32_t WynLibrary::Initialize(const char* suiteCode, const char* productName, const char* productVersion,
                               const char* fourth, const char* locale, int32_t mode, void* parentWindow,
                               const char* libraryFolder, const char* programmeVersion) {
    // All checks that can fail with -2 to -5 come before the state is written, so a refused call
    // leaves the values of an earlier one in place.
    if (!suiteCode)
        return -4;
    if (!productName)
        return -5;
    State& s = state();
    std::u16string folder;
    if (libraryFolder) {
        if (!Utf8ToWide(libraryFolder, folder))
            return -3;
    } else if (!GetExecutableFolder(folder)) {
        return -2;
    }
    // A given folder needs its trailing separator: "/opt/kit/" stays as it is, while "/opt/kit"
    // becomes "/opt/".
    StripFileName(folder);
    s.libraryFolder = folder;
    s.programmeVersion = programmeVersion ? programmeVersion : suiteCode;
    // The replaced version counts for both the opt-in key and the value handed to the library.
    if (s.programmeVersion == "Nv5.1")
        s.programmeVersion = "Nv5.5";

    // Must be stored before the next line, since IsOptedIn reads the mode and the version from the
    // state. Only mode 1 asks for the opt-in here; with any other mode the policy alone decides.
    s.mode = mode;
    const bool mayStart = policyAllows() && (mode != 1 || IsOptedIn());
    const char* texts[5] = {suiteCode, productName, productVersion, fourth, locale};
    if (mayStart)
        return startRecording(texts, mode, parentWindow);
    // The parent window is not kept; ShowOptInDialog supplies its own. A later deferral replaces
    // an earlier one.
    auto deferred = std::make_unique<DeferredStart>();
    for (int i = 0; i < 5; ++i)
        if (texts[i])
            deferred->texts[i] = std::string(texts[i]);
    deferred->mode = mode;
    s.deferred = std::move(deferred);
    return 0;
}

// With no stored value (-1), mode 0 gives true and mode 1 gives false. A stored 0 gives false and
// a stored 1 gives true in every mode.
bool WynLibrary::IsOptedIn() {
    const int32_t value = optInValue();
    return (state().mode == 0 && value != 0) || value == 1;
}

int32_t WynLibrary::ShowOptInDialog(void* parentWindow) {
    State& s = state();
    // An unbound dialog together with stored values means that the start was deferred. With
    // neither, nothing is shown and the result is still 0.
    if (!s.showDialog && s.deferred) {
        const char* texts[5];
        for (int i = 0; i < 5; ++i)
            texts[i] = orNull(s.deferred->texts[i]);
        if (startRecording(texts, s.deferred->mode, parentWindow) != 0)
            return -1;
        // Dropped only after a successful start: `texts` points into these strings until then, and
        // after a failure the next call can try again.
        s.deferred.reset();
    }
    if (s.showDialog)
        s.showDialog(parentWindow);
    return 0;
}

int32_t WynLibrary::GetLogHandle() { return state().getLogHandle ? state().getLogHandle() : 0; }

// The library's own termination has to run while its code is still loaded, so it comes before
// dlclose. The pointers are cleared afterwards because they would lead into unloaded code. A
// second call finds nothing left to do; folder, version and mode stay, so IsOptedIn still answers.
void WynLibrary::Terminate() {
    State& s = state();
    if (s.terminate)
        s.terminate();
    s.deferred.reset();
    if (s.library)
        ::dlclose(s.library);
    s.library = nullptr;
    forgetEntryPoints(s);
}
