#include "reelgate/v3dsdk/odorir/WorkPool.h"

namespace V3DSDK {

namespace {
// A stop marker: a null item in the queue ends one worker.
constexpr void* kStop = nullptr;
}  // namespace

WorkPool::WorkPool(Task* stage, void* owner, uint32_t capacity, uint32_t threads,
                   WorkCompletion completion)
    : stage_(stage), owner_(owner), completion_(completion) {
    if (!stage || capacity < 1 || threads < 1 || capacity < threads || !completion) return;
    capacity_ = capacity;
    std::lock_guard<std::mutex> hold(lock_);  // workers wait until every thread is counted
    for (uint32_t i = 0; i < threads; ++i) {
        auto t = std::make_unique<TaskThread>();
        ++liveWorkers_;
        if (!t->Start(this)) {
            --liveWorkers_;
            continue;
        }
        threads_.push_back(std::move(t));
    }
}

WorkPool::~WorkPool() {
    if (!threads_.empty()) {
        {
            // The stop markers join the back of the queue past the capacity, so every item
            // queued before is run first and no marker waits for room.
            std::lock_guard<std::mutex> hold(lock_);
            for (size_t i = 0; i < threads_.size(); ++i) queue_.push_back(kStop);
        }
        available_.notify_all();
        for (auto& t : threads_) t->Join();
        threads_.clear();
    }
    // Only when every worker had ended early can items remain: they fail.
    while (!queue_.empty()) {
        void* item = queue_.front();
        queue_.pop_front();
        if (item == kStop) continue;
        try {
            completion_(item, owner_, false);
        } catch (...) {
        }
    }
}

bool WorkPool::Submit(void* item, bool wait) {
    if (threads_.empty() || !item) return false;
    return Enqueue(item, wait);
}

bool WorkPool::Enqueue(void* item, bool wait) {
    std::unique_lock<std::mutex> hold(lock_);
    for (;;) {
        if (liveWorkers_ == 0) return false;
        if (waiting_ < capacity_) {
            queue_.push_back(item);
            ++waiting_;
            hold.unlock();
            available_.notify_one();
            return true;
        }
        if (!wait) return false;
        taken_.wait(hold);
    }
}

void WorkPool::WorkerEnded() {
    std::lock_guard<std::mutex> hold(lock_);
    if (liveWorkers_ > 0) --liveWorkers_;
    taken_.notify_all();
}

bool WorkPool::Run(void*, void*) {
    void* context = nullptr;
    bool begun = false;
    try {
        begun = stage_->Begin(&context);
    } catch (...) {
    }
    if (!begun) {
        WorkerEnded();
        return false;
    }
    for (;;) {
        void* item;
        {
            std::unique_lock<std::mutex> hold(lock_);
            available_.wait(hold, [this] { return !queue_.empty(); });
            item = queue_.front();
            queue_.pop_front();
            if (item == kStop) break;
            --waiting_;
        }
        taken_.notify_all();
        bool ok = false;
        try {
            ok = stage_->Run(context, item);
        } catch (...) {
            ok = false;
        }
        try {
            completion_(item, owner_, ok);
        } catch (...) {
        }
    }
    try {
        stage_->End(context);
    } catch (...) {
    }
    WorkerEnded();
    return true;
}

}  // namespace V3DSDK
