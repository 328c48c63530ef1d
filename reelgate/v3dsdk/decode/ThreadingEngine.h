// The threading engine of the software decode: one piece of row-parallel image work run on
// every processor at once, returning when all pieces are done. A job's `Run` is called once
// per band with (index, count); each call works on its own rows.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace V3DSDK {

class ThreadingEngine;

class ThreadedJob {
public:
    virtual ~ThreadedJob() = default;
    // One band: index 0 .. count - 1 of count.
    virtual void Run(int32_t index, int32_t count) = 0;

    // Runs one batch of this job on the process-wide engine and waits for it. Non-zero when
    // the batch completed. When a band throws, the other bands still run; the first exception
    // is then rethrown here, on the calling thread, so that the frame fails instead of
    // reporting success with rows left unwritten.
    int Execute();
    // The same on a given engine.
    int Execute(ThreadingEngine& engine);
};

// The band [first, last) of `index` among `count`: floor((last - first) / count) rows each,
// the last band running to `last`; with count below 2 the whole range.
void BandOf(int32_t index, int32_t count, int32_t first, int32_t last, int32_t& bandFirst,
            int32_t& bandLast);

// Our own pool: N worker threads (N the processor count at construction, at least 1) and one
// current-job slot. One caller drives it at a time (the decode mutex serialises decodes).
class ThreadingEngine {
public:
    static ThreadingEngine& Instance();

    explicit ThreadingEngine(uint32_t processors);
    ~ThreadingEngine();
    ThreadingEngine(const ThreadingEngine&) = delete;
    ThreadingEngine& operator=(const ThreadingEngine&) = delete;

    // Waits until the previous batch is finished, makes `job` the current job and adds N
    // jobs, without waiting for them.
    void Start(ThreadedJob* job);
    // Waits until the added jobs are finished; non-zero. Rethrows the first exception a band
    // threw, after every band of the batch has returned.
    int Wait();

    uint32_t JobCount() const { return count_; }
    ThreadedJob* CurrentJob() const { return current_; }

private:
    void WorkerLoop();
    // Runs band `jobIndex` (counting across batches) of the current job.
    void DoJob(uint64_t jobIndex);

    uint32_t count_ = 1;
    std::mutex mutex_;
    std::condition_variable work_, done_;
    ThreadedJob* current_ = nullptr;
    uint64_t added_ = 0;     // jobs added since construction
    uint64_t taken_ = 0;     // jobs a worker has taken
    uint64_t finished_ = 0;  // jobs that returned
    std::exception_ptr error_;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

}  // namespace V3DSDK
