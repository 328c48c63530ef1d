// Test helper: a bounded wait for code that could hang. While a Watchdog lives, a thread of its
// own waits for it to go; when it has not gone within the time given, the test process reports
// what hung and ends with a failure instead of hanging (the hung threads cannot be joined).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

namespace Qor::test {

class Watchdog {
public:
    Watchdog(std::string what, std::chrono::seconds limit)
        : what_(std::move(what)), thread_([this, limit] {
              std::unique_lock<std::mutex> lock(mutex_);
              if (changed_.wait_for(lock, limit, [this] { return done_; })) return;
              std::fprintf(stderr, "FAILED: %s did not end within %lld s\n", what_.c_str(),
                           static_cast<long long>(limit.count()));
              std::fflush(nullptr);
              std::_Exit(EXIT_FAILURE);
          }) {}
    ~Watchdog() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            done_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;

private:
    std::string what_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool done_ = false;
    std::thread thread_;  // last: it starts once the members above exist
};

}  // namespace Qor::test
