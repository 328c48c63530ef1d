#include "kitharbor/PymMain.h"

#include "kitharbor/Application.h"
#include "kitharbor/CommandExecutor.h"
#include "kitharbor/Control/CLIParser.h"
#include "kitharbor/Control/ExtensionCommands.h"
#include "kitharbor/Control/FrontEndGlobals.h"
#include "kitharbor/Control/GetXMLProxy.h"
#include "kitharbor/Control/HandOverOutcome.h"
#include "kitharbor/Control/MessagingCommands.h"
#include "kitharbor/Control/MurmelMgr.h"
#include "kitharbor/Control/PymControllerUI.h"
#include "kitharbor/Control/PymFrontController.h"
#include "kitharbor/Control/TextConversions.h"
#include "kitharbor/DorvKitharbor.h"
#include "kitharbor/ProcessTempFolder.h"
#include "kitharbor/WindowMgr.h"
#include "kitharbor/database/DBWrapper.h"
#include "kitharbor/database/HostTurn.h"
#include "kitharbor/dom/KhbDomInit.h"
#include "kitharbor/extension/DorvResourceText.h"
#include "kitharbor/tambra/CorvaneTalk.h"
#include "kitharbor/zrfc/DorvLog.h"
#include "kitharbor/zrfc/DorvOS.h"
#include "kitharbor/zrfc/ProcessList.h"
#include "outside/tlvokov/Kov.h"
#include "platform/mailslot/Mailslot.h"
#include "platform/sharedmem/SharedMemory.h"
#include "platform/shell/ShellFolders.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <new>
#include <optional>
#include <system_error>
#include <thread>

namespace pw = platform::window;
namespace fs = std::filesystem;

// The companion library pathguard. The program links it as a needed library whatever the
// linker's --as-needed would make of it (kitharbor/CMakeLists.txt), so the system has loaded it,
// and it has set the search order, before this code runs. Weak, so that the test and fuzz
// programs that link this code without pathguard link too (there it is null).
extern "C" int DummyFunc() __attribute__((weak));

int32_t ReportStartupFailure(const std::string& cause) {
    WriteCliLine("Kitharbor could not start: " + cause);
    return kStartupFailureCode;
}

