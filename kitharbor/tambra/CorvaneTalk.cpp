#include "kitharbor/tambra/CorvaneTalk.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <mutex>

#include "kitharbor/tambra/CorvaneTalkConnector.h"
#include "kitharbor/tambra/CorvaneTalkContext.h"
#include "kitharbor/tambra/CorvaneTalkUtils.h"
#include "kitharbor/tambra/LibraryState.h"
#include "kitharbor/tambra/PrivateData.h"
#include "kitharbor/tambra/SetupTiming.h"
#include "kitharbor/tambra/Specifier.h"
#include "platform/process/Process.h"
#include "platform/window/Window.h"

namespace Tambra {
namespace {

using Message = CorvaneTalk::Message;
using Specifier = CorvaneTalk::Specifier;

// The context the library made for an endpoint that started it; it goes with its last endpoint.
CorvaneTalkContext* g_libraryContext = nullptr;
bool g_libraryContextByEndpoint = false;
double g_lastRefresh = 0;
std::mutex g_domainLock;
TbString g_trustedDomain(".talvo.com");

bool contains(const TbString& text, const char* word) { return text.contains(word); }

void log(const char* reason, const Message& message) { CorvaneTalkUtils::logText(reason, message, 1); }

// A copy of `message` addressed back to its sender.
Message* swapped(const Message& message) {
    auto* copy = new Message(message);
    copy->target = message.sender;
    copy->sender = message.target;
    return copy;
}

int messageKind(const Message& m) {
    const bool script = m.type == "KvScript" || m.type == "Debug";
    if (script && m.received == -1 && m.result == -1 && m.error == -1) return 1;
    if (m.type == "Received" || (script && m.received != -1)) return 2;
    if (m.type == "Result" || (script && m.result != -1)) return 3;
    if (m.type == "Error" || (script && m.error != -1)) return 4;
    if (m.type == "Timeout") return 5;
    if (m.type == "Log") return 6;
    if (m.type == "Idle") return 7;
    return 0;
}

bool isEmptyScript(const Message& m) {
    return m.type == "KvScript" && m.body.empty() && m.received == -1 && m.result == -1 && m.error == -1;
}

}  // namespace

// ---- library ----

bool CorvaneTalk::startLibrary(const char* specifier, bool synchronous) {
    setLibraryOwnSpecifier(TbString(specifier ? specifier : ""));
    loadUserIds();
    openProbeStream(specifier);
    createDefaultConnector();
    CorvaneTalkData::MessageGlobals::create();
    if (CorvaneTalkContext::getCurrent()) return false;
    return synchronous ? runCorvaneTalkSetup(specifier) : startCorvaneTalkSetup(specifier);
}

bool CorvaneTalk::stopLibrary() {
    // A setup still running (a start that failed early, out of memory) uses the context to its
    // end: it ends before the context goes.
    waitForSetup();
    if (!CorvaneTalkContext::getCurrent()) return false;
    CorvaneTalkContext::setCurrent(nullptr);
    if (CorvaneTalkContext::getCurrent()) return false;
    g_libraryContext = nullptr;
    g_libraryContextByEndpoint = false;
    CorvaneTalkData::MessageGlobals::release();
    destroyDefaultConnector();
    closeProbeStream();
    releaseUserIds();
    setup::resetForTests();
    return true;
}

CorvaneTalkContext* CorvaneTalk::currentContext() { return CorvaneTalkContext::getCurrent(); }

CorvaneTalk* CorvaneTalk::mainEndpoint(CorvaneTalkContext* context) {
    if (!context) context = CorvaneTalkContext::getCurrent();
    return context ? context->getMainEndpoint() : nullptr;
}

bool CorvaneTalk::pump(int flags, CorvaneTalkContext* context) {
    if (!context) {
        if (isSetupRunning()) return false;
        context = CorvaneTalkContext::getCurrent();
        if (!context) return false;
    }
    const double now = nowMs();
    if (now - g_lastRefresh >= 60000) {
        g_lastRefresh = now;
        if (CorvaneTalkConnector* connector = getDefaultConnector()) connector->refresh(false);
    }
    CorvaneTalkThread* thread = context->getThread();
    if (thread) thread->setStatus(TbString("STATUS"), TbString("PUMPING"));
    bool any = false;
    for (std::size_t i = 0; i < context->getEndpointCount(); ++i) {
        CorvaneTalk* e = context->getEndpoint(i);
        if (!e) continue;
        if (flags & 1) {
            bool first = true;
            while (e->receive(true)) {
                if (first) any = true;
                first = false;
            }
        }
        if (flags & 2) {
            bool first = true;
            while (e->processOutgoing()) {
                if (first) any = true;
                first = false;
            }
        }
    }
    if (thread) thread->setStatus(TbString("STATUS"), TbString("IDLE"));
    return any;
}

void CorvaneTalk::diagnostics(TbString& output, bool readable) {
    output = "";
    CorvaneTalkContext* context = CorvaneTalkContext::getCurrent();
    if (!context) return;
    const TbString own = context->getSpecifier();
    TbString path("/");
    path.append(own);
    context->writeDiagnostics(output, path);
    if (CorvaneTalkThread* thread = context->getThread()) thread->writeDiagnostics(output, path);
    TbString instances(path);
    instances.append("/instances");
    output.append(instances);
    output.append(";1;Instances;");
    output.appendNumber(static_cast<uint64_t>(context->getEndpointCount()));
    output.append(";\n");
    for (std::size_t i = 0; i < context->getEndpointCount(); ++i)
        if (CorvaneTalk* e = context->getEndpoint(i)) e->describe(output, instances);
    if (CorvaneTalkConnector* connector = getDefaultConnector()) connector->writeDiagnostics(output, path);
    if (readable) output = CorvaneTalkUtils::readableDiagnostics(output.view());
}

// ---- the endpoint ----

CorvaneTalk::CorvaneTalk(const char* specifier, MsgHandler* handler, bool startLibraryFlag,
                         CorvaneTalkContext* context) {
    if (isSetupRunning()) waitForSetup();
    if (startLibraryFlag && !context && !CorvaneTalkContext::getCurrent()) {
        startLibrary(specifier, true);
        g_libraryContext = CorvaneTalkContext::getCurrent();
        g_libraryContextByEndpoint = true;
    }
    Specifier resolved(specifier, true);
    resolved = Specifier(Specifier::join(Specifier::split(resolved.view())), false);  // canonical form
    CorvaneTalkContext* current = CorvaneTalkContext::getCurrent();
    data_ = new CorvaneTalkData::PrivateData(context != current ? context : nullptr, resolved);
    CorvaneTalkContext* mine = effectiveContext();
    if (mine) {
        mine->addEndpoint(this);
        if (startLibraryFlag) mine->setMainEndpoint(this);
    }
    TbString base("/messages/");
    Specifier plain(resolved);
    plain.setChannel("");
    base.append(plain);
    base.append('/');
    base.append(resolved);
    TbString in(base), out(base);
    in.append("/in");
    out.append("/out");
    data_->incoming.setName(in);
    data_->outgoing.setName(out);
    if (handler) {
        delete registerHandler(handler);
        handler->attach(this);
    }
}

CorvaneTalk::~CorvaneTalk() {
    ObjectLock guard(*this);
    CorvaneTalkContext* context = effectiveContext();
    if (context && context->hasEndpoint(this)) {
        context->removeEndpoint(this);
        if (context->getMainEndpoint() == this) context->setMainEndpoint(nullptr);
        if (context == g_libraryContext && g_libraryContextByEndpoint && context->getEndpointCount() == 0) {
            g_libraryContext = nullptr;
            delete data_;
            data_ = nullptr;
            stopLibrary();
            return;
        }
    }
    delete data_;
    data_ = nullptr;
}

CorvaneTalkContext* CorvaneTalk::effectiveContext() const {
    if (data_ && data_->getContext()) return data_->getContext();
    return CorvaneTalkContext::getCurrent();
}

int32_t CorvaneTalk::nextSerial() {
    CorvaneTalkContext* context = effectiveContext();
    return context ? context->nextSerialNumber() : 0;
}

TbString CorvaneTalk::getSpecifier() const { return data_ ? data_->specifier : TbString(); }
CorvaneTalkContext* CorvaneTalk::getContext() const { return effectiveContext(); }

void CorvaneTalk::setContext(CorvaneTalkContext* context) {
    CorvaneTalkContext* old = effectiveContext();
    if (old == context) return;
    if (old) {
        ObjectLock guard(*old);
        old->removeEndpoint(this);
        if (old->getMainEndpoint() == this) old->setMainEndpoint(nullptr);
    }
    data_->setContext(context);
}

CorvaneTalk::MsgHandler* CorvaneTalk::registerHandler(MsgHandler* handler) {
    return handler ? data_->installHandler(handler) : nullptr;
}

CorvaneTalk::MsgHandler* CorvaneTalk::findHandler(const char* type, int32_t serialNumber) {
    return data_->findHandler(type ? type : "", serialNumber);
}

bool CorvaneTalk::send(Message& message, bool launchAllowed, int32_t waitSeconds, const char* launchParameters) {
    if (isEmptyScript(message)) return false;
    Specifier target(message.target.c_str(), true);
    if (target.empty()) return sendError(message, "ERROR: INVALID SPECIFIER", kSendFailure, 0);
    if (message.type == "Timeout" && !(message.target == message.sender) &&
        message.getHeader("TIMEOUT_DETECTOR") == "SENDER")
        return false;
    if (message.serialNumber == 0) message.serialNumber = static_cast<uint32_t>(nextSerial());
    if (message.sender.empty()) message.sender = getSpecifier();
    message.target = target;
    message.timestamp = nowSeconds();
    if (!(message.type == "Ignore")) {
        const bool wantsReply = !message.responseRequest.empty() ||
                                data_->findHandler("", static_cast<int32_t>(message.serialNumber)) != nullptr;
        if (wantsReply && !contains(message.responseRequest, "Processed") && !(message.type == "Debug"))
            message.responseRequest.append(" Processed");
    }
    TbString text;
    if (!message.toDigestString(text)) return sendError(message, "ERROR: CAN'T STREAM MESSAGE TO STRING", kSendFailure, 0);

    bool delivered = false;
    CorvaneTalkContext* context = effectiveContext();
    CorvaneTalk* local = context ? context->findEndpoint(target) : nullptr;
    if (local) {
        if (contains(message.responseRequest, "Received")) {
            Message* note = swapped(message);
            note->responseRequest = "";
            note->timeout = 0;
            note->type = "Received";
            note->received = static_cast<int32_t>(message.serialNumber);
            if (!data_->incoming.push(note)) delete note;
        }
        auto* copy = new Message(message);
        if (!local->data_->incoming.push(copy)) delete copy;
        log("RECEIVED", message);
        delivered = true;
    } else if (!data_->outgoing.findByTarget(target) && data_->stream && data_->stream->write(target, text)) {
        log("SEND", message);
        delivered = true;
    } else {
        if (!launchAllowed) return sendError(message, "ERROR: LAUNCHING IS SUPPRESSED", kSendFailure, 0);
        if (!target.isRunning()) {
            log("TARGET IS NOT RUNNING", message);
            if (!launch(target.c_str(), launchParameters, false, context))
                return sendError(message, "ERROR: TARGET COULD NOT BE LAUNCHED", kSendFailure, 0);
            log("LAUNCHING TARGET", message);
        }
        auto* copy = new Message(message);
        if (copy->timeout == 0) copy->timeout = CorvaneTalkData::MessageQueue::kDefaultTimeout;
        if (!data_->outgoing.push(copy)) delete copy;
        log("ENQUEUED OUTGOING MESSAGE", message);
    }
    if (contains(message.responseRequest, "Timeout") && !(message.getHeader("TIMEOUT_DETECTOR") == "TARGET")) {
        auto* timer = new Message;
        timer->sender = message.sender;
        timer->target = message.sender;
        timer->type = "Ignore";
        timer->responseRequest = "Timeout";
        timer->serialNumber = message.serialNumber;
        timer->timeout = message.timeout > 0 ? message.timeout + 1 : 60;
        if (!data_->incoming.push(timer)) delete timer;
    }
    if (waitSeconds <= 0) return delivered;
    if (!delivered) {
        const double deadline = nowMs() + 300000.0;
        while (!target.isRunning() && nowMs() < deadline) sleepMs(100);
    }
    return waitForReply(message, waitSeconds);
}

bool CorvaneTalk::waitForReply(Message& message, int32_t seconds) {
    if (seconds <= 0) return false;
    const double deadline = nowMs() + seconds * 1000.0;
    while (nowMs() < deadline) {
        pump(3);
        if (!data_->findHandler("", static_cast<int32_t>(message.serialNumber))) return true;
        sleepMs(100);
    }
    return false;
}

bool CorvaneTalk::reply(Message& request, const char* word, Message* replyMessage) {
    if (!contains(request.responseRequest, word)) return false;
    Message own;
    Message& r = replyMessage ? *replyMessage : own;
    r.target = request.sender;
    r.sender = request.target.empty() ? getSpecifier() : request.target;
    r.responseRequest = "";
    r.timeout = 0;
    if (!request.version.empty()) {
        r.serialNumber = request.serialNumber;
        r.type = word;
    } else {
        r.type = request.type;
        CorvaneTalkContext* context = effectiveContext();
        r.serialNumber = context ? static_cast<uint32_t>(context->nextSerialNumber()) : request.serialNumber;
    }
    return send(r, false, 0, nullptr);
}

bool CorvaneTalk::replyResult(Message& request, const char* text) {
    Message r(request);
    r.result = static_cast<int32_t>(request.serialNumber);
    r.body = text ? text : "";
    return reply(request, "Result", &r);
}

bool CorvaneTalk::sendError(Message& request, const char* text, int32_t code, int32_t waitSeconds) {
    Message e;
    e.error = static_cast<int32_t>(request.serialNumber);
    e.body = text ? text : "";
    e.setHeaderSigned(TbString("Error-Code"), code);
    reply(request, "Error", &e);
    if (waitSeconds > 0 && data_->findHandler("Error", static_cast<int32_t>(request.serialNumber)))
        waitForReply(request, waitSeconds);
    CorvaneTalkUtils::logLine(text);
    return false;
}

bool CorvaneTalk::receive(bool dispatchIt) {
    data_->incoming.expire();
    InterAppStream* stream = data_->stream;
    if (data_->incoming.isEmpty() && (!stream || (stream->isEmpty() && !stream->hasPending()))) return false;
    if (stream) stream->read();
    while (stream && !stream->isEmpty()) {
        const TbString text = stream->takeText();
        std::size_t at = 0;
        while (at < text.length()) {
            auto* message = new Message;
            const std::size_t used = message->fromString(text.view().substr(at));
            at += used ? used : text.length() - at;
            if (message->type == "Ignore" || message->target.empty()) {
                delete message;
                continue;
            }
            Message ack;
            ack.received = static_cast<int32_t>(message->serialNumber);
            if (message->digestStatus.empty()) reply(*message, "Received", &ack);
            log("RECEIVE", *message);
            if (!data_->incoming.push(message)) delete message;
        }
    }
    if (!dispatchIt) return false;
    Message* picked = data_->incoming.pick();
    if (!picked) return false;
    if (picked->target.empty()) {
        delete picked;
        return true;
    }
    dispatch(*picked);
    const int32_t serial = static_cast<int32_t>(picked->serialNumber);
    const TbString& type = picked->type;
    const char* forwardNote = nullptr;
    if (type == "Processed" || type == "Error" || type == "Timeout") {
        data_->removeHandlersForSerial(serial);
        data_->incoming.cancelTimers(serial);
        log(type == "Processed" ? "PROCESSED CLEANUP" : type == "Error" ? "PROCESSED ERROR" : "PROCESSED TIMEOUT", *picked);
        forwardNote = type == "Processed" ? "handled: Processed" : type == "Error" ? "handled: error" : "handled: time out";
    } else if (!(type == "Ignore")) {
        if (picked->digestStatus.empty()) reply(*picked, "Processed", nullptr);
        log("PROCESSED INCOMING MESSAGE", *picked);
        forwardNote = "processed";
    }
    if (forwardNote) CorvaneTalkUtils::forwardLog(*picked, "FWDMESSAGES", data_->incoming.getName(), forwardNote);
    delete picked;
    return true;
}

void CorvaneTalk::dispatch(Message& message) {
    Message copy(message);
    if (isEmptyScript(copy)) return;
    // A message reaches a handler only when its digest verified with the user's key, whatever
    // the application's "MessageAuthentication" property says.
    if (!copy.digestStatus.empty()) {
        sendError(message, "ERROR: MESSAGE REJECTED", kMessageRejected, 0);
        return;
    }
    const int32_t serial = static_cast<int32_t>(message.serialNumber);
    MsgHandler* handler = data_->findHandler(message.type.view(), serial);
    if (!handler) handler = data_->findHandler("KvScript", -1);
    if (!handler) return;
    if (copy.type == "Received") {
        copy.received = 2;
        copy.type = "KvScript";
    } else if (copy.type == "Result") {
        copy.result = 3;
        copy.type = "KvScript";
    } else if (copy.type == "Error") {
        copy.error = 4;
        copy.type = "KvScript";
    }
    const int kind = messageKind(message);
    const int32_t handlerSerial = handler->getSerialNumber();
    TbString result;
    int32_t code = 0;
    try {
        code = handler->handle(kind, copy, &result);
    } catch (...) {
        if (contains(message.responseRequest, "Error")) sendError(message, "Exception", kHandlerException, 0);
        return;
    }
    if (serial != -1 && serial == handlerSerial) delete data_->removeHandler(message.type.view(), serial);
    if (code == 0 && contains(message.responseRequest, "Result"))
        replyResult(message, result.c_str());
    else if (code != 0 && contains(message.responseRequest, "Error"))
        sendError(message, result.c_str(), code, 0);
}

bool CorvaneTalk::processOutgoing() {
    if (data_->outgoing.isEmpty()) return false;
    data_->outgoing.expire();
    std::vector<Message*> aside;
    std::vector<TbString> failed;
    while (Message* m = data_->outgoing.pick()) {
        TbString text;
        if (!data_->stream || !m->toDigestString(text)) {
            delete m;
            continue;
        }
        bool targetFailed = false;
        for (const TbString& f : failed) targetFailed = targetFailed || f == m->target;
        if (!targetFailed && data_->stream->write(m->target, text)) {
            log("SEND ENQUEUED MESSAGE", *m);
            delete m;
            continue;
        }
        if (!targetFailed) failed.push_back(m->target);
        if (!m->hasHeader("QUEUESTAMP")) m->setHeaderUnsigned(TbString("QUEUESTAMP"), static_cast<uint64_t>(m->timestamp));
        const int64_t stamp = static_cast<int64_t>(std::strtoull(m->getHeader("QUEUESTAMP").c_str(), nullptr, 10));
        if (nowSeconds() - stamp < 600) {
            m->timestamp = nowSeconds();
        } else {
            m->timestamp = stamp;
            if (m->timeout == 0)
                m->timeout = 1;
            else if (m->timeout >= 600)
                m->timeout = 599;
        }
        log("REQUEUED MESSAGE ", *m);
        aside.push_back(m);
    }
    for (Message* m : aside)
        if (!data_->outgoing.push(m)) delete m;
    return false;
}

void CorvaneTalk::describe(TbString& out, const TbString& path) {
    const TbString specifier = getSpecifier();
    TbString p(path);
    p.append('/');
    p.append(specifier);
    out.append(p);
    out.append(";1;");
    out.append(specifier);
    out.append(';');
    CorvaneTalkContext* context = effectiveContext();
    if (context && context->getMainEndpoint() == this)
        out.append(g_libraryContextByEndpoint && context == g_libraryContext ? "(main, init() hasn't been called)"
                                                                             : "(main)");
    out.append(";\n");
    TbString in(p), outPath(p);
    in.append("/in");
    outPath.append("/out");
    TbString rows;
    const std::size_t inCount = data_->incoming.describeAll(rows, in);
    out.append(in);
    out.append(";1;Incoming;");
    out.appendNumber(static_cast<uint64_t>(inCount));
    out.append(";\n");
    out.append(rows);
    rows = "";
    const std::size_t outCount = data_->outgoing.describeAll(rows, outPath);
    out.append(outPath);
    out.append(";1;Outgoing;");
    out.appendNumber(static_cast<uint64_t>(outCount));
    out.append(";\n");
    out.append(rows);
    data_->writeHandlerRows(out, p);
}

// ---- queues ----

bool CorvaneTalk::notifyTimeout(Message& message, const char* word, const TbString& queueName) {
    if (!message.responseRequest.contains(word) || message.getHeader("TIMEOUT_DETECTOR") == "SENDER") return false;
    Message note;
    note.target = message.sender;
    note.sender = message.target;
    if (message.version.empty() || message.version == "1.0") {
        note.type = message.type;
        CorvaneTalkContext* context = CorvaneTalkContext::getCurrent();
        note.serialNumber = context ? static_cast<uint32_t>(context->nextSerialNumber()) : 0;
    } else {
        note.serialNumber = message.serialNumber;
        note.type = word;
    }
    CorvaneTalkUtils::logText("REMOVING MSG - NOTIFYING SENDER", note, 1);
    if (!queueName.empty() && !(message.type == "Debug"))
        CorvaneTalkUtils::forwardLog(message, "FWDMESSAGES", queueName, "timed out");
    CorvaneTalk* main = mainEndpoint();
    if (!main) return false;
    return main->send(note, false, 0, nullptr);
}

// ---- launching ----

bool CorvaneTalk::launch(const char* specifierText, const char* parameters, bool minimized,
                         CorvaneTalkContext* context) {
    if (!specifierText || std::strlen(specifierText) > 256) return false;
    if (parameters && std::strlen(parameters) > 65536) return false;
    if (!context) context = CorvaneTalkContext::getCurrent();
    if (!context || !context->getMainEndpoint()) return false;
    Specifier specifier(specifierText, true);
    if (specifier.empty() || context->findEndpoint(specifier)) return false;
    specifier.setChannel("");
    if (specifier.isRunning()) return true;
    TbString path = specifier.getAppPath(context->getSpecifier().c_str());
    if (path.empty()) {
        Specifier plain(specifier);
        plain.setInstance("");
        path = plain.getAppPath(context->getSpecifier().c_str());
        if (path.empty()) return false;
    }
    TbString line("-specifier ");
    line.append(specifier);
    line.append(" -nostartupscreen");
    const TbString instance = specifier.getInstance();
    if (!instance.empty()) {
        line.append(" -instance ");
        line.append(instance);
    }
    if (parameters && *parameters) {
        line.append(' ');
        line.append(parameters);
    }
    Specifier key(specifier);
    key.setInstance("");
    TbString keyText("LAUNCHPARAMS:");
    keyText.append(key);
    CorvaneTalkThread* thread = context->getThread();
    if (thread) {
        thread->setStatus(keyText, line);
        thread->setStatusExpiry(keyText, 300);
    }
    if ((parameters && std::strstr(parameters, "-noparam")) || specifier == "pellor-8.0") line = "";
    CorvaneTalkConnector* connector = getDefaultConnector();
    const bool ok = connector && connector->launch(specifier.c_str(), line.c_str(), !minimized);
    if (!ok && thread) thread->setStatus(keyText, TbString());
    return ok;
}

bool CorvaneTalk::startProcess(const Specifier& specifier, const char* path, const char* arguments, bool minimized,
                               int32_t& processId) {
    (void)specifier;
    (void)minimized;  // no window system: a started program has no window to show minimized
    processId = 0;
    if (!path || !*path) return false;
    if (std::strncmp(path, "https://", 8) == 0) {
        TbString address(path);
        address.append("?sender=");
        if (CorvaneTalk* main = mainEndpoint()) address.append(main->getSpecifier());
        // The address goes to the opener as one argument, never through a shell.
        return platform::process::openUrl(address.str());
    }
    std::string program = path;
    if (!program.empty() && program.front() == '"') {
        const std::size_t close = program.find('"', 1);
        program = program.substr(1, close == std::string::npos ? std::string::npos : close - 1);
    }
    const std::string native = nativePath(TbString(program));
    if (native.empty()) return false;
    // The command line is split by the rules the suite's programs receive their arguments by;
    // no shell ever sees it.
    const std::vector<std::string> words =
        arguments ? platform::process::splitCommandLine(arguments) : std::vector<std::string>();
    platform::process::SpawnOptions options;
    const std::size_t slash = native.rfind('/');
    if (slash != std::string::npos && slash > 0) options.workingFolder = native.substr(0, slash);
    auto pid = platform::process::spawn(native, words, options);
    if (!pid) return false;
    processId = static_cast<int32_t>(*pid);
    return true;
}

bool CorvaneTalk::bringToFront(const char* windowClassName, int mode) {
    namespace pw = platform::window;
    if (!windowClassName || !*windowClassName || mode < 0 || mode > 2) return false;
    pw::HWND window = pw::findWindow(windowClassName);
    if (!window) return false;
    if (mode != 0) {
        // The application's main window: the first of the found window's thread that is enabled,
        // has a child window and has a system menu; its owner when it has one.
        pw::HWND taken = nullptr;
        for (const pw::ThreadWindow& w : pw::threadWindows(window)) {
            if (!(w.style & pw::WS_DISABLED) && w.hasChild && (w.style & pw::WS_SYSMENU)) {
                taken = w.owner ? w.owner : w.hwnd;
                break;
            }
        }
        window = taken;
    }
    // No foreground lock or input queues to attach here: activating the window, of this or
    // another process of the user, shows, restores, raises and repaints it in its own process.
    return window && pw::activateWindow(window);
}

bool CorvaneTalk::isProcessActive(int32_t processId) {
    if (processId <= 0) return false;
    // A child that ended is reaped here, so its id does not count as running.
    int status = 0;
    const pid_t r = ::waitpid(processId, &status, WNOHANG);
    if (r == processId) return false;
    return ::kill(processId, 0) == 0 || errno == EPERM;
}

TbString CorvaneTalk::resolveShortcut(const char* path) { return TbString(path ? path : ""); }

bool CorvaneTalk::fileExists(const char* path) {
    if (!path || !*path) return false;
    const std::string native = nativePath(TbString(path));
    struct stat st {};
    return !native.empty() && ::stat(native.c_str(), &st) == 0;
}

void CorvaneTalk::setTrustedWebDomain(const char* suffix) {
    std::lock_guard<std::mutex> guard(g_domainLock);
    g_trustedDomain = suffix ? suffix : "";
}

TbString CorvaneTalk::trustedWebDomain() {
    std::lock_guard<std::mutex> guard(g_domainLock);
    return g_trustedDomain;
}

TbString CorvaneTalk::trustedWebPath(const char* text) {
    if (!text || std::strncmp(text, "https://", 8) != 0) return TbString();
    const std::string_view rest(text + 8);
    const std::string_view host = rest.substr(0, rest.find('/'));
    const TbString suffix = trustedWebDomain();
    if (suffix.empty() || host.size() <= suffix.length()) return TbString();
    if (host.substr(host.size() - suffix.length()) != suffix.view()) return TbString();
    return TbString(text);
}

}  // namespace Tambra
