// The message-queue layer: classes, procedures and properties, registered messages, loops,
// threads, window state, and published windows reached from another process.
#include "platform/window/PublishedWindow.h"
#include "platform/window/Window.h"
#include "platform/window/tests/WindowPeer.h"
#include "platform/mailslot/Mailslot.h"
#include "platform/testsupport/Descriptors.h"
#include "platform/testsupport/InChild.h"

#include <filesystem>

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <cerrno>
#include <chrono>
#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace pw = platform::window;
using namespace platform::window;

namespace {

struct Seen {
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
};
std::vector<Seen> g_seen;

LRESULT recordingProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    g_seen.push_back({message, wParam, lParam});
    if (message == WM_USER + 1) return static_cast<LRESULT>(wParam) * 2;
    return defWindowProc(hwnd, message, wParam, lParam);
}

LRESULT subclassProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_USER + 1) return 1000;  // taken here, never passed on
    auto previous = reinterpret_cast<WNDPROC>(getProp(hwnd, "previous"));
    return callWindowProc(previous, hwnd, message, wParam, lParam);
}

class WindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        resetProcessState();
        g_seen.clear();
        ASSERT_TRUE(registerClass(WindowClass{"test_class", recordingProc}));
    }
    void TearDown() override { resetProcessState(); }
    HWND make(HWND parent = nullptr) {
        return createWindow(0, "test_class", u"t", parent ? uint32_t(WS_CHILD) : 0u, 10, 20, 300, 200, parent, nullptr);
    }
    // A second process that publishes a window of `windowClass`. Both processes use the test's
    // own runtime folder (another test may have set one).
    std::unique_ptr<test::WindowPeer> startPeer(
        const std::string& windowClass,
        const std::filesystem::path& folder = std::filesystem::current_path() / "runtime") {
        platform::mailslot::setRuntimeFolder(folder);
        auto peer = std::make_unique<test::WindowPeer>(WINDOW_PEER, windowClass, folder);
        EXPECT_TRUE(peer->ready());
        return peer;
    }
};

TEST_F(WindowTest, RegisteredMessagesShareOneNumberPerNameWhateverTheCase) {
    const UINT a = registerWindowMessage("com.example.One");
    EXPECT_GE(a, kFirstRegisteredMessage);
    EXPECT_EQ(a, registerWindowMessage("COM.EXAMPLE.ONE"));
    EXPECT_NE(a, registerWindowMessage("com.example.Two"));
    EXPECT_EQ(0u, registerWindowMessage(""));
    EXPECT_EQ("com.example.One", registeredMessageName(a));
}

TEST_F(WindowTest, CreationSendsCreateWithTheParametersAndDestructionReachesChildrenFirst) {
    int param = 7;
    HWND top = createWindow(0, "test_class", u"title", 0, 1, 2, 3, 4, nullptr, &param);
    ASSERT_NE(nullptr, top);
    ASSERT_GE(g_seen.size(), 2u);
    EXPECT_EQ(WM_NCCREATE, g_seen[0].message);
    EXPECT_EQ(WM_CREATE, g_seen[1].message);
    HWND child = make(top);
    EXPECT_EQ(top, getParent(child));
    EXPECT_EQ(nullptr, createWindow(0, "no_such_class", u"", 0, 0, 0, 1, 1, nullptr, nullptr));
    g_seen.clear();
    EXPECT_TRUE(destroyWindow(top));
    EXPECT_FALSE(isWindow(child));
    EXPECT_FALSE(isWindow(top));
    ASSERT_EQ(4u, g_seen.size());
    EXPECT_EQ(WM_DESTROY, g_seen[0].message);  // the child's two
    EXPECT_EQ(WM_NCDESTROY, g_seen[1].message);
    EXPECT_EQ(WM_DESTROY, g_seen[2].message);
    EXPECT_FALSE(postMessage(top, WM_USER, 0, 0));  // a stale handle is refused, not used
}

