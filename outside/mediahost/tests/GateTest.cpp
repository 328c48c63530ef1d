#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "outside/mediahost/HostCore.h"

using qelvcore::threads::Gate;

TEST(Gate, OpenClosedAndTestOnly) {
    Gate g;
    EXPECT_FALSE(g.Wait(0));  // made closed
    g.Open();
    EXPECT_TRUE(g.Wait(0));
    EXPECT_TRUE(g.Wait(-1));  // an open gate never blocks
    g.Open();                 // opening an open gate changes nothing
    EXPECT_TRUE(g.IsOpen());
    g.Close();
    EXPECT_FALSE(g.Wait(0));
    EXPECT_FALSE(g.Wait(1));  // a closed gate times out
}

TEST(Gate, AWaiterReleasedByOpenReturnsEvenWhenClosedAgain) {
    Gate g;
    std::atomic<int> passed{0};
    std::thread waiter([&] { passed += g.Wait(-1) ? 1 : 0; });
    // Opening and closing at once: the waiter may or may not have arrived; either it saw the
    // open flag or it is woken by the generation change. Reopen only if it never arrived.
    while (passed.load() == 0) {
        g.Open();
        g.Close();
        if (passed.load() == 0) std::this_thread::yield();
    }
    waiter.join();
    EXPECT_EQ(passed.load(), 1);
    EXPECT_FALSE(g.IsOpen());
}
