// The window services of CDorvOS over the message-queue layer.
#include "kitharbor/zrfc/DorvOS.h"

#include "platform/window/Window.h"

#include <gtest/gtest.h>

namespace pw = platform::window;

namespace {

// Gives each test a fresh window state with two windows of one class: frame_ is the one handed to
// CDorvOS, other_ can take the foreground from it.
class DorvOSWindowsTest : public ::testing::Test {
protected:
    void SetUp() override {
        pw::resetProcessState();
        ASSERT_TRUE(pw::registerClass(pw::WindowClass{"frame", pw::defWindowProc}));
        frame_ = pw::createWindow(0, "frame", u"", 0, 0, 0, 10, 10, nullptr, nullptr);
        other_ = pw::createWindow(0, "frame", u"", 0, 0, 0, 10, 10, nullptr, nullptr);
    }
    void TearDown() override {
        // CDorvOS keeps the frame window between calls, so it is cleared before the reset to keep
        // a stale handle out of the next test.
        CDorvOS::SetFrameWindow(nullptr);
        pw::resetProcessState();
    }
    pw::HWND frame_ = nullptr, other_ = nullptr;
};

TEST_F(DorvOSWindowsTest, PendingMessagesStayQueued) {
    EXPECT_FALSE(CDorvOS::HasPendingMessages());
    pw::postMessage(frame_, pw::WM_USER, 0, 0);
    EXPECT_TRUE(CDorvOS::HasPendingMessages());
    // Asking again shows that the query does not take the message off the queue.
    EXPECT_TRUE(CDorvOS::HasPendingMessages());
    pw::Message m;
    // Passing true removes the message, which leaves the queue empty.
    ASSERT_TRUE(pw::peekMessage(m, true));
    EXPECT_FALSE(CDorvOS::HasPendingMessages());
}

TEST_F(DorvOSWindowsTest, TheFrameFlashesOnlyWhenItIsNotInFront) {
    CDorvOS::SetFrameWindow(frame_);
    pw::setForegroundWindow(other_);
    EXPECT_FALSE(CDorvOS::IsForegroundWindow());
    CDorvOS::SignalWindowIfInactive();
    EXPECT_EQ(1, pw::flashCount(frame_));
    pw::setForegroundWindow(frame_);
    EXPECT_TRUE(CDorvOS::IsForegroundWindow());
    CDorvOS::SignalWindowIfInactive();
    // The count stays at 1 from the earlier signal, as a frame in front is not flashed.
    EXPECT_EQ(1, pw::flashCount(frame_));
}

}  // namespace