TEST_F(WindowTest, ASubclassProcedureTakesSomeMessagesAndForwardsTheRestThroughAProperty) {
    HWND w = make();
    WNDPROC previous = setWindowProc(w, subclassProc);
    EXPECT_EQ(&recordingProc, previous);
    ASSERT_TRUE(setProp(w, "previous", reinterpret_cast<void*>(previous)));
    EXPECT_EQ(1000, sendMessage(w, WM_USER + 1, 21, 0));
    g_seen.clear();
    EXPECT_EQ(0, sendMessage(w, WM_USER + 2, 5, 6));
    ASSERT_EQ(1u, g_seen.size());
    EXPECT_EQ(WM_USER + 2, g_seen[0].message);
    EXPECT_EQ(reinterpret_cast<void*>(previous), removeProp(w, "PREVIOUS"));
    EXPECT_EQ(nullptr, getProp(w, "previous"));
}

TEST_F(WindowTest, PostedMessagesArriveInOrderAndQuitComesAfterThem) {
    HWND w = make();
    postMessage(w, WM_USER + 3, 1, 0);
    postQuitMessage(4);
    postMessage(w, WM_USER + 3, 2, 0);
    EXPECT_TRUE(hasPendingMessages());
    g_seen.clear();
    Message m;
    std::vector<WPARAM> order;
    while (getMessage(m)) {
        order.push_back(m.wParam);
        dispatchMessage(m);
    }
    EXPECT_EQ((std::vector<WPARAM>{1, 2}), order);
    EXPECT_EQ(4u, m.wParam);
    EXPECT_FALSE(hasPendingMessages());
    EXPECT_EQ(2u, g_seen.size());
}

TEST_F(WindowTest, ThreadMessagesAndMessagesSentFromAnotherThreadReachTheOwningThread) {
    HWND w = make();
    std::atomic<ThreadId> workerId{0};
    std::vector<UINT> workerGot;
    std::thread worker([&] {
        ensureQueue();
        workerId = currentThreadId();
        Message m;
        while (getMessage(m)) workerGot.push_back(m.message);
    });
    while (workerId == 0) std::this_thread::yield();
    EXPECT_TRUE(postThreadMessage(workerId, WM_USER + 122, 0, 0));
    EXPECT_FALSE(postThreadMessage(workerId + 1000, WM_USER, 0, 0));
    // The worker sends to our window: the call waits until this thread takes messages.
    std::atomic<LRESULT> answer{0};
    std::thread sender([&] { answer = sendMessage(w, WM_USER + 1, 21, 0); });
    Message m;
    while (answer == 0) peekMessage(m, true);
    sender.join();
    EXPECT_EQ(42, answer);
    // Quit the worker through a message posted to it.
    ASSERT_TRUE(postThreadMessage(workerId, WM_QUIT, 0, 0));
    worker.join();
    ASSERT_GE(workerGot.size(), 1u);
    EXPECT_EQ(WM_USER + 122, workerGot[0]);
}

TEST_F(WindowTest, ShowStatesPlacementAndSizeMessages) {
    HWND w = make();
    EXPECT_FALSE(isWindowVisible(w));
    RECT r;
    ASSERT_TRUE(getWindowRect(w, r));
    EXPECT_EQ((RECT{10, 20, 310, 220}), r);
    g_seen.clear();
    setWindowPos(w, nullptr, 100, 100, 810, 600, SWP_SHOWWINDOW);
    EXPECT_TRUE(isWindowVisible(w));
    ASSERT_EQ(1u, g_seen.size());
    EXPECT_EQ(WM_SIZE, g_seen[0].message);
    EXPECT_EQ((600 << 16) | 810, g_seen[0].lParam);
    showWindow(w, SW_SHOWMAXIMIZED);
    EXPECT_TRUE(isZoomed(w));
    WindowPlacement placement;
    ASSERT_TRUE(getWindowPlacement(w, placement));
    EXPECT_EQ((RECT{100, 100, 910, 700}), placement.normalPosition);
    ASSERT_TRUE(getWindowRect(w, r));
    EXPECT_EQ(monitorFromRect(r).work, r);
    showWindow(w, SW_RESTORE);
    ASSERT_TRUE(getWindowRect(w, r));
    EXPECT_EQ((RECT{100, 100, 910, 700}), r);
    showWindow(w, SW_MINIMIZE);
    EXPECT_TRUE(isIconic(w));
    showWindow(w, SW_RESTORE);
    EXPECT_FALSE(isIconic(w));
    HWND child = make(w);
    ASSERT_TRUE(getWindowRect(child, r));
    EXPECT_EQ((RECT{110, 120, 410, 320}), r);  // the parent's origin plus its own place
}

