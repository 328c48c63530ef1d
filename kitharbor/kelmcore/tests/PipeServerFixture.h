// A scripted request server on a real named pipe (a Unix socket in the test's folder), for the
// tests of the request service and the file-operation client.
#pragma once

#include "kitharbor/kelmcore/NCService.h"
#include "platform/testsupport/TempDir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>

namespace kelmcore_test {

using namespace kelmcore;

// Points the pipe folder into the test's folder (the variable is read at each use).
inline void UseTestRuntimeFolder() {
    std::filesystem::path run = suite::test::testFolder() / "run";
    std::filesystem::create_directories(run);
    ::chmod(run.c_str(), 0700);
    ::setenv("XDG_RUNTIME_DIR", run.c_str(), 1);
}

// Answers each request with the responses the script writes; records what happened.
class ScriptedServer {
public:
    using Script = std::function<void(io::Serializer*, const std::string& call)>;

    ScriptedServer(const std::u16string& pipe, Script script, std::string start = std::string("KCNC\0\0\x01\x2c", 8))
        : listener_(pipe), script_(std::move(script)), start_(std::move(start)) {
        thread_ = std::thread([this] { Run(); });
    }
    ~ScriptedServer() {
        listener_.Stop();
        thread_.join();
        {
            // Clients may still hold their connections: end them, so the workers finish.
            std::lock_guard<std::mutex> guard(lock_);
            for (io::WinNamedPipe* pipe : pipes_)
                pipe->Close();
        }
        for (auto& t : workers_)
            t.join();
        for (io::WinNamedPipe* pipe : pipes_)
            Release(pipe);
    }
    int Accepted() const { return accepted_.load(); }
    // Waits (at most ten seconds) until `count` connections were closed with the null value.
    bool WaitForClosings(int count) {
        std::unique_lock<std::mutex> lock(lock_);
        return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return closings_ >= count; });
    }

private:
    void Run() {
        while (io::WinNamedPipe* pipe = listener_.Accept()) {
            ++accepted_;
            {
                std::lock_guard<std::mutex> guard(lock_);
                pipes_.push_back(RetainT(pipe));
            }
            workers_.emplace_back([this, pipe] { Serve(pipe); });
        }
    }
    void Serve(io::WinNamedPipe* pipe) {
        base::PoolScope pool;
        AutoRelease(pipe);
        try {
            auto* reader = AutoReleaseT(new io::BufferedReader(pipe, 8192));
            auto* writer = AutoReleaseT(new io::BufferedWriter(pipe, 8192));
            ncomm::ReadStreamStart(reader);
            writer->Write(start_.data(), int32_t(start_.size()));
            writer->Flush();
            io::Serializer* s = io::Serializer::Create(reader, writer);
            s->Deserialize();
            s->Serialize(data::MutableMapOf());
            s->Flush();
            for (;;) {
                base::PoolScope requestPool;
                IKCType* message = s->Deserialize();
                if (dynamic_cast<data::IKCNull*>(message) != nullptr) {
                    std::lock_guard<std::mutex> guard(lock_);
                    ++closings_;
                    changed_.notify_all();
                    return;
                }
                auto* list = static_cast<data::IKCList*>(message);
                script_(s, static_cast<data::IKCString*>(list->ObjectAt(0))->Utf8());
                s->Flush();
            }
        } catch (const base::KCException&) {
        }
    }

    io::PipeListener listener_;
    Script script_;
    std::string start_;
    std::thread thread_;
    std::vector<std::thread> workers_;
    std::atomic<int> accepted_{0};
    std::mutex lock_;
    std::condition_variable changed_;
    int closings_ = 0;
    std::vector<io::WinNamedPipe*> pipes_;

public:
    ScriptedServer(const ScriptedServer&) = delete;
    ScriptedServer& operator=(const ScriptedServer&) = delete;
};

// A response list (kind, map).
inline IKCType* Response(int kind, IKCType* map) {
    data::MutableList* list = data::MutableListOf();
    list->Add(data::IntOf(kind));
    list->Add(map);
    return list;
}

}  // namespace kelmcore_test
