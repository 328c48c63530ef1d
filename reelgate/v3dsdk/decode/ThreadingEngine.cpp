/*
 * Runs a job as a fixed number of bands on a pool of worker threads and reports the first failure
 * to the caller. Start publishes a batch by raising added_, workers claim bands by raising taken_,
 * and finished_ catches up as they return; the batch is over when finished_ equals added_. The
 * counters run on across batches and change only under the mutex.
 */
#include "reelgate/v3dsdk/decode/ThreadingEngine.h"

#include "reelgate/v3dsdk/io/FileAccess.h"

namespace V3DSDK {

int ThreadedJob::Execute() { return Execute(ThreadingEngine::Instance()); }

int ThreadedJob::Execute(ThreadingEngine& engine) {
    // The engine keeps only a pointer, so the job must stay alive until Wait has returned.
    engine.Start(this);
    return engine.Wait();
}

void BandOf(int32_t index, int32_t count, int32_t first, int32_t last, int32_t& bandFirst,
            int32_t& bandLast) {
    if (count < 2 || last <= first) {
        bandFirst = first;
        bandLast = last;
        return;
    }
    // Ten rows among 4 bands give 2, 2, 2 and 4. With fewer rows than bands n is 0 and the last
    // band takes them all.
    const int32_t n = static_cast<int32_t>(static_cast<double>(last - first) / count);
    bandFirst = first + index * n;
    bandLast = index == count - 1 ? last : bandFirst + n;
}

ThreadingEngine& ThreadingEngine::Instance() {
    static ThreadingEngine engine(ProcessorCount());
    return engine;
}

ThreadingEngine::ThreadingEngine(uint32_t processors) : count_(processors ? processors : 1) {
    // A thread that cannot be started leaves the engine with the ones it has; the remaining
    // threads take the bands in turn, and N stays the processor count.
    for (uint32_t i = 0; i < count_; ++i) {
        try {
            threads_.emplace_back([this] { WorkerLoop(); });
        } catch (...) {
            break;
        }
    }
}

ThreadingEngine::~ThreadingEngine() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Set under the mutex, so that a worker between its test and its sleep cannot miss the
        // wake-up.
        stopping_ = true;
    }
    work_.notify_all();
    for (std::thread& t : threads_) t.join();
}

void ThreadingEngine::Start(ThreadedJob* job) {
    std::unique_lock<std::mutex> lock(mutex_);
    // Running bands read current_ without the lock, so it may change only when none are left.
    done_.wait(lock, [this] { return finished_ == added_; });
    current_ = job;
    error_ = nullptr;
    added_ += count_;
    lock.unlock();
    if (threads_.empty()) {
        // No thread could be started: the caller runs the bands itself.
        for (;;) {
            lock.lock();
            // Leaves with the lock held; its destructor releases it. DoJob locks the mutex itself
            // and must be called without it.
            if (taken_ == added_) break;
            const uint64_t index = taken_++;
            lock.unlock();
            DoJob(index);
        }
        return;
    }
    work_.notify_all();
}

int ThreadingEngine::Wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    done_.wait(lock, [this] { return finished_ == added_; });
    if (error_) {
        std::exception_ptr e = error_;
        error_ = nullptr;
        std::rethrow_exception(e);
    }
    return 1;
}

void ThreadingEngine::WorkerLoop() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        work_.wait(lock, [this] { return stopping_ || taken_ < added_; });
        // Work is tested before stopping_, so bands already added still run during shutdown.
        if (taken_ < added_) {
            const uint64_t index = taken_++;
            lock.unlock();
            DoJob(index);
            lock.lock();
            continue;
        }
        if (stopping_) return;
    }
}

void ThreadingEngine::DoJob(uint64_t jobIndex) {
    std::exception_ptr failure;
    try {
        // Each batch adds exactly count_ jobs, so the remainder is the band: with 4, job 9 is band
        // 1 of the third batch.
        current_->Run(static_cast<int32_t>(jobIndex % count_), static_cast<int32_t>(count_));
    } catch (...) {
        failure = std::current_exception();
    }
    std::lock_guard<std::mutex> lock(mutex_);
    if (failure && !error_) error_ = failure;
    // A failed band counts too, or Wait would never return.
    if (++finished_ == added_) done_.notify_all();
}

}  // namespace V3DSDK