TEST_F(WindowTest, FocusForegroundKeysAndFlashes) {
    HWND a = make(), b = make();
    setFocus(a);
    g_seen.clear();
    EXPECT_EQ(a, setFocus(b));
    ASSERT_EQ(2u, g_seen.size());
    EXPECT_EQ(WM_KILLFOCUS, g_seen[0].message);
    EXPECT_EQ(WM_SETFOCUS, g_seen[1].message);
    setForegroundWindow(a);
    EXPECT_EQ(a, getForegroundWindow());
    EXPECT_EQ(0, getAsyncKeyState(VK_SHIFT));
    setKeyState(VK_SHIFT, true);
    EXPECT_NE(0, getAsyncKeyState(VK_SHIFT) & 0x8000);
    flashWindow(b, true);
    EXPECT_EQ(1, flashCount(b));
}

// ---- published windows ----

TEST_F(WindowTest, TwoProcessesOfOneUserMessageAPublishedWindow) {
    const std::string cls = "test_published_" + std::to_string(::getpid());
    // Both processes use a runtime folder whose path is longer than a socket address holds.
    const auto folder = std::filesystem::current_path() / std::string(120, 'd') / std::string(80, 'e') / "runtime";
    ASSERT_GT(folder.string().size(), 200u);
    auto peer = startPeer(cls, folder);

    HWND remote = findWindow(cls);
    ASSERT_NE(nullptr, remote);
    EXPECT_TRUE(isRemoteWindow(remote));
    // The name is taken while the peer lives.
    EXPECT_TRUE(registerClass(WindowClass{cls, recordingProc, 0, 0, IDC_ARROW, 0, true}));
    EXPECT_EQ(nullptr, createWindow(0, cls, u"", 0, 0, 0, 1, 1, nullptr, nullptr));
    bool delivered = false;
    EXPECT_EQ(42, sendMessage(remote, registerWindowMessage("peer.double"), 21, 0, &delivered));
    EXPECT_TRUE(delivered);
    // A registered message the window did not allow, and an unregistered one, do not arrive.
    EXPECT_EQ(0, sendMessage(remote, registerWindowMessage("test.other"), 1, 0, &delivered));
    EXPECT_FALSE(delivered);
    EXPECT_EQ(0, sendMessage(remote, WM_USER + 1, 1, 0, &delivered));
    EXPECT_FALSE(delivered);
    EXPECT_EQ(0, peer->stop());
    // Gone with its process: not found any more, and the class can be published here.
    EXPECT_EQ(nullptr, findWindow(cls));
    HWND mine = createWindow(0, cls, u"", 0, 0, 0, 1, 1, nullptr, nullptr);
    EXPECT_NE(nullptr, mine);
}

// Processes started at the same moment that each publish the same class: exactly one of them
// gets the window, the others fail to make it, telling that another process has it (EEXIST);
// none takes the socket of one that is still setting it up for a dead one's. The socket file
// goes with the window.
TEST_F(WindowTest, OneOfManyProcessesStartedTogetherPublishesTheClass) {
    const std::string cls = "test_claimed_" + std::to_string(::getpid());
    const auto folder = std::filesystem::current_path() / "runtime";
    platform::mailslot::setRuntimeFolder(folder);
    for (int round = 0; round < 5; ++round) {
        std::vector<std::unique_ptr<test::WindowPeer>> peers(4);
        std::vector<std::thread> starts;
        for (auto& peer : peers)
            starts.emplace_back([&] { peer = std::make_unique<test::WindowPeer>(WINDOW_PEER, cls, folder); });
        for (auto& t : starts) t.join();
        int winners = 0;
        for (auto& peer : peers) {
            if (!peer->ready()) {
                EXPECT_EQ(4, peer->exitStatus());  // another process has the window
                continue;
            }
            ++winners;
            EXPECT_EQ(test::WindowPeer::Visible | test::WindowPeer::Minimised, peer->state());
            EXPECT_EQ(0, peer->stop());
        }
        EXPECT_EQ(1, winners) << "round " << round;
        EXPECT_TRUE(std::filesystem::is_empty(folder)) << "round " << round;
    }
}

