// Bringing an application's window to the front: a second process publishes a minimised
// window, and the library restores, raises and repaints it, by its class name or through the
// connector's record of the application.
#include "kitharbor/tambra/CorvaneTalkConnector.h"
#include "kitharbor/tambra/WQMConnector.h"
#include "kitharbor/tambra/tests/TambraTestEnvironment.h"
#include "platform/window/tests/WindowPeer.h"

using Tambra::CorvaneTalk;
using Peer = platform::window::test::WindowPeer;

namespace {

class BringToFrontTest : public tambra_test::TambraTest {};

TEST_F(BringToFrontTest, WindowOfTheClassIsRestoredRaisedAndRepainted) {
    Peer peer(WINDOW_PEER, "Viewer", platform::mailslot::runtimeFolder());
    ASSERT_TRUE(peer.ready());
    ASSERT_EQ(peer.state(), Peer::Visible | Peer::Minimised);
    // Refused: no class, a mode out of range, the modes that look for a window with a system
    // menu (no window has one), and a class no window has.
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
