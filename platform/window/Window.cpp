/*
 * Keeps windows, window classes and per-thread message queues in process memory. A handle points
 * to a record, and shared data sits in one State behind a recursive lock that is released before
 * window procedures run. A message sent within a thread calls the procedure directly. One sent to
 * another thread becomes an item in that thread's queue, run when the thread next drains it while
 * reading or sending messages, and the sender waits for the answer. Handles of windows in other
 * processes pass their requests to PublishedWindow, whose listener comes back in through the
 * functions of namespace detail.
 */
#include "platform/window/Window.h"

#include "platform/window/PublishedWindow.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

namespace platform::window {

// A record that has entered State::windows is not freed: destroyWindow takes it out of the set and
// clears alive, so an old handle still points to valid memory. Records of remote windows sit in
// State::remotes instead, so live() is false for them and functions that lack a remote branch
// treat them as missing.
struct WindowRecord {
    std::string className;
    std::u16string title;
    WNDPROC procedure = nullptr;
    HWND parent = nullptr;
    HWND owner = nullptr;  // of a top-level window
    uint64_t serial = 0;   // in the order of creation, from 1
    std::vector<HWND> children;
    // Keys are lower-cased by setProp, getProp and removeProp; the pointers are not owned.
    std::map<std::string, void*> props;
    ThreadId thread = 0;
    uint32_t style = 0, exStyle = 0;
    RECT rect;          // relative to the parent for children, screen for top-level windows
    RECT normal;        // the restored rectangle
    // A new window starts invalid, so the first updateWindow after it becomes visible sends
    // WM_PAINT.
    bool visible = false, minimized = false, maximized = false, invalid = true;
    bool alive = true;
    int flashes = 0;
    // Checked in deliverRemote; sends and posts from inside this process do not consult it.
    std::set<UINT> allowed;          // registered messages other processes may send
    std::unique_ptr<detail::PublishedWindow> published;
    // A window of another process: its class's socket and its serial number there (0: the
    // published window itself).
    bool remote = false;
    std::string remotePath;
    uint64_t remoteSerial = 0;
};

namespace {

// One message on its way between threads, shared by the waiting sender and the receiving queue, so
// it outlives whichever lets go first. Message and action are set before it is queued; result,
// delivered and done are written under the State lock, and done tells the sender to stop waiting.
struct SentItem {
    Message message;
    // Work done on the window's thread in place of calling its procedure (an activation asked
    // for by another process).
    std::function<void()> action;
    LRESULT result = 0;
    bool done = false;
    bool delivered = false;
    std::condition_variable_any cv;
};

struct ThreadQueue {
    ThreadId id = 0;
    std::deque<Message> posted;
    std::deque<std::shared_ptr<SentItem>> sent;
    // Kept apart from posted so that takePosted can report WM_QUIT after the messages already
    // waiting.
    bool quit = false;
    int quitCode = 0;
    std::condition_variable_any cv;
};

struct State {
    std::recursive_mutex lock;  // taken around state only; procedures run unlocked
    std::map<std::string, WindowClass> classes;
    std::set<HWND> windows;
    std::vector<HWND> remotes;  // kept for the life of the process
    // Shared with each thread's t_queue; an entry goes away when its thread ends, and queueOf then
    // returns null.
    std::map<ThreadId, std::shared_ptr<ThreadQueue>> queues;
    ThreadId nextThread = 1;
    uint64_t nextSerial = 1;
    // Entries are not erased, not even by resetProcessState, because registerWindowMessage derives
    // the next number from the size of this map.
    std::map<std::string, UINT> registered;  // lower-cased name -> number
    std::map<UINT, std::string> registeredNames;
    HWND foreground = nullptr, focus = nullptr;
    MonitorInfo screen{{0, 0, 1920, 1080}, {0, 0, 1920, 1040}};
    int cursor = IDC_ARROW;
    std::map<int, bool> keys;
    int beeps = 0;
    bool dpiAware = false;
    uint32_t peerUid = static_cast<uint32_t>(::getuid());
};

State& state() {
    static State* s = new State;  // outlives threads that end after main
    return *s;
}

using Lock = std::unique_lock<std::recursive_mutex>;

// Changes ASCII letters and leaves other bytes alone, so UTF-8 sequences stay intact and the
// result does not depend on the locale.
std::string lower(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// Runs its destructor when the thread ends. The queue leaves the map first, so later posts and
// sends to this thread fail at once. Items still waiting are then marked done with delivered left
// false, which wakes senders that would otherwise wait for a thread that is gone.
struct QueueHolder {
    std::shared_ptr<ThreadQueue> queue;
    ~QueueHolder() {
        if (!queue) return;
        State& s = state();
        Lock guard(s.lock);
        s.queues.erase(queue->id);
        for (auto& item : queue->sent) {
            item->done = true;
            item->cv.notify_all();
        }
    }
};
thread_local QueueHolder t_queue;

// Makes the calling thread's queue on first use. Ids count up from 1 and are not reused, so a
// stale id finds no queue rather than another thread's.
std::shared_ptr<ThreadQueue> myQueue() {
    if (!t_queue.queue) {
        State& s = state();
        Lock guard(s.lock);
        auto q = std::make_shared<ThreadQueue>();
        q->id = s.nextThread++;
        s.queues[q->id] = q;
        t_queue.queue = q;
    }
    return t_queue.queue;
}

// A window of this process that still exists (callers hold the lock).
bool live(const State& s, HWND hwnd) { return hwnd && s.windows.count(hwnd) && hwnd->alive; }

std::shared_ptr<ThreadQueue> queueOf(State& s, ThreadId id) {
    auto it = s.queues.find(id);
    return it == s.queues.end() ? nullptr : it->second;
}

// Queues a message sent to the thread of `q` (with `action` done there in place of calling the
// window's procedure, when given) and wakes that thread; callers hold the lock.
std::shared_ptr<SentItem> queueSent(ThreadQueue& q, const Message& message, std::function<void()> action = {}) {
    auto item = std::make_shared<SentItem>();
    item->message = message;
    item->action = std::move(action);
    q.sent.push_back(item);
    // The same condition variable wakes a thread idle in getMessage and one waiting inside
    // sendMessage, so both handle the item promptly.
    q.cv.notify_all();
    return item;
}

// Handles one message sent from another thread or process (the lock is not held).
void handleSent(const std::shared_ptr<SentItem>& item) {
    LRESULT result = 0;
    bool delivered = false;
    const Message& m = item->message;
    WNDPROC proc = nullptr;
    {
        State& s = state();
        Lock guard(s.lock);
        // The procedure is looked up now, not when the message was sent, so a replacement by
        // setWindowProc takes effect and a window destroyed meanwhile yields an undelivered item.
        if (live(s, m.hwnd)) proc = m.hwnd->procedure;
    }
    if (proc && item->action) {
        item->action();
        delivered = true;
    } else if (proc) {
        result = proc(m.hwnd, m.message, m.wParam, m.lParam);
        delivered = true;
    }
    // The lock is taken again because the waiting sender tests done under it; the outcome is
    // stored before done is set.
    State& s = state();
    Lock guard(s.lock);
    item->result = result;
    item->delivered = delivered;
    item->done = true;
    item->cv.notify_all();
}

// Handles the sent messages waiting for this thread; true when there were any.
bool drainSent(const std::shared_ptr<ThreadQueue>& q) {
    bool any = false;
    for (;;) {
        std::shared_ptr<SentItem> item;
        {
            State& s = state();
            Lock guard(s.lock);
            if (q->sent.empty()) return any;
            // The item leaves the queue before it is handled, since the procedure may itself send
            // or read messages and so drain this queue again; a nested drain must not meet the
            // same item.
            item = q->sent.front();
            q->sent.pop_front();
        }
        handleSent(item);
        any = true;
    }
}

// Waits (lock held once through `guard`) until the item is done.
void waitDone(Lock& guard, SentItem& item) {
    // The wait unlocks the recursive mutex one level. Were it held twice by this thread, it would
    // stay locked, and the thread that must set done could not enter.
    item.cv.wait(guard, [&item] { return item.done; });
}

// Calls the procedure on the calling thread, whichever thread owns the window. When the window is
// gone, result keeps the value the caller put there, so callers preset it.
void sendToProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) {
    WNDPROC proc = nullptr;
    {
        State& s = state();
        Lock guard(s.lock);
        if (live(s, hwnd)) proc = hwnd->procedure;
    }
    if (proc) result = proc(hwnd, message, wParam, lParam);
}

}  // namespace

// ---- classes ----

bool registerClass(const WindowClass& windowClass) {
    if (windowClass.name.empty() || windowClass.procedure == nullptr) return false;
    State& s = state();
    Lock guard(s.lock);
    // emplace does not overwrite, so a second registration of a name, even one that differs in
    // case, returns false and leaves the first class as it was.
    return s.classes.emplace(lower(windowClass.name), windowClass).second;
}

// Windows already made keep working, because createWindow copied the class's name and procedure
// into their records.
bool unregisterClass(const std::string& name) {
    State& s = state();
    Lock guard(s.lock);
    return s.classes.erase(lower(name)) > 0;
}

bool setClassBackground(const std::string& name, intptr_t background) {
    State& s = state();
    Lock guard(s.lock);
    auto it = s.classes.find(lower(name));
    if (it == s.classes.end()) return false;
    it->second.background = background;
    return true;
}

intptr_t classBackground(const std::string& name) {
    State& s = state();
    Lock guard(s.lock);
    auto it = s.classes.find(lower(name));
    return it == s.classes.end() ? 0 : it->second.background;
}

// ---- windows ----

HWND createWindow(uint32_t exStyle, const std::string& className, const std::u16string& title,
                  uint32_t style, int32_t x, int32_t y, int32_t width, int32_t height, HWND parent,
                  void* createParams) {
    // Gives the creating thread a queue before its id goes into the record; posts and sends to the
    // window look the queue up by that id.
    auto q = myQueue();
    State& s = state();
    HWND hwnd = nullptr;
    // A parent without WS_CHILD in the style does not make a child: the new window is top-level
    // and the parent's topmost ancestor becomes its owner.
    const bool child = parent && (style & WS_CHILD);
    {
        Lock guard(s.lock);
        auto it = s.classes.find(lower(className));
        if (it == s.classes.end()) return nullptr;
        if (parent && !live(s, parent)) return nullptr;
        // A window of a published class must be top-level and have no owner.
        if (it->second.published && parent) return nullptr;
        if (x == CW_USEDEFAULT) x = 0;
        if (y == CW_USEDEFAULT) y = 0;
        if (width == CW_USEDEFAULT) width = 800;
        if (height == CW_USEDEFAULT) height = 600;
        hwnd = new WindowRecord;
        hwnd->className = it->second.name;
        hwnd->title = title;
        hwnd->procedure = it->second.procedure;
        if (child) {
            hwnd->parent = parent;
        } else if (parent) {
            // Owners are top-level windows: if the parent passed is a button inside a dialog, the
            // dialog becomes the owner.
            HWND owner = parent;
            while (owner->parent) owner = owner->parent;
            hwnd->owner = owner;
        }
        hwnd->thread = q->id;
        hwnd->style = style;
        hwnd->exStyle = exStyle;
        // Right and bottom are exclusive: x 10 with width 100 gives left 10 and right 110, so the
        // width is right minus left.
        hwnd->rect = {x, y, x + width, y + height};
        hwnd->normal = hwnd->rect;
        hwnd->visible = (style & WS_VISIBLE) != 0;
        if (it->second.published) {
            // The lock is still held here, so a request that reaches the new listener waits in
            // deliverRemote or windowBySerial until the window is in State::windows.
            hwnd->published = detail::PublishedWindow::listen(it->second.name, hwnd);
            if (!hwnd->published) {
                // Freeing the record may change errno, which tells the caller why listening
                // failed. Deleting is possible here because the record is not yet in
                // State::windows.
                const int error = errno;
                delete hwnd;
                errno = error;
                return nullptr;
            }
        }
        hwnd->serial = s.nextSerial++;
        s.windows.insert(hwnd);
        if (child) parent->children.push_back(hwnd);
    }
    // Lives on this stack frame, so a procedure may use the pointer in lParam during these two
    // messages but must not keep it. Position and size are those after the CW_USEDEFAULT
    // replacements.
    CREATESTRUCT cs{createParams, parent, x, y, width, height, style, exStyle};
    LRESULT r = 0;
    sendToProc(hwnd, WM_NCCREATE, 0, reinterpret_cast<LPARAM>(&cs), r);
    // Zero refuses creation, and it is also what r holds if no procedure ran. A procedure that
    // does not handle WM_NCCREATE must pass it to defWindowProc, which answers 1.
    if (r == 0) {
        destroyWindow(hwnd);
        return nullptr;
    }
    r = 0;
    sendToProc(hwnd, WM_CREATE, 0, reinterpret_cast<LPARAM>(&cs), r);
    // WM_CREATE has the opposite convention to WM_NCCREATE: 0 accepts and -1 refuses.
    if (r == -1) {
        destroyWindow(hwnd);
        return nullptr;
    }
    return hwnd;
}

// Destroys children before the window itself, sending the messages on the calling thread. Windows
// that it merely owns are left alone.
bool destroyWindow(HWND hwnd) {
    State& s = state();
    std::vector<HWND> children;
    {
        Lock guard(s.lock);
        if (!live(s, hwnd)) return false;
        // Works on a copy, because each child removes itself from this list as it is destroyed.
        children = hwnd->children;
    }
    for (HWND child : children) destroyWindow(child);
    LRESULT r = 0;
    sendToProc(hwnd, WM_DESTROY, 0, 0, r);
    sendToProc(hwnd, WM_NCDESTROY, 0, 0, r);
    std::unique_ptr<detail::PublishedWindow> published;
    {
        Lock guard(s.lock);
        // The procedures ran unlocked and may have destroyed this window themselves; the inner
        // call then did the clean-up, and it must not be done twice.
        if (!s.windows.count(hwnd)) return true;
        hwnd->alive = false;
        s.windows.erase(hwnd);
        if (hwnd->parent && s.windows.count(hwnd->parent)) {
            auto& siblings = hwnd->parent->children;
            siblings.erase(std::remove(siblings.begin(), siblings.end(), hwnd), siblings.end());
        }
        if (s.foreground == hwnd) s.foreground = nullptr;
        if (s.focus == hwnd) s.focus = nullptr;
        // Messages sent to it and not yet handled are answered as undelivered.
        for (auto& [id, q] : s.queues) {
            for (auto it = q->sent.begin(); it != q->sent.end();) {
                // Waiting senders wake with delivered still false. Erasing drops the queue's
                // reference alone; a sender that waits holds its own.
                if ((*it)->message.hwnd == hwnd) {
                    (*it)->done = true;
                    (*it)->cv.notify_all();
                    it = q->sent.erase(it);
                } else {
                    ++it;
                }
            }
            q->posted.erase(std::remove_if(q->posted.begin(), q->posted.end(),
                                           [hwnd](const Message& m) { return m.hwnd == hwnd; }),
                            q->posted.end());
        }
        // Moved out after the waiting items were answered, so a listener thread blocked in
        // deliverRemote for this window can return before it is stopped.
        published = std::move(hwnd->published);
    }
    published.reset();  // stops its listener (outside the lock: the listener takes it)
    // The record itself is kept (a stale handle stays harmless: isWindow answers false).
    return true;
}

bool isWindow(HWND hwnd) {
    State& s = state();
    Lock guard(s.lock);
    return live(s, hwnd);
}

// Null for a top-level window as well as for a dead or remote one; an owner is reported by
// getOwner instead.
HWND getParent(HWND hwnd) {
    State& s = state();
    Lock guard(s.lock);
    return live(s, hwnd) ? hwnd->parent : nullptr;
}

std::string getClassName(HWND hwnd) {
    State& s = state();
    Lock guard(s.lock);
    return live(s, hwnd) ? hwnd->className : std::string();
}

HWND getOwner(HWND hwnd) {
    State& s = state();
    Lock guard(s.lock);
    return live(s, hwnd) && live(s, hwnd->owner) ? hwnd->owner : nullptr;
}

uint32_t getWindowStyle(HWND hwnd) {
    State& s = state();
    Lock guard(s.lock);
    return live(s, hwnd) ? hwnd->style : 0;
}

// Returns whether the window was disabled before, not whether the call worked, so false also comes
// back for a dead window. No message is sent.
bool enableWindow(HWND hwnd, bool enable) {
    State& s = state();
    Lock guard(s.lock);
    if (!live(s, hwnd)) return false;
    const bool wasDisabled = (hwnd->style & WS_DISABLED) != 0;
    if (enable)
        hwnd->style &= ~static_cast<uint32_t>(WS_DISABLED);
    else
        hwnd->style |= WS_DISABLED;
    return wasDisabled;
}

// Looks at the window's own style bit; a disabled parent does not count.
bool isWindowEnabled(HWND hwnd) {
    State& s = state();
    Lock guard(s.lock);
    return live(s, hwnd) && !(hwnd->style & WS_DISABLED);
}

std::u16string getWindowText(HWND hwnd) {
    State& s = state();
    Lock guard(s.lock);
    return live(s, hwnd) ? hwnd->title : std::u16string();
}

namespace {

// The handle of the window `serial` behind the socket `path` (callers hold the lock).
HWND remoteHandle(State& s, const std::string& path, uint64_t serial, const std::string& className) {
    // One path and serial give one handle, so handles can be compared. The className of an
    // existing handle stays as first given. Serial 0 and the published window's real serial are
    // different keys, so findWindow and threadWindows may return different handles for it.
    for (HWND r : s.remotes)
        if (r->remotePath == path && r->remoteSerial == serial) return r;
    HWND r = new WindowRecord;
    r->remote = true;
    r->remotePath = path;
    r->remoteSerial = serial;
    r->className = className;
    s.remotes.push_back(r);
    return r;
}

// The top-level windows of the thread of `hwnd`, in the order they were made (callers hold the
// lock).
std::vector<HWND> topLevelWindowsOfThread(const State& s, HWND hwnd) {
    std::vector<HWND> found;
    for (HWND w : s.windows)
        if (w->alive && !w->parent && w->thread == hwnd->thread) found.push_back(w);
    // The set is ordered by address, which says nothing about age, hence the sort by serial.
    std::sort(found.begin(), found.end(), [](HWND a, HWND b) { return a->serial < b->serial; });
    return found;
}

}  // namespace

// Looks in this process first and picks the oldest top-level window of the class, then asks for a
// publisher elsewhere. The probe runs without the lock, so other threads are not held up by socket
// work.
HWND findWindow(const std::string& className) {
    State& s = state();
    {
        Lock guard(s.lock);
        const std::string wanted = lower(className);
        HWND first = nullptr;
        for (HWND w : s.windows)
            if (w->alive && !w->parent && lower(w->className) == wanted && (!first || w->serial < first->serial))
                first = w;
        if (first) return first;
    }
    std::string path;
    if (!detail::PublishedWindow::probe(className, path)) return nullptr;
    Lock guard(s.lock);
    return remoteHandle(s, path, 0, className);
}

// Compares the pointer without following it, so any value may be passed. Callers then read
// remotePath and remoteSerial without the lock, which works because remoteHandle sets them once,
// before the handle is returned.
bool isRemoteWindow(HWND hwnd) {
    State& s = state();
    Lock guard(s.lock);
    return std::find(s.remotes.begin(), s.remotes.end(), hwnd) != s.remotes.end();
}

std::vector<ThreadWindow> threadWindows(HWND window) {
    State& s = state();
    std::vector<ThreadWindow> out;
    if (isRemoteWindow(window)) {
        std::vector<detail::PublishedWindow::WindowInfo> listed;
        // A failed request gives an empty list, the same as a window that no longer exists.
        if (!detail::PublishedWindow::threadWindows(window->remotePath, listed)) return out;
        Lock guard(s.lock);
        for (const auto& w : listed) {
            HWND owner = w.ownerSerial ? remoteHandle(s, window->remotePath, w.ownerSerial, std::string()) : nullptr;
            out.push_back(ThreadWindow{remoteHandle(s, window->remotePath, w.serial, std::string()), owner, w.style,
                                       w.hasChild});
        }
        return out;
    }
    Lock guard(s.lock);
    if (!live(s, window)) return out;
    // A child handle is accepted too: the climb to its top-level window yields the thread whose
    // windows are listed.
    HWND top = window;
    while (top->parent) top = top->parent;
    for (HWND w : topLevelWindowsOfThread(s, top)) {
        const bool hasChild = std::any_of(w->children.begin(), w->children.end(), [&](HWND c) { return live(s, c); });
        out.push_back(ThreadWindow{w, live(s, w->owner) ? w->owner : nullptr, w->style, hasChild});
    }
    return out;
}

// Walks depth first, over copies of the child lists and with the callback unlocked. With children
// B and C, and D below B, the order is B, D, C. The result is false when the parent does not
// exist; stopping early still returns true.
bool enumChildWindows(HWND parent, const std::function<bool(HWND, LPARAM)>& callback, LPARAM lParam) {
    std::vector<HWND> children;
    {
        State& s = state();
        Lock guard(s.lock);
        if (!live(s, parent)) return false;
        children = parent->children;
    }
    for (HWND child : children) {
        if (!callback(child, lParam)) return true;
        std::vector<HWND> below;
        bool stop = false;
        // The nested call returns true even when stopped, so the flag carries the stop outwards: a
        // false for D must also skip C.
        enumChildWindows(child, [&](HWND h, LPARAM l) {
            if (!callback(h, l)) { stop = true; return false; }
            return true;
        }, lParam);
        if (stop) return true;
    }
    return true;
}

// ---- procedures and properties ----

WNDPROC getWindowProc(HWND hwnd) {
    State& s = state();
    Lock guard(s.lock);
    return live(s, hwnd) ? hwnd->procedure : nullptr;
}

// Returns the procedure replaced, which the new one can reach through callWindowProc. Messages
// already queued go to the new procedure, since it is looked up on handling.
WNDPROC setWindowProc(HWND hwnd, WNDPROC procedure) {
    State& s = state();
    Lock guard(s.lock);
    if (!live(s, hwnd) || !procedure) return nullptr;
    WNDPROC old = hwnd->procedure;
    hwnd->procedure = procedure;
    return old;
}

LRESULT callWindowProc(WNDPROC procedure, HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    return procedure ? procedure(hwnd, message, wParam, lParam) : 0;
}

// The 1 for WM_NCCREATE lets createWindow go on, and WM_CLOSE destroys the window; a procedure
// that wants to stay open must keep WM_CLOSE from getting here.
LRESULT defWindowProc(HWND hwnd, UINT message, WPARAM, LPARAM) {
    switch (message) {
    case WM_NCCREATE:
        return 1;
    case WM_CLOSE:
        destroyWindow(hwnd);
        return 0;
    default:
        return 0;
    }
}

// Stores the bare pointer. Neither overwriting it nor destroying the window frees what it points
// to; removeProp hands it back for that.
bool setProp(HWND hwnd, const std::string& name, void* value) {
    State& s = state();
    Lock guard(s.lock);
    if (!live(s, hwnd)) return false;
    hwnd->props[lower(name)] = value;
    return true;
}

// A property stored as null cannot be told from one that is absent.
void* getProp(HWND hwnd, const std::string& name) {
    State& s = state();
    Lock guard(s.lock);
    if (!live(s, hwnd)) return nullptr;
    auto it = hwnd->props.find(lower(name));
    return it == hwnd->props.end() ? nullptr : it->second;
}

void* removeProp(HWND hwnd, const std::string& name) {
    State& s = state();
    Lock guard(s.lock);
    if (!live(s, hwnd)) return nullptr;
    auto it = hwnd->props.find(lower(name));
    if (it == hwnd->props.end()) return nullptr;
    void* v = it->second;
    hwnd->props.erase(it);
    return v;
}

// ---- messages ----

UINT registerWindowMessage(const std::string& name) {
    if (name.empty()) return 0;
    State& s = state();
    Lock guard(s.lock);
    const std::string key = lower(name);
    auto it = s.registered.find(key);
    if (it != s.registered.end()) return it->second;
    // The third distinct name gets kFirstRegisteredMessage + 2. Numbers depend on the order of
    // registration in this process, which is why messages to other processes travel by name.
    const UINT number = kFirstRegisteredMessage + static_cast<UINT>(s.registered.size());
    s.registered[key] = number;
    s.registeredNames[number] = name;
    return number;
}

std::string registeredMessageName(UINT message) {
    State& s = state();
    Lock guard(s.lock);
    auto it = s.registeredNames.find(message);
    return it == s.registeredNames.end() ? std::string() : it->second;
}

bool allowMessage(HWND hwnd, UINT message) {
    State& s = state();
    Lock guard(s.lock);
    // Numbers below the registered range are refused, so other processes cannot be granted
    // ordinary window messages.
    if (!live(s, hwnd) || message < kFirstRegisteredMessage) return false;
    hwnd->allowed.insert(message);
    return true;
}

bool postMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    State& s = state();
    Lock guard(s.lock);
    if (!live(s, hwnd)) return false;
    auto q = queueOf(s, hwnd->thread);
    if (!q) return false;
    q->posted.push_back(Message{hwnd, message, wParam, lParam});
    q->cv.notify_all();
    return true;
}