// A publisher whose process is stopped takes no connections: once its queue of them is full,
// a connection waits. It is still alive and keeps its class: another process does not take the
// class over, finds its window at once, and a call bounded by a RemoteWait gives up at its
// deadline (ETIMEDOUT); once the publisher runs again, calls reach it.
TEST_F(WindowTest, AStoppedPublisherKeepsItsClassAndBoundedCallsGiveUpInTime) {
    const std::string cls = "test_stopped_" + std::to_string(::getpid());
    auto peer = startPeer(cls);
    std::string path;
    ASSERT_TRUE(detail::PublishedWindow::probe(cls, path));
    ASSERT_TRUE(peer->signal(SIGSTOP));
    // Connections that no one takes until the queue is full (made without waiting).
    const platform::mailslot::SocketAddress address(path);
    std::vector<int> queued;
    for (int i = 0; i < 64; ++i) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (::connect(fd, address.get(), address.length()) != 0) {
            ::close(fd);
            break;
        }
        queued.push_back(fd);
    }
    ASSERT_LT(queued.size(), 64u) << "the queue never filled";

    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(registerClass(WindowClass{cls, recordingProc, 0, 0, IDC_ARROW, 0, true}));
    errno = 0;
    EXPECT_EQ(nullptr, createWindow(0, cls, u"", 0, 0, 0, 1, 1, nullptr, nullptr));
    EXPECT_EQ(EEXIST, errno);
    HWND remote = findWindow(cls);
    ASSERT_NE(nullptr, remote);
    // A call that waited for the stopped peer would wait for as long as it stays stopped; the
    // bounds below only need to tell that apart from a busy machine's slowness.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30)) << "a call waited for the peer";
    bool delivered = true;
    const auto call = std::chrono::steady_clock::now();
    {
        const RemoteWait bounded(call + std::chrono::milliseconds(300));
        errno = 0;
        EXPECT_EQ(0, sendMessage(remote, registerWindowMessage("peer.double"), 21, 0, &delivered));
        EXPECT_EQ(ETIMEDOUT, errno);
    }
    EXPECT_FALSE(delivered);
    EXPECT_LT(std::chrono::steady_clock::now() - call, std::chrono::seconds(30)) << "the wait was not bounded";

    for (int fd : queued) ::close(fd);
    ASSERT_TRUE(peer->signal(SIGCONT));
    EXPECT_EQ(42, sendMessage(remote, registerWindowMessage("peer.double"), 21, 0, &delivered));
    EXPECT_TRUE(delivered);
    EXPECT_EQ(0, peer->stop());
}

// A publisher that takes no calls: its process stopped (Ctrl-Z, a debugger), or its one listener
// held by a send to its window, whose thread pumps no more. A call that set no RemoteWait, of each
// kind, ends within the few seconds that a request waits to be taken (the bound below only tells
// that from a wait for good), failing with ETIMEDOUT; once the stopped publisher runs again, the
// calls reach it.
TEST_F(WindowTest, ACallWithoutAWaitToAPublisherThatTakesNoneEndsInAFewSeconds) {
    const std::string cls = "test_unbounded_" + std::to_string(::getpid());
    auto peer = startPeer(cls);
    HWND remote = findWindow(cls);
    ASSERT_NE(nullptr, remote);
    const std::vector<HWND> listed = [&] {
        std::vector<HWND> windows;
        for (const ThreadWindow& w : threadWindows(remote)) windows.push_back(w.hwnd);
        return windows;
    }();
    ASSERT_EQ(1u, listed.size());
    struct Call {
        const char* what;
        std::function<bool()> made;
    };
    const Call calls[] = {
        {"sendMessage", [&] {
             bool delivered = true;
             sendMessage(remote, registerWindowMessage("peer.double"), 21, 0, &delivered);
             return delivered;
         }},
        {"threadWindows", [&] { return !threadWindows(remote).empty(); }},
        {"activateWindow", [&] { return activateWindow(listed[0]); }},
    };
    auto allEnd = [&](const char* publisher, size_t first = 0) {
        for (const Call& call : std::vector<Call>(std::begin(calls) + first, std::end(calls))) {
            SCOPED_TRACE(std::string(publisher) + ", " + call.what);
            const auto start = std::chrono::steady_clock::now();
            errno = 0;
            EXPECT_FALSE(call.made());
            EXPECT_EQ(ETIMEDOUT, errno);
            EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30)) << "the call waited for good";
        }
    };
    ASSERT_TRUE(peer->signal(SIGSTOP));
    allEnd("stopped");
    ASSERT_TRUE(peer->signal(SIGCONT));
    for (const Call& call : calls) EXPECT_TRUE(call.made()) << call.what;

    // A send the window's thread never answers holds the listener (the peer marks when its
    // window's thread has taken it); the calls of bringing the window to the front behind it end.
    std::thread hung([&] { sendMessage(remote, registerWindowMessage("peer.hang"), 0, 0); });
    const std::filesystem::path mark = std::filesystem::current_path() / "runtime" / "hung";
    for (int waited = 0; waited < 6000 && !std::filesystem::exists(mark); ++waited)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(std::filesystem::exists(mark)) << "the send that is not answered was not taken";
    if (std::filesystem::exists(mark)) allEnd("held by a send that is not answered", 1);
    peer.reset();  // its process ends, and with it the send that waited for the answer
    hung.join();
}

