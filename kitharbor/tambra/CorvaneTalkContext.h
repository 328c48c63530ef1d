// The run-time frame of the messaging library: the per-process context (serial counter,
// endpoints, main endpoint, logging switch, worker thread), its set-up from the application's
// specifier and the command line (on a set-up thread or synchronously), the thread base, and
// the worker thread that pumps every endpoint every 100 ms, answers "ping" requests on its
// own mailslot (specifier + "#thread") and keeps a table of named status entries.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "kitharbor/tambra/CorvaneTalkMessage.h"
#include "kitharbor/tambra/InterAppStream.h"

namespace Tambra {

// The operating-system side of one thread: the thread and its done and wake events (both
// auto-reset).
class ThreadData : public TbHeap {
public:
    ~ThreadData() override;
    std::thread thread;
    std::mutex lock;
    std::condition_variable signal;
    bool done = false;
    bool wakeSet = false;
};

class Thread : public TbLockable {
public:
    Thread();
    ~Thread() override;

    virtual void run() = 0;
    // Waits for the done event at most 600,000 ms; true when the thread ended.
    virtual bool wait();
    virtual void onStart() {}
    virtual void onEnd() {}
    // Waits on the wake event at most `milliseconds`.
    virtual void sleep(uint32_t milliseconds);
    virtual bool wake();
    // Starts the thread (once; only when its status is 0). A thread that cannot be made (for
    // want of memory) never runs: its status is then kNotMade.
    virtual void start();
    static constexpr int32_t kNotMade = 32;

    bool isRunning() const { return running_; }
    bool hasStarted() const { return started_; }
    int32_t status() const { return status_; }

private:
    void procedure();

    ThreadData* data_;
    std::atomic<bool> running_{false};
    bool started_ = false;
    int32_t status_ = 0;
};

class CorvaneTalkContext;

class CorvaneTalkSetupThread : public Thread {
public:
    explicit CorvaneTalkSetupThread(const char* specifier);
    ~CorvaneTalkSetupThread() override;
    void run() override;

    bool isDone() const { return done_; }
    const TbString& result() const { return result_; }

private:
    TbString specifier_;
    TbString result_;
    std::atomic<bool> done_{false};
};

class CorvaneTalkThread : public Thread {
public:
    class PingData : public TbHeap {
    public:
        ~PingData() override { delete handler; }
        TbString name;
        TbString value;
        CorvaneTalk::MsgHandler* handler = nullptr;
        int64_t expiry = 0;
    };

    CorvaneTalkThread(CorvaneTalkContext* context, const TbString& specifier);
    ~CorvaneTalkThread() override;

    TbString getName();
    // The name field: derived from the specifier, the opened mailslot's name once running.
    TbString nameText();
    bool stop();
    bool wake() override { return stop(); }
    void run() override;
    void pump();
    bool setStatus(const TbString& name, const TbString& value);
    TbString getStatus(const TbString& name);
    CorvaneTalk::MsgHandler* getStatusHandler(const TbString& name);
    bool setStatusHandler(const TbString& name, CorvaneTalk::MsgHandler* handler);
    bool setStatusExpiry(const TbString& name, int64_t seconds);
    void purgeExpired();
    bool isIdle();
    bool sendReply(const CorvaneTalk::Message& request, const TbString& answer);
    // Sends a "ping" with the query (and body) to `target` ("allRunningApps": every listed
    // application) and answers the result text; `counter` counts real answers.
    TbString ping(const TbString& target, const TbString& query, int64_t timeoutSeconds, const TbString& body,
                  int* counter = nullptr);
    void writeDiagnostics(TbString& output, const TbString& path);
    CorvaneTalkContext* context() const { return context_; }
    double averagePump() const { return averagePump_; }

    // The worker-thread name of a specifier: name, instance, version and locale + "#thread".
    static TbString threadName(const TbString& specifier);

private:
    PingData* find(const TbString& name);
    TbString sendAndWait(CorvaneTalk::Message& message, const TbString& target, int64_t timeoutSeconds);

    std::atomic<bool> stopFlag_{false};
    TbString name_;
    CorvaneTalkContext* context_;
    InterAppStream* stream_ = nullptr;
    TbVector<PingData> table_;
    double averagePump_ = 0;
    double lastPump_ = 0;
    // Wakes the 100 ms sleep when stop is asked.
    std::mutex sleepLock_;
    std::condition_variable sleepWake_;
};

class CorvaneTalkContext : public TbLockable {
public:
    explicit CorvaneTalkContext(const char* specifier);
    ~CorvaneTalkContext() override;

    static CorvaneTalkContext* getCurrent();
    static void setCurrent(CorvaneTalkContext* context);

    int32_t nextSerialNumber();
    CorvaneTalk* getMainEndpoint();
    void setMainEndpoint(CorvaneTalk* endpoint);
    std::size_t getEndpointCount();
    CorvaneTalk* getEndpoint(std::size_t index);
    bool hasEndpoint(CorvaneTalk* endpoint);
    CorvaneTalk* findEndpoint(const TbString& specifier);
    void addEndpoint(CorvaneTalk* endpoint);
    void removeEndpoint(CorvaneTalk* endpoint);
    bool getLogging();
    void setLogging(bool on);
    CorvaneTalkThread* getThread();
    CorvaneTalkConnector* getConnector();
    TbString getSpecifier();
    void mergeFrom(CorvaneTalkContext& other);
    void writeDiagnostics(TbString& output, const TbString& path);
    int32_t serialCounter();
    // Lets go of the endpoints without deleting them (they were handed to another context).
    void releaseEndpoints();

private:
    CorvaneTalkThread* thread_ = nullptr;
    int32_t serial_ = 1;
    TbVector<CorvaneTalk> endpoints_;
    CorvaneTalk* main_ = nullptr;
    bool logging_ = false;
};

bool startCorvaneTalkSetup(const char* specifier);
bool runCorvaneTalkSetup(const char* specifier);
CorvaneTalkThread* getCurrentCorvaneTalkThread();
// A fresh process's serial numbers start at 1 again (tests).
void resetLastSerialNumberForTests();
// The set-up's work on the calling thread; `result` is "" or "INVALIDSPEC".
void corvaneTalkSetup(const char* specifier, TbString& result);

}  // namespace Tambra