namespace {

// A second start offers its command line to a running installer that is ending this often, once
// every kHandOverRetryDelay, before it gives up (about ten seconds).
constexpr int kHandOverAttempts = 200;
constexpr std::chrono::milliseconds kHandOverRetryDelay{50};

std::u16string g_applicationPath;
CDorvKitharbor* g_manager = nullptr;
// Why the start-up failed, for the line on standard error (set with the failure's FATAL line).
std::string g_startupFailure;
// Set once the program has decided to end.
std::atomic<bool> g_ending{false};
// The frame window could not be made because another start, begun at the same moment, has it.
bool g_frameTaken = false;

// A start-up failure: the FATAL line of the log, and the cause kept for standard error.
void FailStartup(const std::string& logLine, const std::string& cause) {
    DORV_LOG_FATAL(logLine);
    g_startupFailure = cause;
}

// ReportStartupFailure with the cause kept by FailStartup.
int32_t ReportStartupFailure() {
    return ::ReportStartupFailure(g_startupFailure.empty() ? std::string("see its log") : g_startupFailure);
}

std::string systemError(int error) { return std::strerror(error) + std::string(" (") + std::to_string(error) + ")"; }

// Another process of this user that runs this program and is stopped (SIGSTOP, Ctrl-Z): the
// installer that keeps its window but takes no calls; 0 when there is none.
pid_t stoppedInstaller() {
    const std::optional<kitharbor::processes::Process> self = kitharbor::processes::Describe(::getpid());
    if (!self || self->program.empty()) return 0;
    for (const pid_t pid : kitharbor::processes::Ids()) {
        if (pid == ::getpid()) continue;
        const std::optional<kitharbor::processes::Process> other = kitharbor::processes::Describe(pid);
        if (other && other->user == ::getuid() && other->program == self->program &&
            (other->state == 'T' || other->state == 't'))
            return pid;
    }
    return 0;
}

// While a start waits for the running installer to take its command line, says once on standard
// error what it waits for: an installer whose process is stopped (it takes the line once it goes
// on), or, after a while, one that does not answer; either way for how long at most.
class HandOverWaitNotice {
public:
    explicit HandOverWaitNotice(std::chrono::milliseconds bound) : m_bound(bound), m_thread([this] { watch(); }) {}
    ~HandOverWaitNotice() {
        {
            std::lock_guard<std::mutex> guard(m_lock);
            m_done = true;
        }
        m_ended.notify_all();
        m_thread.join();
    }
    HandOverWaitNotice(const HandOverWaitNotice&) = delete;
    HandOverWaitNotice& operator=(const HandOverWaitNotice&) = delete;

private:
    static constexpr std::chrono::milliseconds kLook{500};
    static constexpr std::chrono::seconds kUnanswered{10};
    void watch() {
        const auto start = std::chrono::steady_clock::now();
        std::unique_lock<std::mutex> guard(m_lock);
        while (!m_ended.wait_for(guard, kLook, [this] { return m_done; })) {
            const pid_t stopped = stoppedInstaller();
            if (stopped == 0 && std::chrono::steady_clock::now() - start < kUnanswered) continue;
            const std::string text =
                stopped != 0 ? "The installer that is already running (process " + std::to_string(stopped) +
                                   ") is stopped; this start waits for it to go on and take the command line, at "
                                   "most " + WaitText(m_bound) + ".\n"
                             : "The installer that is already running does not answer; this start waits for it to take "
                               "the command line, at most " + WaitText(m_bound) + ".\n";
            std::fputs(text.c_str(), stderr);
            std::fflush(stderr);
            return;
        }
    }
    const std::chrono::milliseconds m_bound;
    std::mutex m_lock;
    std::condition_variable m_ended;
    bool m_done = false;
    std::thread m_thread;
};

// The stage window as the command executor reaches it.
class StageTarget : public StageWindowTarget {
public:
    bool PostCallContent(PymRequest* request) override {
        return pw::postMessage(Windows().stage, WM_CALL_CONTENT, reinterpret_cast<pw::WPARAM>(request), 0);
    }
};
StageTarget g_stageTarget;

class StartupParts : public PymStartupParts {
public:
    CDorvKitharbor* Manager() override { return g_manager; }
    // The content's side of every question, progress line and report of the core.
    CDorvKitharborUI* CreateUIController() override {
        static CPymControllerUI ui(Manager());
        return &ui;
    }
    // The front controller gives the usage logging its values itself.
    void SetUsageLocale(const std::string&) override {}
    // The executor's start-up failed after the windows were made: the cause on standard error
    // and the program ends with the start-up failure code (the content never hears that the
    // installer is ready, so nothing else would end it).
    void StartupFailed(const std::string& cause) override {
        g_startupFailure = cause;
        g_exitCode = ReportStartupFailure();
        pw::postMessage(Windows().stage, pw::WM_NCDESTROY, 0, 0);
    }
};
StartupParts g_startupParts;

std::u16string widen(const std::string& s) {
    std::u16string out;
    ConvertToWideString(s, out);
    return out;
}

// The Windows path text of a Linux path: under a known folder, or under a drive of the shell
// layer's root; empty when it is under neither.
std::u16string windowsPathOf(const fs::path& native) {
    using platform::shell::KnownFolder;
    const std::string n = native.lexically_normal().string();
    // The program's own path and the current folder are paths with every link resolved: so are
    // the folders they are looked for under.
    auto under = [&](const fs::path& folder, std::string& rest) {
        std::error_code ec;
        const fs::path resolved = folder.empty() ? folder : fs::weakly_canonical(folder, ec);
        const std::string f = (ec ? folder : resolved).lexically_normal().string();
        if (f.empty() || n.compare(0, f.size(), f) != 0 || (n.size() > f.size() && n[f.size()] != '/')) return false;
        rest = n.substr(f.size());
        return true;
    };
    std::string best, bestText;
    size_t bestLength = 0;
    for (KnownFolder k : {KnownFolder::ProgramFiles, KnownFolder::ProgramFilesX86, KnownFolder::CommonAppData,
                          KnownFolder::RoamingAppData, KnownFolder::LocalAppData, KnownFolder::Profile}) {
        std::string rest;
        const fs::path folder = platform::shell::knownFolder(k);
        if (under(folder, rest) && folder.string().size() > bestLength) {
            bestLength = folder.string().size();
            best = rest;
            bestText = platform::shell::knownFolderText(k);
        }
    }
    std::string text;
    if (bestLength > 0) {
        text = bestText + best;
    } else {
        std::string rest;
        if (!under(platform::shell::root(), rest) || rest.size() < 2 || rest[0] != '/') return {};
        const char drive = rest[1];
        if (!std::isalpha(static_cast<unsigned char>(drive)) || (rest.size() > 2 && rest[2] != '/')) return {};
        text = std::string(1, static_cast<char>(std::toupper(drive))) + ":" + rest.substr(2);
    }
    for (char& c : text)
        if (c == '/') c = '\\';
    return widen(text);
}

// Why the running program has no path text (the installer finds its content, its resource
// library and its databases beside it): its shell root is missing, it lies outside that root, or
// the text is too long.
std::string applicationPathProblem() {
    std::error_code ec;
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec)
        return "its own program file cannot be found: " + ec.message();
    const fs::path root = platform::shell::root();
    const char* named = std::getenv("TALVO_SHELL_ROOT");
    const std::string which = named != nullptr && named[0] == '/'
                                  ? " (TALVO_SHELL_ROOT)"
                                  : " (the default, as TALVO_SHELL_ROOT does not name one)";
    if (!fs::is_directory(root, ec))
        return "its shell root \"" + root.string() + "\"" + which + " does not exist";
    const std::u16string text = windowsPathOf(exe);
    if (text.empty())
        return "the program \"" + exe.string() + "\" does not lie under its shell root \"" + root.string() + "\"" +
               which;
    std::string narrow;
    ConvertToNarrowString(text, narrow);
    return "the path of the program, \"" + narrow + "\", is longer than 260 characters";
}

}  // namespace

