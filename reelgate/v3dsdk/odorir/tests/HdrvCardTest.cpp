// HDRv on the card path: submission refusals, the compositing task's stop, and the Zadev
// Oruviv table cache's growth and reuse.
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "outside/dvs_client/DvsClient.h"
#include "platform/testsupport/TempDir.h"
#include "reelgate/v3dsdk/clip/Clip.h"
#include "reelgate/v3dsdk/clip/tests/ClipFiles.h"
#include "reelgate/v3dsdk/decode/tests/FramePictures.h"
#include "reelgate/v3dsdk/metadata/tests/TagBlock.h"
#include "reelgate/v3dsdk/decode/ZadevOruvivTableCache.h"
#include "reelgate/v3dsdk/odorir/HdrvCompositingTask.h"
#include "reelgate/v3dsdk/odorir/OdorirDecoderImpl.h"

using namespace V3DSDK;

namespace {

// Unlocked globals: they are read only before the last track result is given or after both threads
// are joined.
int g_calls = 0;
int32_t g_result = -1;
void Record(OdorirDecodeJob*, int32_t result) {
    ++g_calls;
    g_result = result;
}

}  // namespace

// Both tracks report 0, yet the caller must hear RSResourceNotOpened, because the stop came while
// the job was registered.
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
    // Stop blocks until the registered job completes, and this thread supplies the results that
    // complete it. Called here directly, it would never return.
    std::thread stopper([&] { task.Stop(); });
    while (task.Running()) std::this_thread::yield();
    // The loop above has waited for the stop to take effect, so the refusal below does not race
    // with the stopper thread.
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

// The job has neither callback nor output buffer, so each refusal must come from a check made
// before those matter.
TEST(HdrvCard, SubmissionRefusals) {
    // The simulated card library is shared by the whole process, so tests reset it before and
    // after use.
    dvs::test::Reset();
    dvs::test::SetCard(0, dvs::test::Card{});
    OdorirDecoder decoder;
    HdrBlendSettings blend;
    OdorirDecodeJob job;
    // Blend settings choose the blend path. Without them an empty job is refused for its output
    // buffer instead of its missing clip.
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
        // Stops 2.0 to 7.0 make six different records. All stay lent, so no entry is free to be
        // taken over and the cache has to grow to six.
        record.hdrStopsOver = 2.0f + i;
        lent.push_back(ZadevOruvivTableCache::Acquire(record));
        ASSERT_NE(lent.back(), nullptr);
    }
    EXPECT_EQ(cache.Uses().size(), 6u);
    // The order of these two releases decides the result below: entry 1 becomes idle before entry
    // 4, so it is the one taken over.
    EXPECT_TRUE(ZadevOruvivTableCache::Release(lent[1]));
    EXPECT_TRUE(ZadevOruvivTableCache::Release(lent[4]));
    EXPECT_FALSE(ZadevOruvivTableCache::Release(nullptr));
    ColorPipelineParams seventh;
    seventh.hdrStopsOver = 20.0f;
    ZadevOruvivTables* reused = ZadevOruvivTableCache::Acquire(seventh);
    EXPECT_EQ(reused, lent[1]);  // the entry idle longest
    EXPECT_EQ(cache.Uses().size(), 6u);
    ZadevOruvivTableCache::Release(reused);
    // Entries 1 and 4 are left out because they have already been given back, entry 1 through
    // `reused`.
    for (int i : {0, 2, 3, 5}) ZadevOruvivTableCache::Release(lent[i]);
}

namespace {

// Hands results from the decoder's callback to the test's thread. The job finds its Waiter through
// privateData, so the Waiter must live until the callback has finished.
struct Waiter {
    std::mutex m;
    std::condition_variable cv;
    std::vector<int32_t> results;
    static void Done(OdorirDecodeJob* job, int32_t result) {
        Waiter* w = static_cast<Waiter*>(job->privateData);
        std::lock_guard<std::mutex> l(w->m);
        w->results.push_back(result);
        // Notifying under the lock matters: once the lock is free, the waiting thread may return
        // and destroy this Waiter together with its condition variable.
        w->cv.notify_all();
    }
    void WaitForOne() {
        std::unique_lock<std::mutex> l(m);
        // The predicate lets a callback that came before the wait count, so a fast job cannot
        // leave the test hanging.
        cv.wait(l, [this] { return !results.empty(); });
    }
};

std::string PathOf(const std::string& name) { return (suite::test::testFolder() / name).string(); }

}  // namespace