// Takes one of three ways: a socket request for a remote handle, a direct call when the window
// belongs to this thread, or an item queued to its thread and waited for. A result of 0 is
// ambiguous; delivered tells a real answer from a failure.
LRESULT sendMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, bool* delivered, int32_t* receiver) {
    if (delivered) *delivered = false;
    if (receiver) *receiver = 0;
    if (isRemoteWindow(hwnd)) {
        const std::string name = registeredMessageName(message);
        // The number means nothing in the other process, so a message without a registered name
        // cannot be sent there.
        if (name.empty()) return 0;
        LRESULT result = 0;
        const bool ok = detail::PublishedWindow::send(hwnd->remotePath, name, wParam, lParam, result, receiver);
        if (delivered) *delivered = ok;
        return ok ? result : 0;
    }
    if (receiver) *receiver = static_cast<int32_t>(::getpid());
    auto mine = myQueue();
    State& s = state();
    std::shared_ptr<SentItem> item;
    {
        Lock guard(s.lock);
        if (!live(s, hwnd)) return 0;
        if (hwnd->thread != mine->id) {
            auto q = queueOf(s, hwnd->thread);
            if (!q) return 0;
            item = queueSent(*q, Message{hwnd, message, wParam, lParam});
        }
    }
    if (!item) {
        LRESULT r = 0;
        sendToProc(hwnd, message, wParam, lParam, r);
        if (delivered) *delivered = true;
        return r;
    }
    // Wait for the other thread, handling messages sent to this one meanwhile.
    for (;;) {
        // Two threads that send to each other at once would both wait for good if neither served
        // its own queue here.
        drainSent(mine);
        Lock guard(s.lock);
        if (item->done) break;
        // Completion signals the item's condition variable, while this thread waits on its
        // queue's, which new sent messages signal. The 10 ms limit bounds how late a finished item
        // is noticed, and covers a message that arrived between the drain and the lock.
        mine->cv.wait_for(guard, std::chrono::milliseconds(10));
    }
    if (delivered) *delivered = item->delivered;
    return item->result;
}

