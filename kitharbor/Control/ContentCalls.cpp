#include "kitharbor/Control/ContentCalls.h"

#include "kitharbor/zrfc/DorvLog.h"

#include <mutex>

namespace {

struct CallQueue {
    std::mutex lock;  // the content's executor takes calls on its own thread
    int32_t nextId = 1;
    std::vector<ContentCall> calls;
};

CallQueue& queue() {
    static CallQueue q;
    return q;
}

void post(const std::string& name, const std::vector<std::string>& values, bool quiet) {
    std::string line = "CallContent: " + name;
    if (!quiet)
        for (const std::string& value : values)
            line += " \"" + value + "\"";
    DORV_LOG_DEBUG(line);
    CallQueue& q = queue();
    std::lock_guard<std::mutex> guard(q.lock);
    q.calls.push_back(ContentCall{name, values, quiet});
}

}  // namespace

std::string NewRequestId() {
    CallQueue& q = queue();
    std::lock_guard<std::mutex> guard(q.lock);
    return "-" + std::to_string(q.nextId++);
}

void GenerateRequestId(std::string& out) { out = NewRequestId(); }

void CallContent(const std::string& name, const std::vector<std::string>& values) { post(name, values, false); }

void CallContentQuietly(const std::string& name, const std::vector<std::string>& values) { post(name, values, true); }

std::vector<ContentCall> TakeContentCalls() {
    CallQueue& q = queue();
    std::lock_guard<std::mutex> guard(q.lock);
    std::vector<ContentCall> taken;
    taken.swap(q.calls);
    return taken;
}

void ResetContentCalls() {
    CallQueue& q = queue();
    std::lock_guard<std::mutex> guard(q.lock);
    q.calls.clear();
    q.nextId = 1;
}