bool IsEnding() { return g_ending.load(); }
void SetEnding(bool ending) { g_ending = ending; }

PymWindows& Windows() {
    static PymWindows windows;
    return windows;
}

const std::u16string& ApplicationPath() { return g_applicationPath; }

void SetProcessManager(CDorvKitharbor* manager) { g_manager = manager; }

void InitApplicationPaths() {
    std::error_code ec;
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    g_applicationPath = ec ? std::u16string() : windowsPathOf(exe);
    if (g_applicationPath.size() > 260) g_applicationPath.clear();
    const size_t cut = g_applicationPath.rfind(u'\\');
    ApplicationFolder() = cut == std::u16string::npos ? std::u16string() : g_applicationPath.substr(0, cut);
}

std::string HandOverSectionName(int32_t processId) {
    return "talvo-khb-" + std::to_string(::getuid()) + "-" + std::to_string(processId);
}

HandOver HandOverCommandLine(pw::HWND firstFrame, const std::u16string& text, int32_t* installer) {
    const std::string name = HandOverSectionName(static_cast<int32_t>(::getpid()));
    const size_t bytes = text.size() * 2 + 2;
    platform::sharedmem::SharedSection section;
    std::string error;
    if (!platform::sharedmem::SharedSection::create(name, bytes, section, &error)) {
        if (error.find("exist") != std::string::npos)
            FailStartup("The share memory object already exists with name: " + name,
                        "the hand-over section " + name + " exists already");
        else
            FailStartup("Failed to create share memory object", "the hand-over section cannot be made: " + error);
        return HandOver::Failed;
    }
    uint8_t* view = section.data();
    for (size_t i = 0; i < text.size(); ++i) {  // UTF-16LE with its terminating zero
        view[2 * i] = static_cast<uint8_t>(text[i] & 0xFF);
        view[2 * i + 1] = static_cast<uint8_t>(text[i] >> 8);
    }
    view[bytes - 2] = view[bytes - 1] = 0;
    // Returns once the first instance has read the section; it answers its process id when it
    // took the line, 0 when not.
    bool delivered = false;
    int32_t receiver = 0;
    const pw::LRESULT taken = pw::sendMessage(firstFrame, Windows().launchMessage,
                                              static_cast<pw::WPARAM>(::getpid()), 0, &delivered, &receiver);
    section.close();
    if (!delivered || taken <= 0) return HandOver::Refused;
    // An installer of an earlier build answers 1, not its process id: it will not tell the
    // outcome, and no process other than the one that took the line is waited for.
    if (installer) *installer = taken == receiver ? static_cast<int32_t>(taken) : 0;
    return HandOver::Taken;
}