// Called by the published window's listener thread: hands a message from another process to
// the window's thread and waits for its result. False when it cannot be delivered.
bool detail::deliverRemote(HWND hwnd, const std::string& messageName, WPARAM wParam, LPARAM lParam,
                           LRESULT& result) {
    State& s = state();
    std::shared_ptr<SentItem> item;
    {
        Lock guard(s.lock);
        if (!live(s, hwnd)) return false;
        // The name is turned into this process's own number and must also have been allowed for
        // this window; a name not registered here is refused.
        auto it = s.registered.find(lower(messageName));
        if (it == s.registered.end() || !hwnd->allowed.count(it->second)) return false;
        auto q = queueOf(s, hwnd->thread);
        if (!q) return false;
        item = queueSent(*q, Message{hwnd, it->second, wParam, lParam});
        // Waits without a time limit and without draining any queue, so it must not run on the
        // window's own thread, which would then wait for itself.
        waitDone(guard, *item);
    }
    result = item->result;
    return item->delivered;
}

HWND detail::windowBySerial(HWND published, uint64_t serial) {
    State& s = state();
    Lock guard(s.lock);
    if (serial == 0) return live(s, published) ? published : nullptr;
    // Serials of child windows are not accepted; they match nothing.
    for (HWND w : s.windows)
        if (w->serial == serial && w->alive && !w->parent) return w;
    return nullptr;
}

