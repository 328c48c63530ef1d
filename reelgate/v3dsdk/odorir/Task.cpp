/*
 * Runs a Task on a joinable pthread and swallows its exceptions, since one leaving a thread's
 * entry function would end the process. The destructor joins, so a task must outlive the thread
 * that runs it.
 */
#include "reelgate/v3dsdk/odorir/Task.h"

#include <pthread.h>

namespace V3DSDK {

namespace {

void* TaskEntry(void* arg) {
    Task* task = static_cast<Task*>(arg);
    try {
        (void)task->Run(nullptr, nullptr);
    } catch (...) {
    }
    return nullptr;
}

}  // namespace

TaskThread::~TaskThread() { Join(); }

bool TaskThread::Start(Task* task) {
    task_ = task;
    if (!task || started_) return false;
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0) return false;
    pthread_attr_setstacksize(&attr, 0x80000);
    started_ = pthread_create(&thread_, &attr, TaskEntry, task) == 0;
    pthread_attr_destroy(&attr);
    return started_;
}

void TaskThread::Join() {
    if (!started_) return;
    pthread_join(thread_, nullptr);
    started_ = false;
}

void Event::Set() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        set_ = true;
    }
    cv_.notify_one();
}

void Event::Wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    // Testing set_ covers spurious wakeups and a Set that came before the wait.
    cv_.wait(lock, [this] { return set_; });
    set_ = false;
}

}  // namespace V3DSDK