bool ReadHandOverSection(const std::string& name, std::u16string& text) {
    platform::sharedmem::SharedSection section;
    // Opened only when the object is our user's and closed to everyone else.
    if (!platform::sharedmem::SharedSection::open(name, false, 0, section)) {
        DORV_LOG_FATAL("OpenFileMapping failed");
        return false;
    }
    if (!section.valid()) {
        DORV_LOG_FATAL("MapViewOfFile failed");
        return false;
    }
    text.clear();
    const uint8_t* view = section.data();
    for (size_t i = 0; i + 1 < section.size(); i += 2) {
        const char16_t c = static_cast<char16_t>(view[i] | (view[i + 1] << 8));
        if (c == 0) break;
        text += c;
    }
    return true;
}

bool RegisterFrameClass() {
    pw::WindowClass cls;
    cls.name = kFrameClassName;
    cls.procedure = FrameWindowProc;
    cls.icon = 1000;
    cls.cursor = pw::IDC_ARROW;
    cls.background = 6;
    // Only the first instance's frame may exist; a second start finds it from its own process.
    cls.published = true;
    return pw::registerClass(cls);
}

void AllowLaunchMessage(pw::HWND frame) { pw::allowMessage(frame, Windows().launchMessage); }

int32_t InitInstance() {
    PymWindows& w = Windows();
    w.frame = pw::createWindow(pw::WS_EX_WINDOWEDGE, kFrameClassName, kWindowTitle,
                               pw::WS_POPUPWINDOW | pw::WS_CLIPCHILDREN | pw::WS_MINIMIZEBOX, pw::CW_USEDEFAULT,
                               pw::CW_USEDEFAULT, pw::CW_USEDEFAULT, pw::CW_USEDEFAULT, nullptr, nullptr);
    if (!w.frame) {
        const int error = errno;
        if (error == EEXIST) {
            // Another start, begun at the same moment, made its frame window first.
            DORV_LOG_DEBUG("The frame window exists in another process: this start hands its command line over");
            g_frameTaken = true;
            return 0;
        }
        FailStartup("Failed to create main window, error code is " + std::to_string(error),
                    "its main window cannot be made: " + systemError(error));
        return 0;
    }
    AllowLaunchMessage(w.frame);
    CDorvOS::SetFrameWindow(w.frame);
    const KovInitRecord init{3, 0, 0};
    if (const int32_t r = KovInitialize(&init)) {
        FailStartup("Kov Initialization Failed: " + std::to_string(r),
                    "the player cannot be initialised (error " + std::to_string(r) + ")");
        return 0;
    }
    DORV_LOG_DEBUG("Kov environment initializd OK");
    DORV_LOG_DEBUG_W(ApplicationFolder().c_str());
    w.getPropertyMessage = pw::registerWindowMessage("com.talvo.kov.player.get-property");
    w.startResizeMessage = pw::registerWindowMessage("com.talvo.kov.player.request-start-resize");
    KovStageCreateRecord record{1, 0, {0, 0}};
    w.stage = pw::createWindow(0, "com.talvo.kov.stage", u"", pw::WS_CHILD, 0, 0, 0, 0, w.frame, &record);
    if (!w.stage) {
        const int error = errno;
        FailStartup("Failed to create Kov stage window, error code is " + std::to_string(error),
                    "the player's window cannot be made: " + systemError(error));
        return 0;
    }
    DORV_LOG_DEBUG("Create Kov stage window OK");
    pw::WNDPROC previous = pw::setWindowProc(w.stage, StageWindowProc);
    pw::setProp(w.stage, "com.talvo.pym.kitharbor.kvc-player", reinterpret_cast<void*>(previous));
    KovPlayer* player = KovPlayerFromStageHWND(w.stage);
    if (!player) {
        FailStartup("Failure to get player from StageHWND", "the player's window has no player");
        return 0;
    }
    WriteDebuggerOutput("Begin KovPlayerLoadComponent\n");
    if (ApplicationFolder().empty()) {
        FailStartup("The application folder is unknown", applicationPathProblem());
        return 0;
    }
    if (const int32_t r = KovPlayerLoadComponent(player, ApplicationFolder().c_str())) {
        const fs::path content = platform::shell::toNativePath(ApplicationFolder() + u"\\Kitharbor.kvc");
        std::string error = KovPlayerLastError(player);
        if (error == "std::bad_alloc")
            error = "out of memory";
        FailStartup("KovPlayerLoadComponent Failure: " + std::to_string(r),
                    "its interface content \"" + content.string() + "\" cannot be loaded (" +
                        (fs::exists(content) ? "error " + std::to_string(r) + ": " + error
                                             : std::string("the file is missing")) +
                        ")");
        return 0;
    }
    WriteDebuggerOutput("End KovPlayerLoadComponent\n");
    DORV_LOG_INFO("Load kvc file succeed.");
    pw::setWindowPos(w.frame, nullptr, 100, 100, 810, 600, pw::SWP_HIDEWINDOW);
    static WindowMgr windowManager;
    static Application application;
    KhbDomInit(player, &application, &windowManager);
    pw::setClassBackground(kFrameClassName, 4 /* the stock dark-grey brush */);
    WriteDebuggerOutput("After InitInstance\n");
    return 1;
}