// A process with only a few descriptors left that publishes the class of a live publisher: the
// window is not made (EMFILE when the process cannot look, EEXIST once it can), and the live
// publisher keeps its class and its calls.
TEST_F(WindowTest, AProcessShortOfDescriptorsDoesNotTakeALivePublishersClass) {
    const std::string cls = "test_short_" + std::to_string(::getpid());
    auto peer = startPeer(cls);
    for (int left = 0; left <= 5; ++left) {
        SCOPED_TRACE(left);
        const std::string answer = suite::test::inChild([&] {
            if (std::string problem = suite::test::leaveDescriptors(left); !problem.empty()) return problem;
            if (!registerClass(WindowClass{cls, recordingProc, 0, 0, IDC_ARROW, 0, true})) return std::string("no class");
            errno = 0;
            if (createWindow(0, cls, u"", 0, 0, 0, 1, 1, nullptr, nullptr) != nullptr) return std::string("published");
            return std::string(errno == EMFILE || errno == EEXIST ? "" : std::strerror(errno));
        });
        EXPECT_EQ("", answer);
        bool delivered = false;
        EXPECT_EQ(42, sendMessage(findWindow(cls), registerWindowMessage("peer.double"), 21, 0, &delivered));
        EXPECT_TRUE(delivered);
    }
    EXPECT_EQ(0, peer->stop());
}

TEST_F(WindowTest, OwnersEnabledStateAndTheThreadsWindowsInTheirOrder) {
    HWND main = createWindow(0, "test_class", u"", WS_SYSMENU, 0, 0, 10, 10, nullptr, nullptr);
    HWND child = make(main);
    // A parent without WS_CHILD is an owner; a child's window gives its top-level ancestor.
    HWND owned = createWindow(0, "test_class", u"", 0, 0, 0, 10, 10, child, nullptr);
    ASSERT_NE(nullptr, owned);
    EXPECT_EQ(main, getOwner(owned));
    EXPECT_EQ(nullptr, getParent(owned));
    EXPECT_EQ(nullptr, getOwner(main));
    HWND disabled = createWindow(0, "test_class", u"", WS_DISABLED, 0, 0, 10, 10, nullptr, nullptr);
    EXPECT_FALSE(isWindowEnabled(disabled));
    EXPECT_TRUE(enableWindow(disabled, true));  // it was disabled
    EXPECT_TRUE(isWindowEnabled(disabled));
    EXPECT_FALSE(enableWindow(disabled, false));
    EXPECT_EQ(uint32_t(WS_DISABLED), getWindowStyle(disabled));
    // Another thread's window is not one of this thread's.
    HWND elsewhere = nullptr;
    std::thread([&] { elsewhere = make(); }).join();
    auto listed = threadWindows(child);
    ASSERT_EQ(3u, listed.size());
    EXPECT_EQ(main, listed[0].hwnd);
    EXPECT_TRUE(listed[0].hasChild);
    EXPECT_EQ(uint32_t(WS_SYSMENU), listed[0].style);
    EXPECT_EQ(owned, listed[1].hwnd);
    EXPECT_EQ(main, listed[1].owner);
    EXPECT_FALSE(listed[1].hasChild);
    EXPECT_EQ(disabled, listed[2].hwnd);
    EXPECT_EQ(1u, threadWindows(elsewhere).size());
    // A child that is gone no longer counts, nor does an owner that is gone.
    destroyWindow(child);
    destroyWindow(main);
    listed = threadWindows(owned);
    ASSERT_EQ(2u, listed.size());
    EXPECT_EQ(nullptr, listed[0].owner);
    EXPECT_EQ(nullptr, getOwner(owned));
}

