// The message-queue layer: window classes, windows with procedures and properties, registered
// messages, posted and sent messages, thread messages and message loops, in one process and
// without a display. Window state (position, size, visibility, minimised and maximised, the
// foreground and focus windows, the cursor, the key state) is kept here so that code written
// against window messages runs and can be tested headless.
//
// Threads: every thread that calls a message function gets a queue. A window belongs to the
// thread that created it; posted messages go to that thread's queue, and messages sent from
// another thread wait there until that thread takes messages (getMessage, peekMessage).
//
// Across processes: a top-level window of a class registered with `published` set can be found
// by its class name from other processes of the same user, which may send it registered
// messages the window allowed (allowMessage). Each published window listens on an AF_UNIX stream
// socket in the mailslot layer's per-user 0700 folder; a connecting process whose peer
// credentials name another user is refused.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace platform::window {

struct WindowRecord;
using HWND = WindowRecord*;
using UINT = uint32_t;
using WPARAM = uintptr_t;
using LPARAM = intptr_t;
using LRESULT = intptr_t;
using WNDPROC = LRESULT (*)(HWND, UINT, WPARAM, LPARAM);
using ThreadId = uint32_t;

// Message numbers (the values programs written for window messages expect).
enum : UINT {
    WM_NULL = 0x0000,
    WM_CREATE = 0x0001,
    WM_DESTROY = 0x0002,
    WM_SIZE = 0x0005,
    WM_SETFOCUS = 0x0007,
    WM_KILLFOCUS = 0x0008,
    WM_PAINT = 0x000F,
    WM_CLOSE = 0x0010,
    WM_QUIT = 0x0012,
    WM_GETMINMAXINFO = 0x0024,
    WM_NCCREATE = 0x0081,
    WM_NCDESTROY = 0x0082,
    WM_NCPAINT = 0x0085,
    WM_KEYDOWN = 0x0100,
    WM_CHAR = 0x0102,
    WM_SYSKEYDOWN = 0x0104,
    WM_SYSCHAR = 0x0106,
    WM_COMMAND = 0x0111,
    WM_MOUSEMOVE = 0x0200,
    WM_LBUTTONDOWN = 0x0201,
    WM_LBUTTONUP = 0x0202,
    WM_RBUTTONDOWN = 0x0204,
    WM_USER = 0x0400,
};
// Registered messages are numbered from here.
constexpr UINT kFirstRegisteredMessage = 0xC000;

// Mouse-message key flags, virtual keys, cursors.
enum : WPARAM { MK_LBUTTON = 0x0001, MK_RBUTTON = 0x0002, MK_SHIFT = 0x0004, MK_CONTROL = 0x0008 };
enum : int { VK_SHIFT = 0x10, VK_CONTROL = 0x11, VK_MENU = 0x12 };
enum : int { IDC_ARROW = 32512, IDC_SIZENWSE = 32642 };

// Window styles (recorded; the layer draws nothing). WS_DISABLED follows enableWindow.
enum : uint32_t {
    WS_CHILD = 0x40000000,
    WS_VISIBLE = 0x10000000,
    WS_DISABLED = 0x08000000,
    WS_SYSMENU = 0x00080000,
    WS_POPUPWINDOW = 0x80880000,
    WS_CLIPCHILDREN = 0x02000000,
    WS_MINIMIZEBOX = 0x00020000,
    WS_EX_WINDOWEDGE = 0x00000100,
};
constexpr int CW_USEDEFAULT = static_cast<int>(0x80000000);

// ShowWindow commands.
enum : int {
    SW_HIDE = 0,
    SW_SHOWNORMAL = 1,
    SW_SHOWMINIMIZED = 2,
    SW_SHOWMAXIMIZED = 3,
    SW_SHOW = 5,
    SW_MINIMIZE = 6,
    SW_RESTORE = 9,
};

// SetWindowPos flags.
enum : UINT {
    SWP_NOSIZE = 0x0001,
    SWP_NOMOVE = 0x0002,
    SWP_NOZORDER = 0x0004,
    SWP_NOACTIVATE = 0x0010,
    SWP_SHOWWINDOW = 0x0040,
    SWP_HIDEWINDOW = 0x0080,
};

struct RECT {
    int32_t left = 0, top = 0, right = 0, bottom = 0;
    bool operator==(const RECT&) const = default;
};
struct POINT {
    int32_t x = 0, y = 0;
};
struct MINMAXINFO {
    POINT reserved, maxSize, maxPosition, minTrackSize, maxTrackSize;
};
struct MonitorInfo {
    RECT monitor;  // the screen
    RECT work;     // the screen without the task bar
};
struct WindowPlacement {
    int showCommand = SW_SHOWNORMAL;
    RECT normalPosition;  // the rectangle of the window when neither minimised nor maximised
};
// What WM_CREATE's lParam points to.
struct CREATESTRUCT {
    void* createParams = nullptr;
    HWND parent = nullptr;
    int32_t x = 0, y = 0, width = 0, height = 0;
    uint32_t style = 0, exStyle = 0;
};
struct Message {
    HWND hwnd = nullptr;
    UINT message = 0;
    WPARAM wParam = 0;
    LPARAM lParam = 0;
};