std::string JoinArguments(const std::vector<std::string>& args) {
    std::string line;
    for (const std::string& arg : args) {
        if (!line.empty()) line += ' ';
        if (!arg.empty() && arg.find_first_of(" \t\"") == std::string::npos) {
            line += arg;
            continue;
        }
        line += '"';
        size_t backslashes = 0;
        for (char c : arg) {
            if (c == '\\') {
                ++backslashes;
                continue;
            }
            // Backslashes before a quote are doubled, and the quote escaped.
            line.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
            backslashes = 0;
            line += c;
        }
        line.append(backslashes * 2, '\\');  // before the closing quote
        line += '"';
    }
    return line;
}

void HandleShiftAtStart() {
    if (pw::getAsyncKeyState(pw::VK_SHIFT) & 0x8000) {
        if (pw::setProcessDpiAware()) pw::beep(440, 100);
    }
}

// Offers this start's command line to an installer that runs already, as a second start does:
// nothing when none runs; else the code this start ends with. A line taken is waited for until
// it has been carried out, and this start ends with its console lines and its exit code (7 when
// the running installer cannot tell them); a hand-over that fails ends the start as a failed one.
std::optional<int32_t> OfferToRunningInstaller(const std::u16string& commandLine, std::chrono::milliseconds wait) {
    // A running installer keeps its window while it takes no calls (its process stopped): the
    // line waits for it to take it, at most `wait` in all.
    const auto deadline = std::chrono::steady_clock::now() + wait;
    const pw::RemoteWait bounded(deadline);
    std::optional<HandOverWaitNotice> notice;
    // A running installer that is ending refuses the line; it is then offered again until that
    // installer is gone and this start runs on its own.
    for (int attempt = 0;; ++attempt) {
        pw::HWND first = pw::findWindow(kFrameClassName);
        if (first == nullptr) return std::nullopt;
        if (!notice) notice.emplace(wait);
        pw::setForegroundWindow(first);
        std::error_code ec;
        const fs::path cwd = fs::current_path(ec);
        if (ec) {
            FailStartup("Get current directory failed, errno is " + std::to_string(ec.value()),
                        "the current folder cannot be read: " + systemError(ec.value()));
            return ReportStartupFailure();
        }
        std::u16string dir = windowsPathOf(cwd);
        if (dir.empty()) dir = widen(cwd.string());
        if (dir.size() >= 260) dir.clear();
        const std::u16string text = commandLine + u" -CurrDir=\"" + dir + u"\"";
        // Made before the hand-over: the installer may carry the line out at once.
        HandOverOutcomeBox outcomeBox;
        outcomeBox.Open();
        int32_t installer = 0;
        const HandOver result = HandOverCommandLine(first, text, &installer);
        if (result == HandOver::Taken) {
            notice.reset();  // taken: what follows is the line's outcome
            std::fputc(8, stderr);
            const std::optional<HandOverOutcome> outcome = outcomeBox.Wait(installer, kHandOverOutcomeWait);
            if (outcome) std::fwrite(outcome->text.data(), 1, outcome->text.size(), stderr);
            std::fflush(stderr);
            return outcome ? outcome->exitCode : kHandedOverCode;
        }
        if (result == HandOver::Failed) return ReportStartupFailure();
        if (std::chrono::steady_clock::now() >= deadline) {
            FailStartup("The running installer did not take the command line in time",
                        "the installer that is already running has not taken the command line within " +
                            WaitText(wait));
            return ReportStartupFailure();
        }
        if (attempt == kHandOverAttempts) {
            g_startupFailure = "the installer that is already running does not take the command line";
            return ReportStartupFailure();
        }
        std::this_thread::sleep_for(kHandOverRetryDelay);
    }
}

