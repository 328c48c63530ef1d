// Bringing an application's window to the front: a second process publishes a minimised
// window, and the library restores, raises and repaints it, by its class name or through the
// connector's record of the application; the modes that look for the application's main window
// walk the windows of the published window's thread in that process.
#include "kitharbor/tambra/CorvaneTalkConnector.h"
#include "kitharbor/tambra/WQMConnector.h"
#include "kitharbor/tambra/tests/TambraTestEnvironment.h"
#include "platform/window/tests/WindowPeer.h"

#include <signal.h>

#include <chrono>

using Tambra::CorvaneTalk;
using Peer = platform::window::test::WindowPeer;

namespace {

class BringToFrontTest : public tambra_test::TambraTest {};

TEST_F(BringToFrontTest, WindowOfTheClassIsRestoredRaisedAndRepainted) {
    Peer peer(WINDOW_PEER, "Viewer", platform::mailslot::runtimeFolder());
    ASSERT_TRUE(peer.ready());
    ASSERT_EQ(peer.state(), Peer::Visible | Peer::Minimised);
    // Refused: no class, a mode out of range, the modes that look for a window with a system
    // menu (the peer's only window has none), and a class no window has.
    struct Refused {
        const char* windowClass;
        int mode;
    };
    for (const Refused& r : {Refused{nullptr, 0}, Refused{"", 0}, Refused{"Viewer", -1}, Refused{"Viewer", 3},
                             Refused{"Viewer", 1}, Refused{"Viewer", 2}, Refused{"Absent", 0}}) {
        EXPECT_FALSE(CorvaneTalk::bringToFront(r.windowClass, r.mode)) << (r.windowClass ? r.windowClass : "null")
                                                                        << " mode " << r.mode;
    }
    EXPECT_EQ(peer.state(), Peer::Visible | Peer::Minimised);
    EXPECT_TRUE(CorvaneTalk::bringToFront("viewer", 0));  // class names ignore letter case
    EXPECT_EQ(peer.state(), Peer::Visible | Peer::Foreground | Peer::Painted);
    EXPECT_EQ(peer.stop(), 0);
    EXPECT_FALSE(CorvaneTalk::bringToFront("Viewer", 0));
}

// The peer's thread has, after the published window (0, no system menu): 1 with a system menu and
// a child but disabled, 2 with a system menu but no child, 3 without either, owner of 4, which
// has both. Modes 1 and 2 take the first enabled window with a child and a system menu, or its
// owner: window 3; once window 1 is enabled, window 1.
TEST_F(BringToFrontTest, MainWindowModesTakeTheThreadsFirstEnabledWindowWithChildAndSystemMenu) {
    using P = Peer;
    for (int mode : {1, 2}) {
        SCOPED_TRACE(mode);
        Peer peer(WINDOW_PEER, "Viewer", platform::mailslot::runtimeFolder(), true);
        ASSERT_TRUE(peer.ready());
        EXPECT_TRUE(CorvaneTalk::bringToFront("Viewer", mode));
        const platform::window::LRESULT untouched = P::Visible | P::Minimised, raised = P::Visible | P::Foreground | P::Painted;
        EXPECT_EQ(peer.state(3), raised);
        for (platform::window::WPARAM n : {0, 1, 2, 4}) EXPECT_EQ(peer.state(n), untouched) << n;
        ASSERT_TRUE(peer.enable(1));
        EXPECT_TRUE(CorvaneTalk::bringToFront("Viewer", mode));
        EXPECT_EQ(peer.state(1), raised);
        EXPECT_EQ(peer.state(3), P::Visible | P::Painted);  // no longer the foreground window
        EXPECT_EQ(peer.stop(), 0);
    }
}

// An application whose process is stopped (Ctrl-Z, a debugger) takes no calls: bringing its
// window to the front, in either kind of mode, fails within the few seconds a call waits to be
// taken (the bound only tells that from a wait for good), and works once it runs again.
TEST_F(BringToFrontTest, AStoppedApplicationIsNotWaitedForAndIsBroughtOnceItRuns) {
    Peer peer(WINDOW_PEER, "Viewer", platform::mailslot::runtimeFolder(), true);
    ASSERT_TRUE(peer.ready());
    ASSERT_TRUE(peer.signal(SIGSTOP));
    for (int mode : {0, 1}) {
        SCOPED_TRACE(mode);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_FALSE(CorvaneTalk::bringToFront("Viewer", mode));
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30)) << "it waited for the application";
    }
    ASSERT_TRUE(peer.signal(SIGCONT));
    EXPECT_TRUE(CorvaneTalk::bringToFront("Viewer", 0));
    EXPECT_EQ(peer.state(), Peer::Visible | Peer::Foreground | Peer::Painted);
    EXPECT_EQ(peer.stop(), 0);
}

TEST_F(BringToFrontTest, ConnectorBringsTheApplicationsWindowByItsRecord) {
    tambra_test::Store store;
    // The record names no window class: the specifier's name serves.
    store.app("viewer-1.0", {{"Path", "/bin/true"}});
    Tambra::WQMConnector connector("khb-6.0", true, 1);
    ASSERT_TRUE(connector.loadApps());
    Peer peer(WINDOW_PEER, "viewer", platform::mailslot::runtimeFolder());
    ASSERT_TRUE(peer.ready());
    connector.bringToFront("absent-1.0");
    EXPECT_EQ(peer.state(), Peer::Visible | Peer::Minimised);
    connector.bringToFront("viewer-1.0");
    EXPECT_EQ(peer.state(), Peer::Visible | Peer::Foreground | Peer::Painted);
    EXPECT_EQ(peer.stop(), 0);
}

}  // namespace