TEST_F(WindowTest, ActivationRestoresAMinimisedWindowMakesItForegroundAndRepaintsIt) {
    HWND w = make();
    HWND other = make();
    showWindow(w, SW_MINIMIZE);
    setForegroundWindow(other);
    g_seen.clear();
    EXPECT_TRUE(activateWindow(w));
    EXPECT_TRUE(isWindowVisible(w));
    EXPECT_FALSE(isIconic(w));
    EXPECT_EQ(w, getForegroundWindow());
    EXPECT_NE(g_seen.end(), std::find_if(g_seen.begin(), g_seen.end(), [](const Seen& m) { return m.message == WM_PAINT; }));
    // Only top-level windows are brought forward; a destroyed one is not.
    EXPECT_FALSE(activateWindow(make(w)));
    destroyWindow(other);
    EXPECT_FALSE(activateWindow(other));
    EXPECT_EQ(w, getForegroundWindow());
}

TEST_F(WindowTest, ActivatingAWindowOfAnotherProcessIsDoneByThatProcess) {
    const std::string cls = "test_activated_" + std::to_string(::getpid());
    auto peer = startPeer(cls);
    using P = test::WindowPeer;
    EXPECT_EQ(P::Visible | P::Minimised, peer->state());
    HWND remote = findWindow(cls);
    ASSERT_NE(nullptr, remote);
    // Making it the foreground window alone leaves it minimised; activation restores it.
    EXPECT_TRUE(setForegroundWindow(remote));
    EXPECT_EQ(P::Visible | P::Minimised | P::Foreground, peer->state());
    EXPECT_TRUE(activateWindow(remote));
    EXPECT_EQ(P::Visible | P::Foreground | P::Painted, peer->state());
    EXPECT_EQ(0, peer->stop());
    EXPECT_FALSE(activateWindow(remote));
}

TEST_F(WindowTest, APeerOfAnotherUserIsRefused) {
    const std::string cls = "test_peer_" + std::to_string(::getpid());
    ASSERT_TRUE(registerClass(WindowClass{cls, recordingProc, 0, 0, IDC_ARROW, 0, true}));
    HWND w = createWindow(0, cls, u"", 0, 0, 0, 1, 1, nullptr, nullptr);
    ASSERT_NE(nullptr, w);
    const UINT msg = registerWindowMessage("test.peer");
    allowMessage(w, msg);
    std::string path;
    ASSERT_TRUE(detail::PublishedWindow::probe(cls, path));
    auto sendFromElsewhere = [&](LRESULT& result) {
        std::atomic<bool> finished{false};
        bool ok = false;
        std::thread t([&] {
            ok = detail::PublishedWindow::send(path, "test.peer", 9, 0, result);
            finished = true;
        });
        // This thread owns the window: take messages until the sender has its answer.
        Message m;
        while (!finished) peekMessage(m, true);
        t.join();
        return ok;
    };
    setAcceptedPeerUid(::getuid() + 1);
    LRESULT result = 0;
    EXPECT_FALSE(sendFromElsewhere(result));
    setAcceptedPeerUid(::getuid());
    g_seen.clear();
    EXPECT_TRUE(sendFromElsewhere(result));
    ASSERT_FALSE(g_seen.empty());
    EXPECT_EQ(msg, g_seen.back().message);
    EXPECT_EQ(9u, g_seen.back().wParam);
}

}  // namespace
