// The suite cache against the media host stand-in: one host acquisition per suite, refusals
// not cached, the user count across start-ups and shutdowns.
#include <gtest/gtest.h>

#include "outside/mediahost/MediaHost.h"
#include "reelgate/core/SuiteCache.h"

using namespace reelgate;

TEST(SuiteCache, AcquiresOncePerSuiteAndReleasesAtTheLastShutdown) {
    const void* untouched = reinterpret_cast<const void*>(0x1);
    EXPECT_EQ(AcquireSuite(kTimeSuite, 1, &untouched), kNoBasicSuite);
    EXPECT_EQ(untouched, reinterpret_cast<const void*>(0x1));
    EXPECT_EQ(GetTimeSuite(), nullptr);

    mediahost::MediaHost host;
    RegisterBasicSuite(host.BasicSuite());
    RegisterBasicSuite(host.BasicSuite());  // a second start-up
    const void* a = GetSuite(kPPixSuite, 1);
    const void* b = GetSuite(kPPixSuite, 1);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a, b);
    EXPECT_EQ(GetPPixSuite(), a);
    EXPECT_EQ(host.AcquisitionsOf("Vistrel PPix Suite"), 1);
    // Another version is another suite.
    EXPECT_EQ(GetSuite(kPPixSuite, 2), nullptr);

    host.RefuseSuite("Vistrel Time Suite", true);
    EXPECT_EQ(GetTimeSuite(), nullptr);
    host.RefuseSuite("Vistrel Time Suite", false);
    EXPECT_NE(GetTimeSuite(), nullptr);  // a refusal is not cached
    EXPECT_EQ(host.AcquisitionsOf("Vistrel Time Suite"), 2);

    ReleaseSuites();  // one of two users left: nothing released
    EXPECT_EQ(host.ReleasesOf("Vistrel PPix Suite"), 0);
    EXPECT_NE(GetBasicSuite(), nullptr);
    ReleaseSuites();
    EXPECT_EQ(host.ReleasesOf("Vistrel PPix Suite"), 1);
    EXPECT_EQ(host.ReleasesOf("Vistrel Time Suite"), 1);
    EXPECT_EQ(host.ReleasesOf("Vistrel PPix Suite") + host.ReleasesOf("Vistrel Time Suite"), 2);
    EXPECT_EQ(GetBasicSuite(), nullptr);
    EXPECT_EQ(GetPPixSuite(), nullptr);
}