// The writer's two-track test clips carry filler pictures, which the card cannot decode: the
// blend job's two exposures come back failed and the caller hears once, with the failure.
TEST(HdrvCard, TwoTrackJobsCompleteOnceThroughTheCompositor) {
    dvs::test::Reset();
    dvs::test::SetCard(0, dvs::test::Card{});
    auto write = [](const char* name, bool hdrv, float stops) {
        reelgate_test::ClipPlan plan;
        plan.hdrv = hdrv;
        plan.frames = 2;
        plan.xTags = reelgate_test::TagBlock().Floats(100, {0.0f, stops}).Bytes();
        reelgate_test::WriteClip(PathOf(name), plan);
    };
    // One clip for each outcome: a single track, two tracks too close in exposure, and two tracks
    // that can be blended.
    write("ONE_001.V3D", false, 2.0f);
    write("LOW_001.V3D", true, 0.99f);
    write("TWO_001.V3D", true, 2.0f);
    Clip one(PathOf("ONE_001.V3D").c_str()), low(PathOf("LOW_001.V3D").c_str()),
        two(PathOf("TWO_001.V3D").c_str());
    ASSERT_EQ(two.VideoTrackCount(), 2u);
    OdorirDecoder decoder;
    ASSERT_EQ(decoder.Open(0, nullptr), RSOk);
    const uint32_t w = two.Width() >> 4, h = two.Height() >> 4;
    const size_t size = (size_t{w} * h * 4 + 511) / 512 * 512;
    uint8_t* buffer = static_cast<uint8_t*>(std::aligned_alloc(512, size));
    Waiter waiter;
    HdrBlendSettings blend;
    OdorirDecodeJob job;
    job.clip = &two;
    job.mode = FourCc("DSRG");
    job.pixelType = FourCc("BRA8");
    job.outputBuffer = buffer;
    job.outputRowBytes = 4 * w;
    job.outputBufferSize = static_cast<uint32_t>(size);
    job.hdrBlendSettings = &blend;
    job.callback = Waiter::Done;
    job.privateData = &waiter;

    // Each refusal alters a copy of the valid job. The copies share its waiter, so a refused job
    // that called back anyway would spoil the count of one result checked at the end.
    OdorirDecodeJob refused = job;
    refused.clip = &one;
    EXPECT_EQ(decoder.Submit(&refused, 1), RSNotHdrvClip);
    refused.clip = &low;
    EXPECT_EQ(decoder.Submit(&refused, 1), RSClipNotOpen);  // exactly 0.99 stops
    refused.clip = &two;
    // Ordinary card jobs accept BR8B; blend jobs do not.
    refused.pixelType = FourCc("BR8B");
    EXPECT_EQ(decoder.Submit(&refused, 1), RSInvalidParameter);
    refused.pixelType = FourCc("BRA8");
    // The clip has two frames, 0 and 1, so 2 is the first number past the end.
    refused.frameNumber = 2;
    EXPECT_EQ(decoder.Submit(&refused, 1), RSInvalidParameter);
    ImageProcessingSettings v1;
    v1.version = 1;
    refused.frameNumber = 0;
    refused.imageProcessingSettings = &v1;
    EXPECT_EQ(decoder.Submit(&refused, 1), RSInvalidParameter);

    ASSERT_EQ(decoder.Submit(&job, 1), RSOk);
    // Wait before closing: a job still in flight when the compositor stops would complete with
    // RSResourceNotOpened and hide the decode failure expected here.
    waiter.WaitForOne();
    decoder.Close();
    ASSERT_EQ(waiter.results.size(), 1u);
    EXPECT_NE(waiter.results[0], RSOk);
    EXPECT_NE(waiter.results[0], RSResourceNotOpened);  // completed before the stop
    std::free(buffer);
    dvs::test::Reset();
}

