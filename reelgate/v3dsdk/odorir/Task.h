// The small threading toolkit of the card decoder: a task interface, a thread that runs one
// task, and thin wrappers of an auto-reset event and a critical section.
#pragma once

#include <pthread.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace V3DSDK {

class Task {
public:
    virtual ~Task() = default;
    // Called once on a worker thread before its first item; the context it leaves is handed to
    // every Run and to End of that thread.
    virtual bool Begin(void** context) {
        *context = nullptr;
        return true;
    }
    virtual bool Run(void* context, void* item) = 0;
    // Called once on a worker thread after its last item.
    virtual void End(void* context) { (void)context; }
};

// Runs one task's Run (null context, null item) on a thread of its own with a 512 KiB stack;
// an exception from the task ends the thread normally.
class TaskThread {
public:
    TaskThread() = default;
    ~TaskThread();
    TaskThread(const TaskThread&) = delete;
    TaskThread& operator=(const TaskThread&) = delete;

    // Stores the task and starts the thread; a null task starts nothing. False when the thread
    // could not be started.
    bool Start(Task* task);
    // Waits for a started thread; nothing when none runs.
    void Join();
    bool Running() const { return started_; }

private:
    Task* task_ = nullptr;
    bool started_ = false;
    pthread_t thread_{};
};

// An unnamed auto-reset event: Set wakes one waiter (or the next Wait) and resets.
class Event {
public:
    explicit Event(bool initiallySet = false) : set_(initiallySet) {}
    void Set();
    void Wait();

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool set_;
};

class CriticalSection {
public:
    void Enter() { mutex_.lock(); }
    void Leave() { mutex_.unlock(); }

private:
    std::mutex mutex_;
};

// Enters a critical section for the lifetime of the object.
class SectionLock {
public:
    explicit SectionLock(CriticalSection& s) : s_(s) { s_.Enter(); }
    ~SectionLock() { s_.Leave(); }
    SectionLock(const SectionLock&) = delete;
    SectionLock& operator=(const SectionLock&) = delete;

private:
    CriticalSection& s_;
};

}  // namespace V3DSDK