void ResolveShellRoot() {
    std::error_code ec;
    const fs::path resolved = fs::canonical(platform::shell::root(), ec);
    if (!ec) platform::shell::setRoot(resolved);
}

std::string UserFolderProblem() {
    using platform::shell::KnownFolder;
    for (KnownFolder k : {KnownFolder::RoamingAppData, KnownFolder::LocalAppData}) {
        const fs::path folder = platform::shell::knownFolder(k);
        if (const std::string problem = platform::mailslot::wayProblem(folder); !problem.empty())
            return "its user folder \"" + folder.string() + "\" lies where another user can change it: " + problem;
    }
    return {};
}

std::string OpenFilesProblem() {
    rlimit limit {};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= kMinOpenFiles) return {};
    if (limit.rlim_max >= kMinOpenFiles) {
        limit.rlim_cur = kMinOpenFiles;
        if (::setrlimit(RLIMIT_NOFILE, &limit) == 0) return {};
    }
    return "it may have only " + std::to_string(limit.rlim_max) + " files open at once (ulimit -n " +
           std::to_string(limit.rlim_max) + "), and it needs " + std::to_string(kMinOpenFiles);
}

void MakeUserFolders() {
    using platform::shell::KnownFolder;
    for (KnownFolder k : {KnownFolder::RoamingAppData, KnownFolder::LocalAppData}) {
        const fs::path base = platform::shell::knownFolder(k);
        if (base.empty() || !base.is_absolute()) continue;
        fs::path at = base.root_path();
        for (const fs::path& part : base.relative_path()) {
            at /= part;
            ::mkdir(at.c_str(), 0755);  // the umask may take bits away, never add group write
        }
        for (const char* own : {"Talvo", "Kitharbor Nv6"}) {
            at /= own;
            struct stat st {};
            if (::mkdir(at.c_str(), 0755) != 0 && ::lstat(at.c_str(), &st) == 0 && S_ISDIR(st.st_mode) &&
                st.st_uid == ::getuid() && (st.st_mode & 022) != 0)
                ::chmod(at.c_str(), st.st_mode & 07755);
        }
    }
}