std::vector<detail::PublishedWindow::WindowInfo> detail::threadWindowsRemote(HWND hwnd) {
    std::vector<PublishedWindow::WindowInfo> out;
    const std::vector<ThreadWindow> windows = threadWindows(hwnd);
    State& s = state();
    Lock guard(s.lock);
    // A window destroyed since the list was made can still be read, because its record is kept.
    for (const ThreadWindow& w : windows)
        out.push_back(PublishedWindow::WindowInfo{w.hwnd->serial, w.owner ? w.owner->serial : 0, w.style, w.hasChild});
    return out;
}

bool detail::foregroundRemote(HWND hwnd) { return setForegroundWindow(hwnd); }

// Called by the published window's listener thread. The window's own thread does the work, so
// its procedure sees the size and paint messages there; the requesting process does not wait
// for a thread that may be busy.
bool detail::activateRemote(HWND hwnd) {
    State& s = state();
    Lock guard(s.lock);
    if (!live(s, hwnd)) return false;
    auto q = queueOf(s, hwnd->thread);
    if (!q) return false;
    // WM_NULL is not dispatched, as the action takes its place. The handle in the message still
    // matters: destroyWindow finds the item by it, and handleSent skips the action when the window
    // is gone. True means queued, not activated.
    queueSent(*q, Message{hwnd, WM_NULL, 0, 0}, [hwnd] { activateWindow(hwnd); });
    return true;
}