struct WindowClass {
    std::string name;
    WNDPROC procedure = nullptr;
    uint32_t style = 0;
    int icon = 0;
    int cursor = IDC_ARROW;
    intptr_t background = 0;
    // Top-level windows of the class can be found and messaged from other processes of the
    // same user (see the file comment).
    bool published = false;
};

// ---- classes ----
// False when the name is taken or the class has no procedure.
bool registerClass(const WindowClass& windowClass);
bool unregisterClass(const std::string& name);
bool setClassBackground(const std::string& name, intptr_t background);
intptr_t classBackground(const std::string& name);

// ---- windows ----
// Creates a window on the calling thread; sends WM_NCCREATE and WM_CREATE (lParam points to a
// CREATESTRUCT). With WS_CHILD the window is a child of `parent`; without it, a `parent` given
// becomes the owner of the new top-level window (the owner's top-level ancestor, as getOwner
// answers it). Null when the class is unknown, the parent is no window of this process, or
// the procedure answers WM_NCCREATE with 0 or WM_CREATE with -1. Sizes of CW_USEDEFAULT become
// 800 x 600 at (0, 0). A published class's window must be top-level without an owner and the
// first of its class among the user's processes, else creation fails; when another live
// process of the user has the class's window, errno is EEXIST.
HWND createWindow(uint32_t exStyle, const std::string& className, const std::u16string& title,
                  uint32_t style, int32_t x, int32_t y, int32_t width, int32_t height, HWND parent,
                  void* createParams);
// Destroys the window and its children (children first): WM_DESTROY, then WM_NCDESTROY.
bool destroyWindow(HWND hwnd);
bool isWindow(HWND hwnd);
HWND getParent(HWND hwnd);
// The owner of a top-level window (null when it has none or the owner is gone).
HWND getOwner(HWND hwnd);
// The window's style bits, WS_DISABLED included while it is disabled; 0 for no window.
uint32_t getWindowStyle(HWND hwnd);
// Enables or disables the window (input is not simulated; the state is recorded). Answers
// whether it was disabled before.
bool enableWindow(HWND hwnd, bool enable);
bool isWindowEnabled(HWND hwnd);
std::string getClassName(HWND hwnd);
std::u16string getWindowText(HWND hwnd);
// A top-level window of the class: this process's first, else a published window of another
// process of the user (a handle that only carries messages across; state calls on it fail).
HWND findWindow(const std::string& className);
bool isRemoteWindow(HWND hwnd);
// One top-level window of a thread, as threadWindows reports it.
struct ThreadWindow {
    HWND hwnd = nullptr;
    HWND owner = nullptr;  // null when it has none
    uint32_t style = 0;    // as getWindowStyle answers it
    bool hasChild = false;
};
// The top-level windows (owned ones included) of the thread that created `window`, in the order
// they were made. For a window of another process (findWindow) that process answers, and the
// handles reported carry setForegroundWindow and activateWindow across like the one found.
std::vector<ThreadWindow> threadWindows(HWND window);
// Calls `callback` for every child (depth first) until it answers false.
bool enumChildWindows(HWND parent, const std::function<bool(HWND, LPARAM)>& callback, LPARAM lParam);

// ---- procedures and properties ----
WNDPROC getWindowProc(HWND hwnd);
// Replaces the window's procedure; answers the previous one (null on failure).
WNDPROC setWindowProc(HWND hwnd, WNDPROC procedure);
LRESULT callWindowProc(WNDPROC procedure, HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
// The default handling: WM_CLOSE destroys the window, WM_NCCREATE answers 1, the rest 0.
LRESULT defWindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
bool setProp(HWND hwnd, const std::string& name, void* value);
void* getProp(HWND hwnd, const std::string& name);
void* removeProp(HWND hwnd, const std::string& name);

// ---- messages ----
// The number of a registered message, the same for the same name (ASCII case ignored) in the
// whole process; 0 for an empty name.
UINT registerWindowMessage(const std::string& name);
// The name of a registered message number, empty when there is none.
std::string registeredMessageName(UINT message);
// Lets other processes send `message` (a registered message) to the published window.
bool allowMessage(HWND hwnd, UINT message);

bool postMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
// Calls the window's procedure and answers its result: at once on the window's own thread, else
// through that thread's queue, waiting until it has been handled. For a window of another
// process (findWindow), only registered messages are carried and the call waits for the reply;
// 0 when the message cannot be delivered. `delivered` (optional) tells whether it was, and
// `receiver` (optional) the id of the process that answered (its socket's peer credentials).
LRESULT sendMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, bool* delivered = nullptr,
                    int32_t* receiver = nullptr);
