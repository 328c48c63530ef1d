// HDRv on the card path: submission refusals, the compositing task's stop, and the Zadev
// Oruviv table cache's growth and reuse.
#include <gtest/gtest.h>

#include <thread>

#include "outside/dvs_client/DvsClient.h"
#include "reelgate/v3dsdk/clip/Clip.h"
#include "reelgate/v3dsdk/decode/ZadevOruvivTableCache.h"
#include "reelgate/v3dsdk/odorir/HdrvCompositingTask.h"
#include "reelgate/v3dsdk/odorir/OdorirDecoderImpl.h"

using namespace V3DSDK;

namespace {

int g_calls = 0;
int32_t g_result = -1;
void Record(OdorirDecodeJob*, int32_t result) {
    ++g_calls;
    g_result = result;
}

}  // namespace

TEST(HdrvCard, StoppingTheCompositorCompletesJobsInFlightWithThree) {
    HdrvCompositingTask task;
    TaskThread thread;
    ASSERT_TRUE(thread.Start(&task));
    OdorirDecodeJob caller;
    caller.callback = Record;
    auto* job = new HdrvJob;
    job->caller = &caller;
    job->compositor = &task;
    ASSERT_TRUE(task.Register(job));
    EXPECT_FALSE(task.Register(nullptr));
    std::thread stopper([&] { task.Stop(); });
    while (task.Running()) std::this_thread::yield();
    HdrvJob late;
    EXPECT_FALSE(task.Register(&late));  // a stopped task refuses new jobs
    EXPECT_TRUE(task.RecordTrackResult(job, 1, 0));
    EXPECT_EQ(g_calls, 0);  // one exposure is still out
    EXPECT_TRUE(task.RecordTrackResult(job, 0, 0));
    stopper.join();  // Stop returns once the job is completed
    thread.Join();
    EXPECT_EQ(g_calls, 1);
    EXPECT_EQ(g_result, RSResourceNotOpened);
}

TEST(HdrvCard, SubmissionRefusals) {
    dvs::test::Reset();
    dvs::test::SetCard(0, dvs::test::Card{});
    OdorirDecoder decoder;
    HdrBlendSettings blend;
    OdorirDecodeJob job;
    job.hdrBlendSettings = &blend;
    EXPECT_EQ(SubmitHdrvJob(decoder.Impl(), &job), RSResourceNotOpened);
    ASSERT_EQ(decoder.Open(0, nullptr), RSOk);
    EXPECT_EQ(decoder.Submit(&job, 1), RSInvalidParameter);  // no clip
    Clip closed;
    job.clip = &closed;
    EXPECT_EQ(decoder.Submit(&job, 1), RSClipNotOpen);
    EXPECT_EQ(SubmitHdrvJob(nullptr, &job), RSUnknownError);
    decoder.Close();
    dvs::test::Reset();
}

TEST(HdrvCard, ASixthRecordWhileFiveAreLentAddsAnEntryAndReleasedOnesAreReused) {
    auto& cache = ZadevOruvivTableCache::Instance();
    const size_t before = cache.Uses().size();
    ASSERT_EQ(before, 0u);  // only this test uses the cache in its process
    std::vector<ZadevOruvivTables*> lent;
    for (int i = 0; i < 6; ++i) {
        ColorPipelineParams record;
        record.hdrStopsOver = 2.0f + i;
        lent.push_back(ZadevOruvivTableCache::Acquire(record));
        ASSERT_NE(lent.back(), nullptr);
    }
    EXPECT_EQ(cache.Uses().size(), 6u);
    EXPECT_TRUE(ZadevOruvivTableCache::Release(lent[1]));
    EXPECT_TRUE(ZadevOruvivTableCache::Release(lent[4]));
    EXPECT_FALSE(ZadevOruvivTableCache::Release(nullptr));
    ColorPipelineParams seventh;
    seventh.hdrStopsOver = 20.0f;
    ZadevOruvivTables* reused = ZadevOruvivTableCache::Acquire(seventh);
    EXPECT_EQ(reused, lent[1]);  // the entry idle longest
    EXPECT_EQ(cache.Uses().size(), 6u);
    ZadevOruvivTableCache::Release(reused);
    for (int i : {0, 2, 3, 5}) ZadevOruvivTableCache::Release(lent[i]);
}