uint32_t detail::acceptedPeerUid() {
    State& s = state();
    Lock guard(s.lock);
    return s.peerUid;
}

// Remembers the deadline already set, so nested waits restore the outer one. The deadline belongs
// to the thread, so the object must be destroyed on the thread that made it.
RemoteWait::RemoteWait(std::chrono::steady_clock::time_point deadline)
    : previous_(detail::PublishedWindow::deadline()) {
    detail::PublishedWindow::setDeadline(deadline);
}

RemoteWait::~RemoteWait() { detail::PublishedWindow::setDeadline(previous_); }

ThreadId currentThreadId() { return myQueue()->id; }

// postThreadMessage fails for a thread without a queue, so a thread that expects such messages
// must have made one first.
void ensureQueue() { myQueue(); }

bool postThreadMessage(ThreadId thread, UINT message, WPARAM wParam, LPARAM lParam) {
    State& s = state();
    Lock guard(s.lock);
    auto q = queueOf(s, thread);
    if (!q) return false;
    // With no window, dispatchMessage ignores it; the receiving loop must act on the message
    // itself.
    q->posted.push_back(Message{nullptr, message, wParam, lParam});
    q->cv.notify_all();
    return true;
}

namespace {

bool takePosted(const std::shared_ptr<ThreadQueue>& q, Message& message, bool remove) {
    State& s = state();
    Lock guard(s.lock);
    if (!q->posted.empty()) {
        message = q->posted.front();
        if (remove) q->posted.pop_front();
        return true;
    }
    // Quit waits until posted is empty. Post A, postQuitMessage(3), post B: the reader gets A, B
    // and then WM_QUIT with wParam 3.
    if (q->quit) {
        message = Message{nullptr, WM_QUIT, static_cast<WPARAM>(q->quitCode), 0};
        if (remove) q->quit = false;
        return true;
    }
    return false;
}

}  // namespace