int32_t WinMain(const std::u16string& commandLine) {
    WriteDebuggerOutput("Kitharbor is starting up...\n");
    ResolveShellRoot();
    InitApplicationPaths();
    if (DummyFunc) DummyFunc();
    HandleShiftAtStart();
    PymWindows& w = Windows();
    w.launchMessage = pw::registerWindowMessage("_dorv_package_manager_launch_");
    if (const std::string problem = OpenFilesProblem(); !problem.empty()) {
        FailStartup("Too few files can be open at once: " + problem, problem);
        return ReportStartupFailure();
    }
    if (const std::optional<int32_t> code = OfferToRunningInstaller(commandLine, kHandOverOutcomeWait)) return *code;
    // Nothing is made in the user's folders (databases, journals, settings) when another user
    // could change where they lead.
    if (const std::string problem = UserFolderProblem(); !problem.empty()) {
        FailStartup("The user's folders are not the user's alone: " + problem, problem);
        return ReportStartupFailure();
    }
    MakeUserFolders();
    // This run's temporary files (unpacked packages among them) go to a folder of its own in the
    // temporary folder the environment names, removed at the end; those of runs that were killed
    // are removed now.
    static ProcessTempFolder temporary;
    temporary.Create(platform::shell::knownFolder(platform::shell::KnownFolder::Temp));
    if (!commandLine.empty()) CStartupCLIParser::GetInstance()->Set(commandLine, false);
    PymFrontController::SetStartupParts(&g_startupParts);
    // The one XML proxy, for the whole run: the core's readers ask the content through it.
    static CGetXMLProxy_Impl xmlProxy;
    CDorvGetXMLProxy::SetInstance(&xmlProxy);
    // The one block-list query: the products ask the content through it while they load.
    static CGetBlockExtensionsCommand blockListQuery;
    CGetBlockExtensions_Impl::SetInstance(&blockListQuery);
    bool started = false;
    std::optional<int32_t> loopEndCode;  // the code settled as the main loop failed
    try {
        int32_t ready = 0;
        std::optional<int32_t> handedOver;
        if (!RegisterFrameClass()) {
            FailStartup("The frame window class cannot be registered", "its window class cannot be registered");
        } else {
            ready = InitInstance();
            // A start that lost the race for the frame window to one begun at the same moment
            // hands its command line over like any second start (or, when the winner is gone
            // already, tries again to run on its own).
            for (int attempt = 0; !ready && g_frameTaken && !handedOver && attempt < kHandOverAttempts; ++attempt) {
                g_frameTaken = false;
                handedOver = OfferToRunningInstaller(commandLine, kHandOverOutcomeWait);
                if (!handedOver) ready = InitInstance();
            }
            if (g_frameTaken)
                g_startupFailure = "the installer that is already running does not take the command line";
        }
        if (handedOver) {
            g_exitCode = *handedOver;
        } else if (!ready) {
            // Building the command table may have started the messaging: it is stopped below.
            g_exitCode = ReportStartupFailure();
        } else {
            if (!Tambra::CorvaneTalk::startLibrary("khb-6.0", false))
                DORV_LOG_ERROR("CT initilization for khb-6.0 failed");
            started = true;
            pw::Message m;
            while (pw::getMessage(m)) {
                pw::translateMessage(m);
                pw::dispatchMessage(m);
            }
        }
    } catch (...) {
        DORV_LOG_FATAL("Exception caugh by KVC Window");
        if (!started) {
            // Memory that ran out (an allocation, or a thread's stack) is the cause said.
            g_startupFailure = "an error occurred while its windows and player were made";
            try {
                throw;
            } catch (const std::bad_alloc&) {
                g_startupFailure = "it has run out of memory while its windows and player were made";
            } catch (const std::system_error& error) {
                if (error.code().value() == EAGAIN || error.code().value() == ENOMEM)
                    g_startupFailure = "it has run out of memory while its windows and player were made (" +
                                       error.code().message() + ")";
            } catch (...) {
            }
            g_exitCode = ReportStartupFailure();
        } else {
            // A call that threw out of the main loop ends the run: the command line it was
            // carrying out fails, naming why, instead of ending as if it had been carried out
            // (unless its change was carried out already, and only the report of it failed); a
            // start whose command line was never handed over fails as a start.
            try {
                std::string cause = "an error occurred while it carried out the command line";
                bool outOfMemory = false;
                try {
                    throw;
                } catch (const std::bad_alloc&) {
                    outOfMemory = true;
                    cause = "the installer has run out of memory";
                } catch (...) {
                }
                if (CLIParser::IsLineInProgress() && LineChangeCarriedOut()) {
                    // The change is whole: only the content's report of it failed.
                    const bool ownLine = CLIParser::LineCaller() == 0;
                    EndCommandLine(0);
                    if (ownLine) loopEndCode = SettleExitCode(0);
                } else if (CLIParser::IsLineInProgress()) {
                    std::string line;
                    ConvertToNarrowString(FormatResourceText(4360, {widen(cause)}), line);
                    WriteCliLine(line);
                    const bool ownLine = CLIParser::LineCaller() == 0;
                    EndCommandLine(1);
                    if (ownLine) loopEndCode = SettleExitCode(1);
                } else if (CLIParser::LineSerial() == 0) {
                    // Before its command line was handed over: the start failed.
                    g_startupFailure = outOfMemory ? "it has run out of memory"
                                                   : "an error occurred before it carried out its command line";
                    loopEndCode = ReportStartupFailure();
                }
            } catch (...) {
                // Nothing more can be said; the line fails all the same.
                loopEndCode = SettleExitCode(1);
            }
        }
    }
    // Lines that other starts handed over and that were never carried out, because the program
    // could not go on: those starts learn why.
    if (!g_startupFailure.empty()) {
        for (const int32_t caller : CRuntimeCLIParser::GetInstance()->TakeWaitingCallers())
            SendHandOverOutcome(caller, HandOverOutcome{kStartupFailureCode,
                                                        "Kitharbor could not start: " + g_startupFailure + "\n"});
    }
    // A run whose main loop failed under a command still being carried out ends as one cut off
    // before anything the command uses is taken down; the command's journal lets the next run
    // finish or undo what it did (as in main). The code settled as the main loop failed stands:
    // the command may set the global one meanwhile.
    const int32_t endCode = loopEndCode ? *loopEndCode : g_exitCode.load();
    if (loopEndCode && CCommandExec_Impl::CommandUnderWay()) {
        std::fflush(nullptr);
        std::_Exit(endCode);
    }
    // The windows go with the program, and with the frame window the socket through which other
    // starts found it.
    // The run's outcome is settled: a step below that runs out of memory is left undone (what it
    // would give back goes with the process), and the run ends with its code.
    const auto step = [](auto&& run) {
        try {
            run();
        } catch (const std::bad_alloc&) {
        }
    };
    step([&] {
        if (pw::isWindow(w.frame)) pw::destroyWindow(w.frame);
    });
    // The messaging thread is stopped and joined before the process ends: left running, it
    // could still be opening its mailslot while the exit handlers free the libraries it uses.
    CPumpCorvaneTalkMessageCommand::StopMessaging();
    step([] { MurmelMgr::GetInstance().ShutDown(); });
    step([] { KovTerminate(); });
    return endCode;
}

