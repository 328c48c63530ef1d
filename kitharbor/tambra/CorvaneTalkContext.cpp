#include "kitharbor/tambra/CorvaneTalkContext.h"

#include <cstdlib>
#include <new>

#include "kitharbor/tambra/CorvaneTalkConnector.h"
#include "kitharbor/tambra/CorvaneTalkUtils.h"
#include "kitharbor/tambra/PrivateData.h"
#include "kitharbor/tambra/SetupTiming.h"
#include "kitharbor/tambra/Specifier.h"

namespace Tambra {
namespace {

using Message = CorvaneTalk::Message;
using Specifier = CorvaneTalk::Specifier;

std::atomic<CorvaneTalkContext*> g_current{nullptr};
std::atomic<bool> g_firstAccessPending{true};
std::atomic<int32_t> g_lastSerial{1};

// ---- the worker thread's message handlers ----

class ThreadMsgHandler : public CorvaneTalk::MsgHandler {
public:
    ThreadMsgHandler(CorvaneTalkContext* context, const char* type) : context_(context), type_(type) {}
    TbString getType() const override { return type_; }
    int32_t handle(int, Message& message, TbString* answer) override {
        if (answer) *answer = type_;
        CorvaneTalk* main = context_->getMainEndpoint();
        if (!main) return 0;
        Message copy(message);
        copy.target = main->getSpecifier();
        copy.type = type_;
        copy.timeout = 0;
        copy.serialNumber = static_cast<uint32_t>(copy.received);
        copy.received = 0;
        copy.removeHeader("ECHO_REQUEST");
        copy.removeHeader("ECHO_RESPONSE");
        main->send(copy, false, 0, nullptr);
        return 0;
    }

protected:
    CorvaneTalkContext* context_;
    TbString type_;
};

class ThreadForwardMsgHandler : public CorvaneTalk::MsgHandler {
public:
    ThreadForwardMsgHandler(CorvaneTalkContext* context, const TbString& type, const TbString& target)
        : context_(context), type_(type), target_(target) {}
    TbString getType() const override { return type_; }
    int32_t handle(int, Message& message, TbString*) override {
        CorvaneTalk* main = context_->getMainEndpoint();
        if (!main || target_.empty() || !Specifier(target_.c_str(), false).isRunning()) return 0;
        Message copy(message);
        copy.setHeader(TbString("Command"), message.type);
        copy.target = target_;
        copy.sender = main->getSpecifier();
        copy.type = "Debug";
        copy.timeout = 0;
        main->send(copy, false, 0, nullptr);
        return 0;
    }

private:
    CorvaneTalkContext* context_;
    TbString type_, target_;
};

class ThreadMainMsgHandler : public ThreadMsgHandler {
public:
    ThreadMainMsgHandler(CorvaneTalkContext* context, CorvaneTalkThread* thread)
        : ThreadMsgHandler(context, "KvScript"), thread_(thread) {}
    int32_t handle(int, Message& message, TbString* answer) override {
        if (!(message.type == "ping")) return 0;
        if (!message.hasHeader("ECHO_REQUEST")) {
            const TbString response = message.getHeader("ECHO_RESPONSE");
            if (!response.empty())
                if (CorvaneTalk::MsgHandler* h = thread_->getStatusHandler(response)) h->handle(3, message, nullptr);
            return 0;
        }
        const TbString request = message.getHeader("ECHO_REQUEST");
        const std::size_t equals = request.view().find('=');
        if (equals != std::string_view::npos) {
            const TbString name(request.view().substr(0, equals));
            const TbString value(request.view().substr(equals + 1));
            // Only the forwarding switches may be set by a message; the endpoint passed only
            // messages whose digest verified to this handler.
            if (!CorvaneTalk::isForwardSwitch(name.view())) return 0;
            if (CorvaneTalk* main = context_->getMainEndpoint()) {
                if (!value.empty()) {
                    delete main->registerHandler(new ThreadForwardMsgHandler(context_, name, value));
                } else {
                    delete main->privateData()->removeHandler(name.view(), -1);
                }
            }
            thread_->setStatus(name, value);
            if (answer) *answer = value;
            return 0;
        }
        if (CorvaneTalk::MsgHandler* h = thread_->getStatusHandler(request)) return h->handle(1, message, answer);
        TbString value = thread_->getStatus(request);
        if (answer) *answer = value.empty() ? TbString("UNDEFINED") : value;
        return 0;
    }

private:
    CorvaneTalkThread* thread_;
};

class ThreadLaunchedMsgHandler : public ThreadMsgHandler {
public:
    ThreadLaunchedMsgHandler(CorvaneTalkContext* context, CorvaneTalkThread* thread)
        : ThreadMsgHandler(context, "LAUNCHED"), thread_(thread) {}
    int32_t handle(int, Message& message, TbString* answer) override {
        Specifier s(message.sender.c_str(), false);
        s.setChannel("");
        s.setInstance("");
        TbString key("LAUNCHPARAMS:");
        key.append(s);
        thread_->setStatus(key, TbString());
        if (answer) *answer = "LAUNCHED";
        return 0;
    }

private:
    CorvaneTalkThread* thread_;
};

class ThreadDiagnosticsMsgHandler : public ThreadMsgHandler {
public:
    ThreadDiagnosticsMsgHandler(CorvaneTalkContext* context, const char* type = "DIAGNOSTICS")
        : ThreadMsgHandler(context, type) {}
    int32_t handle(int, Message& message, TbString* answer) override {
        if (answer) *answer = "SEE BODY";
        CorvaneTalk::diagnostics(message.body, true);
        return 0;
    }
};

class ThreadInfoMsgHandler : public ThreadDiagnosticsMsgHandler {
public:
    explicit ThreadInfoMsgHandler(CorvaneTalkContext* context) : ThreadDiagnosticsMsgHandler(context, "INFO") {}
    int32_t handle(int, Message& message, TbString* answer) override;
};

int32_t ThreadInfoMsgHandler::handle(int, Message& message, TbString* answer) {
    if (answer) *answer = "SEE BODY";
    TbString selection = message.body;
    message.body = "";
    if (selection.empty() || selection == "all") selection = "context,thread,messages,connector";
    const TbString specifier = context_->getSpecifier();
    TbString root("/");
    root.append(specifier);
    CorvaneTalkThread* thread = context_->getThread();
    auto firstRow = [&] {
        message.body.append(root);
        message.body.append(";1;");
        message.body.append(specifier);
        message.body.append(';');
        if (thread) message.body.append(thread->getStatus(TbString("STATUS")));
        message.body.append(";\n");
    };
    if (selection.contains("context")) {
        firstRow();
        context_->writeDiagnostics(message.body, root);
    }
    if (selection.contains("thread")) {
        firstRow();
        if (thread) thread->writeDiagnostics(message.body, root);
    }
    for (const char* part : {"messages", "log"}) {
        if (!selection.contains(part)) continue;
        TbString top("/");
        top.append(part);
        message.body.append(top);
        message.body.append(std::string_view(part) == "log" ? ";1;Log;;\n" : ";1;Messages;;\n");
        TbString path(top);
        path.append(root);
        message.body.append(path);
        message.body.append(";1;");
        message.body.append(specifier);
        message.body.append(';');
        message.body.appendNumber(static_cast<uint64_t>(context_->getEndpointCount()));
        message.body.append(";\n");
        for (std::size_t i = 0; i < context_->getEndpointCount(); ++i)
            if (CorvaneTalk* e = context_->getEndpoint(i)) e->describe(message.body, path);
    }
    if (selection.contains("connector"))
        if (CorvaneTalkConnector* connector = getDefaultConnector()) connector->writeDiagnostics(message.body, TbString());
    return 0;
}

}  // namespace

void resetLastSerialNumberForTests() { g_lastSerial = 1; }

// ---- Thread ----

ThreadData::~ThreadData() {
    if (thread.joinable()) {
        if (thread.get_id() == std::this_thread::get_id())
            thread.detach();
        else if (done)
            thread.join();
        else
            thread.detach();
    }
}

Thread::Thread() : data_(new ThreadData) {}

Thread::~Thread() {
    ObjectLock guard(*this);
    delete data_;
    data_ = nullptr;
}

void Thread::start() {
    if (status_ != 0 || started_) return;
    started_ = true;
    try {
        data_->thread = std::thread([this] { procedure(); });
    } catch (const std::exception&) {
        status_ = kNotMade;
    }
}

void Thread::procedure() {
    running_ = true;
    try {
        onStart();
        run();
    } catch (const std::bad_alloc&) {
        status_ = -28;
    } catch (...) {
        status_ = -29;
    }
    running_ = false;
    onEnd();
    {
        std::lock_guard<std::mutex> guard(data_->lock);
        data_->done = true;
    }
    data_->signal.notify_all();
}

bool Thread::wait() {
    if (!started_ || status_ == 32) return false;
    std::unique_lock<std::mutex> guard(data_->lock);
    const bool ended = data_->signal.wait_for(guard, std::chrono::milliseconds(600000), [this] { return data_->done; });
    guard.unlock();
    std::this_thread::yield();
    return ended;
}

void Thread::sleep(uint32_t milliseconds) {
    std::unique_lock<std::mutex> guard(data_->lock);
    data_->signal.wait_for(guard, std::chrono::milliseconds(milliseconds), [this] { return data_->wakeSet; });
    data_->wakeSet = false;  // auto-reset
    guard.unlock();
    std::this_thread::yield();
}

bool Thread::wake() {
    {
        std::lock_guard<std::mutex> guard(data_->lock);
        data_->wakeSet = true;
    }
    data_->signal.notify_all();
    return true;
}

// ---- the set-up ----

CorvaneTalkSetupThread::CorvaneTalkSetupThread(const char* specifier) : specifier_(specifier ? specifier : "") {
    if (!setup::currentThread()) setup::setCurrentThread(this);
}

CorvaneTalkSetupThread::~CorvaneTalkSetupThread() {
    if (setup::currentThread() == this) setup::setCurrentThread(nullptr);
}

void CorvaneTalkSetupThread::run() {
    ObjectLock guard(*this);
    markSetupStart();
    try {
        corvaneTalkSetup(specifier_.c_str(), result_);
    } catch (const std::bad_alloc&) {
        // No context is made for want of memory: the setup is done all the same, so that no
        // one waits for it.
    }
    setup::setDone();
    done_ = true;
    markSetupEnd();
}

void corvaneTalkSetup(const char* specifierText, TbString& result) {
    result = "";
    if (CorvaneTalkConnector* connector = getDefaultConnector()) connector->getAppCount();
    Specifier specifier(specifierText, true);
    if (specifier.empty()) {
        result = "INVALIDSPEC";
        return;
    }
    TbString line;
    CorvaneTalk::commandLine(line);
    if (!line.empty()) {
        std::vector<TbString> tokens;
        CorvaneTalkUtils::splitTokens(line.view(), tokens);
        for (std::size_t i = 0; i + 1 < tokens.size(); ++i) {
            if (tokens[i] == "-specifier") {
                specifier = Specifier(tokens[i + 1].c_str(), false);
                break;
            }
            if (tokens[i] == "-instance") {
                specifier.setInstance(tokens[i + 1].c_str());
                break;
            }
        }
    }
    auto* context = new CorvaneTalkContext(specifier.c_str());
    setup::setContext(context);
    CorvaneTalkContext::setCurrent(context);
    if (!line.empty())
        if (CorvaneTalkThread* thread = context->getThread()) thread->setStatus(TbString("LAUNCHPARAMS"), line);
}

bool startCorvaneTalkSetup(const char* specifier) {
    if (setup::isDone()) return false;
    auto* thread = new CorvaneTalkSetupThread(specifier);
    setup::setCurrentThread(thread);
    thread->start();
    return true;
}

bool runCorvaneTalkSetup(const char* specifier) {
    if (setup::isDone()) return false;
    TbString result;
    markSetupStart();
    corvaneTalkSetup(specifier, result);
    setup::setDone();
    markSetupEnd();
    return result.empty();
}

CorvaneTalkThread* getCurrentCorvaneTalkThread() {
    CorvaneTalkContext* context = CorvaneTalkContext::getCurrent();
    return context ? context->getThread() : nullptr;
}

// ---- the context ----

CorvaneTalkContext::CorvaneTalkContext(const char* specifier) : serial_(g_lastSerial.load()) {
    ObjectLock guard(*this);
    thread_ = new CorvaneTalkThread(this, TbString(specifier ? specifier : ""));
    thread_->start();
}

CorvaneTalkContext::~CorvaneTalkContext() {
    if (thread_) {
        if (thread_->stop()) delete thread_;
        thread_ = nullptr;
    }
    if (g_current.load() == this) g_current = nullptr;
    if (setup::context() == this) setup::setContext(nullptr);
    // Endpoints take themselves out of their context as they go.
    while (CorvaneTalk* e = endpoints_.at(0)) {
        endpoints_.removeAt(0);
        e->privateData()->setContext(nullptr);
        delete e;
    }
}

CorvaneTalkContext* CorvaneTalkContext::getCurrent() {
    CorvaneTalkContext* current = g_current.load();
    if (current && !g_firstAccessPending.load()) return current;
    g_firstAccessPending = false;
    waitForSetup();
    return g_current.load();
}

void CorvaneTalkContext::setCurrent(CorvaneTalkContext* context) {
    CorvaneTalkContext* old = g_current.load();
    if (old == context) return;
    if (old && context) {
        context->mergeFrom(*old);
        g_lastSerial = context->serialCounter();
        old->releaseEndpoints();
        g_current = context;
        delete old;
        return;
    }
    g_current = context;
    if (old) delete old;
}

int32_t CorvaneTalkContext::nextSerialNumber() {
    ObjectLock guard(*this);
    const int32_t n = serial_++;
    g_lastSerial = serial_;
    return n;
}

int32_t CorvaneTalkContext::serialCounter() {
    ObjectLock guard(*this);
    return serial_;
}

CorvaneTalk* CorvaneTalkContext::getMainEndpoint() {
    ObjectLock guard(*this);
    return main_;
}

void CorvaneTalkContext::setMainEndpoint(CorvaneTalk* endpoint) {
    ObjectLock guard(*this);
    main_ = endpoint;
}

std::size_t CorvaneTalkContext::getEndpointCount() {
    ObjectLock guard(*this);
    return endpoints_.count();
}

CorvaneTalk* CorvaneTalkContext::getEndpoint(std::size_t index) {
    ObjectLock guard(*this);
    return endpoints_.at(index);
}

bool CorvaneTalkContext::hasEndpoint(CorvaneTalk* endpoint) {
    ObjectLock guard(*this);
    for (CorvaneTalk* e : endpoints_)
        if (e == endpoint) return true;
    return false;
}

CorvaneTalk* CorvaneTalkContext::findEndpoint(const TbString& specifier) {
    ObjectLock guard(*this);
    for (CorvaneTalk* e : endpoints_)
        if (e->getSpecifier() == specifier) return e;
    return nullptr;
}

void CorvaneTalkContext::addEndpoint(CorvaneTalk* endpoint) {
    ObjectLock guard(*this);
    endpoints_.append(endpoint);
}

void CorvaneTalkContext::removeEndpoint(CorvaneTalk* endpoint) {
    ObjectLock guard(*this);
    endpoints_.remove(endpoint);
}

void CorvaneTalkContext::releaseEndpoints() {
    ObjectLock guard(*this);
    endpoints_.clear();
    main_ = nullptr;
}

bool CorvaneTalkContext::getLogging() {
    ObjectLock guard(*this);
    return logging_;
}

void CorvaneTalkContext::setLogging(bool on) {
    ObjectLock guard(*this);
    logging_ = on;
}

CorvaneTalkThread* CorvaneTalkContext::getThread() {
    ObjectLock guard(*this);
    return thread_;
}

CorvaneTalkConnector* CorvaneTalkContext::getConnector() {
    ObjectLock guard(*this);
    return getDefaultConnector();
}

TbString CorvaneTalkContext::getSpecifier() {
    // The fields are read under the lock, the thread asked after it: the worker thread takes
    // its own lock first and this one second.
    CorvaneTalk* main;
    CorvaneTalkThread* thread;
    {
        ObjectLock guard(*this);
        main = main_;
        thread = thread_;
    }
    if (main) {
        Specifier s(main->getSpecifier().c_str(), false);
        s.setChannel("");
        return s;
    }
    if (thread) {
        const TbString name = thread->nameText();
        if (name.empty()) return TbString();
        Specifier s(name.c_str(), true);
        s.setChannel("");
        return s;
    }
    return TbString();
}

void CorvaneTalkContext::mergeFrom(CorvaneTalkContext& other) {
    ObjectLock guard(*this);
    ObjectLock theirs(other);
    if (other.serial_ > serial_) serial_ = other.serial_;
    for (CorvaneTalk* e : other.endpoints_) {
        if (!hasEndpoint(e)) endpoints_.append(e);
        e->privateData()->setContext(nullptr);
    }
    main_ = other.main_;
}

void CorvaneTalkContext::writeDiagnostics(TbString& out, const TbString& path) {
    int32_t serial;
    bool logging;
    {
        ObjectLock guard(*this);
        serial = serial_;
        logging = logging_;
    }
    TbString c(path);
    c.append("/context");
    TbString m(c);
    m.append("/messages");
    const TbString specifier = getSpecifier();
    const Specifier parsed(specifier.c_str(), false);
    auto row = [&out](const TbString& base, const char* tag, const char* label, std::string_view value) {
        out.append(base);
        out.append(tag);
        out.append(label);
        out.append(value);
        out.append(";\n");
    };
    row(c, ";1;", "Info;", "");
    row(c, "/name;0;", "Name;", specifier.view());
    row(c, "/status;0;", "Status;", parsed.getStatus().view());
    if (CorvaneTalkConnector* connector = getDefaultConnector()) {
        const TbString group = connector->getGroup(specifier.c_str());
        if (!group.empty()) row(c, "/group;0;", "Group;", group.view());
    }
    row(c, "/path;0;", "Path;", parsed.getAppPath().view());
    row(c, "/version;0;", "Version;", "2.0");
    row(c, "/build;0;", "Build;", "Kv 3.92.104");
    TbString next;
    next.appendNumber(static_cast<uint64_t>(static_cast<uint32_t>(serial + 1)));
    row(c, "/nextsnr;0;", "Next serial number;", next.view());
    row(c, "/logging;0;", "Logging:;", logging ? "ON" : "OFF");
    row(c, "/now;0;", "Now;", CorvaneTalkUtils::formatClock().view());
    row(m, ";1;", "Messages;", "");
    row(m, "/version;0;", "Message Version;", Message().getVersion().view());
    CorvaneTalkData::MessageGlobals* globals = CorvaneTalkData::MessageGlobals::get();
    row(m, "/authentication;0;", "Authentication;", globals->messageAuthentication() ? "ON" : "OFF");
    row(m, "/digest;0;", "Digest;", globals->messageDigest() ? "ON" : "OFF");
}

// ---- the worker thread ----

TbString CorvaneTalkThread::threadName(const TbString& specifier) {
    Specifier::Parts parts = Specifier::split(specifier.view());
    parts.channel = "thread";
    return Specifier::join(parts);
}

CorvaneTalkThread::CorvaneTalkThread(CorvaneTalkContext* context, const TbString& specifier)
    : name_(threadName(specifier)), context_(context) {
    setStatus(TbString("ECHO_REQUEST"), TbString("ECHO_RESPONSE"));
    setStatus(TbString("STATUS"), TbString("IDLE"));
    setStatusHandler(TbString("MAIN"), new ThreadMainMsgHandler(context, this));
    setStatusHandler(TbString("LAUNCHED"), new ThreadLaunchedMsgHandler(context, this));
    setStatusHandler(TbString("DIAGNOSTICS"), new ThreadDiagnosticsMsgHandler(context));
    setStatusHandler(TbString("INFO"), new ThreadInfoMsgHandler(context));
}

CorvaneTalkThread::~CorvaneTalkThread() {
    ObjectLock guard(*this);
    table_.deleteAll();
    delete stream_;
    stream_ = nullptr;
}

TbString CorvaneTalkThread::getName() {
    ObjectLock guard(*this);
    return stream_ && stream_->isOpen() ? stream_->getName() : TbString();
}

TbString CorvaneTalkThread::nameText() {
    ObjectLock guard(*this);
    return name_;
}

bool CorvaneTalkThread::stop() {
    {
        ObjectLock guard(*this);
        stopFlag_ = true;
    }
    {
        std::lock_guard<std::mutex> guard(sleepLock_);
    }
    sleepWake_.notify_all();
    return wait();
}

void CorvaneTalkThread::run() {
    {
        ObjectLock guard(*this);
        if (!stream_) {
            stream_ = CorvaneTalkUtils::openStream(name_);
            if (!stream_) return;
            name_ = stream_->getName();
        }
    }
    while (isSetupRunning() && !stopFlag_) CorvaneTalk::sleepMs(10);
    while (!stopFlag_) {
        {
            ObjectLock guard(*this);
            pump();
        }
        if (stopFlag_) break;
        std::unique_lock<std::mutex> guard(sleepLock_);
        sleepWake_.wait_for(guard, std::chrono::milliseconds(100), [this] { return stopFlag_.load(); });
    }
}

void CorvaneTalkThread::pump() {
    ObjectLock guard(*this);
    if (stream_ && stream_->hasPending() && stream_->read() && !stream_->isEmpty()) {
        const TbString text = stream_->takeText();
        std::size_t at = 0;
        while (at < text.length()) {
            Message message;
            const std::size_t used = message.fromString(text.view().substr(at));
            at += used ? used : text.length() - at;
            message.timestamp = nowSeconds();
            // Requests that change or read this application's state answer only to peers that
            // hold the user's digest key.
            if (!message.digestStatus.empty()) continue;
            TbString answer;
            if (CorvaneTalk::MsgHandler* main = getStatusHandler(TbString("MAIN")))
                if (main->handle(1, message, &answer) == 0 && !answer.empty()) sendReply(message, answer);
        }
    }
    for (std::size_t i = 0; i < context_->getEndpointCount(); ++i) {
        CorvaneTalk* e = context_->getEndpoint(i);
        if (!e) continue;
        e->receive(false);
        e->processOutgoing();
    }
    purgeExpired();
    if (isIdle())
        if (CorvaneTalk::MsgHandler* idle = getStatusHandler(TbString("Idle"))) {
            Message m;
            m.type = "Idle";
            idle->handle(7, m, nullptr);
        }
}

CorvaneTalkThread::PingData* CorvaneTalkThread::find(const TbString& name) {
    for (PingData* p : table_)
        if (p->name == name) return p;
    return nullptr;
}

bool CorvaneTalkThread::setStatus(const TbString& name, const TbString& value) {
    if (name.empty()) return false;
    ObjectLock guard(*this);
    if (name == "STATUS") {
        const double now = CorvaneTalk::nowMs();
        if (value == "PUMPING") {
            if (lastPump_ > 0) {
                const double interval = now - lastPump_;
                if (interval > 10) {
                    if (averagePump_ == 0)
                        averagePump_ = interval;
                    else if (interval < 10 * averagePump_)
                        averagePump_ = (interval + averagePump_) / 2;
                }
            }
            lastPump_ = now;
        } else if (value == "IDLE") {
            lastPump_ = now;
        }
    }
    PingData* entry = find(name);
    if (entry && value.empty()) {
        table_.remove(entry);
        delete entry;
    } else if (entry) {
        entry->value = value;
    } else if (!value.empty()) {
        entry = new PingData;
        entry->name = name;
        entry->value = value;
        table_.append(entry);
    }
    return true;
}

TbString CorvaneTalkThread::getStatus(const TbString& name) {
    ObjectLock guard(*this);
    PingData* entry = find(name);
    if (!entry) return TbString();
    if (name == "STATUS" && entry->value == "IDLE" && lastPump_ > 0 && averagePump_ > 0 &&
        CorvaneTalk::nowMs() - lastPump_ > 10 * averagePump_)
        return TbString("BUSY");
    return entry->value;
}

CorvaneTalk::MsgHandler* CorvaneTalkThread::getStatusHandler(const TbString& name) {
    ObjectLock guard(*this);
    PingData* entry = find(name);
    return entry ? entry->handler : nullptr;
}

bool CorvaneTalkThread::setStatusHandler(const TbString& name, CorvaneTalk::MsgHandler* handler) {
    if (name.empty()) return false;
    ObjectLock guard(*this);
    PingData* entry = find(name);
    if (!entry) {
        entry = new PingData;
        entry->name = name;
        entry->value = name;
        table_.append(entry);
    }
    if (entry->handler != handler) delete entry->handler;
    entry->handler = handler;
    return true;
}

bool CorvaneTalkThread::setStatusExpiry(const TbString& name, int64_t seconds) {
    ObjectLock guard(*this);
    PingData* entry = find(name);
    if (!entry) return false;
    entry->expiry = seconds == 0 ? 0 : nowSeconds() + seconds;
    return true;
}

void CorvaneTalkThread::purgeExpired() {
    ObjectLock guard(*this);
    const int64_t now = nowSeconds();
    for (std::size_t i = table_.count(); i-- > 0;) {
        PingData* entry = table_.at(i);
        if (entry->expiry != 0 && entry->expiry <= now) delete table_.removeAt(i);
    }
}

bool CorvaneTalkThread::isIdle() {
    ObjectLock guard(*this);
    PingData* entry = find(TbString("STATUS"));
    if (!entry || !(entry->value == "IDLE")) return false;
    if (lastPump_ > 0 && averagePump_ > 0) return CorvaneTalk::nowMs() - lastPump_ <= 10 * averagePump_;
    return true;
}

bool CorvaneTalkThread::sendReply(const Message& request, const TbString& answer) {
    ObjectLock guard(*this);
    if (!stream_) return false;
    Message reply;
    reply.target = request.sender;
    reply.sender = name_;
    reply.type = "ping";
    reply.body = request.body;
    reply.setHeader(TbString("ECHO_REQUEST"), answer);
    reply.serialNumber = static_cast<uint32_t>(context_->nextSerialNumber());
    TbString text;
    if (!reply.toDigestString(text)) return false;
    return stream_->write(reply.target, text);
}

TbString CorvaneTalkThread::ping(const TbString& target, const TbString& query, int64_t timeoutSeconds,
                                 const TbString& body, int* counter) {
    InterAppStream* stream = CorvaneTalk::probeStream();
    if (!stream || !stream->isOpen()) return TbString("NOINTERAPPSTREAM");
    Message message;
    message.sender = stream->getName();
    message.type = "ping";
    message.serialNumber = static_cast<uint32_t>(std::rand());
    message.timeout = timeoutSeconds;
    message.setHeader(TbString("ECHO_REQUEST"), query.empty() ? TbString("ECHO_REQUEST") : query);
    if (!body.empty()) message.body = body;
    std::vector<TbString> targets;
    if (target == "allRunningApps") {
        if (CorvaneTalkConnector* connector = getDefaultConnector())
            for (std::size_t i = 0; i < connector->getAppCount(); ++i)
                targets.push_back(connector->getAppName(static_cast<int64_t>(i)));
    } else {
        targets.push_back(target);
    }
    TbString result;
    for (const TbString& t : targets) {
        TbString name = threadName(t);
        if (name.empty()) name = "INVALIDSPEC";
        result = sendAndWait(message, name, timeoutSeconds);
        if (counter && !(result == "UNDEFINED") && !(result == "ISNOTINSTALLED") && !(result == "ISNOTRUNNING") &&
            !(result == "MSGTOSTRINGERROR"))
            ++*counter;
    }
    return result;
}

TbString CorvaneTalkThread::sendAndWait(Message& message, const TbString& target, int64_t timeoutSeconds) {
    message.target = target;
    if (message.sender == message.target) return TbString("UNDEFINED");
    TbString text;
    if (!message.toDigestString(text)) return TbString("MSGTOSTRINGERROR");
    InterAppStream* stream = CorvaneTalk::probeStream();
    if (stream->isNameFree(target, false)) {
        Specifier s(target.c_str(), true);
        s.setChannel("");
        return TbString(s.hasAppPath() ? "ISNOTRUNNING" : "ISNOTINSTALLED");
    }
    TbString result("NOERROR");
    const double start = CorvaneTalk::nowMs();
    bool written = stream->write(target, text);
    if (timeoutSeconds <= 0) return written ? result : TbString("UNDEFINED");
    bool got = false;
    // Polls the probe stream until an answer came or the time-out passed.
    while (CorvaneTalk::nowMs() - start < static_cast<double>(timeoutSeconds) * 1000.0) {
        if (!written) {
            written = stream->write(target, text);
        } else if (stream->hasPending() && stream->read()) {
            got = true;
            break;
        }
        CorvaneTalk::sleepMs(1);
    }
    if (!written) return TbString("UNDEFINED");
    if (!got) return TbString("Timeout");
    const TbString all = stream->takeText();
    Message answer;
    answer.fromString(all.view());
    // Only an answer signed with the user's key counts.
    if (!answer.digestStatus.empty()) return TbString("UNDEFINED");
    const TbString echo = answer.getHeader("ECHO_REQUEST");
    return echo == "SEE BODY" ? answer.body : echo;
}

void CorvaneTalkThread::writeDiagnostics(TbString& out, const TbString& path) {
    ObjectLock guard(*this);
    TbString t(path);
    t.append("/thread");
    out.append(t);
    out.append(";1;Thread;");
    out.append(name_);
    out.append(";\n");
    out.append(t);
    out.append("/avgpump;0;Avg. pump interval;");
    out.appendNumber(averagePump_);
    out.append("ms;\n");
    const double now = CorvaneTalk::nowMs();
    out.append(t);
    out.append("/lastpump;0;Last pump;");
    out.appendNumber(lastPump_ < now && lastPump_ > 0 ? now - lastPump_ : 0.0);
    out.append("ms ago;\n");
    if (table_.empty()) return;
    out.append(t);
    out.append("/ping;1;Ping;");
    out.appendNumber(static_cast<uint64_t>(table_.count()));
    out.append(";\n");
    for (PingData* entry : table_) {
        TbString e(t);
        e.append("/ping/");
        e.append(entry->name);
        out.append(e);
        out.append(";1;");
        out.append(entry->name);
        out.append(';');
        out.append(entry->value);
        out.append(";\n");
        out.append(e);
        if (entry->expiry == 0) {
            out.append("/timeout;0;Timeout;undefined;\n");
        } else {
            out.append("/timeout;0;Timeout;in ");
            out.appendNumber(static_cast<uint64_t>(entry->expiry - nowSeconds()));
            out.append("secs at ");
            out.append(clockText(entry->expiry));
            out.append(";;\n");
        }
        out.append(e);
        out.append(entry->handler ? "/msghandler;0;Handler;installed;\n" : "/msghandler;0;Handler;undefined;\n");
    }
}

}  // namespace Tambra