int getMessage(Message& message) {
    auto q = myQueue();
    State& s = state();
    for (;;) {
        drainSent(q);
        if (takePosted(q, message, true)) return message.message == WM_QUIT ? 0 : 1;
        Lock guard(s.lock);
        // Checked again under the lock, since something may have come after the drain. Writers
        // change the queue and notify under this same lock, so no wake-up falls between the test
        // and the wait; a spurious one just repeats the loop.
        if (q->posted.empty() && q->sent.empty() && !q->quit) q->cv.wait(guard);
    }
}

bool peekMessage(Message& message, bool remove) {
    auto q = myQueue();
    // Sent messages are handled here even when nothing is posted, and also when remove is false.
    drainSent(q);
    return takePosted(q, message, remove);
}

bool translateMessage(const Message&) { return false; }

LRESULT dispatchMessage(const Message& message) {
    if (!message.hwnd) return 0;
    LRESULT r = 0;
    sendToProc(message.hwnd, message.message, message.wParam, message.lParam, r);
    return r;
}

void postQuitMessage(int exitCode) {
    auto q = myQueue();
    State& s = state();
    Lock guard(s.lock);
    q->quit = true;
    // A second call before WM_QUIT has been read replaces the exit code rather than adding another
    // quit.
    q->quitCode = exitCode;
    q->cv.notify_all();
}

bool hasPendingMessages() {
    auto q = myQueue();
    State& s = state();
    Lock guard(s.lock);
    return !q->posted.empty() || !q->sent.empty() || q->quit;
}

// ---- window state ----

namespace {

int32_t width(const RECT& r) { return r.right - r.left; }
int32_t height(const RECT& r) { return r.bottom - r.top; }

// Width goes in the low 16 bits and height in the next 16: 800 by 600 gives 0x02580320. Larger
// values lose their upper bits, so 65536 becomes 0.
LPARAM packSize(int32_t w, int32_t h) {
    return static_cast<LPARAM>((static_cast<uint32_t>(h & 0xFFFF) << 16) | static_cast<uint32_t>(w & 0xFFFF));
}

}  // namespace