// A two-track clip whose strip frames decode on the card: the blend at bias 0 is the mean of
// the two exposures decoded alone.
TEST(HdrvCard, TwoTrackStripClipBlendsToTheMeanOfItsTracksAtBiasZero) {
    dvs::test::Reset();
    dvs::test::SetCard(0, dvs::test::Card{});
    // The exposures are far apart, 2600 against 1400 in the first component, so they decode to
    // different pixels. With equal ones, a copy of either track would pass as the mean.
    static const uint32_t a[4] = {2600, 2100, 1990, 2600};
    static const uint32_t x[4] = {1400, 2060, 2020, 1400};
    reelgate_test::ClipPlan plan;
    plan.hdrv = true;
    plan.frames = 1;
    plan.width = 1024, plan.height = 512;
    plan.xTags = reelgate_test::TagBlock().Floats(100, {0.0f, 2.0f}).Bytes();
    plan.aPicture = reelgate_test::FlatStripPicture(plan.width, plan.height, a, 5, 600).Bytes();
    plan.xPicture = reelgate_test::FlatStripPicture(plan.width, plan.height, x, 5, 700).Bytes();
    reelgate_test::WriteClip(PathOf("DUO_001.V3D"), plan);
    Clip clip(PathOf("DUO_001.V3D").c_str());
    ASSERT_EQ(clip.VideoTrackCount(), 2u);
    OdorirDecoder decoder;
    ASSERT_EQ(decoder.Open(0, nullptr), RSOk);
    const uint32_t w = clip.Width() >> 4, h = clip.Height() >> 4;
    // DSRG gives a sixteenth of each side: 1024 × 512 becomes 64 × 32, or 8192 bytes at four a
    // pixel. Submit wants buffer and size in multiples of 512, so other sizes are rounded up.
    const size_t size = (size_t{w} * h * 4 + 511) / 512 * 512;
    struct Buffer {
        explicit Buffer(size_t n) : data(static_cast<uint8_t*>(std::aligned_alloc(512, n))) {
            // All three buffers start with the same fill. If nothing were written, the mean check
            // would still pass, but the count of differing bytes would be 0 and fail.
            std::memset(data, 0x5A, n);
        }
        ~Buffer() { std::free(data); }
        uint8_t* data;
    } exposureA(size), exposureX(size), blended(size);
    HdrBlendSettings blend;
    blend.blendAlgorithm = HdrBlendSettings::kSimple;
    blend.bias = 0;
    // Decodes one track alone when settings is null, otherwise blends both. Returns -1 for a
    // refused job, else the result the callback received.
    auto run = [&](uint8_t* out, uint32_t track, HdrBlendSettings* settings) {
        Waiter waiter;
        OdorirDecodeJob job;
        job.clip = &clip;
        job.mode = FourCc("DSRG");
        job.pixelType = FourCc("BRA8");
        job.videoTrack = track;
        job.outputBuffer = out;
        job.outputRowBytes = 4 * w;
        job.outputBufferSize = static_cast<uint32_t>(size);
        job.hdrBlendSettings = settings;
        job.callback = Waiter::Done;
        job.privateData = &waiter;
        if (decoder.Submit(&job, 1) != RSOk) return -1;
        // The job and its waiter are locals, so the lambda must not return before the callback has
        // come.
        waiter.WaitForOne();
        return waiter.results[0];
    };
    ASSERT_EQ(run(exposureA.data, 0, nullptr), RSOk);
    ASSERT_EQ(run(exposureX.data, 1, nullptr), RSOk);
    ASSERT_EQ(run(blended.data, 0, &blend), RSOk);
    decoder.Close();
    size_t differ = 0;
    for (size_t i = 0; i < size_t{w} * h * 4; ++i) {
        differ += exposureA.data[i] != exposureX.data[i];
        // A byte cannot hold the half of an odd sum: 200 and 101 average 150.5, and both 150 and
        // 151 pass within the tolerance.
        ASSERT_NEAR(blended.data[i], (exposureA.data[i] + exposureX.data[i]) / 2.0, 1.0) << i;
    }
    // Alpha is the same in both exposures, so only three of a pixel's four bytes can differ. More
    // than 2048 differing bytes in 2048 flat pixels means at least two colour channels changed.
    EXPECT_GT(differ, size_t{w} * h);  // the exposures differ, so the mean is a real blend
    dvs::test::Reset();
}