// Bounds the calls that this thread makes to windows of other processes while it lives
// (findWindow's handles: sendMessage, setForegroundWindow, activateWindow, threadWindows): each
// waits for the other process to take it and answer until `deadline` at most, and then fails
// with errno ETIMEDOUT (a request taken but not answered in time may still be carried out
// there). Without one, a call waits at most a few seconds for the other process to take it (a
// process that is stopped, or whose one listener is held by another call, takes none) and then
// fails with ETIMEDOUT; a call taken waits as long as the answer takes. Scopes nest; the inner
// one applies.
class RemoteWait {
public:
    explicit RemoteWait(std::chrono::steady_clock::time_point deadline);
    ~RemoteWait();
    RemoteWait(const RemoteWait&) = delete;
    RemoteWait& operator=(const RemoteWait&) = delete;

private:
    std::optional<std::chrono::steady_clock::time_point> previous_;
};
ThreadId currentThreadId();
// False when the thread has no queue (it never called a message function).
bool postThreadMessage(ThreadId thread, UINT message, WPARAM wParam, LPARAM lParam);
// Makes sure the calling thread has a queue (a thread started to take thread messages calls it
// before it announces its id).
void ensureQueue();
// Waits for the next message of the calling thread; messages sent from other threads and
// processes are handled while it waits. Answers 0 for WM_QUIT, else 1.
int getMessage(Message& message);
// Takes (or, with remove false, looks at) the next message without waiting; false when none.
bool peekMessage(Message& message, bool remove);
bool translateMessage(const Message& message);
LRESULT dispatchMessage(const Message& message);
// WM_QUIT with `exitCode` once the thread's other posted messages are taken.
void postQuitMessage(int exitCode);
bool hasPendingMessages();

// ---- window state ----
bool setWindowPos(HWND hwnd, HWND insertAfter, int32_t x, int32_t y, int32_t width, int32_t height,
                  UINT flags);
bool showWindow(HWND hwnd, int command);
bool isWindowVisible(HWND hwnd);
bool isIconic(HWND hwnd);
bool isZoomed(HWND hwnd);
// Screen rectangle; a child's is its parent's origin plus its own position.
bool getWindowRect(HWND hwnd, RECT& rect);
// (0, 0, width, height): the layer draws no frames.
bool getClientRect(HWND hwnd, RECT& rect);
bool getWindowPlacement(HWND hwnd, WindowPlacement& placement);
// Sends WM_PAINT when the window is invalid (its size changed or it was shown).
bool updateWindow(HWND hwnd);
bool beginPaint(HWND hwnd);
bool endPaint(HWND hwnd);

bool setForegroundWindow(HWND hwnd);
// Brings a top-level window to the front: shows it (restored when minimised), makes it the
// foreground window and repaints it. For a window of another process (findWindow) that process
// does this on the window's own thread, once that thread takes messages; the answer then says
// whether the window was there to take the request, without waiting for it to be done.
bool activateWindow(HWND hwnd);
HWND getForegroundWindow();
HWND getActiveWindow();
// Sends WM_KILLFOCUS to the old and WM_SETFOCUS to the new focus window; answers the old one.
HWND setFocus(HWND hwnd);
HWND getFocus();
// Records a flash of the window's caption (FlashWindow); `flashCount` reads how many.
bool flashWindow(HWND hwnd, bool invert);
int flashCount(HWND hwnd);

// The screen: one monitor, 1920 x 1080 with a 40-pixel task bar at the bottom unless set.
void setScreen(const MonitorInfo& info);
MonitorInfo monitorFromRect(const RECT& rect);

// Cursors and keys: the current cursor, and a key state that tests set.
void setCursor(int cursor);
int currentCursor();
// The high bit (0x8000) is set while the key is down.
int16_t getAsyncKeyState(int virtualKey);
void setKeyState(int virtualKey, bool down);

// Beeps and DPI awareness are recorded (no sound, no display).
bool beep(uint32_t frequency, uint32_t durationMs);
int beepCount();
bool setProcessDpiAware();
bool isProcessDpiAware();

// Destroys every window of this process, forgets classes, registered-message filters, state and
// published sockets (tests, to start as a new process would). Registered message numbers stay.
void resetProcessState();

// Tests: the user id a connecting process must have (default: our own).
void setAcceptedPeerUid(uint32_t uid);

}  // namespace platform::window