bool setWindowPos(HWND hwnd, HWND, int32_t x, int32_t y, int32_t w, int32_t h, UINT flags) {
    State& s = state();
    bool resized = false;
    RECT now;
    {
        Lock guard(s.lock);
        if (!live(s, hwnd)) return false;
        RECT r = hwnd->rect;
        // A move keeps the size: {10, 10, 110, 60} moved to 50, 20 becomes {50, 20, 150, 70}.
        if (!(flags & SWP_NOMOVE)) r = {x, y, x + width(r), y + height(r)};
        if (!(flags & SWP_NOSIZE)) {
            resized = width(r) != w || height(r) != h;
            r.right = r.left + w;
            r.bottom = r.top + h;
        }
        hwnd->rect = r;
        // The restored rectangle follows the window only in its normal state, so placing a
        // maximized window does not spoil where it returns to.
        if (!hwnd->minimized && !hwnd->maximized) hwnd->normal = r;
        if (flags & SWP_SHOWWINDOW) { hwnd->visible = true; hwnd->invalid = true; }
        if (flags & SWP_HIDEWINDOW) hwnd->visible = false;
        if (resized) hwnd->invalid = true;
        now = r;
    }
    // Sent after the lock is released, with the size copied under it, and only if width or height
    // changed; a plain move sends nothing.
    if (resized) {
        LRESULT ignored = 0;
        sendToProc(hwnd, WM_SIZE, 0, packSize(width(now), height(now)), ignored);
    }
    return true;
}

// Returns whether the window was visible before, not whether the call worked.
bool showWindow(HWND hwnd, int command) {
    State& s = state();
    bool wasVisible = false;
    RECT sized;
    bool resized = false;
    {
        Lock guard(s.lock);
        if (!live(s, hwnd)) return false;
        wasVisible = hwnd->visible;
        const RECT before = hwnd->rect;
        switch (command) {
        case SW_HIDE:
            hwnd->visible = false;
            break;
        case SW_MINIMIZE:
        case SW_SHOWMINIMIZED:
            hwnd->visible = true;
            // The rectangle and the maximized flag stay as they are, so restoring can lead back to
            // the maximized state.
            hwnd->minimized = true;
            break;
        case SW_SHOWMAXIMIZED:
            // Saves the rectangle only from the normal state; maximizing twice would otherwise
            // store the work area as the place to return to.
            if (!hwnd->minimized && !hwnd->maximized) hwnd->normal = hwnd->rect;
            hwnd->visible = true;
            hwnd->minimized = false;
            hwnd->maximized = true;
            hwnd->rect = s.screen.work;
            break;
        case SW_RESTORE:
        case SW_SHOWNORMAL:
            hwnd->visible = true;
            // Undoes one state at a time: a window maximized and then minimized comes back
            // maximized, and a second restore gives it its normal rectangle.
            if (hwnd->minimized) {
                hwnd->minimized = false;
            } else if (hwnd->maximized) {
                hwnd->maximized = false;
                hwnd->rect = hwnd->normal;
            }
            break;
        default:
            hwnd->visible = true;
            break;
        }
        resized = width(before) != width(hwnd->rect) || height(before) != height(hwnd->rect);
        // Hiding marks it invalid too, so it is painted again once shown; updateWindow skips it
        // while hidden.
        if (resized || hwnd->visible != wasVisible) hwnd->invalid = true;
        sized = hwnd->rect;
    }
    if (resized) {
        LRESULT ignored = 0;
        sendToProc(hwnd, WM_SIZE, 0, packSize(width(sized), height(sized)), ignored);
    }
    return wasVisible;
}

// Each generated function reads the window's own flag, without regard to its parents, and answers
// false for a dead or remote handle.
#define WINDOW_FLAG(NAME, FIELD)            \
    bool NAME(HWND hwnd) {                  \
        State& s = state();                 \
        Lock guard(s.lock);                 \
        return live(s, hwnd) && hwnd->FIELD; \
    }
WINDOW_FLAG(isWindowVisible, visible)
WINDOW_FLAG(isIconic, minimized)
WINDOW_FLAG(isZoomed, maximized)
#undef WINDOW_FLAG

bool getWindowRect(HWND hwnd, RECT& rect) {
    State& s = state();
    Lock guard(s.lock);
    if (!live(s, hwnd)) return false;
    rect = hwnd->rect;
    // Child rectangles are relative to the parent, so each ancestor's corner is added: {10, 20,
    // 60, 40} in a parent at 100, 50 becomes {110, 70, 160, 90}.
    for (HWND p = hwnd->parent; p && live(s, p); p = p->parent) {
        rect.left += p->rect.left;
        rect.right += p->rect.left;
        rect.top += p->rect.top;
        rect.bottom += p->rect.top;
    }
    return true;
}

bool getClientRect(HWND hwnd, RECT& rect) {
    State& s = state();
    Lock guard(s.lock);
    if (!live(s, hwnd)) return false;
    rect = {0, 0, width(hwnd->rect), height(hwnd->rect)};
    return true;
}

bool getWindowPlacement(HWND hwnd, WindowPlacement& placement) {
    State& s = state();
    Lock guard(s.lock);
    if (!live(s, hwnd)) return false;
    placement.normalPosition = hwnd->normal;
    // Minimized wins when both flags are set, as for a window minimized from the maximized state.
    placement.showCommand = hwnd->minimized ? SW_SHOWMINIMIZED
                            : hwnd->maximized ? SW_SHOWMAXIMIZED
                                              : SW_SHOWNORMAL;
    return true;
}

// Calls the procedure directly with WM_PAINT; the message loop does not produce that message. The
// invalid flag is cleared by beginPaint, so a procedure that does not call it is asked to paint
// again on the next update.
bool updateWindow(HWND hwnd) {
    bool paint = false;
    {
        State& s = state();
        Lock guard(s.lock);
        if (!live(s, hwnd)) return false;
        paint = hwnd->invalid && hwnd->visible;
    }
    if (paint) {
        LRESULT ignored = 0;
        sendToProc(hwnd, WM_PAINT, 0, 0, ignored);
    }
    return true;
}

bool beginPaint(HWND hwnd) {
    State& s = state();
    Lock guard(s.lock);
    if (!live(s, hwnd)) return false;
    hwnd->invalid = false;
    return true;
}

bool endPaint(HWND hwnd) { return isWindow(hwnd); }

