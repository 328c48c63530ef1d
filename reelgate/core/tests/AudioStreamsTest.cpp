// Every audio stream of clips of 1, 2 and 4 channels, and of one spanned over three parts, read
// through the loaded plug-in and real decode servers as a host reads it: the stream selected
// with selector 37, one buffer for it in the array handed to selector 25. The samples come back
// exactly, pieces end where the stream does, and nothing is read or written past the host's
// array. This file is built into the ordinary test program and into the AddressSanitizer one,
// where the array is a heap block of exactly one entry (see StreamReader.h).
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "outside/mediahost/HostCore.h"
#include "outside/mediahost/MediaHost.h"
#include "platform/testsupport/TempDir.h"
#include "reelgate/core/tests/StreamReader.h"
#include "reelgate/core/tests/TestClip.h"
#include "reelgate/v3dsdk/clip/tests/ClipFiles.h"

TEST(AudioStreams, EveryStreamSampleForSampleIntoTheHostsOneBuffer) {
    qelvcore::utility::SetCPUCount(1);
    mediahost::MediaHost host;
    std::string error;
    ASSERT_TRUE(host.LoadPlugin(REELGATE_PLUGIN, &error)) << error;
    uint8_t importer[100] = {};
    ASSERT_EQ(host.Call(0, importer), 400);

    struct Case {
        const char* name;
        uint32_t channels, parts;
    } cases[] = {{"C001", 1, 1}, {"C002", 2, 1}, {"C004", 4, 1}, {"C302", 2, 3}};
    // 24 frames at 25 a second hold 46080 sample frames; the parts of the spanned clip end at
    // sample frames 15000 and 30000, inside pieces.
    constexpr int32_t kTotal = 46080, kPiece = 10000;
    reelgate_test::StreamReader reader(kPiece);
    int32_t fileId = 40;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        reelgate_test::FirstGenerationPlan plan;
        plan.audioBlocks = {15000, 15000, 16080};
        plan.channels = c.channels;
        plan.parts = c.parts;
        const std::string clip = (suite::test::testFolder() / ("B001_" + std::string(c.name) + "_0101XY_001.V3D")).string();
        reelgate_test::WriteFirstGenerationClip(clip, plan);
        void* record = reelgate_test::OpenClip(host, Qbx::MakeString(clip), ++fileId);
        ASSERT_NE(record, nullptr);
        for (int32_t stream = 1; stream <= int32_t(c.channels); ++stream) {
            int32_t announced = 0;
            EXPECT_EQ(reader.Select(host, record, stream, &announced), stream < int32_t(c.channels) ? 18 : 0);
            ASSERT_EQ(announced, kTotal);
            int wrong = 0;
            for (int32_t position = 0; position < kTotal; position += kPiece) {
                ASSERT_EQ(reader.Read(host, record, position, kPiece), 0) << stream << " at " << position;
                wrong += reader.Wrong(uint32_t(stream - 1), position, std::min(kPiece, kTotal - position), kPiece);
            }
            EXPECT_EQ(wrong, 0) << "stream " << stream;
        }
        // A stream beyond the clip's channels gives nothing.
        reader.Select(host, record, int32_t(c.channels) + 1);
        EXPECT_EQ(reader.Read(host, record, 0, kPiece), 2);
        EXPECT_EQ(reader.Wrong(0, 0, 0, kPiece), 0);
        EXPECT_EQ(host.Call(9, nullptr, record), 0);
    }
    EXPECT_EQ(reader.WrittenBehind(), 0);
    EXPECT_EQ(host.Call(1), 0);
    qelvcore::utility::SetCPUCount(0);
}