bool EndCommandLine(int32_t code) {
    if (const int32_t caller = CLIParser::LineCaller()) {
        const int32_t lineCode = SettleExitCode(code);
        SendHandOverOutcome(caller, HandOverOutcome{lineCode, TakeCliLines()});
    }
    return CRuntimeCLIParser::GetInstance()->FinishLine();
}

// ---- the Application object ----

void Application::Ready() {
    WriteDebuggerOutput("Fyr is ready for the invocation from C++ side.\n");
    DORV_LOG_DEBUG("Fyr is ready for the invocation from C++ side");
    CCommandExec_Impl::StartProcessExecutor(&g_stageTarget);
}

void Application::Exit(int32_t code) {
    // The program's own command line settles its exit code when it ends; lines handed over by
    // later starts then run before the program ends: each start learns its own line's code, and
    // none of them replaces the program's.
    static bool settled = false;
    static int32_t ownCode = 0;
    if (!settled && CLIParser::LineCaller() == 0) {
        ownCode = SettleExitCode(code);
        settled = true;
    }
    if (EndCommandLine(code)) return;
    SetEnding(true);
    g_exitCode = ownCode;
    if (DBWrapper* db = DBWrapper::GetInstance()) db->CompactIfNeeded();
    DBWrapper::DestroyInstance();
    pw::postMessage(Windows().stage, pw::WM_NCDESTROY, 0, 0);
}