bool setForegroundWindow(HWND hwnd) {
    if (isRemoteWindow(hwnd)) return detail::PublishedWindow::foreground(hwnd->remotePath, hwnd->remoteSerial);
    State& s = state();
    Lock guard(s.lock);
    if (!live(s, hwnd)) return false;
    // A child stands for its top-level window, which is what getForegroundWindow then returns.
    HWND top = hwnd;
    while (top->parent) top = top->parent;
    s.foreground = top;
    return true;
}

// Runs the window's procedure on the calling thread, which is why activateRemote queues it to the
// window's own thread. Child windows are refused.
bool activateWindow(HWND hwnd) {
    if (isRemoteWindow(hwnd)) return detail::PublishedWindow::activate(hwnd->remotePath, hwnd->remoteSerial);
    State& s = state();
    {
        Lock guard(s.lock);
        if (!live(s, hwnd) || hwnd->parent) return false;
    }
    showWindow(hwnd, isIconic(hwnd) ? SW_SHOWNORMAL : SW_SHOW);
    setForegroundWindow(hwnd);
    {
        Lock guard(s.lock);
        // showWindow may have run the procedure through WM_SIZE, and that may have destroyed the
        // window.
        if (!live(s, hwnd)) return false;
        // Forces a repaint even if neither size nor visibility changed.
        hwnd->invalid = true;
    }
    return updateWindow(hwnd);
}

HWND getForegroundWindow() {
    State& s = state();
    Lock guard(s.lock);
    return live(s, s.foreground) ? s.foreground : nullptr;
}

HWND getActiveWindow() { return getForegroundWindow(); }

// Null clears the focus. A null result means either that nothing had the focus or that the window
// does not exist; in the second case the focus is unchanged.
HWND setFocus(HWND hwnd) {
    State& s = state();
    HWND old = nullptr;
    {
        Lock guard(s.lock);
        if (hwnd && !live(s, hwnd)) return nullptr;
        old = live(s, s.focus) ? s.focus : nullptr;
        // Stored before the messages go out, so getFocus already names the new window inside a
        // WM_KILLFOCUS handler.
        s.focus = hwnd;
    }
    LRESULT ignored = 0;
    if (old && old != hwnd) sendToProc(old, WM_KILLFOCUS, reinterpret_cast<WPARAM>(hwnd), 0, ignored);
    if (hwnd && old != hwnd) sendToProc(hwnd, WM_SETFOCUS, reinterpret_cast<WPARAM>(old), 0, ignored);
    return old;
}

HWND getFocus() {
    State& s = state();
    Lock guard(s.lock);
    return live(s, s.focus) ? s.focus : nullptr;
}

bool flashWindow(HWND hwnd, bool invert) {
    State& s = state();
    Lock guard(s.lock);
    if (!live(s, hwnd)) return false;
    // Calls without invert are not counted, though they still report whether the window exists.
    if (invert) ++hwnd->flashes;
    return true;
}

int flashCount(HWND hwnd) {
    State& s = state();
    Lock guard(s.lock);
    return live(s, hwnd) ? hwnd->flashes : 0;
}

void setScreen(const MonitorInfo& info) {
    State& s = state();
    Lock guard(s.lock);
    s.screen = info;
}

// There is one screen, so the rectangle does not matter.
MonitorInfo monitorFromRect(const RECT&) {
    State& s = state();
    Lock guard(s.lock);
    return s.screen;
}

void setCursor(int cursor) {
    State& s = state();
    Lock guard(s.lock);
    s.cursor = cursor;
}

int currentCursor() {
    State& s = state();
    Lock guard(s.lock);
    return s.cursor;
}

int16_t getAsyncKeyState(int virtualKey) {
    State& s = state();
    Lock guard(s.lock);
    auto it = s.keys.find(virtualKey);
    // A pressed key sets the top bit, which makes the int16_t negative (-32768); no other bit is
    // used. Keys not set through setKeyState read as up.
    return (it != s.keys.end() && it->second) ? static_cast<int16_t>(0x8000) : 0;
}

void setKeyState(int virtualKey, bool down) {
    State& s = state();
    Lock guard(s.lock);
    s.keys[virtualKey] = down;
}

bool beep(uint32_t, uint32_t) {
    State& s = state();
    Lock guard(s.lock);
    ++s.beeps;
    return true;
}

int beepCount() {
    State& s = state();
    Lock guard(s.lock);
    return s.beeps;
}

bool setProcessDpiAware() {
    State& s = state();
    Lock guard(s.lock);
    s.dpiAware = true;
    return true;
}

bool isProcessDpiAware() {
    State& s = state();
    Lock guard(s.lock);
    return s.dpiAware;
}

// Registered message numbers, serials, thread ids and remote handles survive, so values held
// elsewhere keep their meaning.
void resetProcessState() {
    State& s = state();
    std::vector<HWND> tops;
    {
        Lock guard(s.lock);
        for (HWND w : s.windows)
            if (!w->parent) tops.push_back(w);
    }
    // The handles were collected first because destroyWindow changes the set and runs procedures
    // unlocked. Children go with their parents.
    for (HWND w : tops) destroyWindow(w);
    Lock guard(s.lock);
    s.classes.clear();
    s.foreground = s.focus = nullptr;
    s.screen = MonitorInfo{{0, 0, 1920, 1080}, {0, 0, 1920, 1040}};
    s.cursor = IDC_ARROW;
    s.keys.clear();
    s.beeps = 0;
    s.dpiAware = false;
    s.peerUid = static_cast<uint32_t>(::getuid());
    // Only the calling thread's queue is reset, and messages sent to it stay, since their senders
    // are waiting for an answer.
    if (t_queue.queue) {
        t_queue.queue->posted.clear();
        t_queue.queue->quit = false;
    }
}

// Replaces the process's own user id, which resetProcessState puts back.
void setAcceptedPeerUid(uint32_t uid) {
    State& s = state();
    Lock guard(s.lock);
    s.peerUid = uid;
}

}  // namespace platform::window
