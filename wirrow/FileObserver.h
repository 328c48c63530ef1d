// Notices that the program has been uninstalled: watches the folder of the program's own
// executable for file-name changes and calls its handler once the file is gone.
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>

namespace talvo::wirrow {

class FileObserver {
public:
    using Handler = std::function<void(const std::filesystem::path&)>;

    FileObserver(std::filesystem::path path, Handler handler);
    ~FileObserver();
    FileObserver(const FileObserver&) = delete;
    FileObserver& operator=(const FileObserver&) = delete;

    // The observer thread's body; returns when stopped or after the handler ran.
    void run();
    // Sets the stopped flag and wakes run (the main thread at shut-down).
    void stop();
    bool isStopped() const { return stopped_; }

private:
    std::filesystem::path path_;
    Handler handler_;
    std::atomic<bool> stopped_{false};
    int event_ = -1;         // eventfd the main thread signals
    int notification_ = -1;  // inotify on the folder of path_
};

}  // namespace talvo::wirrow
